// The shared HTTP client over libcurl.
//
// Curl does not support one connection cache shared by concurrent threads
// (CURL_LOCK_DATA_CONNECT), so the share handle holds only DNS answers and TLS
// sessions, and the pool is one of idle easy handles: a request takes one
// (preferably one that last talked to the same host), and each handle keeps
// at most one idle connection in its own cache (CURLOPT_MAXCONNECTS 1). Pool
// bounds: a returned handle is kept only while fewer than CONEXOES_POR_HOST
// idle ones hold a connection to its host and fewer than CONEXOES_NO_TOTAL in
// all; handles idle longer than the idle time are dropped (and
// CURLOPT_MAXAGE_CONN refuses an older connection).
//
// Name look-ups have no limit, but curl's connect limit (CURLOPT_CONNECTTIMEOUT)
// counts its own look-ups. So whenever curl starts to look up a name that we
// can look up ourselves (the site's, the proxy's, the site's for a SOCKS proxy
// that takes addresses, or a redirect's), the transfer is stopped right there,
// the name is looked up here (getaddrinfo, as curl would) and handed to curl's
// DNS cache with CURLOPT_RESOLVE, and the transfer starts again from the same
// address. The connect limit then counts from the end of the look-up, and curl
// itself paces the attempts over every address of the name, the proxy and
// TLS handshakes included. The head limit and the per-read limit are watched
// in the progress callback, which lets us name the limit that passed; it runs
// at least once a second.
//
// How curl's results become the client's one-line descriptions:
//
//   what happened                                   description
//   ----------------------------------------------  ------------------------------------------
//   final status 400..599 (header callback)         status failure, no description
//   COULDNT_RESOLVE_HOST, COULDNT_RESOLVE_PROXY,    "host not found"
//     or our own look-up gave no address
//   COULDNT_CONNECT                                 "connection failed"
//   proxy answered CONNECT with a non-2xx, PROXY    "CONNECT proxy failed: {curl's detail}"
//   connection not open in time                     "timeout: connect"
//   head not complete in time / no byte in time     "timeout: receive response"
//     before the head was complete
//   no byte within the read limit after the head    "timeout: per read"
//   TOO_MANY_REDIRECTS                              "too many redirects"
//   UNSUPPORTED_PROTOCOL while a reply head is      "protocol: {detail}"
//     awaited (HTTP/0.9, a status code not of
//     three digits or below 100)
//   URL_MALFORMAT, UNSUPPORTED_PROTOCOL on a        "redirect failed"
//     redirect
//   URL_MALFORMAT, or a NUL in the address (never   "bad uri: {detail}"
//     handed to curl)
//   UNSUPPORTED_PROTOCOL                            "http: {detail}"
//   header block over 64 KiB (header callback)      "response header is too big: {} > {}"
//   BAD_CONTENT_ENCODING                            "{encoding} decompression failed: {detail}"
//   body over the caller's limit (write callback)   "the response body is larger than request limit: {}"
//   SSL_*, PEER_FAILED_VERIFICATION, USE_SSL_FAILED the TLS layer's own text (curl's detail)
//   SEND_ERROR, RECV_ERROR, READ_ERROR, WRITE_ERROR "io: {system error text (os error N)}"
//                                                   or "io: {detail}" without an errno
//   PARTIAL_FILE, GOT_NOTHING, WEIRD_SERVER_REPLY,  "protocol: {detail}"
//     HTTP2, HTTP2_STREAM, HTTP3
//   OUT_OF_MEMORY on one header line over curl's    "response header is too big: {} > {}"
//     own 100 KiB line limit
//   anything else                                   "other: {detail}"
#include "http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "certificados.h"
#include "launcher.h"

namespace pellomar {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr size_t LIMITE_DO_CABECALHO = 64 * 1024;
constexpr long MAXIMO_DE_REDIRECIONAMENTOS = 10;
constexpr size_t TAMANHO_DO_BLOCO = 65'536;
constexpr long CONEXOES_NO_TOTAL = 10;
// Transfers of one request stopped for a look-up of ours, at most (each hands
// over a new name or learns which name curl wants).
constexpr long MAXIMO_DE_CONSULTAS = 2 * (MAXIMO_DE_REDIRECIONAMENTOS + 2);
constexpr int CONEXOES_POR_HOST = 3;
// Curl refuses a single header line longer than this before our header
// callback sees it (CURL_MAX_HTTP_HEADER).
constexpr size_t LINHA_MAXIMA_DO_CURL = 100 * 1024;

std::string minusculas(std::string_view texto) {
    std::string saida(texto);
    for (auto& c : saida) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return saida;
}

std::string_view aparar(std::string_view texto) {
    while (!texto.empty() && (texto.front() == ' ' || texto.front() == '\t')) texto.remove_prefix(1);
    while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\t' || texto.back() == '\r' ||
                              texto.back() == '\n'))
        texto.remove_suffix(1);
    return texto;
}

bool utf8_valido(std::string_view texto) {
    size_t i = 0;
    while (i < texto.size()) {
        auto c = static_cast<unsigned char>(texto[i]);
        size_t seguintes;
        uint32_t minimo;
        uint32_t ponto;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            seguintes = 1, minimo = 0x80, ponto = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            seguintes = 2, minimo = 0x800, ponto = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            seguintes = 3, minimo = 0x10000, ponto = c & 0x07;
        } else {
            return false;
        }
        if (i + seguintes >= texto.size()) return false;
        for (size_t k = 1; k <= seguintes; ++k) {
            auto d = static_cast<unsigned char>(texto[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            ponto = (ponto << 6) | (d & 0x3F);
        }
        if (ponto < minimo || ponto > 0x10FFFF || (ponto >= 0xD800 && ponto <= 0xDFFF)) return false;
        i += seguintes + 1;
    }
    return true;
}

// "scheme://rest" as curl takes it, or nothing when the value cannot be a proxy.
std::optional<std::string> endereco_de_proxy(std::string_view valor) {
    if (valor.empty()) return std::nullopt;
    std::string esquema = "http";
    std::string_view resto = valor;
    if (auto fim = valor.find("://"); fim != std::string_view::npos) {
        esquema = minusculas(valor.substr(0, fim));
        resto = valor.substr(fim + 3);
    }
    static constexpr std::array<std::string_view, 7> ACEITOS = {
        "http", "https", "socks4", "socks4a", "socks5", "socks5h", "socks"};
    if (std::find(ACEITOS.begin(), ACEITOS.end(), esquema) == ACEITOS.end()) return std::nullopt;
    if (esquema == "socks") esquema = "socks5";
    std::string endereco = esquema + "://" + std::string(resto);

    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    bool usavel = false;
    if (curl_url_set(url, CURLUPART_URL, endereco.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) usavel = true;
        curl_free(host);
    }
    curl_url_cleanup(url);
    if (!usavel) return std::nullopt;
    return endereco;
}

// The row of an address that is no valid request address.
std::string endereco_invalido(std::string_view detalhe) { return "bad uri: " + std::string(detalhe); }

std::string erro_do_sistema(long codigo) {
    return std::string(std::strerror(static_cast<int>(codigo))) + " (os error " + std::to_string(codigo) + ")";
}

struct IniciarCurl {
    IniciarCurl() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    }
};

void iniciar_curl() {
    static IniciarCurl uma_vez;
    (void)uma_vez;
}

// DNS answers and TLS sessions of every thread.
class Compartilhado {
public:
    Compartilhado() {
        iniciar_curl();
        handle_ = curl_share_init();
        if (!handle_) throw std::runtime_error("curl_share_init failed");
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Compartilhado::travar);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Compartilhado::destravar);
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Compartilhado() { curl_share_cleanup(handle_); }
    Compartilhado(const Compartilhado&) = delete;
    Compartilhado& operator=(const Compartilhado&) = delete;

    CURLSH* handle() const { return handle_; }

private:
    static void travar(CURL*, curl_lock_data dado, curl_lock_access, void* eu) {
        static_cast<Compartilhado*>(eu)->travas_[static_cast<size_t>(dado)].lock();
    }
    static void destravar(CURL*, curl_lock_data dado, void* eu) {
        static_cast<Compartilhado*>(eu)->travas_[static_cast<size_t>(dado)].unlock();
    }

    CURLSH* handle_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> travas_;
};

std::string chave_do_host(const std::string& endereco) {
    std::string chave;
    CURLU* url = curl_url();
    if (!url) return chave;
    if (curl_url_set(url, CURLUPART_URL, endereco.c_str(), 0) == CURLUE_OK) {
        for (auto parte : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* texto = nullptr;
            if (curl_url_get(url, parte, &texto, CURLU_DEFAULT_PORT) == CURLUE_OK && texto) {
                chave += minusculas(texto);
                chave += '|';
            }
            curl_free(texto);
        }
    }
    curl_url_cleanup(url);
    return chave;
}

// A host and port as curl's DNS cache keys them.
struct Destino {
    std::string host;      // an IPv6 address without its brackets
    long porta = 0;
    bool literal = false;  // an IP address, which curl needs no look-up for

    std::string chave() const { return minusculas(host) + ":" + std::to_string(porta); }
};

// Where an address goes, or where the proxy is (curl's default proxy port is
// 1080, 443 for an https proxy).
std::optional<Destino> destino_de(const char* endereco, bool proxy) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<Destino> destino;
    if (curl_url_set(url, CURLUPART_URL, endereco, proxy ? CURLU_NON_SUPPORT_SCHEME : 0) == CURLUE_OK) {
        char* host = nullptr;
        char* porta = nullptr;
        char* esquema = nullptr;
        // The name as curl looks it up: an international one in punycode.
        if (curl_url_get(url, CURLUPART_HOST, &host, CURLU_PUNYCODE) != CURLUE_OK) {
            curl_url_get(url, CURLUPART_HOST, &host, 0);
        }
        curl_url_get(url, CURLUPART_PORT, &porta, proxy ? 0 : CURLU_DEFAULT_PORT);
        curl_url_get(url, CURLUPART_SCHEME, &esquema, 0);
        if (host && *host) {
            Destino d;
            d.host = host;
            if (d.host.front() == '[') {
                d.literal = true;
                d.host = d.host.substr(1, d.host.size() - 2);
            } else {
                in_addr ipv4{};
                d.literal = inet_pton(AF_INET, host, &ipv4) == 1;
            }
            if (porta) {
                d.porta = std::strtol(porta, nullptr, 10);
            } else if (proxy) {
                d.porta = esquema && minusculas(esquema) == "https" ? 443 : 1080;
            }
            if (d.porta > 0) destino = std::move(d);
        }
        curl_free(host);
        curl_free(porta);
        curl_free(esquema);
    }
    curl_url_cleanup(url);
    return destino;
}

// The addresses of a name as curl's own resolver would ask for them, in the
// resolver's order and in CURLOPT_RESOLVE's form; nothing when the name has
// none, an empty text when none can be written that way.
std::optional<std::string> consultar(const std::string& host, int familia) {
    addrinfo dicas{};
    dicas.ai_family = familia;
    dicas.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &dicas, &lista) != 0) return std::nullopt;
    std::string enderecos;
    std::set<std::string> vistos;
    for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
        char texto[INET6_ADDRSTRLEN] = {};
        std::string endereco;
        if (a->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, texto, sizeof texto);
            endereco = texto;
        } else if (a->ai_family == AF_INET6) {
            const auto* seis = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (seis->sin6_scope_id != 0) continue;  // a link-local zone has no such form
            inet_ntop(AF_INET6, &seis->sin6_addr, texto, sizeof texto);
            endereco = "[" + std::string(texto) + "]";
        } else {
            continue;
        }
        if (!vistos.insert(endereco).second) continue;
        if (!enderecos.empty()) enderecos += ',';
        enderecos += endereco;
    }
    ::freeaddrinfo(lista);
    return enderecos;
}

// The look-ups that one request has done itself and handed to curl.
class Consultas {
public:
    Consultas(std::optional<Destino> proxy, int familia) : proxy(std::move(proxy)), familia(familia) {}
    ~Consultas() { curl_slist_free_all(entradas_); }
    Consultas(const Consultas&) = delete;
    Consultas& operator=(const Consultas&) = delete;

    const std::optional<Destino> proxy;
    const int familia;
    // Per site host, whether curl looks up the proxy for it (NO_PROXY decides).
    std::map<std::string, bool> proxy_do_host;
    // Curl looks names up by itself from here on.
    bool com_o_curl = false;

    bool falta(const Destino& destino) const { return !destino.literal && !feitas_.contains(destino.chave()); }

    void entregar(CURL* h, const Destino& destino, const std::string& enderecos) {
        // "+": the entry leaves curl's cache after its usual time, like a look-up of curl's own.
        entradas_ = curl_slist_append(entradas_, ("+" + destino.host + ":" + std::to_string(destino.porta) + ":" +
                                                  enderecos).c_str());
        feitas_.insert(destino.chave());
        curl_easy_setopt(h, CURLOPT_RESOLVE, entradas_);
    }

private:
    std::set<std::string> feitas_;
    curl_slist* entradas_ = nullptr;
};

// abrindo: until the request goes out (look-up, TCP, proxy, TLS), under curl's
// own connect limit.
enum class Fase { abrindo, esperando_cabeca, corpo };

// One request: the callbacks' state and the mapping of its outcome.
class Transferencia {
public:
    Transferencia(const TemposHttp& tempos, Consultas& consultas) : tempos_(tempos), consultas_(consultas) {}

    // Exactly one of these consumes the body.
    std::string* memoria = nullptr;
    uint64_t limite = 0;
    Agente::Fluxo* fluxo = nullptr;

    bool parado_pelo_chamador() const { return parado_; }

    std::optional<FalhaHttp> executar(CURL* h) {
        handle_ = h;
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro_);
        curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &Transferencia::ao_resolver);
        curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, this);
        curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &Transferencia::ao_abrir_socket);
        curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transferencia::ao_pedir);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transferencia::ao_cabecalho);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transferencia::ao_escrever);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transferencia::ao_progredir);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        for (long vez = 1;; ++vez) {
            erro_[0] = '\0';
            fase_ = Fase::abrindo;
            socket_no_salto_ = false;
            interrompida_.reset();
            recebido_ = 0;
            ultimo_byte_ = Relogio::now();
            auto codigo = curl_easy_perform(h);
            if (!interrompida_) return concluir(codigo);
            if (auto falha = consultar_o_nome(codigo)) return falha;
            if (vez >= MAXIMO_DE_CONSULTAS) consultas_.com_o_curl = true;
            // Again from the address curl had reached, with the redirects left.
            char* atual = nullptr;
            curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &atual);
            const std::string endereco = atual ? atual : "";
            redirecionamentos_anteriores_ += redirecionamentos_deste();
            curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
            curl_easy_setopt(h, CURLOPT_MAXREDIRS,
                             std::max(0L, MAXIMO_DE_REDIRECIONAMENTOS - redirecionamentos_anteriores_));
        }
    }

private:
    // Which name curl is about to look up: the site's (directly, or for a
    // SOCKS proxy that takes addresses), the proxy's, or, before we know
    // whether NO_PROXY lets this site bypass the proxy, one of the two.
    enum class Nome { site, proxy, um_dos_dois };

    static int ao_resolver(void*, void*, void* eu) {
        auto& t = *static_cast<Transferencia*>(eu);
        t.fase_ = Fase::abrindo;
        return t.interromper_para_consultar() ? 1 : 0;
    }

    bool interromper_para_consultar() {
        if (consultas_.com_o_curl) return false;
        char* atual = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &atual);
        auto salto = destino_de(atual ? atual : "", false);
        if (!salto) return false;
        // Once this hop has a socket, the look-up is the SOCKS proxy's target.
        auto nome = Nome::site;
        if (consultas_.proxy && !socket_no_salto_) {
            auto sabido = consultas_.proxy_do_host.find(minusculas(salto->host));
            nome = sabido == consultas_.proxy_do_host.end() ? Nome::um_dos_dois
                   : sabido->second                         ? Nome::proxy
                                                            : Nome::site;
        }
        if ((nome == Nome::proxy || !consultas_.falta(*salto)) &&
            (nome == Nome::site || !consultas_.falta(*consultas_.proxy))) {
            return false;
        }
        interrompida_ = nome;
        salto_ = std::move(*salto);
        return true;
    }

    // After a transfer stopped at a look-up: looks the name up that curl
    // wanted and hands it over, or leaves the look-ups to curl.
    std::optional<FalhaHttp> consultar_o_nome(CURLcode codigo) {
        long erro_do_proxy = 0;
        curl_easy_getinfo(handle_, CURLINFO_PROXY_ERROR, &erro_do_proxy);
        std::optional<Nome> queria;
        if (codigo == CURLE_COULDNT_RESOLVE_PROXY && consultas_.proxy) {
            queria = Nome::proxy;
        } else if (codigo == CURLE_COULDNT_RESOLVE_HOST ||
                   (codigo == CURLE_PROXY && erro_do_proxy == CURLPX_RESOLVE_HOST)) {
            queria = Nome::site;
        }
        if (!queria) {
            consultas_.com_o_curl = true;
            return std::nullopt;
        }
        if (interrompida_ == Nome::um_dos_dois) {
            consultas_.proxy_do_host[minusculas(salto_.host)] = queria == Nome::proxy;
        }
        const Destino& alvo = queria == Nome::proxy ? *consultas_.proxy : salto_;
        if (!consultas_.falta(alvo)) {
            // Nothing to hand over: an address, or a name curl spells otherwise.
            if (interrompida_ != Nome::um_dos_dois) consultas_.com_o_curl = true;
            return std::nullopt;
        }
        auto enderecos = consultar(alvo.host, consultas_.familia);
        if (!enderecos) return FalhaHttp{std::nullopt, "host not found", false};
        if (enderecos->empty()) {
            consultas_.com_o_curl = true;
        } else {
            consultas_.entregar(handle_, alvo, *enderecos);
        }
        return std::nullopt;
    }

    static int ao_abrir_socket(void* eu, curl_socket_t, curlsocktype) {
        auto& t = *static_cast<Transferencia*>(eu);
        t.fase_ = Fase::abrindo;
        t.socket_no_salto_ = true;
        return CURL_SOCKOPT_OK;
    }

    static int ao_pedir(void* eu, char*, char*, int, int) {
        auto& t = *static_cast<Transferencia*>(eu);
        t.fase_ = Fase::esperando_cabeca;
        t.inicio_do_pedido_ = t.ultimo_byte_ = Relogio::now();
        t.tamanho_do_cabecalho_ = 0;
        return CURL_PREREQFUNC_OK;
    }

    static size_t ao_cabecalho(char* dados, size_t, size_t tamanho, void* eu) {
        auto& t = *static_cast<Transferencia*>(eu);
        t.ultimo_byte_ = Relogio::now();
        std::string_view linha(dados, tamanho);
        if (linha.starts_with("HTTP/")) {
            // A new reply head: an interim 1xx, a redirect or the final one.
            t.fase_ = Fase::esperando_cabeca;
            t.tamanho_do_cabecalho_ = 0;
            t.codificacao_.clear();
            t.tem_destino_ = false;
        }
        t.tamanho_do_cabecalho_ += tamanho;
        if (t.tamanho_do_cabecalho_ > LIMITE_DO_CABECALHO) {
            t.motivo_ = "response header is too big: " + std::to_string(t.tamanho_do_cabecalho_) + " > " +
                        std::to_string(LIMITE_DO_CABECALHO);
            return 0;
        }
        auto minuscula = minusculas(linha.substr(0, std::min<size_t>(linha.size(), 20)));
        if (minuscula.starts_with("content-encoding:")) {
            t.codificacao_ = minusculas(aparar(linha.substr(std::strlen("content-encoding:"))));
        } else if (minuscula.starts_with("location:")) {
            t.tem_destino_ = !aparar(linha.substr(std::strlen("location:"))).empty();
        }
        if (aparar(linha).empty()) return t.cabeca_completa() ? tamanho : 0;
        return tamanho;
    }

    // Returns false to end the transfer (status failure or the caller's stop).
    bool cabeca_completa() {
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return true;  // interim reply; the real head follows
        fase_ = Fase::corpo;
        // Curl follows every 3xx with a Location (or refuses it past the limit).
        if (tem_destino_ && status >= 300 && status <= 399) {
            socket_no_salto_ = false;
            return true;
        }
        if (status >= 400 && status <= 599) {
            status_ = static_cast<uint16_t>(status);
            return false;
        }
        cabeca_final_ = true;
        if (fluxo && fluxo->ao_iniciar && !fluxo->ao_iniciar()) {
            parado_ = true;
            return false;
        }
        return true;
    }

    static size_t ao_escrever(char* dados, size_t, size_t tamanho, void* eu) {
        auto& t = *static_cast<Transferencia*>(eu);
        t.ultimo_byte_ = Relogio::now();
        if (t.memoria) {
            if (tamanho > t.limite - t.memoria->size()) {
                t.motivo_ = "the response body is larger than request limit: " + std::to_string(t.limite);
                return 0;
            }
            t.memoria->append(dados, tamanho);
            return tamanho;
        }
        if (t.fluxo && t.fluxo->ao_bloco) {
            for (size_t feito = 0; feito < tamanho; feito += TAMANHO_DO_BLOCO) {
                if (!t.fluxo->ao_bloco({dados + feito, std::min(TAMANHO_DO_BLOCO, tamanho - feito)})) {
                    t.parado_ = true;
                    return 0;
                }
            }
        }
        return tamanho;
    }

    static int ao_progredir(void* eu, curl_off_t, curl_off_t recebido, curl_off_t, curl_off_t) {
        auto& t = *static_cast<Transferencia*>(eu);
        auto agora = Relogio::now();
        if (recebido != t.recebido_) {
            // Raw bytes arrived even if the decoder has nothing to hand on yet.
            t.recebido_ = recebido;
            t.ultimo_byte_ = agora;
        }
        switch (t.fase_) {
            case Fase::abrindo:
                return 0;
            case Fase::esperando_cabeca:
                if (agora - t.inicio_do_pedido_ > t.tempos_.cabecalho || agora - t.ultimo_byte_ > t.tempos_.leitura) {
                    t.motivo_ = "timeout: receive response";
                    return 1;
                }
                return 0;
            case Fase::corpo:
                if (agora - t.ultimo_byte_ > t.tempos_.leitura) {
                    t.motivo_ = "timeout: per read";
                    return 1;
                }
                return 0;
        }
        return 0;
    }

    std::string detalhe(CURLcode codigo) const {
        return erro_[0] ? std::string(aparar(erro_)) : std::string(curl_easy_strerror(codigo));
    }

    bool tunel_recusado() const {
        long codigo = 0;
        curl_easy_getinfo(handle_, CURLINFO_HTTP_CONNECTCODE, &codigo);
        return codigo != 0 && (codigo < 200 || codigo > 299);
    }

    long redirecionamentos_deste() const {
        long quantos = 0;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_COUNT, &quantos);
        return quantos;
    }

    long redirecionamentos() const { return redirecionamentos_anteriores_ + redirecionamentos_deste(); }

    std::optional<FalhaHttp> concluir(CURLcode codigo) {
        if (codigo == CURLE_OK || parado_) return std::nullopt;
        FalhaHttp falha;
        if (status_) {
            falha.status = status_;
            return falha;
        }
        falha.no_corpo = cabeca_final_;
        falha.descricao = motivo_ ? *motivo_ : descrever(codigo);
        return falha;
    }

    std::string descrever(CURLcode codigo) const {
        switch (codigo) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return "host not found";
            case CURLE_COULDNT_CONNECT:
                if (tunel_recusado()) return "CONNECT proxy failed: " + detalhe(codigo);
                return "connection failed";
            case CURLE_PROXY:
                return "CONNECT proxy failed: " + detalhe(codigo);
            case CURLE_OPERATION_TIMEDOUT:
                return "timeout: connect";
            case CURLE_TOO_MANY_REDIRECTS:
                return "too many redirects";
            case CURLE_URL_MALFORMAT:
                if (redirecionamentos() > 0 || fase_ == Fase::corpo) return "redirect failed";
                return endereco_invalido(detalhe(codigo));
            case CURLE_UNSUPPORTED_PROTOCOL:
                // Once a request is out, this is curl refusing the reply: not
                // HTTP at all, or a status code no server may send.
                if (fase_ == Fase::esperando_cabeca) return "protocol: " + detalhe(codigo);
                if (redirecionamentos() > 0 || fase_ == Fase::corpo) return "redirect failed";
                return "http: " + detalhe(codigo);
            case CURLE_BAD_CONTENT_ENCODING:
                return (codificacao_.empty() ? std::string("gzip") : codificacao_) +
                       " decompression failed: " + detalhe(codigo);
            case CURLE_OUT_OF_MEMORY:
                if (fase_ == Fase::esperando_cabeca) {
                    // A single header line too long for curl itself.
                    return "response header is too big: " +
                           std::to_string(tamanho_do_cabecalho_ + LINHA_MAXIMA_DO_CURL) + " > " +
                           std::to_string(LIMITE_DO_CABECALHO);
                }
                return "other: " + detalhe(codigo);
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_ENGINE_NOTFOUND:
            case CURLE_SSL_ENGINE_SETFAILED:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_SHUTDOWN_FAILED:
            case CURLE_SSL_CRL_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_CLIENTCERT:
            case CURLE_USE_SSL_FAILED:
                return detalhe(codigo);
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_READ_ERROR:
            case CURLE_WRITE_ERROR: {
                if (tunel_recusado()) return "CONNECT proxy failed: " + detalhe(codigo);
                long numero = 0;
                curl_easy_getinfo(handle_, CURLINFO_OS_ERRNO, &numero);
                return "io: " + (numero ? erro_do_sistema(numero) : detalhe(codigo));
            }
            case CURLE_PARTIAL_FILE:
            case CURLE_GOT_NOTHING:
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
            case CURLE_HTTP3:
                return "protocol: " + detalhe(codigo);
            default:
                return "other: " + detalhe(codigo);
        }
    }

    const TemposHttp& tempos_;
    Consultas& consultas_;
    CURL* handle_ = nullptr;
    char erro_[CURL_ERROR_SIZE];
    Fase fase_ = Fase::abrindo;
    bool socket_no_salto_ = false;
    std::optional<Nome> interrompida_;
    Destino salto_;
    long redirecionamentos_anteriores_ = 0;
    Relogio::time_point inicio_do_pedido_{};
    Relogio::time_point ultimo_byte_{};
    curl_off_t recebido_ = 0;
    size_t tamanho_do_cabecalho_ = 0;
    std::string codificacao_;
    bool tem_destino_ = false;
    bool cabeca_final_ = false;
    bool parado_ = false;
    std::optional<uint16_t> status_;
    std::optional<std::string> motivo_;
};

class AgenteCurl final : public Agente {
public:
    AgenteCurl(std::optional<Proxy> proxy, TemposHttp tempos) : tempos_(tempos) {
        if (proxy) {
            proxy_ = proxy->endereco;
            for (const auto& host : proxy->excecoes) {
                if (!excecoes_.empty()) excecoes_ += ',';
                excecoes_ += host;
            }
        }
        if (!proxy_.empty()) destino_do_proxy_ = destino_de(proxy_.c_str(), true);
        // As curl's resolver: IPv6 addresses only where this system can open such a socket.
        if (int seis = ::socket(AF_INET6, SOCK_DGRAM, 0); seis >= 0) {
            ::close(seis);
        } else {
            familia_ = AF_INET;
        }
        auto pem = certificados_raiz();
        raizes_.data = const_cast<char*>(pem.data());
        raizes_.len = pem.size();
        raizes_.flags = CURL_BLOB_NOCOPY;
    }
    // The handles go before the share they use.
    ~AgenteCurl() override {
        for (auto& ocioso : ociosos_) curl_easy_cleanup(ocioso.h);
    }

    std::optional<FalhaHttp> ler(const std::string& endereco, uint64_t limite, Corpo& saida) override {
        saida = {};
        Consultas consultas(destino_do_proxy_, familia_);
        Transferencia t(tempos_, consultas);
        t.memoria = &saida.bytes;
        t.limite = limite;
        return pedir(endereco, t, &saida.status);
    }

    std::optional<FalhaHttp> transmitir(const std::string& endereco, Fluxo& fluxo) override {
        fluxo.interrompido = false;
        Consultas consultas(destino_do_proxy_, familia_);
        Transferencia t(tempos_, consultas);
        t.fluxo = &fluxo;
        auto falha = pedir(endereco, t, nullptr);
        fluxo.interrompido = t.parado_pelo_chamador();
        return falha;
    }

private:
    std::optional<FalhaHttp> pedir(const std::string& endereco, Transferencia& t, uint16_t* status) {
        // Curl takes the address as a C string: a NUL would end it early, and
        // another address than the one named would be asked for.
        if (endereco.find('\0') != std::string::npos) {
            return FalhaHttp{std::nullopt, endereco_invalido(curl_easy_strerror(CURLE_URL_MALFORMAT)), false};
        }
        CURL* h = tomar(chave_do_host(endereco));
        if (!h) return FalhaHttp{std::nullopt, "other: curl_easy_init failed", false};
        configurar(h, endereco);
        auto falha = t.executar(h);

        if (!falha && status) {
            long codigo = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
            *status = static_cast<uint16_t>(codigo);
        }
        devolver(h);
        return falha;
    }

    // An idle handle, preferably one whose connection goes to `host`.
    CURL* tomar(const std::string& host) {
        std::vector<CURL*> velhos;
        CURL* h = nullptr;
        {
            std::lock_guard trava(trava_ociosos_);
            const auto limite = Relogio::now() - tempos_.ocioso;
            std::erase_if(ociosos_, [&](const Ocioso& o) {
                if (o.desde >= limite) return false;
                velhos.push_back(o.h);
                return true;
            });
            auto escolhido = std::find_if(ociosos_.rbegin(), ociosos_.rend(),
                                          [&](const Ocioso& o) { return o.host == host; });
            if (escolhido == ociosos_.rend()) {
                escolhido = std::find_if(ociosos_.rbegin(), ociosos_.rend(),
                                         [](const Ocioso& o) { return o.host.empty(); });
            }
            if (escolhido == ociosos_.rend() && !ociosos_.empty()) escolhido = ociosos_.rbegin();
            if (escolhido != ociosos_.rend()) {
                h = escolhido->h;
                ociosos_.erase(std::next(escolhido).base());
            }
        }
        for (CURL* velho : velhos) curl_easy_cleanup(velho);
        if (!h) {
            h = curl_easy_init();
            if (h) curl_easy_setopt(h, CURLOPT_SHARE, pool_.handle());
        }
        return h;
    }

    // Back to the pool with the connection curl kept, unless the pool is full.
    void devolver(CURL* h) {
        std::string host;
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
            char* final = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final) == CURLE_OK && final) host = chave_do_host(final);
        }
        // No pointer into the finished request stays behind; connections,
        // the share and the caches do.
        curl_easy_reset(h);
        {
            std::lock_guard trava(trava_ociosos_);
            auto do_host = std::count_if(ociosos_.begin(), ociosos_.end(),
                                         [&](const Ocioso& o) { return !host.empty() && o.host == host; });
            if (do_host < CONEXOES_POR_HOST && ociosos_.size() < static_cast<size_t>(CONEXOES_NO_TOTAL)) {
                ociosos_.push_back(Ocioso{h, std::move(host), Relogio::now()});
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    void configurar(CURL* h, const std::string& endereco) {
        curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, agente_de_usuario_.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAXIMO_DE_REDIRECIONAMENTOS);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(TAMANHO_DO_BLOCO));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tempos_.conectar.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
        auto ocioso = std::max<long>(1, static_cast<long>((tempos_.ocioso.count() + 999) / 1000));
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, ocioso);
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);

        // Set on every request so that curl never reads the proxy variables.
        curl_easy_setopt(h, CURLOPT_PROXY, proxy_.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, excecoes_.c_str());
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        // Only the built-in roots: no CA file or folder of the machine.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &raizes_);
        curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &raizes_);
    }

    TemposHttp tempos_;
    std::string proxy_;
    std::string excecoes_;
    std::optional<Destino> destino_do_proxy_;
    int familia_ = AF_UNSPEC;
    std::string agente_de_usuario_ = std::string("PellomarLauncher/") + VERSAO_DO_LAUNCHER;
    curl_blob raizes_{};
    Compartilhado pool_;

    struct Ocioso {
        CURL* h;
        std::string host;  // where its kept connection goes; empty: none
        Relogio::time_point desde;
    };
    std::mutex trava_ociosos_;
    std::vector<Ocioso> ociosos_;
};

}  // namespace

std::optional<std::string> variavel_de_ambiente(const char* nome) {
    const char* valor = std::getenv(nome);
    if (!valor || !utf8_valido(valor)) return std::nullopt;
    return std::string(valor);
}

std::optional<Proxy> proxy_do_ambiente(const std::function<std::optional<std::string>(const char*)>& ler) {
    std::vector<std::string> excecoes;
    auto lista = ler("NO_PROXY");
    if (!lista) lista = ler("no_proxy");
    if (lista) {
        std::string_view resto = *lista;
        while (true) {
            auto virgula = resto.find(',');
            auto host = aparar(resto.substr(0, virgula));
            if (!host.empty()) excecoes.emplace_back(host);
            if (virgula == std::string_view::npos) break;
            resto.remove_prefix(virgula + 1);
        }
    }
    for (auto nome : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        auto valor = ler(nome);
        if (!valor) continue;
        if (auto endereco = endereco_de_proxy(*valor)) return Proxy{*endereco, std::move(excecoes)};
    }
    return std::nullopt;
}

std::shared_ptr<Agente> Agente::criar(std::optional<Proxy> proxy, TemposHttp tempos) {
    return std::make_shared<AgenteCurl>(std::move(proxy), tempos);
}

}  // namespace pellomar
