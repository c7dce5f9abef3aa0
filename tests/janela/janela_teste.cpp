// Test build of the window host. Same host as the players' program, with a
// stub command handler in place of the backend and, with "--pagina-de-teste",
// a test page whose checks come back through the "relatorio" message channel
// (registered by this program only) and are printed on standard output;
// "--janela chave=valor" changes one setting of the window record. The view's
// address and zoom level are printed whenever they change, and so is each
// request for a new window.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "aplicacao.h"
#include "plataforma.h"

namespace pellomar {
const TabelaDeAtivos& ativos_de_teste();

// Until the platform module lands its data folder; a real one takes precedence.
namespace plataforma {
__attribute__((weak)) Resultado<fs::path> pasta_local_de_dados() { return Erro{"unknown path"}; }
}  // namespace plataforma
}  // namespace pellomar

namespace {

using namespace pellomar;

bool comando_de_teste(Host& app, std::string_view nome, std::optional<std::string_view> argumentos,
                      std::shared_ptr<Resposta> resposta) {
    std::string json(argumentos.value_or("null"));
    if (nome == "eco") {
        resposta->sucesso(json);
    } else if (nome == "falhar") {
        resposta->falha("falhou de propósito");
    } else if (nome == "emitir") {
        // From another thread, as the long commands do.
        app.em_segundo_plano([&app, json, resposta] {
            app.emitir("progresso", json);
            resposta->sucesso("true");
        });
    } else if (nome == "inicio") {
        resposta->sucesso(R"({"site":"","padrao":"","versao":"1.0.1","instalado":false})");
    } else {
        return false;
    }
    return true;
}

constexpr const char* PAGINA_DE_OUTRA_ORIGEM = R"(<!doctype html><meta charset="utf-8"><script>
  const r = (t) => window.webkit.messageHandlers.relatorio.postMessage(t);
  const h = window.__PELLOMAR__;
  Promise.allSettled([h.invocar('eco', {}), h.invocar('plugin:window|minimize', {label: 'main'}),
                      h.invocar('inicio', {}), h.invocar('plugin:event|listen', {event: 'progresso', handler: 1})])
      .then((fim) => {
    for (const f of fim) r('outra ' + f.status + ' ' + (f.reason || f.value));
    r('fim-outra');
  });
</script>)";

constexpr const char* ENDERECO_DE_OUTRA_ORIGEM = "http://127.0.0.1:9/outra.html";

// The host refuses to load a page of another origin; to show that the bridge
// refuses its calls as well, the test lets one in past the navigation policy
// (the host's handler, whose data is the window).
gboolean carregar_outra_origem(gpointer dados) {
    auto* janela = static_cast<janela::Janela*>(dados);
    std::printf("depois-da-outra-origem %s\n", webkit_web_view_get_uri(janela->visao()));
    std::fflush(stdout);
    g_signal_handlers_block_matched(janela->visao(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                    g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, janela);
    webkit_web_view_load_html(janela->visao(), PAGINA_DE_OUTRA_ORIGEM, ENDERECO_DE_OUTRA_ORIGEM);
    return G_SOURCE_REMOVE;
}

void ao_relatorio(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer dados) {
    auto* app = static_cast<janela::Aplicacao*>(dados);
    char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
    std::printf("%s\n", texto);
    std::fflush(stdout);
    if (std::strcmp(texto, "fim") == 0) {
        webkit_web_view_load_html(app->janela("main")->visao(), PAGINA_DE_OUTRA_ORIGEM, ENDERECO_DE_OUTRA_ORIGEM);
        g_timeout_add(1000, carregar_outra_origem, app->janela("main"));
    } else if (std::strcmp(texto, "fim-outra") == 0) {
        app->sair(0);
    }
    g_free(texto);
}

}  // namespace

// "chave=valor": one setting of the window record changed, as a reader of
// configuracao/ would change it.
bool ajustar(ConfigDaJanela& janela, std::string_view ajuste) {
    const auto igual = ajuste.find('=');
    if (igual == std::string_view::npos) return false;
    const std::string_view chave = ajuste.substr(0, igual), valor = ajuste.substr(igual + 1);
    if (chave == "pagina") {
        janela.pagina = valor;
        return true;
    }
    struct Opcao {
        std::string_view nome;
        bool ConfigDaJanela::*campo;
    };
    static constexpr Opcao opcoes[] = {
        {"sombra", &ConfigDaJanela::sombra},
        {"soltar_arquivos", &ConfigDaJanela::soltar_arquivos},
        {"navegacao_privada", &ConfigDaJanela::navegacao_privada},
        {"zoom_por_teclas", &ConfigDaJanela::zoom_por_teclas},
    };
    for (const auto& opcao : opcoes) {
        if (chave != opcao.nome || (valor != "true" && valor != "false")) continue;
        janela.*opcao.campo = valor == "true";
        return true;
    }
    return false;
}

void ao_mudar_endereco(WebKitWebView* visao, GParamSpec*, gpointer) {
    std::printf("endereco %s\n", webkit_web_view_get_uri(visao));
    std::fflush(stdout);
}

void ao_mudar_zoom(WebKitWebView* visao, GParamSpec*, gpointer) {
    std::printf("zoom %.2f\n", webkit_web_view_get_zoom_level(visao));
    std::fflush(stdout);
}

// Every request for a new window shows here, before any handler runs; the
// test's own handler, connected after the host's, stands for whatever else
// could make the view and reports when the host let the request reach it.
gboolean ao_pedir_janela(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    std::printf("create pedido\n");
    std::fflush(stdout);
    return TRUE;
}

GtkWidget* ao_criar_no_teste(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    std::printf("create chegou ao teste\n");
    std::fflush(stdout);
    return nullptr;
}

int main(int argc, char** argv) {
    const bool pagina_de_teste = argc > 1 && std::strcmp(argv[1], "--pagina-de-teste") == 0;
    // Then "--janela chave=valor", any number of times.
    std::vector<std::string_view> ajustes;
    for (int i = pagina_de_teste ? 2 : 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--janela") != 0 || i + 1 == argc) return 2;
        ajustes.emplace_back(argv[i + 1]);
    }
    janela::Construtor construtor;
    construtor.instancia_unica(janela::segunda_instancia);
    construtor.gerenciar(std::make_unique<Launcher>(nullptr));
    construtor.tratar_comandos(comando_de_teste);
    Contexto contexto = janela::construir_configuracao([&] {
        Contexto criado = criar_contexto();
        if (pagina_de_teste) criado.ativos = &ativos_de_teste();
        for (auto ajuste : ajustes)
            if (!ajustar(criado.registro.janelas.front(), ajuste))
                throw std::runtime_error("ajuste desconhecido: " + std::string(ajuste));
        return criado;
    });
    janela::abrir(construtor, std::move(contexto), [&](janela::Aplicacao& app) {
        g_signal_connect(app.janela("main")->visao(), "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* erro, gpointer) -> gboolean {
                             std::fprintf(stderr, "load failed %s: %s\n", uri, erro->message);
                             return FALSE;
                         }), nullptr);
        g_signal_connect(app.janela("main")->visao(), "notify::uri", G_CALLBACK(ao_mudar_endereco), nullptr);
        g_signal_connect(app.janela("main")->visao(), "notify::zoom-level", G_CALLBACK(ao_mudar_zoom), nullptr);
        g_signal_add_emission_hook(g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW), 0, ao_pedir_janela, nullptr,
                                   nullptr);
        g_signal_connect(app.janela("main")->visao(), "create", G_CALLBACK(ao_criar_no_teste), nullptr);
        if (!pagina_de_teste) return;
        auto* conteudo = webkit_web_view_get_user_content_manager(app.janela("main")->visao());
        g_signal_connect(conteudo, "script-message-received::relatorio", G_CALLBACK(ao_relatorio), &app);
        webkit_user_content_manager_register_script_message_handler(conteudo, "relatorio");
    });
}
