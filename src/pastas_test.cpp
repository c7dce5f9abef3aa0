/*
 * Checks where the launcher keeps its data, which site address it settles on and which manifest
 * paths it accepts. HostDePastas supplies the base folder, or the failure to find one, and the
 * functions under test build on that answer. The folder and settings tests work on real files
 * inside a temporary folder, while the caminho_tmp and caminho_seguro tests compare path text
 * without touching the disk. The expected system messages and separators are those of Linux.
 */
#include "pastas.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "../tests/apoio/pasta_temporaria.h"
#include "compilacao.h"

namespace pellomar {
namespace {

namespace fs = std::filesystem;

// Only the path resolver matters here.
class HostDePastas : public Host {
public:
    // Takes a path or an Erro, so the same fake serves both the working and the failing host.
    explicit HostDePastas(Resultado<fs::path> local) : local_(std::move(local)) {}
    // There is no Launcher to return here, so a test that came to need one would end the program
    // at once.
    Launcher& launcher() override { std::abort(); }
    void emitir(std::string_view, const std::string&) override {}
    void sair(int) override {}
    void em_segundo_plano(std::function<void()> trabalho) override { trabalho(); }
    Resultado<fs::path> pasta_local_de_dados() override { return local_; }

private:
    Resultado<fs::path> local_;
};

TEST(Pastas, SitePadraoVemDaCompilacao) {
    EXPECT_STREQ(SITE_PADRAO, PELLOMAR_SITE_PADRAO);
    EXPECT_EQ(std::string_view(SITE_PADRAO).substr(0, 7), "http://");
    EXPECT_NE(std::string_view(SITE_PADRAO).back(), '/');
}

TEST(Pastas, PastaDoLauncherCriadaComAsMaes) {
    teste::PastaTemporaria tmp;
    // Neither a nor b exists yet: mkdir of the full path fails with ENOENT, and criar_pastas then
    // makes the parents first, from the top down.
    HostDePastas app(tmp / "a" / "b");
    auto pasta = pasta_do_launcher(app);
    ASSERT_TRUE(pasta) << pasta.erro();
    EXPECT_EQ(*pasta, tmp / "a" / "b" / "br.pellomar.launcher");
    EXPECT_TRUE(fs::is_directory(*pasta));
    // Again, existing; and again after it was deleted.
    EXPECT_TRUE(pasta_do_launcher(app));
    fs::remove_all(*pasta);
    EXPECT_TRUE(pasta_do_launcher(app));
    EXPECT_TRUE(fs::is_directory(*pasta));

    auto jogo = pasta_do_jogo(app);
    ASSERT_TRUE(jogo);
    EXPECT_EQ(*jogo, *pasta / "jogo");
    EXPECT_FALSE(fs::exists(*jogo));  // only computed
}

TEST(Pastas, PastaDoLauncherFalhas) {
    HostDePastas sem_pasta(Erro{"unknown path"});
    // pasta_do_launcher adds the prefix, and pasta_do_jogo passes that error on without adding a
    // second one.
    EXPECT_EQ(pasta_do_launcher(sem_pasta).erro(), "pasta do launcher: unknown path");
    EXPECT_EQ(pasta_do_jogo(sem_pasta).erro(), "pasta do launcher: unknown path");

    teste::PastaTemporaria tmp;
    std::ofstream(tmp / "arquivo") << "x";
    // The base is a file, so mkdir fails with ENOTDIR rather than ENOENT and no parent is
    // attempted.
    HostDePastas bloqueado(tmp / "arquivo");
    EXPECT_EQ(pasta_do_launcher(bloqueado).erro(),
              "não deu para criar " + (tmp / "arquivo" / "br.pellomar.launcher").string() +
                  ": Not a directory (os error 20)");
    // The folder's own name taken by a file.
    std::ofstream(tmp / "br.pellomar.launcher") << "x";
    // Here mkdir fails with EEXIST, which criar_pastas forgives only when the existing name is a
    // folder.
    HostDePastas tomado(tmp.caminho());
    EXPECT_EQ(pasta_do_launcher(tomado).erro(),
              "não deu para criar " + (tmp / "br.pellomar.launcher").string() + ": File exists (os error 17)");
}

TEST(Pastas, PastaDoLauncherPeloAmbiente) {
    teste::PastaTemporaria tmp;
    // XDG_DATA_HOME takes precedence over HOME, so it must be out of the way for HOME to decide
    // the result.
    teste::VariavelDeAmbiente xdg("XDG_DATA_HOME", nullptr);
    teste::VariavelDeAmbiente home("HOME", tmp.caminho().c_str());
    HostDePastas base(Erro{""});
    Host& app = base;
    // The host's own resolver, not the fake's.
    auto pasta = app.Host::pasta_local_de_dados();
    ASSERT_TRUE(pasta);
    EXPECT_EQ(*pasta, tmp / ".local" / "share");
}

TEST(Pastas, LerSite) {
    const std::string padrao = SITE_PADRAO;
    // A list is accepted with the site as its first element, and spaces inside the address are
    // kept. A repeated site, a byte order mark or anything but whitespace after the value gives
    // the default. Invalid UTF-8 does so only in site itself, not in a skipped field.
    struct Caso {
        std::string conteudo;
        std::string esperado;
    } casos[] = {
        {R"({"site":"http://10.0.0.1:80"})", "http://10.0.0.1:80"},
        {" \n{\"site\":\"https://x.example\"}\r\n\t", "https://x.example"},
        {R"({"site":""})", padrao},
        {"{}", padrao},
        {R"([""])", padrao},
        {R"(["http://a"])", "http://a"},
        {R"({"outra":[1,{"a":null}],"site":"http://b"})", "http://b"},
        {R"({"site":"http://a","site":"http://b"})", padrao},
        {R"({"site":" http://c/ "})", " http://c/ "},
        {R"({"site":"http://a"}x)", padrao},
        {R"({"site":null})", padrao},
        {R"({"site":1})", padrao},
        {"{\"site\":\"http://\xff\"}", padrao},
        {"{\"outra\":\"\xff\",\"site\":\"http://d\"}", "http://d"},
        {"", padrao},
        {"\xef\xbb\xbf{\"site\":\"http://e\"}", padrao},
    };
    teste::PastaTemporaria tmp;
    HostDePastas app(tmp.caminho());
    // This call also creates br.pellomar.launcher. The loop depends on it, because an ofstream
    // does not create folders and its failure to open would go unnoticed.
    EXPECT_EQ(*ler_site(app), padrao);  // no file yet
    for (const auto& caso : casos) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before ler_site reads it. Each case truncates the one before, and binary mode keeps the
        // bytes as given.
        std::ofstream(tmp / "br.pellomar.launcher" / "launcher.json", std::ios::binary) << caso.conteudo;
        auto site = ler_site(app);
        ASSERT_TRUE(site) << site.erro();
        EXPECT_EQ(*site, caso.esperado) << caso.conteudo;
    }
    // A folder where the file should be cannot be read: the default.
    fs::remove(tmp / "br.pellomar.launcher" / "launcher.json");
    fs::create_directory(tmp / "br.pellomar.launcher" / "launcher.json");
    EXPECT_EQ(*ler_site(app), padrao);
}

TEST(Pastas, LerSiteSemPastaDoLauncher) {
    HostDePastas app(Erro{"unknown path"});
    // Trouble with the folder, unlike trouble with the file, is returned as an error and not
    // replaced by the default site.
    EXPECT_EQ(ler_site(app).erro(), "pasta do launcher: unknown path");
}

TEST(Pastas, CaminhoTmp) {
    // Just the last component counts, and in it the last dot: a.b.c is cut to "a.b." and becomes
    // a.b.tmp. A dot in first place starts a hidden name, not an extension, so .oculto gets ".tmp"
    // appended.
    struct Caso {
        const char* caminho;
        const char* esperado;
    } casos[] = {
        {"/d/launcher.json", "/d/launcher.tmp"},
        {"/d/estado.json", "/d/estado.tmp"},
        {"/d/sem-ponto", "/d/sem-ponto.tmp"},
        {"/d/.oculto", "/d/.oculto.tmp"},
        {"/d/a.b.c", "/d/a.b.tmp"},
        {"/d.x/nome", "/d.x/nome.tmp"},
        {"rel", "rel.tmp"},
    };
    for (const auto& caso : casos) EXPECT_EQ(caminho_tmp(caso.caminho).string(), caso.esperado) << caso.caminho;
}

TEST(Pastas, CaminhoSeguro) {
    // Empty components are dropped, and so is "." after a first real name, which is why a/./b
    // passes and ./a does not. A component is refused when it is exactly "..", so "..." and "..a"
    // are ordinary names. A colon anywhere or a leading separator of either kind is refused.
    struct Caso {
        const char* base;
        const char* relativo;
        const char* esperado;  // nullptr: refused
    } casos[] = {
        {"/jogo", "otclient.exe", "/jogo/otclient.exe"},
        {"/jogo", "data/things/1098/pellomar.spr", "/jogo/data/things/1098/pellomar.spr"},
        {"/jogo", "data\\sprites\\a.png", "/jogo/data/sprites/a.png"},
        {"/jogo", "a//b", "/jogo/a/b"},
        {"/jogo", "a\\\\b", "/jogo/a/b"},
        {"/jogo", "a/./b", "/jogo/a/b"},
        {"/jogo", "a/.", "/jogo/a"},
        {"/jogo", "a/", "/jogo/a"},
        {"/jogo", "a/.../b", "/jogo/a/.../b"},
        {"/jogo", "...", "/jogo/..."},
        {"/jogo", ".oculto/a", "/jogo/.oculto/a"},
        {"/jogo", "..a/b..", "/jogo/..a/b.."},
        {"/jogo/", "a.txt", "/jogo/a.txt"},
        {"/jogo", "", nullptr},
        {"/jogo", "C:\\Windows\\x.dll", nullptr},
        {"/jogo", "C:x", nullptr},
        {"/jogo", "a/b:c", nullptr},
        {"/jogo", "/etc/passwd", nullptr},
        {"/jogo", "\\a", nullptr},
        {"/jogo", "\\\\servidor\\share\\x", nullptr},
        {"/jogo", "\\\\?\\C:\\x", nullptr},
        {"/jogo", "//servidor/x", nullptr},
        {"/jogo", ".", nullptr},
        {"/jogo", "./a", nullptr},
        {"/jogo", ".\\a", nullptr},
        {"/jogo", "..", nullptr},
        {"/jogo", "../a", nullptr},
        {"/jogo", "a/../b", nullptr},
        {"/jogo", "a\\..\\b", nullptr},
        {"/jogo", "a/..", nullptr},
        {"/jogo", "a//..//", nullptr},
    };
    for (const auto& caso : casos) {
        auto caminho = caminho_seguro(caso.base, caso.relativo);
        if (caso.esperado) {
            ASSERT_TRUE(caminho) << caso.relativo;
            // Compared as text because fs::path equality treats a//b and a/b as the same, which
            // would hide a spelling left as it was.
            EXPECT_EQ(caminho->string(), caso.esperado);
        } else {
            ASSERT_FALSE(caminho) << caso.relativo;
            // The message repeats the manifest's own spelling, backslashes included.
            EXPECT_EQ(caminho.erro(), std::string("caminho inválido no manifesto: ") + caso.relativo);
        }
    }
}

TEST(Pastas, CaminhoSeguroRecusaNul) {
    // The length 4 covers a, NUL, slash and b; without it the string would end at the NUL and be
    // the valid path "a".
    const std::string relativo("a\0/b", 4);
    auto caminho = caminho_seguro("/jogo", relativo);
    ASSERT_FALSE(caminho);
    EXPECT_EQ(caminho.erro(), "caminho inválido no manifesto: " + relativo);
}

}  // namespace
}  // namespace pellomar
