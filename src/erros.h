// Every user-facing failure text that more than one module builds, one
// function per template.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resultado.h"

namespace pellomar::erros {

// "O launcher já está trabalhando, espere terminar."
Erro ocupado();
// "não deu para gravar {}: {}"
Erro nao_deu_para_gravar(std::string_view caminho, std::string_view erro_do_sistema);
// "não deu para criar {}: {}"
Erro nao_deu_para_criar(std::string_view caminho, std::string_view erro_do_sistema);
// "caminho inválido no manifesto: {}"
Erro caminho_invalido(std::string_view relativo);
// "o site respondeu {} em {}"
Erro site_respondeu(uint16_t status, std::string_view endereco);
// "não deu para falar com o site ({}): {}"
Erro sem_conversa_com_o_site(std::string_view endereco, std::string_view descricao);
// "Confira os arquivos antes de atualizar."
Erro confira_antes();

}  // namespace pellomar::erros
