// The parts of a check of an unchanged folder, each timed on its own with the
// product's own code: the manifest transfer (agente), the signature
// (libsodium), reading the manifest, reading and writing estado.json, and the
// metadata walk over the game folder. Prints one JSON line of medians.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "estado.h"
#include "http.h"
#include "mediana.h"
#include "plataforma.h"
#include "registros.h"

namespace {

namespace fs = std::filesystem;

// The length is compared before decoding, so a 32-byte key needs exactly 64 hex digits. The count
// in lidos then confirms that the whole output was filled.
bool hex_para_bytes(const std::string& hex, unsigned char* saida, size_t tamanho) {
    size_t lidos = 0;
    return hex.size() == tamanho * 2 &&
           sodium_hex2bin(saida, tamanho, hex.data(), hex.size(), nullptr, &lidos, nullptr) == 0 &&
           lidos == tamanho;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "uso: bench_partes SITE PASTA_DO_LAUNCHER CHAVE_PUBLICA_HEX [RODADAS]\n";
        return 2;
    }
    const std::string endereco = std::string(argv[1]) + "/baixar/cliente/manifesto.bin";
    const fs::path pasta = argv[2];
    int rodadas = argc > 4 ? std::atoi(argv[4]) : 7;
    unsigned char chave[crypto_sign_PUBLICKEYBYTES];
    // sodium_init gives 1 when the library is already set up, so just a negative result counts as
    // failure.
    if (sodium_init() < 0 || !hex_para_bytes(argv[3], chave, sizeof chave)) {
        std::cerr << "chave pública inválida\n";
        return 2;
    }

    pellomar::Agente::Corpo corpo;
    std::string falha;
    // Each round builds a new Agente, so its creation is part of the time and no agent is carried
    // over from the round before. The body is emptied first, and the last round's body feeds the
    // steps below.
    double transferencia = bench::mediana_segundos(rodadas, [&] {
        auto agente = pellomar::Agente::criar(std::nullopt);
        corpo = {};
        if (auto erro = agente->ler(endereco, 64ull << 20, corpo)) falha = erro->descricao;
    });
    // The steps below subtract 64 from the size and cut 64 bytes off the front. A shorter body
    // would make the unsigned subtraction wrap around.
    if (!falha.empty() || corpo.bytes.size() < 64) {
        std::cerr << endereco << ": " << falha << "\n";
        return 1;
    }
    // bin and dados both refer to the memory of corpo, so corpo must stay unchanged from here on.
    const std::string& bin = corpo.bytes;
    const auto* dados = reinterpret_cast<const unsigned char*>(bin.data());

    bool assinatura_ok = false;
    // The first 64 bytes are the detached signature and the rest is the signed message: in a body
    // of 1,000 bytes, 936 are signed.
    double assinatura = bench::mediana_segundos(rodadas, [&] {
        assinatura_ok = crypto_sign_verify_detached(dados, dados + 64, bin.size() - 64, chave) == 0;
    });

    std::optional<pellomar::Manifesto> manifesto;
    double leitura = bench::mediana_segundos(rodadas, [&] {
        auto lido = pellomar::interpretar_manifesto(std::string_view(bin).substr(64));
        if (!lido) falha = lido.erro();
        else manifesto = std::move(lido).valor();
    });
    // falha is still empty here if the signature alone was refused; it has text when the reader
    // gave an error.
    if (!assinatura_ok || !manifesto) {
        std::cerr << "manifesto recusado: " << falha << "\n";
        return 1;
    }

    const fs::path estado_json = pasta / "estado.json";
    // The write is timed on a separate file in the same folder, which leaves the launcher's own
    // estado.json as it was.
    const fs::path copia = pasta / "bench-estado.json";
    pellomar::Estado estado;
    double estado_ler = bench::mediana_segundos(rodadas, [&] { estado = pellomar::ler_estado(estado_json); });
    double estado_gravar = bench::mediana_segundos(rodadas, [&] {
        if (auto gravado = pellomar::gravar_estado(copia, estado); !gravado) falha = gravado.erro();
    });
    std::error_code ignorado;
    // The overload with an error code does not throw when the copy was never created.
    fs::remove(copia, ignorado);

    const fs::path jogo = pasta / "jogo";
    size_t conferem = 0;
    // The count restarts in each round, warm-up included, so the value left at the end is that of
    // one walk and not a sum.
    double metadados = bench::mediana_segundos(rodadas, [&] {
        conferem = 0;
        for (const auto& arquivo : manifesto->arquivos) {
            auto lido = pellomar::plataforma::metadados(pellomar::plataforma::juntar_relativo(jogo, arquivo.p));
            if (lido && lido->regular && lido->tamanho == arquivo.t) ++conferem;
        }
    });

    // What the walk would cost without fs::path (one string per file) and
    // with each lookup starting at the game folder instead of at "/".
    size_t crus = 0, relativos = 0;
    // caminho lives outside the loop over the files, so assign can reuse its memory from one path
    // to the next.
    double stat_cru = bench::mediana_segundos(rodadas, [&] {
        crus = 0;
        std::string caminho;
        struct stat info;
        for (const auto& arquivo : manifesto->arquivos) {
            caminho.assign(jogo.native()).append("/").append(arquivo.p);
            if (::stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++crus;
        }
    });
    // O_PATH gives a descriptor that serves as the starting point for name lookups and cannot be
    // read from. If the folder cannot be opened, the relative lookups fail and relativos stays at
    // 0.
    const int pasta_jogo = ::open(jogo.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    double stat_relativo = bench::mediana_segundos(rodadas, [&] {
        relativos = 0;
        struct stat info;
        for (const auto& arquivo : manifesto->arquivos) {
            if (::fstatat(pasta_jogo, arquivo.p.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) ++relativos;
        }
    });
    if (pasta_jogo >= 0) ::close(pasta_jogo);
    // conferem also compares sizes while the two plain walks count any regular file. With 1,000
    // files present and one of another size, it is 999 against 1,000 and the run reports
    // disagreement.
    if (crus != conferem || relativos != conferem) falha = "as passadas de stat não concordam";

    std::printf(
        "{\"bytes\":%zu,\"entradas\":%zu,\"estado_entradas\":%zu,\"conferem\":%zu,"
        "\"transferencia_s\":%.6f,\"assinatura_s\":%.6f,\"leitura_s\":%.6f,"
        "\"estado_ler_s\":%.6f,\"estado_gravar_s\":%.6f,\"metadados_s\":%.6f,"
        "\"stat_cru_s\":%.6f,\"stat_relativo_s\":%.6f}\n",
        bin.size(), manifesto->arquivos.size(), estado.arquivos.size(), conferem, transferencia, assinatura,
        leitura, estado_ler, estado_gravar, metadados, stat_cru, stat_relativo);
    // A failed write of the state or a disagreement between the walks still prints the
    // measurements, but the exit status is 1.
    return falha.empty() ? 0 : 1;
}
