#include "estado.h"

#include <algorithm>
#include <functional>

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

namespace {

size_t hash_da_grafia(std::string_view grafia) { return std::hash<std::string_view>{}(grafia); }

// Orders the list's places by hash alone, and a place against a hash.
struct PorHash {
    using Vaga = std::pair<size_t, const std::string*>;
    bool operator()(const Vaga& a, const Vaga& b) const { return a.first < b.first; }
    bool operator()(const Vaga& a, size_t hash) const { return a.first < hash; }
    bool operator()(size_t hash, const Vaga& b) const { return hash < b.first; }
};

}  // namespace

GrafiasDoEstado::GrafiasDoEstado(const Estado& estado) {
    for (const auto& [chave, local] : estado.arquivos) {
        auto grafia = plataforma::grafia_normal(chave);
        if (grafia) fora_da_grafia_.emplace_back(hash_da_grafia(*grafia), &chave);
    }
    // A key written otherwise beside its one spelling (looked for only when
    // the cache holds both kinds, as few do), or two that share it (or just
    // its hash).
    if (fora_da_grafia_.size() < estado.arquivos.size()) {
        varias_chaves_ = std::ranges::any_of(fora_da_grafia_, [&](const auto& vaga) {
            return estado.arquivos.contains(*plataforma::grafia_normal(*vaga.second));
        });
    }
    std::sort(fora_da_grafia_.begin(), fora_da_grafia_.end(), PorHash{});
    auto mesmo_hash = [](const auto& a, const auto& b) { return a.first == b.first; };
    varias_chaves_ = varias_chaves_ || std::adjacent_find(fora_da_grafia_.begin(), fora_da_grafia_.end(),
                                                          mesmo_hash) != fora_da_grafia_.end();
}

template <class Funcao>
void GrafiasDoEstado::cada_outra(const Estado& estado, std::string_view p, Funcao funcao) {
    const auto grafia = plataforma::grafia_normal(p);
    if (!grafia && fora_da_grafia_.empty()) return;
    const std::string_view normal = grafia ? std::string_view(*grafia) : p;
    if (grafia) {
        if (auto entrada = estado.arquivos.find(*grafia); entrada != estado.arquivos.end()) funcao(entrada, nullptr);
    }
    const auto [de, ate] =
        std::equal_range(fora_da_grafia_.begin(), fora_da_grafia_.end(), hash_da_grafia(normal), PorHash{});
    for (auto vaga = de; vaga != ate; ++vaga) {
        const std::string* chave = vaga->second;
        if (chave == nullptr || *chave == p || plataforma::grafia_normal(*chave) != normal) continue;
        funcao(estado.arquivos.find(*chave), &vaga->second);
    }
}

bool GrafiasDoEstado::concordam(const Estado& estado, std::string_view p, const Local& local) {
    // What the check asks of every file it trusts: most often there is nothing to compare.
    if (!varias_chaves_) return true;
    bool concordam = true;
    cada_outra(estado, p, [&](auto entrada, const std::string**) {
        const Local& outro = entrada->second;
        concordam = concordam && outro.t == local.t && outro.m == local.m && outro.h == local.h;
    });
    return concordam;
}

void GrafiasDoEstado::esquecer_outras(Estado& estado, std::string_view p) {
    std::vector<std::unordered_map<std::string, Local>::const_iterator> saem;
    cada_outra(estado, p, [&](auto entrada, const std::string** vaga) {
        if (vaga != nullptr) *vaga = nullptr;
        saem.push_back(entrada);
    });
    for (auto entrada : saem) estado.arquivos.erase(entrada);
}

}  // namespace pellomar
