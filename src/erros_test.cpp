/*
 * Pins the exact wording of two site failure texts, including where each template places its
 * arguments.
 */
#include "erros.h"

#include <gtest/gtest.h>

namespace pellomar {

TEST(Erros, SiteTemplates) {
    EXPECT_EQ(erros::site_respondeu(503, "http://a/x").texto, "o site respondeu 503 em http://a/x");
    EXPECT_EQ(erros::sem_conversa_com_o_site("http://a/x", "host not found").texto,
              "não deu para falar com o site (http://a/x): host not found");
}

}  // namespace pellomar
