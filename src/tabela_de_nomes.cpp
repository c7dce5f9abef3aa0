#include "tabela_de_nomes.h"

#include <bit>
#include <functional>

namespace pellomar {

TabelaDeNomes::TabelaDeNomes(size_t entradas) : vagas_(std::bit_ceil(2 * entradas + 2)) {
    chaves_.reserve(entradas);
    nomes_.reserve(entradas);
}

// std::hash is masked to the table's size, so names whose hashes share their
// low bits would all probe one run; murmur3's finalizer makes every bit of
// the hash count in the slot.
uint64_t TabelaDeNomes::hash_de(std::string_view chave) {
    uint64_t hash = std::hash<std::string_view>{}(chave);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    return hash;
}

std::optional<TabelaDeNomes::Nome> TabelaDeNomes::primeiro(std::string_view chave, Nome nome) {
    const uint64_t hash = hash_de(chave);
    const size_t mascara = vagas_.size() - 1;
    for (size_t i = hash & mascara;; i = (i + 1) & mascara) {
        ++sondagens_;
        Vaga& vaga = vagas_[i];
        if (vaga.numero_mais_um == 0) break;
        if (vaga.hash == hash && chaves_[vaga.numero_mais_um - 1] == chave) return nomes_[vaga.numero_mais_um - 1];
    }
    chaves_.push_back(chave);
    nomes_.push_back(nome);
    // At most half full, so that a probe ends soon.
    if (2 * nomes_.size() > vagas_.size()) {
        crescer();
    } else {
        guardar({hash, nomes_.size()});
    }
    return std::nullopt;
}

void TabelaDeNomes::guardar(Vaga vaga) {
    const size_t mascara = vagas_.size() - 1;
    size_t i = vaga.hash & mascara;
    while (vagas_[i].numero_mais_um != 0) i = (i + 1) & mascara;
    vagas_[i] = vaga;
}

// Folders can outnumber the entries.
void TabelaDeNomes::crescer() {
    vagas_.assign(2 * vagas_.size(), Vaga{});
    for (size_t numero = 0; numero < chaves_.size(); ++numero) guardar({hash_de(chaves_[numero]), numero + 1});
}

}  // namespace pellomar
