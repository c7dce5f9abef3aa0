// Whether the game server accepts TCP connections.
#pragma once

#include <chrono>

#include "registros.h"

namespace pellomar {

// The limit of the check.
inline constexpr std::chrono::milliseconds LIMITE_DA_SONDAGEM{2000};

// True when a TCP connection to the server opens within `limite`. The host
// is an IPv4 literal, an IPv6 literal (no brackets) or else a name whose
// first resolved address is the only one tried. Nothing is sent.
bool servidor_online(const Servidor& servidor, std::chrono::milliseconds limite = LIMITE_DA_SONDAGEM);

}  // namespace pellomar
