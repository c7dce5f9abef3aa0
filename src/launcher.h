// The one shared state of the backend.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host.h"
#include "http.h"
#include "registros.h"

namespace pellomar {

inline constexpr const char* VERSAO_DO_LAUNCHER = "1.0.1";

// Waits that tests shorten.
struct Ritmo {
    std::chrono::milliseconds primeira_espera{2'000};  // doubled after each failed attempt
    std::chrono::milliseconds limite_sondagem{2'000};  // game server probe
    std::chrono::milliseconds pausa_progresso{150};
};

struct Launcher {
    explicit Launcher(std::shared_ptr<Agente> agente_, Ritmo ritmo_ = {})
        : agente(std::move(agente_)), ritmo(ritmo_) {}

    std::shared_ptr<Agente> agente;
    Ritmo ritmo;

    std::mutex trava_manifesto;
    std::optional<Manifesto> manifesto;

    std::mutex trava_pendentes;
    std::vector<Arquivo> pendentes;

    std::atomic<bool> trabalhando{false};
};

inline Launcher& obter_launcher(Host& app) { return app.launcher(); }

// Gives the busy flag back on every way out of the work that took it.
class LiberaOcupado {
public:
    explicit LiberaOcupado(std::atomic<bool>& trabalhando) : trabalhando_(trabalhando) {}
    ~LiberaOcupado() { trabalhando_.store(false); }
    LiberaOcupado(const LiberaOcupado&) = delete;
    LiberaOcupado& operator=(const LiberaOcupado&) = delete;

private:
    std::atomic<bool>& trabalhando_;
};

}  // namespace pellomar
