#include "hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "plataforma.h"

namespace pellomar {

namespace {

constexpr size_t TAMANHO_DA_LEITURA = 262144;

// Fetched once: an implicit fetch on every initialisation costs a lookup
// per file.
const EVP_MD* algoritmo() {
    static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (sha256 == nullptr) throw std::runtime_error("OpenSSL has no SHA-256");
    return sha256;
}

struct FecharArquivo {
    void operator()(std::FILE* arquivo) const { std::fclose(arquivo); }
};

// The kernel copies into a page-aligned buffer several times faster than into
// one that starts a few bytes into a page (as a large malloc block does).
constexpr std::align_val_t ALINHAMENTO{4096};

struct LiberarAlinhado {
    void operator()(uint8_t* bloco) const { ::operator delete[](bloco, ALINHAMENTO); }
};

}  // namespace

std::string em_hex(std::span<const uint8_t> bytes) {
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        texto += DIGITOS[byte >> 4];
        texto += DIGITOS[byte & 0x0f];
    }
    return texto;
}

Sha256::Sha256() : contexto_(EVP_MD_CTX_new()) {
    if (contexto_ == nullptr) throw std::bad_alloc();
    if (EVP_DigestInit_ex(contexto_, algoritmo(), nullptr) != 1) {
        EVP_MD_CTX_free(contexto_);
        throw std::runtime_error("SHA-256 could not start");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(contexto_); }

void Sha256::alimentar(std::span<const uint8_t> pedaco) {
    if (EVP_DigestUpdate(contexto_, pedaco.data(), pedaco.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

void Sha256::alimentar(std::string_view pedaco) {
    alimentar(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pedaco.data()), pedaco.size()));
}

std::string Sha256::terminar() {
    uint8_t resumo[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (EVP_DigestFinal_ex(contexto_, resumo, &tamanho) != 1) throw std::runtime_error("SHA-256 failed");
    return em_hex(std::span<const uint8_t>(resumo, tamanho));
}

Resultado<std::string> sha256_do_arquivo(const std::filesystem::path& caminho) {
    std::unique_ptr<std::FILE, FecharArquivo> arquivo(std::fopen(caminho.c_str(), "rb"));
    if (!arquivo) return Erro{plataforma::erro_do_sistema(errno)};
    // Unbuffered: each 256 KiB read goes straight into our buffer.
    std::setvbuf(arquivo.get(), nullptr, _IONBF, 0);
    // One buffer per thread, kept: a new one for every file went back to the
    // system each time and came back page fault by page fault.
    thread_local std::unique_ptr<uint8_t[], LiberarAlinhado> buffer(new (ALINHAMENTO) uint8_t[TAMANHO_DA_LEITURA]());
    Sha256 sha;
    while (true) {
        size_t lidos = std::fread(buffer.get(), 1, TAMANHO_DA_LEITURA, arquivo.get());
        if (lidos > 0) sha.alimentar(std::span<const uint8_t>(buffer.get(), lidos));
        if (lidos < TAMANHO_DA_LEITURA) {
            if (std::ferror(arquivo.get())) return Erro{plataforma::erro_do_sistema(errno)};
            if (std::feof(arquivo.get())) break;
        }
    }
    return sha.terminar();
}

bool hash_confere(const Resultado<std::string>& resultado, std::string_view h) {
    return resultado.ok() && resultado.valor() == h;
}

bool e_hash_hex(std::string_view h) {
    if (h.size() != 64) return false;
    for (char c : h) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace pellomar
