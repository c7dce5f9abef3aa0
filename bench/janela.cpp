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

// Distinct colours in a coarse sample of the window, counted up to 16: a
// mapped but unpainted window is flat, a painted page has text and images.
size_t cores_na_janela(Display* tela, Window janela, int largura, int altura) {
    XImage* imagem = XGetImage(tela, janela, 0, 0, static_cast<unsigned>(largura), static_cast<unsigned>(altura),
                               AllPlanes, ZPixmap);
    if (!imagem) return 0;
    std::set<unsigned long> cores;
    for (int y = 0; y < altura && cores.size() < 16; y += 6)
        for (int x = 0; x < largura && cores.size() < 16; x += 6) cores.insert(XGetPixel(imagem, x, y));
    XDestroyImage(imagem);
    return cores.size();
}

struct Rodada {
    double mapeada = -1;   // the window is on screen
    double fundo = -1;     // something drawn in it (two colours or more)
    double pintada = -1;   // the page (sixteen colours or more)
};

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

Rodada uma_rodada(Display* tela, char** comando, double limite) {
    auto inicio = Relogio::now();
    pid_t filho = fork();
    if (filho == 0) {
        setpgid(0, 0);
        execv(comando[0], comando);
        _exit(127);
    }
    setpgid(filho, filho);
    Rodada rodada;
    for (;;) {
        const double agora = std::chrono::duration<double>(Relogio::now() - inicio).count();
        if (agora > limite) break;
        int status = 0;
        if (waitpid(filho, &status, WNOHANG) == filho) {
            std::cerr << "o programa terminou antes de pintar (status " << status << ")\n";
            return rodada;
        }
        Window janela;
        int largura = 0, altura = 0;
        if (procurar(tela, janela, largura, altura)) {
            if (rodada.mapeada < 0) rodada.mapeada = agora;
            const size_t cores = cores_na_janela(tela, janela, largura, altura);
            if (cores >= 2 && rodada.fundo < 0) rodada.fundo = agora;
            if (cores >= 16) {
                rodada.pintada = agora;
                break;
            }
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
    return rodada;
}

double mediana(std::vector<double> valores) {
    std::sort(valores.begin(), valores.end());
    size_t meio = valores.size() / 2;
    return valores.size() % 2 ? valores[meio] : (valores[meio - 1] + valores[meio]) / 2;
}

void imprimir_lista(const char* nome, const std::vector<double>& valores) {
    std::printf(",\"%s\":[", nome);
    for (size_t i = 0; i < valores.size(); ++i) std::printf("%s%.4f", i ? "," : "", valores[i]);
    std::printf("]");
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
    std::vector<double> mapeada, fundo, pintada;
    for (int i = 0; i <= rodadas; ++i) {
        Rodada rodada = uma_rodada(tela, argv + 2, 20.0);
        if (rodada.pintada < 0) {
            std::cerr << "a janela não pintou em 20 s\n";
            return 1;
        }
        if (i == 0) continue;  // the first round warms the caches
        mapeada.push_back(rodada.mapeada);
        fundo.push_back(rodada.fundo);
        pintada.push_back(rodada.pintada);
    }
    std::printf("{\"mediana_s\":%.4f,\"mapeada_s\":%.4f,\"fundo_s\":%.4f", mediana(pintada), mediana(mapeada),
                mediana(fundo));
    imprimir_lista("rodadas_s", pintada);
    std::printf("}\n");
    XCloseDisplay(tela);
    return 0;
}
