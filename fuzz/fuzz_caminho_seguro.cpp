// caminho_seguro on any manifest path: a path it accepts stays inside the
// game folder, and a refusal names the path exactly.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "pastas.h"

namespace {

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

bool separador(char c) { return c == '/' || c == '\\'; }

// The rules written out once more, the plain way.
bool aceitavel(std::string_view p) {
    if (p.empty() || p.find(':') != std::string_view::npos || separador(p.front())) return false;
    if (p.find('\0') != std::string_view::npos) return false;
    bool primeiro = true;
    std::string componente;
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i < p.size() && !separador(p[i])) {
            componente += p[i];
            continue;
        }
        if (componente == ".." || (primeiro && componente == ".")) return false;
        if (!componente.empty()) primeiro = false;
        componente.clear();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    namespace fs = std::filesystem;
    const std::string_view relativo(reinterpret_cast<const char*>(dados), tamanho);
    const fs::path base = "/jogo/pasta";

    auto caminho = pellomar::caminho_seguro(base, relativo);
    exigir(caminho.ok() == aceitavel(relativo));
    if (!caminho) {
        exigir(caminho.erro() == "caminho inválido no manifesto: " + std::string(relativo));
        return 0;
    }
    // Inside the base, whatever the separators: no way up and no root of its own.
    const fs::path dentro = caminho->lexically_relative(base);
    exigir(!dentro.empty() && !dentro.is_absolute());
    exigir(caminho->lexically_normal().string().starts_with(base.string() + "/"));
    for (const auto& parte : dentro) exigir(parte != "..");
    return 0;
}
