#include "download.h"

#include <thread>

#include "erros.h"
#include "hash.h"
#include "pastas.h"
#include "plataforma.h"
#include "progresso.h"

namespace pellomar {

namespace fs = std::filesystem;

namespace {

constexpr int TENTATIVAS = 5;
const char* const PARADO = "parado";

Erro veio_maior(const std::string& endereco) { return {endereco + " veio maior que o esperado"}; }
Erro veio_incompleto(const std::string& endereco) { return {endereco + " veio incompleto"}; }
Erro conexao_caiu(const std::string& endereco, const std::string& descricao) {
    return {"a conexão caiu baixando " + endereco + ": " + descricao};
}
Erro nao_confere(const std::string& p) {
    return {p + ": o arquivo baixado não confere com o manifesto (o site pode estar publicando uma versão nova, "
                "tente de novo em instantes)"};
}
Erro nao_deu_para_trocar(const std::string& p, const std::string& erro) {
    return {"não deu para trocar " + p + ": feche o jogo e tente de novo (" + erro + ")"};
}

}  // namespace

Resultado<std::string> baixar_arquivo(Agente& agente, const std::string& endereco, const fs::path& destino,
                                      uint64_t esperado, std::atomic<uint64_t>& contador, uint64_t& adicionados,
                                      const std::atomic<bool>& parar, plataforma::ArquivoDeEscrita::Modo modo,
                                      plataforma::Identidade* identidade) {
    std::optional<plataforma::ArquivoDeEscrita> arquivo;
    std::optional<Erro> motivo;  // why we ended the transfer ourselves
    uint64_t escritos = 0;
    Sha256 hash;

    // The file is made only once the reply has arrived, so a failed request
    // touches nothing.
    auto abrir = [&] {
        auto aberto = plataforma::ArquivoDeEscrita::abrir(destino, modo);
        if (!aberto) {
            motivo = erros::nao_deu_para_criar(destino.string(), aberto.erro());
            return false;
        }
        arquivo.emplace(std::move(*aberto));
        if (identidade) *identidade = arquivo->identidade();
        // The first chunk may be long in coming; a run that stopped meanwhile
        // must not wait for it.
        if (parar.load()) {
            motivo = Erro{PARADO};
            return false;
        }
        return true;
    };

    Agente::Fluxo fluxo;
    fluxo.ao_iniciar = abrir;
    // curl pushes the body; each chunk it hands over stands for one read, so
    // the stop flag and the bound are checked before anything of it is used.
    fluxo.ao_bloco = [&](std::string_view bloco) {
        if (parar.load()) {
            motivo = Erro{PARADO};
            return false;
        }
        if (bloco.size() > esperado - escritos) {
            motivo = veio_maior(endereco);
            return false;
        }
        if (bloco.empty()) return true;
        hash.alimentar(bloco);
        if (auto gravado = arquivo->gravar(bloco); !gravado) {
            motivo = erros::nao_deu_para_gravar(destino.string(), gravado.erro());
            return false;
        }
        escritos += bloco.size();
        adicionados += bloco.size();
        contador.fetch_add(bloco.size());
        return true;
    };

    auto falha = agente.transmitir(endereco, fluxo);
    if (motivo) return std::move(*motivo);
    if (falha) {
        if (!arquivo && !falha->no_corpo) return erro_do_site(endereco, *falha);
        return conexao_caiu(endereco, falha->descricao);
    }
    if (!arquivo && !abrir()) return std::move(*motivo);
    // The read that would have seen the end of the body comes after one more
    // look at the flag.
    if (parar.load()) return Erro{PARADO};
    if (escritos != esperado) return veio_incompleto(endereco);
    return hash.terminar();
}

Resultado<Local> baixar_objeto(Lote& lote, const Arquivo& arquivo) {
    auto alvo = caminho_seguro(lote.pasta_jogo, arquivo.p);
    if (!alvo) return std::move(alvo).tirar_erro();
    if (fs::path pasta = alvo->parent_path(); !pasta.empty()) {
        if (auto criada = plataforma::criar_pastas(pasta); !criada) {
            return erros::nao_deu_para_criar(pasta.string(), criada.erro());
        }
    }
    fs::path parcial = *alvo;
    parcial += ".part";
    const std::string endereco = lote.base_objetos + "/" + arquivo.h.substr(0, 2) + "/" + arquivo.h;
    Agente& agente = *lote.launcher.agente;
    const auto modo = *alvo == lote.executavel ? plataforma::ArquivoDeEscrita::Modo::programa_novo
                                               : plataforma::ArquivoDeEscrita::Modo::substituir;

    std::string ultimo_erro;
    for (int tentativa = 1; tentativa <= TENTATIVAS; ++tentativa) {
        // 2, 4, 8 and 16 s in production; the stop flag does not cut it short.
        if (tentativa > 1) std::this_thread::sleep_for(lote.launcher.ritmo.primeira_espera * (1 << (tentativa - 2)));
        if (lote.parar.load()) return Erro{PARADO};

        uint64_t adicionados = 0;
        auto baixado = baixar_arquivo(agente, endereco, parcial, arquivo.t, lote.bytes_baixados, adicionados, lote.parar,
                                      modo);
        lote.bytes_baixados.fetch_sub(adicionados);

        if (baixado && *baixado == arquivo.h) {
            if (auto movido = plataforma::mover_por_cima(parcial, *alvo); !movido) {
                (void)plataforma::apagar(parcial);
                return nao_deu_para_trocar(arquivo.p, movido.erro());
            }
            lote.bytes_baixados.fetch_add(arquivo.t);
            auto dados = plataforma::metadados(*alvo);
            if (!dados) return std::move(dados).tirar_erro();
            return Local{arquivo.t, plataforma::segundos_unix(*dados), arquivo.h};
        }
        ultimo_erro = baixado ? nao_confere(arquivo.p).texto : baixado.erro();
        (void)plataforma::apagar(parcial);
        if (ultimo_erro == PARADO) return Erro{PARADO};
    }
    return Erro{std::move(ultimo_erro)};
}

void trabalhador_de_download(Lote& lote) {
    while (!lote.parar.load()) {
        Arquivo trabalho;
        {
            std::lock_guard trava(lote.trava_fila);
            if (lote.fila.empty()) return;
            trabalho = std::move(lote.fila.back());
            lote.fila.pop_back();
        }
        auto colocado = baixar_objeto(lote, trabalho);
        if (!colocado) {
            {
                std::lock_guard trava(lote.trava_primeiro_erro);
                if (!lote.primeiro_erro) lote.primeiro_erro = colocado.erro();
            }
            // Raised only after the text is stored, so that "parado" from
            // another worker can never be the run's answer.
            lote.parar.store(true);
            return;
        }
        {
            std::lock_guard trava(lote.trava_resultados);
            lote.resultados.emplace_back(std::move(trabalho.p), std::move(*colocado));
        }
        lote.concluidos.fetch_add(1);
    }
}

}  // namespace pellomar
