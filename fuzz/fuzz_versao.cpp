// The version parser on any text: one part per piece between dots, and the
// newer-launcher test never fails.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "versao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    using namespace pellomar;
    const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto partes = partes_da_versao(texto);
    if (partes.size() != static_cast<size_t>(std::count(texto.begin(), texto.end(), '.')) + 1) std::abort();
    (void)filtrar_launcher_novo(InfoLauncher{texto, "a", "b", 1});
    return 0;
}
