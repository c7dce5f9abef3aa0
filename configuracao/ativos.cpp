#include "ativos.h"

#include <brotli/decode.h>

#include <algorithm>

namespace pellomar {

const Ativo* TabelaDeAtivos::procurar(std::string_view chave) const {
    auto it = std::lower_bound(ativos.begin(), ativos.end(), chave,
                               [](const Ativo& ativo, std::string_view k) { return ativo.chave < k; });
    if (it == ativos.end() || it->chave != chave) return nullptr;
    return &*it;
}

std::optional<std::string> TabelaDeAtivos::ler(std::string_view chave) const {
    const Ativo* ativo = procurar(chave);
    if (!ativo) return std::nullopt;
    // The decompressed size is known, so one call fills the buffer exactly;
    // a stream that does not decode to that size is a broken build.
    std::string saida(ativo->tamanho, '\0');
    size_t tamanho = saida.size();
    auto resultado = BrotliDecoderDecompress(ativo->tamanho_comprimido, ativo->comprimido, &tamanho,
                                             reinterpret_cast<uint8_t*>(saida.data()));
    if (resultado != BROTLI_DECODER_RESULT_SUCCESS || tamanho != ativo->tamanho) return std::nullopt;
    return saida;
}

std::vector<HashDePolitica> TabelaDeAtivos::hashes_da_pagina(std::string_view pagina) const {
    std::vector<HashDePolitica> hashes(globais.begin(), globais.end());
    for (const auto& propria : por_pagina) {
        if (propria.pagina == pagina) hashes.insert(hashes.end(), propria.hashes.begin(), propria.hashes.end());
    }
    return hashes;
}

}  // namespace pellomar
