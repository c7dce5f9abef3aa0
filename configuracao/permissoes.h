// What the page may call on the host: the allowed list of host operations,
// the (empty) deny list and scope tables, and the decision for one call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resultado.h"

namespace pellomar {

// A wildcard pattern over labels and addresses: "*" any run, "?" one byte;
// everything else matches itself, letter case included.
class Padrao {
public:
    explicit Padrao(std::string texto) : texto_(std::move(texto)) {}
    bool casa(std::string_view alvo) const;
    const std::string& texto() const { return texto_; }

private:
    std::string texto_;
};

struct Regra {
    std::vector<Padrao> janelas;
    std::vector<Padrao> webviews;
    bool pagina_local = true;               // else: a page whose address matches `remota`
    std::optional<Padrao> remota;
    std::optional<std::string> escopo;      // a key into the scope tables
};

// The host's own permission names: for each operation of an area one
// permission that allows it and one that denies it, and the area's default set.
struct AreaDoCatalogo {
    std::string nome;
    std::vector<std::string> operacoes;
    std::vector<std::string> padrao;  // the operations of the "default" set
};

struct Permissoes {
    std::map<std::string, std::vector<Regra>> permitidas;  // std::string orders bytes as unsigned
    std::map<std::string, std::vector<Regra>> negadas;
    std::map<std::string, std::string> escopos_permitidos;
    std::map<std::string, std::string> escopos_negados;
    std::vector<AreaDoCatalogo> catalogo;
};

// The host's catalogue, the same for every application on this host.
std::vector<AreaDoCatalogo> catalogo_do_host();

// The launcher's set: the default sets of every area plus close, minimize and
// start_dragging of the window area, each for the window "main" and the local page.
Permissoes permissoes_do_launcher();

struct Chamador {
    bool pagina_local = false;
    std::string_view endereco;  // the calling page's address
    std::string_view janela;    // label of the window that holds the page
    std::string_view webview;   // label of the calling web view
};

enum class Decisao { comando, permitida, recusada };

// A name without "plugin:" from the local page is a backend command; every
// other call must have a rule in the allowed list that counts for the caller.
Decisao decidir(const Permissoes& permissoes, std::string_view nome, const Chamador& chamador);

// "Command {} not allowed by ACL"
Erro nao_permitido(std::string_view nome);
// "Command {} not found"
Erro nao_encontrado(std::string_view nome);

}  // namespace pellomar
