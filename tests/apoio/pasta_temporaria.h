// A scoped temporary folder for tests that use real files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pellomar::teste {

// Creates the folder on construction and deletes it with its contents on destruction, so paths
// taken from it are good only during its lifetime.
class PastaTemporaria {
public:
    PastaTemporaria() {
        // mkdtemp replaces the six X in place, so the template has to be a writable string, which
        // then holds the real path.
        std::string modelo = (std::filesystem::temp_directory_path() / "pellomar-teste-XXXXXX").string();
        if (::mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp falhou");
        caminho_ = modelo;
    }
    ~PastaTemporaria() {
        std::error_code erro;
        // Tests may leave folders without permissions behind.
        std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, erro);
        // Each folder gets its permissions back when visited, before the iterator steps into it,
        // so its contents can be reached and then removed.
        for (auto& item : std::filesystem::recursive_directory_iterator(
                 caminho_, std::filesystem::directory_options::skip_permission_denied, erro)) {
            // is_directory follows links, and without the symlink test a link could change
            // permissions outside this folder.
            if (item.is_directory(erro) && !item.is_symlink(erro)) {
                std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, erro);
            }
        }
        std::filesystem::remove_all(caminho_, erro);
    }
    // A copy would delete the same folder when it went out of scope.
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }
    std::filesystem::path operator/(const std::string& nome) const { return caminho_ / nome; }

private:
    std::filesystem::path caminho_;
};

// Sets an environment variable for one scope and puts the old value back.
class VariavelDeAmbiente {
public:
    VariavelDeAmbiente(const char* nome, const char* valor) : nome_(nome) {
        if (const char* antigo = ::getenv(nome)) {
            // Copied at once, since setenv below may invalidate the pointer from getenv.
            antigo_ = antigo;
            tinha_ = true;
        }
        // A null valor removes the variable for the scope.
        if (valor != nullptr) {
            ::setenv(nome, valor, 1);
        } else {
            ::unsetenv(nome);
        }
    }
    ~VariavelDeAmbiente() {
        if (tinha_) {
            ::setenv(nome_.c_str(), antigo_.c_str(), 1);
        } else {
            ::unsetenv(nome_.c_str());
        }
    }
    VariavelDeAmbiente(const VariavelDeAmbiente&) = delete;
    VariavelDeAmbiente& operator=(const VariavelDeAmbiente&) = delete;

private:
    std::string nome_;
    std::string antigo_;
    // Tells a variable that was unset from one set to empty text, which antigo_ alone can't.
    bool tinha_ = false;
};

}  // namespace pellomar::teste
