// The reference pass: one thread, OpenSSL EVP SHA-256, 256 KiB reads, over
// the files listed one per line in a file (or standard input). Prints each
// digest like sha256sum so the pass cannot be skipped.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCO = 256 * 1024;

bool resumir(const std::string& caminho, std::vector<unsigned char>& buffer, EVP_MD_CTX* ctx,
             unsigned char* digest) {
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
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
    std::vector<unsigned char> buffer(BLOCO);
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
