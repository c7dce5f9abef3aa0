/*
 * Takes the program from its configuration to the window loop, and brings the window forward when
 * it is started again. The configuration is built on a thread of its own while the caller waits,
 * and the finished context is then handed on to build and run the application. A failure in either
 * stage is reported on standard error and ends the process.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "aplicacao.h"
#include "plataforma.h"

namespace pellomar::janela {

void segunda_instancia(Aplicacao& app, const std::vector<std::string>&, const std::string&) {
    Janela* janela = app.janela("main");
    if (!janela) return;
    janela->restaurar();
    janela->focar();
}

namespace {

// Lives on the waiting caller's stack; the join lets both threads use it without a lock.
struct TrabalhoDeConfiguracao {
    const std::function<Contexto()>* criar;
    std::optional<Contexto> contexto;
    std::string erro;
};

void* configurar(void* dados) {
    auto* trabalho = static_cast<TrabalhoDeConfiguracao*>(dados);
    // An exception leaving a thread function would terminate the process, so its text is carried
    // back instead. The bad_alloc handler must stay first, as that type derives from
    // std::exception.
    try {
        trabalho->contexto = (*trabalho->criar)();
    } catch (const std::bad_alloc&) {
        std::abort();  // out of memory: the process ends at once
    } catch (const std::exception& erro) {
        trabalho->erro = erro.what();
    }
    return nullptr;
}

}  // namespace

Contexto construir_configuracao(const std::function<Contexto()>& criar) {
    TrabalhoDeConfiguracao trabalho{&criar, std::nullopt, {}};
    pthread_attr_t atributos;
    pthread_attr_init(&atributos);
    // The pthread calls return their error number instead of setting errno, so `erro` carries the
    // first failure to the message below.
    int erro = pthread_attr_setstacksize(&atributos, 8 * 1024 * 1024);
    pthread_t thread;
    if (erro == 0) erro = pthread_create(&thread, &atributos, configurar, &trabalho);
    pthread_attr_destroy(&atributos);
    if (erro != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", plataforma::erro_do_sistema(erro).c_str());
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    // Still empty after the join means that `criar` threw, and `erro` holds its text.
    if (!trabalho.contexto) {
        std::fprintf(stderr, "não deu para criar a configuração do aplicativo: %s\n", trabalho.erro.c_str());
        std::exit(101);
    }
    return std::move(*trabalho.contexto);
}

void abrir(Construtor& construtor, Contexto contexto, const std::function<void(Aplicacao&)>& antes_de_rodar) {
    auto app = construtor.construir(std::move(contexto));
    if (!app) {
        std::fprintf(stderr, "não deu para abrir o launcher: %s\n", app.erro().c_str());
        std::exit(101);
    }
    if (antes_de_rodar) antes_de_rodar(*app.valor());
    // rodar() never returns, so no destructor would run here anyway.
    app.valor().release()->rodar();  // owned until the process ends
}

}  // namespace pellomar::janela
