// The records the launcher reads from the site and its own files and writes
// for the page, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resultado.h"

namespace pellomar {

struct Servidor {
    std::string host;
    uint16_t porta = 0;
};

struct InfoLauncher {
    std::string versao;
    std::string arquivo;
    std::string sha256;
    uint64_t tamanho = 0;
};

struct Novidade {
    std::string data;
    std::string titulo;
    std::string texto;
};

struct Arquivo {
    std::string p;
    uint64_t t = 0;
    std::string h;
};

struct Manifesto {
    std::string versao;
    std::string executavel;
    Servidor servidor;
    std::optional<InfoLauncher> launcher;
    std::vector<Novidade> novidades;
    std::vector<Arquivo> arquivos;
};

struct Config {
    std::string site;
};

struct Local {
    uint64_t t = 0;
    uint64_t m = 0;
    std::string h;
};

struct Estado {
    std::string versao;
    std::unordered_map<std::string, Local> arquivos;
};

struct Resumo {
    std::string versao;
    std::vector<Novidade> novidades;
    uint64_t total = 0;
    uint64_t faltam = 0;
    uint64_t bytes = 0;
    bool instalado = false;
    std::optional<std::string> launcher_novo;
    bool online = false;
};

struct InfoInicio {
    std::string site;
    std::string padrao;
    std::string versao;
    bool instalado = false;
};

struct Progresso {
    std::string fase;
    uint64_t feitos = 0;
    uint64_t total = 0;
    uint64_t bytes = 0;
    uint64_t bytes_total = 0;
};

// Readers: the error text is the reader's message, "<description> at line L column C".
Resultado<Manifesto> interpretar_manifesto(std::string_view texto);
Resultado<Config> interpretar_config(std::string_view texto);
Resultado<Estado> interpretar_estado(std::string_view texto);

// Writers: compact JSON, keys in declared order.
std::string escrever_json(const Resumo& resumo);
std::string escrever_json(const InfoInicio& info);
std::string escrever_json(const Progresso& progresso);
std::string escrever_json(const Config& config);
std::string escrever_json(const Estado& estado);
// A JSON string literal with the writer's escaping.
std::string texto_json(std::string_view texto);

}  // namespace pellomar
