#include "assinatura.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "compilacao.h"

namespace pellomar {

const char* const CHAVE_PUBLICA = PELLOMAR_CHAVE_PUBLICA;

namespace {

constexpr std::string_view ASSINATURA_NAO_CONFERE =
    "a assinatura do manifesto não confere: os arquivos do site não são os publicados pelo Pellomar";

void iniciar_sodium() {
    static const bool pronto = sodium_init() >= 0;
    if (!pronto) throw std::runtime_error("libsodium could not be initialised");
}

std::optional<uint8_t> digito_hex(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// RFC 8032 decoding of a point: y below p = 2^255 - 19, x = 0 only with
// the sign bit clear, and x^2 = (y^2 - 1) / (d y^2 + 1) solvable.
bool ponto_valido(std::span<const uint8_t, 32> ponto) {
    // y >= p: the 255-bit value is p .. 2^255 - 1, that is 0x7f..ff with the
    // lowest byte from 0xed.
    bool nao_canonico = ponto[0] >= 0xed && (ponto[31] & 0x7f) == 0x7f &&
                        std::all_of(ponto.begin() + 1, ponto.begin() + 31, [](uint8_t b) { return b == 0xff; });
    if (nao_canonico) return false;
    // x = 0 means y = 1 or y = p - 1; its sign bit must be clear.
    if (ponto[31] & 0x80) {
        std::array<uint8_t, 32> y{};
        std::copy(ponto.begin(), ponto.end(), y.begin());
        y[31] &= 0x7f;
        std::array<uint8_t, 32> um{1};
        std::array<uint8_t, 32> menos_um{};
        menos_um.fill(0xff);
        menos_um[0] = 0xec;
        menos_um[31] = 0x7f;
        if (y == um || y == menos_um) return false;
    }
    // libsodium has no bare decoding call; adding the neutral element decodes
    // the point and checks it is on the curve, with no subgroup test (a
    // mixed-order key is a point; small order is the signature's refusal).
    std::array<uint8_t, 32> neutro{1};
    std::array<uint8_t, 32> soma{};
    return crypto_core_ed25519_add(soma.data(), ponto.data(), neutro.data()) == 0;
}

std::span<const uint8_t> bytes(std::string_view texto) {
    return {reinterpret_cast<const uint8_t*>(texto.data()), texto.size()};
}

}  // namespace

std::optional<std::vector<uint8_t>> decodificar_hex(std::string_view texto) {
    if (texto.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> resultado;
    resultado.reserve(texto.size() / 2);
    for (size_t i = 0; i < texto.size(); i += 2) {
        auto alto = digito_hex(texto[i]);
        auto baixo = digito_hex(texto[i + 1]);
        if (!alto || !baixo) return std::nullopt;
        resultado.push_back(static_cast<uint8_t>(*alto << 4 | *baixo));
    }
    return resultado;
}

bool assinatura_confere(std::span<const uint8_t> chave, std::span<const uint8_t> assinatura,
                        std::span<const uint8_t> mensagem) {
    // Never truncate a longer signature: that would accept signatures with
    // garbage appended.
    if (chave.size() != crypto_sign_PUBLICKEYBYTES || assinatura.size() != crypto_sign_BYTES) return false;
    iniciar_sodium();
    // libsodium 1.0.18 refuses S >= L, small-order R and A and non-canonical
    // A before hashing, and compares the canonical encoding of [S]B - [k]A
    // with R without the cofactor, which are exactly the strict rules (the
    // vector table in the tests holds it to that).
    return crypto_sign_verify_detached(assinatura.data(), mensagem.data(), mensagem.size(), chave.data()) == 0;
}

Resultado<void> conferir_manifesto_assinado(std::string_view chave_hex, std::string_view corpo) {
    auto chave = decodificar_hex(chave_hex);
    if (!chave || chave->size() != 32) return Erro{"chave pública inválida"};
    iniciar_sodium();
    if (!ponto_valido(std::span<const uint8_t, 32>(chave->data(), 32))) return Erro{std::string(CHAVE_FORA_DA_CURVA)};
    auto todos = bytes(corpo);
    if (todos.size() < crypto_sign_BYTES) return Erro{std::string(ASSINATURA_NAO_CONFERE)};
    if (!assinatura_confere(*chave, todos.first(crypto_sign_BYTES), todos.subspan(crypto_sign_BYTES))) {
        return Erro{std::string(ASSINATURA_NAO_CONFERE)};
    }
    return {};
}

}  // namespace pellomar
