// The services the backend takes from the operating system. One source per
// system implements this header; callers never test which system runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resultado.h"

namespace pellomar::plataforma {

namespace fs = std::filesystem;

// Tunes the process's memory allocator; called once at start-up, before
// any thread starts.
void ajustar_alocador();

// The system's message for an error code, then " (os error N)".
std::string erro_do_sistema(int codigo);

// The user's local application-data folder (not created). Fails with a
// description of the problem ("unknown path"-like, no template).
Resultado<fs::path> pasta_local_de_dados();

// A temporary folder that only the current user can reach: the private runtime
// folder, or else a new folder made for this call in the shared one, which is
// the caller's to remove.
struct PastaPrivada {
    fs::path caminho;
    bool feita_agora = false;
};
Resultado<PastaPrivada> pasta_temporaria_privada();

struct Metadados {
    bool regular = false;
    bool pasta = false;
    uint64_t tamanho = 0;
    int64_t segundos = 0;  // last write, seconds since 1970 (may be negative)
    uint32_t nanossegundos = 0;
    bool executavel = false;  // its owner may run it (always, where no such right exists)
};

// Metadata following links; the error is erro_do_sistema's text.
Resultado<Metadados> metadados(const fs::path& caminho);

// Whole Unix seconds of the last write, truncated; 0 before 1970.
uint64_t segundos_unix(const Metadados& metadados);

// Each failure carries erro_do_sistema's text.
Resultado<void> criar_pastas(const fs::path& pasta);
Resultado<void> mover_por_cima(const fs::path& de, const fs::path& para);
Resultado<void> apagar(const fs::path& caminho);
Resultado<std::string> ler_arquivo(const fs::path& caminho);
Resultado<void> gravar_arquivo(const fs::path& caminho, std::string_view conteudo);
// Removes an empty folder.
Resultado<void> apagar_pasta(const fs::path& pasta);

// What a path names, without following a link in its last component (a
// link is `outro`).
enum class Tipo { ausente, pasta, arquivo, outro };
Tipo tipo_do_caminho(const fs::path& caminho);

struct EntradaDePasta {
    std::string nome;
    Tipo tipo;
};
// The entries of a folder, "." and ".." left out, in no particular order.
Resultado<std::vector<EntradaDePasta>> listar_pasta(const fs::path& pasta);

// Joins a manifest path (already checked, "/" or "\" separating folders)
// under a base folder in its one spelling (grafia_normal), so that every
// spelling of a file names that file on this system.
fs::path juntar_relativo(const fs::path& base, std::string_view relativo);

// The one spelling of a checked manifest path that every other spelling of
// the same file shares once joined on this system (other separators,
// repeated or trailing ones, "." components); nothing when `relativo`
// already is that spelling, as it mostly is.
std::optional<std::string> grafia_normal(std::string_view relativo);
// That spelling as a text, whether or not `relativo` already is it.
inline std::string grafia_de(std::string_view relativo) {
    auto normal = grafia_normal(relativo);
    return normal ? std::move(*normal) : std::string(relativo);
}

// A folder held open so that the metadata of many manifest paths under it is
// looked up from it rather than from "/" each time. For one thread.
class PastaAberta {
public:
    explicit PastaAberta(fs::path pasta);
    ~PastaAberta();
    PastaAberta(const PastaAberta&) = delete;
    PastaAberta& operator=(const PastaAberta&) = delete;

    // The same as metadados(juntar_relativo(pasta, relativo)).
    Resultado<Metadados> metadados(std::string_view relativo) const;

private:
    fs::path pasta_;
    int descritor_;
    mutable std::string rascunho_;
};

// Gives a file's owner the right to run it; erro_do_sistema's text on failure.
Resultado<void> permitir_execucao(const fs::path& programa);

// Starts a program without waiting for it.
Resultado<void> iniciar_processo(const fs::path& programa, const std::vector<std::string>& argumentos,
                                 const fs::path& pasta_de_trabalho);

// The desktop's opener ("explorer" on Windows) with one target: a folder or an address.
Resultado<void> abrir_no_explorer(const std::string& alvo);

}  // namespace pellomar::plataforma
