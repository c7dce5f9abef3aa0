// A host for tests: the launcher state, a data folder of the test's choosing,
// and a record of every event and exit request.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host.h"
#include "launcher.h"

namespace pellomar::teste {

// Events and exit requests may come from background threads while the test reads them, so trava_
// guards both lists. The launcher is handed out by reference without that lock.
class HostFalso final : public Host {
public:
    HostFalso(std::shared_ptr<Agente> agente, Ritmo ritmo, std::filesystem::path dados)
        : launcher_(std::move(agente), ritmo), dados_(std::move(dados)) {}

    Launcher& launcher() override { return launcher_; }

    void emitir(std::string_view evento, const std::string& payload_json) override {
        std::lock_guard trava(trava_);
        eventos_.emplace_back(std::string(evento), payload_json);
    }

    // Only records the status and returns, so the test goes on and can check it afterwards.
    void sair(int status) override {
        std::lock_guard trava(trava_);
        saidas_.push_back(status);
    }

    // The thread is detached and nothing joins it, so whatever the work refers to, this host
    // included, must outlive it.
    void em_segundo_plano(std::function<void()> trabalho) override { std::thread(std::move(trabalho)).detach(); }

    Resultado<std::filesystem::path> pasta_local_de_dados() override { return dados_; }

    // Returns a copy made under the lock, which later events can't change.
    std::vector<std::pair<std::string, std::string>> eventos() const {
        std::lock_guard trava(trava_);
        return eventos_;
    }
    std::vector<int> saidas() const {
        std::lock_guard trava(trava_);
        return saidas_;
    }

private:
    Launcher launcher_;
    std::filesystem::path dados_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex trava_;
    std::vector<std::pair<std::string, std::string>> eventos_;
    std::vector<int> saidas_;
};

}  // namespace pellomar::teste
