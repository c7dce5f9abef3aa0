/*
 * Runs the launcher's windows on GTK and WebKit and carries calls and events between the page and
 * the program. Construtor::construir takes the instance lock, starts GTK, registers the page's
 * scheme and creates the windows; rodar then holds the main loop until the process ends. A page
 * message enters at ao_receber, and chamada has it judged by decidir and hands it to the command
 * handler or to operacao_do_host. Replies, events and exit requests may come from any thread, so
 * they pass through no_thread_principal, which keeps GTK and WebKit work on the main thread.
 */
#include "aplicacao.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "esquema.h"
#include "instancia.h"
#include "pastas.h"

namespace pellomar::janela {

namespace {

// Runs `trabalho` on the GTK main thread: at once when already there.
void no_thread_principal(std::function<void()> trabalho) {
    // The C callback carries a single pointer, so the work moves to the heap and the destroy
    // function below frees it after the run. A call made on the main thread runs before this
    // returns and can overtake work queued earlier by other threads.
    auto* copia = new std::function<void()>(std::move(trabalho));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer dados) -> gboolean {
            (*static_cast<std::function<void()>*>(dados))();
            // Ends the work after one run; G_SOURCE_CONTINUE would call it again.
            return G_SOURCE_REMOVE;
        },
        copia, [](gpointer dados) { delete static_cast<std::function<void()>*>(dados); });
}

// A call of the page, answered once, on the main thread, from any thread.
class RespostaDaPagina final : public Resposta {
public:
    // Takes its own references, since a command may answer long after the message handler that
    // lent these objects has returned.
    RespostaDaPagina(WebKitScriptMessageReply* resposta, JSCContext* js)
        : resposta_(webkit_script_message_reply_ref(resposta)), js_(JSC_CONTEXT(g_object_ref(js))) {}

    // The last owner may let go on a worker thread, so the references are dropped on the main
    // thread. The pointers are copied to locals because this object is gone by the time queued
    // work runs.
    ~RespostaDaPagina() override {
        auto* resposta = resposta_;
        auto* js = js_;
        no_thread_principal([resposta, js] {
            webkit_script_message_reply_unref(resposta);
            g_object_unref(js);
        });
    }

    void sucesso(std::string json) override {
        // The atomic exchange lets only the first answer through, even when two threads answer at
        // once; later ones are dropped.
        if (respondida_.exchange(true)) return;
        // The queued work holds references of its own, so it does not depend on this object still
        // being alive.
        auto* resposta = webkit_script_message_reply_ref(resposta_);
        auto* js = JSC_CONTEXT(g_object_ref(js_));
        no_thread_principal([resposta, js, json = std::move(json)] {
            // The value is created here, on the main thread, and carries the JSON as a string;
            // nothing is parsed on this side.
            JSCValue* valor = jsc_value_new_string(js, json.c_str());
            webkit_script_message_reply_return_value(resposta, valor);
            g_object_unref(valor);
            webkit_script_message_reply_unref(resposta);
            g_object_unref(js);
        });
    }

    void falha(std::string texto) override {
        if (respondida_.exchange(true)) return;
        auto* resposta = webkit_script_message_reply_ref(resposta_);
        no_thread_principal([resposta, texto = std::move(texto)] {
            webkit_script_message_reply_return_error_message(resposta, texto.c_str());
            webkit_script_message_reply_unref(resposta);
        });
    }

private:
    WebKitScriptMessageReply* resposta_;
    JSCContext* js_;
    std::atomic<bool> respondida_{false};
};

// Does not convert: null, a number or undefined all give an empty text. A caller that must tell an
// empty string from a missing one has to check the type itself, as ao_receber does for the name.
std::string texto_de(JSCValue* valor) {
    if (!valor || !jsc_value_is_string(valor)) return {};
    char* texto = jsc_value_to_string(valor);
    std::string copia = texto ? texto : "";
    g_free(texto);
    return copia;
}

void tratar_esquema(WebKitURISchemeRequest* pedido, gpointer dados) {
    const auto* app = static_cast<Aplicacao*>(dados);
    auto resposta = responder(app->contexto(), webkit_uri_scheme_request_get_uri(pedido));
    if (!resposta) {
        GError* erro = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s não existe",
                                   webkit_uri_scheme_request_get_path(pedido));
        webkit_uri_scheme_request_finish_error(pedido, erro);
        g_error_free(erro);
        return;
    }
    const gsize tamanho = resposta->bytes.size();
    // g_bytes_new copies the body, so the stream can outlive the local answer. The stream then
    // keeps its own reference to the bytes.
    GBytes* bytes = g_bytes_new(resposta->bytes.data(), tamanho);
    GInputStream* fluxo = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* saida = webkit_uri_scheme_response_new(fluxo, static_cast<gint64>(tamanho));
    g_object_unref(fluxo);
    // Once headers are set, WebKit takes the content type from them alone.
    SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(cabecalhos, "Content-Type", resposta->tipo.c_str());
    if (resposta->politica) soup_message_headers_append(cabecalhos, "Content-Security-Policy", resposta->politica->c_str());
    webkit_uri_scheme_response_set_status(saida, 200, "OK");
    webkit_uri_scheme_response_set_http_headers(saida, cabecalhos);
    webkit_uri_scheme_request_finish_with_response(pedido, saida);
    g_object_unref(saida);
}

}  // namespace

Aplicacao::Aplicacao(Contexto contexto, std::unique_ptr<Launcher> launcher, TratadorDeComandos tratador,
                     AoSegundaInstancia segunda_instancia)
    : contexto_(std::move(contexto)),
      launcher_(std::move(launcher)),
      tratador_(std::move(tratador)),
      segunda_instancia_(std::move(segunda_instancia)) {
    // At most eight jobs run at the same time; further ones wait in the pool's queue.
    pool_ = g_thread_pool_new(
        [](gpointer dados, gpointer) {
            // Takes over the function allocated in em_segundo_plano and frees it when the job is
            // done.
            std::unique_ptr<std::function<void()>> trabalho(static_cast<std::function<void()>*>(dados));
            (*trabalho)();
        },
        nullptr, 8, FALSE, nullptr);
}

Aplicacao::~Aplicacao() {
    // Windows go before the web context, the reverse of the order in which construir makes them.
    janelas_.clear();
    if (web_) g_object_unref(web_);
}

// The pointer stays owned by janelas_; an unknown label gives null.
Janela* Aplicacao::janela(std::string_view rotulo) {
    for (auto& janela : janelas_)
        if (janela->rotulo() == rotulo) return janela.get();
    return nullptr;
}

void Aplicacao::em_segundo_plano(std::function<void()> trabalho) {
    g_thread_pool_push(pool_, new std::function<void()>(std::move(trabalho)), nullptr);
}

void Aplicacao::sair(int status) {
    // Quitting only makes gtk_main return; rodar then ends the process with the status stored
    // here.
    no_thread_principal([this, status] {
        status_ = status;
        gtk_main_quit();
    });
}

void Aplicacao::emitir(std::string_view evento, const std::string& payload_json) {
    // The event name is copied because the view passed in may be gone before the queued work runs.
    no_thread_principal([this, evento = std::string(evento), payload = payload_json] {
        for (auto& janela : janelas_) {
            bool ouvido = false;
            // One match is enough: a window with several listeners for the event still gets a
            // single delivery, and one with none is skipped.
            for (const auto& [id, nome] : janela->ouvintes) ouvido |= nome == evento;
            if (!ouvido) continue;
            // Name and payload travel as named arguments of the script function, not spliced into
            // its source, so quotes in them need no escaping.
            GVariantDict argumentos;
            g_variant_dict_init(&argumentos, nullptr);
            g_variant_dict_insert(&argumentos, "evento", "s", evento.c_str());
            g_variant_dict_insert(&argumentos, "payload", "s", payload.c_str());
            webkit_web_view_call_async_javascript_function(
                janela->visao(), "const h = window.__PELLOMAR__; if (h) h._entregar(evento, payload);", -1,
                g_variant_dict_end(&argumentos), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

gboolean Aplicacao::ao_receber(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* resposta,
                               gpointer dados) {
    auto* janela = static_cast<Janela*>(dados);
    std::string nome, argumentos;
    bool valida = false;
    if (jsc_value_is_array(valor)) {
        JSCValue* primeiro = jsc_value_object_get_property_at_index(valor, 0);
        JSCValue* segundo = jsc_value_object_get_property_at_index(valor, 1);
        // An empty name is a name too: it gets "Command  not found".
        valida = jsc_value_is_string(primeiro);
        nome = texto_de(primeiro);
        // A missing or non-text second element gives an empty text, which chamada treats as a call
        // without arguments.
        argumentos = texto_de(segundo);
        g_object_unref(primeiro);
        g_object_unref(segundo);
    }
    if (!valida) {
        webkit_script_message_reply_return_error_message(resposta, "mensagem inválida");
        return TRUE;
    }
    // Values for the reply and for reading arguments live in the message's own context.
    janela->app_.chamada(*janela, std::move(nome), std::move(argumentos), resposta, jsc_value_get_context(valor));
    // TRUE tells WebKit that the reply is taken care of here, even when it is sent later from
    // another thread.
    return TRUE;
}

void Aplicacao::chamada(Janela& janela, std::string nome, std::string argumentos, WebKitScriptMessageReply* pedido,
                        JSCContext* js) {
    // Shared ownership lets a handler keep the reply and answer after this method has returned.
    auto resposta = std::make_shared<RespostaDaPagina>(pedido, js);
    const char* endereco = webkit_web_view_get_uri(janela.visao());
    // The caller is judged by the address the view shows, never by what the
    // message says. That names the sender because the navigation policy
    // (janela.cpp) keeps the main frame, every subframe and every new window on
    // the page's own origin: no document of another origin is ever there to send.
    Chamador chamador{da_pagina_local(endereco ? endereco : ""), endereco ? endereco : "", janela.rotulo(),
                      janela.rotulo()};
    // For the window "main" on the local page, "plugin:window|close" is allowed,
    // "plugin:window|maximize" is refused, and a name without "plugin:" leaves the switch as a
    // backend command.
    switch (decidir(contexto_.permissoes, nome, chamador)) {
        case Decisao::recusada:
            resposta->falha(nao_permitido(nome).texto);
            return;
        case Decisao::permitida:
            operacao_do_host(janela, nome, argumentos, resposta, js);
            return;
        case Decisao::comando:
            break;
    }
    std::optional<std::string_view> json;
    // Empty text becomes no value at all. Otherwise the view points into this method's own string,
    // so a handler that works on after returning must copy it.
    if (!argumentos.empty()) json = argumentos;
    if (!tratador_ || !tratador_(*this, nome, json, resposta)) resposta->falha(nao_encontrado(nome).texto);
}

void Aplicacao::operacao_do_host(Janela& chamadora, const std::string& nome, const std::string& argumentos,
                                 const std::shared_ptr<Resposta>& resposta, JSCContext* js) {
    // If parsing yields nothing or something other than an object, campo gives null for every key
    // and the operations see their fields as missing.
    JSCValue* objeto = jsc_value_new_from_json(js, argumentos.empty() ? "{}" : argumentos.c_str());
    // Each value returned is a reference that the caller must release.
    auto campo = [&](const char* chave) -> JSCValue* {
        if (!objeto || !jsc_value_is_object(objeto)) return nullptr;
        return jsc_value_object_get_property(objeto, chave);
    };
    auto texto = [&](const char* chave) {
        JSCValue* valor = campo(chave);
        std::string lido = texto_de(valor);
        if (valor) g_object_unref(valor);
        return lido;
    };

    if (nome == "plugin:event|listen" || nome == "plugin:event|unlisten") {
        JSCValue* id = campo("id");
        std::string evento = texto("event");
        // Both fields are required for unlisten too, although only the id is used to remove the
        // entry.
        bool valido = id && jsc_value_is_number(id) && !evento.empty();
        int64_t numero = valido ? static_cast<int64_t>(jsc_value_to_double(id)) : 0;
        if (id) g_object_unref(id);
        if (!valido) {
            resposta->falha("argumentos inválidos para " + nome);
        } else if (nome == "plugin:event|listen") {
            // The page chooses the id, and the answer repeats it: id 7 is stored under 7 and
            // answered with "7". Listening again with the same id replaces the event name.
            chamadora.ouvintes[numero] = evento;
            resposta->sucesso(std::to_string(numero));
        } else {
            // Removing an unknown id changes nothing and still succeeds.
            chamadora.ouvintes.erase(numero);
            resposta->sucesso("null");
        }
    } else if (nome.starts_with("plugin:window|")) {
        std::string rotulo = texto("label");
        // Without a label the operation applies to the calling window.
        Janela* janela = rotulo.empty() ? &chamadora : this->janela(rotulo);
        // sizeof counts the closing zero byte, hence the minus one: 14 characters are cut and
        // "plugin:window|close" leaves "close".
        std::string operacao = nome.substr(sizeof "plugin:window|" - 1);
        if (!janela) {
            resposta->falha("não existe a janela " + rotulo);
        } else if (operacao == "minimize") {
            janela->minimizar();
            resposta->sucesso("null");
        } else if (operacao == "close") {
            janela->fechar();
            resposta->sucesso("null");
        } else if (operacao == "start_dragging") {
            janela->iniciar_arrasto();
            resposta->sucesso("null");
        } else if (operacao == "internal_toggle_maximize") {
            // Reachable because this operation is in the window area's default set, unlike
            // minimize, close and start_dragging, which are granted one by one.
            janela->alternar_maximizar();
            resposta->sucesso("null");
        } else {
            // Default operations such as "title" pass the permission check and end here, so
            // allowed does not mean implemented.
            resposta->falha("o host não oferece " + nome);
        }
    } else {
        // Allowed, but nothing of the launcher's page needs it.
        resposta->falha("o host não oferece " + nome);
    }
    if (objeto) g_object_unref(objeto);
}

void Aplicacao::rodar() {
    gtk_main();
    // _exit does not flush stdio buffers, so it is done by hand first.
    std::fflush(nullptr);
    // Work still running on other threads ends with the process.
    _exit(status_);
}

Resultado<std::unique_ptr<Aplicacao>> Construtor::construir(Contexto contexto) {
    std::unique_ptr<Aplicacao> app(
        new Aplicacao(std::move(contexto), std::move(launcher_), std::move(tratador_), std::move(segunda_instancia_)));
    // The object stays at this heap address when the unique_ptr is returned, so the lock's
    // callback and the scheme handler can keep the raw pointer.
    Aplicacao* ponteiro = app.get();
    auto trava = TravaDeInstancia::tomar(
        pasta_do_launcher(*app),
        [ponteiro](std::vector<std::string> argumentos, std::string pasta) {
            if (ponteiro->segunda_instancia_) ponteiro->segunda_instancia_(*ponteiro, argumentos, pasta);
        });
    // Three outcomes: an error, success with an empty value when another instance holds the lock,
    // and success with the lock itself. This is settled before GTK starts, so a second start needs
    // no display.
    if (!trava) return Erro{"não deu para tomar a trava de instância única: " + trava.erro()};
    if (!trava.valor()) {
        std::fflush(nullptr);
        _exit(0);  // another instance runs on this data folder
    }
    // Kept in the application so that the lock is held as long as it lives.
    app->trava_ = std::move(trava.valor());

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* tela = g_getenv("DISPLAY");
        return Erro{std::string("não há tela para abrir a janela (DISPLAY=") + (tela ? tela : "") + ")"};
    }
    app->web_ = webkit_web_context_new();
    // The sandbox and the scheme are set before any window exists, because the views depend on
    // both once they start loading.
    webkit_web_context_set_sandbox_enabled(app->web_, TRUE);
    webkit_web_context_register_uri_scheme(app->web_, ESQUEMA, tratar_esquema, ponteiro, nullptr);
    for (const auto& config : app->contexto_.registro.janelas) {
        app->janelas_.push_back(std::make_unique<Janela>(*app, config));
        if (!app->janelas_.back()->visao()) return Erro{"não deu para criar a visão web da janela " + config.rotulo};
    }
    // Only the first window in the configuration ends the main loop when destroyed; closing any
    // other leaves the program running.
    if (!app->janelas_.empty())
        g_signal_connect(app->janelas_.front()->gtk(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return app;
}

}  // namespace pellomar::janela
