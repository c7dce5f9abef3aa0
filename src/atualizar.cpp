/*
 * Brings the game folder in line with the launcher's manifest: downloads the pending files,
 * deletes cached ones the manifest no longer lists and records the outcome in estado.json. The
 * coordinator copies the manifest and pending list under their locks, shares a Lote with the
 * worker threads and emits progress while they run. It reads the Lote's results only after joining
 * them. A run without errors stores the new version and empties the pending list; a failed one
 * still records what was finished and keeps the rest pending.
 */
#include "atualizar.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "download.h"
#include "erros.h"
#include "estado.h"
#include "launcher.h"
#include "pastas.h"
#include "plataforma.h"
#include "progresso.h"

namespace pellomar {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAXIMO_DE_TRABALHADORES = 8;


// The workers and a count of those that have ended, which the progress loop
// reads without joining.
class Trabalhadores {
public:
    // The threads hold references to the Lote and to this object, so the Lote must outlive it.
    // With no thread started, the constructor returns only once the work is done.
    Trabalhadores(Lote& lote, size_t quantos) {
        for (size_t i = 0; i < quantos; ++i) {
            try {
                threads_.emplace_back([this, &lote] {
                    trabalhador_de_download(lote);
                    terminados_.fetch_add(1);
                });
            } catch (const std::system_error&) {
                break;  // fewer workers do the same work
            }
        }
        // Not even one thread: the coordinator does the work itself.
        if (threads_.empty() && quantos > 0) trabalhador_de_download(lote);
    }
    ~Trabalhadores() { juntar(); }

    // Compares with the threads really started, not the number asked for: if 3 of 8 start, 3
    // endings suffice. With none, 0 == 0 holds at once.
    bool todos_terminaram() const { return terminados_.load() == threads_.size(); }
    // May be called twice: joined threads are skipped, so the destructor can follow an explicit
    // call.
    void juntar() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    std::atomic<size_t> terminados_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

// A file leaves the pending list only when the cache has an entry for its path with the same h; an
// entry with another h does not count.
bool continua_pendente(const std::unordered_set<std::string>& caminhos,
                       const std::unordered_map<std::string, Local>& arquivos, const Arquivo& arquivo) {
    if (!caminhos.contains(arquivo.p)) return true;
    auto local = arquivos.find(arquivo.p);
    return local == arquivos.end() || local->second.h != arquivo.h;
}

Resultado<void> tarefa_atualizar(Host& app) {
    Launcher& launcher = obter_launcher(app);
    // Tests and sets the flag in one step, so two simultaneous calls cannot both go on. The guard
    // comes after it, so a refused call leaves the running one's flag alone.
    if (launcher.trabalhando.exchange(true)) return erros::ocupado();
    LiberaOcupado libera(launcher.trabalhando);

    Manifesto manifesto;
    {
        std::lock_guard trava(launcher.trava_manifesto);
        if (!launcher.manifesto) return erros::confira_antes();
        manifesto = *launcher.manifesto;
    }
    std::vector<Arquivo> trabalhos;
    {
        std::lock_guard trava(launcher.trava_pendentes);
        trabalhos = launcher.pendentes;
    }

    auto pasta = pasta_do_launcher(app);
    if (!pasta) return std::move(pasta).tirar_erro();
    const fs::path pasta_jogo = *pasta / "jogo";
    if (auto criada = plataforma::criar_pastas(pasta_jogo); !criada) {
        return erros::nao_deu_para_criar(pasta_jogo.string(), criada.erro());
    }
    auto site = ler_site(app);
    if (!site) return std::move(site).tirar_erro();

    // Both totals are taken here because trabalhos is moved into the Lote below.
    const uint64_t total = trabalhos.size();
    uint64_t bytes_total = 0;
    for (const auto& arquivo : trabalhos) bytes_total += arquivo.t;

    // The cache is read once, before the workers: they need its orphans, and
    // the busy flag keeps every other writer of estado.json away until the end.
    const fs::path caminho_estado = *pasta / "estado.json";
    Estado estado = ler_estado(caminho_estado);
    std::unordered_set<std::string> do_manifesto;
    // An old key may be another spelling of a listed file: that file stays.
    std::unordered_set<std::string> arquivos_do_manifesto;
    for (const auto& arquivo : manifesto.arquivos) {
        do_manifesto.insert(arquivo.p);
        arquivos_do_manifesto.insert(plataforma::grafia_de(arquivo.p));
    }

    Lote lote(launcher, std::move(trabalhos), *site + "/baixar/cliente/objetos", pasta_jogo);
    if (auto executavel = caminho_seguro(pasta_jogo, manifesto.executavel)) lote.executavel = std::move(*executavel);
    for (const auto& [p, local] : estado.arquivos) {
        if (do_manifesto.contains(p)) continue;
        std::string normal = plataforma::grafia_de(p);
        if (!arquivos_do_manifesto.contains(normal)) lote.orfaos[std::move(normal)].push_back(p);
    }
    {
        // One thread per file up to the limit: 3 files get 3 threads, 20 get 8, and none gets no
        // thread but still one progress report.
        Trabalhadores trabalhadores(lote, std::min<size_t>(total, MAXIMO_DE_TRABALHADORES));
        while (true) {
            // Read before the report, so the last one carries the final counts; read after it, a
            // file finished in between could go unreported.
            bool fim = trabalhadores.todos_terminaram();
            emitir_progresso(app, Progresso{"baixando", lote.concluidos.load(), total, lote.bytes_baixados.load(),
                                            bytes_total});
            if (fim) break;
            std::this_thread::sleep_for(launcher.ritmo.pausa_progresso);
        }
        trabalhadores.juntar();
    }

    // Only checks that the folder can still be had; the paths built from the first answer stay in
    // use.
    pasta = pasta_do_launcher(app);
    if (!pasta) return std::move(pasta).tirar_erro();
    for (const auto& chave : lote.orfaos_apagados) estado.arquivos.erase(chave);
    GrafiasDoEstado grafias(estado);
    for (auto& [p, local] : lote.resultados) {
        estado.arquivos.insert_or_assign(p, local);
        grafias.esquecer_outras(estado, p);
    }

    if (!lote.primeiro_erro) {
        for (auto entrada = estado.arquivos.begin(); entrada != estado.arquivos.end();) {
            if (do_manifesto.contains(entrada->first)) {
                ++entrada;
                continue;
            }
            // Only cache entries lead to deletions, and only inside the game folder.
            if (auto alvo = caminho_seguro(pasta_jogo, entrada->first);
                alvo && !arquivos_do_manifesto.contains(plataforma::grafia_de(entrada->first))) {
                (void)plataforma::apagar(*alvo);
            }
            entrada = estado.arquivos.erase(entrada);
        }
        estado.versao = manifesto.versao;
        {
            std::lock_guard trava(launcher.trava_pendentes);
            launcher.pendentes.clear();
        }
        return gravar_estado(caminho_estado, estado);
    }

    // Saved despite the download error, so finished files are not lost from the cache. If saving
    // fails, that error is returned instead and the pending list stays whole.
    if (auto gravado = gravar_estado(caminho_estado, estado); !gravado) return gravado;
    std::unordered_set<std::string> caminhos;
    for (const auto& [p, local] : estado.arquivos) caminhos.insert(p);
    {
        std::lock_guard trava(launcher.trava_pendentes);
        std::erase_if(launcher.pendentes,
                      [&](const Arquivo& arquivo) { return !continua_pendente(caminhos, estado.arquivos, arquivo); });
    }
    return Erro{*lote.primeiro_erro};
}

}  // namespace pellomar
