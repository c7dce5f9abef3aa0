#include "instancia.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "plataforma.h"

namespace pellomar::janela {

namespace {

constexpr size_t LIMITE_DA_MENSAGEM = 64 * 1024;

// Abstract names vanish with their last socket, so a crashed instance leaves no stale lock.
socklen_t endereco(std::string_view chave, sockaddr_un& saida) {
    std::memset(&saida, 0, sizeof saida);
    saida.sun_family = AF_UNIX;
    std::string nome = std::string(chave) + "." + std::to_string(getuid());
    nome.resize(std::min(nome.size(), sizeof saida.sun_path - 1));
    std::memcpy(saida.sun_path + 1, nome.data(), nome.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nome.size());
}

// The command line and working folder, each ended by a NUL byte.
std::string mensagem_desta_partida() {
    std::ifstream linha("/proc/self/cmdline", std::ios::binary);
    std::string texto((std::istreambuf_iterator<char>(linha)), std::istreambuf_iterator<char>());
    std::error_code erro;
    texto += std::filesystem::current_path(erro).string();
    texto += '\0';
    return texto;
}

bool escrever_tudo(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Resultado<std::unique_ptr<TravaDeInstancia>> TravaDeInstancia::tomar(std::string_view chave, AoChamar ao_chamar) {
    sockaddr_un nome;
    socklen_t tamanho = endereco(chave, nome);
    // Anyone on the machine may bind this name first. Whoever holds it without
    // being a running instance of this user's (another user, or a socket that
    // never listens or never accepts) counts as no instance at all: this start
    // then runs on its own, without the lock, rather than hand over or wait.
    auto sem_trava = [&] { return std::unique_ptr<TravaDeInstancia>(new TravaDeInstancia(-1, std::move(ao_chamar))); };
    // A first instance that has bound but not yet listens refuses connections
    // for a moment: try again a few times.
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
        int servidor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (servidor < 0) return Erro{"socket: " + plataforma::erro_do_sistema(errno)};
        if (bind(servidor, reinterpret_cast<sockaddr*>(&nome), tamanho) == 0) {
            if (listen(servidor, 8) != 0) {
                int erro = errno;
                close(servidor);
                return Erro{"listen: " + plataforma::erro_do_sistema(erro)};
            }
            return std::unique_ptr<TravaDeInstancia>(new TravaDeInstancia(servidor, std::move(ao_chamar)));
        }
        close(servidor);
        if (errno != EADDRINUSE) return Erro{"bind: " + plataforma::erro_do_sistema(errno)};

        int cliente = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (cliente < 0) return Erro{"socket: " + plataforma::erro_do_sistema(errno)};
        // A connect to a listener whose queue is full waits this long, not forever.
        timeval espera_conexao{2, 0};
        setsockopt(cliente, SOL_SOCKET, SO_SNDTIMEO, &espera_conexao, sizeof espera_conexao);
        if (connect(cliente, reinterpret_cast<sockaddr*>(&nome), tamanho) == 0) {
            ucred quem{};
            socklen_t tamanho_quem = sizeof quem;
            if (getsockopt(cliente, SOL_SOCKET, SO_PEERCRED, &quem, &tamanho_quem) != 0 || quem.uid != getuid()) {
                close(cliente);
                return sem_trava();
            }
            bool entregue = escrever_tudo(cliente, mensagem_desta_partida()) && shutdown(cliente, SHUT_WR) == 0;
            // Wait for the running instance to have called back, so that its
            // window is up front when this start ends.
            timeval espera{5, 0};
            setsockopt(cliente, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
            char confirmacao = 0;
            if (entregue) (void)!recv(cliente, &confirmacao, 1, 0);
            close(cliente);
            return std::unique_ptr<TravaDeInstancia>();
        }
        int erro = errno;
        close(cliente);
        if (erro == EAGAIN) return sem_trava();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sem_trava();
}

TravaDeInstancia::TravaDeInstancia(int socket, AoChamar ao_chamar) : socket_(socket), ao_chamar_(std::move(ao_chamar)) {
    if (socket_ < 0) return;
    fonte_ = g_unix_fd_add(socket_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&TravaDeInstancia::ao_conectar), this);
}

TravaDeInstancia::~TravaDeInstancia() {
    if (fonte_) g_source_remove(fonte_);
    if (socket_ >= 0) close(socket_);
}

int TravaDeInstancia::ao_conectar(int socket, unsigned, void* dados) {
    auto* trava = static_cast<TravaDeInstancia*>(dados);
    int cliente = accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (cliente < 0) return G_SOURCE_CONTINUE;
    // Only a start by the same user may call this instance forward.
    ucred quem{};
    socklen_t tamanho = sizeof quem;
    if (getsockopt(cliente, SOL_SOCKET, SO_PEERCRED, &quem, &tamanho) != 0 || quem.uid != getuid()) {
        close(cliente);
        return G_SOURCE_CONTINUE;
    }
    timeval espera{2, 0};
    setsockopt(cliente, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    std::string mensagem;
    char bloco[4096];
    while (mensagem.size() < LIMITE_DA_MENSAGEM) {
        ssize_t n = recv(cliente, bloco, sizeof bloco, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        mensagem.append(bloco, static_cast<size_t>(n));
    }
    std::vector<std::string> partes;
    for (size_t inicio = 0; inicio < mensagem.size();) {
        size_t fim = mensagem.find('\0', inicio);
        if (fim == std::string::npos) fim = mensagem.size();
        partes.emplace_back(mensagem, inicio, fim - inicio);
        inicio = fim + 1;
    }
    std::string pasta;
    if (!partes.empty()) {
        pasta = std::move(partes.back());
        partes.pop_back();
    }
    if (trava->ao_chamar_) trava->ao_chamar_(std::move(partes), std::move(pasta));
    escrever_tudo(cliente, "1");
    close(cliente);
    return G_SOURCE_CONTINUE;
}

}  // namespace pellomar::janela
