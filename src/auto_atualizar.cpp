#include "auto_atualizar.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "download.h"
#include "erros.h"
#include "hash.h"
#include "launcher.h"
#include "pastas.h"
#include "plataforma.h"
#include "plataforma_escrita.h"

namespace pellomar {

namespace fs = std::filesystem;

namespace {

// A self-update that fails leaves nothing in a folder made for it: with a new
// folder for every download, nobody would ever find or reuse what it holds.
class LimpezaDaPasta {
public:
    LimpezaDaPasta(plataforma::PastaPrivada pasta, fs::path instalador)
        : pasta_(std::move(pasta)), instalador_(std::move(instalador)) {}
    ~LimpezaDaPasta() {
        if (manter_ || !pasta_.feita_agora) return;
        (void)plataforma::apagar(instalador_);
        (void)plataforma::apagar_pasta(pasta_.caminho);
    }
    LimpezaDaPasta(const LimpezaDaPasta&) = delete;
    LimpezaDaPasta& operator=(const LimpezaDaPasta&) = delete;

    // The installer was started: it stays where it runs from.
    void manter() { manter_ = true; }

private:
    plataforma::PastaPrivada pasta_;
    fs::path instalador_;
    bool manter_ = false;
};

bool nome_valido(const std::string& arquivo) {
    if (arquivo.empty()) return false;
    for (char c : arquivo) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Erro erro_abrir_instalador(std::string_view erro) {
    return {"Não deu para abrir o instalador: " + std::string(erro)};
}

Resultado<void> tarefa_atualizar_launcher(Host& app) {
    Launcher& launcher = obter_launcher(app);
    if (launcher.trabalhando.exchange(true)) return erros::ocupado();
    LiberaOcupado libera(launcher.trabalhando);

    InfoLauncher info;
    {
        std::lock_guard trava(launcher.trava_manifesto);
        if (!launcher.manifesto || !launcher.manifesto->launcher) return Erro{"O site não tem launcher novo."};
        info = *launcher.manifesto->launcher;
    }
    if (!nome_valido(info.arquivo) || !e_hash_hex(info.sha256)) {
        return Erro{"Dados do launcher novo inválidos no manifesto."};
    }
    auto site = ler_site(app);
    if (!site) return std::move(site).tirar_erro();

    const std::string endereco = *site + "/baixar/" + info.arquivo;
    // /tmp is shared by every user, so the installer goes to a folder that
    // only this user can reach, where nobody else can plant or swap it.
    auto temporaria = plataforma::pasta_temporaria_privada();
    if (!temporaria) return std::move(temporaria).tirar_erro();
    const fs::path instalador = temporaria->caminho / ("Pellomar-Setup-" + info.sha256.substr(0, 12) + ".exe");
    LimpezaDaPasta limpeza(*temporaria, instalador);

    std::atomic<uint64_t> contador{0};
    uint64_t adicionados = 0;
    const std::atomic<bool> parar{false};
    plataforma::Identidade gravada;
    auto baixado = baixar_arquivo(*launcher.agente, endereco, instalador, info.tamanho, contador, adicionados, parar,
                                  plataforma::ArquivoDeEscrita::Modo::programa_novo, &gravada);
    if (!baixado) return std::move(baixado).tirar_erro();
    if (*baixado != info.sha256) {
        (void)plataforma::apagar(instalador);
        return Erro{"O instalador baixado não confere com o manifesto. Tente de novo mais tarde."};
    }

    // Start only the very file that was written and hashed.
    auto atual = plataforma::identidade_do_arquivo(instalador);
    if (!atual) return erro_abrir_instalador(atual.erro());
    if (!(*atual == gravada)) return erro_abrir_instalador(plataforma::erro_do_sistema(ESTALE));

    std::error_code erro_pasta;
    fs::path pasta_de_trabalho = fs::current_path(erro_pasta);
    if (erro_pasta) return erro_abrir_instalador(plataforma::erro_do_sistema(erro_pasta.value()));
    if (auto iniciado = plataforma::iniciar_processo(instalador, {"/P", "/UPDATE", "/R"}, pasta_de_trabalho);
        !iniciado) {
        return erro_abrir_instalador(iniciado.erro());
    }
    limpeza.manter();
    app.sair(0);
    return {};
}

}  // namespace pellomar
