// The page's seven commands.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace pellomar {

// Called by the host on its main thread for every command of the page.
// `argumentos` is the call's JSON object, or nothing when the call used a
// bytes payload. Returns false when the name is none of the seven: the call is
// then unanswered and the host replies "Command {} not found".
bool despachar_comando(Host& app, std::string_view nome, std::optional<std::string_view> argumentos,
                       std::shared_ptr<Resposta> resposta);

// The address that salvar_site stores for what the user typed: the empty text
// for the default, nothing when it is refused.
std::optional<std::string> normalizar_site(std::string_view digitado);

}  // namespace pellomar
