#include "verificar.h"

#include <bit>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "assinatura.h"
#include "erros.h"
#include "estado.h"
#include "hash.h"
#include "launcher.h"
#include "pastas.h"
#include "plataforma.h"
#include "progresso.h"
#include "sondagem.h"
#include "versao.h"

namespace pellomar {

namespace fs = std::filesystem;

namespace {

// More than 120 ms between two progress events of the check.
constexpr auto INTERVALO_DO_PROGRESSO = std::chrono::milliseconds(120);



// The first manifest entry of each file, found by the file's one spelling.
// Open addressing over entry numbers: a manifest may list 100,000 files, and
// a node for each would be a noticeable part of an unchanged folder's check.
class PrimeirasEntradas {
public:
    explicit PrimeirasEntradas(size_t entradas) : vagas_(std::bit_ceil(2 * entradas + 2)), chaves_(entradas) {}

    // The entry stored first under `chave`; when there is none yet, `entrada`
    // becomes it and nothing is returned. `chave` must outlive the table.
    std::optional<size_t> primeira(std::string_view chave, size_t entrada) {
        const size_t hash = std::hash<std::string_view>{}(chave);
        const size_t mascara = vagas_.size() - 1;
        for (size_t i = hash & mascara;; i = (i + 1) & mascara) {
            Vaga& vaga = vagas_[i];
            if (vaga.entrada_mais_um == 0) {
                vaga = {hash, entrada + 1};
                chaves_[entrada] = chave;
                return std::nullopt;
            }
            if (vaga.hash == hash && chaves_[vaga.entrada_mais_um - 1] == chave) return vaga.entrada_mais_um - 1;
        }
    }

private:
    struct Vaga {
        size_t hash = 0;
        size_t entrada_mais_um = 0;  // 0: free
    };
    std::vector<Vaga> vagas_;
    std::vector<std::string_view> chaves_;
};

Erro conteudos_diferentes(const std::string& p) {
    return {"arquivo repetido no manifesto com conteúdos diferentes: " + p};
}

// Every name and digest the manifest carries is checked before the first
// game file is looked at; the first fault in manifest order decides the text.
// Entries that name one file (one path twice, or two spellings of it) must
// give it one content, since no download can place two; the first of them
// stands for the file, and the answer marks the others as repeated.
Resultado<std::vector<bool>> validar_manifesto(const Manifesto& manifesto, const fs::path& pasta_jogo) {
    if (auto executavel = caminho_seguro(pasta_jogo, manifesto.executavel); !executavel) {
        return std::move(executavel).tirar_erro();
    }
    std::vector<bool> repetidos(manifesto.arquivos.size());
    PrimeirasEntradas primeiras(manifesto.arquivos.size());
    std::deque<std::string> outras_grafias;  // the keys that are not the manifest's own texts
    for (size_t i = 0; i < manifesto.arquivos.size(); ++i) {
        const Arquivo& arquivo = manifesto.arquivos[i];
        if (auto caminho = conferir_caminho(arquivo.p); !caminho) return std::move(caminho).tirar_erro();
        if (!e_hash_hex(arquivo.h)) return Erro{"hash inválido no manifesto: " + arquivo.p};
        std::string_view chave = arquivo.p;
        if (auto grafia = plataforma::grafia_normal(arquivo.p)) chave = outras_grafias.emplace_back(std::move(*grafia));
        if (auto primeira = primeiras.primeira(chave, i)) {
            const Arquivo& anterior = manifesto.arquivos[*primeira];
            if (anterior.t != arquivo.t || anterior.h != arquivo.h) return conteudos_diferentes(arquivo.p);
            repetidos[i] = true;
        }
    }
    return repetidos;
}

// Downloads and proves the manifest: steps up to the reader.
Resultado<Manifesto> baixar_manifesto(Launcher& launcher, const std::string& site, std::string_view chave_publica) {
    const std::string endereco = site + "/baixar/cliente/manifesto.bin";
    Agente::Corpo corpo;
    if (auto falha = launcher.agente->ler(endereco, LIMITE_DO_MANIFESTO, corpo)) {
        // A failure after the reply head arrived is a failed body read, which
        // the check reports with the address alone.
        if (falha->no_corpo && !falha->status) return Erro{endereco + ": " + falha->descricao};
        return erro_do_site(endereco, *falha);
    }
    if (corpo.bytes.size() < 64) return Erro{"manifesto do site vazio ou cortado"};

    if (auto assinado = conferir_manifesto_assinado(chave_publica, corpo.bytes); !assinado) {
        return std::move(assinado).tirar_erro();
    }
    auto manifesto = interpretar_manifesto(std::string_view(corpo.bytes).substr(64));
    if (!manifesto) return erro_manifesto_ilegivel(manifesto.erro());
    return std::move(manifesto).valor();
}

bool arquivo_regular(const fs::path& caminho) {
    auto info = plataforma::metadados(caminho);
    return info && info->regular;
}

}  // namespace

bool local_confere(const Arquivo& arquivo, uint64_t segundos, const Local& local) {
    return local.t == arquivo.t && local.m == segundos && local.h == arquivo.h;
}

Erro erro_manifesto_ilegivel(std::string_view texto_do_leitor) {
    return {"manifesto ilegível: " + std::string(texto_do_leitor)};
}

Resultado<Resumo> tarefa_verificar(Host& app, bool forcar) {
    return tarefa_verificar(app, forcar, AjustesDaVerificacao{CHAVE_PUBLICA});
}

Resultado<Resumo> tarefa_verificar(Host& app, bool forcar, const AjustesDaVerificacao& ajustes) {
    Launcher& launcher = obter_launcher(app);
    if (launcher.trabalhando.exchange(true)) return erros::ocupado();
    LiberaOcupado libera(launcher.trabalhando);

    auto site = ler_site(app);
    if (!site) return std::move(site).tirar_erro();
    auto lido = baixar_manifesto(launcher, *site, ajustes.chave_publica);
    if (!lido) return std::move(lido).tirar_erro();
    Manifesto& manifesto = *lido;

    auto pasta_jogo = pasta_do_jogo(app);
    if (!pasta_jogo) return std::move(pasta_jogo).tirar_erro();
    auto repetidos = validar_manifesto(manifesto, *pasta_jogo);
    if (!repetidos) return std::move(repetidos).tirar_erro();

    auto pasta_launcher = pasta_do_launcher(app);
    if (!pasta_launcher) return std::move(pasta_launcher).tirar_erro();
    const fs::path caminho_estado = *pasta_launcher / "estado.json";
    Estado estado = ler_estado(caminho_estado);
    const GrafiasDoEstado grafias(estado);

    std::vector<Arquivo> pendentes;
    const uint64_t total = manifesto.arquivos.size();
    uint64_t feitos = 0;
    auto ultimo_evento = ajustes.agora();
    // The joined path is only built for a file that must be hashed.
    const plataforma::PastaAberta jogo(*pasta_jogo);
    auto em_dia = [&](const Arquivo& arquivo) {
        auto info = jogo.metadados(arquivo.p);
        if (!info || !info->regular || info->tamanho != arquivo.t) return false;
        const uint64_t segundos = plataforma::segundos_unix(*info);
        auto cache = estado.arquivos.find(arquivo.p);
        if (!forcar && cache != estado.arquivos.end() && local_confere(arquivo, segundos, cache->second) &&
            grafias.concordam(estado, arquivo.p, cache->second)) {
            return true;
        }
        if (!hash_confere(sha256_do_arquivo(plataforma::juntar_relativo(*pasta_jogo, arquivo.p)), arquivo.h)) {
            return false;
        }
        estado.arquivos[arquivo.p] = Local{arquivo.t, segundos, arquivo.h};
        grafias.esquecer_outras(estado, arquivo.p);
        return true;
    };
    for (size_t i = 0; i < manifesto.arquivos.size(); ++i) {
        const Arquivo& arquivo = manifesto.arquivos[i];
        // A repeated entry's file is the earlier entry's, pending or not.
        if (!(*repetidos)[i] && !em_dia(arquivo)) pendentes.push_back(arquivo);

        ++feitos;
        const auto agora = ajustes.agora();
        if (agora - ultimo_evento > INTERVALO_DO_PROGRESSO) {
            ultimo_evento = agora;
            emitir_progresso(app, Progresso{"verificando", feitos, total, 0, 0});
        }
    }

    if (auto gravado = gravar_estado(caminho_estado, estado); !gravado) return std::move(gravado).tirar_erro();

    Resumo resumo;
    if (auto novo = filtrar_launcher_novo(manifesto.launcher)) resumo.launcher_novo = novo->versao;
    resumo.versao = manifesto.versao;
    resumo.novidades = manifesto.novidades;
    resumo.total = total;
    resumo.faltam = pendentes.size();
    for (const Arquivo& arquivo : pendentes) resumo.bytes += arquivo.t;
    resumo.instalado = arquivo_regular(plataforma::juntar_relativo(*pasta_jogo, manifesto.executavel));
    resumo.online = servidor_online(manifesto.servidor, launcher.ritmo.limite_sondagem);

    {
        std::lock_guard trava(launcher.trava_pendentes);
        launcher.pendentes = std::move(pendentes);
    }
    {
        std::lock_guard trava(launcher.trava_manifesto);
        launcher.manifesto = std::move(manifesto);
    }
    return resumo;
}

}  // namespace pellomar
