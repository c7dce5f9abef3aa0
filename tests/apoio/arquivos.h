// Small file helpers for tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "hash.h"

namespace pellomar::teste {

// Writes `conteudo`, creating the missing folders.
inline void gravar(const std::filesystem::path& caminho, std::string_view conteudo) {
    // std::ofstream creates the file but not its folders.
    std::filesystem::create_directories(caminho.parent_path());
    // The temporary stream closes when this statement ends, so the content can be read back on
    // return. Earlier content is replaced.
    std::ofstream(caminho, std::ios::binary) << conteudo;
}

inline std::string ler(const std::filesystem::path& caminho) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream arquivo(caminho, std::ios::binary);
    std::stringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

inline std::string sha256(std::string_view bytes) {
    Sha256 hash;
    hash.alimentar(bytes);
    return hash.terminar();
}

}  // namespace pellomar::teste
