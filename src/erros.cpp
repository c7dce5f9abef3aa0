/*
 * Builds the launcher's Portuguese error messages, each returned as an Erro that owns its text,
 * with the variable parts put in by one joining helper.
 */
#include "erros.h"

namespace pellomar::erros {

namespace {
// Copies the parts in order into a new string, so the views need to stay valid only during the
// call.
std::string juntar(std::initializer_list<std::string_view> partes) {
    std::string texto;
    for (auto parte : partes) texto += parte;
    return texto;
}
}  // namespace

Erro ocupado() { return {"O launcher já está trabalhando, espere terminar."}; }

Erro nao_deu_para_gravar(std::string_view caminho, std::string_view erro_do_sistema) {
    return {juntar({"não deu para gravar ", caminho, ": ", erro_do_sistema})};
}

Erro nao_deu_para_criar(std::string_view caminho, std::string_view erro_do_sistema) {
    return {juntar({"não deu para criar ", caminho, ": ", erro_do_sistema})};
}

Erro caminho_invalido(std::string_view relativo) {
    return {juntar({"caminho inválido no manifesto: ", relativo})};
}

Erro site_respondeu(uint16_t status, std::string_view endereco) {
    // The temporary from to_string lives until the full expression ends, after juntar has copied
    // it.
    return {juntar({"o site respondeu ", std::to_string(status), " em ", endereco})};
}

Erro sem_conversa_com_o_site(std::string_view endereco, std::string_view descricao) {
    return {juntar({"não deu para falar com o site (", endereco, "): ", descricao})};
}

Erro confira_antes() { return {"Confira os arquivos antes de atualizar."}; }

}  // namespace pellomar::erros
