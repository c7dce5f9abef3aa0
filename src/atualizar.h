// The update run: the body of the command `atualizar`.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "host.h"
#include "registros.h"
#include "resultado.h"

namespace pellomar {

// Downloads every file of `pendentes` with up to 8 workers, sending
// "progresso" ("baixando") at once, every Ritmo::pausa_progresso and once
// after the last worker; merges the placed files into "estado.json"; after a
// run without failure deletes the files that the cache lists and the manifest
// no longer does, records the manifest's version and empties `pendentes`;
// after a failure keeps in `pendentes` what is still missing and answers with
// the first worker's text.
Resultado<void> tarefa_atualizar(Host& app);

// Whether `arquivo` stays pending after a failed run: false only when the
// cache holds its path with the same digest.
bool continua_pendente(const std::unordered_set<std::string>& caminhos,
                       const std::unordered_map<std::string, Local>& arquivos, const Arquivo& arquivo);

}  // namespace pellomar
