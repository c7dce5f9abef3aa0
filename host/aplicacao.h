// The desktop host on Linux: one GTK window per configured window record with
// a WebKit view that shows the built-in page, the page's calls to the backend
// and to the host, events to the page, the single-instance lock and the pool
// for blocking work.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contexto.h"
#include "host.h"
#include "launcher.h"
#include "resultado.h"

namespace pellomar::janela {

class Aplicacao;
class TravaDeInstancia;

// The backend's command handler: false when the name is no command.
using TratadorDeComandos = std::function<bool(Host&, std::string_view nome, std::optional<std::string_view> argumentos,
                                              std::shared_ptr<Resposta> resposta)>;
// Called on the main thread of the running instance when the program starts again.
using AoSegundaInstancia =
    std::function<void(Aplicacao&, const std::vector<std::string>& argumentos, const std::string& pasta)>;

// A window with its web view.
class Janela {
public:
    Janela(Aplicacao& app, const ConfigDaJanela& config);
    ~Janela();
    Janela(const Janela&) = delete;
    Janela& operator=(const Janela&) = delete;

    const std::string& rotulo() const { return config_.rotulo; }
    GtkWindow* gtk() const { return janela_; }
    WebKitWebView* visao() const { return visao_; }

    void restaurar();
    void focar();
    void minimizar();
    void fechar();  // deferred to an idle callback
    void iniciar_arrasto();
    void alternar_maximizar();

    // Event listeners of the page, by the id the page chose.
    std::map<int64_t, std::string> ouvintes;

private:
    friend class Aplicacao;
    static gboolean ao_apertar(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean ao_soltar(GtkWidget*, GdkEventButton*, gpointer);
    static void ao_mudar_composicao(GdkScreen*, gpointer);
    // Whether the window can cast its shadow now, and the decorations for `sombra_`.
    bool quer_sombra() const;
    void decorar();

    Aplicacao& app_;
    ConfigDaJanela config_;
    GtkWindow* janela_ = nullptr;
    WebKitWebView* visao_ = nullptr;
    // The primary press that a start_dragging call refers to, while it is held.
    std::optional<GdkEventButton> aperto_;
    // Whether the window casts its shadow, which follows the compositor.
    bool sombra_ = false;
};

class Construtor {
public:
    void instancia_unica(AoSegundaInstancia ao_chamar) { segunda_instancia_ = std::move(ao_chamar); }
    void gerenciar(std::unique_ptr<Launcher> launcher) { launcher_ = std::move(launcher); }
    void tratar_comandos(TratadorDeComandos tratador) { tratador_ = std::move(tratador); }

    // Takes the single-instance lock in the data folder (a later start hands
    // over, when it can, and the process ends here with status 0), opens the
    // display and the windows.
    Resultado<std::unique_ptr<Aplicacao>> construir(Contexto contexto);

private:
    AoSegundaInstancia segunda_instancia_;
    std::unique_ptr<Launcher> launcher_;
    TratadorDeComandos tratador_;
};

class Aplicacao final : public Host {
public:
    ~Aplicacao() override;

    Launcher& launcher() override { return *launcher_; }
    void emitir(std::string_view evento, const std::string& payload_json) override;
    void sair(int status) override;
    void em_segundo_plano(std::function<void()> trabalho) override;

    Janela* janela(std::string_view rotulo);
    const Contexto& contexto() const { return contexto_; }

    // The window loop; ends the process with the status asked for (0 when the window closes).
    [[noreturn]] void rodar();

private:
    friend class Construtor;
    friend class Janela;
    Aplicacao(Contexto contexto, std::unique_ptr<Launcher> launcher, TratadorDeComandos tratador,
              AoSegundaInstancia segunda_instancia);

    static gboolean ao_receber(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    void chamada(Janela& janela, std::string nome, std::string argumentos, WebKitScriptMessageReply* resposta,
                 JSCContext* js);
    void operacao_do_host(Janela& janela, const std::string& nome, const std::string& argumentos,
                          const std::shared_ptr<Resposta>& resposta, JSCContext* js);

    Contexto contexto_;
    std::unique_ptr<Launcher> launcher_;
    TratadorDeComandos tratador_;
    AoSegundaInstancia segunda_instancia_;
    std::unique_ptr<TravaDeInstancia> trava_;
    WebKitWebContext* web_ = nullptr;
    GThreadPool* pool_ = nullptr;
    std::vector<std::unique_ptr<Janela>> janelas_;
    int status_ = 0;
};

// The second start's callback: restore and focus the window "main", if any.
void segunda_instancia(Aplicacao& app, const std::vector<std::string>& argumentos, const std::string& pasta);

// Runs `criar` on a new thread with an 8 MiB stack and waits for it. When the
// thread cannot be made or `criar` fails, reports on standard error and ends
// the process with status 101.
Contexto construir_configuracao(const std::function<Contexto()>& criar);

// Builds the application and runs it; when it cannot be built, reports
// "não deu para abrir o launcher: …" on standard error and ends with status 101.
// `antes_de_rodar` lets a test build reach the application first.
[[noreturn]] void abrir(Construtor& construtor, Contexto contexto,
                        const std::function<void(Aplicacao&)>& antes_de_rodar = {});

}  // namespace pellomar::janela
