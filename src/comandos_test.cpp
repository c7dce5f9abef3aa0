/*
 * Sends commands through a fake host and compares the whole reply: "ok " with the JSON, "erro "
 * with the text, or nothing for an unknown name. The tests then look at the launcher's state, the
 * disk and the recorded exits, to show what a refused command left alone. Each test, and each row
 * of a table, builds its own Bancada, so no launcher state carries over.
 */
#include "comandos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../tests/apoio/comandos_falsos.h"
#include "pastas.h"
#include "registros.h"

namespace pellomar {
namespace {

// Nothing for a missing file, as opposed to an empty text for an empty one; the refusal cases
// depend on that difference.
std::optional<std::string> ler(const std::filesystem::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) return std::nullopt;
    std::stringstream texto;
    texto << arquivo.rdbuf();
    return texto.str();
}

// The text is escaped, so a typed quote or tab reaches the command as valid JSON.
std::string argumento_site(std::string_view site) { return "{\"site\":" + texto_json(site) + "}"; }

TEST(SalvarSite, Normalizacao) {
    const std::string padrao = SITE_PADRAO;
    const std::string recusa = "erro Endereço inválido. Use algo como " + padrao;
    struct Caso {
        std::string digitado;
        std::optional<std::string> gravado;  // nothing: refused, no file
    };
    const Caso casos[] = {
        {"", ""},
        {" \t\n ", ""},
        {"///", ""},
        {"  jogo.exemplo/ ", "http://jogo.exemplo"},
        {"http://", "http://http:"},
        {"https://jogo.exemplo//", "https://jogo.exemplo"},
        {"\u3000https://x.test/\u00a0", "https://x.test"},
        {padrao + "/", ""},
        {"  " + padrao + " ", ""},
        {"HTTP://jogo.exemplo", std::nullopt},
        {"ftp://jogo.exemplo", std::nullopt},
        {"http://jogo exemplo", std::nullopt},
        {"http://jogo\"exemplo", std::nullopt},
        {"http://jogo\u2028exemplo", std::nullopt},
        {"jogo.exemplo /", std::nullopt},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.digitado);
        teste::Bancada host;
        // Both fields are filled beforehand, so that a save that clears them can be told from a
        // refusal that leaves them.
        host.launcher().manifesto = Manifesto{};
        host.launcher().pendentes = {Arquivo{"a", 1, "h"}};
        const auto resposta = host.chamar("salvar_site", argumento_site(caso.digitado));
        const auto arquivo = ler(host.pasta_launcher() / "launcher.json");
        if (caso.gravado) {
            // For the default, the file holds the empty text while the reply carries the full
            // address.
            const std::string efetivo = caso.gravado->empty() ? padrao : *caso.gravado;
            EXPECT_EQ(resposta, "ok " + texto_json(efetivo));
            EXPECT_EQ(arquivo, escrever_json(Config{*caso.gravado}));
            EXPECT_FALSE(host.launcher().manifesto.has_value());
            EXPECT_TRUE(host.launcher().pendentes.empty());
        } else {
            EXPECT_EQ(resposta, recusa);
            EXPECT_FALSE(arquivo.has_value());
            EXPECT_TRUE(host.launcher().manifesto.has_value());
            EXPECT_EQ(host.launcher().pendentes.size(), 1u);
        }
        // The flag must come back on success and on refusal alike, or the next command would be
        // told the launcher is busy.
        EXPECT_FALSE(host.launcher().trabalhando.load());
    }
}

TEST(SalvarSite, OcupadoNaoMudaNada) {
    teste::Bancada host;
    host.launcher().trabalhando = true;
    host.launcher().manifesto = Manifesto{};
    EXPECT_EQ(host.chamar("salvar_site", argumento_site("x.test")),
              "erro O launcher já está trabalhando, espere terminar.");
    // The refused call never took the flag, so it must not clear it.
    EXPECT_TRUE(host.launcher().trabalhando.load());
    EXPECT_TRUE(host.launcher().manifesto.has_value());
    EXPECT_FALSE(std::filesystem::exists(host.pasta_launcher() / "launcher.json"));
}

TEST(Despacho, TextosDoHostParaArgumentos) {
    teste::Bancada host;
    host.launcher().trabalhando = true;  // untouched by an argument failure
    // The launcher is marked busy, yet the argument's error is the one returned, because arguments
    // are read first.
    EXPECT_EQ(host.chamar("abrir", std::nullopt),
              "erro command abrir expected a value for key alvo but the IPC call used a bytes payload");
    EXPECT_EQ(host.chamar("verificar", std::nullopt),
              "erro command verificar expected a value for key forcar but the IPC call used a bytes payload");
    EXPECT_EQ(host.chamar("salvar_site", "{}"), "erro command salvar_site missing required key site");
    EXPECT_EQ(host.chamar("verificar", R"({"forcar":null})"),
              "erro invalid args `forcar` for command `verificar`: invalid type: null, expected a boolean");
    EXPECT_TRUE(host.launcher().trabalhando.load());
    EXPECT_TRUE(host.agente->enderecos.empty());
    // Names are compared exactly, so another case or a trailing space finds no command and no
    // reply is sent.
    EXPECT_EQ(host.chamar("INICIO", "{}"), std::nullopt);
    EXPECT_EQ(host.chamar("inicio ", "{}"), std::nullopt);
}

TEST(Despacho, ExcecaoNaTarefaViraTextoDoHost) {
    teste::Bancada host;
    // The exception leaves the check and is caught by the task wrapper, which must still answer
    // the call.
    host.agente->antes = [] { throw std::runtime_error("falhou \"aqui\""); };
    const auto resposta = host.chamar("verificar", R"({"forcar":false})");
    ASSERT_TRUE(resposta.has_value());
    // The task number comes from a counter shared by the whole process and depends on which tests
    // ran earlier, so only the text around it is compared.
    EXPECT_TRUE(resposta->starts_with("erro task ")) << *resposta;
    EXPECT_TRUE(resposta->ends_with(R"( panicked with message "falhou \"aqui\"")")) << *resposta;
    // The check gave the busy flag back on the way out.
    EXPECT_FALSE(host.launcher().trabalhando.load());
}

TEST(Jogar, ManifestoComExecutavelFora) {
    teste::Bancada host;
    host.launcher().manifesto = Manifesto{};
    host.launcher().manifesto->executavel = "bin/../../x.exe";
    // From the game folder, `bin/..` leads back to it and the second `..` leads above it.
    EXPECT_EQ(host.chamar("jogar", "{}"), "erro caminho inválido no manifesto: bin/../../x.exe");
    host.launcher().trabalhando = true;
    // The same manifest now gives another error, since the busy flag is tested before the path.
    EXPECT_EQ(host.chamar("jogar", "{}"), "erro Espere o launcher terminar.");
    EXPECT_TRUE(host.host.saidas().empty());
}

// A program that the check confirmed gets its owner's run bit, however it got
// into place; a file that no verified entry names is started as it is.
TEST(Jogar, OProgramaConferidoGanhaOBitDeExecucao) {
    struct Caso {
        std::optional<std::string> executavel;  // nothing: no manifest
        std::vector<std::string> listados;
        // Where the script really lies, which may be spelled differently from the manifest's
        // names.
        const char* no_disco;
        bool roda;
    };
    // The second row differs as text but matches once normalised. In the fourth the manifest lists
    // only another file, and in the fifth there is no manifest, so the default name is used and no
    // bit is given.
    const Caso casos[] = {
        {"bin/jogo", {"dados.bin", "bin/jogo"}, "bin/jogo", true},
        {"bin/./jogo", {"bin\\jogo"}, "bin/jogo", true},
        {"bin/jogo/", {"bin//jogo"}, "bin/jogo", true},
        {"bin/jogo", {"bin/outro"}, "bin/jogo", false},
        {std::nullopt, {}, "otclient.exe", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.no_disco);
        teste::Bancada host;
        if (caso.executavel) {
            host.launcher().manifesto = Manifesto{};
            host.launcher().manifesto->executavel = *caso.executavel;
            // Size 10 is the length of the script below, nine characters and a newline. The hash
            // can stay empty because jogar compares only names.
            for (const auto& p : caso.listados) host.launcher().manifesto->arquivos.push_back(Arquivo{p, 10, ""});
        }
        const auto programa = host.pasta_launcher() / "jogo" / caso.no_disco;
        std::filesystem::create_directories(programa.parent_path());
        // The temporary stream closes at the end of the statement, so the script is complete and
        // no longer open for writing when it is started.
        std::ofstream(programa) << "#!/bin/sh\n";
        // Set explicitly, so the starting mode does not depend on the umask.
        std::filesystem::permissions(programa, std::filesystem::perms(0644));

        const auto resposta = host.chamar("jogar", "{}");
        const auto modo = std::filesystem::status(programa).permissions();
        if (caso.roda) {
            EXPECT_EQ(resposta, "ok null");
            // 0644 plus the owner's run bit, 0100, is 0744; group and others gain nothing.
            EXPECT_EQ(modo, std::filesystem::perms(0744));
            EXPECT_EQ(host.host.saidas(), std::vector<int>{0});
        } else {
            // With no run bit at all the system refuses to start the file, even for root.
            EXPECT_EQ(resposta, "erro Não deu para abrir o jogo: Permission denied (os error 13)");
            EXPECT_EQ(modo, std::filesystem::perms(0644));
            EXPECT_TRUE(host.host.saidas().empty());
        }
    }
}

}  // namespace
}  // namespace pellomar
