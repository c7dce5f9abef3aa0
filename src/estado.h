// The cache file estado.json.
#pragma once

#include <filesystem>

#include "registros.h"
#include "resultado.h"

namespace pellomar {

// Never fails: any problem gives an empty Estado.
Estado ler_estado(const std::filesystem::path& caminho);
// Through "estado.tmp" and one rename; "não deu para gravar {}: {}" naming estado.json.
Resultado<void> gravar_estado(const std::filesystem::path& caminho, const Estado& estado);

}  // namespace pellomar
