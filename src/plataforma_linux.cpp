#include "plataforma.h"

#include <cstring>

namespace pellomar::plataforma {

std::string erro_do_sistema(int codigo) {
    return std::string(std::strerror(codigo)) + " (os error " + std::to_string(codigo) + ")";
}

}  // namespace pellomar::plataforma
