// Start-up of the window to its first painted page, on the X display in
// DISPLAY (Xvfb): starts the program, then samples the screen every few
// milliseconds until a top-level window of the launcher's size shows more than
// a flat colour. Prints one JSON line with every round and the median.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Relogio = std::chrono::steady_clock;

// A painted page has text and images: many colours in a coarse sample.
bool pintada(Display* tela, Window janela, int largura, int altura) {
    XImage* imagem = XGetImage(tela, janela, 0, 0, static_cast<unsigned>(largura), static_cast<unsigned>(altura),
                               AllPlanes, ZPixmap);
    if (!imagem) return false;
    std::set<unsigned long> cores;
    for (int y = 0; y < altura && cores.size() < 16; y += 6)
        for (int x = 0; x < largura && cores.size() < 16; x += 6) cores.insert(XGetPixel(imagem, x, y));
    XDestroyImage(imagem);
    return cores.size() >= 16;
}

int nao_fatal(Display*, XErrorEvent*) { return 0; }  // a window may vanish between query and read

// The launcher's window: a mapped child of the root of at least 900x560.
bool procurar(Display* tela, Window& achada, int& largura, int& altura) {
    Window raiz = DefaultRootWindow(tela), pai = 0, *filhos = nullptr;
    unsigned int quantos = 0;
    if (!XQueryTree(tela, raiz, &raiz, &pai, &filhos, &quantos)) return false;
    bool ok = false;
    for (unsigned int i = 0; i < quantos && !ok; ++i) {
        XWindowAttributes atributos;
        if (!XGetWindowAttributes(tela, filhos[i], &atributos)) continue;
        if (atributos.map_state == IsViewable && atributos.width >= 900 && atributos.height >= 560) {
            achada = filhos[i];
            largura = atributos.width;
            altura = atributos.height;
            ok = true;
        }
    }
    if (filhos) XFree(filhos);
    return ok;
}

double uma_rodada(Display* tela, char** comando, double limite) {
    auto inicio = Relogio::now();
    pid_t filho = fork();
    if (filho == 0) {
        setpgid(0, 0);
        execv(comando[0], comando);
        _exit(127);
    }
    setpgid(filho, filho);
    double tempo = -1;
    while (std::chrono::duration<double>(Relogio::now() - inicio).count() < limite) {
        int status = 0;
        if (waitpid(filho, &status, WNOHANG) == filho) {
            std::cerr << "o programa terminou antes de pintar (status " << status << ")\n";
            return -1;
        }
        Window janela;
        int largura = 0, altura = 0;
        if (procurar(tela, janela, largura, altura) && pintada(tela, janela, largura, altura)) {
            tempo = std::chrono::duration<double>(Relogio::now() - inicio).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    kill(-filho, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(filho, nullptr, WNOHANG) == filho) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 150) kill(-filho, SIGKILL);
    }
    // Let the display forget the closed window before the next round.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return tempo;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "uso: bench_janela RODADAS PROGRAMA [ARGUMENTOS...]\n";
        return 2;
    }
    int rodadas = std::atoi(argv[1]);
    Display* tela = XOpenDisplay(nullptr);
    if (!tela) {
        std::cerr << "sem tela X (DISPLAY)\n";
        return 2;
    }
    XSetErrorHandler(nao_fatal);
    std::vector<double> tempos;
    for (int i = 0; i <= rodadas; ++i) {
        double tempo = uma_rodada(tela, argv + 2, 20.0);
        if (tempo < 0) {
            std::cerr << "a janela não pintou em 20 s\n";
            return 1;
        }
        if (i > 0) tempos.push_back(tempo);  // the first round warms the caches
    }
    std::vector<double> ordenados = tempos;
    std::sort(ordenados.begin(), ordenados.end());
    size_t meio = ordenados.size() / 2;
    double mediana = ordenados.size() % 2 ? ordenados[meio] : (ordenados[meio - 1] + ordenados[meio]) / 2;
    std::printf("{\"mediana_s\":%.4f,\"rodadas_s\":[", mediana);
    for (size_t i = 0; i < tempos.size(); ++i) std::printf("%s%.4f", i ? "," : "", tempos[i]);
    std::printf("]}\n");
    XCloseDisplay(tela);
    return 0;
}
