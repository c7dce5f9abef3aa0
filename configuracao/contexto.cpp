/*
 * Builds the context the launcher starts with, and holds the text and picture parsing that this
 * needs. criar_contexto joins the content policy, parses the version, decodes the embedded icon
 * and attaches the permissions, the page assets and the global script. A bad version stops it with
 * an exception, while an undecodable icon is left empty. politica_com_hashes is a separate step
 * that takes a finished policy and returns a new text with the page's hashes added.
 */
#include "contexto.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace pellomar {

namespace {

// connect-src has to remain the last directive, with no semicolon after it, because criar_contexto
// appends a space and ORIGEM_IPC straight to this text.
constexpr std::string_view POLITICA_BASE =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "script-src 'self'; connect-src ipc:";

// "0" is accepted but "01" is not. from_chars reports values beyond 64 bits as an error, and the
// check on fim refuses trailing characters, so "1a" does not pass as 1.
std::optional<uint64_t> numero(std::string_view texto) {
    if (texto.empty() || (texto.size() > 1 && texto[0] == '0')) return std::nullopt;
    uint64_t valor = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size()) return std::nullopt;
    return valor;
}

// Every piece between dots must be non-empty: "rc.1" passes, while "rc." fails on the empty piece
// after its dot.
bool identificadores_validos(std::string_view texto) {
    if (texto.empty()) return false;
    size_t inicio = 0;
    while (true) {
        size_t fim = texto.find('.', inicio);
        std::string_view parte = texto.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio);
        if (parte.empty()) return false;
        // The cast matters because isalnum is undefined for negative values, which bytes above 127
        // become where char is signed.
        for (char c : parte)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (fim == std::string_view::npos) return true;
        inicio = fim + 1;
    }
}

std::string_view aparar(std::string_view texto) {
    while (!texto.empty() && texto.front() == ' ') texto.remove_prefix(1);
    while (!texto.empty() && texto.back() == ' ') texto.remove_suffix(1);
    return texto;
}

}  // namespace

std::optional<VersaoSemantica> ler_versao_semantica(std::string_view texto) {
    VersaoSemantica versao;
    // The build part is cut off first because it may contain hyphens itself: in "1.0.0+a-b" the
    // hyphen must not start a pre-release.
    if (auto mais = texto.find('+'); mais != std::string_view::npos) {
        versao.construcao = texto.substr(mais + 1);
        if (!identificadores_validos(versao.construcao)) return std::nullopt;
        texto = texto.substr(0, mais);
    }
    if (auto menos = texto.find('-'); menos != std::string_view::npos) {
        versao.pre = texto.substr(menos + 1);
        if (!identificadores_validos(versao.pre)) return std::nullopt;
        texto = texto.substr(0, menos);
    }
    uint64_t* partes[] = {&versao.maior, &versao.menor, &versao.correcao};
    for (size_t i = 0; i < 3; ++i) {
        size_t ponto = texto.find('.');
        if ((i < 2) != (ponto != std::string_view::npos)) return std::nullopt;
        auto valor = numero(texto.substr(0, ponto));
        if (!valor) return std::nullopt;
        *partes[i] = *valor;
        texto = i < 2 ? texto.substr(ponto + 1) : std::string_view{};
    }
    return versao;
}

std::string politica_com_hashes(std::string_view politica, const std::vector<HashDePolitica>& hashes) {
    std::vector<std::string> diretivas;
    // Each pass moves inicio past the semicolon, or to size + 1 after the last piece, which ends
    // the loop. Empty pieces are dropped.
    for (size_t inicio = 0; inicio <= politica.size();) {
        size_t fim = politica.find(';', inicio);
        if (fim == std::string_view::npos) fim = politica.size();
        auto diretiva = aparar(politica.substr(inicio, fim - inicio));
        if (!diretiva.empty()) diretivas.emplace_back(diretiva);
        inicio = fim + 1;
    }
    // Collects the sources of one type in list order. With none of that type it returns early, so
    // no empty directive is created.
    auto acrescentar = [&](std::string_view nome, HashDePolitica::Tipo tipo) {
        std::string extra;
        for (const auto& hash : hashes)
            if (hash.tipo == tipo) (extra += ' ') += hash.fonte;
        if (extra.empty()) return;
        for (auto& diretiva : diretivas) {
            // The name must be the whole directive or be followed by a space, which keeps
            // "script-src-elem" from matching "script-src". Testing equality first means there is
            // a character at nome.size() to read.
            if (diretiva == nome || (diretiva.starts_with(nome) && diretiva[nome.size()] == ' ')) {
                diretiva += extra;
                return;
            }
        }
        diretivas.push_back(std::string(nome) + extra);
    };
    acrescentar("script-src", HashDePolitica::Tipo::script);
    acrescentar("style-src", HashDePolitica::Tipo::estilo);
    std::string texto;
    for (const auto& diretiva : diretivas) {
        if (!texto.empty()) texto += "; ";
        texto += diretiva;
    }
    return texto;
}

std::optional<Icone> decodificar_icone(std::string_view png) {
    // The stream reads the caller's bytes without copying them, so png has to stay alive until the
    // picture is loaded.
    GInputStream* fluxo = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* imagem = gdk_pixbuf_new_from_stream(fluxo, nullptr, nullptr);
    g_object_unref(fluxo);
    if (!imagem) return std::nullopt;
    std::optional<Icone> icone;
    // A picture with another colour space or sample depth leaves icone empty but still reaches the
    // release of imagem below.
    if (gdk_pixbuf_get_colorspace(imagem) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(imagem) == 8) {
        icone.emplace();
        icone->largura = gdk_pixbuf_get_width(imagem);
        icone->altura = gdk_pixbuf_get_height(imagem);
        const int canais = gdk_pixbuf_get_n_channels(imagem);
        const int passo = gdk_pixbuf_get_rowstride(imagem);
        const guchar* pixels = gdk_pixbuf_read_pixels(imagem);
        icone->rgba.reserve(static_cast<size_t>(icone->largura) * icone->altura * 4);
        for (int y = 0; y < icone->altura; ++y) {
            // Rows may be padded, so the step is the row stride and not width times channels:
            // three RGB pixels use 9 bytes but may occupy 12.
            const guchar* linha = pixels + static_cast<ptrdiff_t>(y) * passo;
            for (int x = 0; x < icone->largura; ++x) {
                const guchar* pixel = linha + x * canais;
                // Output always has four channels; a picture without alpha gets 255, fully opaque.
                icone->rgba.insert(icone->rgba.end(), {pixel[0], pixel[1], pixel[2],
                                                       static_cast<guchar>(canais == 4 ? pixel[3] : 255)});
            }
        }
    }
    g_object_unref(imagem);
    return icone;
}

// The pointer refers to an element of registro.janelas, so it stops being valid when that vector
// reallocates or the context is destroyed.
const ConfigDaJanela* Contexto::janela(std::string_view rotulo) const {
    for (const auto& janela : registro.janelas)
        if (janela.rotulo == rotulo) return &janela;
    return nullptr;
}

Contexto criar_contexto() {
    Contexto contexto;
    auto& registro = contexto.registro;
    // One default-constructed entry is the whole window list; its settings come from the defaults
    // of its type.
    registro.janelas.emplace_back();
    registro.politica = std::string(POLITICA_BASE) + " " + std::string(ORIGEM_IPC);

    auto versao = ler_versao_semantica(registro.identidade.versao);
    if (!versao) throw std::runtime_error("invalid version " + registro.identidade.versao);
    contexto.pacote = {registro.identidade.produto, *versao, registro.identidade.autores,
                       registro.identidade.descricao, registro.identidade.pacote};

    // No picture means no icon of the program's own: start-up goes on quietly.
    contexto.icone = decodificar_icone(icone_embutido());
    contexto.permissoes = permissoes_do_launcher();
    // The context keeps a pointer and no copy, so the table must outlive it.
    contexto.ativos = &ativos_da_pagina();
    contexto.scripts_globais.emplace_back(script_global());
    return contexto;
}

}  // namespace pellomar
