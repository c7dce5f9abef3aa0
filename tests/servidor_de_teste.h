// A real HTTP server on 127.0.0.1 for tests: tests/site/servidor.py run as a
// child process, serving a folder, with fault rules (see the top of the script).
#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#ifndef PELLOMAR_SERVIDOR_DE_TESTE
#define PELLOMAR_SERVIDOR_DE_TESTE PELLOMAR_DADOS_DE_TESTE "/../site/servidor.py"
#endif

namespace pellomar::teste {

class ServidorDeTeste {
public:
    // Serves `raiz`; rules start empty. `certificado` (certificate and key in
    // one PEM file) makes it an https server.
    explicit ServidorDeTeste(const std::filesystem::path& raiz, const std::filesystem::path& certificado = {}) {
        std::string modelo = (std::filesystem::temp_directory_path() / "servidor-de-teste-XXXXXX").string();
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
        pasta_ = modelo;
        regras("[]");

        int canal[2];
        if (pipe(canal) != 0) throw std::runtime_error("pipe failed");
        std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::string script = PELLOMAR_SERVIDOR_DE_TESTE;
        std::string pasta_raiz = raiz.string();
        std::string arquivo = (pasta_ / "regras.json").string();
        std::string pem = certificado.string();
        filho_ = fork();
        if (filho_ < 0) throw std::runtime_error("fork failed");
        if (filho_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(canal[1], STDOUT_FILENO);
            close(canal[0]);
            close(canal[1]);
            if (pem.empty()) {
                execlp(python.c_str(), python.c_str(), script.c_str(), "--raiz", pasta_raiz.c_str(), "--regras",
                       arquivo.c_str(), static_cast<char*>(nullptr));
            } else {
                execlp(python.c_str(), python.c_str(), script.c_str(), "--raiz", pasta_raiz.c_str(), "--regras",
                       arquivo.c_str(), "--certificado", pem.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        close(canal[1]);
        FILE* saida = fdopen(canal[0], "r");
        char linha[32] = {};
        bool leu = saida && fgets(linha, sizeof linha, saida);
        if (saida) fclose(saida);
        porta_ = leu ? static_cast<uint16_t>(std::atoi(linha)) : 0;
        https_ = !pem.empty();
        if (porta_ == 0) {
            parar();
            throw std::runtime_error("tests/site/servidor.py did not start");
        }
    }

    ~ServidorDeTeste() {
        parar();
        std::error_code ignorado;
        std::filesystem::remove_all(pasta_, ignorado);
    }

    ServidorDeTeste(const ServidorDeTeste&) = delete;
    ServidorDeTeste& operator=(const ServidorDeTeste&) = delete;

    uint16_t porta() const { return porta_; }

    // "http://127.0.0.1:<port>" (https with a certificate) followed by `caminho` ("/a/b").
    std::string endereco(std::string_view caminho = "") const {
        return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(porta_) + std::string(caminho);
    }

    // Replaces the rules (a JSON list); the server reads them on its next request.
    void regras(std::string_view json) const {
        auto temporario = pasta_ / "regras.tmp";
        std::ofstream(temporario, std::ios::binary) << json;
        std::filesystem::rename(temporario, pasta_ / "regras.json");
    }

    // Requests the server has seen for `caminho` (query strings not included).
    uint64_t contagem(std::string_view caminho) const {
        char* codificado = curl_easy_escape(nullptr, caminho.data(), static_cast<int>(caminho.size()));
        std::string url = endereco("/_controle/contagem?caminho=") + codificado;
        curl_free(codificado);
        return numero(url);
    }

    // Connections the server has accepted; each call adds its own one.
    uint64_t conexoes() const { return numero(endereco("/_controle/conexoes")); }

private:
    uint64_t numero(const std::string& url) const {
        std::string resposta;
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);  // the test's own self-signed server
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ServidorDeTeste::juntar);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
        CURLcode codigo = curl_easy_perform(h);
        curl_easy_cleanup(h);
        if (codigo != CURLE_OK) throw std::runtime_error("servidor.py: no count");
        return std::stoull(resposta);
    }

    static size_t juntar(char* dados, size_t, size_t tamanho, void* saida) {
        static_cast<std::string*>(saida)->append(dados, tamanho);
        return tamanho;
    }

    void parar() {
        if (filho_ > 0) {
            kill(filho_, SIGTERM);
            waitpid(filho_, nullptr, 0);
            filho_ = -1;
        }
    }

    std::filesystem::path pasta_;
    pid_t filho_ = -1;
    uint16_t porta_ = 0;
    bool https_ = false;
};

}  // namespace pellomar::teste
