/*
 * Runs servidor_online against real sockets on the loopback address and against hosts that cannot
 * answer. Ouvinte opens the listener, and a test must check pronto() before it relies on porta().
 * The tests then pass that port with different host texts, or close the listener first, and
 * compare the answer. Each call carries its own time limit.
 */
#include "sondagem.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pellomar {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free port of the loopback address.
class Ouvinte {
public:
    Ouvinte(int familia, const char* endereco) : fd_(::socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage dados{};
        socklen_t tamanho = 0;
        if (familia == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&dados);
            v4->sin_family = AF_INET;
            inet_pton(AF_INET, endereco, &v4->sin_addr);
            tamanho = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&dados);
            v6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, endereco, &v6->sin6_addr);
            tamanho = sizeof *v6;
        }
        // The port in `dados` is still zero, so bind lets the system pick a free one and
        // getsockname writes that choice back. The && chain stops at the first failure and leaves
        // pronto_ false.
        pronto_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&dados), tamanho) == 0 &&
                  ::listen(fd_, 4) == 0 &&
                  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dados), &tamanho) == 0;
        porta_ = ntohs(familia == AF_INET ? reinterpret_cast<sockaddr_in*>(&dados)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&dados)->sin6_port);
    }
    ~Ouvinte() { fechar(); }
    void fechar() {
        if (fd_ >= 0) ::close(fd_);
        // At -1 the destructor's later call does nothing, so a descriptor number reused meanwhile
        // is not closed. porta_ keeps its value, which Ipv4Literal needs after closing.
        fd_ = -1;
    }
    bool pronto() const { return pronto_; }
    uint16_t porta() const { return porta_; }

private:
    int fd_;
    bool pronto_ = false;
    uint16_t porta_ = 0;
};

TEST(Sondagem, Ipv4Literal) {
    Ouvinte ouvinte(AF_INET, "127.0.0.1");
    ASSERT_TRUE(ouvinte.pronto());
    EXPECT_TRUE(servidor_online({"127.0.0.1", ouvinte.porta()}, 2000ms));
    // Once closed, the same port refuses.
    ouvinte.fechar();
    EXPECT_FALSE(servidor_online({"127.0.0.1", ouvinte.porta()}, 2000ms));
}

TEST(Sondagem, Ipv6Literal) {
    Ouvinte ouvinte(AF_INET6, "::1");
    if (!ouvinte.pronto()) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_TRUE(servidor_online({"::1", ouvinte.porta()}, 2000ms));
    // The listener is still up, so the brackets alone must make this false.
    EXPECT_FALSE(servidor_online({"[::1]", ouvinte.porta()}, 2000ms));
}

TEST(Sondagem, NomeResolvido) {
    Ouvinte ouvinte(AF_INET, "127.0.0.1");
    ASSERT_TRUE(ouvinte.pronto());
    // "localhost" may resolve to ::1 first, which nobody listens on: only
    // the first address is tried, so accept whichever the resolver gives.
    bool primeiro_v4 = false;
    // ai_family stays zero, which is AF_UNSPEC, so either address family may come first.
    addrinfo pedido{};
    pedido.ai_socktype = SOCK_STREAM;
    addrinfo* resposta = nullptr;
    if (getaddrinfo("localhost", "1", &pedido, &resposta) == 0) {
        primeiro_v4 = resposta->ai_family == AF_INET;
        freeaddrinfo(resposta);
    }
    EXPECT_EQ(servidor_online({"localhost", ouvinte.porta()}, 2000ms), primeiro_v4);
}

TEST(Sondagem, SemEndereco) {
    EXPECT_FALSE(servidor_online({"", 80}, 200ms));
    EXPECT_FALSE(servidor_online({"nao-existe.invalid", 80}, 200ms));
    // Even with a listener behind the text before the NUL.
    Ouvinte ouvinte(AF_INET, "127.0.0.1");
    ASSERT_TRUE(ouvinte.pronto());
    // The explicit length 11 keeps nine address characters, the NUL and the x. Without it the text
    // would stop at the NUL and name the live listener.
    EXPECT_FALSE(servidor_online({std::string("127.0.0.1\0x", 11), ouvinte.porta()}, 200ms));
}

TEST(Sondagem, LimiteDeTempo) {
    // A documentation address that drops the connection attempt: the limit ends it.
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(servidor_online({"192.0.2.1", 7171}, 150ms));
    // Ten times the limit tolerates a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1500ms);
}

}  // namespace
}  // namespace pellomar
