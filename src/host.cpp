/*
 * Answers with the platform's own data folder unless a host overrides it.
 */
#include "host.h"

#include "plataforma.h"

namespace pellomar {

Resultado<std::filesystem::path> Host::pasta_local_de_dados() {
    return plataforma::pasta_local_de_dados();
}

}  // namespace pellomar
