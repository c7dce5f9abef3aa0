// The cache file estado.json.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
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
// each file under one spelling; building this then costs one look at each key.
class GrafiasDoEstado {
public:
    explicit GrafiasDoEstado(const Estado& estado);

    // Every entry of `estado` that names p's file under another key equals `local`.
    bool concordam(const Estado& estado, std::string_view p, const Local& local) const;
    // `p` was just placed or confirmed: its file's entries under other keys go.
    void esquecer_outras(Estado& estado, std::string_view p) const;

private:
    std::vector<std::string> outras(const Estado& estado, std::string_view p) const;
    // One spelling -> the keys written otherwise.
    std::unordered_map<std::string, std::vector<std::string>> fora_da_grafia_;
};

}  // namespace pellomar
