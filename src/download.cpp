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

Erro nao_deu_para_colocar(const std::string& p, const std::string& obstaculo) {
    return {"não deu para colocar " + p + ": " + obstaculo + " está no caminho; tire de lá e tente de novo"};
}

// Deletes the file at `caminho` (spelled `grafia` in the game folder) when it
// is an orphan of the cache, and notes its cache keys; false when it is
// anything else and stays.
bool apagar_orfao(Lote& lote, const std::string& grafia, const fs::path& caminho) {
    auto orfao = lote.orfaos.find(grafia);
    if (orfao == lote.orfaos.end() || plataforma::tipo_do_caminho(caminho) != plataforma::Tipo::arquivo) return false;
    // Another worker may have deleted it first.
    if (!plataforma::apagar(caminho) && plataforma::tipo_do_caminho(caminho) != plataforma::Tipo::ausente) return false;
    std::lock_guard trava(lote.trava_orfaos_apagados);
    lote.orfaos_apagados.insert(lote.orfaos_apagados.end(), orfao->second.begin(), orfao->second.end());
    return true;
}

// The first folder above the file in `grafia` that is not a folder stands in
// the way of creating them: an orphan there is deleted; anything else is
// named. Nothing in the way: nothing is named either.
std::optional<std::string> abrir_caminho(Lote& lote, std::string_view grafia) {
    for (size_t fim = grafia.find('/'); fim != std::string_view::npos; fim = grafia.find('/', fim + 1)) {
        const std::string pasta(grafia.substr(0, fim));
        const fs::path caminho = plataforma::juntar_relativo(lote.pasta_jogo, pasta);
        auto dados = plataforma::metadados(caminho);
        if (!dados) return std::nullopt;  // missing: mkdir goes on from here
        if (dados->pasta) continue;
        if (apagar_orfao(lote, pasta, caminho)) return std::nullopt;
        return pasta;
    }
    return std::nullopt;
}

// The target's folders; only when making them fails is the way looked at.
Resultado<void> criar_pastas_do_alvo(Lote& lote, const std::string& p, const std::string& grafia,
                                     const fs::path& pasta) {
    auto criada = plataforma::criar_pastas(pasta);
    if (criada) return {};
    if (auto obstaculo = abrir_caminho(lote, grafia)) return nao_deu_para_colocar(p, *obstaculo);
    criada = plataforma::criar_pastas(pasta);
    if (!criada) return erros::nao_deu_para_criar(pasta.string(), criada.erro());
    return {};
}

// What the folder `caminho` (spelled `grafia`) holds: the orphan files and,
// deepest first, the folders; or the first thing in it that is neither.
struct ConteudoDaPasta {
    std::vector<std::pair<std::string, fs::path>> orfaos;
    std::vector<fs::path> pastas;
};
std::optional<std::string> examinar_pasta(const Lote& lote, const std::string& grafia, const fs::path& caminho,
                                          ConteudoDaPasta& conteudo) {
    auto entradas = plataforma::listar_pasta(caminho);
    if (!entradas) return grafia;
    for (const auto& entrada : *entradas) {
        std::string dentro = grafia + "/" + entrada.nome;
        fs::path caminho_dentro = caminho / entrada.nome;
        if (entrada.tipo == plataforma::Tipo::pasta) {
            if (auto estranho = examinar_pasta(lote, dentro, caminho_dentro, conteudo)) return estranho;
        } else if (entrada.tipo == plataforma::Tipo::arquivo && lote.orfaos.contains(dentro)) {
            conteudo.orfaos.emplace_back(std::move(dentro), std::move(caminho_dentro));
        } else {
            return dentro;
        }
    }
    conteudo.pastas.push_back(caminho);
    return std::nullopt;
}

// Moves the finished temporary file over the target. A folder in the
// target's place goes first when it holds nothing but orphans and empty
// folders; otherwise what stays there is named.
Resultado<void> colocar(Lote& lote, const std::string& p, const std::string& grafia, const fs::path& parcial,
                        const fs::path& alvo) {
    auto movido = plataforma::mover_por_cima(parcial, alvo);
    if (movido) return {};
    if (plataforma::tipo_do_caminho(alvo) != plataforma::Tipo::pasta) return nao_deu_para_trocar(p, movido.erro());
    ConteudoDaPasta conteudo;
    if (auto estranho = examinar_pasta(lote, grafia, alvo, conteudo)) return nao_deu_para_colocar(p, *estranho);
    for (const auto& [dentro, caminho] : conteudo.orfaos) {
        if (!apagar_orfao(lote, dentro, caminho)) return nao_deu_para_colocar(p, dentro);
    }
    // A folder that something filled meanwhile stays, and is named below.
    for (const auto& pasta : conteudo.pastas) (void)plataforma::apagar_pasta(pasta);
    movido = plataforma::mover_por_cima(parcial, alvo);
    if (movido) return {};
    if (plataforma::tipo_do_caminho(alvo) == plataforma::Tipo::pasta) return nao_deu_para_colocar(p, grafia);
    return nao_deu_para_trocar(p, movido.erro());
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
    auto temporario = plataforma::nome_temporario(alvo->filename().native());
    if (!temporario) return erros::nao_deu_para_criar(alvo->string(), temporario.erro());
    const std::string grafia = plataforma::grafia_de(arquivo.p);
    if (fs::path pasta = alvo->parent_path(); !pasta.empty()) {
        if (auto criada = criar_pastas_do_alvo(lote, arquivo.p, grafia, pasta); !criada) {
            return std::move(criada).tirar_erro();
        }
    }
    const fs::path parcial = alvo->parent_path() / *temporario;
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
        const bool confere = baixado && *baixado == arquivo.h;
        // The file's size goes in before the attempt's bytes come off, so
        // that progress never dips while the file is moved into place.
        if (confere) lote.bytes_baixados.fetch_add(arquivo.t);
        lote.bytes_baixados.fetch_sub(adicionados);

        if (confere) {
            if (lote.antes_de_trocar) lote.antes_de_trocar(arquivo);
            if (auto colocado = colocar(lote, arquivo.p, grafia, parcial, *alvo); !colocado) {
                (void)plataforma::apagar(parcial);
                lote.bytes_baixados.fetch_sub(arquivo.t);
                return std::move(colocado).tirar_erro();
            }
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
