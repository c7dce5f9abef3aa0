#include "assinatura.h"

#include <sodium.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "compilacao.h"
#include "hash.h"

namespace pellomar {
namespace {

const std::string NAO_CONFERE =
    "a assinatura do manifesto não confere: os arquivos do site não são os publicados pelo Pellomar";

std::string ler_linha(const std::string& caminho) {
    std::ifstream arquivo(caminho);
    std::string linha;
    std::getline(arquivo, linha);
    return linha;
}

std::vector<uint8_t> hex(std::string_view texto) {
    auto bytes = decodificar_hex(texto);
    if (!bytes) throw std::invalid_argument(std::string(texto));
    return *bytes;
}

// The test key pair of the fixtures, signing bodies as the publisher does.
struct ChaveDeTeste {
    std::string publica = ler_linha(PELLOMAR_DADOS_DE_TESTE "/chave-de-teste.publica");
    std::vector<uint8_t> secreta = std::vector<uint8_t>(crypto_sign_SECRETKEYBYTES);

    ChaveDeTeste() {
        EXPECT_GE(sodium_init(), 0);
        std::vector<uint8_t> pk(crypto_sign_PUBLICKEYBYTES);
        auto semente = hex(ler_linha(PELLOMAR_DADOS_DE_TESTE "/chave-de-teste.secreta"));
        crypto_sign_seed_keypair(pk.data(), secreta.data(), semente.data());
        EXPECT_EQ(em_hex(pk), publica);
    }

    std::string assinar(std::string_view mensagem) const {
        std::string corpo(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<uint8_t*>(corpo.data()), nullptr,
                             reinterpret_cast<const uint8_t*>(mensagem.data()), mensagem.size(), secreta.data());
        return corpo + std::string(mensagem);
    }
};

TEST(Assinatura, DecodificarHex) {
    EXPECT_EQ(decodificar_hex(""), std::vector<uint8_t>{});
    EXPECT_EQ(decodificar_hex("00aFfF10"), (std::vector<uint8_t>{0x00, 0xaf, 0xff, 0x10}));
    for (const char* ruim : {"0", "abc", "0g", "g0", " 0", "+1", "-1", "0x", "ａ0"}) {
        EXPECT_FALSE(decodificar_hex(ruim)) << ruim;
    }
}

TEST(Assinatura, ChaveDaCompilacao) {
    EXPECT_STREQ(CHAVE_PUBLICA, PELLOMAR_CHAVE_PUBLICA);
    auto chave = decodificar_hex(CHAVE_PUBLICA);
    ASSERT_TRUE(chave);
    EXPECT_EQ(chave->size(), 32u);
}

TEST(Assinatura, CorpoAssinado) {
    ChaveDeTeste chave;
    const std::string manifesto = R"({"versao":"1"})";
    EXPECT_TRUE(conferir_manifesto_assinado(chave.publica, chave.assinar(manifesto)));
    // Exactly 64 bytes: a signature over the empty message.
    EXPECT_TRUE(conferir_manifesto_assinado(chave.publica, chave.assinar("")));

    std::string mudado = chave.assinar(manifesto);
    mudado.back() = ']';
    std::string assinatura_mudada = chave.assinar(manifesto);
    assinatura_mudada[5] ^= 1;
    std::string cortado = chave.assinar(manifesto);
    cortado.pop_back();
    for (const auto& corpo : {mudado, assinatura_mudada, cortado, chave.assinar(manifesto) + " ",
                              chave.assinar(manifesto).substr(0, 63)}) {
        auto resultado = conferir_manifesto_assinado(chave.publica, corpo);
        ASSERT_FALSE(resultado);
        EXPECT_EQ(resultado.erro(), NAO_CONFERE);
    }
    // Signed by someone else.
    EXPECT_EQ(conferir_manifesto_assinado(
                  "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", chave.assinar(manifesto))
                  .erro(),
              NAO_CONFERE);
}

// A 64-character key: `inicio`, then `meio` repeated, then `fim`. Built by
// appending: GCC 12 at -O3 warns (-Wrestrict) about "literal" + std::string.
std::string chave_hex(std::string_view inicio, char meio, std::string_view fim = "") {
    std::string chave(inicio);
    chave.append(64 - inicio.size() - fim.size(), meio);
    chave.append(fim);
    return chave;
}

TEST(Assinatura, ChavesRecusadasAntesDaAssinatura) {
    ChaveDeTeste chave;
    std::string com_letra_ruim = chave.publica;
    com_letra_ruim[0] = 'z';
    const std::string corpo = chave.assinar("{}");
    const std::string curva(CHAVE_FORA_DA_CURVA);
    struct Caso {
        std::string chave;
        std::string erro;
    } casos[] = {
        {chave.publica.substr(0, 62), "chave pública inválida"},
        {chave.publica.substr(0, 63), "chave pública inválida"},
        {chave.publica + "00", "chave pública inválida"},
        {"", "chave pública inválida"},
        {com_letra_ruim, "chave pública inválida"},
        // y = 2 has no x on the curve.
        {chave_hex("02", '0'), curva},
        // y = p and y = p + 3: encodings at or above the field prime.
        {chave_hex("ed", 'f', "7f"), curva},
        {chave_hex("f0", 'f', "7f"), curva},
        // x = 0 with the sign bit set, for y = 1 and y = p - 1.
        {chave_hex("01", '0', "80"), curva},
        {chave_hex("ec", 'f', "ff"), curva},
        // y = 3 is a point: the signature decides.
        {chave_hex("03", '0'), NAO_CONFERE},
        // The neutral element is a point of small order.
        {chave_hex("01", '0'), NAO_CONFERE},
    };
    for (const auto& caso : casos) {
        auto resultado = conferir_manifesto_assinado(caso.chave, corpo);
        ASSERT_FALSE(resultado) << caso.chave;
        EXPECT_EQ(resultado.erro(), caso.erro) << caso.chave;
    }
}

// Every public case, with the verdict of the strict rules.
TEST(Assinatura, VetoresPublicos) {
    std::ifstream arquivo(PELLOMAR_DADOS_DE_TESTE "/ed25519/casos.tsv");
    ASSERT_TRUE(arquivo);
    std::string linha;
    std::getline(arquivo, linha);
    int casos = 0, aceitos = 0;
    while (std::getline(arquivo, linha)) {
        std::vector<std::string> campos;
        std::stringstream colunas(linha);
        for (std::string campo; std::getline(colunas, campo, '\t');) campos.push_back(campo);
        if (campos.size() == 6) campos.emplace_back();  // trailing empty reason
        ASSERT_EQ(campos.size(), 7u) << linha;
        const auto& [origem, caso, esperado, chave, mensagem, assinatura, motivo] =
            std::tie(campos[0], campos[1], campos[2], campos[3], campos[4], campos[5], campos[6]);
        SCOPED_TRACE(origem + " " + caso + " " + motivo);
        ++casos;
        bool aceito = assinatura_confere(hex(chave), hex(assinatura), hex(mensagem));
        EXPECT_EQ(aceito, esperado == "accept");
        aceitos += aceito;
        if (assinatura.size() != 128) continue;
        // Through the manifest framing: signature first, message after it.
        std::string corpo;
        for (uint8_t b : hex(assinatura + mensagem)) corpo += static_cast<char>(b);
        auto resultado = conferir_manifesto_assinado(chave, corpo);
        EXPECT_EQ(resultado.ok(), esperado == "accept");
        if (!resultado.ok()) {
            // Only keys that do not decode are refused with the key text.
            bool chave_invalida = motivo.find("A non-canonical") != std::string::npos;
            EXPECT_EQ(resultado.erro(), chave_invalida ? std::string(CHAVE_FORA_DA_CURVA) : NAO_CONFERE);
        }
    }
    EXPECT_EQ(casos, 312);
    EXPECT_EQ(aceitos, 1 + 84 + 88 + 5);
}

}  // namespace
}  // namespace pellomar
