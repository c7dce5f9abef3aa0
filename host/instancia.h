// The single-instance lock: an exclusive flock on "instancia.trava" in the
// launcher's data folder, which only this user can take, whatever network
// namespace a start runs in. The first start holds it for its whole life and
// listens on the Unix socket "instancia.socket" beside it; a later start hands
// its command line and working folder over through that socket and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resultado.h"

namespace pellomar::janela {

class TravaDeInstancia {
public:
    using AoChamar = std::function<void(std::vector<std::string> argumentos, std::string pasta)>;

    // `pasta` is the data folder, or why there is none. The lock when this is
    // the first instance; an empty lock when the folder cannot hold one (this
    // start then runs unlocked); nothing when another instance holds it (after
    // handing over to it, or when it cannot be reached): this start must end
    // without a window. An error only when no socket can be made.
    static Resultado<std::unique_ptr<TravaDeInstancia>> tomar(const Resultado<std::filesystem::path>& pasta,
                                                              AoChamar ao_chamar);
    ~TravaDeInstancia();

private:
    TravaDeInstancia(int trava, int socket, AoChamar ao_chamar);
    static int ao_conectar(int socket, unsigned condicao, void* trava);

    int trava_;
    int socket_;
    unsigned fonte_ = 0;
    AoChamar ao_chamar_;
};

}  // namespace pellomar::janela
