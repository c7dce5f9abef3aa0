// Unicode white space in UTF-8 texts, as the address and version readers need it.
#pragma once

#include <string_view>
#include <utility>

namespace pellomar {

// A character with the Unicode White_Space property.
bool espaco_unicode(char32_t c);

// The character that starts at s[i] and its length in bytes; a byte that
// starts no valid sequence counts as one byte and as no character (U+FFFFFFFF).
std::pair<char32_t, size_t> caractere(std::string_view s, size_t i);

// The text without White_Space characters at either end.
std::string_view aparar_espacos(std::string_view s);

}  // namespace pellomar
