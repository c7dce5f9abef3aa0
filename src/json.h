// The JSON reader and writer behind every record: exact fault descriptions
// with " at line L column C", records in object or array form, values of any
// depth skipped without recursion, and the compact writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resultado.h"

namespace pellomar::json {

// A fault found while reading: its description and the offset just past the
// place where it was found. Thrown inside a read only; `ler` turns it into
// the message text.
struct Falha {
    std::string descricao;
    size_t fim;
};

// "{descricao} at line {} column {}" for a fault ending at offset `fim`.
std::string mensagem(std::string_view texto, const Falha& falha);

// The fields of a record in declared order, and which of them have a default.
struct Campos {
    std::string_view nome;  // "Manifesto": gives "struct Manifesto"
    std::initializer_list<std::string_view> chaves;
    uint32_t padrao_no_objeto = 0;  // bit i set: field i may be absent from the object form
    uint32_t padrao_na_lista = 0;   // bit i set: the array form may end before field i
};

class Leitor {
public:
    explicit Leitor(std::string_view texto) : texto_(texto) {}

    // Skips white space; the next byte, or -1 at the end.
    int espiar() {
        if (i_ < texto_.size()) {
            const uint8_t c = static_cast<uint8_t>(texto_[i_]);
            if (c > ' ') return c;  // the common case: no white space
        }
        return espiar_depois_de_espacos();
    }
    // Only white space may follow ("trailing characters").
    void fim();

    // Field values at the current place.
    void ler_texto(std::string& destino);
    uint64_t ler_u64(uint64_t maximo, std::string_view esperado);
    // A record where "null" means none: false for null.
    bool ler_se_nao_nulo();
    // Skips one well-formed value of any kind and depth.
    void pular_valor();

    // A record in object or array form; `campo(i)` reads the value of field i.
    template <class F>
    void ler_registro(const Campos& campos, F&& campo);
    // A list: JSON array only ("a sequence"); `elemento()` reads each one.
    template <class F>
    void ler_lista(F&& elemento);
    // A map from text to value: JSON object only ("a map"); `membro(chave)`
    // reads the value of each member.
    template <class F>
    void ler_mapa(F&& membro);

    [[noreturn]] void falhar(std::string descricao, size_t fim) const;
    // A fault at the next byte (or at the end).
    [[noreturn]] void falhar_adiante(std::string descricao) const;
    // "invalid type: {what is here}, expected {esperado}" (reads the value
    // far enough to name it).
    [[noreturn]] void tipo_invalido(std::string_view esperado);

    // Generic values (see Valor below).
    friend class LeitorDeValor;

private:
    // Reads a string at i_ (at its opening quote). Returns a view of the
    // decoded text: into the input when it has no escapes, else into `rascunho`.
    std::string_view texto_decodificado(std::string& rascunho);
    int espiar_depois_de_espacos();
    // Scans a string from just after its opening quote to just after its
    // closing one; optionally decodes it. Returns whether it held an escape.
    // Skipped values are passed over without the UTF-8 test.
    bool varrer_texto(std::string* destino, bool validar_utf8 = true);
    void escape(std::string* destino, bool validar_utf8);
    uint32_t hex4();
    void utf8(size_t& i) const;
    struct Numero {
        enum class Tipo { inteiro, negativo, real } tipo;
        uint64_t inteiro = 0;
        int64_t negativo = 0;
        double real = 0;
    };
    // Reads a number's extent from i_; returns whether it is a plain integer.
    bool varrer_numero();
    // Reads a number and its value ("number out of range" beyond double).
    Numero ler_numero();
    static std::string descrever(const Numero& numero);
    void literal(std::string_view resto);

    // Array and object stepping, shared by records, lists, maps and skipping.
    bool proximo_elemento(bool& primeiro);
    bool proxima_chave(bool& primeiro);
    void dois_pontos();
    void fechar_lista_cheia();

    std::string_view texto_;
    size_t i_ = 0;
    std::string rascunho_;
};

// Reads a whole text with `ler(leitor)` and turns a fault into its message.
template <class T, class F>
Resultado<T> ler(std::string_view texto, F&& ler) {
    Leitor leitor(texto);
    try {
        T valor = ler(leitor);
        leitor.fim();
        return valor;
    } catch (const Falha& falha) {
        return Erro{mensagem(texto, falha)};
    }
}

// A small generic value, for the arguments of a command call.
struct Membro;
struct Valor {
    enum class Tipo { nulo, booleano, inteiro, negativo, real, texto, lista, objeto };
    Tipo tipo = Tipo::nulo;
    bool booleano = false;
    uint64_t inteiro = 0;  // Tipo::inteiro
    int64_t negativo = 0;  // Tipo::negativo
    double real = 0;
    std::string texto;
    std::vector<Valor> lista;
    std::vector<Membro> objeto;  // in text order, repeats kept; membro() takes the last

    // A member of an object, or nullptr.
    const Valor* membro(std::string_view chave) const;
    // "boolean `true`", "string \"x\"", "map", ...
    std::string descricao() const;
};

struct Membro {
    std::string chave;
    Valor valor;
};

// Reads a whole text as a Valor (nesting bounded at 128 levels).
Resultado<Valor> ler_valor(std::string_view texto);
// The value as a boolean or a text, else "invalid type: {}, expected a boolean"
// ("a string").
Resultado<bool> como_booleano(const Valor& valor);
Resultado<std::string> como_texto(const Valor& valor);

// Compact writing.
void escrever_texto(std::string& saida, std::string_view texto);
void escrever_u64(std::string& saida, uint64_t numero);
inline void escrever_booleano(std::string& saida, bool valor) { saida += valor ? "true" : "false"; }
// `,"chave":` (without the comma for the first member).
void escrever_chave(std::string& saida, std::string_view chave, bool primeira = false);

// Writes one compact object member by member, keys in the order of the calls.
class Objeto {
public:
    explicit Objeto(std::string& saida) : s_(saida) { s_ += '{'; }
    Objeto& texto(std::string_view chave, std::string_view valor) {
        escrever_texto(membro(chave), valor);
        return *this;
    }
    Objeto& u64(std::string_view chave, uint64_t valor) {
        escrever_u64(membro(chave), valor);
        return *this;
    }
    Objeto& booleano(std::string_view chave, bool valor) {
        escrever_booleano(membro(chave), valor);
        return *this;
    }
    // The key; the caller writes the value.
    std::string& membro(std::string_view chave) {
        escrever_chave(s_, chave, primeiro_);
        primeiro_ = false;
        return s_;
    }
    void fechar() { s_ += '}'; }

private:
    std::string& s_;
    bool primeiro_ = true;
};

// "floating point" values as shown in messages: shortest digits, no exponent, ".0" when whole.
std::string formatar_real(double valor);

// ---- templates ----

template <class F>
void Leitor::ler_registro(const Campos& campos, F&& campo) {
    const int c = espiar();
    const size_t n = campos.chaves.size();
    if (c == '{') {
        ++i_;
        uint32_t vistos = 0;
        bool primeiro = true;
        while (proxima_chave(primeiro)) {
            std::string_view chave = texto_decodificado(rascunho_);
            size_t k = 0;
            for (auto declarada : campos.chaves) {
                if (declarada == chave) break;
                ++k;
            }
            if (k < n && (vistos >> k & 1u)) falhar("duplicate field `" + std::string(chave) + "`", i_);
            dois_pontos();
            if (k < n) {
                vistos |= 1u << k;
                campo(k);
            } else {
                pular_valor();
            }
        }
        size_t k = 0;
        for (auto declarada : campos.chaves) {
            if (!(vistos >> k & 1u) && !(campos.padrao_no_objeto >> k & 1u))
                falhar("missing field `" + std::string(declarada) + "`", i_);
            ++k;
        }
    } else if (c == '[') {
        ++i_;
        bool primeiro = true;
        size_t k = 0;
        for (; k < n; ++k) {
            if (!proximo_elemento(primeiro)) break;
            campo(k);
        }
        for (size_t resto = k; resto < n; ++resto) {
            if (!(campos.padrao_na_lista >> resto & 1u))
                falhar("invalid length " + std::to_string(resto) + ", expected struct " + std::string(campos.nome) +
                           " with " + std::to_string(n) + " elements",
                       i_ + 1);
        }
        if (k == n) fechar_lista_cheia();
        else ++i_;  // the closing bracket seen by proximo_elemento
    } else {
        tipo_invalido("struct " + std::string(campos.nome));
    }
}

template <class F>
void Leitor::ler_lista(F&& elemento) {
    if (espiar() != '[') tipo_invalido("a sequence");
    ++i_;
    bool primeiro = true;
    while (proximo_elemento(primeiro)) elemento();
    ++i_;
}

template <class F>
void Leitor::ler_mapa(F&& membro) {
    if (espiar() != '{') tipo_invalido("a map");
    ++i_;
    bool primeiro = true;
    std::string chave;
    while (proxima_chave(primeiro)) {
        chave = texto_decodificado(rascunho_);
        dois_pontos();
        membro(std::move(chave));
    }
}

}  // namespace pellomar::json
