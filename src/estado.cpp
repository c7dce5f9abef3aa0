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

GrafiasDoEstado::GrafiasDoEstado(const Estado& estado) {
    for (const auto& [chave, local] : estado.arquivos) {
        if (auto grafia = plataforma::grafia_normal(chave)) fora_da_grafia_[std::move(*grafia)].push_back(chave);
    }
}

std::vector<std::string> GrafiasDoEstado::outras(const Estado& estado, std::string_view p) const {
    auto grafia = plataforma::grafia_normal(p);
    if (!grafia && fora_da_grafia_.empty()) return {};
    std::string normal = grafia ? std::move(*grafia) : std::string(p);
    std::vector<std::string> chaves;
    if (normal != p && estado.arquivos.contains(normal)) chaves.push_back(normal);
    if (auto grupo = fora_da_grafia_.find(normal); grupo != fora_da_grafia_.end()) {
        for (const auto& chave : grupo->second) {
            if (chave != p && estado.arquivos.contains(chave)) chaves.push_back(chave);
        }
    }
    return chaves;
}

bool GrafiasDoEstado::concordam(const Estado& estado, std::string_view p, const Local& local) const {
    for (const auto& chave : outras(estado, p)) {
        const Local& outro = estado.arquivos.at(chave);
        if (outro.t != local.t || outro.m != local.m || outro.h != local.h) return false;
    }
    return true;
}

void GrafiasDoEstado::esquecer_outras(Estado& estado, std::string_view p) const {
    for (const auto& chave : outras(estado, p)) estado.arquivos.erase(chave);
}

}  // namespace pellomar
