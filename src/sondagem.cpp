/*
 * Finds out whether a server takes TCP connections. The host is first turned into one socket
 * address, from a literal or by name resolution, and then a non-blocking connect is started and
 * waited for with poll until a deadline. Any failure on the way gives false, with no reason passed
 * on.
 */
#include "sondagem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace pellomar {

namespace {

// Room for an address of either family, with the length that connect needs.
struct Endereco {
    sockaddr_storage dados{};
    socklen_t tamanho = 0;
};

// Fills `endereco` when the host is a literal of this family.
template <class Sockaddr, class Familia, class Porta, class Endereco_>
bool literal(int familia, const Servidor& servidor, Familia Sockaddr::*campo_familia, Porta Sockaddr::*campo_porta,
             Endereco_ Sockaddr::*campo_endereco, Endereco& endereco) {
    Sockaddr dados{};
    // inet_pton gives 1 only for a valid literal of the family, so on any other result the output
    // is left untouched and the next family can be tried.
    if (inet_pton(familia, servidor.host.c_str(), &(dados.*campo_endereco)) != 1) return false;
    dados.*campo_familia = static_cast<Familia>(familia);
    // Socket addresses hold the port in network byte order.
    dados.*campo_porta = htons(servidor.porta);
    std::memcpy(&endereco.dados, &dados, sizeof dados);
    endereco.tamanho = sizeof dados;
    return true;
}

std::optional<Endereco> alvo(const Servidor& servidor) {
    // A host with an embedded NUL would be read as a shorter one.
    if (servidor.host.empty() || servidor.host.find('\0') != std::string::npos) return std::nullopt;
    Endereco endereco;
    // Literals first, so an address is never handed to name resolution.
    if (literal(AF_INET, servidor, &sockaddr_in::sin_family, &sockaddr_in::sin_port, &sockaddr_in::sin_addr,
                endereco) ||
        literal(AF_INET6, servidor, &sockaddr_in6::sin6_family, &sockaddr_in6::sin6_port, &sockaddr_in6::sin6_addr,
                endereco)) {
        return endereco;
    }
    addrinfo pedido{};
    // Either family will do for a name, and the stream type below limits the answers to TCP.
    pedido.ai_family = AF_UNSPEC;
    pedido.ai_socktype = SOCK_STREAM;
    pedido.ai_protocol = IPPROTO_TCP;
    addrinfo* resposta = nullptr;
    std::string porta = std::to_string(servidor.porta);
    if (getaddrinfo(servidor.host.c_str(), porta.c_str(), &pedido, &resposta) != 0 || resposta == nullptr) {
        return std::nullopt;
    }
    std::optional<Endereco> primeiro;
    // The address is copied out because freeaddrinfo releases the whole list. One too large for
    // the buffer counts as no address.
    if (resposta->ai_addrlen <= sizeof endereco.dados) {
        std::memcpy(&endereco.dados, resposta->ai_addr, resposta->ai_addrlen);
        endereco.tamanho = resposta->ai_addrlen;
        primeiro = endereco;
    }
    freeaddrinfo(resposta);
    return primeiro;
}

}  // namespace

bool servidor_online(const Servidor& servidor, std::chrono::milliseconds limite) {
    auto endereco = alvo(servidor);
    if (!endereco) return false;
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be limited
    // by poll.
    int fd = ::socket(endereco->dados.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ligado = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&endereco->dados), endereco->tamanho) == 0) {
        ligado = true;
    } else if (errno == EINPROGRESS) {
        // A fixed deadline keeps signals from stretching the wait: after EINTR the loop polls
        // again for just the time left, say 1500 ms if 500 of 2000 are gone.
        auto prazo = std::chrono::steady_clock::now() + limite;
        pollfd espera{fd, POLLOUT, 0};
        while (true) {
            auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
            // Negative must stop here, because poll takes a negative timeout as no limit. Zero
            // still polls once without waiting.
            if (resta.count() < 0) break;
            int pronto = ::poll(&espera, 1, static_cast<int>(resta.count()));
            if (pronto < 0 && errno == EINTR) continue;
            if (pronto > 0) {
                // A refused connection also wakes poll, so readiness alone proves nothing.
                // SO_ERROR holds the outcome, with 0 meaning connected.
                int erro = 0;
                socklen_t tamanho = sizeof erro;
                ligado = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho) == 0 && erro == 0;
            }
            break;
        }
    }
    ::close(fd);
    return ligado;
}

}  // namespace pellomar
