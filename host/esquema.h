// The page's private scheme: answers from the built-in page table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contexto.h"

namespace pellomar::janela {

inline constexpr const char* ESQUEMA = "pellomar";

struct RespostaDoEsquema {
    std::string tipo;                     // Content-Type
    std::string bytes;                    // decompressed
    std::optional<std::string> politica;  // Content-Security-Policy, for HTML
};

// The answer for an address of the page's origin: exact key lookup of its
// path; nothing for another origin or an unknown key.
std::optional<RespostaDoEsquema> responder(const Contexto& contexto, std::string_view endereco);

// The page's own origin ("pellomar://localhost")?
bool da_pagina_local(std::string_view endereco);

}  // namespace pellomar::janela
