/*
 * Checks the launcher's start-up data and the functions that interpret it. Some tests build the
 * real context, asset table and permission set and compare them with fixed expectations; others
 * feed small hand-made inputs to the version reader, the policy builder, the permission decision
 * and the wildcard matcher. The asset tests also read the page folder named by
 * PELLOMAR_PAGINA_USADA, so that folder must hold the same files that were built into the program.
 * A deliberate change to the identity, the policy, the page or the permissions needs its
 * expectation changed here as well.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "contexto.h"

namespace pellomar {
namespace {

// Binary mode keeps the bytes exact for comparison and hashing. A missing file gives an empty
// string, so it appears as a content mismatch and not as an open error.
std::string ler_arquivo(const std::filesystem::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    std::ostringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

TEST(Contexto, IdentidadeJanelaEPacote) {
    Contexto contexto = criar_contexto();
    const auto& id = contexto.registro.identidade;
    EXPECT_EQ(id.identificador, "br.pellomar.launcher");
    EXPECT_EQ(id.versao, "1.0.1");
    ASSERT_EQ(contexto.registro.janelas.size(), 1u);
    const ConfigDaJanela* janela = contexto.janela("main");
    ASSERT_NE(janela, nullptr);
    // Labels are compared byte by byte, so a different case finds no window.
    EXPECT_EQ(contexto.janela("Main"), nullptr);
    EXPECT_EQ(janela->titulo, "Pellomar Tirvo");
    EXPECT_EQ(janela->largura, 960);
    EXPECT_EQ(janela->altura, 600);
    EXPECT_FALSE(janela->moldura);
    EXPECT_FALSE(janela->redimensionavel);
    EXPECT_FALSE(janela->maximizavel);
    EXPECT_EQ(janela->fundo, (std::array<uint8_t, 4>{14, 11, 16, 255}));
    EXPECT_EQ(contexto.pacote.nome, "Pellomar");
    EXPECT_EQ(contexto.pacote.pacote, "pellomar-launcher");
    EXPECT_EQ(contexto.pacote.versao.maior, 1u);
    EXPECT_EQ(contexto.pacote.versao.menor, 0u);
    EXPECT_EQ(contexto.pacote.versao.correcao, 1u);
    EXPECT_TRUE(contexto.pacote.versao.pre.empty() && contexto.pacote.versao.construcao.empty());
    ASSERT_EQ(contexto.scripts_globais.size(), 1u);
    EXPECT_NE(contexto.scripts_globais[0].find("__PELLOMAR__"), std::string::npos);
    ASSERT_TRUE(contexto.icone.has_value());
    EXPECT_EQ(contexto.icone->largura, 128);
    // Four bytes per pixel: 128 x 128 x 4 = 65,536, with no padding between rows.
    EXPECT_EQ(contexto.icone->rgba.size(), 128u * 128u * 4u);
}

TEST(Contexto, PoliticaTem149Caracteres) {
    Contexto contexto = criar_contexto();
    // criar_contexto joins a 128-character base, one space and the 20-character IPC origin, which
    // makes 149. The exact text is compared as well, so a swap of equal length is still caught.
    EXPECT_EQ(contexto.registro.politica.size(), 149u);
    EXPECT_EQ(contexto.registro.politica,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
              "script-src 'self'; connect-src ipc: http://ipc.localhost");
}

TEST(Contexto, IconeSemAlfaFicaOpaco) {
    EXPECT_FALSE(decodificar_icone("not a picture").has_value());
    // A 1x1 RGB PNG (no alpha channel).
    GdkPixbuf* imagem = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
    // The colour is packed as RRGGBBAA: 0e, 0b and 10 are 14, 11 and 16. This picture has no alpha
    // channel, so the 255 expected below has to come from decodificar_icone.
    gdk_pixbuf_fill(imagem, 0x0e0b10ff);
    gchar* png = nullptr;
    gsize tamanho = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(imagem, &png, &tamanho, "png", nullptr, nullptr));
    // The argument is a view of the buffer owned by png, which may be freed once the call returns
    // because the icon holds its own pixels.
    auto icone = decodificar_icone({png, tamanho});
    g_free(png);
    g_object_unref(imagem);
    ASSERT_TRUE(icone.has_value());
    EXPECT_EQ(icone->rgba, (std::vector<uint8_t>{14, 11, 16, 255}));
}

TEST(VersaoSemantica, Leitura) {
    struct Caso {
        const char* texto;
        bool valida;
        uint64_t maior, menor, correcao;
        const char* pre;
        const char* construcao;
    };
    // Each refused text breaks one rule: too few parts, a fourth part, a leading zero, an empty
    // pre-release, a letter in a number, and no text at all. "0.0.0+x" shows that build data may
    // come without a pre-release.
    const Caso casos[] = {
        {"1.0.1", true, 1, 0, 1, "", ""},
        {"10.20.30-rc.1+build.5", true, 10, 20, 30, "rc.1", "build.5"},
        {"0.0.0+x", true, 0, 0, 0, "", "x"},
        {"1.0", false, 0, 0, 0, "", ""},
        {"1.0.1.2", false, 0, 0, 0, "", ""},
        {"01.0.1", false, 0, 0, 0, "", ""},
        {"1.0.1-", false, 0, 0, 0, "", ""},
        {"1.a.1", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
    };
    for (const auto& caso : casos) {
        auto versao = ler_versao_semantica(caso.texto);
        // The numeric columns of the refused cases are fillers; the continue below skips them.
        ASSERT_EQ(versao.has_value(), caso.valida) << caso.texto;
        if (!versao) continue;
        EXPECT_EQ(versao->maior, caso.maior);
        EXPECT_EQ(versao->menor, caso.menor);
        EXPECT_EQ(versao->correcao, caso.correcao);
        EXPECT_EQ(versao->pre, caso.pre);
        EXPECT_EQ(versao->construcao, caso.construcao);
    }
}

TEST(Ativos, GuardamOsArquivosDaPaginaPorChaveExata) {
    const TabelaDeAtivos& tabela = ativos_da_pagina();
    const std::filesystem::path pasta = PELLOMAR_PAGINA_USADA;
    // The count of 10 belongs to the folder called "ui". A build with another page folder skips
    // this check and still runs the rest.
    if (pasta.filename() == "ui") {
        EXPECT_EQ(tabela.ativos.size(), 10u);
    }
    // TabelaDeAtivos::procurar uses a binary search, which could miss keys that are present if the
    // table were out of order.
    EXPECT_TRUE(std::is_sorted(tabela.ativos.begin(), tabela.ativos.end(),
                               [](const Ativo& a, const Ativo& b) { return a.chave < b.chave; }));
    for (const auto& ativo : tabela.ativos) {
        auto bytes = tabela.ler(ativo.chave);
        ASSERT_TRUE(bytes.has_value()) << ativo.chave;
        // The leading slash has to go: joining pasta with "/index.html" would give the absolute
        // path and drop pasta altogether.
        EXPECT_EQ(*bytes, ler_arquivo(pasta / std::string(ativo.chave.substr(1)))) << ativo.chave;
    }
    // Near misses of a real key: cut short, without the slash, in another case, with a trailing
    // slash, and empty. The lookup neither normalises a path nor falls back to an index page.
    for (const char* chave : {"/index.htm", "index.html", "/INDEX.HTML", "/index.html/", "", "/"})
        EXPECT_FALSE(tabela.ler(chave).has_value()) << chave;
}

TEST(Ativos, HashDoScriptNaPolitica) {
    const TabelaDeAtivos& tabela = ativos_da_pagina();
    std::string script = ler_arquivo(std::filesystem::path(PELLOMAR_PAGINA_USADA) / "app.js");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // 32 digest bytes encode to 44 base64 characters, and EVP_EncodeBlock adds a terminating zero,
    // hence 45. That zero also lets the string be built from the pointer alone.
    unsigned char base64[45];
    EVP_EncodeBlock(base64, digest, sizeof digest);
    const std::string esperado = "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
    // Eight characters of opening quote and "sha256-", 44 of base64 and the closing quote make 53.
    ASSERT_EQ(esperado.size(), 53u);

    auto hashes = tabela.hashes_da_pagina("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].tipo, HashDePolitica::Tipo::script);
    EXPECT_EQ(hashes[0].fonte, esperado);
    EXPECT_EQ(tabela.hashes_da_pagina("/outra.html").size(), 1u);

    Contexto contexto = criar_contexto();
    // The hash joins the sources already in script-src, and the directive after it keeps its
    // place.
    EXPECT_EQ(politica_com_hashes(contexto.registro.politica, hashes),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
              "script-src 'self' " + esperado + "; connect-src ipc: http://ipc.localhost");
}

TEST(Ativos, PoliticaComHashes) {
    const std::vector<HashDePolitica> hashes{{HashDePolitica::Tipo::script, "'sha256-a'"},
                                             {HashDePolitica::Tipo::estilo, "'sha256-b'"},
                                             {HashDePolitica::Tipo::script, "'sha256-c'"}};
    // script-src-elem shares the prefix but is a different directive, so it stays untouched. Both
    // script hashes are added in list order, and the missing space after the second semicolon is
    // put in when the directives are joined again.
    EXPECT_EQ(politica_com_hashes("script-src-elem x; script-src 'self';style-src x", hashes),
              "script-src-elem x; script-src 'self' 'sha256-a' 'sha256-c'; style-src x 'sha256-b'");
    // Directives that are absent are appended at the end, scripts before styles.
    EXPECT_EQ(politica_com_hashes("default-src 'self'", hashes),
              "default-src 'self'; script-src 'sha256-a' 'sha256-c'; style-src 'sha256-b'");
    EXPECT_EQ(politica_com_hashes("default-src 'self'; script-src 'self'", {}), "default-src 'self'; script-src 'self'");
}

TEST(Permissoes, CemChavesComUmaRegraCada) {
    Permissoes permissoes = permissoes_do_launcher();
    // The total has to agree with the table by area below: 8 + 4 + 5 + 22 + 9 + 1 + 16 + 4 + 31 =
    // 100.
    ASSERT_EQ(permissoes.permitidas.size(), 100u);
    EXPECT_TRUE(permissoes.negadas.empty());
    EXPECT_TRUE(permissoes.escopos_permitidos.empty() && permissoes.escopos_negados.empty());
    std::string anterior;
    for (const auto& [chave, regras] : permissoes.permitidas) {
        EXPECT_TRUE(chave.starts_with("plugin:")) << chave;
        // Starting from an empty string, this requires strictly rising keys, which also rules out
        // duplicates.
        EXPECT_LT(anterior, chave);
        anterior = chave;
        ASSERT_EQ(regras.size(), 1u);
        ASSERT_EQ(regras[0].janelas.size(), 1u);
        EXPECT_EQ(regras[0].janelas[0].texto(), "main");
        EXPECT_TRUE(regras[0].webviews.empty());
        EXPECT_TRUE(regras[0].pagina_local);
        EXPECT_FALSE(regras[0].escopo.has_value());
    }
    std::map<std::string, int> por_area;
    // The area lies between "plugin:", seven characters long, and the bar. In
    // "plugin:window|close" the bar is at index 13, so 13 - 7 = 6 characters give "window".
    for (const auto& [chave, regras] : permissoes.permitidas) ++por_area[chave.substr(7, chave.find('|') - 7)];
    EXPECT_EQ(por_area, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                    {"path", 9}, {"resources", 1}, {"tray", 16}, {"webview", 4},
                                                    {"window", 31}}));
}

TEST(Permissoes, Decisoes) {
    Permissoes permissoes = permissoes_do_launcher();
    // The three callers differ in one respect each from a permitted one: outra_janela in the case
    // of its labels, remota in being a page that is not local.
    const Chamador local{true, "pellomar://localhost/index.html", "main", "main"};
    const Chamador outra_janela{true, "pellomar://localhost/index.html", "Main", "Main"};
    const Chamador remota{false, "http://127.0.0.1/", "main", "main"};
    struct Caso {
        const char* nome;
        const Chamador& chamador;
        Decisao decisao;
    };
    // A name without the plugin prefix yields comando for a local caller in either spelling, so
    // decidir does not tell whether such a command exists. Plugin names need an exact match in the
    // permission table, and the remote page is refused even for a plain command.
    const Caso casos[] = {
        {"verificar", local, Decisao::comando},
        {"Verificar", local, Decisao::comando},
        {"plugin:event|listen", local, Decisao::permitida},
        {"plugin:window|minimize", local, Decisao::permitida},
        {"plugin:window|close", local, Decisao::permitida},
        {"plugin:window|start_dragging", local, Decisao::permitida},
        {"plugin:window|internal_toggle_maximize", local, Decisao::permitida},
        {"plugin:window|maximize", local, Decisao::recusada},
        {"plugin:window|unminimize", local, Decisao::recusada},
        {"plugin:window|set_size", local, Decisao::recusada},
        {"plugin:webview|print", local, Decisao::recusada},
        {"plugin:Window|minimize", local, Decisao::recusada},
        {"plugin:window|minimize", outra_janela, Decisao::recusada},
        {"plugin:window|minimize", remota, Decisao::recusada},
        {"verificar", remota, Decisao::recusada},
    };
    for (const auto& caso : casos) EXPECT_EQ(decidir(permissoes, caso.nome, caso.chamador), caso.decisao) << caso.nome;

    EXPECT_EQ(nao_permitido("plugin:window|maximize").texto, "Command plugin:window|maximize not allowed by ACL");
    EXPECT_EQ(nao_encontrado("Verificar").texto, "Command Verificar not found");
}

TEST(Permissoes, RegrasRemotasENegadas) {
    Permissoes permissoes;
    // This rule admits no local page and matches by address, so the two callers below differ just
    // in the host's ending, .com against .org.
    Regra remota;
    remota.pagina_local = false;
    remota.remota.emplace("https://*.exemplo.com/*");
    remota.janelas.emplace_back("main");
    permissoes.permitidas["plugin:app|name"] = {remota};
    const Chamador de_la{false, "https://a.exemplo.com/x", "main", "main"};
    const Chamador de_outro{false, "https://a.exemplo.org/x", "main", "main"};
    EXPECT_EQ(decidir(permissoes, "plugin:app|name", de_la), Decisao::permitida);
    EXPECT_EQ(decidir(permissoes, "plugin:app|name", de_outro), Decisao::recusada);
    // The permission is still in permitidas when the same rule is added to negadas, which shows
    // that a denial wins over a grant.
    permissoes.negadas["plugin:app|name"] = {remota};
    EXPECT_EQ(decidir(permissoes, "plugin:app|name", de_la), Decisao::recusada);
}

TEST(Padrao, Curingas) {
    struct Caso {
        const char* padrao;
        const char* alvo;
        bool casa;
    };
    // A pattern has to cover the whole target, so "main" does not match "main2". The star may
    // stand for nothing, as "*" against an empty text shows, and "a*b*c" fails on "aXbYbZ" because
    // no c ends it.
    const Caso casos[] = {
        {"main", "main", true}, {"main", "Main", false}, {"main", "main2", false}, {"main", "", false},
        {"*", "", true},        {"m*", "main", true},    {"*n", "main", true},     {"m?in", "main", true},
        {"m*i*", "mxxixx", true}, {"a*b*c", "aXbYbZ", false}, {"", "", true},
    };
    for (const auto& caso : casos) EXPECT_EQ(Padrao(caso.padrao).casa(caso.alvo), caso.casa) << caso.padrao << " " << caso.alvo;
}

}  // namespace
}  // namespace pellomar
