/*
 * Checks the download code against a test server and files in a temporary folder, in two layers.
 * The first calls baixar_arquivo, mostly through a helper that supplies its counter and stop flag;
 * the second builds a Lote and runs baixar_objeto or whole workers on it. A test publishes content
 * in the site folder, may give the server rules that delay, cut or refuse replies, and then
 * compares error texts, byte counters, request counts and what is left on disk. Rules have to be
 * in place before the download starts, and threads are joined before any assertion that could
 * leave the test.
 */
#include "download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "../tests/apoio/arquivos.h"
#include "../tests/apoio/pasta_temporaria.h"
#include "../tests/servidor_de_teste.h"

namespace pellomar {
namespace {

namespace fs = std::filesystem;
using teste::gravar;
using teste::ler;
using teste::sha256;
using teste::PastaTemporaria;
using teste::ServidorDeTeste;




// The read limit is two seconds, so a stalled body ends the test soon. StopFlag depends on it: its
// 5,000 ms pause must be longer than this limit.
std::shared_ptr<Agente> agente_de_teste() {
    TemposHttp tempos;
    tempos.leitura = std::chrono::milliseconds(2'000);
    return Agente::criar(std::nullopt, tempos);
}

// A site folder served by servidor.py with a game folder beside it.
struct Site {
    // The order of the members matters: raiz and jogo are built from pasta, and servidor, declared
    // last, is destroyed before the folder it serves.
    PastaTemporaria pasta;
    fs::path raiz = pasta / "site";
    fs::path jogo = pasta / "jogo";
    // Optional because the server can start only once the constructor has created the folder it
    // serves.
    std::optional<ServidorDeTeste> servidor;

    Site() {
        fs::create_directories(raiz);
        fs::create_directories(jogo);
        servidor.emplace(raiz);
    }

    // Objects are grouped by the first two digits of their digest: "ab12…" becomes
    // "/baixar/cliente/objetos/ab/ab12…".
    std::string caminho_do_objeto(const std::string& h) const {
        return "/baixar/cliente/objetos/" + h.substr(0, 2) + "/" + h;
    }
    // Publishes `conteudo` under the digest of `como` (the content itself by default).
    Arquivo publicar(const std::string& p, std::string_view conteudo, std::optional<std::string_view> como = {}) {
        // Digest and size both come from `como`, while the bytes served are `conteudo`. Publishing
        // "123456" as "12345" thus announces 5 bytes and delivers 6.
        std::string h = sha256(como.value_or(conteudo));
        // The leading slash has to go: joining a path with an absolute one would discard raiz.
        gravar(raiz / caminho_do_objeto(h).substr(1), conteudo);
        return Arquivo{p, static_cast<uint64_t>(como.value_or(conteudo).size()), h};
    }
    std::string base() const { return servidor->endereco("/baixar/cliente/objetos"); }
};

// ---------------------------------------------------------------- baixar_arquivo

struct Baixado {
    // Holds an empty error until baixar stores the real outcome.
    Resultado<std::string> resultado = Erro{};
    uint64_t adicionados = 0;
    uint64_t contador = 0;
};

Baixado baixar(Agente& agente, const std::string& endereco, const fs::path& destino, uint64_t esperado,
               bool parado = false) {
    // Starting above zero shows whether the function adds to the shared counter or overwrites it.
    std::atomic<uint64_t> contador{1000};  // other workers' bytes
    std::atomic<bool> parar{parado};
    Baixado saida;
    saida.resultado = baixar_arquivo(agente, endereco, destino, esperado, contador, saida.adicionados, parar);
    // The subtraction is unsigned, so a counter that fell below 1000 would wrap to a huge number
    // and fail the comparison instead of passing as zero.
    saida.contador = contador.load() - 1000;
    return saida;
}

TEST(BaixarArquivo, StreamsHashesAndCountsTheBody) {
    Site site;
    auto agente = agente_de_teste();
    std::string corpo(200'000, 'x');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, zero and the
    // high ones included; i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < corpo.size(); ++i) corpo[i] = static_cast<char>(i * 7);
    gravar(site.raiz / "grande.bin", corpo);
    gravar(site.raiz / "vazio.bin", "");
    // What an earlier run left behind is emptied, never appended to.
    gravar(site.pasta / "destino", std::string(300'000, 'L'));

    // The old file is 100,000 bytes longer than the body, so without emptying it a tail of 'L'
    // would remain and the content check would fail.
    auto baixado = baixar(*agente, site.servidor->endereco("/grande.bin"), site.pasta / "destino", corpo.size());
    ASSERT_TRUE(baixado.resultado) << baixado.resultado.erro();
    EXPECT_EQ(*baixado.resultado, sha256(corpo));
    EXPECT_EQ(ler(site.pasta / "destino"), corpo);
    EXPECT_EQ(baixado.adicionados, corpo.size());
    EXPECT_EQ(baixado.contador, corpo.size());

    // With an expected size of 0 there is no chunk to write, yet the file must still be created
    // and the call must succeed.
    auto vazio = baixar(*agente, site.servidor->endereco("/vazio.bin"), site.pasta / "vazio", 0);
    ASSERT_TRUE(vazio.resultado) << vazio.resultado.erro();
    EXPECT_EQ(*vazio.resultado, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(fs::exists(site.pasta / "vazio"));
}

TEST(BaixarArquivo, DecodesGzipBeforeCounting) {
    Site site;
    auto agente = agente_de_teste();
    std::string corpo(50'000, 'z');
    gravar(site.raiz / "z.bin", corpo);
    site.servidor->regras(R"([{"caminho": "/z.bin", "gzip": "valido"}])");
    // The expected size is that of the decoded body. Counting the compressed bytes, far fewer for
    // 50,000 equal letters, would end in "veio incompleto".
    auto baixado = baixar(*agente, site.servidor->endereco("/z.bin"), site.pasta / "z", corpo.size());
    ASSERT_TRUE(baixado.resultado) << baixado.resultado.erro();
    EXPECT_EQ(*baixado.resultado, sha256(corpo));
    EXPECT_EQ(baixado.adicionados, corpo.size());
}

TEST(BaixarArquivo, FailuresKeepTheCountersExact) {
    Site site;
    auto agente = agente_de_teste();
    std::string corpo(100'000, 'c');
    gravar(site.raiz / "c.bin", corpo);
    const std::string endereco = site.servidor->endereco("/c.bin");
    const fs::path destino = site.pasta / "c";

    struct Caso {
        std::string regras;
        uint64_t esperado;
        // Only the beginning of the error is compared, because the text after "a conexão caiu
        // baixando …: " comes from the network layer.
        std::string texto;
        // False where the final status is an error: the file is created only after an acceptable
        // reply, so a refused download leaves nothing behind.
        bool arquivo_criado;
    };
    // The first two cases miss the 100,000 byte body by one on each side, 99,999 and 100,001. In
    // the last one the 300 is followed to /sumiu, which does not exist, and the error still names
    // the address first asked for.
    const std::vector<Caso> casos = {
        {"[]", corpo.size() - 1, endereco + " veio maior que o esperado", true},
        {"[]", corpo.size() + 1, endereco + " veio incompleto", true},
        {R"([{"caminho": "/c.bin", "cortar_apos": 30000}])", corpo.size(), "a conexão caiu baixando " + endereco + ": ",
         true},
        {R"([{"caminho": "/c.bin", "status": 503}])", corpo.size(), "o site respondeu 503 em " + endereco, false},
        {R"([{"caminho": "/c.bin", "status": 404}])", corpo.size(), "o site respondeu 404 em " + endereco, false},
        {R"([{"caminho": "/c.bin", "status": 300, "cabecalhos": {"Location": "/sumiu"}}])", corpo.size(),
         "o site respondeu 404 em " + endereco, false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.texto);
        // Removes what the previous case left, so that the existence check below speaks only of
        // this call.
        fs::remove(destino);
        site.servidor->regras(caso.regras);
        auto baixado = baixar(*agente, endereco, destino, caso.esperado);
        ASSERT_FALSE(baixado.resultado);
        EXPECT_EQ(baixado.resultado.erro().substr(0, caso.texto.size()), caso.texto);
        // A failed call leaves its bytes in both counters. They must agree, since the caller needs
        // `adicionados` to take exactly that much back off the shared counter.
        EXPECT_EQ(baixado.adicionados, baixado.contador);
        EXPECT_EQ(fs::exists(destino), caso.arquivo_criado);
        // The bound holds on disk too: a chunk that would pass it is never written.
        if (caso.arquivo_criado) {
            EXPECT_LE(fs::file_size(destino), caso.esperado);
            EXPECT_EQ(fs::file_size(destino), baixado.adicionados);
        }
    }
}

// Files of this process may not grow past `bytes` while it lives; a write
// beyond fails with EFBIG instead of raising SIGXFSZ.
class LimiteDeTamanho {
public:
    // The signal is ignored before the limit is lowered; its default action would end the whole
    // test process at the first write past the limit.
    explicit LimiteDeTamanho(rlim_t bytes) : sinal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &antes_);
        rlimit novo = antes_;
        // Only the soft limit is lowered. The hard one stays, so an unprivileged process may raise
        // the soft limit again in the destructor.
        novo.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &novo);
    }
    // Undoes the constructor in reverse: the limit is lifted while the signal is still ignored, so
    // no write in between can end the process.
    ~LimiteDeTamanho() {
        ::setrlimit(RLIMIT_FSIZE, &antes_);
        std::signal(SIGXFSZ, sinal_);
    }
    // A copy would restore the old limit when it is destroyed, while the original still counts on
    // the lowered one.
    LimiteDeTamanho(const LimiteDeTamanho&) = delete;
    LimiteDeTamanho& operator=(const LimiteDeTamanho&) = delete;

private:
    void (*sinal_)(int);
    rlimit antes_{};
};

TEST(BaixarArquivo, FileSystemFailures) {
    Site site;
    auto agente = agente_de_teste();
    gravar(site.raiz / "c.bin", "conteudo");
    const std::string endereco = site.servidor->endereco("/c.bin");

    // baixar_arquivo does not create parent folders; a missing one is reported as a failure to
    // create the file.
    auto sem_pasta = baixar(*agente, endereco, site.pasta / "nao-existe" / "c", 8);
    ASSERT_FALSE(sem_pasta.resultado);
    EXPECT_EQ(sem_pasta.resultado.erro(), "não deu para criar " + (site.pasta / "nao-existe" / "c").string() +
                                              ": No such file or directory (os error 2)");

    // The system takes only 4 of the 8 bytes and then refuses the rest.
    const fs::path limitado = site.pasta / "limitado";
    // Declared outside the block so the limit is gone before the assertions run; it binds every
    // file the process writes, not just the download.
    Baixado cheio;
    {
        LimiteDeTamanho limite(4);
        cheio = baixar(*agente, endereco, limitado, 8);
    }
    ASSERT_FALSE(cheio.resultado);
    EXPECT_EQ(cheio.resultado.erro(), "não deu para gravar " + limitado.string() + ": File too large (os error 27)");
    // Although 4 bytes reached the disk, none are counted: a chunk enters the counters only after
    // it has been written whole.
    EXPECT_EQ(cheio.adicionados, 0u);
    EXPECT_EQ(cheio.contador, 0u);
}

TEST(BaixarArquivo, StopFlag) {
    Site site;
    auto agente = agente_de_teste();
    std::string corpo(300'000, 's');
    gravar(site.raiz / "s.bin", corpo);
    gravar(site.raiz / "vazio.bin", "");

    // Raised before the call: even an empty body ends with "parado".
    auto vazio = baixar(*agente, site.servidor->endereco("/vazio.bin"), site.pasta / "v", 0, true);
    ASSERT_FALSE(vazio.resultado);
    EXPECT_EQ(vazio.resultado.erro(), "parado");

    struct Caso {
        std::string nome;
        std::string regras;
        uint64_t ate;  // bytes that may have been written by then
    };
    // The flag goes up after 200 ms, inside the 600 ms pause of either case. In the second, the
    // body would then pause for 5,000 ms, past the two second read limit, so a flag noticed too
    // late would show as a connection error instead of "parado".
    const Caso casos[] = {
        // Raised while the body waits: takes effect at the next chunk.
        {"no corpo", R"([{"caminho": "/s.bin", "pausa_no_corpo_ms": 600, "pausa_apos_bytes": 100000}])", 100'000},
        // Raised while the head is awaited: seen when the head arrives, not
        // after a body that never comes has run into the read limit.
        {"na cabeça",
         R"([{"caminho": "/s.bin", "pausa_antes_ms": 600, "pausa_no_corpo_ms": 5000, "pausa_apos_bytes": 0}])", 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        site.servidor->regras(caso.regras);
        std::atomic<uint64_t> contador{0};
        std::atomic<bool> parar{false};
        uint64_t adicionados = 0;
        std::thread levantar([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            parar.store(true);
        });
        auto resultado = baixar_arquivo(*agente, site.servidor->endereco("/s.bin"), site.pasta / "s", corpo.size(),
                                        contador, adicionados, parar);
        // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread
        // that is still joinable terminates the process.
        levantar.join();
        ASSERT_FALSE(resultado);
        EXPECT_EQ(resultado.erro(), "parado");
        EXPECT_EQ(adicionados, contador.load());
        EXPECT_LE(adicionados, caso.ate);
        // Both cases write to the same path, so the second also shows that the file is emptied
        // even when the stop is seen before any byte of the body.
        EXPECT_EQ(fs::file_size(site.pasta / "s"), adicionados);
    }
}

// ---------------------------------------------------------------- workers

struct Execucao {
    Site site;
    Launcher launcher;
    // `espera` is the wait before the first retry and doubles after that. With 1 ms, the four
    // waits of a job that keeps failing add up to only 15 ms.
    explicit Execucao(std::chrono::milliseconds espera = std::chrono::milliseconds(1))
        : launcher(agente_de_teste(), Ritmo{espera, std::chrono::milliseconds(2'000), std::chrono::milliseconds(10)}) {}
    // On the heap because the mutexes and atomics in a Lote make it immovable. It refers to this
    // launcher, so it must not outlive the Execucao.
    std::unique_ptr<Lote> lote(std::vector<Arquivo> fila) {
        return std::make_unique<Lote>(launcher, std::move(fila), site.base(), site.jogo);
    }
};

TEST(TrabalhadorDeDownload, OneWorkerPlacesFilesInReverseOrder) {
    Execucao execucao;
    auto a = execucao.site.publicar("a.txt", "aaa");
    // A backslash in a manifest path separates folders just as a slash does. The file lands in
    // pasta/sub, while the result keeps the manifest's own spelling.
    auto b = execucao.site.publicar("pasta/sub\\b.txt", "bbbbb");
    auto c = execucao.site.publicar("c.txt", "");
    // A ".part" left by a killed process is emptied first.
    gravar(execucao.site.jogo / "a.txt.part", "resto de outra vez, mais longo");
    auto lote = execucao.lote({a, b, c});

    trabalhador_de_download(*lote);

    ASSERT_FALSE(lote->primeiro_erro) << *lote->primeiro_erro;
    ASSERT_EQ(lote->resultados.size(), 3u);
    EXPECT_EQ(lote->resultados[0].first, "c.txt");
    EXPECT_EQ(lote->resultados[1].first, "pasta/sub\\b.txt");
    EXPECT_EQ(lote->resultados[2].first, "a.txt");
    EXPECT_EQ(lote->concluidos.load(), 3u);
    // 3 + 5 + 0 bytes; the leftover ".part" content is not counted.
    EXPECT_EQ(lote->bytes_baixados.load(), 8u);
    EXPECT_EQ(ler(execucao.site.jogo / "a.txt"), "aaa");
    EXPECT_EQ(ler(execucao.site.jogo / "pasta" / "sub" / "b.txt"), "bbbbb");
    EXPECT_FALSE(fs::exists(execucao.site.jogo / "a.txt.part"));

    const Local& local = lote->resultados[2].second;
    EXPECT_EQ(local.t, 3u);
    EXPECT_EQ(local.h, a.h);
    struct stat dados {};
    ASSERT_EQ(::stat((execucao.site.jogo / "a.txt").c_str(), &dados), 0);
    // The cache keeps the modification time in whole seconds, as read from the placed file.
    EXPECT_EQ(local.m, static_cast<uint64_t>(dados.st_mtim.tv_sec));
}

TEST(TrabalhadorDeDownload, AnEmptyQueueTouchesNothing) {
    Execucao execucao;
    auto lote = execucao.lote({});
    trabalhador_de_download(*lote);
    EXPECT_TRUE(lote->resultados.empty());
    EXPECT_EQ(lote->concluidos.load(), 0u);
    EXPECT_FALSE(lote->primeiro_erro);
    // Running out of jobs is a normal end and must not raise the flag, which would stop workers
    // still busy with their last file.
    EXPECT_FALSE(lote->parar.load());
}

TEST(BaixarObjeto, RetriedFailuresMakeFiveAttempts) {
    // The first wait is 20 ms here, so the full series of 20 + 40 + 80 + 160 = 300 ms can be told
    // apart from no waiting at all.
    Execucao execucao(std::chrono::milliseconds(20));
    const std::string outro(64, 'o');
    struct Caso {
        std::string nome;
        Arquivo arquivo;
        std::string texto;
    };
    // Both texts are 13 bytes long in UTF-8, so the size check passes and only the digest can
    // reveal the difference.
    auto errado = execucao.site.publicar("errado.bin", "versão nova!", std::string_view("versão velha"));
    auto longo = execucao.site.publicar("longo.bin", "123456", std::string_view("12345"));
    auto curto = execucao.site.publicar("curto.bin", "abcd", std::string_view("abcde"));
    auto url = [&](const Arquivo& a) { return execucao.site.servidor->endereco(execucao.site.caminho_do_objeto(a.h)); };
    const std::vector<Caso> casos = {
        {"digest", errado,
         "errado.bin: o arquivo baixado não confere com o manifesto (o site pode estar publicando uma versão nova, "
         "tente de novo em instantes)"},
        {"longo", longo, url(longo) + " veio maior que o esperado"},
        {"curto", curto, url(curto) + " veio incompleto"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        auto lote = execucao.lote({});
        auto inicio = std::chrono::steady_clock::now();
        auto resultado = baixar_objeto(*lote, caso.arquivo);
        auto passou = std::chrono::steady_clock::now() - inicio;
        ASSERT_FALSE(resultado);
        EXPECT_EQ(resultado.erro(), caso.texto);
        EXPECT_EQ(execucao.site.servidor->contagem(execucao.site.caminho_do_objeto(caso.arquivo.h)), 5u);
        // Waits of 1, 2, 4 and 8 times the first one.
        EXPECT_GE(passou, std::chrono::milliseconds(20 * 15));
        EXPECT_FALSE(fs::exists(execucao.site.jogo / (caso.arquivo.p + ".part")));
        EXPECT_FALSE(fs::exists(execucao.site.jogo / caso.arquivo.p));
        // The bytes of all five attempts have been taken back off, so retries do not inflate the
        // progress.
        EXPECT_EQ(lote->bytes_baixados.load(), 0u);
    }
}

TEST(BaixarObjeto, ARetryAfterADroppedConnectionPlacesTheFile) {
    Execucao execucao;
    auto arquivo = execucao.site.publicar("d.bin", std::string(100'000, 'd'));
    const std::string caminho = execucao.site.caminho_do_objeto(arquivo.h);
    // The rule holds for the first two requests only, so the third attempt gets the whole body.
    execucao.site.servidor->regras(R"([{"caminho": ")" + caminho + R"(", "cortar_apos": 5000, "vezes": 2}])");
    auto lote = execucao.lote({});
    auto resultado = baixar_objeto(*lote, arquivo);
    ASSERT_TRUE(resultado) << resultado.erro();
    EXPECT_EQ(execucao.site.servidor->contagem(caminho), 3u);
    // Exactly one body's worth: what the two cut attempts had added, at most 5,000 bytes each, is
    // no longer in the sum.
    EXPECT_EQ(lote->bytes_baixados.load(), 100'000u);
    EXPECT_EQ(fs::file_size(execucao.site.jogo / "d.bin"), 100'000u);
}

TEST(BaixarObjeto, FailuresWithoutRetry) {
    Execucao execucao;
    auto arquivo = execucao.site.publicar("preso/alvo.bin", "novo");
    // A folder holding a file the launcher did not place is never replaced.
    gravar(execucao.site.jogo / "preso" / "alvo.bin" / "dentro", "x");
    auto lote = execucao.lote({});
    auto preso = baixar_objeto(*lote, arquivo);
    ASSERT_FALSE(preso);
    EXPECT_EQ(preso.erro(), "não deu para colocar preso/alvo.bin: preso/alvo.bin/dentro está no caminho; tire de lá e "
                            "tente de novo");
    EXPECT_EQ(ler(execucao.site.jogo / "preso" / "alvo.bin" / "dentro"), "x");
    // One request: the blocked target is noticed only when the finished file is to be moved, and
    // this failure is not retried.
    EXPECT_EQ(execucao.site.servidor->contagem(execucao.site.caminho_do_objeto(arquivo.h)), 1u);
    EXPECT_FALSE(fs::exists(execucao.site.jogo / "preso" / "alvo.bin.part"));
    EXPECT_EQ(lote->bytes_baixados.load(), 0u);

    for (std::string p : {"../fora.bin", "C:/jogo.exe", "/etc/passwd", "./a"}) {
        // The digest belongs to a published object, so only the path can cause the refusal.
        auto invalido = baixar_objeto(*lote, Arquivo{p, 4, arquivo.h});
        ASSERT_FALSE(invalido);
        EXPECT_EQ(invalido.erro(), "caminho inválido no manifesto: " + p);
    }
    EXPECT_FALSE(fs::exists(execucao.site.pasta / "fora.bin"));

    // A file the launcher did not place where a parent folder must go.
    gravar(execucao.site.jogo / "arquivo", "x");
    auto sem_pasta = baixar_objeto(*lote, Arquivo{"arquivo/b.bin", 4, arquivo.h});
    ASSERT_FALSE(sem_pasta);
    EXPECT_EQ(sem_pasta.erro(),
              "não deu para colocar arquivo/b.bin: arquivo está no caminho; tire de lá e tente de novo");
    EXPECT_EQ(ler(execucao.site.jogo / "arquivo"), "x");
    // The count has not moved since the first case: invalid paths and a blocked parent folder are
    // found before the site is asked for anything.
    EXPECT_EQ(execucao.site.servidor->contagem(execucao.site.caminho_do_objeto(arquivo.h)), 1u);

    // With the flag already up, the job ends before its first request.
    lote->parar.store(true);
    auto parado = baixar_objeto(*lote, arquivo);
    ASSERT_FALSE(parado);
    EXPECT_EQ(parado.erro(), "parado");
    EXPECT_EQ(execucao.site.servidor->contagem(execucao.site.caminho_do_objeto(arquivo.h)), 1u);
}

TEST(BaixarObjeto, NamesUpToTheSystemsLimitArePlaced) {
    Execucao execucao;
    std::vector<Arquivo> fila;
    // Two long names that differ only at the end are downloaded at once.
    for (const std::string& nome : {std::string(250, 'a'), std::string(251, 'b'), std::string(254, 'c') + "1",
                                    std::string(254, 'c') + "2"}) {
        fila.push_back(execucao.site.publicar("d/" + nome, "conteudo de " + nome.substr(250)));
    }
    // What a killed update left under a shortened temporary name is emptied.
    const std::string resto = *plataforma::nome_temporario(fila[1].p.substr(2));
    gravar(execucao.site.jogo / "d" / resto, std::string(1000, 'r'));
    // Delaying every object by 300 ms makes the four downloads overlap, so two files sharing one
    // temporary name would spoil each other.
    execucao.site.servidor->regras(
        R"([{"caminho": "/baixar/cliente/objetos/", "prefixo": true, "pausa_antes_ms": 300}])");
    auto lote = execucao.lote(fila);
    std::vector<std::thread> trabalhadores;
    for (int i = 0; i < 4; ++i) trabalhadores.emplace_back([&] { trabalhador_de_download(*lote); });
    for (auto& trabalhador : trabalhadores) trabalhador.join();
    ASSERT_FALSE(lote->primeiro_erro) << *lote->primeiro_erro;
    std::vector<std::string> na_pasta;
    for (const auto& entrada : fs::directory_iterator(execucao.site.jogo / "d")) {
        na_pasta.push_back(entrada.path().filename());
    }
    EXPECT_EQ(na_pasta.size(), 4u) << "no temporary file is left";
    for (const Arquivo& arquivo : fila) {
        EXPECT_EQ(sha256(ler(execucao.site.jogo / arquivo.p)), arquivo.h) << arquivo.p.size();
    }

    // A name the system cannot hold fails at once, naming the file.
    auto longo = execucao.site.publicar("d/" + std::string(256, 'e'), "e");
    auto resultado = baixar_objeto(*lote, longo);
    ASSERT_FALSE(resultado);
    EXPECT_EQ(resultado.erro(),
              "não deu para criar " + (execucao.site.jogo / longo.p).string() + ": File name too long (os error 36)");
    // The name is tried before the download, so one of 256 bytes costs no request.
    EXPECT_EQ(execucao.site.servidor->contagem(execucao.site.caminho_do_objeto(longo.h)), 0u);
}

TEST(BaixarObjeto, ProgressDoesNotDipWhileAFileIsMoved) {
    Execucao execucao;
    auto a = execucao.site.publicar("a.bin", std::string(100'000, 'a'));
    auto b = execucao.site.publicar("b.bin", "bb");
    auto preso = execucao.site.publicar("preso", "ppp");
    gravar(execucao.site.jogo / "preso" / "de-outro", "x");
    // Jobs are taken from the back: b, then a, then preso, which cannot be placed because its
    // target is a folder with a foreign file.
    auto lote = execucao.lote({preso, a, b});
    std::vector<uint64_t> antes_de_mover;
    // The vector needs no lock because a single worker runs here, on the test's own thread.
    lote->antes_de_trocar = [&](const Arquivo&) { antes_de_mover.push_back(lote->bytes_baixados.load()); };
    trabalhador_de_download(*lote);
    // The file's size is already counted while it is moved, and taken back
    // off when it cannot be placed.
    EXPECT_EQ(antes_de_mover, (std::vector<uint64_t>{2, 100'002, 100'005}));
    ASSERT_TRUE(lote->primeiro_erro);
    EXPECT_EQ(lote->bytes_baixados.load(), 100'002u);
}

TEST(BaixarObjeto, APlantedPartLinkIsReplacedNotFollowed) {
    Execucao execucao;
    auto arquivo = execucao.site.publicar("d/a.bin", "do site");
    const fs::path fora = execucao.site.pasta / "fora.txt";
    const fs::path alvo = execucao.site.jogo / "d" / "a.bin";
    for (bool fora_existe : {true, false}) {
        SCOPED_TRACE(fora_existe ? "link to a file outside" : "dangling link");
        fs::remove(fora);
        fs::remove(alvo);
        if (fora_existe) gravar(fora, "de fora");
        fs::create_directories(alvo.parent_path());
        // The link sits where the temporary file will be opened. Following it would overwrite the
        // outside file or, when dangling, create it.
        fs::create_symlink(fora, execucao.site.jogo / "d" / "a.bin.part");
        auto lote = execucao.lote({});
        auto resultado = baixar_objeto(*lote, arquivo);
        ASSERT_TRUE(resultado) << resultado.erro();
        // Had the link itself been moved into place, the target would now be a link leading out of
        // the game folder.
        EXPECT_FALSE(fs::is_symlink(alvo));
        EXPECT_EQ(ler(alvo), "do site");
        EXPECT_EQ(fs::exists(fora), fora_existe);
        if (fora_existe) {
            EXPECT_EQ(ler(fora), "de fora");
        }
    }
}

TEST(TrabalhadorDeDownload, TheFirstFailureIsStoredAndStopsTheOthers) {
    Execucao execucao;
    auto lento = execucao.site.publicar("lento.bin", std::string(400'000, 'l'));
    execucao.site.servidor->regras(R"([{"caminho": ")" + execucao.site.caminho_do_objeto(lento.h) +
                                   R"(", "pausa_no_corpo_ms": 800}])");
    // "../ruim" goes in first, so it is taken last; "lento" goes in last, so it is taken first and
    // its paused body keeps one worker busy meanwhile.
    auto fila = std::vector<Arquivo>{Arquivo{"../ruim", 1, lento.h}};
    for (int i = 0; i < 3; ++i) fila.push_back(execucao.site.publicar("outro" + std::to_string(i), "o"));
    fila.push_back(lento);
    auto lote = execucao.lote(fila);
    // One worker takes "lento" while the other places the rest and then
    // fails on "../ruim"; "lento" ends with "parado", which is not stored.
    std::thread primeiro([&] { trabalhador_de_download(*lote); });
    std::thread segundo([&] { trabalhador_de_download(*lote); });
    primeiro.join();
    segundo.join();
    ASSERT_TRUE(lote->primeiro_erro);
    EXPECT_EQ(*lote->primeiro_erro, "caminho inválido no manifesto: ../ruim");
    EXPECT_TRUE(lote->parar.load());
    EXPECT_FALSE(fs::exists(execucao.site.jogo / "lento.bin"));
    EXPECT_FALSE(fs::exists(execucao.site.jogo / "lento.bin.part"));
    EXPECT_EQ(lote->resultados.size(), lote->concluidos.load());
    // Each file that gets placed is one byte long, so bytes and finished files must be equal;
    // anything left over from "lento" would break that.
    EXPECT_EQ(lote->bytes_baixados.load(), lote->concluidos.load());
}

}  // namespace
}  // namespace pellomar
