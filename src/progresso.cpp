#include "progresso.h"

#include "erros.h"

namespace pellomar {

void emitir_progresso(Host& app, const Progresso& progresso) {
    try {
        app.emitir("progresso", escrever_json(progresso));
    } catch (...) {
        // A page that cannot take the event must not stop the work.
    }
}

Erro erro_do_site(const std::string& endereco, const FalhaHttp& falha) {
    if (falha.status) return erros::site_respondeu(*falha.status, endereco);
    return erros::sem_conversa_com_o_site(endereco, falha.descricao);
}

}  // namespace pellomar
