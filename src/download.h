// Moving bytes from the site into files: the single-file download and the
// workers of an update run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http.h"
#include "launcher.h"
#include "plataforma_escrita.h"
#include "registros.h"
#include "resultado.h"

namespace pellomar {

// The shared record of one update run. The coordinator keeps it alive until
// every worker has ended; each lock guards one field and is held only for one
// removal, append or store.
struct Lote {
    Lote(Launcher& launcher_, std::vector<Arquivo> fila_, std::string base_objetos_,
         std::filesystem::path pasta_jogo_)
        : fila(std::move(fila_)),
          launcher(launcher_),
          base_objetos(std::move(base_objetos_)),
          pasta_jogo(std::move(pasta_jogo_)) {}

    std::atomic<bool> parar{false};

    std::mutex trava_fila;
    std::vector<Arquivo> fila;  // workers take the last element

    Launcher& launcher;
    std::string base_objetos;          // "{site}/baixar/cliente/objetos"
    std::filesystem::path pasta_jogo;  // already created
    // The manifest's game program under pasta_jogo: written runnable, since
    // jogar starts it (empty when it does not pass caminho_seguro).
    std::filesystem::path executavel;
    // The cache's orphans, files the launcher placed that the manifest no
    // longer names: their one spelling to their cache keys. Read only while
    // the workers run; an orphan in the way of a file is deleted early.
    std::unordered_map<std::string, std::vector<std::string>> orfaos;

    std::atomic<uint64_t> bytes_baixados{0};

    std::mutex trava_resultados;
    std::vector<std::pair<std::string, Local>> resultados;  // in order of placement

    std::atomic<uint64_t> concluidos{0};

    std::mutex trava_primeiro_erro;
    std::optional<std::string> primeiro_erro;

    std::mutex trava_orfaos_apagados;
    std::vector<std::string> orfaos_apagados;  // cache keys of the orphans deleted early

    // Runs just before a file is moved over its target; tests look at the
    // counters there.
    std::function<void(const Arquivo&)> antes_de_trocar;
};

// GETs `endereco` into `destino` (created or emptied only once the reply has
// arrived), bounded by `esperado` bytes, hashing as it goes. Every written
// byte is added to `contador` and to `adicionados` (which the caller zeroes);
// `parar` is read before every chunk. Returns the body's SHA-256 in lower-case
// hex, or one of: erro_do_site's text, "não deu para criar {}: {}",
// "a conexão caiu baixando {}: {}", "{} veio maior que o esperado",
// "{} veio incompleto", "não deu para gravar {}: {}", "parado".
// The file is closed on return and left as it is on failure.
Resultado<std::string> baixar_arquivo(
    Agente& agente, const std::string& endereco, const std::filesystem::path& destino, uint64_t esperado,
    std::atomic<uint64_t>& contador, uint64_t& adicionados, const std::atomic<bool>& parar,
    plataforma::ArquivoDeEscrita::Modo modo = plataforma::ArquivoDeEscrita::Modo::substituir,
    plataforma::Identidade* identidade = nullptr);

// One worker thread of an update run: places jobs from `fila` until it is
// empty, `parar` is raised or a job fails for good (its text then goes to
// `primeiro_erro` if that is still empty, and `parar` is raised).
void trabalhador_de_download(Lote& lote);

// Places one file: up to 5 attempts into its temporary file (mostly
// "<target>.part", see nome_temporario), the digest checked, then moved over
// the target. An orphan of the cache in the way (a file where a folder must
// go, or a target folder holding only orphans and empty folders) is cleared
// first; anything else there fails the file with "não deu para colocar {}:
// {} está no caminho; tire de lá e tente de novo". Returns the cache entry of
// the placed file.
Resultado<Local> baixar_objeto(Lote& lote, const Arquivo& arquivo);

}  // namespace pellomar
