#include "estado.h"

#include "erros.h"
#include "pastas.h"
#include "plataforma.h"

namespace pellomar {

Estado ler_estado(const std::filesystem::path& caminho) {
    auto texto = plataforma::ler_arquivo(caminho);
    if (!texto) return {};
    auto estado = interpretar_estado(*texto);
    if (!estado) return {};
    return std::move(estado).valor();
}

Resultado<void> gravar_estado(const std::filesystem::path& caminho, const Estado& estado) {
    // The whole text goes to estado.tmp and one rename puts it in place, so
    // estado.json always holds either the old or the new cache.
    const std::filesystem::path temporario = caminho_tmp(caminho);
    const std::string texto = escrever_json(estado);
    if (auto gravado = plataforma::gravar_arquivo(temporario, texto); !gravado)
        return erros::nao_deu_para_gravar(caminho.string(), gravado.erro());
    if (auto movido = plataforma::mover_por_cima(temporario, caminho); !movido)
        return erros::nao_deu_para_gravar(caminho.string(), movido.erro());
    return {};
}

}  // namespace pellomar
