// The single-instance lock: an abstract Unix socket named after the
// application identifier and the user. The first start binds it; a later
// start connects, hands over its command line and working folder, and ends,
// but only when the listener runs as the same user.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resultado.h"

namespace pellomar::janela {

class TravaDeInstancia {
public:
    using AoChamar = std::function<void(std::vector<std::string> argumentos, std::string pasta)>;

    // The lock when this is the first instance; an empty lock when someone
    // who is no instance of this user's holds the name (this start then runs
    // unlocked); nothing after handing over to the running one; an error when
    // none of these works.
    static Resultado<std::unique_ptr<TravaDeInstancia>> tomar(std::string_view chave, AoChamar ao_chamar);
    ~TravaDeInstancia();

private:
    TravaDeInstancia(int socket, AoChamar ao_chamar);
    static int ao_conectar(int socket, unsigned condicao, void* trava);

    int socket_;
    unsigned fonte_ = 0;
    AoChamar ao_chamar_;
};

}  // namespace pellomar::janela
