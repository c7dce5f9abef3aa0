// The public root certificates built into the program (PEM bundle).
#pragma once

#include <string_view>

namespace pellomar {

// Every root the program trusts for https; generated at build time.
std::string_view certificados_raiz();

}  // namespace pellomar
