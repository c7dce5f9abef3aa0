/*
 * Checks JSON reading and writing by comparing whole messages and whole results.
 * interpretar_manifesto and interpretar_config fill declared fields and skip the rest, while
 * json::ler_valor builds a generic value that como_booleano or como_texto then converts. The last
 * tests go the other way, from a number or a text to JSON. The tests share no state, so their
 * order does not matter.
 */
#include "json.h"

#include <gtest/gtest.h>

#include "registros.h"

namespace pellomar {
namespace {

using namespace std::string_literals;

// Gives "(lido)" for an accepted text, so an unexpected success shows as an ordinary mismatch
// instead of asking a good result for its error.
std::string falha_do_manifesto(std::string_view texto) {
    auto m = interpretar_manifesto(texto);
    return m ? "(lido)" : m.erro();
}

// Syntax faults, wherever they sit in the text: the whole message.
TEST(Json, MensagensDeSintaxe) {
    struct Caso {
        std::string texto;
        std::string mensagem;
    };
    // A text that ends early is reported at its last character: {"x":1, gives column 7 and the
    // empty text column 0. The surrogate and UTF-8 cases use versao rather than x because its text
    // is decoded; under a skipped key lone surrogates pass, as PulaTodosOsTiposDeValor shows.
    const Caso casos[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"x\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"x\" 1}", "expected `:` at line 1 column 6"},
        {"{\"x\":1 \"y\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"x\":1,}", "trailing comma at line 1 column 8"},
        {"{\"x\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
        {"{\"x\":[1,]}", "trailing comma at line 1 column 9"},
        {"{\"x\":[1", "EOF while parsing a list at line 1 column 7"},
        {"{\"x\":\"abc", "EOF while parsing a string at line 1 column 9"},
        {"{\"x\":\"\\u12", "EOF while parsing a string at line 1 column 10"},
        {"{\"x\":\"\\q\"}", "invalid escape at line 1 column 8"},
        {"{\"x\":\"\\u12G4\"}", "invalid escape at line 1 column 11"},
        {"{\"versao\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 17"},
        {"{\"versao\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 23"},
        {"{\"versao\":\"\\uD800x\"}", "unexpected end of hex escape at line 1 column 18"},
        {"{\"versao\":\"\\uD800\\n\"}", "unexpected end of hex escape at line 1 column 19"},
        {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"versao\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 12"},
        {"{\"versao\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 12"},
        {"{\"versao\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 12"},
        {"{\"versao\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 12"},
        {"{\"x\":\xFF}", "expected value at line 1 column 6"},
        {"{\"x\":nul}", "expected ident at line 1 column 9"},
        {"{\"x\":tru", "EOF while parsing a value at line 1 column 8"},
        {"{\"x\":01}", "invalid number at line 1 column 7"},
        {"{\"x\":-}", "invalid number at line 1 column 7"},
        {"{\"x\":1.}", "invalid number at line 1 column 8"},
        {"{\"x\":1e+}", "invalid number at line 1 column 9"},
        // A number cut short by the end of the text is a value still due.
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"{\"x\":-", "EOF while parsing a value at line 1 column 6"},
        {"{\"x\":[1.", "EOF while parsing a value at line 1 column 8"},
        {"{\"x\":1e", "EOF while parsing a value at line 1 column 7"},
        {"{\"versao\":\"1\",\"servidor\":{\"porta\":1e+", "EOF while parsing a value at line 1 column 37"},
        {"{\n\"x\":\n  [1,\n  2,,]}", "expected value at line 4 column 5"},
        {"{\"versao\":\"1\"} x", "missing field `executavel` at line 1 column 14"},
    };
    // In the last case the missing field is reported at the closing brace, character 14, before
    // the stray x at 16 counts.
    for (const Caso& caso : casos) EXPECT_EQ(falha_do_manifesto(caso.texto), caso.mensagem) << caso.texto;
}

// Undeclared values of any kind are skipped, however deep, without using the
// call stack per level.
TEST(Json, PulaValoresProfundosSemPilha) {
    // At 33,554,432 levels, even one byte of stack per level would outgrow a common 8 MiB stack.
    const size_t profundidade = 32u << 20;  // 64 MiB of brackets
    std::string fundo(profundidade, '[');
    fundo.append(profundidade, ']');
    // The declared fields follow the deep value, so reading versao proves that the skip ended at
    // the right bracket. servidor may be a list in field order as well as an object.
    std::string texto = R"({"x":)" + fundo +
                        R"(,"versao":"1","executavel":"a","servidor":["h",1],"arquivos":[]})";
    auto m = interpretar_manifesto(texto);
    ASSERT_TRUE(m) << m.erro();
    EXPECT_EQ(m->versao, "1");

    // Cut short, or badly closed, it still fails cleanly.
    std::string aberto = R"({"x":)" + std::string(1 << 20, '{');
    // The first inner brace is character 6; the 7th stands where a key must start, so the rest do
    // not matter.
    EXPECT_EQ(falha_do_manifesto(aberto), "key must be a string at line 1 column 7");
    std::string listas = R"({"x":)" + std::string(1 << 20, '[');
    EXPECT_EQ(falha_do_manifesto(listas),
              "EOF while parsing a list at line 1 column " + std::to_string(listas.size()));
    // The innermost open bracket is the [ at 14, so the } at 15 is refused: counting depth is not
    // enough, the kind of each open bracket matters.
    std::string trocado = R"({"x":[[[{"a":[}]]]})";
    EXPECT_EQ(falha_do_manifesto(trocado), "expected value at line 1 column 15");
}

TEST(Json, PulaTodosOsTiposDeValor) {
    // Undeclared keys may repeat, as z and the inner a do here.
    const std::string texto =
        R"({"z":{"a":[1,-2.5e-3,true,false,null,"\u00e9\ud83d\ude00",{"b":{}},[]],"a":0},"z":[],)"
        // Skipped texts need only be well-formed: lone surrogate escapes pass.
        R"("s":["\udc00","\ud800x","\ud800\u0041",{"\udfff":"\ud800"}],)"
        R"("versao":"1","executavel":"a","servidor":{"host":"h","porta":1},"arquivos":[]})";
    auto m = interpretar_manifesto(texto);
    ASSERT_TRUE(m) << m.erro();
}

TEST(Json, DecodificaEscapesEUtf8) {
    auto c = interpretar_config(R"({"site":"a\"b\\c\/d\b\f\n\r\t\u0000\u00e9\ud83d\ude00ção"})");
    ASSERT_TRUE(c) << c.erro();
    // The s suffix keeps the literal's length; as a C string the expected text would end at the
    // \0.
    EXPECT_EQ(c->site, "a\"b\\c/d\b\f\n\r\t\0\xC3\xA9\xF0\x9F\x98\x80\xC3\xA7\xC3\xA3o"s);
}

TEST(Json, ValorGenericoDosArgumentos) {
    // alvo appears twice and the later one wins, so membro finds "site".
    auto v = json::ler_valor(R"({"forcar":true,"alvo":"x\"y","n":[1,{"a":null}],"alvo":"site"})");
    ASSERT_TRUE(v) << v.erro();
    ASSERT_NE(v->membro("forcar"), nullptr);
    EXPECT_TRUE(*json::como_booleano(*v->membro("forcar")));
    EXPECT_EQ(*json::como_texto(*v->membro("alvo")), "site");
    EXPECT_EQ(v->membro("falta"), nullptr);

    struct Caso {
        std::string texto;
        // The error expected from como_booleano, not a truth value.
        std::string booleano;
    };
    const Caso casos[] = {
        {R"("x")", "invalid type: string \"x\", expected a boolean"},
        {R"("a\"b\\c\nd")", "invalid type: string \"a\\\"b\\\\c\\nd\", expected a boolean"},
        {"null", "invalid type: null, expected a boolean"},
        {"1", "invalid type: integer `1`, expected a boolean"},
        {"-1", "invalid type: integer `-1`, expected a boolean"},
        {"1.5", "invalid type: floating point `1.5`, expected a boolean"},
        {"[]", "invalid type: sequence, expected a boolean"},
        {"{}", "invalid type: map, expected a boolean"},
        // C1 controls are control characters too; the characters around them are not.
        {"\"a\\u0080b\xC2\x85" "\\u009f\xC2\xA0\x7F\"",
         "invalid type: string \"a\\u{80}b\\u{85}\\u{9f}\xC2\xA0\\u{7f}\", expected a boolean"},
    };
    for (const Caso& caso : casos) {
        auto valor = json::ler_valor(caso.texto);
        ASSERT_TRUE(valor) << caso.texto;
        auto b = json::como_booleano(*valor);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.erro(), caso.booleano);
    }
    EXPECT_EQ(json::como_texto(*json::ler_valor("false")).erro(), "invalid type: boolean `false`, expected a string");

    // Nesting is bounded instead of recursing without end.
    auto fundo = json::ler_valor(std::string(100000, '['));
    ASSERT_FALSE(fundo);
    // Unlike skipped values, generic ones have a depth limit: the 129th bracket ends the reading,
    // while the 100 levels below are accepted.
    EXPECT_EQ(fundo.erro(), "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(json::ler_valor(std::string(100, '[') + std::string(100, ']')));
    EXPECT_EQ(json::ler_valor("{} x").erro(), "trailing characters at line 1 column 4");
}

TEST(Json, FormataReais) {
    // Whole numbers keep ".0" and small ones get no exponent. 2^64 is written with the 17 digits
    // that are enough to read the same double back, 18446744073709552, then filled with zeros.
    EXPECT_EQ(json::formatar_real(1000.0), "1000.0");
    EXPECT_EQ(json::formatar_real(1.5), "1.5");
    EXPECT_EQ(json::formatar_real(-0.0), "-0.0");
    EXPECT_EQ(json::formatar_real(1e-7), "0.0000001");
    EXPECT_EQ(json::formatar_real(18446744073709551616.0), "18446744073709552000.0");
}

TEST(Json, EscreveTextosCompactos) {
    EXPECT_EQ(texto_json("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f" "ção"),
              "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f" "ção\"");
    // The length is explicit because "\0" taken as a C string would be empty.
    EXPECT_EQ(texto_json(std::string_view("\0", 1)), "\"\\u0000\"");
}

}  // namespace
}  // namespace pellomar
