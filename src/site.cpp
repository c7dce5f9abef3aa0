// The settings file "launcher.json": which site the launcher talks to.
#include "pastas.h"
#include "plataforma.h"
#include "registros.h"

namespace pellomar {

Resultado<std::string> ler_site(Host& app) {
    auto pasta = pasta_do_launcher(app);
    if (!pasta) return std::move(pasta).tirar_erro();
    // Any trouble with the file itself only means the default site.
    auto texto = plataforma::ler_arquivo(*pasta / "launcher.json");
    if (!texto) return std::string(SITE_PADRAO);
    auto config = interpretar_config(*texto);
    if (!config || config->site.empty()) return std::string(SITE_PADRAO);
    return std::move(config->site);
}

}  // namespace pellomar
