/*
 * Checks the Linux platform layer against the real system: paths, files, links, environment
 * variables and child processes, with the exact error texts. Most tests that touch the disk build
 * what they need inside a PastaTemporaria, and they change the environment through
 * VariavelDeAmbiente objects held in a scope. Programs are started without being waited for, so
 * their results come back through files that esperar_arquivo polls. The environment, the current
 * folder and the list of children belong to the whole process, so these tests must not run side by
 * side in one process.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../tests/apoio/pasta_temporaria.h"
#include "plataforma.h"
#include "plataforma_escrita.h"

namespace pellomar::plataforma {
namespace {

using teste::PastaTemporaria;
using teste::VariavelDeAmbiente;

// The temporary stream is destroyed at the end of the statement, so the file is written and closed
// before the next line. Linux refuses to execute a file still open for writing, which matters for
// the scripts made here.
void escrever(const fs::path& caminho, const std::string& texto) { std::ofstream(caminho, std::ios::binary) << texto; }

// A failed read comes back as its message in angle brackets, so one EXPECT_EQ can check either
// contents or an error.
std::string conteudo(const fs::path& caminho) {
    auto lido = ler_arquivo(caminho);
    return lido ? *lido : "<" + lido.erro() + ">";
}

// Waits for a file that a started process writes.
std::string esperar_arquivo(const fs::path& caminho) {
    // 500 rounds of 10 ms give the child about five seconds.
    for (int i = 0; i < 500; ++i) {
        auto lido = ler_arquivo(caminho);
        // The shell creates the output file before the command writes to it, so an existing file
        // may still be empty. The final newline marks complete output; each script must end with
        // one.
        if (lido && !lido->empty() && lido->back() == '\n') return *lido;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Has no final newline, so it cannot equal an expected output: a child that never writes fails
    // the comparison instead of hanging the test.
    return "<nada>";
}

TEST(Plataforma, ErroDoSistema) {
    EXPECT_EQ(erro_do_sistema(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(erro_do_sistema(EACCES), "Permission denied (os error 13)");
}

// An absolute XDG_DATA_HOME wins. A relative, empty or absent one is passed over for HOME, which
// must be absolute too: "relativo" with "/casa" gives "/casa/.local/share", while HOME "casa"
// falls through to the user database.
TEST(Plataforma, PastaLocalDeDados) {
    // Without a usable HOME, the home folder the user database gives.
    const passwd* usuario = ::getpwuid(::getuid());
    ASSERT_NE(usuario, nullptr);
    // Copied at once, because a later getpwuid call may overwrite the record that usuario points
    // to.
    const std::string do_usuario = std::string(usuario->pw_dir) + "/.local/share";
    struct Caso {
        const char* xdg;
        const char* home;
        std::string esperado;
    } casos[] = {
        {"/dados", "/casa", "/dados"},
        {"relativo", "/casa", "/casa/.local/share"},
        {"", "/casa", "/casa/.local/share"},
        {nullptr, "/casa", "/casa/.local/share"},
        {nullptr, "casa", do_usuario},
        {"", nullptr, do_usuario},
        {nullptr, nullptr, do_usuario},
    };
    for (const auto& caso : casos) {
        VariavelDeAmbiente xdg("XDG_DATA_HOME", caso.xdg);
        VariavelDeAmbiente home("HOME", caso.home);
        auto pasta = pasta_local_de_dados();
        // The null checks are needed because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(caso.xdg ? caso.xdg : "(none)") + " " + (caso.home ? caso.home : "(none)"));
        ASSERT_TRUE(pasta) << pasta.erro();
        EXPECT_EQ(*pasta, caso.esperado);
    }
}

TEST(Plataforma, PastaTemporariaPrivada) {
    PastaTemporaria tmp;
    // The fallback folders are made under TMPDIR, so this keeps them inside the test's own folder.
    VariavelDeAmbiente tmpdir("TMPDIR", tmp.caminho().c_str());
    // Private means a real folder, owned by the effective user, with mode exactly 0700. lstat
    // keeps a link to such a folder from passing.
    auto privada = [](const fs::path& pasta) {
        struct stat info {};
        return ::lstat(pasta.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
               (info.st_mode & 0777) == 0700;
    };

    // A runtime folder that others may enter is not used.
    fs::create_directory(tmp / "runtime");
    ::chmod((tmp / "runtime").c_str(), 0755);
    {
        VariavelDeAmbiente runtime("XDG_RUNTIME_DIR", (tmp / "runtime").c_str());
        auto pasta = pasta_temporaria_privada();
        ASSERT_TRUE(pasta) << pasta.erro();
        EXPECT_EQ(pasta->caminho.parent_path(), tmp.caminho());
        EXPECT_TRUE(privada(pasta->caminho));
        EXPECT_TRUE(pasta->feita_agora);
    }
    ::chmod((tmp / "runtime").c_str(), 0700);
    {
        // With mode 0700 the same folder is now used directly, and feita_agora is false because
        // the call did not create it.
        VariavelDeAmbiente runtime("XDG_RUNTIME_DIR", (tmp / "runtime").c_str());
        auto pasta = pasta_temporaria_privada();
        ASSERT_TRUE(pasta) << pasta.erro();
        EXPECT_EQ(pasta->caminho, tmp / "runtime");
        EXPECT_FALSE(pasta->feita_agora);
    }

    // In the shared folder every call has a new folder of its own, whatever
    // someone else made there first.
    VariavelDeAmbiente runtime("XDG_RUNTIME_DIR", nullptr);
    // Occupies the predictable name, without a random ending, with a folder open to everyone. The
    // calls below must neither fail because of it nor use it.
    const fs::path fixa = tmp / ("pellomar-launcher-" + std::to_string(geteuid()));
    fs::create_directory(fixa);
    ::chmod(fixa.c_str(), 0777);
    // Only root can give a folder away, so the case of another owner is tested only then; other
    // users keep a folder of their own with mode 0777.
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(fixa.c_str(), 65534, 65534), 0);
    }
    auto primeira = pasta_temporaria_privada();
    auto segunda = pasta_temporaria_privada();
    ASSERT_TRUE(primeira) << primeira.erro();
    ASSERT_TRUE(segunda) << segunda.erro();
    EXPECT_NE(primeira->caminho, segunda->caminho);
    for (const auto& [pasta, feita_agora] : {*primeira, *segunda}) {
        EXPECT_TRUE(feita_agora);
        EXPECT_EQ(pasta.parent_path(), tmp.caminho());
        EXPECT_TRUE(pasta.filename().string().starts_with("pellomar-launcher-")) << pasta;
        EXPECT_TRUE(privada(pasta)) << pasta;
    }

    // Covers the first TMPDIR value until the test ends. The missing parent is not created, and
    // the message shows the name pattern with its X's still in place.
    VariavelDeAmbiente sem_pasta("TMPDIR", (tmp / "falta").c_str());
    auto falha = pasta_temporaria_privada();
    ASSERT_FALSE(falha);
    EXPECT_EQ(falha.erro(), "não deu para criar " + (tmp / "falta" / "pellomar-launcher-XXXXXX").string() +
                                ": No such file or directory (os error 2)");
}

TEST(Plataforma, Metadados) {
    PastaTemporaria tmp;
    escrever(tmp / "a.bin", "12345");
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time. Its fraction is one nanosecond short of the next second, so rounding would give
    // 1700000001 where cutting gives 1700000000.
    struct timespec tempos[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "a.bin").c_str(), tempos, 0), 0);
    fs::create_symlink(tmp / "a.bin", tmp / "link");

    // The link must report the size and time of its target, so metadados follows links.
    for (const char* nome : {"a.bin", "link"}) {
        auto info = metadados(tmp / nome);
        ASSERT_TRUE(info) << info.erro();
        EXPECT_TRUE(info->regular);
        EXPECT_EQ(info->tamanho, 5u);
        EXPECT_EQ(segundos_unix(*info), 1700000000u);
    }
    fs::create_directory(tmp / "pasta");
    EXPECT_FALSE(metadados(tmp / "pasta")->regular);
    auto falta = metadados(tmp / "nada");
    ASSERT_FALSE(falta);
    EXPECT_EQ(falta.erro(), "No such file or directory (os error 2)");

    // Before 1970, even by a fraction of a second.
    struct timespec antigo[2] = {{0, UTIME_OMIT}, {-1, 500000000}};
    // -1 s plus 500000000 ns is half a second before 1970. The result is unsigned, so times before
    // 1970 become 0 instead of wrapping to a huge number.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "a.bin").c_str(), antigo, 0), 0);
    EXPECT_EQ(segundos_unix(*metadados(tmp / "a.bin")), 0u);
}

// Nanoseconds never round up, and negative seconds give 0. 4102444800 does not fit in a signed
// 32-bit number, so it catches a narrowing on the way.
TEST(Plataforma, SegundosUnix) {
    struct Caso {
        int64_t segundos;
        uint32_t nanossegundos;
        uint64_t esperado;
    } casos[] = {{0, 0, 0}, {1, 999999999, 1}, {-1, 0, 0}, {-86400, 5, 0}, {4102444800, 1, 4102444800}};
    for (const auto& caso : casos) {
        Metadados info;
        info.segundos = caso.segundos;
        info.nanossegundos = caso.nanossegundos;
        EXPECT_EQ(segundos_unix(info), caso.esperado) << caso.segundos;
    }
}

TEST(Plataforma, ArquivosInteiros) {
    PastaTemporaria tmp;
    // The explicit length is needed: without it the string would end at the zero byte and hold
    // only "a".
    const std::string binario("a\0b\xff\n", 5);
    ASSERT_TRUE(gravar_arquivo(tmp / "x", binario));
    EXPECT_EQ(conteudo(tmp / "x"), binario);
    // Writing again empties the file first.
    ASSERT_TRUE(gravar_arquivo(tmp / "x", "z"));
    EXPECT_EQ(conteudo(tmp / "x"), "z");
    ASSERT_TRUE(gravar_arquivo(tmp / "vazio", ""));
    EXPECT_EQ(conteudo(tmp / "vazio"), "");

    // The extra 7 bytes keep the size from being a multiple of any usual block size, so a short
    // last piece has to be handled.
    const std::string grande(3 * 1024 * 1024 + 7, 'g');
    ASSERT_TRUE(gravar_arquivo(tmp / "grande", grande));
    EXPECT_EQ(conteudo(tmp / "grande"), grande);

    ASSERT_TRUE(mover_por_cima(tmp / "x", tmp / "grande"));
    EXPECT_EQ(conteudo(tmp / "grande"), "z");
    EXPECT_FALSE(fs::exists(tmp / "x"));
    ASSERT_TRUE(apagar(tmp / "grande"));
    EXPECT_FALSE(fs::exists(tmp / "grande"));

    EXPECT_EQ(conteudo(tmp / "nada"), "<No such file or directory (os error 2)>");
    EXPECT_EQ(apagar(tmp / "nada").erro(), "No such file or directory (os error 2)");
    EXPECT_EQ(mover_por_cima(tmp / "nada", tmp / "y").erro(), "No such file or directory (os error 2)");
    EXPECT_EQ(gravar_arquivo(tmp / "sem" / "pasta", "x").erro(), "No such file or directory (os error 2)");
    // Linux lets a folder be opened for reading; it is the read that fails, and that error must
    // come through too.
    EXPECT_EQ(conteudo(tmp.caminho()), "<Is a directory (os error 21)>");

    ASSERT_TRUE(criar_pastas(tmp / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));
    EXPECT_TRUE(criar_pastas(tmp / "a" / "b"));  // existing: no failure
}

// The failure is the one mkdir gives for the name at fault.
TEST(Plataforma, CriarPastasFalhaComOErroDoSistema) {
    PastaTemporaria tmp;
    escrever(tmp / "arquivo", "x");
    // Points at nothing, yet the link itself occupies the name, so mkdir reports that it exists.
    fs::create_symlink(tmp / "nada", tmp / "quebrado");
    // The target is made by the next line. From then on this is a link to a folder, which counts
    // as already there, and folders can be created through it.
    fs::create_symlink(tmp / "a", tmp / "ligacao");
    ASSERT_TRUE(criar_pastas(tmp / "a"));
    struct Caso {
        fs::path pasta;
        const char* erro;  // nullptr: created or already there
    } casos[] = {
        {tmp / "arquivo", "File exists (os error 17)"},
        {tmp / "quebrado", "File exists (os error 17)"},
        {tmp / "arquivo" / "sub", "Not a directory (os error 20)"},
        {tmp / "arquivo" / "sub" / "mais", "Not a directory (os error 20)"},
        {tmp / "ligacao", nullptr},
        {tmp / "ligacao" / "b" / "c", nullptr},
        {tmp / "d" / "e" / "", nullptr},
    };
    for (const auto& caso : casos) {
        auto criada = criar_pastas(caso.pasta);
        if (caso.erro) {
            ASSERT_FALSE(criada) << caso.pasta;
            EXPECT_EQ(criada.erro(), caso.erro) << caso.pasta;
        } else {
            EXPECT_TRUE(criada) << caso.pasta << ": " << criada.erro();
            EXPECT_TRUE(fs::is_directory(caso.pasta)) << caso.pasta;
        }
    }
}

TEST(Plataforma, NomeTemporarioCabeNoLimiteDoNome) {
    EXPECT_EQ(*nome_temporario("a.bin"), "a.bin.part");
    // 250 bytes plus the 5 of ".part" make exactly 255, the longest name that is still kept whole.
    const std::string de_250(250, 'a');
    EXPECT_EQ(*nome_temporario(de_250), de_250 + ".part");
    // Longer names get a shorter temporary name, one for each name, that a
    // manifest path cannot be (":" is refused in those).
    std::string cedilhas;
    // Each "ç" takes two bytes in UTF-8, so 127 of them and one "a" make 255.
    for (int i = 0; i < 127; ++i) cedilhas += "ç";
    cedilhas += "a";  // 255 bytes
    std::set<std::string> vistos;
    // 251 is the first length that needs shortening. The second and third names differ only in
    // their last byte, which the cut removes, so only the digest can tell them apart.
    for (const std::string& nome : {std::string(251, 'a'), std::string(255, 'a'), std::string(254, 'a') + "b",
                                    cedilhas}) {
        SCOPED_TRACE(nome.size());
        auto temporario = nome_temporario(nome);
        ASSERT_TRUE(temporario) << temporario.erro();
        EXPECT_LE(temporario->size(), 255u);
        EXPECT_TRUE(temporario->ends_with(".part"));
        EXPECT_NE(temporario->find(':'), std::string::npos);
        // The same name must give the same result on every call.
        EXPECT_EQ(*nome_temporario(nome), *temporario);
        vistos.insert(*temporario);
    }
    EXPECT_EQ(vistos.size(), 4u);
    // A cut never splits a character of two bytes.
    const std::string cortado = *nome_temporario(cedilhas);
    // Takes the two bytes before the colon and the colon. Each "ç" starts at an even offset, so a
    // cut at an odd one would leave half a character here.
    EXPECT_EQ(cortado.substr(cortado.find(':') - 2, 3), "ç:");

    PastaTemporaria pasta;
    for (const std::string& nome : {std::string(251, 'a'), std::string(255, 'b')}) {
        // Creating the files shows that the file system itself accepts the shortened names.
        EXPECT_TRUE(ArquivoDeEscrita::abrir(pasta / *nome_temporario(nome), ArquivoDeEscrita::Modo::substituir));
    }
    // At 256 bytes the final name could not exist either, so it is refused rather than shortened.
    auto longo = nome_temporario(std::string(256, 'a'));
    ASSERT_FALSE(longo);
    EXPECT_EQ(longo.erro(), "File name too long (os error 36)");
}

TEST(Plataforma, JuntarRelativo) {
    struct Caso {
        const char* base;
        const char* relativo;
        const char* esperado;
    } casos[] = {
        {"/jogo", "a/b.txt", "/jogo/a/b.txt"},
        {"/jogo", "a\\b\\c.txt", "/jogo/a/b/c.txt"},
        {"/jogo/", "a.txt", "/jogo/a.txt"},
        {"/jogo", "a//./b\\", "/jogo/a/b"},
        {"/jogo", "d/f/.", "/jogo/d/f"},
        {"/jo go", "mixed\\x/y", "/jo go/mixed/x/y"},
    };
    for (const auto& caso : casos) {
        // Compared as text because path equality ignores repeated separators and would hide a
        // difference in spelling.
        EXPECT_EQ(juntar_relativo(caso.base, caso.relativo).string(), caso.esperado) << caso.relativo;
    }
}

TEST(Plataforma, GrafiaNormal) {
    // nullopt means that the spelling is already normal. Only a part that is exactly "." is
    // dropped, so ".a", "b." and "..." stay; "x/.//.\y//" loses its empty and "." parts and
    // becomes "x/y".
    const std::pair<const char*, std::optional<std::string>> casos[] = {
        {"a", std::nullopt},          {"a/b.txt", std::nullopt}, {".a/b./...", std::nullopt},
        {"a/.b", std::nullopt},       {"a\\b", "a/b"},          {"a//b", "a/b"},
        {"a/./b", "a/b"},             {"a/", "a"},               {"a/.", "a"},
        {"d\\f\\", "d/f"},          {"x/.//.\\y//", "x/y"},
    };
    for (const auto& [relativo, grafia] : casos) EXPECT_EQ(grafia_normal(relativo), grafia) << relativo;
}

// The open folder answers exactly as the joined path does, links and faults included.
TEST(Plataforma, PastaAbertaComoOCaminhoJuntado) {
    PastaTemporaria tmp;
    const fs::path jogo = tmp / "jogo";
    fs::create_directories(jogo / "sub");
    escrever(jogo / "a.bin", "12345");
    escrever(jogo / "sub" / "b.bin", "123");
    fs::create_symlink(jogo / "a.bin", jogo / "link");
    fs::create_symlink(jogo / "sub", jogo / "ligada");
    fs::create_symlink(jogo, tmp / "atalho");
    // "a.bin/" and "sub/b.bin/." find the file, because juntar_relativo drops the ending that the
    // system would reject after a regular file.
    const char* relativos[] = {"a.bin", "sub\\b.bin", "sub/b.bin", "link", "ligada\\b.bin", "sub", "nada",
                               "a.bin/x", "sub//./b.bin", "a.bin/", "sub/b.bin/."};
    // The base is tried as a real folder, as a link to it and as a missing folder. In the last
    // case the constructor still has to give a usable object, whose queries report the error.
    for (const fs::path& base : {jogo, tmp / "atalho", tmp / "falta"}) {
        const PastaAberta pasta(base);
        for (const char* relativo : relativos) {
            auto esperado = metadados(juntar_relativo(base, relativo));
            auto lido = pasta.metadados(relativo);
            ASSERT_EQ(lido.ok(), esperado.ok()) << base << " " << relativo;
            if (!esperado) {
                EXPECT_EQ(lido.erro(), esperado.erro()) << base << " " << relativo;
                continue;
            }
            EXPECT_EQ(lido->regular, esperado->regular) << relativo;
            EXPECT_EQ(lido->tamanho, esperado->tamanho) << relativo;
            EXPECT_EQ(lido->segundos, esperado->segundos) << relativo;
            EXPECT_EQ(lido->nanossegundos, esperado->nanossegundos) << relativo;
        }
    }
}

TEST(Plataforma, IniciarProcessoSemEsperar) {
    PastaTemporaria tmp;
    fs::create_directory(tmp / "trabalho");
    // The output path is relative, so where it appears shows the working folder. The count of 2
    // shows that "/P /UPDATE" stayed one argument despite its space.
    escrever(tmp / "prog.sh", "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$PWD\" \"$1\" \"$#\" > saida\n");
    ::chmod((tmp / "prog.sh").c_str(), 0755);
    ASSERT_TRUE(iniciar_processo(tmp / "prog.sh", {"/P /UPDATE", "x"}, tmp / "trabalho"));
    EXPECT_EQ(esperar_arquivo(tmp / "trabalho" / "saida"), (tmp / "trabalho").string() + "|/P /UPDATE|2\n");
}

TEST(Plataforma, IniciarProcessoNaoHerdaDescritores) {
    PastaTemporaria tmp;
    // Without O_CLOEXEC an exec would normally keep this descriptor open, so the child lacks it
    // only if iniciar_processo sees to that. The script looks for its number under /proc.
    int aberto = ::open(tmp.caminho().c_str(), O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(aberto, 3);
    escrever(tmp / "prog.sh", "#!/bin/sh\nif [ -e /proc/$$/fd/$1 ]; then echo herdou; else echo limpo; fi > saida\n");
    ::chmod((tmp / "prog.sh").c_str(), 0755);
    ASSERT_TRUE(iniciar_processo(tmp / "prog.sh", {std::to_string(aberto)}, tmp.caminho()));
    EXPECT_EQ(esperar_arquivo(tmp / "saida"), "limpo\n");
    ::close(aberto);
}

TEST(Plataforma, IniciarProcessoRelativoAntesDeMudarDePasta) {
    PastaTemporaria tmp;
    fs::create_directory(tmp / "trabalho");
    escrever(tmp / "prog.sh", "#!/bin/sh\necho ok > saida\n");
    ::chmod((tmp / "prog.sh").c_str(), 0755);
    auto antiga = fs::current_path();
    fs::current_path(tmp.caminho());
    auto resultado = iniciar_processo("prog.sh", {}, tmp / "trabalho");
    // Restored before the assertion, since a failed ASSERT returns at once and would leave later
    // tests in the wrong folder.
    fs::current_path(antiga);
    ASSERT_TRUE(resultado) << resultado.erro();
    EXPECT_EQ(esperar_arquivo(tmp / "trabalho" / "saida"), "ok\n");
}

// Failures to enter the folder or execute the program must come back from the call itself. In the
// last case the program is fine, so the error can only come from the missing working folder.
TEST(Plataforma, IniciarProcessoFalhas) {
    PastaTemporaria tmp;
    escrever(tmp / "sem-permissao", "#!/bin/sh\n");
    ::chmod((tmp / "sem-permissao").c_str(), 0644);
    escrever(tmp / "ok.sh", "#!/bin/sh\n");
    ::chmod((tmp / "ok.sh").c_str(), 0755);
    struct Caso {
        fs::path programa;
        fs::path pasta;
        const char* erro;
    } casos[] = {
        {tmp / "nada", {}, "No such file or directory (os error 2)"},
        {tmp / "sem-permissao", {}, "Permission denied (os error 13)"},
        {tmp.caminho(), {}, "Permission denied (os error 13)"},
        {tmp / "ok.sh", tmp / "pasta-que-falta", "No such file or directory (os error 2)"},
    };
    for (const auto& caso : casos) {
        auto resultado = iniciar_processo(caso.programa, {}, caso.pasta);
        ASSERT_FALSE(resultado) << caso.programa;
        EXPECT_EQ(resultado.erro(), caso.erro) << caso.programa;
    }
}

// Children of this process that have ended but were never waited for.
int zumbis() {
    int total = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* item = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + item->d_name + "/stat");
        std::string linha;
        // Entries that are not processes, and processes that vanish during the scan, give no line.
        if (!std::getline(stat, linha)) continue;
        // The program name stands in parentheses and may itself contain spaces or ")", so only the
        // last ")" surely ends it. In "71 (true) Z 40" the fields read after it are state Z and
        // parent 40.
        auto fim = linha.rfind(')');
        if (fim == std::string::npos) continue;
        char estado = 0;
        long pai = 0;
        if (std::sscanf(linha.c_str() + fim + 1, " %c %ld", &estado, &pai) == 2 && pai == ::getpid() &&
            estado == 'Z') {
            ++total;
        }
    }
    ::closedir(proc);
    return total;
}

TEST(Plataforma, ProcessosTerminadosNaoFicamZumbis) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(iniciar_processo("/bin/true", {}, {}));
    // Starts nonzero so that the loop counts at least once. It allows about three seconds, and
    // children left by earlier tests in this process count too.
    int restantes = -1;
    for (int i = 0; i < 300 && restantes != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        restantes = zumbis();
    }
    EXPECT_EQ(restantes, 0);
}

TEST(Plataforma, AbrirNoExplorerUsaXdgOpenDoPath) {
    PastaTemporaria tmp;
    fs::create_directory(tmp / "bin");
    escrever(tmp / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > " + (tmp / "aberto").string() + "\n");
    ::chmod((tmp / "bin" / "xdg-open").c_str(), 0755);
    {
        // The search must get past a missing folder and an empty entry. The test's own folder
        // comes before the system ones, so its script is found before an installed xdg-open.
        VariavelDeAmbiente path("PATH", ("/nao/existe::" + (tmp / "bin").string() + ":/usr/bin:/bin").c_str());
        ASSERT_TRUE(abrir_no_explorer("http://127.0.0.1:8470/account/create?a=1 b"));
        EXPECT_EQ(esperar_arquivo(tmp / "aberto"), "1|http://127.0.0.1:8470/account/create?a=1 b\n");
    }
    VariavelDeAmbiente path("PATH", (tmp / "vazio").c_str());
    auto resultado = abrir_no_explorer("/x");
    ASSERT_FALSE(resultado);
    EXPECT_EQ(resultado.erro(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pellomar::plataforma
