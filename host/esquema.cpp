/*
 * Turns an address of the page's private scheme into a file of the built-in table, with its
 * content type and, for HTML, its policy. An address is split into parts, its origin is checked,
 * and only then does its path serve as a lookup key. The origin check alone and the full answer
 * share the first two steps, so they agree on what is local. No state is kept here: table and
 * policy come from the context passed in.
 */
#include "esquema.h"

#include <glib.h>

#include <memory>

namespace pellomar::janela {

namespace {

struct Endereco {
    std::string esquema, host, caminho;
    int porta = -1;
    bool tem_usuario = false;
};

// Empty when GLib cannot parse the text as an absolute address, as with "".
std::optional<Endereco> separar(std::string_view texto) {
    GError* erro = nullptr;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(std::string(texto).c_str(), G_URI_FLAGS_ENCODED_PATH, &erro), &g_uri_unref);
    if (!uri) {
        g_clear_error(&erro);
        return std::nullopt;
    }
    Endereco endereco;
    endereco.esquema = g_uri_get_scheme(uri.get());
    // An address such as "about:blank" has no host; a null pointer must not reach std::string.
    if (const char* host = g_uri_get_host(uri.get())) endereco.host = host;
    endereco.porta = g_uri_get_port(uri.get());
    endereco.tem_usuario = g_uri_get_userinfo(uri.get()) != nullptr;
    // Asset keys are compared byte for byte, so the path is taken as the address
    // spells it: GUri would decode escapes of unreserved bytes and drop dot segments.
    auto inicio = texto.find("://");
    if (inicio != std::string_view::npos) inicio = texto.find_first_of("/?#", inicio + 3);
    if (inicio != std::string_view::npos && texto[inicio] == '/')
        endereco.caminho = texto.substr(inicio, texto.find_first_of("?#", inicio) - inicio);
    return endereco;
}

bool origem_local(const Endereco& endereco) {
    // The port is -1 only when the address names none, so even ":80" makes another origin.
    return endereco.esquema == ESQUEMA && endereco.host == "localhost" && endereco.porta == -1 &&
           !endereco.tem_usuario;
}

std::string tipo_do_arquivo(std::string_view caminho) {
    struct Tipo {
        std::string_view extensao, tipo;
    };
    static constexpr Tipo tipos[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".jpg", "image/jpeg"},
        {".webp", "image/webp"},               {".png", "image/png"},
        {".svg", "image/svg+xml"},             {".woff2", "font/woff2"},
    };
    // The suffix match is case-sensitive; a name that matches none gets the generic binary type.
    for (const auto& tipo : tipos)
        if (caminho.ends_with(tipo.extensao)) return std::string(tipo.tipo);
    return "application/octet-stream";
}

}  // namespace

bool da_pagina_local(std::string_view endereco) {
    auto partes = separar(endereco);
    return partes && origem_local(*partes);
}

std::optional<RespostaDoEsquema> responder(const Contexto& contexto, std::string_view endereco) {
    auto partes = separar(endereco);
    if (!partes || !origem_local(*partes) || !contexto.ativos) return std::nullopt;
    auto bytes = contexto.ativos->ler(partes->caminho);
    if (!bytes) return std::nullopt;
    RespostaDoEsquema resposta{tipo_do_arquivo(partes->caminho), std::move(*bytes), std::nullopt};
    // The script hashes differ by page, so they are looked up under the same key as the bytes.
    if (partes->caminho.ends_with(".html"))
        resposta.politica =
            politica_com_hashes(contexto.registro.politica, contexto.ativos->hashes_da_pagina(partes->caminho));
    return resposta;
}

}  // namespace pellomar::janela
