// Errors are values that carry the user's text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pellomar {

struct Erro {
    std::string texto;
};

// Holds either a value, at index 0, or an Erro, at index 1. Being nodiscard, it makes the compiler
// warn when a caller drops it.
template <class T>
class [[nodiscard]] Resultado {
public:
    // Both constructors are implicit, so a function can return a plain value or an Erro directly.
    Resultado(T valor) : dados_(std::move(valor)) {}
    Resultado(Erro erro) : dados_(std::move(erro)) {}

    bool ok() const { return dados_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: std::get throws when the result holds an error.
    T& valor() & { return std::get<0>(dados_); }
    const T& valor() const& { return std::get<0>(dados_); }
    T&& valor() && { return std::get<0>(std::move(dados_)); }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }
    T& operator*() & { return valor(); }
    const T& operator*() const& { return valor(); }

    const std::string& erro() const { return std::get<1>(dados_).texto; }
    // Moves the error out, to be returned as a Resultado of another type.
    Erro tirar_erro() && { return std::get<1>(std::move(dados_)); }

private:
    std::variant<T, Erro> dados_;
};

template <>
class [[nodiscard]] Resultado<void> {
public:
    // Default construction means success.
    Resultado() = default;
    Resultado(Erro erro) : erro_(std::move(erro)) {}

    bool ok() const { return !erro_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Valid only after a failure, as an empty optional must not be dereferenced.
    const std::string& erro() const { return erro_->texto; }
    Erro tirar_erro() && { return std::move(*erro_); }

private:
    std::optional<Erro> erro_;
};

}  // namespace pellomar
