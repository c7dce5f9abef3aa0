// The names a manifest gives its files and folders, each in its one spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pellomar {

// The first manifest entry that named each file or folder. Open addressing
// over name numbers: a manifest may list 100,000 files, and a node for each
// would be a noticeable part of an unchanged folder's check.
class TabelaDeNomes {
public:
    struct Nome {
        size_t entrada;
        bool pasta;  // a folder on the way to the entry's file, not the file
    };

    explicit TabelaDeNomes(size_t entradas);

    // The name stored first as `chave`; when there is none yet, `nome` is
    // stored as it and nothing is returned. `chave` must outlive the table.
    std::optional<Nome> primeiro(std::string_view chave, Nome nome);

    size_t vagas() const { return vagas_.size(); }
    // Slots looked at so far: a measure of how well the names spread.
    uint64_t sondagens() const { return sondagens_; }

private:
    struct Vaga {
        uint64_t hash = 0;
        size_t numero_mais_um = 0;  // 0: free
    };
    static uint64_t hash_de(std::string_view chave);
    void guardar(Vaga vaga);
    void crescer();

    std::vector<Vaga> vagas_;
    std::vector<std::string_view> chaves_;  // by name number
    std::vector<Nome> nomes_;
    uint64_t sondagens_ = 0;
};

}  // namespace pellomar
