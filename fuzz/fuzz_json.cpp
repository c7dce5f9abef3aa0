// Every JSON reader on the same bytes: the manifest, launcher.json,
// estado.json and the generic value of command arguments. Besides not
// crashing, a record that reads must survive writing and reading back, and
// every fault must carry its position.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "registros.h"

namespace {

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

template <class T>
void tem_posicao(const pellomar::Resultado<T>& r) {
    if (!r) exigir(r.erro().find(" at line ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    using namespace pellomar;
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);

    auto manifesto = interpretar_manifesto(texto);
    tem_posicao(manifesto);

    auto config = interpretar_config(texto);
    tem_posicao(config);
    if (config) {
        auto de_novo = interpretar_config(escrever_json(*config));
        exigir(de_novo && de_novo->site == config->site);
    }

    auto estado = interpretar_estado(texto);
    tem_posicao(estado);
    if (estado) {
        auto de_novo = interpretar_estado(escrever_json(*estado));
        exigir(de_novo && de_novo->versao == estado->versao && de_novo->arquivos.size() == estado->arquivos.size());
        for (const auto& [p, local] : estado->arquivos) {
            auto achado = de_novo->arquivos.find(p);
            exigir(achado != de_novo->arquivos.end() && achado->second.t == local.t && achado->second.m == local.m &&
                   achado->second.h == local.h);
        }
    }

    auto valor = json::ler_valor(texto);
    tem_posicao(valor);
    if (valor) (void)valor->descricao();
    return 0;
}
