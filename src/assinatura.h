// The publisher's key and the strict Ed25519 check of the manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "resultado.h"

namespace pellomar {

// The publisher's Ed25519 public key as 64 hexadecimal characters, a build setting.
extern const char* const CHAVE_PUBLICA;

// Two characters per byte, high digit first, either letter case; nullopt for
// any other character or an odd length.
std::optional<std::vector<uint8_t>> decodificar_hex(std::string_view texto);

// Ed25519 (RFC 8032, no pre-hash, no context) under strict rules: exactly 64
// signature bytes, S below the group order, R and A curve points of other
// than small order, the cofactorless equation.
bool assinatura_confere(std::span<const uint8_t> chave, std::span<const uint8_t> assinatura,
                        std::span<const uint8_t> mensagem);

// Checks a signed body (64 signature bytes, then the message) against a key
// given in hex. Fails with "chave pública inválida", the key-point text below,
// or "a assinatura do manifesto não confere: ...".
Resultado<void> conferir_manifesto_assinado(std::string_view chave_hex, std::string_view corpo);

// The description of a key that is not a valid curve point.
inline constexpr std::string_view CHAVE_FORA_DA_CURVA = "Ed25519 public key is not a valid curve point";

}  // namespace pellomar
