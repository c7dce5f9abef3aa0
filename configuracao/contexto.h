// The fixed description of the launcher's face that the window host takes at
// start: identity, the window "main", the page and its policy, the icon, the
// package information, the permission set and the host's global script.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ativos.h"
#include "permissoes.h"

namespace pellomar {

// The page's private origin and the loopback IPC origin named by its policy.
inline constexpr std::string_view ORIGEM_DA_PAGINA = "pellomar://localhost";
inline constexpr std::string_view ORIGEM_IPC = "http://ipc.localhost";

struct Identidade {
    std::string produto = "Pellomar";
    std::string programa = "Pellomar";
    std::string versao = "1.0.1";
    std::string identificador = "br.pellomar.launcher";
    std::string descricao = "Launcher do Pellomar Tirvo";
    std::string pacote = "pellomar-launcher";
    std::string autores;
};

struct ConfigDaJanela {
    std::string rotulo = "main";
    std::string pagina = "index.html";
    std::string titulo = "Pellomar Tirvo";
    int largura = 960;  // logical pixels
    int altura = 600;
    bool centralizada = true;
    bool moldura = false;
    bool sombra = true;  // Linux: only under a compositor (on X11, with a window manager that knows GTK frames)
    bool redimensionavel = false;
    bool maximizavel = false;
    bool minimizavel = true;
    bool fechavel = true;
    bool visivel = true;
    bool focar = true;
    std::array<uint8_t, 4> fundo{14, 11, 16, 255};  // RGBA
    bool na_barra_de_tarefas = true;
    bool soltar_arquivos = true;
    // The web view.
    bool scripts = true;
    bool navegacao_privada = false;
    bool extensoes = false;  // Linux: WebKitGTK runs no browser extensions, so none can be turned on
    bool zoom_por_teclas = false;
    bool aceleradores_do_navegador = true;  // Linux: WebKitGTK has no browser keys; its editing keys work either way
    bool preenchimento_automatico = true;   // Linux: WebKitGTK keeps no autofill data to offer
};

struct ConfigDeConstrucao {
    std::string pasta_da_pagina = "../ui";
    std::vector<std::string> icones{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.ico"};
};

struct RegistroDeConfiguracao {
    Identidade identidade;
    std::vector<ConfigDaJanela> janelas;
    std::string politica;
    ConfigDeConstrucao construcao;
};

struct VersaoSemantica {
    uint64_t maior = 0, menor = 0, correcao = 0;
    std::string pre;
    std::string construcao;
};

// "X.Y.Z", then an optional "-pre-release" and an optional "+build".
std::optional<VersaoSemantica> ler_versao_semantica(std::string_view texto);

struct InfoDoPacote {
    std::string nome;
    VersaoSemantica versao;
    std::string autores;
    std::string descricao;
    std::string pacote;
};

// RGBA pixels, rows top to bottom.
struct Icone {
    int largura = 0;
    int altura = 0;
    std::vector<uint8_t> rgba;
};

struct Contexto {
    RegistroDeConfiguracao registro;
    const TabelaDeAtivos* ativos = nullptr;
    std::optional<Icone> icone;
    InfoDoPacote pacote;
    Permissoes permissoes;
    std::vector<std::string> scripts_globais;

    const ConfigDaJanela* janela(std::string_view rotulo) const;
};

// Builds the bundle from the program's constants; runs once, on its own thread.
// Throws only when a constant fails to parse.
Contexto criar_contexto();

// The policy sent with an HTML answer: each script hash appended to
// "script-src", each style hash to "style-src" (directive added if missing).
std::string politica_com_hashes(std::string_view politica, const std::vector<HashDePolitica>& hashes);

// The host's global script (generated from global.js).
std::string_view script_global();
// The program's own icon as a PNG (generated from icons/128x128.png).
std::string_view icone_embutido();

// Decodes a PNG into RGBA; a picture without alpha becomes opaque. Nothing
// when the bytes are no picture.
std::optional<Icone> decodificar_icone(std::string_view png);

}  // namespace pellomar
