// The check: the body of the command `verificar`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host.h"
#include "registros.h"
#include "resultado.h"

namespace pellomar {

// manifesto.bin is at most 64 MiB, after any content decoding.
inline constexpr uint64_t LIMITE_DO_MANIFESTO = 67'108'864;

// Fetches and verifies the signed manifest, compares the game folder with it
// through the cache estado.json (hashing only where the cache does not vouch
// for a file, or every present file with the right size when `forcar`),
// writes the cache, and on success stores `pendentes` then `manifesto` in
// the shared state. Never writes to the game folder. Takes the busy flag for
// its whole run.
Resultado<Resumo> tarefa_verificar(Host& app, bool forcar);

// What tests replace: the publisher's key and the clock of the progress rule.
struct AjustesDaVerificacao {
    std::string chave_publica;
    std::function<std::chrono::steady_clock::time_point()> agora = [] { return std::chrono::steady_clock::now(); };
};
Resultado<Resumo> tarefa_verificar(Host& app, bool forcar, const AjustesDaVerificacao& ajustes);

// The cache vouches for a file: same size, last-write second and digest.
bool local_confere(const Arquivo& arquivo, uint64_t segundos, const Local& local);

// "manifesto ilegível: {}" with the JSON reader's text.
Erro erro_manifesto_ilegivel(std::string_view texto_do_leitor);

}  // namespace pellomar
