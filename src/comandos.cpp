/*
 * Answers the page's calls by name and turns each outcome into one reply. despachar_comando runs
 * the quick commands on the calling thread and replies before it returns; the long ones go through
 * iniciar_tarefa to the pool and reply from there. A command's body returns either the reply's
 * JSON or the error text for the page. The commands share the Launcher: trabalhando marks a run in
 * progress, while manifesto and pendentes have a lock each, taken here one at a time.
 */
#include "comandos.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "atualizar.h"
#include "auto_atualizar.h"
#include "erros.h"
#include "json.h"
#include "launcher.h"
#include "pastas.h"
#include "plataforma.h"
#include "registros.h"
#include "texto.h"
#include "verificar.h"

namespace pellomar {

namespace fs = std::filesystem;

namespace {

// ---- the host's argument reader ----

// The host's own texts for an argument it cannot hand to the command.
template <class T>
Resultado<T> argumento(std::string_view comando, const std::optional<std::string>& argumentos,
                       std::string_view chave, Resultado<T> (*como)(const json::Valor&)) {
    auto invalido = [&](std::string_view descricao) {
        return Erro{"invalid args `" + std::string(chave) + "` for command `" + std::string(comando) +
                    "`: " + std::string(descricao)};
    };
    if (!argumentos) {
        return Erro{"command " + std::string(comando) + " expected a value for key " + std::string(chave) +
                    " but the IPC call used a bytes payload"};
    }
    // A syntax error in the object is reported under the key being asked for, even when the fault
    // lies elsewhere in the text.
    auto valor = json::ler_valor(*argumentos);
    if (!valor) return invalido(valor.erro());
    if (valor->tipo != json::Valor::Tipo::objeto) {
        return invalido("invalid type: " + valor->descricao() + ", expected a map");
    }
    // An absent key and a null one differ: `{}` ends here as a missing key, while
    // `{"forcar":null}` goes on to the converter, which rejects the type.
    const json::Valor* membro = valor->membro(chave);
    if (membro == nullptr) {
        return Erro{"command " + std::string(comando) + " missing required key " + std::string(chave)};
    }
    auto lido = como(*membro);
    if (!lido) return invalido(lido.erro());
    return lido;
}

// The long commands run after the caller's view may be gone, so they need their own text. Nothing
// stays nothing, which lets argumento tell a bytes payload from an empty text.
std::optional<std::string> copia(std::optional<std::string_view> texto) {
    if (!texto) return std::nullopt;
    return std::string(*texto);
}

// ---- the long commands ----

// What the task gives back: the reply's JSON, or the failure text.
using Corpo = std::function<Resultado<std::string>()>;

// Shared by all long commands and used only in the failure text; being atomic, it never hands the
// same number to two tasks.
std::atomic<uint64_t> proxima_tarefa{1};

// Runs a long command's body on the pool; an exception that escapes the body
// is the failed task's description, so the page's call is always answered.
void iniciar_tarefa(Host& app, std::shared_ptr<Resposta> resposta, Corpo corpo) {
    const uint64_t numero = proxima_tarefa.fetch_add(1);
    app.em_segundo_plano([numero, resposta = std::move(resposta), corpo = std::move(corpo)] {
        // Filled by the body or by one of the handlers, so it holds a result on every path that
        // reaches the reply.
        std::optional<Resultado<std::string>> resultado;
        try {
            resultado.emplace(corpo());
        } catch (const std::exception& e) {
            resultado.emplace(Erro{"task " + std::to_string(numero) + " panicked with message " + texto_json(e.what())});
        } catch (...) {
            resultado.emplace(Erro{"task " + std::to_string(numero) + " panicked with message " +
                                   texto_json("unknown exception")});
        }
        // Replying outside the try block keeps an exception thrown by the reply itself from being
        // turned into a second answer.
        if (resultado->ok()) {
            resposta->sucesso(std::move(*resultado).valor());
        } else {
            resposta->falha(std::move(*resultado).tirar_erro().texto);
        }
    });
}

Resultado<std::string> verificar(Host& app, const std::optional<std::string>& argumentos) {
    // Read before tarefa_verificar is entered, so a bad argument is reported even while the
    // launcher is busy and leaves the busy flag alone.
    auto forcar = argumento<bool>("verificar", argumentos, "forcar", json::como_booleano);
    if (!forcar) return std::move(forcar).tirar_erro();
    auto resumo = tarefa_verificar(app, *forcar);
    if (!resumo) return std::move(resumo).tirar_erro();
    return escrever_json(*resumo);
}

// ---- the quick commands ----

Resultado<std::string> inicio(Host& app) {
    auto site = ler_site(app);
    if (!site) return std::move(site).tirar_erro();
    auto pasta = pasta_do_launcher(app);
    if (!pasta) return std::move(pasta).tirar_erro();
    // Always "otclient.exe": the page asks before any manifest is known.
    auto jogo = plataforma::metadados(*pasta / "jogo" / "otclient.exe");
    // A missing program, or a folder of that name, means "not installed" here and is no error.
    InfoInicio info{std::move(*site), SITE_PADRAO, VERSAO_DO_LAUNCHER, jogo && jogo->regular};
    return escrever_json(info);
}

// Whether an entry of the manifest names `relativo`'s file, in any spelling.
bool lista(const Manifesto& manifesto, std::string_view relativo) {
    // The wanted name is normalised once, outside the loop. For example, `bin/./jogo` matches an
    // entry written `bin\jogo`, though the two texts differ.
    const std::string normal = plataforma::grafia_de(relativo);
    return std::ranges::any_of(manifesto.arquivos, [&](const Arquivo& arquivo) {
        return arquivo.p == relativo || plataforma::grafia_de(arquivo.p) == normal;
    });
}

Erro erro_abrir_jogo(std::string_view erro_do_sistema) {
    return {"Não deu para abrir o jogo: " + std::string(erro_do_sistema)};
}

Resultado<std::string> jogar(Host& app) {
    Launcher& launcher = obter_launcher(app);
    if (launcher.trabalhando.load()) return Erro{"Espere o launcher terminar."};
    {
        // An empty list is also what salvar_site leaves behind, so the game can be started after a
        // change of address without a new check.
        std::lock_guard trava(launcher.trava_pendentes);
        if (!launcher.pendentes.empty()) return Erro{"Atualize o jogo antes de jogar."};
    }
    // Used while no manifest is held, such as after salvar_site has dropped it. The name is copied
    // out so that the path work below runs without the lock.
    std::string programa = "otclient.exe";
    {
        std::lock_guard trava(launcher.trava_manifesto);
        if (launcher.manifesto) programa = launcher.manifesto->executavel;
    }
    auto pasta = pasta_do_launcher(app);
    if (!pasta) return std::move(pasta).tirar_erro();
    const fs::path pasta_jogo = *pasta / "jogo";
    // The name comes from the manifest, so a path such as `bin/../../x.exe`, which climbs out of
    // the game folder, is refused here.
    auto caminho = caminho_seguro(pasta_jogo, programa);
    if (!caminho) return std::move(caminho).tirar_erro();
    auto info = plataforma::metadados(*caminho);
    if (!info || !info->regular) return Erro{"O jogo ainda não está instalado."};
    // A program placed as a data file (while the manifest named another) or
    // under another spelling of its entry has no run bit. With nothing
    // pending the check confirmed every listed file, so a listed program may
    // get the bit; a failure shows when it is started.
    if (!info->executavel) {
        // The manifest is looked at again because it may have been dropped since the name was
        // copied. A program it doesn't list keeps its mode.
        std::lock_guard trava(launcher.trava_manifesto);
        if (launcher.manifesto && lista(*launcher.manifesto, programa)) (void)plataforma::permitir_execucao(*caminho);
    }
    if (auto iniciado = plataforma::iniciar_processo(*caminho, {}, pasta_jogo); !iniciado) {
        return erro_abrir_jogo(iniciado.erro());
    }
    // Reached only once the game has started; on failure the launcher stays open. The caller still
    // sends the reply after this call.
    app.sair(0);
    return std::string("null");
}

// The page names one of three fixed targets and never passes an address or path itself. The site
// is read first, so failing to read it fails "pasta" as well.
Resultado<std::string> abrir(Host& app, const std::optional<std::string>& argumentos) {
    auto alvo = argumento<std::string>("abrir", argumentos, "alvo", json::como_texto);
    if (!alvo) return std::move(alvo).tirar_erro();
    auto site = ler_site(app);
    if (!site) return std::move(site).tirar_erro();

    std::string destino;
    if (*alvo == "conta") {
        destino = *site + "/account/create";
    } else if (*alvo == "site") {
        destino = *site + "/";
    } else if (*alvo == "pasta") {
        auto pasta = pasta_do_jogo(app);
        if (!pasta) return std::move(pasta).tirar_erro();
        // Creates the folder so that it can be shown before the game is installed.
        if (auto criada = plataforma::criar_pastas(*pasta); !criada) return std::move(criada).tirar_erro();
        destino = pasta->string();
    } else {
        return Erro{"destino desconhecido"};
    }
    if (auto aberto = plataforma::abrir_no_explorer(destino); !aberto) return std::move(aberto).tirar_erro();
    return std::string("null");
}

// ---- salvar_site ----

bool tem_espaco_ou_aspas(std::string_view texto) {
    // Walks by character, not by byte, because a separator such as U+2028 takes three bytes in
    // UTF-8. The loop needs n to be at least 1 to end.
    for (size_t i = 0; i < texto.size();) {
        auto [c, n] = caractere(texto, i);
        if (c == U'"' || espaco_unicode(c)) return true;
        i += n;
    }
    return false;
}

}  // namespace

std::optional<std::string> normalizar_site(std::string_view digitado) {
    // Spaces go first, then slashes, and spaces are not trimmed again: "jogo.exemplo /" becomes
    // "jogo.exemplo " and is refused below.
    std::string_view texto = aparar_espacos(digitado);
    while (!texto.empty() && texto.back() == '/') texto.remove_suffix(1);
    if (texto.empty()) return std::string();
    std::string site(texto);
    if (site.find("://") == std::string::npos) site = "http://" + site;
    const bool esquema = site.starts_with("http://") || site.starts_with("https://");
    if (!esquema || tem_espaco_ou_aspas(site)) return std::nullopt;
    // Must follow the trimming, so that the default typed with a final slash is also stored as the
    // empty text.
    if (site == SITE_PADRAO) return std::string();
    return site;
}

namespace {

Resultado<std::string> salvar_site(Host& app, const std::optional<std::string>& argumentos) {
    auto digitado = argumento<std::string>("salvar_site", argumentos, "site", json::como_texto);
    if (!digitado) return std::move(digitado).tirar_erro();
    Launcher& launcher = obter_launcher(app);
    // Tests and takes the flag in one step, so two commands cannot both get it. On this return the
    // flag belongs to another run and must stay set.
    if (launcher.trabalhando.exchange(true)) return erros::ocupado();

    // Every reply below is sent after the flag is given back.
    auto trabalho = [&]() -> Resultado<std::string> {
        auto site = normalizar_site(*digitado);
        if (!site) return Erro{std::string("Endereço inválido. Use algo como ") + SITE_PADRAO};
        auto pasta = pasta_do_launcher(app);
        if (!pasta) return std::move(pasta).tirar_erro();
        const fs::path arquivo = *pasta / "launcher.json";
        // Writing to a second path and then moving it over keeps the previous launcher.json whole
        // when the write fails.
        const fs::path temporario = caminho_tmp(arquivo);
        auto gravado = plataforma::gravar_arquivo(temporario, escrever_json(Config{std::move(*site)}));
        if (gravado) gravado = plataforma::mover_por_cima(temporario, arquivo);
        if (!gravado) return erros::nao_deu_para_gravar(arquivo.string(), gravado.erro());
        {
            // The manifest and the pending list belong to the previous address. They are dropped
            // only once the new one is on disk, so a refused or failed save keeps both.
            std::lock_guard trava(launcher.trava_manifesto);
            launcher.manifesto.reset();
        }
        {
            std::lock_guard trava(launcher.trava_pendentes);
            launcher.pendentes.clear();
        }
        // Reads the address back, so the page receives the one in effect: the default when the
        // stored text is empty.
        auto agora = ler_site(app);
        if (!agora) return std::move(agora).tirar_erro();
        return texto_json(*agora);
    };
    auto resultado = trabalho();
    // The work sits in a lambda so that each of its early returns passes through here.
    launcher.trabalhando.store(false);
    return resultado;
}

}  // namespace

bool despachar_comando(Host& app, std::string_view nome, std::optional<std::string_view> argumentos,
                       std::shared_ptr<Resposta> resposta) {
    Resultado<std::string> resultado = Erro{};
    if (nome == "inicio") {
        resultado = inicio(app);
    } else if (nome == "jogar") {
        resultado = jogar(app);
    } else if (nome == "abrir") {
        resultado = abrir(app, copia(argumentos));
    } else if (nome == "salvar_site") {
        resultado = salvar_site(app, copia(argumentos));
    } else if (nome == "verificar") {
        // The reply is moved into the task and must not be used here afterwards; true means the
        // call was accepted, not that it has finished.
        iniciar_tarefa(app, std::move(resposta), [&app, argumentos = copia(argumentos)] {
            return verificar(app, argumentos);
        });
        return true;
    } else if (nome == "atualizar" || nome == "atualizar_launcher") {
        // Decided now because nome is a view that may no longer be valid when the task runs.
        const bool do_launcher = nome == "atualizar_launcher";
        iniciar_tarefa(app, std::move(resposta), [&app, do_launcher]() -> Resultado<std::string> {
            auto feito = do_launcher ? tarefa_atualizar_launcher(app) : tarefa_atualizar(app);
            if (!feito) return std::move(feito).tirar_erro();
            return std::string("null");
        });
        return true;
    } else {
        return false;
    }
    if (resultado.ok()) {
        resposta->sucesso(std::move(resultado).valor());
    } else {
        resposta->falha(std::move(resultado).tirar_erro().texto);
    }
    return true;
}

}  // namespace pellomar
