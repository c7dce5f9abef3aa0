// Test build of the window host. Same host as the players' program, with a
// stub command handler in place of the backend and, with "--pagina-de-teste",
// a test page whose checks come back through the "relatorio" message channel
// (registered by this program only) and are printed on standard output.
#include <cstdio>
#include <cstring>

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

void ao_relatorio(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer dados) {
    auto* app = static_cast<janela::Aplicacao*>(dados);
    char* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
    std::printf("%s\n", texto);
    std::fflush(stdout);
    if (std::strcmp(texto, "fim") == 0) {
        webkit_web_view_load_html(app->janela("main")->visao(), PAGINA_DE_OUTRA_ORIGEM, "http://127.0.0.1:9/outra.html");
    } else if (std::strcmp(texto, "fim-outra") == 0) {
        app->sair(0);
    }
    g_free(texto);
}

}  // namespace

int main(int argc, char** argv) {
    const bool pagina_de_teste = argc > 1 && std::strcmp(argv[1], "--pagina-de-teste") == 0;
    janela::Construtor construtor;
    construtor.instancia_unica(janela::segunda_instancia);
    construtor.gerenciar(std::make_unique<Launcher>(nullptr));
    construtor.tratar_comandos(comando_de_teste);
    Contexto contexto = janela::construir_configuracao([&] {
        Contexto criado = criar_contexto();
        if (pagina_de_teste) criado.ativos = &ativos_de_teste();
        return criado;
    });
    janela::abrir(construtor, std::move(contexto), [&](janela::Aplicacao& app) {
        g_signal_connect(app.janela("main")->visao(), "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* erro, gpointer) -> gboolean {
                             std::fprintf(stderr, "load failed %s: %s\n", uri, erro->message);
                             return FALSE;
                         }), nullptr);
        if (!pagina_de_teste) return;
        auto* conteudo = webkit_web_view_get_user_content_manager(app.janela("main")->visao());
        g_signal_connect(conteudo, "script-message-received::relatorio", G_CALLBACK(ao_relatorio), &app);
        webkit_user_content_manager_register_script_message_handler(conteudo, "relatorio");
    });
}
