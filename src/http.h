// The shared HTTP client `agente`: one connection pool for every thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

// A failed request. `status` is set for a reply from 400 to 599; otherwise
// `descricao` is the client's one-line description ("host not found", ...).
struct FalhaHttp {
    std::optional<uint16_t> status;
    std::string descricao;
    // True when the reply head had arrived and the body then failed.
    bool no_corpo = false;
};

struct Proxy {
    std::string endereco;               // as curl takes it, scheme included
    std::vector<std::string> excecoes;  // NO_PROXY hosts
};

// An environment variable of this process, or nothing when it is unset or
// not valid UTF-8; the reader that `main` hands to `proxy_do_ambiente`.
std::optional<std::string> variavel_de_ambiente(const char* nome);

// Reads the proxy variables of the environment once. `ler` returns the value
// of a variable, or nothing when it is unset or not valid text.
std::optional<Proxy> proxy_do_ambiente(
    const std::function<std::optional<std::string>(const char*)>& ler);

// Time limits; tests shorten them.
struct TemposHttp {
    std::chrono::milliseconds conectar{10'000};
    std::chrono::milliseconds cabecalho{30'000};
    std::chrono::milliseconds leitura{30'000};
    std::chrono::milliseconds ocioso{15'000};
};

class Agente {
public:
    static std::shared_ptr<Agente> criar(std::optional<Proxy> proxy, TemposHttp tempos = {});
    virtual ~Agente() = default;

    // GET, whole body into memory; a body over `limite` bytes (after decoding)
    // fails with "the response body is larger than request limit: {limite}".
    struct Corpo {
        uint16_t status = 0;
        std::string bytes;
    };
    virtual std::optional<FalhaHttp> ler(const std::string& endereco, uint64_t limite, Corpo& saida) = 0;

    // GET, streamed. `ao_iniciar` runs once when the final reply head has
    // arrived with an answer status (not 400-599); `ao_bloco` gets each piece of the body
    // (at most 65,536 bytes). Either returning false ends the transfer, and
    // the result is then an empty optional with `interrompido` set.
    struct Fluxo {
        std::function<bool()> ao_iniciar;
        std::function<bool(std::string_view)> ao_bloco;
        bool interrompido = false;
    };
    virtual std::optional<FalhaHttp> transmitir(const std::string& endereco, Fluxo& fluxo) = 0;
};

}  // namespace pellomar
