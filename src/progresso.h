// The progress event and the text of a failed request to the site.
#pragma once

#include <string>

#include "host.h"
#include "http.h"
#include "registros.h"
#include "resultado.h"

namespace pellomar {

// Sends "progresso" to every web view; failures are dropped.
void emitir_progresso(Host& app, const Progresso& progresso);

// "o site respondeu {} em {}" for a status failure, else
// "não deu para falar com o site ({}): {}".
Erro erro_do_site(const std::string& endereco, const FalhaHttp& falha);

}  // namespace pellomar
