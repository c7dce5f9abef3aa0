/*
 * Reads a dotted version as a list of numbers and passes an offered launcher on only if its list
 * is greater than this program's own. Parts compare as numbers from the left, so 1.0.10 beats
 * 1.0.2.
 */
#include "versao.h"

#include <charconv>

#include "launcher.h"
#include "texto.h"

namespace pellomar {

uint64_t ler_parte_da_versao(std::string_view parte) {
    parte = aparar_espacos(parte);
    if (!parte.empty() && parte[0] == '+') parte.remove_prefix(1);
    if (parte.empty()) return 0;
    uint64_t valor = 0;
    auto r = std::from_chars(parte.data(), parte.data() + parte.size(), valor);
    // Overflow sets r.ec, and leftover text stops r.ptr early, so "1-beta" gives 0, not 1.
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
