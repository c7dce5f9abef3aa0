/*
 * Runs tarefa_verificar on a test bench whose agent returns either a signed manifest or a chosen
 * failure, then checks the summary, the error text, the shared launcher state and estado.json. The
 * usual path is to build JSON entries, wrap them with manifesto_com, sign them with the test key,
 * store them as the agent's reply and run the check with the settings of a Relogio. Those settings
 * carry the matching public key and a clock that moves only when read. The table-driven tests
 * build a new bench for each case, so no state or event passes from one case to the next.
 */
#include "verificar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../tests/apoio/arquivos.h"
#include "../tests/apoio/comandos_falsos.h"
#include "estado.h"
#include "plataforma.h"

namespace pellomar {
namespace {

using namespace std::chrono_literals;

// Each refusal changes one field of the matching entry: the size, the second or the digest. A
// single difference is enough for the cache not to vouch for the file.
TEST(Verificar, LocalConfere) {
    const Arquivo arquivo{"a", 10, "h1"};
    EXPECT_TRUE(local_confere(arquivo, 5, Local{10, 5, "h1"}));
    EXPECT_FALSE(local_confere(arquivo, 5, Local{11, 5, "h1"}));
    EXPECT_FALSE(local_confere(arquivo, 6, Local{10, 5, "h1"}));
    EXPECT_FALSE(local_confere(arquivo, 5, Local{10, 5, "h2"}));
    EXPECT_EQ(erro_manifesto_ilegivel("x at line 1 column 1").texto, "manifesto ilegível: x at line 1 column 1");
}

// Takes entries already written as JSON and separated by commas. These tests never put the named
// executable on disk, and nothing is expected to listen on port 1, so a successful check reports
// `instalado` and `online` as false.
std::string manifesto_com(const std::string& arquivos) {
    return R"({"versao":"2","executavel":"otclient.exe","servidor":{"host":"127.0.0.1","porta":1},"arquivos":[)" +
           arquivos + "]}";
}

// A manifest of `n` files that are all missing, so nothing is hashed.
std::string manifesto_de(int n) {
    std::string arquivos;
    // The names run f0, f1 and so on with one byte each, so both the pending count and the pending
    // bytes equal `n`. The digest only needs the right form, 64 hex digits.
    for (int i = 0; i < n; ++i) {
        if (i) arquivos += ",";
        arquivos += R"({"p":"f)" + std::to_string(i) + R"(","t":1,"h":")" + std::string(64, 'a') + "\"}";
    }
    return manifesto_com(arquivos);
}

// A clock that advances by `passo` on every reading. The check reads it once before its loop and
// once per entry, so entry k is seen k steps after the start. The function returned by ajustes()
// holds a pointer to this object, which must therefore outlive the settings.
struct Relogio {
    std::chrono::milliseconds passo;
    std::chrono::steady_clock::time_point agora{};
    AjustesDaVerificacao ajustes() {
        return {teste::chave_publica_de_teste(), [this] { return agora += passo; }};
    }
};

TEST(Verificar, ProgressoSoDepoisDeMaisDe120ms) {
    struct Caso {
        std::chrono::milliseconds passo;
        std::vector<std::string> eventos;
    };
    const std::string prefixo = R"(progresso {"fase":"verificando","feitos":)";
    // With five entries and 50 ms steps, entry 3 is 150 ms after the start and sends an event;
    // entry 5 is only 100 ms after that one and sends none. At 120 ms, entry 1 is exactly on the
    // limit, entries 2 and 4 are 240 ms after the previous mark, and entry 5 is again on the
    // limit. At 1 ms the whole run takes 5 ms.
    const Caso casos[] = {
        {50ms, {prefixo + R"(3,"total":5,"bytes":0,"bytes_total":0})"}},
        // Exactly 120 ms is not more than 120 ms.
        {120ms, {prefixo + R"(2,"total":5,"bytes":0,"bytes_total":0})", prefixo + R"(4,"total":5,"bytes":0,"bytes_total":0})"}},
        {1ms, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.passo.count());
        teste::Bancada host;
        host.agente->corpo = teste::assinar_com_chave_de_teste(manifesto_de(5));
        Relogio relogio{caso.passo};
        auto resumo = tarefa_verificar(host.host, false, relogio.ajustes());
        ASSERT_TRUE(resumo.ok()) << resumo.erro();
        EXPECT_EQ(resumo->faltam, 5u);
        std::vector<std::string> eventos;
        for (const auto& [nome, payload] : host.host.eventos()) eventos.push_back(nome + " " + payload);
        // The whole list is compared, so an extra event fails the case just as a missing one does.
        EXPECT_EQ(eventos, caso.eventos);
    }
}

// Three failed runs share one bench on purpose: the pending entry planted here must survive them
// all. Each later run also needs the busy flag released by the one before, or it would report that
// the launcher is busy instead of its own error.
TEST(Verificar, FalhaDeixaOEstadoComoEstava) {
    teste::Bancada host;
    host.launcher().pendentes = {Arquivo{"velho", 1, "h"}};
    host.agente->falha = FalhaHttp{503, "", false};
    Relogio relogio{1ms};
    auto resumo = tarefa_verificar(host.host, false, relogio.ajustes());
    ASSERT_FALSE(resumo.ok());
    EXPECT_EQ(resumo.erro(), "o site respondeu 503 em http://127.0.0.1:8470/baixar/cliente/manifesto.bin");
    EXPECT_EQ(host.agente->enderecos, std::vector<std::string>{"http://127.0.0.1:8470/baixar/cliente/manifesto.bin"});

    // No status and a failure in the body: baixar_manifesto then builds the text itself from the
    // address and the description, without going through erro_do_site.
    host.agente->falha = FalhaHttp{std::nullopt, "timeout: per read", true};
    EXPECT_EQ(tarefa_verificar(host.host, false, relogio.ajustes()).erro(),
              "http://127.0.0.1:8470/baixar/cliente/manifesto.bin: timeout: per read");

    host.agente->falha.reset();
    host.agente->corpo = teste::assinar_com_chave_de_teste(manifesto_de(1));
    AjustesDaVerificacao chave_ruim = relogio.ajustes();
    // The key has 64 characters, but g is not a hex digit. The reply is correctly signed, so the
    // error must come from the key alone.
    chave_ruim.chave_publica = std::string(63, 'a') + "g";
    EXPECT_EQ(tarefa_verificar(host.host, false, chave_ruim).erro(), "chave pública inválida");

    EXPECT_EQ(host.launcher().pendentes.size(), 1u);
    EXPECT_FALSE(host.launcher().manifesto.has_value());
    EXPECT_FALSE(host.launcher().trabalhando.load());
    // The cache is written only after every entry has been compared, and none of these runs got
    // that far.
    EXPECT_FALSE(std::filesystem::exists(host.pasta_launcher() / "estado.json"));
}

TEST(Verificar, SucessoGuardaPendentesEManifesto) {
    teste::Bancada host;
    host.agente->corpo = teste::assinar_com_chave_de_teste(manifesto_de(2));
    Relogio relogio{1ms};
    // `forcar` makes no difference to the result here: both files are missing, and em_dia gives up
    // on a missing file before it looks at the cache or hashes.
    auto resumo = tarefa_verificar(host.host, true, relogio.ajustes());
    ASSERT_TRUE(resumo.ok()) << resumo.erro();
    // The exact text fixes the field names and their order as well as the values. The 2 in `bytes`
    // is two files of one byte.
    EXPECT_EQ(escrever_json(*resumo),
              R"({"versao":"2","novidades":[],"total":2,"faltam":2,"bytes":2,"instalado":false,"launcher_novo":null,"online":false})");
    EXPECT_EQ(host.launcher().pendentes.size(), 2u);
    ASSERT_TRUE(host.launcher().manifesto.has_value());
    EXPECT_EQ(host.launcher().manifesto->versao, "2");
    EXPECT_TRUE(std::filesystem::exists(host.pasta_launcher() / "estado.json"));
    // The check never creates the game folder.
    EXPECT_FALSE(std::filesystem::exists(host.pasta_launcher() / "jogo"));
}

TEST(Verificar, EntradasQueNomeiamUmSoArquivo) {
    const std::string a(64, 'a'), b(64, 'b');
    auto entrada = [](const std::string& p, int t, const std::string& h) {
        // The path goes into the JSON unescaped, so a backslash must be doubled by the caller. A
        // raw `data\\x` in a case is read as `data\x`, which is how the expected errors spell it.
        return R"({"p":")" + p + R"(","t":)" + std::to_string(t) + R"(,"h":")" + h + "\"}";
    };
    const std::string arquivo_e_pasta = "arquivo e pasta com o mesmo nome no manifesto: ";
    struct Caso {
        std::vector<std::string> entradas;
        std::string erro;                 // empty: the check succeeds
        std::vector<std::string> pendentes;
    };
    const std::string repetido = "arquivo repetido no manifesto com conteúdos diferentes: ";
    // The 3001st entry is another spelling of d/500 with a different digest, so the conflict must
    // be found across thousands of names in between.
    std::vector<std::string> muitas;
    for (int i = 0; i < 3000; ++i) muitas.push_back(entrada("d/" + std::to_string(i), 3, a));
    muitas.push_back(entrada("d//500", 3, b));
    // In the a/b/c/d case the first entry records a/b/c, a/b and a as folders. The later a/b/./c
    // is respelled a/b/c, found as a folder and refused under the spelling the manifest used. In
    // the case that lists a/b twice, the repeat is skipped, and a/b/c then finds its folder a/b
    // recorded as a file.
    const Caso casos[] = {
        // One content: downloaded once, for the first entry.
        {{entrada("data/x", 3, a), entrada("data/x", 3, a)}, "", {"data/x"}},
        {{entrada("data/x", 3, a), entrada("data//x", 3, a), entrada(R"(data\\.\\x)", 3, a)}, "", {"data/x"}},
        // Two contents for one file: no download can satisfy both.
        {{entrada("data/x", 3, a), entrada("data//x", 3, b)}, repetido + "data//x", {}},
        {{entrada("data/x", 3, a), entrada(R"(data\\x)", 4, a)}, repetido + R"(data\x)", {}},
        // The first fault in manifest order decides.
        {{entrada("data/x", 3, a), entrada("data/x", 3, b), entrada("../fora", 3, a)}, repetido + "data/x", {}},
        {{entrada("data/x", 3, a), entrada("../fora", 3, a), entrada("data/x", 3, b)},
         "caminho inválido no manifesto: ../fora", {}},
        // Letter case makes two files here.
        {{entrada("data/x", 3, a), entrada("Data/x", 3, b)}, "", {"data/x", "Data/x"}},
        // Far apart among many.
        {muitas, repetido + "d//500", {}},
        // A file and a folder of one name, in either order and any spelling.
        {{entrada("pasta", 3, a), entrada("pasta/arq", 3, a)}, arquivo_e_pasta + "pasta/arq", {}},
        {{entrada("pasta/arq", 3, a), entrada("pasta", 3, b)}, arquivo_e_pasta + "pasta", {}},
        {{entrada(R"(pasta\\arq\\x)", 3, a), entrada("pasta//", 3, a)}, arquivo_e_pasta + "pasta//", {}},
        {{entrada("a/b/c/d", 3, a), entrada("a/x", 3, a), entrada("a/b/./c", 3, a)}, arquivo_e_pasta + "a/b/./c", {}},
        {{entrada("a/b", 3, a), entrada("a/b", 3, a), entrada("a/b/c", 3, a)}, arquivo_e_pasta + "a/b/c", {}},
        {{entrada("pasta", 3, a), entrada("../fora", 3, a), entrada("pasta/arq", 3, a)},
         "caminho inválido no manifesto: ../fora", {}},
        {{entrada("pasta", 3, a), entrada("pasta/arq", 3, a), entrada("x", 3, "X")}, arquivo_e_pasta + "pasta/arq", {}},
        // Names that only look alike.
        {{entrada("pasta/arq", 3, a), entrada("pasta.txt", 3, a), entrada("past", 3, a), entrada("pasta/arq2", 3, a),
          entrada("Pasta", 3, a)},
         "",
         {"pasta/arq", "pasta.txt", "past", "pasta/arq2", "Pasta"}},
    };
    for (const Caso& caso : casos) {
        std::string arquivos;
        for (const auto& e : caso.entradas) arquivos += (arquivos.empty() ? "" : ",") + e;
        // One case lists 3001 entries, so the trace is cut to stay readable.
        SCOPED_TRACE(arquivos.substr(0, 200));
        teste::Bancada host;
        host.agente->corpo = teste::assinar_com_chave_de_teste(manifesto_com(arquivos));
        Relogio relogio{1ms};
        auto resumo = tarefa_verificar(host.host, false, relogio.ajustes());
        if (!caso.erro.empty()) {
            ASSERT_FALSE(resumo.ok());
            EXPECT_EQ(resumo.erro(), caso.erro);
            EXPECT_FALSE(host.launcher().manifesto.has_value());
            continue;
        }
        ASSERT_TRUE(resumo.ok()) << resumo.erro();
        // `total` counts repeated entries too, while `faltam` and `bytes` count each file once.
        // Listing data/x three ways gives a total of 3, but 1 pending file and 3 bytes. The factor
        // 3 holds because every entry in the successful cases has that size.
        EXPECT_EQ(resumo->total, caso.entradas.size());
        EXPECT_EQ(resumo->faltam, caso.pendentes.size());
        EXPECT_EQ(resumo->bytes, 3 * caso.pendentes.size());
        std::vector<std::string> pendentes;
        for (const Arquivo& arquivo : host.launcher().pendentes) pendentes.push_back(arquivo.p);
        EXPECT_EQ(pendentes, caso.pendentes);
    }
}

// No folder holds more than 2^64 - 1 bytes: a manifest whose files add up to
// more is refused before anything is fetched, rather than counted modulo 2^64.
TEST(Verificar, TamanhosQueNaoCabemNumaPasta) {
    // `metade` is 2^63. Two of them make 2^64, which would wrap to 0, while `metade` plus `metade
    // - 1` is exactly the largest sum allowed.
    constexpr uint64_t maximo = UINT64_MAX, metade = uint64_t{1} << 63;
    struct Caso {
        std::vector<std::pair<uint64_t, char>> arquivos;  // size, digest letter (one letter, one file when repeated)
        std::optional<uint64_t> bytes;                    // nothing: refused
    };
    // The check refuses an entry larger than the room left, UINT64_MAX minus the sum so far. After
    // 3 bytes the room is maximo - 3, so maximo - 2 is one too many. After `maximo` the room is 0,
    // and an empty file still fits.
    const Caso casos[] = {
        {{{maximo, 'a'}, {3, 'b'}}, std::nullopt},
        {{{metade, 'a'}, {metade, 'b'}}, std::nullopt},
        {{{3, 'b'}, {maximo - 2, 'a'}}, std::nullopt},
        {{{metade, 'a'}, {metade - 1, 'b'}}, maximo},
        {{{maximo, 'a'}, {0, 'b'}}, maximo},
        // One file listed twice is counted once.
        {{{maximo, 'a'}, {maximo, 'a'}}, maximo},
    };
    for (const Caso& caso : casos) {
        std::string arquivos;
        for (const auto& [t, letra] : caso.arquivos) {
            if (!arquivos.empty()) arquivos += ",";
            // The letter serves as both path and digest, so equal letters are a valid repeat and
            // different letters are different files.
            arquivos += R"({"p":")" + std::string(1, letra) + R"(","t":)" + std::to_string(t) + R"(,"h":")" +
                        std::string(64, letra) + "\"}";
        }
        SCOPED_TRACE(arquivos);
        teste::Bancada host;
        host.agente->corpo = teste::assinar_com_chave_de_teste(manifesto_com(arquivos));
        Relogio relogio{1ms};
        auto resumo = tarefa_verificar(host.host, false, relogio.ajustes());
        if (!caso.bytes) {
            ASSERT_FALSE(resumo.ok());
            EXPECT_EQ(resumo.erro(), "o manifesto soma mais bytes do que cabem numa pasta");
            EXPECT_FALSE(host.launcher().manifesto.has_value());
            // The manifest is validated before the cache is even read, so a refusal leaves no
            // estado.json behind.
            EXPECT_FALSE(std::filesystem::exists(host.pasta_launcher() / "estado.json"));
            continue;
        }
        ASSERT_TRUE(resumo.ok()) << resumo.erro();
        EXPECT_EQ(resumo->bytes, *caso.bytes);
    }
}

// Cache entries under other spellings of one file speak for that file: none
// is trusted while another spelling contradicts it, and a file the check
// hashes and confirms keeps its entry alone.
TEST(Verificar, EntradasDeOutrasGrafiasNoCache) {
    // Both contents are four bytes long, so the size never tells them apart and only the digest
    // can.
    const std::string aaaa = teste::sha256("AAAA"), bbbb = teste::sha256("BBBB");
    struct Caso {
        const char* listado;
        const char* no_disco;
        std::vector<std::pair<std::string, std::string>> cache;  // key, the content it vouches for
        uint64_t faltam;
        std::vector<std::string> chaves_depois;
    };
    // In the first row the d/x entry matches the listing in size, second and digest, but d\x
    // vouches for other content, so the file is hashed. The disk holds BBBB rather than the listed
    // AAAA, so the file is pending and both entries stay. Entries for e/x or e\x belong to another
    // file and must survive in every row.
    const Caso casos[] = {
        {"d/x", "BBBB", {{"d/x", aaaa}, {"d\\x", bbbb}}, 1, {"d/x", "d\\x"}},
        {"d\\x", "BBBB", {{"d\\x", aaaa}, {"d/x", bbbb}}, 1, {"d/x", "d\\x"}},
        {"d/x", "BBBB", {{"d/x", aaaa}, {"d//x", aaaa}, {"d/./x", bbbb}}, 1, {"d/./x", "d//x", "d/x"}},
        {"d\\x", "BBBB", {{"d\\x", aaaa}, {"d//x", bbbb}, {"e\\x", bbbb}}, 1, {"d//x", "d\\x", "e\\x"}},
        // Agreeing spellings are trusted and left as they are.
        {"d/x", "AAAA", {{"d/x", aaaa}, {"d\\x", aaaa}}, 0, {"d/x", "d\\x"}},
        // Hashed and confirmed: the other spellings' entries go.
        {"d/x", "AAAA", {{"d\\x", bbbb}, {"d//x", aaaa}, {"e/x", bbbb}}, 0, {"d/x", "e/x"}},
        {"d/x", "AAAA", {{"d/x", bbbb}, {"d\\x", bbbb}}, 0, {"d/x"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.listado) + " " + caso.no_disco + " " + caso.cache[0].first);
        teste::Bancada host;
        // texto_json quotes and escapes the path, since some rows list it with a backslash.
        host.agente->corpo = teste::assinar_com_chave_de_teste(
            manifesto_com(R"({"p":)" + texto_json(caso.listado) + R"(,"t":4,"h":")" + aaaa + "\"}"));
        const auto arquivo = host.pasta_launcher() / "jogo" / "d" / "x";
        teste::gravar(arquivo, caso.no_disco);
        // Read after the file is written, so that the planted entries carry its real last-write
        // second. With any other second the cache would not match and the rows that trust it would
        // test nothing.
        auto info = plataforma::metadados(arquivo);
        ASSERT_TRUE(info);
        Estado antes;
        for (const auto& [chave, h] : caso.cache) antes.arquivos[chave] = Local{4, plataforma::segundos_unix(*info), h};
        ASSERT_TRUE(gravar_estado(host.pasta_launcher() / "estado.json", antes));

        Relogio relogio{1ms};
        auto resumo = tarefa_verificar(host.host, false, relogio.ajustes());
        ASSERT_TRUE(resumo.ok()) << resumo.erro();
        EXPECT_EQ(resumo->faltam, caso.faltam);
        std::vector<std::string> chaves;
        for (const auto& [chave, local] : ler_estado(host.pasta_launcher() / "estado.json").arquivos) {
            chaves.push_back(chave);
        }
        // The container's order is not relied on. `chaves_depois` must therefore be in byte order,
        // where . comes before /, and / before the backslash.
        std::ranges::sort(chaves);
        EXPECT_EQ(chaves, caso.chaves_depois);
    }
}

// A check of a signed manifest listing `entradas` (JSON objects).
Resultado<Resumo> verificar_entradas(teste::Bancada& host, const std::vector<std::string>& entradas) {
    std::string arquivos;
    for (const auto& e : entradas) arquivos += (arquivos.empty() ? "" : ",") + e;
    host.agente->corpo = teste::assinar_com_chave_de_teste(manifesto_com(arquivos));
    // A local clock is enough because the check has finished by the time this returns. The bench
    // belongs to the caller, who can still inspect the launcher state afterwards.
    Relogio relogio{1ms};
    return tarefa_verificar(host.host, false, relogio.ajustes());
}

TEST(Verificar, NenhumArquivoListadoEOTemporarioDeOutro) {
    auto entrada = [](const std::string& p, char h) {
        return R"({"p":")" + p + R"(","t":3,"h":")" + std::string(64, h) + "\"}";
    };
    const std::string usa = "o manifesto usa o nome temporário de outro arquivo: ";
    // With .part added, these 251 letters make 256 characters. The last case pairs the name with
    // 250 letters plus .part, 255 in all, which is what shortening it by one letter would give;
    // the two must not be taken for a clash.
    const std::string longo(251, 'l');
    struct Caso {
        std::vector<std::string> entradas;
        std::string erro;  // empty: the check succeeds
    };
    // In the case with b.part first, the walk over the files meets a.bin before b and so finds
    // entry 1 taken before entry 0. The smaller index is kept, and the error names b.part. Among
    // the accepted names, d/a.bin.part is in another folder than a.bin, a.bin.part.x does not end
    // in .part, and a.part would only clash with a file named a.
    const Caso casos[] = {
        {{entrada("a.bin", 'a'), entrada("a.bin.part", 'b')}, usa + "a.bin.part"},
        {{entrada("d/a.bin.part", 'b'), entrada("d/a.bin", 'a')}, usa + "d/a.bin.part"},
        // In any spelling, and as a folder too.
        {{entrada(R"(d\\a.bin)", 'a'), entrada("d/./a.bin.part", 'b')}, usa + "d/./a.bin.part"},
        {{entrada("a.bin", 'a'), entrada("a.bin.part/x", 'b')}, usa + "a.bin.part/x"},
        // The first entry holding such a name is named.
        {{entrada("b.part", 'c'), entrada("a.bin.part", 'b'), entrada("a.bin", 'a'), entrada("b", 'd')},
         usa + "b.part"},
        // Names that no listed file is downloaded under.
        {{entrada("a.bin.part", 'b')}, ""},
        {{entrada("a.bin", 'a'), entrada("d/a.bin.part", 'b'), entrada("a.bin.part.x", 'c'), entrada("a.part", 'd')},
         ""},
        {{entrada(longo, 'a'), entrada(longo.substr(0, 250) + ".part", 'b')}, ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(testing::PrintToString(caso.entradas));
        teste::Bancada host;
        auto resumo = verificar_entradas(host, caso.entradas);
        if (caso.erro.empty()) {
            ASSERT_TRUE(resumo.ok()) << resumo.erro();
            // No file is on disk and no entry is a repeat, so every entry must be pending.
            EXPECT_EQ(resumo->faltam, caso.entradas.size());
        } else {
            ASSERT_FALSE(resumo.ok());
            EXPECT_EQ(resumo.erro(), caso.erro);
            EXPECT_FALSE(host.launcher().manifesto.has_value());
        }
    }
}

}  // namespace
}  // namespace pellomar
