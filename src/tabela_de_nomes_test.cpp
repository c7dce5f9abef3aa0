#include "tabela_de_nomes.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

namespace pellomar {
namespace {

TEST(TabelaDeNomes, GuardaOPrimeiroDeCadaNome) {
    TabelaDeNomes tabela(2);
    EXPECT_FALSE(tabela.primeiro("a", {0, false}));
    EXPECT_FALSE(tabela.primeiro("a/b", {1, false}));
    EXPECT_FALSE(tabela.primeiro("a/b/c", {2, true}));
    auto a = tabela.primeiro("a", {7, true});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entrada, 0u);
    EXPECT_FALSE(a->pasta);
    // Past half full the table grows and still finds every name.
    std::deque<std::string> nomes;
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_FALSE(tabela.primeiro(nomes.emplace_back(std::string(1, 'n').append(std::to_string(i))), {i, true}));
    }
    for (size_t i = 0; i < 100; ++i) {
        auto nome = tabela.primeiro(nomes[i], {0, false});
        ASSERT_TRUE(nome) << i;
        EXPECT_EQ(nome->entrada, i);
        EXPECT_TRUE(nome->pasta);
    }
    EXPECT_GE(tabela.vagas(), 2 * 103u);
    auto c = tabela.primeiro("a/b/c", {0, false});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->entrada, 2u);
}

// Names chosen so that std::hash puts them all in one slot of the table:
// probing that hash as it is walks one long run for every name.
TEST(TabelaDeNomes, NomesQueColidemNoHashSeEspalham) {
    constexpr size_t ENTRADAS = 300;
    TabelaDeNomes tabela(ENTRADAS);
    const size_t mascara = tabela.vagas() - 1;
    std::deque<std::string> nomes;
    for (uint64_t i = 0; nomes.size() < ENTRADAS; ++i) {
        std::string nome = std::string(1, 'f').append(std::to_string(i));
        if ((std::hash<std::string_view>{}(nome) & mascara) == 0) nomes.push_back(std::move(nome));
    }
    for (size_t i = 0; i < ENTRADAS; ++i) ASSERT_FALSE(tabela.primeiro(nomes[i], {i, false}));
    ASSERT_EQ(tabela.vagas(), mascara + 1);
    // Spread names need about 1.5 looks each at this load; colliding ones 150.
    EXPECT_LT(tabela.sondagens(), 3 * ENTRADAS);
}

}  // namespace
}  // namespace pellomar
