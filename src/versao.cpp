#include "versao.h"

#include <charconv>

#include "launcher.h"

namespace pellomar {

namespace {

bool espaco_unicode(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point that starts at s[i] and its length in bytes; a byte that
// starts no valid sequence counts as itself (and is no white space).
std::pair<uint32_t, size_t> caractere(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFFFFFFu, 1};
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFFFFFFu, 1};
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    return {cp, n};
}

std::string_view aparar(std::string_view s) {
    while (!s.empty()) {
        auto [cp, n] = caractere(s, 0);
        if (!espaco_unicode(cp)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back to the start of the last character.
        size_t inicio = s.size() - 1;
        while (inicio > 0 && s.size() - inicio < 4 && (static_cast<uint8_t>(s[inicio]) & 0xC0) == 0x80) --inicio;
        auto [cp, n] = caractere(s, inicio);
        if (inicio + n != s.size() || !espaco_unicode(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace

uint64_t ler_parte_da_versao(std::string_view parte) {
    parte = aparar(parte);
    if (!parte.empty() && parte[0] == '+') parte.remove_prefix(1);
    if (parte.empty()) return 0;
    uint64_t valor = 0;
    auto r = std::from_chars(parte.data(), parte.data() + parte.size(), valor);
    if (r.ec != std::errc{} || r.ptr != parte.data() + parte.size()) return 0;
    return valor;
}

std::vector<uint64_t> partes_da_versao(std::string_view versao) {
    std::vector<uint64_t> partes;
    for (;;) {
        const size_t ponto = versao.find('.');
        partes.push_back(ler_parte_da_versao(versao.substr(0, ponto)));
        if (ponto == std::string_view::npos) return partes;
        versao.remove_prefix(ponto + 1);
    }
}

std::optional<InfoLauncher> filtrar_launcher_novo(const std::optional<InfoLauncher>& launcher) {
    if (!launcher) return std::nullopt;
    const std::vector<uint64_t> oferecida = partes_da_versao(launcher->versao);
    const std::vector<uint64_t> propria = partes_da_versao(VERSAO_DO_LAUNCHER);
    for (size_t i = 0; i < oferecida.size() && i < propria.size(); ++i) {
        if (oferecida[i] != propria[i]) {
            if (oferecida[i] > propria[i]) return launcher;
            return std::nullopt;
        }
    }
    if (oferecida.size() > propria.size()) return launcher;
    return std::nullopt;
}

}  // namespace pellomar
