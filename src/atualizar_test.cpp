/*
 * Runs the update command against a test web server and a fake host, then compares the disk, the
 * cache in "estado.json", the pending list and the progress events with what the run must leave. A
 * scenario goes through a fixed order: files are added to the site and the manifest, the old cache
 * and game folder are written, `preparar` copies the manifest and the pending list into the
 * launcher, and then the task runs. Nothing is shared between scenarios, since each has its own
 * temporary folder and server. The rule that keeps a file pending is also tested directly, without
 * a server.
 */
#include "atualizar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../tests/apoio/arquivos.h"
#include "../tests/apoio/host_falso.h"
#include "../tests/apoio/pasta_temporaria.h"
#include "../tests/servidor_de_teste.h"
#include "estado.h"

namespace pellomar {
namespace {

namespace fs = std::filesystem;
using teste::gravar;
using teste::ler;
using teste::sha256;
using namespace std::chrono_literals;



// A data folder whose launcher.json points at servidor.py, a verified
// manifest in the shared state and its objects on the site.
struct Cenario {
    // Declared first so that it is destroyed last, after the host and the server that use paths
    // inside it.
    teste::PastaTemporaria pasta;
    fs::path raiz = pasta / "site";
    fs::path dados = pasta / "dados";
    fs::path launcher_dir = dados / "br.pellomar.launcher";
    fs::path jogo = launcher_dir / "jogo";
    fs::path estado = launcher_dir / "estado.json";
    std::optional<teste::ServidorDeTeste> servidor;
    std::optional<teste::HostFalso> host;
    Manifesto manifesto;

    // The order matters: the server needs its root folder, and launcher.json needs the address
    // that exists once the server is up.
    explicit Cenario(std::chrono::milliseconds espera = 1ms) {
        fs::create_directories(raiz);
        servidor.emplace(raiz);
        gravar(launcher_dir / "launcher.json", escrever_json(Config{servidor->endereco()}));
        TemposHttp tempos;
        tempos.leitura = 3'000ms;
        host.emplace(Agente::criar(std::nullopt, tempos), Ritmo{espera, 2'000ms, 20ms}, dados);
        manifesto.versao = "v2";
    }

    // Objects are stored by digest under a folder named by its first two characters: "ab12..." is
    // served at "/baixar/cliente/objetos/ab/ab12...".
    static std::string caminho_do_objeto(const std::string& h) {
        return "/baixar/cliente/objetos/" + h.substr(0, 2) + "/" + h;
    }
    // A manifest file whose object the site serves (with other content when
    // `servido` is given).
    Arquivo arquivo(const std::string& p, std::string_view conteudo,
                    std::optional<std::string_view> servido = std::nullopt) {
        // Size and digest come from `conteudo` even when `servido` is given, which is how a test
        // makes the site disagree with the manifest.
        Arquivo a{p, conteudo.size(), sha256(conteudo)};
        // `substr(1)` drops the leading slash; joining an absolute path to `raiz` would discard
        // `raiz` and write outside the temporary folder.
        gravar(raiz / caminho_do_objeto(a.h).substr(1), servido.value_or(conteudo));
        manifesto.arquivos.push_back(a);
        return a;
    }
    Launcher& launcher() { return host->launcher(); }
    // Call it after the last change to `manifesto` and before the task starts: the launcher gets a
    // copy, so a file added later would not reach it, and no lock is taken here.
    void preparar(std::vector<Arquivo> pendentes) {
        launcher().manifesto = manifesto;
        launcher().pendentes = std::move(pendentes);
    }
    // Requests for objects so far, from one look at the server's counts
    // ({"path": n, ...}).
    uint64_t pedidos_de_objetos() {
        Agente::Corpo corpo;
        EXPECT_FALSE(host->launcher().agente->ler(servidor->endereco("/_controle/contagem"), 1 << 20, corpo));
        uint64_t total = 0;
        const std::string chave = "\"/baixar/cliente/objetos/";
        // Finds each key that starts with the object prefix and adds the number after its colon;
        // `stoull` stops at the comma or brace. Two objects counted 2 and 1 give 3. Digests hold
        // no colon, so the first one after the key is the separator, and requests for other paths,
        // such as the count itself, are left out.
        for (size_t i = corpo.bytes.find(chave); i != std::string::npos; i = corpo.bytes.find(chave, i + 1)) {
            size_t valor = corpo.bytes.find(':', i) + 1;
            total += std::stoull(corpo.bytes.substr(valor));
        }
        return total;
    }
    std::vector<std::string> eventos() {
        std::vector<std::string> payloads;
        for (auto& [nome, payload] : host->eventos()) {
            // An event with another name fails the test here, so callers can compare payloads
            // alone.
            EXPECT_EQ(nome, "progresso");
            payloads.push_back(payload);
        }
        return payloads;
    }
};

// Builds the expected payload with the same serializer as the program, so the comparisons are
// about the numbers and not about JSON layout.
std::string progresso(uint64_t feitos, uint64_t total, uint64_t bytes, uint64_t bytes_total) {
    return escrever_json(Progresso{"baixando", feitos, total, bytes, bytes_total});
}

TEST(ContinuaPendente, OnlyACachedEntryWithTheSameDigestLeaves) {
    const std::unordered_map<std::string, Local> arquivos = {{"a", Local{1, 2, "h1"}}, {"b", Local{1, 2, "h2"}}};
    const std::unordered_set<std::string> caminhos = {"a", "b"};
    EXPECT_FALSE(continua_pendente(caminhos, arquivos, Arquivo{"a", 1, "h1"}));
    // The path is cached, but with digest "h2" instead of "h1", so the old content still has to be
    // replaced.
    EXPECT_TRUE(continua_pendente(caminhos, arquivos, Arquivo{"b", 1, "h1"}));
    EXPECT_TRUE(continua_pendente(caminhos, arquivos, Arquivo{"c", 1, "h1"}));
    // The map still has "a" with the right digest, but the path set is empty: an entry counts only
    // when both hold the path.
    EXPECT_TRUE(continua_pendente({}, arquivos, Arquivo{"a", 1, "h1"}));
    // Paths are compared byte for byte.
    EXPECT_TRUE(continua_pendente({"A"}, {{"A", Local{1, 2, "h1"}}}, Arquivo{"a", 1, "h1"}));
}

TEST(TarefaAtualizar, RefusedWhileBusyOrWithoutAManifest) {
    Cenario cenario;
    cenario.launcher().trabalhando = true;
    auto ocupado = tarefa_atualizar(*cenario.host);
    ASSERT_FALSE(ocupado);
    EXPECT_EQ(ocupado.erro(), "O launcher já está trabalhando, espere terminar.");
    // The refused call must leave the flag set, because it belongs to the run in progress;
    // clearing it would let a second run start beside the first.
    EXPECT_TRUE(cenario.launcher().trabalhando.load());

    cenario.launcher().trabalhando = false;
    auto sem_manifesto = tarefa_atualizar(*cenario.host);
    ASSERT_FALSE(sem_manifesto);
    EXPECT_EQ(sem_manifesto.erro(), "Confira os arquivos antes de atualizar.");
    // Here the call took the flag itself, so it has to give it back even though it stopped before
    // any work or event.
    EXPECT_FALSE(cenario.launcher().trabalhando.load());
    EXPECT_TRUE(cenario.host->eventos().empty());
}

TEST(TarefaAtualizar, WithNothingPendingFinishesTheClient) {
    Cenario cenario;
    cenario.arquivo("fica.txt", "fica");
    cenario.preparar({});
    gravar(cenario.jogo / "fica.txt", "fica");
    gravar(cenario.jogo / "velho" / "saiu.txt", "x");
    // This is where "../fora.txt" leads from the game folder, so a deletion that followed that
    // cache entry would be noticed.
    gravar(cenario.launcher_dir / "fora.txt", "não apagar");
    // Present in the game folder but in neither the cache nor the manifest: the run may not delete
    // what it has no record of.
    gravar(cenario.jogo / "nao-listado.txt", "não apagar");
    Estado antes;
    antes.versao = "v1";
    antes.arquivos["fica.txt"] = Local{4, 1, cenario.manifesto.arquivos[0].h};
    antes.arquivos["velho/saiu.txt"] = Local{1, 1, std::string(64, 'a')};
    // Orphan entries that lead out of the game folder, by a parent step or a drive prefix. They
    // must disappear from the cache without anything outside being deleted.
    antes.arquivos["../fora.txt"] = Local{1, 1, std::string(64, 'b')};
    antes.arquivos["C:/fora.txt"] = Local{1, 1, std::string(64, 'c')};
    // An orphan whose file is already gone must not make the run fail; its entry is simply
    // dropped.
    antes.arquivos["ja-sumiu.txt"] = Local{1, 1, std::string(64, 'd')};
    ASSERT_TRUE(gravar_estado(cenario.estado, antes));

    auto resultado = tarefa_atualizar(*cenario.host);
    ASSERT_TRUE(resultado) << resultado.erro();
    // With no jobs there is exactly one event, all zeros, rather than a separate first and last
    // one.
    EXPECT_EQ(cenario.eventos(), std::vector<std::string>{progresso(0, 0, 0, 0)});
    EXPECT_FALSE(fs::exists(cenario.jogo / "velho" / "saiu.txt"));
    EXPECT_EQ(ler(cenario.launcher_dir / "fora.txt"), "não apagar");
    EXPECT_EQ(ler(cenario.jogo / "nao-listado.txt"), "não apagar");
    EXPECT_TRUE(fs::exists(cenario.jogo / "fica.txt"));
    Estado depois = ler_estado(cenario.estado);
    EXPECT_EQ(depois.versao, "v2");
    // Five entries went in and one remains, the one the manifest lists.
    ASSERT_EQ(depois.arquivos.size(), 1u);
    EXPECT_TRUE(depois.arquivos.contains("fica.txt"));
    EXPECT_FALSE(cenario.launcher().trabalhando.load());
}

TEST(TarefaAtualizar, AnOrphanSpellingOfAListedFileKeepsTheFile) {
    // The cache's old key names the manifest's file in another spelling.
    const std::pair<std::string, std::string> casos[] = {
        {"d\\x.bin", "d/x.bin"}, {"d//x.bin", "d/x.bin"}, {"d/./x.bin", "d/x.bin"},
        {"d/x.bin", "d\\x.bin"},
    };
    // Both keys lead to one file on disk, so the old key is an orphan by text but not by place.
    // Deleting by key alone would remove the file that the manifest still needs.
    for (const auto& [antigo, novo] : casos) {
        SCOPED_TRACE(antigo + " -> " + novo);
        Cenario cenario;
        auto x = cenario.arquivo(novo, "conteudo de x");
        // Nothing is pending, so no download could put the file back if the cleanup deleted it.
        cenario.preparar({});
        gravar(cenario.jogo / "d" / "x.bin", "conteudo de x");
        gravar(cenario.jogo / "d" / "saiu.bin", "saiu");
        Estado antes;
        antes.arquivos[antigo] = Local{x.t, 1, x.h};
        antes.arquivos[novo] = Local{x.t, 1, x.h};
        // A true orphan in the same folder shows that the cleanup did run and did not merely skip
        // everything.
        antes.arquivos["d/saiu.bin"] = Local{4, 1, std::string(64, 'a')};
        ASSERT_TRUE(gravar_estado(cenario.estado, antes));

        auto resultado = tarefa_atualizar(*cenario.host);
        ASSERT_TRUE(resultado) << resultado.erro();
        EXPECT_EQ(ler(cenario.jogo / "d" / "x.bin"), "conteudo de x");
        EXPECT_FALSE(fs::exists(cenario.jogo / "d" / "saiu.bin"));
        Estado depois = ler_estado(cenario.estado);
        ASSERT_EQ(depois.arquivos.size(), 1u);
        EXPECT_TRUE(depois.arquivos.contains(novo));
    }
}

TEST(TarefaAtualizar, APlacedFileKeepsNoEntryOfAnotherSpelling) {
    // d\x and d/x name one file, placed once under the first key; the old d/x
    // entry vouches for the content before.
    Cenario cenario;
    auto novo = cenario.arquivo("d\\x", "BBBB");
    // The manifest lists the second spelling too, so the cleanup of unlisted entries alone would
    // not remove the old "d/x" entry.
    cenario.manifesto.arquivos.push_back(Arquivo{"d/x", novo.t, novo.h});
    cenario.preparar({novo});
    gravar(cenario.jogo / "d" / "x", "AAAA");
    Estado antes;
    antes.arquivos["d/x"] = Local{4, 1, sha256("AAAA")};
    // This entry already has the new digest and still has to go: what counts is that it names the
    // placed file in another spelling.
    antes.arquivos["d//x"] = Local{4, 1, novo.h};
    antes.arquivos["e/x"] = Local{4, 1, sha256("AAAA")};
    ASSERT_TRUE(gravar_estado(cenario.estado, antes));

    auto resultado = tarefa_atualizar(*cenario.host);
    ASSERT_TRUE(resultado) << resultado.erro();
    EXPECT_EQ(ler(cenario.jogo / "d" / "x"), "BBBB");
    Estado depois = ler_estado(cenario.estado);
    // Of three old entries none survives: two are other spellings of the placed file and "e/x" is
    // an orphan. The one left is the key just placed.
    ASSERT_EQ(depois.arquivos.size(), 1u);
    EXPECT_EQ(depois.arquivos["d\\x"].h, novo.h);
}

// Measures how many workers start by holding their first requests on the server and counting them,
// then lets the run end and checks its result.
void conferir_trabalhadores(size_t arquivos, uint64_t esperados) {
    SCOPED_TRACE(arquivos);
    Cenario cenario;
    std::vector<Arquivo> pendentes;
    uint64_t bytes_total = 0;
    for (size_t i = 0; i < arquivos; ++i) {
        // Each file has a length of its own, so the digests and object paths differ too. Three
        // files have 100, 101 and 102 bytes, a total of 303.
        pendentes.push_back(cenario.arquivo("pasta/" + std::to_string(i) + ".bin", std::string(100 + i, 'x')));
        bytes_total += 100 + i;
    }
    cenario.preparar(pendentes);
    cenario.servidor->regras(R"([{"caminho": "/baixar/cliente/objetos/", "prefixo": true, "pausa_antes_ms": 1500}])");

    // The task needs its own thread so that this one can count while the workers wait. If an
    // assertion returns early, the future's destructor waits for the task before `cenario` is
    // destroyed.
    auto tarefa = std::async(std::launch::async, [&] { return tarefa_atualizar(*cenario.host); });
    // Every worker sits in its first request for 1.5 s, long enough to count
    // them on a busy machine.
    auto limite = std::chrono::steady_clock::now() + 1200ms;
    while (cenario.pedidos_de_objetos() < esperados && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(20ms);
    // The loop stops as soon as the expected count is reached, so this gives a surplus worker time
    // to show up. At most about 1.3 s have passed by then, within the 1.5 s pause, so no worker
    // should be on its second request.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cenario.pedidos_de_objetos(), esperados);

    auto resultado = tarefa.get();
    ASSERT_TRUE(resultado) << resultado.erro();
    auto eventos = cenario.eventos();
    ASSERT_GE(eventos.size(), 2u);
    // The middle events depend on timing, so just the ends are fixed: nothing done with full
    // totals, then everything done.
    EXPECT_EQ(eventos.front(), progresso(0, arquivos, 0, bytes_total));
    EXPECT_EQ(eventos.back(), progresso(arquivos, arquivos, bytes_total, bytes_total));
    EXPECT_TRUE(cenario.launcher().pendentes.empty());
    Estado estado = ler_estado(cenario.estado);
    EXPECT_EQ(estado.arquivos.size(), arquivos);
    EXPECT_EQ(estado.versao, "v2");
    EXPECT_EQ(ler(cenario.jogo / "pasta" / "0.bin"), std::string(100, 'x'));
}

TEST(TarefaAtualizar, StartsOneWorkerPerJobUpToEight) {
    conferir_trabalhadores(3, 3);
    // More jobs than workers: 8 requests are in flight at first, and the remaining 12 files are
    // taken up as workers become free.
    conferir_trabalhadores(20, 8);
}

TEST(TarefaAtualizar, AFailedWorkerKeepsWhatWasPlaced) {
    Cenario cenario(30ms);
    // Both texts have 9 bytes, so the size matches and the digest is what gives the mismatch away.
    auto ruim = cenario.arquivo("ruim.bin", "manifesto", std::string_view("publicado"));
    auto a = cenario.arquivo("a.bin", "aaaa");
    auto b = cenario.arquivo("b.bin", "bbbbbbbb");
    auto lento = cenario.arquivo("lento.bin", std::string(200'000, 'l'));
    // The pause inside the body keeps this download unfinished while the bad file fails, so the
    // run has a worker to cut off.
    cenario.servidor->regras(R"([{"caminho": ")" + Cenario::caminho_do_objeto(lento.h) +
                             R"(", "pausa_no_corpo_ms": 900}])");
    cenario.preparar({ruim, a, b, lento});
    Estado antes;
    antes.versao = "v1";
    // The new manifest does not list this file. It would be deleted after a good run, so its
    // survival shows that the cleanup was skipped.
    antes.arquivos["antigo.txt"] = Local{1, 1, std::string(64, 'e')};
    ASSERT_TRUE(gravar_estado(cenario.estado, antes));
    gravar(cenario.jogo / "antigo.txt", "x");

    auto resultado = tarefa_atualizar(*cenario.host);
    ASSERT_FALSE(resultado);
    // "lento" was cut with "parado", which never wins over the first failure.
    EXPECT_EQ(resultado.erro(),
              "ruim.bin: o arquivo baixado não confere com o manifesto (o site pode estar publicando uma versão nova, "
              "tente de novo em instantes)");
    Estado depois = ler_estado(cenario.estado);
    // The version stays at "v1" because the release is incomplete, although the files that did
    // arrive are already recorded.
    EXPECT_EQ(depois.versao, "v1");
    EXPECT_EQ(depois.arquivos.size(), 3u);
    EXPECT_EQ(depois.arquivos["a.bin"].h, a.h);
    EXPECT_EQ(depois.arquivos["b.bin"].t, 8u);
    EXPECT_TRUE(fs::exists(cenario.jogo / "antigo.txt"));
    std::vector<std::string> pendentes;
    for (auto& arquivo : cenario.launcher().pendentes) pendentes.push_back(arquivo.p);
    // What is left keeps the order of the original list; the two placed files are gone from it.
    EXPECT_EQ(pendentes, (std::vector<std::string>{"ruim.bin", "lento.bin"}));
    auto eventos = cenario.eventos();
    // The last event counts placed files alone: 2 of 4, with 4 + 8 = 12 bytes. The total is 9 + 4
    // + 8 + 200,000 = 200,021.
    EXPECT_EQ(eventos.back(), progresso(2, 4, 12, 200'021));
    EXPECT_FALSE(cenario.launcher().trabalhando.load());
}

TEST(TarefaAtualizar, WhatTheLauncherLeftInAFilesWayIsCleared) {
    // Game folder entries: a path ending in "/" is a folder.
    struct Caso {
        std::string nome;
        std::vector<std::string> no_jogo;   // before the run
        std::vector<std::string> no_cache;  // files the launcher placed
        std::vector<std::string> novos;     // pending in the new manifest
        std::vector<std::string> listados;  // in the new manifest, in place
        std::string erro;                   // empty: the run succeeds
        std::vector<std::string> ficam;     // still there after a failure
    };
    const std::string caminho = " está no caminho; tire de lá e tente de novo";
    const Caso casos[] = {
        {"a file becomes a folder", {"a/b"}, {"a/b"}, {"a/b/c"}, {}, "", {}},
        {"deeper, cached in another spelling", {"a/b"}, {"a\\b"}, {"a/b/c/d"}, {}, "", {}},
        {"a folder becomes a file", {"x/f", "x/sub/g", "x/vazia/"}, {"x/f", "x/sub/g"}, {"x"}, {}, "", {}},
        {"an empty folder an orphan left", {"y/"}, {}, {"y"}, {}, "", {}},
        {"a file the launcher did not place", {"a/b"}, {}, {"a/b/c"}, {}, "não deu para colocar a/b/c: a/b" + caminho,
         {"a/b"}},
        {"a folder holding one", {"x/f", "x/meu.txt"}, {"x/f"}, {"x"}, {},
         "não deu para colocar x: x/meu.txt" + caminho, {"x/f", "x/meu.txt"}},
        {"a file the manifest still lists", {"a/b"}, {"a/b"}, {"a/b/c"}, {"a/b"},
         "não deu para colocar a/b/c: a/b" + caminho, {"a/b"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        Cenario cenario;
        for (const auto& p : caso.no_jogo) {
            if (p.ends_with("/")) fs::create_directories(cenario.jogo / p);
            else gravar(cenario.jogo / p, "antigo " + p);
        }
        Estado antes;
        antes.versao = "v1";
        // Size and digest do not match what was written to disk. The cached path alone marks a
        // file as placed by the launcher, whatever its present content.
        for (const auto& p : caso.no_cache) antes.arquivos[p] = Local{1, 1, std::string(64, 'a')};
        ASSERT_TRUE(gravar_estado(cenario.estado, antes));
        std::vector<Arquivo> pendentes;
        for (const auto& p : caso.novos) pendentes.push_back(cenario.arquivo(p, "novo " + p));
        // The rest of the release is placed too.
        pendentes.push_back(cenario.arquivo("outro.bin", "outro"));
        // Added to the manifest without an object or a pending job: the file counts as already in
        // place, so it may not be cleared for another one.
        for (const auto& p : caso.listados) cenario.manifesto.arquivos.push_back(Arquivo{p, 1, std::string(64, 'a')});
        cenario.preparar(pendentes);

        auto resultado = tarefa_atualizar(*cenario.host);
        if (!caso.erro.empty()) {
            ASSERT_FALSE(resultado);
            EXPECT_EQ(resultado.erro(), caso.erro);
            // In the folder case "x/f" must survive too, although the launcher placed it: since
            // "x/meu.txt" blocks the way, nothing in the folder is removed.
            for (const auto& p : caso.ficam) EXPECT_EQ(ler(cenario.jogo / p), "antigo " + p) << p;
            Estado depois = ler_estado(cenario.estado);
            // The entries have to stay along with the files, or a later run would no longer know
            // that the launcher placed them.
            for (const auto& p : caso.no_cache) EXPECT_TRUE(depois.arquivos.contains(p)) << p;
            continue;
        }
        ASSERT_TRUE(resultado) << resultado.erro();
        Estado depois = ler_estado(cenario.estado);
        std::vector<std::string> chaves;
        for (const auto& [p, local] : depois.arquivos) chaves.push_back(p);
        // Both lists are sorted because the order of the cache's entries does not matter here.
        std::sort(chaves.begin(), chaves.end());
        std::vector<std::string> esperadas = caso.novos;
        esperadas.push_back("outro.bin");
        std::sort(esperadas.begin(), esperadas.end());
        // The keys of the cleared files must be gone: after "a\b" gives way to "a/b/c/d", the
        // cache holds that path and "outro.bin".
        EXPECT_EQ(chaves, esperadas);
        for (const auto& p : caso.novos) EXPECT_EQ(ler(cenario.jogo / p), "novo " + p) << p;
        EXPECT_EQ(ler(cenario.jogo / "outro.bin"), "outro");
        EXPECT_TRUE(cenario.launcher().pendentes.empty());
    }
}

TEST(TarefaAtualizar, AFailedCacheWriteWinsOverTheWorkersText) {
    Cenario cenario;
    auto a = cenario.arquivo("a.bin", "aaaa");
    // This path climbs out of the game folder, which gives the run a worker's failure to weigh
    // against the failed cache write.
    Arquivo fora{"../fora.bin", 4, a.h};
    cenario.preparar({fora, a});
    // estado.tmp cannot be written while a folder holds its name.
    gravar(cenario.launcher_dir / "estado.tmp" / "x", "x");

    auto resultado = tarefa_atualizar(*cenario.host);
    ASSERT_FALSE(resultado);
    EXPECT_TRUE(resultado.erro().starts_with("não deu para gravar " + cenario.estado.string() + ": "))
        << resultado.erro();
    // Both stay pending, even the good file: without a written cache there is no lasting record
    // that it was placed.
    EXPECT_EQ(cenario.launcher().pendentes.size(), 2u);
}

}  // namespace
}  // namespace pellomar
