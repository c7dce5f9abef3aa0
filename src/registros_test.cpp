/*
 * Checks the JSON forms of the records from both sides. Reader tests build a text, often from the
 * shared fragments below, and compare either the fields or the exact error message. Tables of
 * cases hold good and bad texts together, with "(lido)" standing for a successful read. Writer
 * tests compare the whole output string, so key order, escaping and the lack of spaces are all
 * fixed by them.
 */
#include "registros.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

// These fragments are members without outer braces, to be joined with commas into a larger object.
const std::string servidor = R"("servidor":{"host":"jogo.exemplo","porta":7171})";
// The first entry is in object form and the second in array form, so any manifest built from this
// also reads a list that mixes the two.
const std::string arquivos = R"("arquivos":[{"p":"a/b.dat","t":5,"h":"ab"},["c\\d.dat",0,"cd"]])";

// The middle part goes between two members, so it must be empty or end with its own comma, as in
// "launcher":null, for example.
std::string manifesto(const std::string& meio) {
    return R"({"versao":"2.3",)" + meio + R"("executavel":"bin/jogo.exe",)" + servidor + "," + arquivos + "}";
}

// Gives a fixed word on success so that one expected column can serve both outcomes, and erro() is
// not called on a result that holds a value.
std::string falha(const Resultado<Manifesto>& m) { return m ? "(lido)" : m.erro(); }

// Only the description: what comes before " at line".
std::string descricao(const Resultado<Manifesto>& m) {
    // The search runs from the end, so a description that itself held " at line " would be kept.
    // "(lido)" has no such mark: rfind gives npos and substr returns the whole text.
    std::string t = falha(m);
    return t.substr(0, t.rfind(" at line "));
}

// Leaves out launcher and novidades, the two keys an object may lack, and expects an empty
// optional and an empty list.
TEST(Registros, ManifestoMinimo) {
    auto m = interpretar_manifesto(manifesto(""));
    // A fatal check, because reading a field through a result that holds an error would throw.
    ASSERT_TRUE(m) << m.erro();
    EXPECT_EQ(m->versao, "2.3");
    EXPECT_EQ(m->executavel, "bin/jogo.exe");
    EXPECT_EQ(m->servidor.host, "jogo.exemplo");
    EXPECT_EQ(m->servidor.porta, 7171);
    EXPECT_FALSE(m->launcher);
    EXPECT_TRUE(m->novidades.empty());
    ASSERT_EQ(m->arquivos.size(), 2u);
    EXPECT_EQ(m->arquivos[0].p, "a/b.dat");
    EXPECT_EQ(m->arquivos[0].t, 5u);
    EXPECT_EQ(m->arquivos[0].h, "ab");
    // The JSON text has an escaped backslash, so the path read back holds a single one, just as
    // this C++ literal does.
    EXPECT_EQ(m->arquivos[1].p, "c\\d.dat");
    EXPECT_EQ(m->arquivos[1].t, 0u);
}

// The same manifest is given once as an object and once as an array, and both must yield equal
// records.
TEST(Registros, ManifestoCompletoNasDuasFormas) {
    // The size is 2^64 - 1, the largest value the field can hold.
    const std::string launcher = R"({"versao":"1.0.2","arquivo":"inst.exe","sha256":"ff","tamanho":18446744073709551615})";
    // The first item has titulo before data, showing that keys in an object may come in any order.
    // The second is an array, where position alone decides.
    const std::string novidades = R"([{"titulo":"T","data":"hoje","texto":"x"},["d","t","y"]])";
    auto objeto = interpretar_manifesto(manifesto(R"("launcher":)" + launcher + R"(,"novidades":)" + novidades + ","));
    // Elements follow the key order of the reader's table, not that of the object above: servidor
    // comes third, before launcher. The extra spaces must be skipped.
    auto lista = interpretar_manifesto(R"([ "2.3" , "bin/jogo.exe", ["jogo.exemplo", 7171], )" + launcher + "," +
                                       novidades + R"(, [{"p":"a/b.dat","t":5,"h":"ab"},["c\\d.dat",0,"cd"]] ] )");
    // Pointers let one loop check both results without copying them.
    for (const auto* m : {&objeto, &lista}) {
        ASSERT_TRUE(*m) << m->erro();
        const Manifesto& v = m->valor();
        ASSERT_TRUE(v.launcher);
        EXPECT_EQ(v.launcher->versao, "1.0.2");
        EXPECT_EQ(v.launcher->arquivo, "inst.exe");
        EXPECT_EQ(v.launcher->sha256, "ff");
        EXPECT_EQ(v.launcher->tamanho, UINT64_MAX);
        ASSERT_EQ(v.novidades.size(), 2u);
        EXPECT_EQ(v.novidades[0].data, "hoje");
        EXPECT_EQ(v.novidades[0].titulo, "T");
        EXPECT_EQ(v.novidades[1].texto, "y");
        EXPECT_EQ(v.servidor.porta, 7171);
        EXPECT_EQ(v.arquivos.size(), 2u);
    }
}

// Each row pairs a text with the description of its first fault, leaving out the position.
TEST(Registros, FaltasDoManifesto) {
    struct Caso {
        std::string texto;
        std::string descricao;
    };
    // Everything required except versao, so that a row can leave that key out, misspell it or give
    // it a wrong type.
    const std::string fim = R"("executavel":"e",)" + servidor + "," + arquivos;
    // Null is accepted for launcher but not for novidades or arquivos, unknown keys are skipped
    // even when repeated, and key names are case-sensitive. Arrays are stricter: with three
    // elements the read stops at launcher, hence length 3. With four, novidades may be absent, so
    // the reader moves on and stops at arquivos, hence length 5.
    const Caso casos[] = {
        {manifesto(R"("launcher":null,)"), "(lido)"},
        {manifesto(R"("launcher":null,"launcher":null,)"), "duplicate field `launcher`"},
        {manifesto(R"("novidades":null,)"), "invalid type: null, expected a sequence"},
        {manifesto(R"("novidades":{},)"), "invalid type: map, expected a sequence"},
        {manifesto(R"("launcher":nulo,)"), "expected ident"},
        {manifesto(R"("launcher":"x",)"), "invalid type: string \"x\", expected struct InfoLauncher"},
        {manifesto(R"("launcher":{"versao":"1","arquivo":"a","sha256":"s"},)"), "missing field `tamanho`"},
        {manifesto(R"("versao":"outra",)"), "duplicate field `versao`"},
        {R"({"Versao":"1",)" + fim + "}", "missing field `versao`"},
        {R"({"versao":"1",)" + servidor + "}", "missing field `executavel`"},
        {R"({"versao":1,)" + fim + "}", "invalid type: integer `1`, expected a string"},
        {R"({"versao":"1",)" + fim + R"(,"extra":1,"extra":[{}]})", "(lido)"},
        {R"({"versao":"1","executavel":"e","servidor":{"host":"h","porta":65535},"arquivos":[]})", "(lido)"},
        {R"({"versao":"1","executavel":"e","servidor":{"host":"h","porta":65536},"arquivos":[]})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"versao":"1","executavel":"e","servidor":{"host":"h","porta":-1},"arquivos":[]})",
         "invalid value: integer `-1`, expected u16"},
        {R"({"versao":"1","executavel":"e","servidor":{"host":"h"},"arquivos":[]})", "missing field `porta`"},
        {R"({"versao":"1","executavel":"e","servidor":["h"],"arquivos":[]})",
         "invalid length 1, expected struct Servidor with 2 elements"},
        {R"({"versao":"1","executavel":"e","servidor":true,"arquivos":[]})",
         "invalid type: boolean `true`, expected struct Servidor"},
        {R"({"versao":"1","executavel":"e","servidor":["h",1],"arquivos":null})",
         "invalid type: null, expected a sequence"},
        {R"(["1","e",["h",1],null,[],[],1])", "trailing characters"},
        {R"(["1","e",["h",1],null,[],[],])", "trailing comma"},
        {R"(["1","e",["h",1],null,[]])", "invalid length 5, expected struct Manifesto with 6 elements"},
        {R"(["1","e",["h",1],null])", "invalid length 5, expected struct Manifesto with 6 elements"},
        {R"(["1","e",["h",1]])", "invalid length 3, expected struct Manifesto with 6 elements"},
        {R"(["1","e",["h",1],null,[],[]])", "(lido)"},
        {"\"manifesto\"", "invalid type: string \"manifesto\", expected struct Manifesto"},
        {"12", "invalid type: integer `12`, expected struct Manifesto"},
        {"null", "invalid type: null, expected struct Manifesto"},
        {manifesto("") + " \t\r\n", "(lido)"},
        {manifesto("") + " x", "trailing characters"},
    };
    for (const Caso& caso : casos) EXPECT_EQ(descricao(interpretar_manifesto(caso.texto)), caso.descricao) << caso.texto;
}

// Tries the number syntax on the field t, whose reader accepts the full unsigned 64-bit range.
TEST(Registros, NumerosDosTamanhos) {
    struct Caso {
        std::string t;
        std::string descricao;
    };
    // An integer one past the maximum is treated as floating point, so the message shows it
    // rounded. So is -0, while other negative integers keep their digits. A fraction or exponent
    // is refused even when the value is whole, as with 1.0 and 1e3. 1E-400 shrinks to 0.0, but
    // 1e400 does not fit a double and fails while the number is being read.
    const Caso casos[] = {
        {"0", "(lido)"},
        {"18446744073709551615", "(lido)"},
        {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
        {"-0", "invalid type: floating point `-0.0`, expected u64"},
        {"1.0", "invalid type: floating point `1.0`, expected u64"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64"},
        {"1E-400", "invalid type: floating point `0.0`, expected u64"},
        {"1e400", "number out of range"},
        {"-12.5e308", "number out of range"},
        {"012", "invalid number"},
        {"\"5\"", "invalid type: string \"5\", expected u64"},
        {"true", "invalid type: boolean `true`, expected u64"},
        {"null", "invalid type: null, expected u64"},
        {"[5]", "invalid type: sequence, expected u64"},
        {"{}", "invalid type: map, expected u64"},
    };
    for (const Caso& caso : casos) {
        // The case is pasted in unquoted, so it may be any JSON value, not just a number.
        const std::string texto =
            R"({"versao":"1","executavel":"e","servidor":["h",1],"arquivos":[{"p":"a","h":"b","t":)" + caso.t + "}]}";
        EXPECT_EQ(descricao(interpretar_manifesto(texto)), caso.descricao) << caso.t;
    }
}

// Lines and columns count from 1, and the column is that of the last character read: the final "l"
// of null is the 17th.
TEST(Registros, PosicaoDasFaltas) {
    // The Part's example: null novidades on the first line.
    EXPECT_EQ(falha(interpretar_manifesto(R"({"novidades":null})")),
              "invalid type: null, expected a sequence at line 1 column 17");
    // A repeated key is reported at its closing quote, column 10, before its value is read.
    EXPECT_EQ(falha(interpretar_manifesto("{\n  \"versao\": \"1\",\n  \"versao\": \"2\"}")),
              "duplicate field `versao` at line 3 column 10");
    EXPECT_EQ(falha(interpretar_manifesto("{\"versao\":\"1\"\n}")), "missing field `executavel` at line 2 column 1");
}

// An absent site reads as empty, while a null one is an error. An unknown key is skipped in an
// object, but an extra array element is refused at its own position, column 13.
TEST(Registros, Config) {
    struct Caso {
        std::string texto;
        std::string site;  // or the message
    };
    const Caso casos[] = {
        {"{}", ""},
        {"[]", ""},
        {R"({"site":"http://1.2.3.4:80","outro":[1]})", "http://1.2.3.4:80"},
        {R"(["http://x"])", "http://x"},
        {R"(["http://x",1])", "trailing characters at line 1 column 13"},
        {R"({"site":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"(null)", "invalid type: null, expected struct Config at line 1 column 4"},
    };
    for (const Caso& caso : casos) {
        auto c = interpretar_config(caso.texto);
        EXPECT_EQ(c ? c->site : c.erro(), caso.site) << caso.texto;
    }
}

// Covers the largest 64-bit number, written in full without quotes, and both states of
// launcher_novo.
TEST(Registros, EscreveResumo) {
    Resumo r;
    r.versao = "2.3";
    // The text holds quotes, a backslash and a line break, which must come out escaped, while the
    // accented letter in the title passes through unchanged.
    r.novidades = {{"hoje", "Título", "diz \"oi\"\\\nfim"}};
    r.total = 3;
    r.faltam = 1;
    r.bytes = 18446744073709551615u;
    r.instalado = true;
    r.online = false;
    EXPECT_EQ(escrever_json(r),
              R"({"versao":"2.3","novidades":[{"data":"hoje","titulo":"Título","texto":"diz \"oi\"\\\nfim"}],)"
              R"("total":3,"faltam":1,"bytes":18446744073709551615,"instalado":true,"launcher_novo":null,"online":false})");
    // The second pass checks that no items give "[]" and that a present launcher_novo is written
    // as a string instead of null.
    r.novidades.clear();
    r.launcher_novo = "1.0.2";
    EXPECT_EQ(escrever_json(r),
              R"({"versao":"2.3","novidades":[],"total":3,"faltam":1,"bytes":18446744073709551615,)"
              R"("instalado":true,"launcher_novo":"1.0.2","online":false})");
}

TEST(Registros, EscreveOsOutros) {
    EXPECT_EQ(escrever_json(InfoInicio{"http://a/b", "http://127.0.0.1:8470", "1.0.1", false}),
              R"({"site":"http://a/b","padrao":"http://127.0.0.1:8470","versao":"1.0.1","instalado":false})");
    EXPECT_EQ(escrever_json(Progresso{"baixando", 1, 2, 30, 40}),
              R"({"fase":"baixando","feitos":1,"total":2,"bytes":30,"bytes_total":40})");
    EXPECT_EQ(escrever_json(Config{"http://x"}), R"({"site":"http://x"})");
    // One file is enough and keeps the expected string fixed, since an unordered_map promises no
    // order among several.
    Estado e;
    e.versao = "v";
    // The backslash in the path checks that keys are escaped like values.
    e.arquivos["a\\b"] = {1, 2, "ff"};
    EXPECT_EQ(escrever_json(e), R"({"versao":"v","arquivos":{"a\\b":{"t":1,"m":2,"h":"ff"}}})");
    EXPECT_EQ(escrever_json(Estado{}), R"({"versao":"","arquivos":{}})");
}

}  // namespace
}  // namespace pellomar
