// SHA-256 of files and streams, as 64 lower-case hexadecimal characters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "resultado.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace pellomar {

// Two lower-case hexadecimal characters per byte, high digit first.
std::string em_hex(std::span<const uint8_t> bytes);

// The file's SHA-256 read 256 KiB at a time; fails with the system's error text.
Resultado<std::string> sha256_do_arquivo(const std::filesystem::path& caminho);

// True only for a digest equal to `h` byte for byte; a failure never matches.
// Exactly 64 characters from "0" to "9" and "a" to "f".
bool e_hash_hex(std::string_view h);

bool hash_confere(const Resultado<std::string>& resultado, std::string_view h);

// A running SHA-256 over chunks as they arrive.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void alimentar(std::span<const uint8_t> pedaco);
    void alimentar(std::string_view pedaco);
    // The digest of everything fed so far; the object is then spent.
    std::string terminar();

private:
    EVP_MD_CTX* contexto_;
};

}  // namespace pellomar
