/*
 * Checks the version reader and the launcher filter built on it, each against a table of inputs.
 * The first table fixes how odd text becomes numbers, and the second shows what those numbers mean
 * for the offer.
 */
#include "versao.h"

#include <gtest/gtest.h>

namespace pellomar {
namespace {

TEST(Versao, Partes) {
    struct Caso {
        std::string texto;
        std::vector<uint64_t> partes;
    };
    // Literals are split after some hex escapes because a following digit would join the escape.
    // 18446744073709551615 is the largest uint64_t; one more overflows and gives 0.
    const Caso casos[] = {
        {"1.0.1", {1, 0, 1}},
        {"", {0}},
        {"1..2", {1, 0, 2}},
        {"1.0.1.", {1, 0, 1, 0}},
        {".", {0, 0}},
        {"1.0.1-beta", {1, 0, 0}},
        {"v2.0", {0, 0}},
        {" 1 . 0 . 2 ", {1, 0, 2}},
        {"\t1\xC2\xA0.\xE3\x80\x80" "0\xE2\x80\xA8.\xC2\x85" "2\r\n", {1, 0, 2}},
        {"+1.0.2", {1, 0, 2}},
        {"++1", {0}},
        {"+", {0}},
        {"-", {0}},
        {"-1", {0}},
        {"1 2", {0}},
        {"\xE2\x80\x8B" "1", {0}},  // zero-width space is no white space
        {"18446744073709551615", {18446744073709551615u}},
        {"18446744073709551616", {0}},
        {"99999999999999999999.1", {0, 1}},
        {"007", {7}},
    };
    for (const Caso& caso : casos) EXPECT_EQ(partes_da_versao(caso.texto), caso.partes) << caso.texto;
}

TEST(Versao, LauncherNovo) {
    struct Caso {
        std::string versao;
        bool novo;
    };
    // These results hold while VERSAO_DO_LAUNCHER reads as 1.0.1; at 1.0.2, for example, the first
    // row would turn false.
    const Caso casos[] = {
        {"1.0.2", true},  {"1.1", true},       {"2", true},          {"1.0.10", true},     {"1.0.1.0", true},
        {" 1 . 0 . 2 ", true}, {"+1.0.2", true}, {"1..2", true},      {"1.0.1.", true},     {"1.0.1", false},
        {"1.0", false},   {"1", false},        {"0.9.9", false},     {"1.0.1-beta", false}, {"x2.0", false},
        {"", false},      {"99999999999999999999", false},
    };
    for (const Caso& caso : casos) {
        InfoLauncher info{caso.versao, "inst.exe", "ab", 1};
        auto r = filtrar_launcher_novo(info);
        EXPECT_EQ(r.has_value(), caso.novo) << caso.versao;
        if (r) {
            EXPECT_EQ(r->arquivo, "inst.exe");
        }
    }
    // No offer at all is also no update.
    EXPECT_FALSE(filtrar_launcher_novo(std::nullopt));
}

}  // namespace
}  // namespace pellomar
