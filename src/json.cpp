/*
 * Reads JSON text in one pass over a byte offset, `i_`, and writes compact JSON by appending to a
 * caller's string. The readers look at the next byte past white space, choose a path from it, and
 * leave `i_` just after what they consumed. Strings, numbers and literals are scanned by shared
 * low-level methods, while the element and key steppers carry the comma and bracket rules for
 * typed reads, generic values and skipping alike. A fault is thrown as a `Falha` with an end
 * offset, which `mensagem` later turns into a line and column. Decoded strings may live in the
 * shared buffer `rascunho_`, so a view of one must be used or copied before the next string is
 * decoded.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace pellomar::json {

namespace {

// One copy of the low bit, and below of the high bit, in each of the eight bytes. Multiplying
// `uns` by a byte value repeats that byte across the word.
constexpr uint64_t uns = 0x0101010101010101ull;
constexpr uint64_t altos = 0x8080808080808080ull;

// Bytes a string scan must stop at: '"', '\\', controls and every non-ASCII byte.
constexpr bool especial(uint8_t c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// Tests eight bytes at once. XOR turns a matching byte into zero, and subtracting 1 from a zero
// byte borrows into its high bit, which `~` keeps only if the bit was clear before. Controls work
// the same way: 0x1F - 0x20 gives 0xFF, flagged, while 0x20 gives 0, not flagged. A borrow can
// wrongly flag a higher byte, but only when a lower byte truly matched, so the yes or no for the
// whole word is exact though the position is not.
inline bool tem_especial(uint64_t v) {
    const uint64_t aspas = v ^ (uns * '"');
    const uint64_t barra = v ^ (uns * '\\');
    const uint64_t zero_aspas = (aspas - uns) & ~aspas;
    const uint64_t zero_barra = (barra - uns) & ~barra;
    const uint64_t controle = (v - uns * 0x20) & ~v;
    return ((zero_aspas | zero_barra | controle | v) & altos) != 0;
}

// The first byte from i on that a string scan must look at.
inline size_t pular_comuns(std::string_view t, size_t i) {
    const char* d = t.data();
    const size_t n = t.size();
    while (i + 8 <= n) {
        uint64_t v;
        // Copying through memcpy allows a load from any alignment. The byte order does not matter,
        // because only the presence of a special byte is asked for.
        std::memcpy(&v, d + i, 8);
        // The word test does not say which byte matched, so the byte loop below finds it. That
        // loop also covers the last bytes when fewer than eight remain.
        if (tem_especial(v)) break;
        i += 8;
    }
    while (i < n && !especial(static_cast<uint8_t>(d[i]))) ++i;
    return i;
}

// Takes an int so that -1, the mark for the end of the text, can be passed and matches nothing.
inline bool espaco(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool digito(int c) { return c >= '0' && c <= '9'; }

// Appends one code point as one to four bytes, six bits in each continuation byte. U+20AC takes
// the three-byte branch: 0xE0|2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC. There is no range check
// here; `escape` rejects lone surrogates before calling.
void anexar_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void citar_controle(std::string& s, unsigned ponto) {
    char hex[8];
    auto r = std::to_chars(hex, hex + sizeof hex, ponto, 16);
    s += "\\u{";
    s.append(hex, r.ptr);
    s += '}';
}

// A text as messages quote it: between double quotes, with quotes,
// backslashes and control characters (C0, DEL and C1) escaped.
std::string citar(std::string_view texto) {
    std::string s = "\"";
    for (size_t i = 0; i < texto.size(); ++i) {
        const auto c = static_cast<unsigned char>(texto[i]);
        // U+0080 to U+009F, whose UTF-8 form is 0xC2 and one byte of 0x80 to 0x9F.
        if (c == 0xC2 && i + 1 < texto.size()) {
            const auto seguinte = static_cast<unsigned char>(texto[i + 1]);
            if (seguinte >= 0x80 && seguinte <= 0x9F) {
                // After a lead byte of 0xC2 the second byte equals the code point itself: C2 85 is
                // U+0085. The extra step of `i` then passes over that second byte.
                citar_controle(s, seguinte);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            case 0: s += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    citar_controle(s, c);
                } else {
                    s += static_cast<char>(c);
                }
        }
    }
    s += '"';
    return s;
}

// A stack of booleans packed 64 to a word. The last word holds the top bit, and bits at or above
// `altura_` are zero. `topo` and `desempilhar` need a non-empty stack.
class PilhaDeBits {
public:
    void empilhar(bool bit) {
        if (altura_ % 64 == 0) palavras_.push_back(0);
        // Only ones are written, so pushing a zero relies on the bit being clear already;
        // `desempilhar` sees to that.
        if (bit) palavras_.back() |= uint64_t{1} << (altura_ % 64);
        ++altura_;
    }
    bool vazia() const { return altura_ == 0; }
    bool topo() const { return palavras_.back() >> ((altura_ - 1) % 64) & 1; }
    void desempilhar() {
        --altura_;
        palavras_.back() &= ~(uint64_t{1} << (altura_ % 64));
        // Dropping the word as soon as it is empty keeps `back()` on the word with the top bit.
        // Going from height 65 to 64 removes the second word, and the next push adds a fresh one.
        if (altura_ % 64 == 0) palavras_.pop_back();
    }

private:
    std::vector<uint64_t> palavras_;
    size_t altura_ = 0;
};

}  // namespace

std::string mensagem(std::string_view texto, const Falha& falha) {
    const size_t fim = std::min(falha.fim, texto.size());
    size_t linha = 1;
    size_t inicio_da_linha = 0;
    const char* d = texto.data();
    for (const char* p = d; (p = static_cast<const char*>(std::memchr(p, '\n', fim - (p - d)))) != nullptr;) {
        ++linha;
        ++p;
        inicio_da_linha = p - d;
    }
    return falha.descricao + " at line " + std::to_string(linha) + " column " +
           std::to_string(fim - inicio_da_linha);
}

std::string formatar_real(double valor) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific);
    std::string_view t(buf, r.ptr - buf);
    std::string s;
    if (!t.empty() && t[0] == '-') {
        s += '-';
        t.remove_prefix(1);
    }
    const size_t e = t.find('e');
    std::string digitos;
    for (char c : t.substr(0, e))
        if (c != '.') digitos += c;
    int expoente = 0;
    std::string_view ex = t.substr(e + 1);
    // `from_chars` accepts a minus sign but not a plus, so the plus has to go first.
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), expoente);
    const long ponto = static_cast<long>(expoente) + 1;  // digits before the decimal point
    const long n = static_cast<long>(digitos.size());
    if (ponto >= n) {
        s += digitos;
        s.append(ponto - n, '0');
        s += ".0";
    } else if (ponto <= 0) {
        s += "0.";
        s.append(-ponto, '0');
        s += digitos;
    } else {
        s.append(digitos, 0, ponto);
        s += '.';
        s.append(digitos, ponto);
    }
    return s;
}

// ---- Leitor ----

void Leitor::falhar(std::string descricao, size_t fim) const { throw Falha{std::move(descricao), fim}; }

// The end offset takes in the offending byte, so the column names that byte. At the end of the
// text it stays at the text's size.
void Leitor::falhar_adiante(std::string descricao) const {
    falhar(std::move(descricao), std::min(i_ + 1, texto_.size()));
}

// The slow half of `espiar`. The white space is really consumed, so `i_` rests on the byte
// returned, or at the size when the result is -1.
int Leitor::espiar_depois_de_espacos() {
    const size_t n = texto_.size();
    while (i_ < n && espaco(static_cast<uint8_t>(texto_[i_]))) ++i_;
    return i_ < n ? static_cast<uint8_t>(texto_[i_]) : -1;
}

void Leitor::fim() {
    if (espiar() != -1) falhar_adiante("trailing characters");
}

// Checks one multi-byte sequence starting at `i` and moves `i` past it only when all of it is
// valid. A sequence cut off by the end of the text is reported as an unfinished string, a wrong
// byte as a fault at the lead byte.
void Leitor::utf8(size_t& i) const {
    const size_t n = texto_.size();
    const auto b = [&](size_t k) { return static_cast<uint8_t>(texto_[k]); };
    const uint8_t c = b(i);
    size_t tamanho;
    // Only the second byte has a narrower range for some leads. After E0 and F0 a low second byte
    // would encode a value that fits a shorter form, and after F4 anything above 8F would pass
    // U+10FFFF. Leads C0 and C1 are refused outright for the first reason.
    uint8_t min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        tamanho = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        tamanho = 3;
        if (c == 0xE0) min2 = 0xA0;
        if (c == 0xED) max2 = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        tamanho = 4;
        if (c == 0xF0) min2 = 0x90;
        if (c == 0xF4) max2 = 0x8F;
    } else {
        falhar("invalid unicode code point", i + 1);
    }
    for (size_t k = 1; k < tamanho; ++k) {
        if (i + k >= n) falhar("EOF while parsing a string", n);
        const uint8_t d = b(i + k);
        const uint8_t lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
        if (d < lo || d > hi) falhar("invalid unicode code point", i + 1);
    }
    i += tamanho;
}

// Reads four hex digits in either case at `i_` and leaves `i_` after them. Each digit is consumed
// before it is judged, so a fault's column includes the bad digit.
uint32_t Leitor::hex4() {
    if (texto_.size() - i_ < 4) falhar("EOF while parsing a string", texto_.size());
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = texto_[i_++];
        uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else falhar("invalid escape", i_);
        v = v << 4 | d;
    }
    return v;
}

// Handles what follows a backslash that the caller has already consumed. With a null `destino` the
// escape is checked but nothing is stored.
void Leitor::escape(std::string* destino, bool validar_utf8) {
    const size_t n = texto_.size();
    if (i_ >= n) falhar("EOF while parsing a string", n);
    const char c = texto_[i_++];
    char simples;
    switch (c) {
        case '"': simples = '"'; break;
        case '\\': simples = '\\'; break;
        case '/': simples = '/'; break;
        case 'b': simples = '\b'; break;
        case 'f': simples = '\f'; break;
        case 'n': simples = '\n'; break;
        case 'r': simples = '\r'; break;
        case 't': simples = '\t'; break;
        case 'u': {
            uint32_t cp = hex4();
            // A skipped value only has to be well-formed: any four hex digits do.
            if (!validar_utf8) return;
            if (cp >= 0xDC00 && cp <= 0xDFFF) falhar("lone leading surrogate in hex escape", i_);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                for (char esperado : {'\\', 'u'}) {
                    if (i_ >= n) falhar("EOF while parsing a string", n);
                    if (texto_[i_] != esperado) falhar("unexpected end of hex escape", i_ + 1);
                    ++i_;
                }
                const uint32_t baixo = hex4();
                if (baixo < 0xDC00 || baixo > 0xDFFF) falhar("lone leading surrogate in hex escape", i_);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (baixo - 0xDC00);
            }
            if (destino) anexar_utf8(*destino, cp);
            return;
        }
        default: falhar("invalid escape", i_);
    }
    if (destino) *destino += simples;
}

// Plain bytes are not copied one by one: `segmento` marks where the current uncopied run starts,
// and the run is appended whole at an escape or at the closing quote. Checked multi-byte
// characters stay inside the run, since their bytes are copied unchanged.
bool Leitor::varrer_texto(std::string* destino, bool validar_utf8) {
    const size_t n = texto_.size();
    bool teve_escape = false;
    size_t segmento = i_;
    for (;;) {
        i_ = pular_comuns(texto_, i_);
        if (i_ >= n) falhar("EOF while parsing a string", n);
        const uint8_t c = static_cast<uint8_t>(texto_[i_]);
        if (c == '"') {
            if (destino) destino->append(texto_.data() + segmento, i_ - segmento);
            ++i_;
            return teve_escape;
        }
        if (c == '\\') {
            teve_escape = true;
            if (destino) destino->append(texto_.data() + segmento, i_ - segmento);
            ++i_;
            escape(destino, validar_utf8);
            // The run restarts after the escape, whose decoded form has already been stored;
            // otherwise its raw text would be copied too.
            segmento = i_;
        } else if (c < 0x20) {
            falhar("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
        } else if (validar_utf8) {
            utf8(i_);
        } else {
            // Stepping a single byte is enough when skipping: the bytes of a multi-byte character
            // are 0x80 or above, so none can be taken for a quote or a backslash.
            ++i_;
        }
    }
}

// The first pass checks the string and stores nothing. Without escapes the result is a view into
// the input, less the closing quote, and no copy is made. With escapes the scan goes back to
// `inicio` and decodes into `rascunho`, so that view lasts only until the buffer is reused.
std::string_view Leitor::texto_decodificado(std::string& rascunho) {
    const size_t inicio = ++i_;
    if (!varrer_texto(nullptr)) return texto_.substr(inicio, i_ - 1 - inicio);
    rascunho.clear();
    i_ = inicio;
    varrer_texto(&rascunho);
    return rascunho;
}

void Leitor::ler_texto(std::string& destino) {
    if (espiar() != '"') tipo_invalido("a string");
    destino = texto_decodificado(rascunho_);
}

// The caller has seen the first letter and passes the rest, such as "ull" for null. What comes
// after the word is not looked at here: in `nullx` the `x` is left for the next read to refuse.
void Leitor::literal(std::string_view resto) {
    ++i_;
    for (char c : resto) {
        if (i_ >= texto_.size()) falhar("EOF while parsing a value", texto_.size());
        if (texto_[i_++] != c) falhar("expected ident", i_);
    }
}

// Walks the JSON number grammar without computing a value. A fraction or an exponent makes it not
// an integer, so `1e2` and `1.0` both return false.
bool Leitor::varrer_numero() {
    const size_t n = texto_.size();
    const auto em = [&](size_t k) { return k < n ? static_cast<uint8_t>(texto_[k]) : -1; };
    // A digit is due at i_: a number cut short by the end of the text is a
    // value still due, anything else there a malformed number.
    const auto sem_digito = [&] {
        if (i_ >= n) falhar("EOF while parsing a value", n);
        falhar("invalid number", i_ + 1);
    };
    bool inteiro = true;
    if (em(i_) == '-') ++i_;
    if (em(i_) == '0') {
        ++i_;
        // A leading zero must stand alone, so `01` fails at the 1.
        if (digito(em(i_))) falhar_adiante("invalid number");
    } else if (digito(em(i_))) {
        while (digito(em(i_))) ++i_;
    } else {
        sem_digito();
    }
    if (em(i_) == '.') {
        inteiro = false;
        ++i_;
        if (!digito(em(i_))) sem_digito();
        while (digito(em(i_))) ++i_;
    }
    if (em(i_) == 'e' || em(i_) == 'E') {
        inteiro = false;
        ++i_;
        if (em(i_) == '+' || em(i_) == '-') ++i_;
        if (!digito(em(i_))) sem_digito();
        while (digito(em(i_))) ++i_;
    }
    return inteiro;
}

// Tries the exact integer forms first and falls back to double. An integer above
// 18446744073709551615 does not fit uint64_t and so is read as floating point.
Leitor::Numero Leitor::ler_numero() {
    const size_t inicio = i_;
    const bool inteiro = varrer_numero();
    const std::string_view t = texto_.substr(inicio, i_ - inicio);
    const bool negativo = t[0] == '-';
    Numero numero{Numero::Tipo::real};
    if (inteiro) {
        uint64_t v = 0;
        const std::string_view digitos = t.substr(negativo ? 1 : 0);
        auto r = std::from_chars(digitos.data(), digitos.data() + digitos.size(), v);
        if (r.ec == std::errc{}) {
            if (!negativo) {
                numero.tipo = Numero::Tipo::inteiro;
                numero.inteiro = v;
                return numero;
            }
            // -0 and anything below the signed range read as floating point.
            if (v != 0 && v <= (uint64_t{1} << 63)) {
                numero.tipo = Numero::Tipo::negativo;
                // Negating in unsigned arithmetic also covers the lowest value: for v = 2^63, 0 -
                // v is again 2^63, which converts to -9223372036854775808. A signed negation of
                // that magnitude would overflow.
                numero.negativo = static_cast<int64_t>(0 - v);
                return numero;
            }
        }
    }
    auto r = std::from_chars(t.data(), t.data() + t.size(), numero.real);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow or underflow? Find the decimal exponent of the first
        // significant digit.
        const size_t e = t.find_first_of("eE");
        const std::string_view mantissa = t.substr(negativo ? 1 : 0, e == std::string_view::npos ? t.npos : e - (negativo ? 1 : 0));
        int64_t expoente = 0;
        if (e != std::string_view::npos) {
            std::string_view ex = t.substr(e + 1);
            const bool menos = !ex.empty() && ex[0] == '-';
            if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
            // The cap keeps a very long exponent from overflowing int64_t, yet is far beyond any
            // exponent a double can hold.
            for (char c : ex) expoente = std::min<int64_t>(expoente * 10 + (c - '0'), int64_t{1} << 40);
            if (menos) expoente = -expoente;
        }
        int64_t posicao = 0;  // digits before the point, counting from the first non-zero
        bool achou = false, antes_do_ponto = true;
        for (char c : mantissa) {
            if (c == '.') {
                antes_do_ponto = false;
                continue;
            }
            if (!achou && c != '0') achou = true;
            if (antes_do_ponto) {
                if (achou) ++posicao;
            } else if (!achou) {
                --posicao;
            }
        }
        // The sum tells huge from tiny. `1e400` gives 1 + 400 = 401, an overflow and so a fault.
        // `0.001e-400` gives -2 - 400 = -402, an underflow that is read as zero with the number's
        // sign.
        if (posicao + expoente > 0) falhar("number out of range", i_);
        numero.real = negativo ? -0.0 : 0.0;
    }
    return numero;
}

std::string Leitor::descrever(const Numero& numero) {
    switch (numero.tipo) {
        case Numero::Tipo::inteiro: return "integer `" + std::to_string(numero.inteiro) + "`";
        case Numero::Tipo::negativo: return "integer `" + std::to_string(numero.negativo) + "`";
        case Numero::Tipo::real: break;
    }
    return "floating point `" + formatar_real(numero.real) + "`";
}

// The fault depends on the kind of number: -5, or an integer above `maximo`, is an invalid value,
// while 1.0 is an invalid type. An integer too large for 64 bits was read as a double and so is
// also reported as a floating point type.
uint64_t Leitor::ler_u64(uint64_t maximo, std::string_view esperado) {
    const int c = espiar();
    if (c != '-' && !digito(c)) tipo_invalido(esperado);
    const Numero numero = ler_numero();
    if (numero.tipo == Numero::Tipo::inteiro && numero.inteiro <= maximo) return numero.inteiro;
    const char* falta = numero.tipo == Numero::Tipo::real ? "invalid type: " : "invalid value: ";
    falhar(falta + descrever(numero) + ", expected " + std::string(esperado), i_);
}

// On true only white space has been consumed and the value is still to be read. An `n` commits to
// null, so any other word starting with it fails in `literal`.
bool Leitor::ler_se_nao_nulo() {
    if (espiar() != 'n') return true;
    literal("ull");
    return false;
}

// Consumes scalars in order to quote them, so a malformed one raises its own fault instead of the
// type fault. For a list or a map only the opening bracket counts, and the contents are not read.
void Leitor::tipo_invalido(std::string_view esperado) {
    const int c = espiar();
    std::string achado;
    size_t fim = i_;
    switch (c) {
        case -1: falhar("EOF while parsing a value", texto_.size());
        case 'n': literal("ull"); achado = "null"; fim = i_; break;
        case 't': literal("rue"); achado = "boolean `true`"; fim = i_; break;
        case 'f': literal("alse"); achado = "boolean `false`"; fim = i_; break;
        case '"': achado = "string " + citar(texto_decodificado(rascunho_)); fim = i_; break;
        case '[': achado = "sequence"; fim = i_ + 1; break;
        case '{': achado = "map"; fim = i_ + 1; break;
        default:
            if (c == '-' || digito(c)) {
                achado = descrever(ler_numero());
                fim = i_;
            } else {
                falhar_adiante("expected value");
            }
    }
    falhar("invalid type: " + achado + ", expected " + std::string(esperado), fim);
}

// Steps to the next element: true leaves `i_` at the first byte of a value, past any comma. On
// false the closing bracket is not consumed and the caller must step over it, unlike
// `proxima_chave`. `primeiro` must start as true for each list, since it is what allows an element
// without a comma before it.
bool Leitor::proximo_elemento(bool& primeiro) {
    int c = espiar();
    if (c == ']') return false;
    if (primeiro) {
        primeiro = false;
        if (c == -1) falhar_adiante("EOF while parsing a list");
    } else if (c == ',') {
        ++i_;
        c = espiar();
        if (c == ']') falhar_adiante("trailing comma");
    } else if (c == -1) {
        falhar_adiante("EOF while parsing a list");
    } else {
        falhar_adiante("expected `,` or `]`");
    }
    // Reached with -1 only after a comma, where a value is due; an end before the comma was
    // reported above as an unfinished list.
    if (c == -1) falhar_adiante("EOF while parsing a value");
    return true;
}

// True leaves `i_` at the opening quote of the key, and the caller reads the key and then calls
// `dois_pontos`. On false the closing brace has already been consumed, so callers must not step
// again.
bool Leitor::proxima_chave(bool& primeiro) {
    int c = espiar();
    if (c == '}') {
        ++i_;
        return false;
    }
    if (primeiro) {
        primeiro = false;
        if (c == -1) falhar_adiante("EOF while parsing an object");
    } else if (c == ',') {
        ++i_;
        c = espiar();
    } else if (c == -1) {
        falhar_adiante("EOF while parsing an object");
    } else {
        falhar_adiante("expected `,` or `}`");
    }
    if (c == '"') return true;
    if (c == '}') falhar_adiante("trailing comma");
    if (c == -1) falhar_adiante("EOF while parsing a value");
    falhar_adiante("key must be a string");
}

void Leitor::dois_pontos() {
    const int c = espiar();
    if (c == ':') {
        ++i_;
        return;
    }
    falhar_adiante(c == -1 ? "EOF while parsing an object" : "expected `:`");
}

// Closes a record in array form once every declared field has been read. A comma here fails either
// way: before `]` it is a trailing comma, before anything else an element too many.
void Leitor::fechar_lista_cheia() {
    int c = espiar();
    if (c == ']') {
        ++i_;
        return;
    }
    if (c == -1) falhar_adiante("EOF while parsing a list");
    if (c == ',') {
        ++i_;
        if (espiar() == ']') falhar_adiante("trailing comma");
    }
    falhar_adiante("trailing characters");
}

// Each turn of the outer loop starts at a value, and the inner loop runs when one has ended. For
// `[1,{"a":2}]` the list is pushed, 1 ends and the comma leads on to the object, which is pushed
// after its key. When 2 ends, the brace pops the object, the bracket pops the list, and the empty
// stack ends the skip.
void Leitor::pular_valor() {
    // An explicit stack of open containers (set bit: object), so that nesting
    // depth costs one heap bit per level, not a call frame.
    PilhaDeBits abertos;
    for (;;) {
        const int c = espiar();
        bool primeiro = true;
        if (c == '[') {
            ++i_;
            // A container is pushed only once it is known to hold something. An empty one counts
            // as a value that has just ended and goes straight to the closing loop.
            if (proximo_elemento(primeiro)) {
                abertos.empilhar(false);
                continue;
            }
            ++i_;
        } else if (c == '{') {
            ++i_;
            if (proxima_chave(primeiro)) {
                ++i_;
                varrer_texto(nullptr, false);
                dois_pontos();
                abertos.empilhar(true);
                continue;
            }
        } else if (c == '"') {
            ++i_;
            varrer_texto(nullptr, false);
        } else if (c == 'n') {
            literal("ull");
        } else if (c == 't') {
            literal("rue");
        } else if (c == 'f') {
            literal("alse");
        } else if (c == '-' || digito(c)) {
            varrer_numero();
        } else if (c == -1) {
            falhar("EOF while parsing a value", texto_.size());
        } else {
            falhar_adiante("expected value");
        }
        // A value ended: close every container that ends with it.
        for (;;) {
            if (abertos.vazia()) return;
            // The open container has had at least one member, so a comma or its closing bracket is
            // now required.
            primeiro = false;
            if (abertos.topo()) {
                if (proxima_chave(primeiro)) {
                    ++i_;
                    varrer_texto(nullptr, false);
                    dois_pontos();
                    break;
                }
            } else {
                if (proximo_elemento(primeiro)) break;
                // `proximo_elemento` leaves the bracket in place, so it is stepped over here. The
                // object branch needs no such step.
                ++i_;
            }
            abertos.desempilhar();
        }
    }
}

// ---- generic values ----

class LeitorDeValor {
public:
    explicit LeitorDeValor(Leitor& leitor) : l_(leitor) {}

    Valor ler(int profundidade) {
        Valor v;
        const int c = l_.espiar();
        if (c == '[' || c == '{') {
            // This reader recurses, so the limit bounds the call stack. The outermost container
            // has depth 0, so 128 nested containers are accepted and the next one is refused at
            // its opening bracket. Scalars do not count.
            if (profundidade >= 128) l_.falhar("recursion limit exceeded", l_.i_ + 1);
            ++l_.i_;
            bool primeiro = true;
            if (c == '[') {
                v.tipo = Valor::Tipo::lista;
                while (l_.proximo_elemento(primeiro)) v.lista.push_back(ler(profundidade + 1));
                ++l_.i_;
            } else {
                v.tipo = Valor::Tipo::objeto;
                while (l_.proxima_chave(primeiro)) {
                    // The key is copied at once because reading the member's value may overwrite
                    // `rascunho_`, which the view can point into.
                    std::string chave(l_.texto_decodificado(l_.rascunho_));
                    l_.dois_pontos();
                    Valor membro = ler(profundidade + 1);
                    v.objeto.push_back({std::move(chave), std::move(membro)});
                }
            }
        } else if (c == '"') {
            v.tipo = Valor::Tipo::texto;
            v.texto = l_.texto_decodificado(l_.rascunho_);
        } else if (c == 'n') {
            // The type needs no setting: a fresh `Valor` is already null.
            l_.literal("ull");
        } else if (c == 't' || c == 'f') {
            l_.literal(c == 't' ? "rue" : "alse");
            v.tipo = Valor::Tipo::booleano;
            v.booleano = c == 't';
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const Leitor::Numero n = l_.ler_numero();
            switch (n.tipo) {
                case Leitor::Numero::Tipo::inteiro: v.tipo = Valor::Tipo::inteiro; break;
                case Leitor::Numero::Tipo::negativo: v.tipo = Valor::Tipo::negativo; break;
                case Leitor::Numero::Tipo::real: v.tipo = Valor::Tipo::real; break;
            }
            // Only the field named by `tipo` carries the number; the other two are copied as zero.
            v.inteiro = n.inteiro;
            v.negativo = n.negativo;
            v.real = n.real;
        } else if (c == -1) {
            l_.falhar("EOF while parsing a value", l_.texto_.size());
        } else {
            l_.falhar_adiante("expected value");
        }
        return v;
    }

private:
    Leitor& l_;
};

// The whole text must be one value: the `ler` template also calls `fim`, so anything but white
// space after the value is a fault, returned as an `Erro` with its position.
Resultado<Valor> ler_valor(std::string_view texto) {
    return ler<Valor>(texto, [](Leitor& l) { return LeitorDeValor(l).ler(0); });
}

// For a value that is not an object the list is empty and the result is nullptr. The pointer
// refers into `objeto`, so it lasts only while that vector is unchanged.
const Valor* Valor::membro(std::string_view chave) const {
    // The last occurrence of a repeated key wins.
    for (auto m = objeto.rbegin(); m != objeto.rend(); ++m)
        if (m->chave == chave) return &m->valor;
    return nullptr;
}

std::string Valor::descricao() const {
    switch (tipo) {
        case Tipo::nulo: return "null";
        case Tipo::booleano: return booleano ? "boolean `true`" : "boolean `false`";
        case Tipo::inteiro: return "integer `" + std::to_string(inteiro) + "`";
        case Tipo::negativo: return "integer `" + std::to_string(negativo) + "`";
        case Tipo::real: return "floating point `" + formatar_real(real) + "`";
        case Tipo::texto: return "string " + citar(texto);
        case Tipo::lista: return "sequence";
        case Tipo::objeto: return "map";
    }
    return {};
}

// Nothing is converted: the text "true" or the number 1 gives an error, as null does. The message
// has no line or column, since a `Valor` does not keep its place in the text.
Resultado<bool> como_booleano(const Valor& valor) {
    if (valor.tipo == Valor::Tipo::booleano) return valor.booleano;
    return Erro{"invalid type: " + valor.descricao() + ", expected a boolean"};
}

Resultado<std::string> como_texto(const Valor& valor) {
    if (valor.tipo == Valor::Tipo::texto) return valor.texto;
    return Erro{"invalid type: " + valor.descricao() + ", expected a string"};
}

// ---- writing ----

void escrever_texto(std::string& saida, std::string_view texto) {
    static constexpr char hex[] = "0123456789abcdef";
    saida += '"';
    // Start of the bytes not yet copied. Runs that need no escape are appended whole, and the last
    // one goes in after the loop. Bytes of 0x7F and above pass unchanged and are not checked as
    // UTF-8.
    size_t segmento = 0;
    for (size_t i = 0; i < texto.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(texto[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        saida.append(texto.data() + segmento, i - segmento);
        segmento = i + 1;
        switch (c) {
            case '"': saida += "\\\""; break;
            case '\\': saida += "\\\\"; break;
            case '\b': saida += "\\b"; break;
            case '\t': saida += "\\t"; break;
            case '\n': saida += "\\n"; break;
            case '\f': saida += "\\f"; break;
            case '\r': saida += "\\r"; break;
            default:
                saida += "\\u00";
                saida += hex[c >> 4];
                saida += hex[c & 15];
        }
    }
    saida.append(texto.data() + segmento, texto.size() - segmento);
    saida += '"';
}

void escrever_u64(std::string& saida, uint64_t numero) {
    // The largest uint64_t has 20 digits, so the buffer is big enough and the conversion cannot
    // fail. No terminator is written, hence the append up to `r.ptr`.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, numero);
    saida.append(buf, r.ptr);
}

// Leaves the output ready for the value, which the caller must append before the next key.
void escrever_chave(std::string& saida, std::string_view chave, bool primeira) {
    if (!primeira) saida += ',';
    escrever_texto(saida, chave);
    saida += ':';
}

}  // namespace pellomar::json
