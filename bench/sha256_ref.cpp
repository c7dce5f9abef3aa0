// The reference pass: one thread, OpenSSL EVP SHA-256, 256 KiB reads, over
// the files listed one per line in a file (or standard input). Prints each
// digest like sha256sum so the pass cannot be skipped.
//
// The buffer is page-aligned: on this machine's AMD cores the kernel's copy
// into a buffer 16 bytes past a page start (where malloc puts a 256 KiB block)
// costs four times the system time of an aligned one.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr size_t BLOCO = 256 * 1024;

struct Liberar {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(4096)); }
};
using Buffer = std::unique_ptr<unsigned char[], Liberar>;

bool resumir(const std::string& caminho, const Buffer& buffer, EVP_MD_CTX* ctx, unsigned char* digest) {
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), BLOCO);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned int tamanho = 0;
    EVP_DigestFinal_ex(ctx, digest, &tamanho);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::ifstream arquivo;
    std::istream* entrada = &std::cin;
    if (argc > 1 && std::string(argv[1]) != "-") {
        arquivo.open(argv[1]);
        if (!arquivo) {
            std::cerr << "não deu para abrir " << argv[1] << "\n";
            return 2;
        }
        entrada = &arquivo;
    }
    Buffer buffer(new (std::align_val_t(4096)) unsigned char[BLOCO]);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[32];
    static const char* const HEX = "0123456789abcdef";
    std::string linha;
    std::string saida;
    int falhas = 0;
    while (std::getline(*entrada, linha)) {
        if (linha.empty()) continue;
        if (!resumir(linha, buffer, ctx, digest)) {
            std::cerr << "falhou: " << linha << "\n";
            ++falhas;
            continue;
        }
        saida.clear();
        for (unsigned char b : digest) {
            saida += HEX[b >> 4];
            saida += HEX[b & 15];
        }
        saida += "  ";
        saida += linha;
        saida += '\n';
        std::fwrite(saida.data(), 1, saida.size(), stdout);
    }
    EVP_MD_CTX_free(ctx);
    return falhas ? 1 : 0;
}
