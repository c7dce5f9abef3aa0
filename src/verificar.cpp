#include "verificar.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assinatura.h"
#include "erros.h"
#include "estado.h"
#include "hash.h"
#include "launcher.h"
#include "pastas.h"
#include "plataforma.h"
#include "plataforma_escrita.h"
#include "progresso.h"
#include "sondagem.h"
#include "tabela_de_nomes.h"
#include "versao.h"

namespace pellomar {

namespace fs = std::filesystem;

namespace {

// More than 120 ms between two progress events of the check.
constexpr auto INTERVALO_DO_PROGRESSO = std::chrono::milliseconds(120);



Erro conteudos_diferentes(const std::string& p) {
    return {"arquivo repetido no manifesto com conteúdos diferentes: " + p};
}
Erro arquivo_e_pasta(const std::string& p) { return {"arquivo e pasta com o mesmo nome no manifesto: " + p}; }
Erro soma_grande_demais() { return {"o manifesto soma mais bytes do que cabem numa pasta"}; }

// ---- Temporary names: no listed path may be the file (or a folder) under
// which another listed file is downloaded, or the two would overwrite each
// other. A temporary name always ends in ".part", so only listed paths with
// such a file or folder name need a look, and mostly there are none.
Resultado<void> conferir_nomes_temporarios(const Manifesto& manifesto) {
    constexpr std::string_view FIM = ".part";
    std::unordered_map<std::string, size_t> tomados;  // spelling ending in FIM -> first entry holding it
    for (size_t i = 0; i < manifesto.arquivos.size(); ++i) {
        const std::string& p = manifesto.arquivos[i].p;
        // Respelling only changes separators and drops "." components, so a path
        // without FIM has no spelling with it.
        if (p.find(FIM) == std::string::npos) continue;
        const std::string grafia = plataforma::grafia_de(p);
        for (size_t fim = grafia.find(FIM); fim != std::string::npos; fim = grafia.find(FIM, fim + 1)) {
            const size_t depois = fim + FIM.size();
            if (depois == grafia.size() || grafia[depois] == '/') tomados.try_emplace(grafia.substr(0, depois), i);
        }
    }
    if (tomados.empty()) return {};
    size_t primeira = manifesto.arquivos.size();
    for (const Arquivo& arquivo : manifesto.arquivos) {
        const std::string grafia = plataforma::grafia_de(arquivo.p);
        const size_t barra = grafia.rfind('/');
        const size_t inicio = barra == std::string::npos ? 0 : barra + 1;
        auto nome = plataforma::nome_temporario(std::string_view(grafia).substr(inicio));
        if (!nome) continue;  // too long to be placed at all, which its download says
        if (auto tomado = tomados.find(grafia.substr(0, inicio) + *nome); tomado != tomados.end()) {
            primeira = std::min(primeira, tomado->second);
        }
    }
    if (primeira == manifesto.arquivos.size()) return {};
    return Erro{"o manifesto usa o nome temporário de outro arquivo: " + manifesto.arquivos[primeira].p};
}
// ---- end of temporary names

// Every name and digest the manifest carries is checked before the first
// game file is looked at; the first fault in manifest order decides the text.
// Entries that name one file (one path twice, or two spellings of it) must
// give it one content, since no download can place two; the first of them
// stands for the file, and the answer marks the others as repeated. No name
// may be both a file and a folder of another file, and the files' sizes
// must add up within 64 bits.
Resultado<std::vector<bool>> validar_manifesto(const Manifesto& manifesto, const fs::path& pasta_jogo) {
    if (auto executavel = caminho_seguro(pasta_jogo, manifesto.executavel); !executavel) {
        return std::move(executavel).tirar_erro();
    }
    std::vector<bool> repetidos(manifesto.arquivos.size());
    TabelaDeNomes nomes(manifesto.arquivos.size());
    std::deque<std::string> outras_grafias;  // the keys that are not the manifest's own texts
    uint64_t soma = 0;
    for (size_t i = 0; i < manifesto.arquivos.size(); ++i) {
        const Arquivo& arquivo = manifesto.arquivos[i];
        if (auto caminho = conferir_caminho(arquivo.p); !caminho) return std::move(caminho).tirar_erro();
        if (!e_hash_hex(arquivo.h)) return Erro{"hash inválido no manifesto: " + arquivo.p};
        std::string_view chave = arquivo.p;
        if (auto grafia = plataforma::grafia_normal(arquivo.p)) chave = outras_grafias.emplace_back(std::move(*grafia));
        if (auto primeiro = nomes.primeiro(chave, {i, false})) {
            if (primeiro->pasta) return arquivo_e_pasta(arquivo.p);
            const Arquivo& anterior = manifesto.arquivos[primeiro->entrada];
            if (anterior.t != arquivo.t || anterior.h != arquivo.h) return conteudos_diferentes(arquivo.p);
            repetidos[i] = true;
            continue;
        }

        // ---- the folders on the way to a new file: none may be a listed file ----
        // From the innermost folder out: once one is known, so are those around it.
        for (size_t fim = chave.rfind('/'); fim != std::string_view::npos && fim > 0;
             fim = chave.rfind('/', fim - 1)) {
            auto primeiro = nomes.primeiro(chave.substr(0, fim), {i, true});
            if (!primeiro) continue;
            if (!primeiro->pasta) return arquivo_e_pasta(arquivo.p);
            break;
        }

        // ---- sizes: the client must fit in a folder, and the sums in 64 bits ----
        if (arquivo.t > UINT64_MAX - soma) return soma_grande_demais();
        soma += arquivo.t;
    }
    if (auto temporarios = conferir_nomes_temporarios(manifesto); !temporarios) {
        return std::move(temporarios).tirar_erro();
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
    GrafiasDoEstado grafias(estado);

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
