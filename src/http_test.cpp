/*
 * Exercises the HTTP client against live local servers: a rule-driven test server, a full listener
 * that never answers, a real tinyproxy and a small SOCKS5 proxy. The fixture starts one server for
 * the suite, and each test loads JSON rules that shape the replies, then checks the body or the
 * exact failure text the client returns. A replacement `getaddrinfo` supplies the slow and
 * two-address names that the connect-limit tests need. The proxy choice is tested without touching
 * the real environment, by handing `proxy_do_ambiente` a lookup table.
 */
#include "http.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "../tests/servidor_de_teste.h"
#include "certificados.h"

// A slow name server for the connect limit: this binary's own getaddrinfo,
// which libcurl's resolver thread reaches before the C library's. Names under
// ".lento.test" take 1.5 s; names with a ".dois." label name 127.0.0.2 and then
// 127.0.0.1, other test names 127.0.0.1; all others go to the real one.
extern "C" int getaddrinfo(const char* nome, const char* servico, const addrinfo* dicas, addrinfo** resultado) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next definition after this one; a plain call to `getaddrinfo` would come
    // back here and recurse. The static is initialised once, even when several resolver threads
    // arrive together.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A null name is legal for `getaddrinfo`, so it becomes an empty text, which fails the suffix
    // test and is passed on as null.
    const std::string_view texto = nome != nullptr ? nome : "";
    if (!texto.ends_with(".test")) return real(nome, servico, dicas, resultado);
    if (texto.ends_with(".lento.test")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The numeric address needs no name server, and passing `servico` and `dicas` through keeps
    // the port and socket type the caller asked for.
    if (texto.find(".dois.") == std::string_view::npos) return real("127.0.0.1", servico, dicas, resultado);
    // The C library frees a list node by node, so two of its lists chain.
    addrinfo* segunda = nullptr;
    // The list that will go last is fetched first. If this call fails, nothing has been allocated
    // yet and the error can be returned directly.
    if (int erro = real("127.0.0.1", servico, dicas, &segunda); erro != 0) return erro;
    if (int erro = real("127.0.0.2", servico, dicas, resultado); erro != 0) {
        // On an error the caller gets no list to free, so the one already held must be released
        // here.
        freeaddrinfo(segunda);
        return erro;
    }
    addrinfo* ultimo = *resultado;
    while (ultimo->ai_next != nullptr) ultimo = ultimo->ai_next;
    ultimo->ai_next = segunda;
    return 0;
}

namespace pellomar {
namespace {

namespace fs = std::filesystem;
using teste::ServidorDeTeste;
using namespace std::chrono_literals;

// Short limits so that stalls fail in about a second.
TemposHttp tempos_curtos() {
    // `ocioso` keeps its default of 15 s. The other limits are tied to the pauses in the rules:
    // 3000 ms exceeds both 800 and 400 and must fail, while the 300 ms pause of the pool test
    // stays under 800 and must pass.
    TemposHttp tempos;
    tempos.conectar = 2'000ms;
    tempos.cabecalho = 800ms;
    tempos.leitura = 400ms;
    return tempos;
}

// The standard fixes the output of `mt19937`, so the same size and seed give the same bytes. A
// test can thus rebuild the content of grande.bin with (300'000, 7) instead of reading the file.
std::string bytes_aleatorios(size_t tamanho, unsigned semente) {
    std::mt19937 gerador(semente);
    std::string bytes(tamanho, '\0');
    for (auto& b : bytes) b = static_cast<char>(gerador());
    return bytes;
}

// Binding to port 0 makes the system pick a port, which `getsockname` then reads back. The socket
// is closed before returning, so the port is not reserved: a connection to it is refused until
// something listens there.
uint16_t porta_livre() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
    getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    close(s);
    return ntohs(endereco.sin_port);
}

// The directory and server are shared by the suite, but gtest builds a new fixture object per
// test, so each test gets its own `agente_` with an empty connection pool. The connection counts
// of the pool test rely on that.
class Http : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs on one machine from sharing a directory.
        raiz_ = new fs::path(fs::temp_directory_path() / ("http-test-" + std::to_string(getpid())));
        fs::create_directories(*raiz_);
        // The sizes matter. "olá" is 4 bytes in UTF-8, mil.txt is exactly 1000 so that limits of
        // 1000 and 999 fall on either side of the edge, and grande.bin is well over 65,536 so that
        // it must arrive in several pieces.
        std::ofstream(*raiz_ / "ola.txt") << "olá";
        std::ofstream(*raiz_ / "mil.txt") << std::string(1000, 'm');
        std::ofstream(*raiz_ / "grande.bin", std::ios::binary) << bytes_aleatorios(300'000, 7);
        servidor_ = new ServidorDeTeste(*raiz_);
    }
    static void TearDownTestSuite() {
        // The server goes first, because it serves files out of the directory removed next.
        delete servidor_;
        fs::remove_all(*raiz_);
        delete raiz_;
    }
    // Rules outlive a test because the server is shared, so each test starts from an empty list
    // and the plain files.
    void SetUp() override { servidor_->regras("[]"); }

    static std::string url(std::string_view caminho) { return servidor_->endereco(caminho); }

    static inline fs::path* raiz_ = nullptr;
    static inline ServidorDeTeste* servidor_ = nullptr;
    // Built with no proxy, so proxy variables of the machine running the tests are not consulted
    // here.
    std::shared_ptr<Agente> agente_ = Agente::criar(std::nullopt, tempos_curtos());
};

TEST_F(Http, ReadsAFileAndSendsTheUserAgentAndGzipOffer) {
    Agente::Corpo corpo;
    ASSERT_FALSE(agente_->ler(url("/ola.txt"), 100, corpo));
    EXPECT_EQ(corpo.status, 200);
    EXPECT_EQ(corpo.bytes, "olá");

    // The expectations below read the request's own header lines out of the reply to this rule.
    // The closing "\n" in each pins the end of the value: "gzip, deflate" would not match.
    servidor_->regras(R"([{"caminho": "/eco", "eco": true}])");
    ASSERT_FALSE(agente_->ler(url("/eco"), 10'000, corpo));
    EXPECT_NE(corpo.bytes.find("User-Agent: PellomarLauncher/1.0.1\n"), std::string::npos) << corpo.bytes;
    EXPECT_NE(corpo.bytes.find("Accept-Encoding: gzip\n"), std::string::npos) << corpo.bytes;
}

TEST_F(Http, StatusesFrom400To599AreFailuresAndOthersAreAnswers) {
    // 399 and 600 sit just outside the failing range, 400 and 599 are its ends. An error status is
    // a failure with `status` set and `no_corpo` false, since the body did not break.
    for (int status : {399, 400, 404, 503, 599, 600}) {
        servidor_->regras(R"([{"caminho": "/s", "status": )" + std::to_string(status) + "}]");
        Agente::Corpo corpo;
        auto falha = agente_->ler(url("/s"), 100, corpo);
        if (status >= 400 && status <= 599) {
            ASSERT_TRUE(falha) << status;
            EXPECT_EQ(falha->status, status);
            EXPECT_FALSE(falha->no_corpo);
        } else {
            ASSERT_FALSE(falha) << status << ": " << falha->descricao;
            EXPECT_EQ(corpo.status, status);
            EXPECT_EQ(corpo.bytes, "status " + std::to_string(status));
        }
    }
}

// Ten redirects mean eleven requests: the first plus one for each hop, hence the count of 11 for
// "/dez".
TEST_F(Http, FollowsTenRedirectsAndRefusesTheEleventh) {
    servidor_->regras(R"([{"caminho": "/dez", "redirecionar": 10, "corpo": "fim"},
                          {"caminho": "/onze", "redirecionar": 11, "corpo": "fim"}])");
    Agente::Corpo corpo;
    ASSERT_FALSE(agente_->ler(url("/dez"), 100, corpo));
    EXPECT_EQ(corpo.bytes, "fim");
    EXPECT_EQ(servidor_->contagem("/dez"), 11u);

    auto falha = agente_->ler(url("/onze"), 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "too many redirects");
    // The last reply was itself a redirect, but giving up on the chain is the client's own
    // failure, so no status is reported.
    EXPECT_FALSE(falha->status);

    // A hop to a name not yet looked up counts like any other.
    const std::string porta = std::to_string(servidor_->porta());
    // The first hop leads to another host name, which the `getaddrinfo` above maps to 127.0.0.1.
    // "/para-nove" makes 1 + 9 = 10 redirects and passes; "/para-dez" makes 1 + 10 = 11 and must
    // fail, so the count may not start again at the new host.
    servidor_->regras(R"([{"caminho": "/nove", "redirecionar": 9, "corpo": "fim"},
                          {"caminho": "/para-nove", "status": 302,
                           "cabecalhos": {"Location": "http://nove.test:)" + porta + R"(/nove"}},
                          {"caminho": "/para-dez", "status": 302,
                           "cabecalhos": {"Location": "http://dez.test:)" + porta + R"(/dez"}},
                          {"caminho": "/dez", "redirecionar": 10, "corpo": "fim"}])");
    ASSERT_FALSE(agente_->ler(url("/para-nove"), 100, corpo));
    EXPECT_EQ(corpo.bytes, "fim");
    falha = agente_->ler(url("/para-dez"), 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "too many redirects");
}

TEST_F(Http, DecodesGzipAndReportsABrokenStream) {
    servidor_->regras(R"([{"caminho": "/mil.txt", "gzip": "valido"},
                          {"caminho": "/grande.bin", "gzip": "quebrado"}])");
    Agente::Corpo corpo;
    ASSERT_FALSE(agente_->ler(url("/mil.txt"), 1000, corpo));
    EXPECT_EQ(corpo.bytes, std::string(1000, 'm'));

    // The limit counts decoded bytes, not the few compressed ones.
    auto falha = agente_->ler(url("/mil.txt"), 999, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "the response body is larger than request limit: 999");

    // The limit is far above the 300,000 bytes of the file, so only the damaged gzip stream can be
    // the cause of the failure.
    falha = agente_->ler(url("/grande.bin"), 1'000'000, corpo);
    ASSERT_TRUE(falha);
    EXPECT_TRUE(falha->descricao.starts_with("gzip decompression failed: ")) << falha->descricao;
    EXPECT_TRUE(falha->no_corpo);
}

TEST_F(Http, BodyLimitAcceptsExactlyTheLimit) {
    Agente::Corpo corpo;
    ASSERT_FALSE(agente_->ler(url("/mil.txt"), 1000, corpo));
    EXPECT_EQ(corpo.bytes.size(), 1000u);

    auto falha = agente_->ler(url("/mil.txt"), 999, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "the response body is larger than request limit: 999");
    // The head had already arrived when the limit was passed, so this counts as a body failure.
    // `status` stays empty because the reply was not an error status.
    EXPECT_TRUE(falha->no_corpo);
    EXPECT_FALSE(falha->status);
}

TEST_F(Http, ACutBodyIsABodyFailure) {
    // The server stops after 100,000 of 300,000 bytes. A short body must be reported as a failure
    // and never returned as if it were whole.
    servidor_->regras(R"([{"caminho": "/grande.bin", "cortar_apos": 100000}])");
    Agente::Corpo corpo;
    auto falha = agente_->ler(url("/grande.bin"), 1'000'000, corpo);
    ASSERT_TRUE(falha);
    EXPECT_TRUE(falha->no_corpo);
    EXPECT_TRUE(falha->descricao.starts_with("protocol: ")) << falha->descricao;
}

TEST_F(Http, AHeaderBlockOver64KiBIsRefused) {
    // 70,000 bytes of headers and a single line of 200,000 both pass 65,536. The 60,000 of
    // "/quase" leave 5,536 bytes for the rest of the head, so that reply must still be accepted.
    servidor_->regras(R"([{"caminho": "/muitas", "cabecalho_enorme": 70000, "corpo": "x"},
                          {"caminho": "/linha", "linha_enorme": 200000, "corpo": "x"},
                          {"caminho": "/quase", "cabecalho_enorme": 60000, "corpo": "x"}])");
    std::regex grande(R"(response header is too big: (\d+) > 65536)");
    std::smatch partes;
    Agente::Corpo corpo;
    for (auto caminho : {"/muitas", "/linha"}) {
        auto falha = agente_->ler(url(caminho), 100, corpo);
        ASSERT_TRUE(falha) << caminho;
        // `partes` points into `falha->descricao` instead of copying it, so `falha` has to stay
        // alive until the number has been read below.
        ASSERT_TRUE(std::regex_match(falha->descricao, partes, grande)) << falha->descricao;
        EXPECT_GT(std::stoul(partes[1]), 65536u);
        EXPECT_FALSE(falha->no_corpo);
    }
    EXPECT_FALSE(agente_->ler(url("/quase"), 100, corpo));
}

TEST_F(Http, StallsBeforeTheHeadAndInTheBodyAreNamed) {
    // Both pauses are 3000 ms, but they hit different limits: 800 ms for the head and 400 ms
    // between reads of the body. Each limit has its own text, and `no_corpo` tells the two phases
    // apart.
    servidor_->regras(R"([{"caminho": "/mil.txt", "pausa_antes_ms": 3000},
                          {"caminho": "/grande.bin", "pausa_no_corpo_ms": 3000}])");
    Agente::Corpo corpo;
    auto falha = agente_->ler(url("/mil.txt"), 1000, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "timeout: receive response");
    EXPECT_FALSE(falha->no_corpo);

    falha = agente_->ler(url("/grande.bin"), 1'000'000, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "timeout: per read");
    EXPECT_TRUE(falha->no_corpo);
}

TEST_F(Http, NoConnectionAndNoHost) {
    Agente::Corpo corpo;
    // Nothing listens on the port just released, so the system refuses the connection at once,
    // which differs from the hanging attempt of `PortaSemResposta`.
    auto falha = agente_->ler("http://127.0.0.1:" + std::to_string(porta_livre()) + "/", 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "connection failed");
    EXPECT_FALSE(falha->no_corpo);

    // The ".invalid" ending is reserved and never resolves. It does not end in ".test", so the
    // replacement `getaddrinfo` leaves it to the real one.
    falha = agente_->ler("http://nao-existe.invalid/", 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "host not found");
}

// A listener whose accept queue is full: the system drops further SYNs, so a
// connection attempt to it hangs until the client gives up.
class PortaSemResposta {
public:
    // Port 0 lets the system choose. A given port lets the dead listener share a port number with
    // the test server on another loopback address.
    explicit PortaSemResposta(const char* ip = "127.0.0.1", uint16_t porta = 0) {
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_port = htons(porta);
        inet_pton(AF_INET, ip, &endereco.sin_addr);
        socklen_t tamanho = sizeof endereco;
        ::bind(ouvinte_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
        ::listen(ouvinte_, 0);
        ::getsockname(ouvinte_, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
        porta_ = ntohs(endereco.sin_port);
        // With a backlog of 0, Linux holds one finished connection that nobody accepts, so two
        // attempts are enough to fill the queue. The sockets are non-blocking because the second
        // `connect` would otherwise hang here.
        for (int& s : enchimento_) {
            s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
        }
        // The non-blocking connects return before their handshakes are over; the pause lets them
        // take up the queue before a test relies on it.
        std::this_thread::sleep_for(100ms);
    }
    ~PortaSemResposta() {
        for (int s : enchimento_) ::close(s);
        ::close(ouvinte_);
    }
    uint16_t porta() const { return porta_; }

private:
    // Member initialisers run before the constructor body, so the socket is open by the time the
    // body binds it.
    int ouvinte_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int enchimento_[2] = {-1, -1};
    uint16_t porta_ = 0;
};

// The name look-up has no limit; the limit to open a connection starts when it ends.
TEST_F(Http, TheConnectLimitStartsAfterTheNameLookUp) {
    TemposHttp tempos = tempos_curtos();
    // The limit of 1000 ms is shorter than the 1500 ms look-up of a ".lento.test" name. The first
    // request can succeed only if the look-up time is not charged to the limit.
    tempos.conectar = 1'000ms;
    auto agente = Agente::criar(std::nullopt, tempos);
    Agente::Corpo corpo;
    auto falha = agente->ler("http://site.lento.test:" + std::to_string(servidor_->porta()) + "/ola.txt", 100, corpo);
    ASSERT_FALSE(falha) << falha->descricao;
    EXPECT_EQ(corpo.bytes, "olá");

    PortaSemResposta mudo;
    // The limit must still work once it starts, both for a numeric address and after a slow
    // look-up.
    for (auto host : {"127.0.0.1", "mudo.lento.test"}) {
        falha = agente->ler("http://" + std::string(host) + ":" + std::to_string(mudo.porta()) + "/", 100, corpo);
        ASSERT_TRUE(falha) << host;
        EXPECT_EQ(falha->descricao, "timeout: connect") << host;
        EXPECT_FALSE(falha->no_corpo);
    }
}

// A name with two addresses, the first dead: the next one is tried within the
// connect limit, also for a name that a redirect brings. (The limit leaves
// the second address time for a lost SYN, which loopback here sometimes shows.)
TEST_F(Http, EveryAddressOfANameIsTriedWithinTheConnectLimit) {
    PortaSemResposta mudo("127.0.0.2", servidor_->porta());
    TemposHttp tempos = tempos_curtos();
    tempos.conectar = 3'000ms;
    auto agente = Agente::criar(std::nullopt, tempos);
    const std::string porta = std::to_string(servidor_->porta());
    servidor_->regras(R"([{"caminho": "/para-outro", "status": 302,
                           "cabecalhos": {"Location": "http://outro.dois.test:)" +
                      porta + R"(/ola.txt"}}])");
    // The first address needs the two-address name at the start; the second meets such a name only
    // in the middle of a transfer, through the redirect.
    for (const auto& endereco : {"http://sitio.dois.test:" + porta + "/ola.txt", url("/para-outro")}) {
        Agente::Corpo corpo;
        auto falha = agente->ler(endereco, 100, corpo);
        ASSERT_FALSE(falha) << endereco << ": " << falha->descricao;
        EXPECT_EQ(corpo.bytes, "olá");
    }
}

TEST_F(Http, OnlyHttpAndHttpsAddresses) {
    Agente::Corpo corpo;
    // The three cases fail at different stages and have different texts: a well-formed address
    // with another scheme, an address that cannot be parsed because its bracket is never closed,
    // and a redirect that leaves HTTP.
    auto falha = agente_->ler("ftp://127.0.0.1/x", 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_TRUE(falha->descricao.starts_with("http: ")) << falha->descricao;

    falha = agente_->ler("http://[::1", 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_TRUE(falha->descricao.starts_with("bad uri: ")) << falha->descricao;

    servidor_->regras(R"([{"caminho": "/para-ftp", "status": 302, "cabecalhos": {"Location": "ftp://127.0.0.1/x"}}])");
    falha = agente_->ler(url("/para-ftp"), 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->descricao, "redirect failed");
}

// Curl would read the address only up to a NUL and ask for another one.
TEST_F(Http, AnAddressHoldingANulIsRefusedUnsent) {
    // A literal "\0" turned into a string would end at the NUL and come out empty, so the length
    // is given explicitly.
    const std::string nul(1, '\0');
    const std::string fim = "bad uri: URL using bad/illegal format or missing URL";
    // These are the paths a request would ask for if the addresses below were cut at their NUL:
    // "/", "/ola.txt" and "/ola". Unchanged counts show that no such request was sent.
    const auto contagens = [] {
        std::vector<uint64_t> vistos;
        for (auto caminho : {"/", "/ola.txt", "/ola"}) vistos.push_back(servidor_->contagem(caminho));
        return vistos;
    };
    const auto antes = contagens();
    for (const auto& endereco : {url("") + nul + "/ola.txt", url("/ola.txt") + nul, url("/ola") + nul + ".txt"}) {
        Agente::Corpo corpo;
        auto falha = agente_->ler(endereco, 100, corpo);
        ASSERT_TRUE(falha) << endereco;
        EXPECT_EQ(falha->descricao, fim);
        EXPECT_FALSE(falha->status);

        // The callbacks stay unset, since a refused address has to fail before there is a reply to
        // start or a block to deliver.
        Agente::Fluxo fluxo;
        falha = agente_->transmitir(endereco, fluxo);
        ASSERT_TRUE(falha) << endereco;
        EXPECT_EQ(falha->descricao, fim);
    }
    EXPECT_EQ(contagens(), antes);
}

// A reply that is no HTTP, or a status line no server may send, also after a redirect.
TEST_F(Http, RepliesThatBreakHttpAreProtocolFailures) {
    // "000" has three digits but no valid class, and "1000" has one digit too many. "/para-zero"
    // checks that the reply at the end of a redirect is judged as strictly as the first one.
    servidor_->regras(R"([{"caminho": "/ssh", "bruto": "SSH-2.0-OpenSSH_9.2\r\n"},
                          {"caminho": "/zero", "bruto": "HTTP/1.1 000 Nada\r\nContent-Length: 0\r\n\r\n"},
                          {"caminho": "/mil", "bruto": "HTTP/1.1 1000 Nada\r\nContent-Length: 0\r\n\r\n"},
                          {"caminho": "/para-zero", "status": 302, "cabecalhos": {"Location": "/zero"}}])");
    for (auto caminho : {"/ssh", "/zero", "/mil", "/para-zero"}) {
        Agente::Corpo corpo;
        auto falha = agente_->ler(url(caminho), 100, corpo);
        ASSERT_TRUE(falha) << caminho;
        EXPECT_TRUE(falha->descricao.starts_with("protocol: ")) << caminho << ": " << falha->descricao;
        EXPECT_FALSE(falha->status);
    }
}

TEST_F(Http, HttpsToAPlainPortFailsWithTheTlsText) {
    Agente::Corpo corpo;
    // The server speaks plain HTTP on this port, so the TLS handshake gets bytes it cannot read.
    auto falha = agente_->ler("https://127.0.0.1:" + std::to_string(servidor_->porta()) + "/ola.txt", 100, corpo);
    ASSERT_TRUE(falha);
    EXPECT_NE(falha->descricao.find("SSL"), std::string::npos) << falha->descricao;
    EXPECT_FALSE(falha->descricao.starts_with("other: ")) << falha->descricao;
}

// Uses plain `TEST` because it needs its own server, with its own certificate and directory,
// instead of the shared one.
TEST(HttpTls, ACertificateOutsideTheBuiltInRootsIsRefused) {
    if (!fs::exists("/usr/bin/openssl")) {
        GTEST_SKIP() << "the openssl command is not installed";
    }
    auto pasta = fs::temp_directory_path() / ("http-tls-" + std::to_string(getpid()));
    fs::create_directories(pasta);
    std::ofstream(pasta / "ola.txt") << "olá";
    auto pem = pasta / "servidor.pem";
    std::string comando = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + pem.string() +
                          "' -out '" + (pasta / "cert.pem").string() + "' 2>/dev/null && cat '" +
                          (pasta / "cert.pem").string() + "' >> '" + pem.string() + "'";
    ASSERT_EQ(std::system(comando.c_str()), 0);
    {
        // The inner block ends the server before its directory is removed.
        ServidorDeTeste servidor(pasta, pem);
        // Even a machine whose default store trusts the certificate changes nothing.
        setenv("SSL_CERT_FILE", (pasta / "cert.pem").c_str(), 1);
        // Both variables are set before the client is created and stay set through the request, so
        // they would be seen whether read at creation or at transfer time.
        setenv("CURL_CA_BUNDLE", (pasta / "cert.pem").c_str(), 1);
        auto agente = Agente::criar(std::nullopt, tempos_curtos());
        Agente::Corpo corpo;
        auto falha = agente->ler(servidor.endereco("/ola.txt"), 100, corpo);
        // Cleared before the assertions: a failing `ASSERT_` returns at once and would leave the
        // variables set for later tests.
        unsetenv("SSL_CERT_FILE");
        unsetenv("CURL_CA_BUNDLE");
        ASSERT_TRUE(falha);
        EXPECT_NE(falha->descricao.find("certificate"), std::string::npos) << falha->descricao;
        EXPECT_FALSE(falha->descricao.starts_with("other: ")) << falha->descricao;
    }
    fs::remove_all(pasta);
}

TEST(Certificados, TheBuiltInListHoldsTheMozillaRoots) {
    auto pem = certificados_raiz();
    size_t quantos = 0;
    // Counts the PEM headers; the search resumes at i + 1 so that it does not find the same one
    // again.
    for (auto i = pem.find("-----BEGIN CERTIFICATE-----"); i != std::string_view::npos;
         i = pem.find("-----BEGIN CERTIFICATE-----", i + 1))
        ++quantos;
    EXPECT_GT(quantos, 100u);
}

TEST_F(Http, StreamsInPiecesOfAtMost64KiBAndStopsWhenAsked) {
    std::string recebido;
    int inicios = 0;
    size_t maior = 0;
    Agente::Fluxo fluxo;
    // The comma operator counts the call and then returns true, which lets the transfer go on.
    fluxo.ao_iniciar = [&] { return ++inicios, true; };
    fluxo.ao_bloco = [&](std::string_view bloco) {
        maior = std::max(maior, bloco.size());
        recebido += bloco;
        return true;
    };
    ASSERT_FALSE(agente_->transmitir(url("/grande.bin"), fluxo));
    EXPECT_FALSE(fluxo.interrompido);
    EXPECT_EQ(inicios, 1);
    EXPECT_LE(maior, 65'536u);
    // Comparing the joined pieces with the regenerated bytes proves that none was lost, repeated
    // or out of order.
    EXPECT_EQ(recebido, bytes_aleatorios(300'000, 7));

    size_t blocos = 0;
    // Returns true for the first block (1 < 2) and false for the second (2 < 2). At 65,536 bytes
    // at most, 300,000 bytes need five blocks or more, so a count of 2 shows that no block
    // followed the refusal.
    fluxo.ao_bloco = [&](std::string_view) { return ++blocos < 2; };
    EXPECT_FALSE(agente_->transmitir(url("/grande.bin"), fluxo));
    EXPECT_TRUE(fluxo.interrompido);
    EXPECT_EQ(blocos, 2u);

    // Stopping before the first block ends the same way: no failure, and `interrompido` set.
    fluxo.ao_iniciar = [] { return false; };
    EXPECT_FALSE(agente_->transmitir(url("/grande.bin"), fluxo));
    EXPECT_TRUE(fluxo.interrompido);

    // `fluxo` still carries `interrompido` = true from the previous call, so the last check also
    // requires `transmitir` to reset it. An error status is a failure, not an interruption, and
    // must not run `ao_iniciar`.
    servidor_->regras(R"([{"caminho": "/grande.bin", "status": 503}])");
    inicios = 0;
    fluxo.ao_iniciar = [&] { return ++inicios, true; };
    auto falha = agente_->transmitir(url("/grande.bin"), fluxo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->status, 503);
    EXPECT_EQ(inicios, 0);
    EXPECT_FALSE(fluxo.interrompido);
}

// Curl follows every 3xx that names a Location, so only the reply it ends on
// may start the stream.
TEST_F(Http, AStreamStartsOnlyOnTheReplyThatCurlDoesNotFollow) {
    // "/trezentos" is followed to a missing file and ends in 404, "/proxy" is followed to ola.txt
    // like any redirect, and "/escolha" has no Location, so its 300 is itself the final answer.
    servidor_->regras(R"([{"caminho": "/trezentos", "status": 300, "cabecalhos": {"Location": "/nao-existe"}},
                          {"caminho": "/proxy", "status": 305, "cabecalhos": {"Location": "/ola.txt"}},
                          {"caminho": "/escolha", "status": 300, "corpo": "sem destino"}])");
    int inicios = 0;
    std::string recebido;
    Agente::Fluxo fluxo;
    fluxo.ao_iniciar = [&] { return ++inicios, true; };
    fluxo.ao_bloco = [&](std::string_view bloco) { return recebido += bloco, true; };

    auto falha = agente_->transmitir(url("/trezentos"), fluxo);
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->status, 404);
    EXPECT_EQ(inicios, 0);

    EXPECT_FALSE(agente_->transmitir(url("/proxy"), fluxo));
    EXPECT_EQ(inicios, 1);
    EXPECT_EQ(recebido, "olá");

    recebido.clear();
    EXPECT_FALSE(agente_->transmitir(url("/escolha"), fluxo));
    // `inicios` is not reset between the transfers, so the expected values add up: 0, then 1, then
    // 2.
    EXPECT_EQ(inicios, 2);
    EXPECT_EQ(recebido, "sem destino");
}

TEST_F(Http, OneClientServesManyThreads) {
    std::atomic<int> certos{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 15; ++j) {
                Agente::Corpo corpo;
                // The counter is atomic because the eight threads share it; each thread keeps its
                // own `Corpo`.
                if (!agente_->ler(url(j % 2 ? "/ola.txt" : "/mil.txt"), 1000, corpo)) ++certos;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(certos, 8 * 15);
}

// Eight threads hammering one client while the server drops some
// connections: every transfer gets its own body, nothing crashes.
TEST_F(Http, EightThreadsOfSmallRequestsReuseConnectionsSafely) {
    // The rule covers "/mil.txt" alone, with a 5% chance of a drop, so a failure of "/ola.txt"
    // cannot come from it.
    servidor_->regras(R"([{"caminho": "/mil.txt", "probabilidade": 0.05, "falha": "queda", "semente": 3}])");
    std::atomic<int> certos{0}, quedas{0}, errados{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 150; ++j) {
                Agente::Corpo corpo;
                // The parity of i + j makes neighbouring threads ask for different files in the
                // same round, so a body delivered to the wrong transfer would show up as a
                // mismatch. A failure is accepted as a drop only for "/mil.txt" and only in the
                // body; others count as errors.
                bool ola = (i + j) % 2 == 0;
                auto falha = agente_->ler(url(ola ? "/ola.txt" : "/mil.txt"), 1000, corpo);
                if (falha) {
                    (falha->no_corpo && !ola ? quedas : errados)++;
                } else if (corpo.bytes == (ola ? std::string("olá") : std::string(1000, 'm'))) {
                    ++certos;
                } else {
                    ++errados;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(errados, 0);
    // The number of drops is not fixed, so the check is that the 1200 requests all ended either
    // with the right body or with an expected drop.
    EXPECT_EQ(certos + quedas, 8 * 150);
}

TEST_F(Http, ThePoolKeepsThreeIdleConnectionsPerHostForTheIdleTime) {
    // Between its two readings the server's count rises by one more than the connections of
    // `trabalho`, hence the `- 1`. Five requests in a row on one connection must therefore move
    // the raw count by 2.
    auto novas = [](auto&& trabalho) {
        auto antes = servidor_->conexoes();
        trabalho();
        return servidor_->conexoes() - antes - 1;
    };
    Agente::Corpo corpo;
    EXPECT_EQ(novas([&] {
                  for (int i = 0; i < 5; ++i) ASSERT_FALSE(agente_->ler(url("/ola.txt"), 100, corpo));
              }),
              1u);

    // Six at once open six connections, but only three go back to the pool.
    servidor_->regras(R"([{"caminho": "/ola.txt", "pausa_antes_ms": 300}])");
    // The 300 ms pause keeps all six requests open together, so none can take over the connection
    // of another. It stays below the 800 ms limit for the head.
    auto seis_de_uma_vez = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back([&] {
                Agente::Corpo meu;
                EXPECT_FALSE(agente_->ler(url("/ola.txt"), 100, meu));
            });
        }
        for (auto& t : threads) t.join();
    };
    // One connection is idle from the five requests above, so 6 - 1 = 5 are new. Of the six, three
    // are kept, so the next round opens 6 - 3 = 3.
    EXPECT_EQ(novas(seis_de_uma_vez), 5u);  // one reused from above
    EXPECT_EQ(novas(seis_de_uma_vez), 3u);

    TemposHttp tempos = tempos_curtos();
    // The sleep of 2.1 s outlasts the idle limit of 1 s, so the second request must open a new
    // connection, 2 in all. With the default of 15 s the first would be reused.
    tempos.ocioso = 1'000ms;
    auto agente = Agente::criar(std::nullopt, tempos);
    servidor_->regras("[]");
    EXPECT_EQ(novas([&] {
                  ASSERT_FALSE(agente->ler(url("/ola.txt"), 100, corpo));
                  std::this_thread::sleep_for(2'100ms);
                  ASSERT_FALSE(agente->ler(url("/ola.txt"), 100, corpo));
              }),
              2u);
}

// The environment as a table, for proxy_do_ambiente.
auto ambiente(std::map<std::string, std::string> variaveis) {
    // The lambda owns the table by move, so it can be used after `ambiente` has returned. A
    // missing name gives nothing, while a variable set to "" gives an empty text, a difference the
    // first proxy case relies on.
    return [variaveis = std::move(variaveis)](const char* nome) -> std::optional<std::string> {
        auto achado = variaveis.find(nome);
        if (achado == variaveis.end()) return std::nullopt;
        return achado->second;
    };
}

TEST(ProxyDoAmbiente, ChoosesTheFirstUsableVariable) {
    struct Caso {
        std::map<std::string, std::string> variaveis;
        std::optional<std::string> proxy;
    };
    const std::vector<Caso> casos = {
        {{}, std::nullopt},
        {{{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "http://proxy:3128"}}, "http://proxy:3128"},
        {{{"ALL_PROXY", "não é endereço"}, {"https_proxy", "http://p2:8080"}}, "http://p2:8080"},
        {{{"ALL_PROXY", "proxy.local:3128"}}, "http://proxy.local:3128"},
        {{{"ALL_PROXY", "10.0.0.1:3128"}}, "http://10.0.0.1:3128"},
        {{{"all_proxy", "SOCKS://s:1080"}, {"HTTP_PROXY", "http://x:1"}}, "socks5://s:1080"},
        {{{"HTTPS_PROXY", "socks5h://s:1080"}}, "socks5h://s:1080"},
        {{{"HTTPS_PROXY", "socks4a://s:1080"}}, "socks4a://s:1080"},
        {{{"HTTPS_PROXY", "Socks4://s:1080"}}, "socks4://s:1080"},
        {{{"https_proxy", "https://seguro:443"}}, "https://seguro:443"},
        {{{"ALL_PROXY", "ftp://p:21"}, {"http_proxy", "http://ultimo:80"}}, "http://ultimo:80"},
        {{{"ALL_PROXY", "http://"}, {"HTTP_PROXY", "http://:8080"}}, std::nullopt},
        {{{"HTTP_PROXY", "http://user:senha@p:3128"}}, "http://user:senha@p:3128"},
        {{{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1"},
    };
    for (const auto& caso : casos) {
        auto proxy = proxy_do_ambiente(ambiente(caso.variaveis));
        // Must be an `ASSERT_`: both sides have to agree on whether there is a proxy before
        // `*caso.proxy` is read.
        ASSERT_EQ(proxy.has_value(), caso.proxy.has_value()) << (proxy ? proxy->endereco : "");
        if (proxy) {
            EXPECT_EQ(proxy->endereco, *caso.proxy);
        }
    }
}

TEST(ProxyDoAmbiente, ExclusionsComeFromNoProxyThenLowerCase) {
    // Spaces around an entry are cut, the empty entry between two commas is dropped, and the
    // leading dot is kept. HTTP_PROXY is there because the exclusions are part of the `Proxy`
    // result, which needs a usable proxy address.
    auto proxy = proxy_do_ambiente(ambiente({{"no_proxy", "a.com, .b.org,,10.0.0.0/8"}, {"HTTP_PROXY", "p:1"}}));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->excecoes, (std::vector<std::string>{"a.com", ".b.org", "10.0.0.0/8"}));

    // The upper-case variable replaces the lower-case one; the two lists are not merged.
    proxy = proxy_do_ambiente(ambiente({{"NO_PROXY", "x"}, {"no_proxy", "y"}, {"HTTP_PROXY", "p:1"}}));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->excecoes, std::vector<std::string>{"x"});
}

TEST(ProxyDoAmbiente, ReadsOnlyValidUtf8) {
    setenv("PELLOMAR_TESTE_UTF8", "olá", 1);
    EXPECT_EQ(variavel_de_ambiente("PELLOMAR_TESTE_UTF8"), "olá");
    // The byte E1 opens a three-byte UTF-8 sequence but the text ends there, so the value is
    // invalid and reads the same as an unset variable.
    setenv("PELLOMAR_TESTE_UTF8", "ol\xe1", 1);
    EXPECT_FALSE(variavel_de_ambiente("PELLOMAR_TESTE_UTF8"));
    unsetenv("PELLOMAR_TESTE_UTF8");
    EXPECT_FALSE(variavel_de_ambiente("PELLOMAR_TESTE_UTF8"));
}

// Debian's tinyproxy on 127.0.0.1, for the requests that go through a proxy.
class Tinyproxy {
public:
    explicit Tinyproxy(const fs::path& pasta) : log_(pasta / "tinyproxy.log") {
        porta_ = porta_livre();
        auto configuracao = pasta / "tinyproxy.conf";
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the child process reads it.
        std::ofstream(configuracao) << "Port " << porta_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                                    << "LogFile \"" << log_.string() << "\"\nLogLevel Info\nTimeout 30\n"
                                    << "MaxClients 20\nConnectPort 443\n";
        filho_ = fork();
        if (filho_ == 0) {
            // Asks the kernel to stop the proxy if the test process dies without running the
            // destructor.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // "-d" keeps tinyproxy in the foreground, so `filho_` remains the process that the
            // destructor signals and waits for.
            execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", configuracao.c_str(), static_cast<char*>(nullptr));
            // Reached only if `execl` failed. `_exit` leaves without running the exit handlers or
            // flushing the output buffers copied from the parent.
            _exit(127);
        }
        // Wait until it listens.
        for (int i = 0; i < 100; ++i) {
            // Uses a new socket for each attempt. With 100 attempts and 50 ms between them, the
            // wait lasts about 5 s at most.
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in endereco{};
            endereco.sin_family = AF_INET;
            endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            endereco.sin_port = htons(porta_);
            bool pronto = connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
            close(s);
            if (pronto) return;
            std::this_thread::sleep_for(50ms);
        }
    }
    ~Tinyproxy() {
        kill(filho_, SIGTERM);
        // Collects the child, so no zombie is left and the process is gone before its directory is
        // removed.
        waitpid(filho_, nullptr, 0);
    }
    uint16_t porta() const { return porta_; }
    std::string log() const {
        // Reads the file afresh on each call, so a caller sees what has been logged up to that
        // moment.
        std::ifstream entrada(log_);
        return {std::istreambuf_iterator<char>(entrada), {}};
    }

private:
    fs::path log_;
    uint16_t porta_ = 0;
    pid_t filho_ = -1;
};

TEST_F(Http, GoesThroughTheProxyOfHttpProxyUnlessExcluded) {
    if (!fs::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
    auto pasta = fs::temp_directory_path() / ("tinyproxy-" + std::to_string(getpid()));
    fs::create_directories(pasta);
    fs::permissions(pasta, fs::perms::all);  // tinyproxy drops to an unprivileged user as root
    {
        Tinyproxy tinyproxy(pasta);
        std::map<std::string, std::string> variaveis = {
            {"HTTP_PROXY", "127.0.0.1:" + std::to_string(tinyproxy.porta())}};
        // The proxy is fixed when the client is created, so the test builds another client once it
        // has changed the variables.
        auto agente = Agente::criar(proxy_do_ambiente(ambiente(variaveis)), tempos_curtos());
        Agente::Corpo corpo;
        auto falha = agente->ler(url("/ola.txt"), 100, corpo);
        ASSERT_FALSE(falha) << falha->descricao;
        EXPECT_EQ(corpo.bytes, "olá");
        // A plain HTTP request to a proxy carries the full address, which is why the whole URL can
        // be looked for in the log.
        EXPECT_NE(tinyproxy.log().find(url("/ola.txt")), std::string::npos) << tinyproxy.log();

        // The configuration only lets tinyproxy tunnel to port 443.
        falha = agente->ler("https://127.0.0.1:" + std::to_string(servidor_->porta()) + "/", 100, corpo);
        ASSERT_TRUE(falha);
        EXPECT_TRUE(falha->descricao.starts_with("CONNECT proxy failed: ")) << falha->descricao;

        variaveis["NO_PROXY"] = "127.0.0.1";
        agente = Agente::criar(proxy_do_ambiente(ambiente(variaveis)), tempos_curtos());
        ASSERT_FALSE(agente->ler(url("/mil.txt"), 1000, corpo));
        // mil.txt is requested here only after NO_PROXY is set, so its absence from the log shows
        // that the request went straight to the server.
        EXPECT_EQ(tinyproxy.log().find(url("/mil.txt")), std::string::npos);
    }
    fs::remove_all(pasta);
}

// A SOCKS5 proxy on 127.0.0.1 that joins targets given as IPv4 addresses and
// records every target it is asked for.
class ProxySocks5 {
public:
    ProxySocks5() {
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof endereco;
        ::bind(ouvinte_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco);
        ::listen(ouvinte_, 16);
        ::getsockname(ouvinte_, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
        porta_ = ntohs(endereco.sin_port);
        // Started last, when the listener and the port are ready and all members, including those
        // declared after the thread, have been constructed.
        aceitador_ = std::thread([this] { aceitar(); });
    }
    ~ProxySocks5() {
        // The order matters: the flag ends the loops, then the accepting thread is joined so that
        // `conexoes_` can no longer grow, and only then are its threads joined. The listener is
        // closed once nobody polls it.
        parar_ = true;
        aceitador_.join();
        for (auto& conexao : conexoes_) conexao.join();
        ::close(ouvinte_);
    }
    uint16_t porta() const { return porta_; }
    std::vector<std::string> alvos() {
        // Returns a copy made under the lock, since connection threads may still be adding
        // targets.
        std::lock_guard trava(trava_);
        return alvos_;
    }

private:
    void aceitar() {
        while (!parar_) {
            pollfd espera{ouvinte_, POLLIN, 0};
            // Wakes at least every 100 ms to look at `parar_`; a blocking `accept` would keep the
            // destructor waiting for a client.
            if (::poll(&espera, 1, 100) <= 0) continue;
            int cliente = ::accept(ouvinte_, nullptr, nullptr);
            if (cliente >= 0) conexoes_.emplace_back([this, cliente] { atender(cliente); });
        }
    }

    // Serves one client: greeting, choice of method, request, reply, then copying in both
    // directions until one side closes or the proxy stops.
    void atender(int cliente) {
        // A client that goes silent during the handshake would block `recv`, which does not look
        // at `parar_`; after 5 s the read fails and the thread ends.
        timeval espera{5, 0};
        ::setsockopt(cliente, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
        // MSG_WAITALL waits for the full size, so a message split over several packets still
        // counts as one read.
        auto ler = [&](void* destino, size_t tamanho) {
            return ::recv(cliente, destino, tamanho, MSG_WAITALL) == static_cast<ssize_t>(tamanho);
        };
        // The number of methods comes in one byte, so 255 places are enough for any greeting.
        unsigned char saudacao[2], metodos[255], pedido[4];
        if (!ler(saudacao, 2) || saudacao[0] != 5 || !ler(metodos, saudacao[1])) return fechar(cliente, -1);
        ::send(cliente, "\x05\x00", 2, MSG_NOSIGNAL);
        if (!ler(pedido, 4)) return fechar(cliente, -1);
        sockaddr_in alvo{};
        alvo.sin_family = AF_INET;
        std::string nome;
        if (pedido[3] == 1) {
            // The port arrives in network byte order, as `connect` wants it, so it is stored
            // unchanged and converted only for the text in `alvos_`.
            if (!ler(&alvo.sin_addr, 4) || !ler(&alvo.sin_port, 2)) return fechar(cliente, -1);
            char texto[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &alvo.sin_addr, texto, sizeof texto);
            nome = texto;
        } else if (pedido[3] == 3) {
            unsigned char tamanho = 0;
            // The name is preceded by a one-byte length, so 255 bytes hold the longest one; the
            // string is then cut to the real length.
            nome.resize(255);
            if (!ler(&tamanho, 1) || !ler(nome.data(), tamanho) || !ler(&alvo.sin_port, 2)) return fechar(cliente, -1);
            nome.resize(tamanho);
        }
        {
            std::lock_guard trava(trava_);
            // Recorded before the connection is tried, so refused targets appear in the list too.
            alvos_.push_back(nome + ":" + std::to_string(ntohs(alvo.sin_port)));
        }
        // The fields are version 5, the result (4 for host unreachable, 0 for success), a reserved
        // zero and address type 1 for IPv4. The remaining six bytes are zero and stand for the
        // address and port.
        const char recusa[10] = {5, 4, 0, 1}, aceite[10] = {5, 0, 0, 1};
        int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
        // A target given as a name is refused even though it was recorded, so a client that leaves
        // the look-up to the proxy cannot succeed here.
        if (pedido[3] != 1 || ::connect(servidor, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo) != 0) {
            ::send(cliente, recusa, sizeof recusa, MSG_NOSIGNAL);
            return fechar(cliente, servidor);
        }
        ::send(cliente, aceite, sizeof aceite, MSG_NOSIGNAL);
        pollfd lados[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
        char bloco[16384];
        while (!parar_) {
            if (::poll(lados, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up or error also leads to `recv`, whose result of 0 or less then closes
                // both sides.
                if (!(lados[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto lidos = ::recv(lados[i].fd, bloco, sizeof bloco, 0);
                // Index 1 - i is the opposite side: what the client sends goes to the server, and
                // the reverse.
                if (lidos <= 0 || ::send(lados[1 - i].fd, bloco, static_cast<size_t>(lidos), MSG_NOSIGNAL) != lidos) {
                    return fechar(cliente, servidor);
                }
            }
        }
        fechar(cliente, servidor);
    }

    static void fechar(int cliente, int servidor) {
        ::close(cliente);
        // `servidor` is -1 when the handshake failed before a socket to the target was opened.
        if (servidor >= 0) ::close(servidor);
    }

    int ouvinte_ = ::socket(AF_INET, SOCK_STREAM, 0);
    uint16_t porta_ = 0;
    std::atomic<bool> parar_{false};
    std::thread aceitador_;
    std::vector<std::thread> conexoes_;
    std::mutex trava_;
    std::vector<std::string> alvos_;
};

// Through a SOCKS proxy that takes addresses, the site's name is looked up
// here: that look-up has no limit, nor has the proxy's own name or the name of
// a site that NO_PROXY excludes.
TEST_F(Http, TheSiteLookUpForASocksProxyHasNoLimit) {
    ProxySocks5 proxy;
    TemposHttp tempos = tempos_curtos();
    // Each slow look-up takes 1500 ms, longer than this limit. The first request needs two of
    // them, the proxy's name and the site's, and passes only if neither is counted.
    tempos.conectar = 1'000ms;
    auto agente = Agente::criar(
        proxy_do_ambiente(ambiente({{"ALL_PROXY", "socks5://proxy.lento.test:" + std::to_string(proxy.porta())},
                                    {"NO_PROXY", "direto.lento.test"}})),
        tempos);
    const std::string porta = std::to_string(servidor_->porta());
    for (auto host : {"sitio.lento.test", "direto.lento.test"}) {
        Agente::Corpo corpo;
        auto falha = agente->ler("http://" + std::string(host) + ":" + porta + "/ola.txt", 100, corpo);
        ASSERT_FALSE(falha) << host << ": " << falha->descricao;
        EXPECT_EQ(corpo.bytes, "olá");
    }
    EXPECT_EQ(proxy.alvos(), std::vector<std::string>{"127.0.0.1:" + porta});
}

}  // namespace
}  // namespace pellomar
