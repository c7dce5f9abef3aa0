#include "instancia.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

#include "plataforma.h"

namespace pellomar::janela {

namespace {

constexpr size_t LIMITE_DA_MENSAGEM = 64 * 1024;
constexpr const char* ARQUIVO_DA_TRAVA = "instancia.trava";
constexpr const char* NOME_DO_SOCKET = "instancia.socket";

class Descritor {
public:
    explicit Descritor(int descritor) : descritor_(descritor) {}
    ~Descritor() {
        if (descritor_ >= 0) close(descritor_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int numero() const { return descritor_; }
    int soltar() { return std::exchange(descritor_, -1); }

private:
    int descritor_;
};

// The socket beside the lock, named through the folder's own descriptor: a
// deep data folder would not fit in sun_path's 108 bytes.
socklen_t endereco(int pasta, sockaddr_un& saida) {
    std::memset(&saida, 0, sizeof saida);
    saida.sun_family = AF_UNIX;
    const std::string caminho = "/proc/self/fd/" + std::to_string(pasta) + "/" + NOME_DO_SOCKET;
    std::memcpy(saida.sun_path, caminho.data(), caminho.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + caminho.size() + 1);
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

// The first instance's socket; -1 when it cannot listen (later starts then
// cannot reach it). A socket left by an instance that ended is replaced:
// whoever holds the lock owns the name.
int escutar(int pasta, const sockaddr_un& nome, socklen_t tamanho) {
    unlinkat(pasta, NOME_DO_SOCKET, 0);
    Descritor servidor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (servidor.numero() < 0 || bind(servidor.numero(), reinterpret_cast<const sockaddr*>(&nome), tamanho) != 0 ||
        listen(servidor.numero(), 8) != 0)
        return -1;
    return servidor.soltar();
}

// Hands this start over to the instance listening on `nome`: false when none
// answers as this user.
Resultado<bool> entregar(const sockaddr_un& nome, socklen_t tamanho) {
    Descritor cliente(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int conexao = cliente.numero();
    if (conexao < 0) return Erro{"socket: " + plataforma::erro_do_sistema(errno)};
    // A connect to a listener whose queue is full waits this long, not forever.
    timeval espera_conexao{2, 0};
    setsockopt(conexao, SOL_SOCKET, SO_SNDTIMEO, &espera_conexao, sizeof espera_conexao);
    if (connect(conexao, reinterpret_cast<const sockaddr*>(&nome), tamanho) != 0) return false;
    ucred quem{};
    socklen_t tamanho_quem = sizeof quem;
    if (getsockopt(conexao, SOL_SOCKET, SO_PEERCRED, &quem, &tamanho_quem) != 0 || quem.uid != getuid())
        return false;
    bool entregue = escrever_tudo(conexao, mensagem_desta_partida()) && shutdown(conexao, SHUT_WR) == 0;
    // Wait for the running instance to have called back, so that its window
    // is up front when this start ends.
    timeval espera{5, 0};
    setsockopt(conexao, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    char confirmacao = 0;
    if (entregue) (void)!recv(conexao, &confirmacao, 1, 0);
    return true;
}

}  // namespace

Resultado<std::unique_ptr<TravaDeInstancia>> TravaDeInstancia::tomar(const Resultado<std::filesystem::path>& pasta,
                                                                     AoChamar ao_chamar) {
    auto sem_trava = [&] {
        return std::unique_ptr<TravaDeInstancia>(new TravaDeInstancia(-1, -1, std::move(ao_chamar)));
    };
    if (!pasta) return sem_trava();
    Descritor descritor_da_pasta(open(pasta->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int dir = descritor_da_pasta.numero();
    if (dir < 0) return sem_trava();
    int aberta = openat(dir, ARQUIVO_DA_TRAVA, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder this user may no longer write still locks a file already there.
    if (aberta < 0) aberta = openat(dir, ARQUIVO_DA_TRAVA, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (aberta < 0) return sem_trava();
    Descritor trava(aberta);

    sockaddr_un nome;
    const socklen_t tamanho = endereco(dir, nome);
    // The first instance listens a moment after it takes the lock, and the
    // lock may be given up meanwhile: look again for a while.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < limite) {
        if (flock(trava.numero(), LOCK_EX | LOCK_NB) == 0) {
            const int servidor = escutar(dir, nome, tamanho);
            return std::unique_ptr<TravaDeInstancia>(
                new TravaDeInstancia(trava.soltar(), servidor, std::move(ao_chamar)));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return sem_trava();
        auto entregue = entregar(nome, tamanho);
        if (!entregue) return std::move(entregue).tirar_erro();
        if (*entregue) return std::unique_ptr<TravaDeInstancia>();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another instance of this user runs on this data folder but does not
    // answer: a second backend there would share its files, so none starts.
    return std::unique_ptr<TravaDeInstancia>();
}

TravaDeInstancia::TravaDeInstancia(int trava, int socket, AoChamar ao_chamar)
    : trava_(trava), socket_(socket), ao_chamar_(std::move(ao_chamar)) {
    if (socket_ < 0) return;
    fonte_ = g_unix_fd_add(socket_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&TravaDeInstancia::ao_conectar), this);
}

TravaDeInstancia::~TravaDeInstancia() {
    if (fonte_) g_source_remove(fonte_);
    if (socket_ >= 0) close(socket_);
    if (trava_ >= 0) close(trava_);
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
