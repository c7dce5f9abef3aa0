/*
 * Checks which addresses count as the page's own and what the scheme answers for them. The first
 * test needs no context, since the origin is judged from the address alone. The second builds the
 * real context and compares answers with its table, so it relies on "/index.html" and "/app.js"
 * being keys there.
 */
#include "esquema.h"

#include <gtest/gtest.h>

namespace pellomar::janela {
namespace {

TEST(Esquema, SoAOrigemDaPaginaELocal) {
    struct Caso {
        const char* endereco;
        bool local;
    };
    const Caso casos[] = {
        {"pellomar://localhost/index.html", true},  {"pellomar://localhost/", true},
        {"pellomar://localhost:80/index.html", false}, {"pellomar://eu@localhost/index.html", false},
        {"pellomar://outro/index.html", false},     {"http://localhost/index.html", false},
        {"http://127.0.0.1:9/outra.html", false},   {"about:blank", false},
        {"", false},
    };
    for (const auto& caso : casos) EXPECT_EQ(da_pagina_local(caso.endereco), caso.local) << caso.endereco;
}

TEST(Esquema, RespondeDaTabelaComAPoliticaNoHtml) {
    Contexto contexto = criar_contexto();
    auto pagina = responder(contexto, "pellomar://localhost/index.html");
    // Stops the test here when there is no answer, because the lines below dereference the
    // optional.
    ASSERT_TRUE(pagina.has_value());
    EXPECT_EQ(pagina->tipo, "text/html; charset=utf-8");
    EXPECT_EQ(pagina->bytes, *contexto.ativos->ler("/index.html"));
    ASSERT_TRUE(pagina->politica.has_value());
    EXPECT_EQ(*pagina->politica, politica_com_hashes(contexto.registro.politica,
                                                     contexto.ativos->hashes_da_pagina("/index.html")));
    // The comparison above would also hold if the page had no hashes; this demands at least one in
    // script-src.
    EXPECT_NE(pagina->politica->find("script-src 'self' 'sha256-"), std::string::npos);

    // The query is not part of the key, so this finds "/app.js"; a script carries no policy.
    auto script = responder(contexto, "pellomar://localhost/app.js?x=1");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->tipo, "text/javascript; charset=utf-8");
    EXPECT_FALSE(script->politica.has_value());

    // Keys are compared byte for byte: an escaped spelling of a key is another key.
    for (const char* endereco : {"pellomar://localhost/index.htm", "pellomar://localhost/", "pellomar://outro/index.html",
                                 "pellomar://localhost/INDEX.HTML", "pellomar://localhost/index%2Ehtml",
                                 "pellomar://localhost/%69ndex.html", "pellomar://localhost/img%2Ffundo.jpg",
                                 "pellomar://localhost/img/../index.html"})
        EXPECT_FALSE(responder(contexto, endereco).has_value()) << endereco;
}

}  // namespace
}  // namespace pellomar::janela
