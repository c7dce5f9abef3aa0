/*
 * Decodes UTF-8 one character at a time and uses that to trim Unicode white space. A malformed
 * byte is not white space, so trimming stops at it.
 */
#include "texto.h"

#include <cstdint>

namespace pellomar {

bool espaco_unicode(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::pair<char32_t, size_t> caractere(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFFFFFFu, 1};
    // The mask keeps the lead byte's payload bits. For E3 80 80, n is 3 and the mask 0x0F: 3, then
    // 0xC0, then 0x3000.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFFFFFFu, 1};
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    return {cp, n};
}

std::string_view aparar_espacos(std::string_view s) {
    // These starting values mean nothing found yet; blank text leaves them so and yields an empty
    // view.
    size_t inicio = s.size();
    size_t fim = 0;
    for (size_t i = 0; i < s.size();) {
        auto [cp, n] = caractere(s, i);
        if (!espaco_unicode(cp)) {
            if (inicio == s.size()) inicio = i;
            fim = i + n;
        }
        i += n;
    }
    return inicio < fim ? s.substr(inicio, fim - inicio) : std::string_view{};
}

}  // namespace pellomar
