// The window program: builds the shared state and hands the process to the desktop host.

#include "aplicacao.h"
#include "comandos.h"
#include "http.h"
#include "launcher.h"
#include "plataforma.h"

int main() {
    using namespace pellomar;
    plataforma::ajustar_alocador();
    // With GPU compositing off (see Janela), WebKit's DMA-BUF path only adds a
    // GL set-up before the first paint; set before any thread starts, and a
    // value the user gave wins.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    auto agente = Agente::criar(proxy_do_ambiente(variavel_de_ambiente));
    janela::Construtor construtor;
    construtor.instancia_unica(janela::segunda_instancia);
    construtor.gerenciar(std::make_unique<Launcher>(std::move(agente)));
    construtor.tratar_comandos(despachar_comando);
    Contexto contexto = janela::construir_configuracao(criar_contexto);
    janela::abrir(construtor, std::move(contexto));
}
