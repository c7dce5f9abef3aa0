/*
 * Runs the self-update against a test web server with a small shell script as the installer, and
 * checks what was started, what stays on disk and whether the host was asked to exit. A scenario
 * first points the environment at its own temporary folders, then `publicar` puts an installer on
 * the site and its record in the launcher, and then the task runs. The started script reports back
 * through a file, since it runs as a separate process. One group of tests has a private runtime
 * folder and the other has to use the shared temporary one, and the two differ in what a failure
 * leaves behind.
 */
#include "auto_atualizar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../tests/apoio/arquivos.h"
#include "../tests/apoio/host_falso.h"
#include "../tests/apoio/pasta_temporaria.h"
#include "../tests/servidor_de_teste.h"

namespace pellomar {
namespace {

namespace fs = std::filesystem;
using teste::gravar;
using teste::ler;
using teste::sha256;
using namespace std::chrono_literals;




// An installer that writes its arguments, its folder and one variable of its
// environment to the file that PELLOMAR_REGISTRO names.
const std::string INSTALADOR =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$PWD\" \"$PELLOMAR_VARIAVEL\" > \"$PELLOMAR_REGISTRO.tmp\"\n"
    "mv \"$PELLOMAR_REGISTRO.tmp\" \"$PELLOMAR_REGISTRO\"\n";

// Members are built in the order written, and that order is needed: the paths must exist before
// the environment variables take their text, and the variables are set before the constructor
// makes the host.
struct Cenario {
    teste::PastaTemporaria pasta;
    fs::path raiz = pasta / "site";
    fs::path temporaria = pasta / "runtime";
    fs::path registro = pasta / "registro.txt";
    teste::VariavelDeAmbiente runtime{"XDG_RUNTIME_DIR", temporaria.c_str()};
    // The started installer inherits this variable and learns from it where to write its report.
    teste::VariavelDeAmbiente destino{"PELLOMAR_REGISTRO", registro.c_str()};
    teste::VariavelDeAmbiente variavel{"PELLOMAR_VARIAVEL", "herdada"};
    std::optional<teste::ServidorDeTeste> servidor;
    std::optional<teste::HostFalso> host;

    Cenario() {
        fs::create_directories(raiz);
        fs::create_directory(temporaria);
        // Creating a folder leaves its permissions to the process's umask; a private runtime
        // folder has to be open to its owner alone, so they are set outright.
        fs::permissions(temporaria, fs::perms::owner_all, fs::perm_options::replace);
        servidor.emplace(raiz);
        gravar(pasta / "dados" / "br.pellomar.launcher" / "launcher.json", escrever_json(Config{servidor->endereco()}));
        host.emplace(Agente::criar(std::nullopt), Ritmo{}, pasta / "dados");
    }
    // The manifest's launcher record for `conteudo`; the site serves `servido`.
    InfoLauncher publicar(const std::string& arquivo, std::string_view conteudo,
                          std::optional<std::string_view> servido = std::nullopt) {
        // The record describes `conteudo` while the site may serve something else, which is how a
        // test produces a wrong digest or size.
        gravar(raiz / "baixar" / arquivo, servido.value_or(conteudo));
        InfoLauncher info{"9.9.9", arquivo, sha256(conteudo), conteudo.size()};
        Manifesto manifesto;
        manifesto.launcher = info;
        // Replaces the whole manifest, so a second call in the same test leaves nothing of the
        // record before. It takes no lock and must come before the task starts.
        host->launcher().manifesto = manifesto;
        return info;
    }
    // The name on disk comes from the first 12 characters of the digest and not from the published
    // name: "setup.exe" with two different contents gives two different files.
    fs::path instalador(const InfoLauncher& info) const {
        return temporaria / ("Pellomar-Setup-" + info.sha256.substr(0, 12) + ".exe");
    }
};

// No private runtime folder: the installer goes to a folder made in the shared one (TMPDIR).
struct SemRuntime : Cenario {
    // Made in the initializer because the folder must exist and its path be final before `tmpdir`
    // takes its text. The base class is complete by then, so `pasta` can be used.
    fs::path compartilhada = [this] {
        fs::create_directory(pasta / "tmp");
        return pasta / "tmp";
    }();
    teste::VariavelDeAmbiente tmpdir{"TMPDIR", compartilhada.c_str()};
    // The base class has already set this variable; members of the derived class are built later,
    // so this value is the one in force when the task runs.
    teste::VariavelDeAmbiente sem_runtime{"XDG_RUNTIME_DIR", nullptr};
};

TEST(TarefaAtualizarLauncher, StartsTheVerifiedInstallerAndExits) {
    Cenario cenario;
    auto info = cenario.publicar("Pellomar-Setup-1.2.0.exe", INSTALADOR);
    // Someone planted a link under the installer's name.
    gravar(cenario.pasta / "vitima", "intacta");
    // The digest is known in advance, so the installer's final name is too, and the link can be
    // waiting there before the download.
    fs::create_symlink(cenario.pasta / "vitima", cenario.instalador(info));

    auto resultado = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_TRUE(resultado) << resultado.erro();
    EXPECT_EQ(cenario.host->saidas(), std::vector<int>{0});
    EXPECT_FALSE(cenario.host->launcher().trabalhando.load());

    // The task returns without waiting for the installer, so the test waits for the report. The
    // script writes to a temporary name and renames it, so once the file exists it is complete.
    auto limite = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(cenario.registro) && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(20ms);
    // One line per value: the three arguments, the working folder, which is the test's own, and
    // the inherited variable.
    EXPECT_EQ(ler(cenario.registro), "/P\n/UPDATE\n/R\n" + fs::current_path().string() + "\nherdada\n");

    EXPECT_EQ(ler(cenario.pasta / "vitima"), "intacta");
    struct stat dados {};
    // `lstat` does not follow links, so a link still in place would show up as one. The intact
    // target and the regular file here show that the link was replaced and not written through.
    ASSERT_EQ(::lstat(cenario.instalador(info).c_str(), &dados), 0);
    EXPECT_TRUE(S_ISREG(dados.st_mode));
    EXPECT_EQ(dados.st_mode & 0777, 0700u);
    EXPECT_EQ(ler(cenario.instalador(info)), INSTALADOR);
}

// Without a private runtime folder the installer goes to a new folder of its
// own in the shared one, so a name made there first by someone else is no
// obstacle.
TEST(TarefaAtualizarLauncher, ANameTakenInTheSharedFolderDoesNotBlock) {
    SemRuntime cenario;
    const fs::path& compartilhada = cenario.compartilhada;
    const fs::path tomada = compartilhada / ("pellomar-launcher-" + std::to_string(geteuid()));
    fs::create_directory(cenario.pasta / "alheia");
    // A fixed folder name per user could be taken like this by someone else, and following the
    // link would put the installer in their folder.
    fs::create_directory_symlink(cenario.pasta / "alheia", tomada);

    auto info = cenario.publicar("setup.exe", INSTALADOR);
    auto resultado = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_TRUE(resultado) << resultado.erro();
    EXPECT_EQ(cenario.host->saidas(), std::vector<int>{0});
    EXPECT_TRUE(fs::is_empty(cenario.pasta / "alheia"));

    std::vector<fs::path> instaladores;
    for (const auto& pasta : fs::directory_iterator(compartilhada)) {
        // Skips the planted link; whatever else is in the shared folder was made by the task and
        // must be open to its owner alone.
        if (pasta.is_symlink()) continue;
        struct stat dados {};
        ASSERT_EQ(::lstat(pasta.path().c_str(), &dados), 0);
        EXPECT_EQ(dados.st_mode & 0777, 0700u);
        for (const auto& arquivo : fs::directory_iterator(pasta)) instaladores.push_back(arquivo.path());
    }
    ASSERT_EQ(instaladores.size(), 1u);
    // Only the file name can be predicted, because the folder is a new one for this run.
    EXPECT_EQ(instaladores[0].filename(), cenario.instalador(info).filename());
    EXPECT_EQ(ler(instaladores[0]), INSTALADOR);
}

TEST(TarefaAtualizarLauncher, RefusesBadRecordsBeforeAnyRequest) {
    Cenario cenario;
    const std::string bom = sha256("x");
    struct Caso {
        std::string arquivo;
        std::string sha256;
        bool valido;
    };
    // The digest must be exactly 64 lowercase hexadecimal characters, so 63, 65 and a capital "A"
    // are refused. Names may hold ASCII letters, digits, dot, underscore and hyphen, which rules
    // out separators, drive colons and accents; two dots in a row are accepted.
    const std::vector<Caso> casos = {
        {"", bom, false},
        {"a b.exe", bom, false},
        {"a/b.exe", bom, false},
        {"a\\b.exe", bom, false},
        {"C:b.exe", bom, false},
        {"instalação.exe", bom, false},
        {"setup.exe", bom.substr(0, 63), false},
        {"setup.exe", "A" + bom.substr(1), false},
        {"setup.exe", bom + "0", false},
        // Valid, but the site has no such file.
        {"Pellomar_Setup-1..2.exe", bom, true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.arquivo + " " + caso.sha256);
        Manifesto manifesto;
        manifesto.launcher = InfoLauncher{"2.0.0", caso.arquivo, caso.sha256, 1};
        cenario.host->launcher().manifesto = manifesto;
        // The cases share one launcher, so each failure must also release the busy flag, or the
        // next case would get the busy text instead.
        auto resultado = tarefa_atualizar_launcher(*cenario.host);
        ASSERT_FALSE(resultado);
        const std::string endereco = cenario.servidor->endereco("/baixar/" + caso.arquivo);
        EXPECT_EQ(resultado.erro(), caso.valido ? "o site respondeu 404 em " + endereco
                                                : "Dados do launcher novo inválidos no manifesto.");
    }
    // The valid name did reach the site, and a 404 is final: the request is not repeated.
    EXPECT_EQ(cenario.servidor->contagem("/baixar/Pellomar_Setup-1..2.exe"), 1u);
    EXPECT_TRUE(cenario.host->saidas().empty());

    // A manifest without a launcher record and no manifest at all give the same answer.
    cenario.host->launcher().manifesto = Manifesto{};
    auto sem_registro = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_FALSE(sem_registro);
    EXPECT_EQ(sem_registro.erro(), "O site não tem launcher novo.");
    cenario.host->launcher().manifesto.reset();
    auto sem_manifesto = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_FALSE(sem_manifesto);
    EXPECT_EQ(sem_manifesto.erro(), "O site não tem launcher novo.");

    cenario.host->launcher().trabalhando = true;
    auto ocupado = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_FALSE(ocupado);
    EXPECT_EQ(ocupado.erro(), "O launcher já está trabalhando, espere terminar.");
    // The flag belongs to the other run, so the refused call leaves it set.
    EXPECT_TRUE(cenario.host->launcher().trabalhando.load());
}

TEST(TarefaAtualizarLauncher, ABadDownloadStartsNothing) {
    Cenario cenario;
    // Same size, other bytes: deleted.
    auto trocado = cenario.publicar("setup.exe", INSTALADOR, std::string(INSTALADOR.size(), '#'));
    auto resultado = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_FALSE(resultado);
    EXPECT_EQ(resultado.erro(), "O instalador baixado não confere com o manifesto. Tente de novo mais tarde.");
    // The runtime folder existed before the run, so the folder cleanup does not apply; the digest
    // mismatch itself deletes the file.
    EXPECT_FALSE(fs::exists(cenario.instalador(trocado)));

    // Longer than announced: the partial file stays.
    auto longo = cenario.publicar("setup.exe", "12345", std::string_view("123456"));
    auto maior = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_FALSE(maior);
    EXPECT_EQ(maior.erro(), cenario.servidor->endereco("/baixar/setup.exe") + " veio maior que o esperado");
    // The download fails at the sixth byte of an announced five, before any digest is compared, so
    // neither the mismatch branch nor the folder cleanup removes the file.
    EXPECT_TRUE(fs::exists(cenario.instalador(longo)));

    // A verified file that the system cannot run stays for the user.
    auto sem_formato = cenario.publicar("setup.exe", "isto não é um programa");
    // Size and digest match here, so the failure comes from the system, which finds neither a
    // known program format nor a "#!" line.
    auto nao_abriu = tarefa_atualizar_launcher(*cenario.host);
    ASSERT_FALSE(nao_abriu);
    EXPECT_EQ(nao_abriu.erro(), "Não deu para abrir o instalador: Exec format error (os error 8)");
    EXPECT_TRUE(fs::exists(cenario.instalador(sem_formato)));

    // None of the three failures may end the launcher, since no installer took over.
    EXPECT_TRUE(cenario.host->saidas().empty());
    EXPECT_FALSE(cenario.host->launcher().trabalhando.load());
}

// Without a private runtime folder each self-update makes a folder of its own
// in the shared one; a failed update removes it with what it wrote there.
TEST(TarefaAtualizarLauncher, AFailedUpdateLeavesNoFolderInTheSharedOne) {
    SemRuntime cenario;
    const fs::path& compartilhada = cenario.compartilhada;
    const std::string endereco = cenario.servidor->endereco("/baixar/setup.exe");
    const std::string sem_formato = "isto não é um programa";
    struct Caso {
        std::string nome;
        std::string conteudo;  // what the manifest describes
        std::string servido;   // what the site serves
        std::string regras;
        std::string erro;      // the failure text, or its start
    };
    // The cases stop the update at different points: at the digest, at the response status, in the
    // middle of the body and at the start of the program.
    const std::vector<Caso> casos = {
        {"outro conteúdo", INSTALADOR, std::string(INSTALADOR.size(), '#'), "[]",
         "O instalador baixado não confere com o manifesto. Tente de novo mais tarde."},
        {"404", INSTALADOR, INSTALADOR, R"([{"caminho": "/baixar/setup.exe", "status": 404}])",
         "o site respondeu 404 em " + endereco},
        {"corpo cortado", INSTALADOR, INSTALADOR, R"([{"caminho": "/baixar/setup.exe", "cortar_apos": 20}])",
         "a conexão caiu baixando " + endereco + ": "},
        {"não abre", sem_formato, sem_formato, "[]", "Não deu para abrir o instalador: "},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        cenario.publicar("setup.exe", caso.conteudo, caso.servido);
        // The server is shared by the cases, so each sets its own rules; "[]" clears those of the
        // case before.
        cenario.servidor->regras(caso.regras);
        auto resultado = tarefa_atualizar_launcher(*cenario.host);
        ASSERT_FALSE(resultado);
        // Two of the texts end with a cause that comes from the connection or the system, so just
        // the start is compared.
        EXPECT_TRUE(resultado.erro().starts_with(caso.erro)) << resultado.erro();
        // Checked after every case, so a leftover is reported under the case that made it. Both
        // the installer or its partial file and the folder made for it must be gone.
        EXPECT_TRUE(fs::is_empty(compartilhada));
    }
    EXPECT_TRUE(cenario.host->saidas().empty());
}

}  // namespace
}  // namespace pellomar
