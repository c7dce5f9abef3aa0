/*
 * Turns JSON text into the launcher's records and records back into compact JSON. A record's
 * reader pairs a static table of keys with a callback that gets the index of the key at hand, so
 * the order of the names in the table must match the cases that follow it. That order is also the
 * element order when the record comes as an array. Nested readers take the same Leitor and go on
 * from where the outer one stands. Writers append to a single string through json::Objeto, and an
 * object must be closed with fechar before its parent goes on.
 */
#include "registros.h"

#include <limits>

#include "json.h"

namespace pellomar {

namespace {

using json::Campos;
using json::Leitor;

// The limit passed for plain 64-bit fields, so the whole range of the type is accepted.
constexpr uint64_t maximo_u64 = std::numeric_limits<uint64_t>::max();

uint64_t ler_u64(Leitor& l) { return l.ler_u64(maximo_u64, "u64"); }

// Both keys are required, since the table gives no masks for absent ones.
Servidor ler_servidor(Leitor& l) {
    static const Campos campos{"Servidor", {"host", "porta"}};
    Servidor s;
    // The port is read with 65535 as its limit, so the narrowing cast cannot lose bits: 65535
    // passes and 65536 is refused by the reader.
    l.ler_registro(campos, [&](size_t i) {
        if (i == 0) l.ler_texto(s.host);
        else s.porta = static_cast<uint16_t>(l.ler_u64(65535, "u16"));
    });
    return s;
}

std::optional<InfoLauncher> ler_info_launcher(Leitor& l) {
    static const Campos campos{"InfoLauncher", {"versao", "arquivo", "sha256", "tamanho"}};
    // Null has to be taken here, before ler_registro, which would refuse it for not being a
    // record. An empty optional then stands for "launcher": null.
    if (!l.ler_se_nao_nulo()) return std::nullopt;
    InfoLauncher info;
    l.ler_registro(campos, [&](size_t i) {
        switch (i) {
            case 0: l.ler_texto(info.versao); break;
            case 1: l.ler_texto(info.arquivo); break;
            case 2: l.ler_texto(info.sha256); break;
            default: info.tamanho = ler_u64(l);
        }
    });
    return info;
}

std::vector<Novidade> ler_novidades(Leitor& l) {
    static const Campos campos{"Novidade", {"data", "titulo", "texto"}};
    std::vector<Novidade> lista;
    l.ler_lista([&] {
        // The reference stays good while the record is read because nothing else is added to the
        // list until the callback returns.
        Novidade& n = lista.emplace_back();
        l.ler_registro(campos, [&](size_t i) {
            switch (i) {
                case 0: l.ler_texto(n.data); break;
                case 1: l.ler_texto(n.titulo); break;
                default: l.ler_texto(n.texto);
            }
        });
    });
    return lista;
}

std::vector<Arquivo> ler_arquivos(Leitor& l) {
    static const Campos campos{"Arquivo", {"p", "t", "h"}};
    std::vector<Arquivo> lista;
    l.ler_lista([&] {
        Arquivo& a = lista.emplace_back();
        l.ler_registro(campos, [&](size_t i) {
            switch (i) {
                case 0: l.ler_texto(a.p); break;
                // Zero is a valid value for t, so it cannot be used to tell that the field was
                // missing.
                case 1: a.t = ler_u64(l); break;
                default: l.ler_texto(a.h);
            }
        });
    });
    return lista;
}

Local ler_local(Leitor& l) {
    static const Campos campos{"Local", {"t", "m", "h"}};
    Local local;
    l.ler_registro(campos, [&](size_t i) {
        switch (i) {
            case 0: local.t = ler_u64(l); break;
            case 1: local.m = ler_u64(l); break;
            default: l.ler_texto(local.h);
        }
    });
    return local;
}

// Length of the number in decimal, at least 1 so that zero counts as "0". For 1234 the loop
// divides three times (123, 12, 1) and gives 4.
size_t digitos(uint64_t numero) {
    size_t n = 1;
    while (numero >= 10) {
        numero /= 10;
        ++n;
    }
    return n;
}

void escrever_novidades(std::string& s, const std::vector<Novidade>& novidades) {
    s += '[';
    for (const Novidade& n : novidades) {
        // Comparing addresses finds the first element, so the comma goes before each item but that
        // one and an empty list gives "[]".
        if (&n != novidades.data()) s += ',';
        json::Objeto(s).texto("data", n.data).texto("titulo", n.titulo).texto("texto", n.texto).fechar();
    }
    s += ']';
}

}  // namespace

// The two masks have one bit per key, the lowest bit for the first key. 0b011000 lets keys 3 and 4
// be absent from an object; 0b010000 lets only key 4 be absent from an array. Adding or moving a
// key means shifting the masks and the cases together.
Resultado<Manifesto> interpretar_manifesto(std::string_view texto) {
    // launcher may be absent from the object form only; novidades from both.
    static const Campos campos{
        "Manifesto", {"versao", "executavel", "servidor", "launcher", "novidades", "arquivos"}, 0b011000, 0b010000};
    // The lambda captures nothing and can still use the table because that is static.
    return json::ler<Manifesto>(texto, [](Leitor& l) {
        Manifesto m;
        l.ler_registro(campos, [&](size_t i) {
            switch (i) {
                case 0: l.ler_texto(m.versao); break;
                case 1: l.ler_texto(m.executavel); break;
                case 2: m.servidor = ler_servidor(l); break;
                case 3: m.launcher = ler_info_launcher(l); break;
                case 4: m.novidades = ler_novidades(l); break;
                default: m.arquivos = ler_arquivos(l);
            }
        });
        return m;
    });
}

// The only key may be absent in both forms, so "{}" and "[]" give an empty site, which ler_site
// replaces with the default one.
Resultado<Config> interpretar_config(std::string_view texto) {
    static const Campos campos{"Config", {"site"}, 0b1, 0b1};
    return json::ler<Config>(texto, [](Leitor& l) {
        Config c;
        l.ler_registro(campos, [&](size_t) { l.ler_texto(c.site); });
        return c;
    });
}

// Both keys may be absent, so "{}" reads as an empty version with no files.
Resultado<Estado> interpretar_estado(std::string_view texto) {
    static const Campos campos{"Estado", {"versao", "arquivos"}, 0b11, 0b11};
    return json::ler<Estado>(texto, [](Leitor& l) {
        Estado e;
        l.ler_registro(campos, [&](size_t i) {
            if (i == 0) {
                l.ler_texto(e.versao);
                return;
            }
            e.arquivos.clear();
            // A path given twice keeps its later entry.
            l.ler_mapa([&](std::string chave) { e.arquivos.insert_or_assign(std::move(chave), ler_local(l)); });
        });
        return e;
    });
}

std::string texto_json(std::string_view texto) {
    std::string s;
    json::escrever_texto(s, texto);
    return s;
}

std::string escrever_json(const Resumo& r) {
    std::string s;
    json::Objeto o(s);
    o.texto("versao", r.versao);
    // membro writes the key and hands back the buffer, so the array is appended right after it as
    // the member's value.
    escrever_novidades(o.membro("novidades"), r.novidades);
    o.u64("total", r.total).u64("faltam", r.faltam).u64("bytes", r.bytes).booleano("instalado", r.instalado);
    // The key is written in either case, with null when there is no value, so the page finds the
    // same set of keys each time.
    if (r.launcher_novo) o.texto("launcher_novo", *r.launcher_novo);
    else o.membro("launcher_novo") += "null";
    o.booleano("online", r.online).fechar();
    return s;
}

std::string escrever_json(const InfoInicio& info) {
    std::string s;
    json::Objeto(s)
        .texto("site", info.site)
        .texto("padrao", info.padrao)
        .texto("versao", info.versao)
        .booleano("instalado", info.instalado)
        .fechar();
    return s;
}

std::string escrever_json(const Progresso& p) {
    std::string s;
    json::Objeto(s)
        .texto("fase", p.fase)
        .u64("feitos", p.feitos)
        .u64("total", p.total)
        .u64("bytes", p.bytes)
        .u64("bytes_total", p.bytes_total)
        .fechar();
    return s;
}

std::string escrever_json(const Config& c) {
    std::string s;
    json::Objeto(s).texto("site", c.site).fechar();
    return s;
}

std::string escrever_json(const Estado& e) {
    // Built whole in one buffer: gravar_estado writes it in one go.
    // Reserved exactly for texts without escapes (a doubled buffer would
    // hold twice the file at the peak).
    std::string s;
    // 27 is the length of {"versao":"","arquivos":{}}, and 22 that of an entry's fixed part,
    // "":{"t":,"m":,"h":""} with its comma. Version "v" and one file "a" with t 1, m 2 and h "ff"
    // reserve 28 + 27 = 55 for 54 characters, as the first entry has no comma. Changing a key's
    // name or adding a field means counting again.
    size_t tamanho = 27 + e.versao.size();
    for (const auto& [caminho, local] : e.arquivos)
        tamanho += 22 + caminho.size() + local.h.size() + digitos(local.t) + digitos(local.m);
    s.reserve(tamanho);
    json::Objeto o(s);
    o.texto("versao", e.versao);
    // The inner object writes to the same buffer as the outer one, so it must be closed first.
    json::Objeto arquivos(o.membro("arquivos"));
    for (const auto& [caminho, local] : e.arquivos)
        json::Objeto(arquivos.membro(caminho)).u64("t", local.t).u64("m", local.m).texto("h", local.h).fechar();
    arquivos.fechar();
    o.fechar();
    return s;
}

}  // namespace pellomar
