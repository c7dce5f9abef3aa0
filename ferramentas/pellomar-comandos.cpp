// pellomar-comandos: the launcher's commands without a window.
//
// Each non-empty line of standard input is a command name, optionally
// followed by one space and a JSON object with its arguments. Output, one
// line each, flushed at once:
//   evento <name> <payload>      for every event
//   ok <n> <result>              a reply to input line n
//   erro <n> <text as JSON>      a failure reply to input line n
//   sair <status>                a command asked the application to exit
// The next line is read only after the previous command has replied, unless
// it begins with "&". At the end of input every reply is awaited; the status
// is then 0.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comandos.h"
#include "http.h"
#include "launcher.h"
#include "plataforma.h"
#include "registros.h"

namespace pellomar {
namespace {

// A duration in milliseconds from the environment, for tests that must not
// wait the real time limits.
void ler_milissegundos(const char* nome, std::chrono::milliseconds& destino) {
    const char* valor = std::getenv(nome);
    if (valor == nullptr || *valor == '\0') return;
    char* fim = nullptr;
    const long long ms = std::strtoll(valor, &fim, 10);
    if (*fim == '\0' && ms >= 0) destino = std::chrono::milliseconds(ms);
}

std::shared_ptr<Agente> criar_agente() {
    TemposHttp tempos;
    ler_milissegundos("PELLOMAR_TEMPO_CONEXAO_MS", tempos.conectar);
    ler_milissegundos("PELLOMAR_TEMPO_CABECALHO_MS", tempos.cabecalho);
    ler_milissegundos("PELLOMAR_TEMPO_LEITURA_MS", tempos.leitura);
    ler_milissegundos("PELLOMAR_TEMPO_OCIOSO_MS", tempos.ocioso);
    return Agente::criar(proxy_do_ambiente(variavel_de_ambiente), tempos);
}

Ritmo ritmo_do_ambiente() {
    Ritmo ritmo;
    ler_milissegundos("PELLOMAR_ESPERA_MS", ritmo.primeira_espera);
    ler_milissegundos("PELLOMAR_SONDAGEM_MS", ritmo.limite_sondagem);
    ler_milissegundos("PELLOMAR_PAUSA_PROGRESSO_MS", ritmo.pausa_progresso);
    return ritmo;
}

class HostDeComandos final : public Host {
public:
    HostDeComandos() : launcher_(criar_agente(), ritmo_do_ambiente()) {
        for (int i = 0; i < 4; ++i) std::thread([this] { trabalhar(); }).detach();
        std::thread([this] { ler_entrada(); }).detach();
    }

    Launcher& launcher() override { return launcher_; }

    void emitir(std::string_view evento, const std::string& payload_json) override {
        escrever("evento " + std::string(evento) + " " + payload_json);
    }

    void sair(int status) override {
        std::lock_guard trava(trava_);
        if (!saida_) saida_ = status;
        mudou_.notify_all();
    }

    void em_segundo_plano(std::function<void()> trabalho) override {
        std::lock_guard trava(trava_);
        fila_.push_back(std::move(trabalho));
        mudou_.notify_all();
    }

    // One line of output, whole and flushed, whatever thread writes it.
    void escrever(const std::string& linha) {
        std::lock_guard trava(trava_saida_);
        std::fwrite(linha.data(), 1, linha.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // Called after the reply's line is out, so that the next command's
    // output never comes before it.
    void respondida(bool& impressa) {
        std::lock_guard trava(trava_);
        impressa = true;
        --abertas_;
        mudou_.notify_all();
    }

    [[noreturn]] void executar();

private:
    class RespostaDaLinha;

    void trabalhar() {
        while (true) {
            std::function<void()> trabalho;
            {
                std::unique_lock trava(trava_);
                mudou_.wait(trava, [&] { return !fila_.empty(); });
                trabalho = std::move(fila_.front());
                fila_.pop_front();
            }
            trabalho();
        }
    }

    // Standard input on its own thread, so that an exit asked for while the
    // next line is awaited ends the program at once.
    void ler_entrada() {
        std::string linha;
        while (std::getline(std::cin, linha)) {
            std::lock_guard trava(trava_);
            linhas_.push_back(linha);
            mudou_.notify_all();
        }
        std::lock_guard trava(trava_);
        fim_da_entrada_ = true;
        mudou_.notify_all();
    }

    [[noreturn]] void terminar(std::optional<int> pedida) {
        const int status = pedida.value_or(0);
        if (pedida) escrever("sair " + std::to_string(status));
        std::fflush(stdout);
        // Work still running on the pool ends with the process.
        ::_exit(status);
    }

    Launcher launcher_;
    std::mutex trava_saida_;

    std::mutex trava_;
    std::condition_variable mudou_;
    std::deque<std::function<void()>> fila_;
    std::deque<std::string> linhas_;
    bool fim_da_entrada_ = false;
    std::optional<int> saida_;
    int abertas_ = 0;
};

class HostDeComandos::RespostaDaLinha final : public Resposta {
public:
    RespostaDaLinha(HostDeComandos& host, uint64_t linha) : host_(host), linha_(linha) {}

    void sucesso(std::string json) override { responder("ok " + std::to_string(linha_) + " " + json); }
    void falha(std::string texto) override {
        responder("erro " + std::to_string(linha_) + " " + texto_json(texto));
    }
    // Read under the host's lock.
    bool impressa() const { return impressa_; }

private:
    void responder(const std::string& linha) {
        if (respondida_.exchange(true)) return;
        host_.escrever(linha);
        host_.respondida(impressa_);
    }

    HostDeComandos& host_;
    uint64_t linha_;
    std::atomic<bool> respondida_{false};
    bool impressa_ = false;
};

void HostDeComandos::executar() {
    uint64_t numero = 0;
    while (true) {
        std::string linha;
        {
            std::unique_lock trava(trava_);
            mudou_.wait(trava, [&] { return saida_ || !linhas_.empty() || fim_da_entrada_; });
            if (saida_) break;
            if (linhas_.empty()) break;  // end of input
            linha = std::move(linhas_.front());
            linhas_.pop_front();
        }
        ++numero;
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha.empty()) continue;

        const bool sem_esperar = linha.front() == '&';
        std::string_view comando = linha;
        if (sem_esperar) comando.remove_prefix(1);
        std::string_view nome = comando;
        std::string_view argumentos = "{}";
        if (const auto espaco = comando.find(' '); espaco != std::string_view::npos) {
            nome = comando.substr(0, espaco);
            argumentos = comando.substr(espaco + 1);
        }

        {
            std::lock_guard trava(trava_);
            ++abertas_;
        }
        auto resposta = std::make_shared<RespostaDaLinha>(*this, numero);
        if (!despachar_comando(*this, nome, argumentos, resposta)) {
            resposta->falha("Command " + std::string(nome) + " not found");
        }
        if (sem_esperar) continue;
        std::unique_lock trava(trava_);
        mudou_.wait(trava, [&] { return saida_ || resposta->impressa(); });
    }
    std::unique_lock trava(trava_);
    mudou_.wait(trava, [&] { return saida_ || abertas_ == 0; });
    const std::optional<int> pedida = saida_;
    trava.unlock();
    terminar(pedida);
}

}  // namespace
}  // namespace pellomar

int main() {
    pellomar::plataforma::ajustar_alocador();
    static pellomar::HostDeComandos host;
    host.executar();
}
