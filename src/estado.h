// The cache file estado.json.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registros.h"
#include "resultado.h"

namespace pellomar {

// Never fails: any problem gives an empty Estado.
Estado ler_estado(const std::filesystem::path& caminho);
// Through "estado.tmp" and one rename; "não deu para gravar {}: {}" naming estado.json.
Resultado<void> gravar_estado(const std::filesystem::path& caminho, const Estado& estado);

// The cache keys that name one file in several spellings. An entry under one
// spelling says nothing true about the file once the file was placed or
// confirmed under another, so such entries must agree or go. Most caches hold
// each file under its one spelling; building this then costs one look at each
// key, and a cache of other spellings 16 bytes a key.
class GrafiasDoEstado {
public:
    explicit GrafiasDoEstado(const Estado& estado);

    // Every entry of `estado` that names p's file under another key equals
    // `local`; `p` is a key of the cache this was built from.
    bool concordam(const Estado& estado, std::string_view p, const Local& local);
    // `p` was just placed or confirmed: its file's entries under other keys go.
    void esquecer_outras(Estado& estado, std::string_view p);

private:
    // Calls `funcao` with each entry of `estado` other than p's own that
    // names p's file, and with its place here (nullptr for the entry under
    // the one spelling, which is looked up directly).
    template <class Funcao>
    void cada_outra(const Estado& estado, std::string_view p, Funcao funcao);

    // The keys not written in their one spelling, sorted by that spelling's
    // hash; nullptr once the key has left the cache.
    std::vector<std::pair<size_t, const std::string*>> fora_da_grafia_;
    // Some file had several keys in the cache as read.
    bool varias_chaves_ = false;
};

}  // namespace pellomar
