// The manifest reader on one core: interpretar_manifesto over a large
// manifest body, against a simdjson DOM parse of the same bytes when the
// benchmark was built with simdjson. Prints one JSON line with the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mediana.h"
#include "registros.h"

#ifdef BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {


}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: bench_leitor MANIFESTO.json [RODADAS]\n";
        return 2;
    }
    // A run of N timed rounds parses the body N + 1 times, because mediana_segundos adds an
    // untimed warm-up: the default of 7 means 8 calls.
    int rodadas = argc > 2 ? std::atoi(argv[2]) : 7;
    std::ifstream arquivo(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << arquivo.rdbuf();
    const std::string texto = buffer.str();
    // A file that could not be opened ends here too, since its failed stream leaves texto empty.
    if (texto.empty()) {
        std::cerr << "manifesto vazio: " << argv[1] << "\n";
        return 2;
    }

    size_t entradas = 0;
    std::string falha;
    // Reading from disk is already done, so the rounds time parsing and the release of each
    // result. An error in any round stays in falha and is looked at after the timing.
    double leitor = bench::mediana_segundos(rodadas, [&] {
        auto manifesto = pellomar::interpretar_manifesto(texto);
        if (!manifesto) {
            falha = manifesto.erro();
            return;
        }
        entradas = manifesto->arquivos.size();
    });
    if (!falha.empty()) {
        std::cerr << "interpretar_manifesto falhou: " << falha << "\n";
        return 1;
    }

    // A megabyte is 1e6 bytes here: 5,000,000 bytes in 0.01 s prints as 500.0.
    const double mb = static_cast<double>(texto.size()) / 1e6;
    std::printf("{\"bytes\":%zu,\"entradas\":%zu,\"leitor_s\":%.6f,\"leitor_mb_s\":%.1f", texto.size(),
                entradas, leitor, mb / leitor);
#ifdef BENCH_SIMDJSON
    simdjson::dom::parser parser;
    // The padded copy and the parser are set up outside the timed step, and the parser is reused
    // from round to round.
    simdjson::padded_string copia(texto);
    size_t entradas_simd = 0;
    double simd = bench::mediana_segundos(rodadas, [&] {
        simdjson::dom::element documento;
        if (parser.parse(copia).get(documento)) return;
        simdjson::dom::array lista;
        if (documento["arquivos"].get(lista)) return;
        entradas_simd = lista.size();
    });
    // A failed round returns without touching entradas_simd, so a parse that fails every time
    // shows up here as 0.
    if (entradas_simd != entradas) {
        std::cerr << "simdjson leu " << entradas_simd << " entradas\n";
        return 1;
    }
    std::printf(",\"simdjson_s\":%.6f,\"simdjson_mb_s\":%.1f", simd, mb / simd);
#endif
    std::printf("}\n");
    return 0;
}
