// Data folders, the settings file and safe manifest paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host.h"
#include "resultado.h"

namespace pellomar {

// The built-in default site, a build setting.
extern const char* const SITE_PADRAO;

// The launcher data folder, created when missing.
// "pasta do launcher: {}" / "não deu para criar {}: {}".
Resultado<std::filesystem::path> pasta_do_launcher(Host& app);
// The game folder "jogo" inside it (not created).
Resultado<std::filesystem::path> pasta_do_jogo(Host& app);
// The site address from "launcher.json", or SITE_PADRAO.
Resultado<std::string> ler_site(Host& app);
// The same path with the extension of its last component replaced by "tmp".
std::filesystem::path caminho_tmp(const std::filesystem::path& caminho);
// A manifest path joined under `base`; "caminho inválido no manifesto: {}".
Resultado<std::filesystem::path> caminho_seguro(const std::filesystem::path& base, std::string_view relativo);
// caminho_seguro's test alone, for callers that join the path later.
Resultado<void> conferir_caminho(std::string_view relativo);

}  // namespace pellomar
