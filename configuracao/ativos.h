// The page's files as built into the program: Brotli streams under exact keys,
// with the script and style hashes that the page's policy names.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

struct Ativo {
    std::string_view chave;  // "/index.html": the path under the page folder
    const unsigned char* comprimido;
    std::size_t tamanho_comprimido;
    std::size_t tamanho;  // of the decompressed file
};

// A policy source expression such as "'sha256-…'", for scripts or for styles.
struct HashDePolitica {
    enum class Tipo { script, estilo };
    Tipo tipo;
    std::string_view fonte;
};

struct HashesDaPagina {
    std::string_view pagina;
    std::span<const HashDePolitica> hashes;
};

struct TabelaDeAtivos {
    std::span<const Ativo> ativos;            // in byte order of the key
    std::span<const HashDePolitica> globais;  // apply to every page
    std::span<const HashesDaPagina> por_pagina;

    // The entry under exactly this key, or null.
    const Ativo* procurar(std::string_view chave) const;
    // The decompressed bytes of a key; nothing for a key not in the table.
    std::optional<std::string> ler(std::string_view chave) const;
    // The global hashes followed by the page's own.
    std::vector<HashDePolitica> hashes_da_pagina(std::string_view pagina) const;
};

// The page of the launcher, generated at build time.
const TabelaDeAtivos& ativos_da_pagina();

}  // namespace pellomar
