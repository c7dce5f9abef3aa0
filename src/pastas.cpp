#include "pastas.h"

#include "compilacao.h"
#include "erros.h"
#include "plataforma.h"
#include "registros.h"

namespace pellomar {

namespace fs = std::filesystem;

const char* const SITE_PADRAO = PELLOMAR_SITE_PADRAO;

Resultado<fs::path> pasta_do_launcher(Host& app) {
    auto local = app.pasta_local_de_dados();
    if (!local) return Erro{"pasta do launcher: " + local.erro()};
    fs::path pasta = *local / "br.pellomar.launcher";
    if (auto criada = plataforma::criar_pastas(pasta); !criada) {
        return erros::nao_deu_para_criar(pasta.string(), criada.erro());
    }
    return pasta;
}

Resultado<fs::path> pasta_do_jogo(Host& app) {
    auto pasta = pasta_do_launcher(app);
    if (!pasta) return std::move(pasta).tirar_erro();
    return *pasta / "jogo";
}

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

fs::path caminho_tmp(const fs::path& caminho) {
    std::string nome = caminho.filename().string();
    auto ponto = nome.rfind('.');
    if (ponto != std::string::npos && ponto > 0) {
        nome.resize(ponto + 1);
        nome += "tmp";
    } else {
        nome += ".tmp";
    }
    fs::path resultado = caminho;
    resultado.replace_filename(nome);
    return resultado;
}

Resultado<void> conferir_caminho(std::string_view relativo) {
    auto invalido = [&] { return erros::caminho_invalido(relativo); };
    if (relativo.empty()) return invalido();
    if (relativo.find(':') != std::string_view::npos) return invalido();
    // A NUL would cut the path short where the system reads it.
    if (relativo.find('\0') != std::string_view::npos) return invalido();
    auto separador = [](char c) { return c == '/' || c == '\\'; };
    if (separador(relativo.front())) return invalido();

    bool primeiro = true;
    size_t inicio = 0;
    while (inicio <= relativo.size()) {
        size_t fim = inicio;
        while (fim < relativo.size() && !separador(relativo[fim])) ++fim;
        auto componente = relativo.substr(inicio, fim - inicio);
        if (!componente.empty()) {
            // A leading "." is refused; one further in is harmless and dropped.
            if (componente == "." && primeiro) return invalido();
            if (componente == "..") return invalido();
            primeiro = false;
        }
        inicio = fim + 1;
    }
    return {};
}

Resultado<fs::path> caminho_seguro(const fs::path& base, std::string_view relativo) {
    if (auto conferido = conferir_caminho(relativo); !conferido) return std::move(conferido).tirar_erro();
    // The text in messages and cache keys stays the manifest's; only the
    // path used on disk is the one spelling, with this system's separators.
    return plataforma::juntar_relativo(base, relativo);
}

}  // namespace pellomar
