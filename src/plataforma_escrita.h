// Files written a piece at a time (downloads). Part of the platform layer: one
// source per system implements it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "resultado.h"

namespace pellomar::plataforma {

// Which file a path or a descriptor names: equal values, the same file.
struct Identidade {
    uint64_t dispositivo = 0;
    uint64_t numero = 0;
    bool operator==(const Identidade&) const = default;
};

class ArquivoDeEscrita {
public:
    // Either way whatever the name held is removed first (a link, not its
    // target) and the file is created anew without following a link.
    enum class Modo {
        // A data file, with the permissions the umask leaves.
        substituir,
        // A program for this user alone: readable, writable and runnable by
        // its owner only.
        programa_novo,
    };

    // Failure: erro_do_sistema's text.
    static Resultado<ArquivoDeEscrita> abrir(const std::filesystem::path& caminho, Modo modo);

    ArquivoDeEscrita(ArquivoDeEscrita&& outro) noexcept;
    ArquivoDeEscrita& operator=(ArquivoDeEscrita&&) = delete;
    ~ArquivoDeEscrita();

    // Every byte, continuing after interrupted and partial writes; a write that
    // takes nothing fails with "failed to write whole buffer".
    Resultado<void> gravar(std::string_view bytes);
    Identidade identidade() const { return identidade_; }

private:
    ArquivoDeEscrita(int descritor, Identidade identidade) : descritor_(descritor), identidade_(identidade) {}
    int descritor_;
    Identidade identidade_;
};

// The name, in the same folder, under which a download for the file name
// `nome` is written: `nome` + ".part", or, when that would pass the
// system's limit for a name, a shorter one made from `nome` that also ends
// in ".part" and holds a character that no manifest path may hold, so no
// listed file and no other file's temporary name can be it. Fails with the
// system's "File name too long" when `nome` itself does not fit.
Resultado<std::string> nome_temporario(std::string_view nome);

// The regular file at `caminho` without following a link in its last
// component; fails when it is missing, a link or anything but a regular file.
Resultado<Identidade> identidade_do_arquivo(const std::filesystem::path& caminho);

}  // namespace pellomar::plataforma
