/*
 * Checks the digests against known values, the whole-file hash against the chunk-fed Sha256, and
 * the texts of failed reads. The sizes gather around the 262144-byte read, where the file loop
 * decides whether to read again.
 */
#include "hash.h"

#include <fstream>

#include <gtest/gtest.h>

#include "../tests/apoio/pasta_temporaria.h"

namespace pellomar {
namespace {

// The unnamed stream dies at the end of the statement, so the file is flushed and closed before it
// is hashed.
void escrever(const std::filesystem::path& caminho, const std::string& texto) {
    std::ofstream(caminho, std::ios::binary) << texto;
}

TEST(Hash, EmHex) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(em_hex(bytes), "000fa0ff5c");
    EXPECT_EQ(em_hex({}), "");
}

TEST(Hash, ArquivosDeVariosTamanhos) {
    teste::PastaTemporaria tmp;
    struct Caso {
        std::string conteudo;
        const char* esperado;
    } casos[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Several full reads and a partial last one.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The last case takes three full reads of 262144 bytes and a final one of 213568.
    for (const auto& caso : casos) {
        escrever(tmp / "f", caso.conteudo);
        auto resumo = sha256_do_arquivo(tmp / "f");
        ASSERT_TRUE(resumo) << resumo.erro();
        EXPECT_EQ(*resumo, caso.esperado) << caso.conteudo.size();
    }
}

TEST(Hash, LimitesDoBufferIgualAoStreaming) {
    teste::PastaTemporaria tmp;
    // One byte short ends in a single read; exactly 262144 needs a second, empty read to find the
    // end; one byte over leaves a single byte for it.
    for (size_t tamanho : {262143u, 262144u, 262145u, 524288u}) {
        std::string conteudo(tamanho, '\0');
        for (size_t i = 0; i < tamanho; ++i) conteudo[i] = static_cast<char>(i * 131 % 251);
        escrever(tmp / "f", conteudo);
        Sha256 sha;
        // Uneven chunks, as a download delivers them.
        for (size_t i = 0; i < tamanho; i += 9973) sha.alimentar(std::string_view(conteudo).substr(i, 9973));
        EXPECT_EQ(*sha256_do_arquivo(tmp / "f"), sha.terminar()) << tamanho;
    }
}

TEST(Hash, FalhasDeLeitura) {
    teste::PastaTemporaria tmp;
    EXPECT_EQ(sha256_do_arquivo(tmp / "nada").erro(), "No such file or directory (os error 2)");
    // On Linux a folder opens for reading without complaint, so this error comes from the read,
    // not from fopen.
    EXPECT_EQ(sha256_do_arquivo(tmp.caminho()).erro(), "Is a directory (os error 21)");
}

TEST(Hash, HashConfere) {
    const std::string h = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(hash_confere(Resultado<std::string>(h), h));
    EXPECT_FALSE(hash_confere(Resultado<std::string>(h), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(hash_confere(Resultado<std::string>(h), h.substr(0, 63)));
    // The error text equals the wanted hash, yet a failure must not match.
    EXPECT_FALSE(hash_confere(Resultado<std::string>(Erro{h}), h));
}

}  // namespace
}  // namespace pellomar
