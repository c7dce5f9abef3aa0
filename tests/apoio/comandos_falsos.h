// What the command and check tests add to the fake host: an HTTP client that
// serves one prepared answer, a reply channel that can be awaited, and
// manifests signed with the test key.
#pragma once

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../tests/apoio/host_falso.h"
#include "../tests/apoio/pasta_temporaria.h"
#include "comandos.h"
#include "http.h"

namespace pellomar::teste {

// Serves one body (or one failure) for every request; `antes` runs first.
class AgenteFalso final : public Agente {
public:
    std::optional<FalhaHttp> ler(const std::string& endereco, uint64_t, Corpo& saida) override {
        enderecos.push_back(endereco);
        if (antes) antes();
        if (falha) return falha;
        saida.status = 200;
        saida.bytes = corpo;
        return std::nullopt;
    }
    std::optional<FalhaHttp> transmitir(const std::string&, Fluxo&) override {
        return FalhaHttp{std::nullopt, "other: not in this fake", false};
    }

    std::string corpo;
    std::optional<FalhaHttp> falha;
    std::function<void()> antes;
    std::vector<std::string> enderecos;
};

// "ok {json}" or "erro {text}", awaited across threads.
class RespostaGravada final : public Resposta {
public:
    void sucesso(std::string json) override { guardar("ok " + json); }
    void falha(std::string texto) override { guardar("erro " + texto); }
    std::optional<std::string> esperar() {
        std::unique_lock trava(trava_);
        chegou_.wait_for(trava, std::chrono::seconds(20), [&] { return valor_.has_value(); });
        return valor_;
    }

private:
    void guardar(std::string valor) {
        std::lock_guard trava(trava_);
        valor_ = std::move(valor);
        chegou_.notify_all();
    }
    std::mutex trava_;
    std::condition_variable chegou_;
    std::optional<std::string> valor_;
};

// A fake host over a temporary data folder, with its fake HTTP client.
struct Bancada {
    PastaTemporaria pasta;
    std::shared_ptr<AgenteFalso> agente = std::make_shared<AgenteFalso>();
    HostFalso host{agente, Ritmo{std::chrono::milliseconds(1), std::chrono::milliseconds(100), std::chrono::milliseconds(1)},
                   pasta.caminho()};

    Launcher& launcher() { return host.launcher(); }
    std::filesystem::path pasta_launcher() const { return pasta.caminho() / "br.pellomar.launcher"; }

    // The reply of one call, or nothing when the name was not handled.
    std::optional<std::string> chamar(std::string_view nome, std::optional<std::string_view> argumentos) {
        auto resposta = std::make_shared<RespostaGravada>();
        if (!despachar_comando(host, nome, argumentos, resposta)) return std::nullopt;
        return resposta->esperar();
    }
};

inline std::string ler_chave_de_teste(const char* nome) {
    std::ifstream arquivo(std::string(PELLOMAR_DADOS_DE_TESTE) + "/" + nome);
    std::string hex;
    arquivo >> hex;
    return hex;
}

inline std::string chave_publica_de_teste() { return ler_chave_de_teste("chave-de-teste.publica"); }

// manifesto.bin for `mensagem`, signed with the test key.
inline std::string assinar_com_chave_de_teste(const std::string& mensagem) {
    const std::string hex = ler_chave_de_teste("chave-de-teste.secreta");
    unsigned char semente[32];
    sodium_hex2bin(semente, sizeof semente, hex.data(), hex.size(), nullptr, nullptr, nullptr);
    unsigned char publica[32], secreta[64], assinatura[64];
    crypto_sign_seed_keypair(publica, secreta, semente);
    crypto_sign_detached(assinatura, nullptr, reinterpret_cast<const unsigned char*>(mensagem.data()),
                         mensagem.size(), secreta);
    return std::string(reinterpret_cast<const char*>(assinatura), 64) + mensagem;
}

}  // namespace pellomar::teste
