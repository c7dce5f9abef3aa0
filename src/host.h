// What the commands need of the program that hosts them: the window host and
// the headless command host are two implementations.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "resultado.h"

namespace pellomar {

struct Launcher;

// A pending call of the page, answered exactly once.
class Resposta {
public:
    virtual ~Resposta() = default;
    virtual void sucesso(std::string json) = 0;
    virtual void falha(std::string texto) = 0;
};

class Host {
public:
    virtual ~Host() = default;

    // The managed state (obter_launcher).
    virtual Launcher& launcher() = 0;

    // Sends an event to every web view and listener; any thread; failures dropped.
    virtual void emitir(std::string_view evento, const std::string& payload_json) = 0;

    // Asks the application to end with this status; any thread.
    virtual void sair(int status) = 0;

    // Runs work on the pool for blocking work.
    virtual void em_segundo_plano(std::function<void()> trabalho) = 0;

    // The path resolver: the user's local application-data folder.
    virtual Resultado<std::filesystem::path> pasta_local_de_dados();
};

}  // namespace pellomar
