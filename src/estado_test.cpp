/*
 * Exercises the cache mostly through real files: which texts reading accepts, which ones give an
 * empty Estado, and what a write leaves on disk. The helpers gravar and ler move raw text around
 * the code under test, so broken input can be planted and the written bytes inspected. Tests that
 * touch the disk each make their own temporary folder and share no files.
 */
#include "estado.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "../tests/apoio/pasta_temporaria.h"
#include "plataforma.h"

namespace pellomar {

namespace {

namespace fs = std::filesystem;

using teste::PastaTemporaria;

// ASSERT_TRUE needs a void function, and on failure it leaves only this helper, not the calling
// test.
void gravar(const fs::path& caminho, const std::string& texto) { ASSERT_TRUE(plataforma::gravar_arquivo(caminho, texto)); }

// A failed read returns its error text as the content, so a comparison against it fails showing
// the cause.
std::string ler(const fs::path& caminho) {
    auto texto = plataforma::ler_arquivo(caminho);
    return texto ? *texto : texto.erro();
}

const std::string dois = R"({"t":1,"m":2,"h":"aa"})";

TEST(Estado, LeituraTudoOuNada) {
    struct Caso {
        std::string texto;
        std::string versao;
        size_t entradas;
    };
    // Named fields and positional arrays are both read, so [3,4,"bb"] counts as an entry. Unknown
    // fields are skipped, but a missing m, a number such as 1.0 or -1, a repeated h or text after
    // the end empties the whole result, including the good entry "a" beside the bad one.
    const Caso casos[] = {
        {R"({"versao":"9","arquivos":{"a":)" + dois + R"(,"b\\c":[3,4,"bb"]}})", "9", 2},
        {R"({"arquivos":{"a":{"t":1,"m":2,"h":"aa","x":[{}]}},"outra":null})", "", 1},
        {R"({"arquivos":{"a":)" + dois + R"(,"b":{"t":1,"h":"bb"}}})", "", 0},
        {R"({"arquivos":{"a":)" + dois + R"(,"b":{"t":1.0,"m":1,"h":"bb"}}})", "", 0},
        {R"({"arquivos":{"a":{"t":1,"m":2,"h":"aa","h":"aa"}}})", "", 0},
        {R"({"arquivos":{"a":{"t":-1,"m":2,"h":"aa"}}})", "", 0},
        {R"({"arquivos":null})", "", 0},
        {R"({"arquivos":[]})", "", 0},
        {R"({"versao":"1","versao":"1"})", "", 0},
        {"{}", "", 0},
        {"[]", "", 0},
        {R"(["só"])", "só", 0},
        {R"(["v",{}])", "v", 0},
        {R"(["v",{},1])", "", 0},
        {"null", "", 0},
        {R"({"versao":"1"} x)", "", 0},
        {"", "", 0},
    };
    PastaTemporaria pasta;
    const fs::path caminho = pasta.caminho() / "estado.json";
    for (const Caso& caso : casos) {
        gravar(caminho, caso.texto);
        Estado e = ler_estado(caminho);
        EXPECT_EQ(e.versao, caso.versao) << caso.texto;
        EXPECT_EQ(e.arquivos.size(), caso.entradas) << caso.texto;
    }
}

// Unlike a repeated field, a repeated path is accepted: the second "a" replaces the first whole.
TEST(Estado, CaminhoRepetidoFicaComOUltimo) {
    auto e = interpretar_estado(R"({"arquivos":{"a":{"t":1,"m":1,"h":"x"},"a":{"t":2,"m":3,"h":"y"}}})");
    ASSERT_TRUE(e) << e.erro();
    ASSERT_EQ(e->arquivos.size(), 1u);
    EXPECT_EQ(e->arquivos.at("a").t, 2u);
    EXPECT_EQ(e->arquivos.at("a").h, "y");
}

TEST(Estado, SemArquivoOuPastaNoLugar) {
    PastaTemporaria pasta;
    EXPECT_TRUE(ler_estado(pasta.caminho() / "estado.json").arquivos.empty());
    EXPECT_TRUE(ler_estado(pasta.caminho()).arquivos.empty());
}

TEST(Estado, GravaELeDeVolta) {
    PastaTemporaria pasta;
    const fs::path caminho = pasta.caminho() / "estado.json";
    Estado e;
    e.versao = "3.1 \"beta\"";
    for (int i = 0; i < 300; ++i) e.arquivos["pasta\\arq " + std::to_string(i) + ".dat"] = {uint64_t(i) * 7, uint64_t(i), "ab"};
    // The largest 64-bit value must come back exactly, which a reader passing numbers through
    // double would not manage.
    e.arquivos["a/b"] = {UINT64_MAX, 0, std::string(64, 'f')};
    ASSERT_TRUE(gravar_estado(caminho, e));
    EXPECT_FALSE(fs::exists(pasta.caminho() / "estado.tmp"));
    const std::string texto = ler(caminho);
    // Both calls walk the same unchanged map, so even its unordered entries come out in the same
    // order.
    EXPECT_EQ(texto, escrever_json(e));
    EXPECT_EQ(texto.find('\n'), std::string::npos);

    Estado lido = ler_estado(caminho);
    EXPECT_EQ(lido.versao, e.versao);
    ASSERT_EQ(lido.arquivos.size(), e.arquivos.size());
    for (const auto& [p, local] : e.arquivos) {
        // Checked first because operator[] below would insert an empty entry for a missing key.
        ASSERT_TRUE(lido.arquivos.count(p)) << p;
        EXPECT_EQ(lido.arquivos[p].t, local.t);
        EXPECT_EQ(lido.arquivos[p].m, local.m);
        EXPECT_EQ(lido.arquivos[p].h, local.h);
    }
}

TEST(Estado, GravacaoRecusadaDeixaOAntigo) {
    PastaTemporaria pasta;
    const fs::path caminho = pasta.caminho() / "estado.json";
    Estado antigo;
    antigo.versao = "antigo";
    antigo.arquivos["a"] = {1, 2, "aa"};
    ASSERT_TRUE(gravar_estado(caminho, antigo));

    // Root ignores permission bits; a folder in the place of estado.tmp
    // refuses the write for anyone.
    fs::create_directory(pasta.caminho() / "estado.tmp");
    Estado novo;
    novo.versao = "novo";
    // The write to estado.tmp fails before the rename is reached, so estado.json stays untouched;
    // the error still names estado.json, not the temporary file.
    auto r = gravar_estado(caminho, novo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(), "não deu para gravar " + caminho.string() + ": " + plataforma::erro_do_sistema(EISDIR));
    Estado lido = ler_estado(caminho);
    EXPECT_EQ(lido.versao, "antigo");
    EXPECT_EQ(lido.arquivos.size(), 1u);

    // Once the way is clear the next write replaces it.
    fs::remove(pasta.caminho() / "estado.tmp");
    ASSERT_TRUE(gravar_estado(caminho, novo));
    EXPECT_EQ(ler_estado(caminho).versao, "novo");
}

}  // namespace
}  // namespace pellomar
