// salvar_site's normalisation of what the user typed, reached as the page
// sends it (a JSON string, so only valid UTF-8 gets through): an address it
// keeps is one that it keeps again unchanged, and it carries no white space,
// no quote and no trailing "/".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comandos.h"
#include "json.h"
#include "pastas.h"

namespace {

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string aspas = "\"";
    for (size_t i = 0; i < tamanho; ++i) {
        const auto c = static_cast<unsigned char>(dados[i]);
        if (c == '"' || c == '\\') aspas += '\\';
        if (c < 0x20) {
            constexpr char hex[] = "0123456789abcdef";
            aspas += "\\u00";
            aspas += hex[c >> 4];
            aspas += hex[c & 15];
        } else {
            aspas += static_cast<char>(c);
        }
    }
    aspas += '"';
    auto valor = pellomar::json::ler_valor(aspas);
    if (!valor) return 0;
    auto digitado = pellomar::json::como_texto(*valor);
    exigir(digitado.ok());
    auto site = pellomar::normalizar_site(*digitado);
    if (!site || site->empty()) return 0;
    exigir(site->starts_with("http://") || site->starts_with("https://"));
    exigir(site->back() != '/');
    exigir(*site != pellomar::SITE_PADRAO);
    for (const char c : *site) exigir(c != '"' && c != ' ' && c != '\t' && c != '\n' && c != '\r');
    auto de_novo = pellomar::normalizar_site(*site);
    exigir(de_novo && *de_novo == *site);
    return 0;
}
