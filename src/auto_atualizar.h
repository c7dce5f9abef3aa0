// The self-update: the body of the command `atualizar_launcher`.
#pragma once

#include <string_view>

#include "host.h"
#include "resultado.h"

namespace pellomar {

// Downloads the installer that the verified manifest names into the user's
// private temporary folder as "Pellomar-Setup-<12 digest characters>.exe",
// checks its SHA-256, starts it with "/P" "/UPDATE" "/R" and asks the host to
// exit with status 0.
Resultado<void> tarefa_atualizar_launcher(Host& app);

// "Não deu para abrir o instalador: {}"
Erro erro_abrir_instalador(std::string_view erro);

}  // namespace pellomar
