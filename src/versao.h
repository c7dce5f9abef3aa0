// Is the launcher that the manifest offers newer than this one?
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "registros.h"

namespace pellomar {

std::vector<uint64_t> partes_da_versao(std::string_view versao);
uint64_t ler_parte_da_versao(std::string_view parte);
std::optional<InfoLauncher> filtrar_launcher_novo(const std::optional<InfoLauncher>& launcher);

}  // namespace pellomar
