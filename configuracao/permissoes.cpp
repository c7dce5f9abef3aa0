/*
 * Decides whether one call from a page may reach the host, by matching the call's name and its
 * caller against lists of rules. catalogo_do_host yields the host's areas and operations;
 * permissoes_do_launcher turns the default part of each area, plus three window operations, into
 * an allow list keyed by names such as "plugin:event|listen". decidir looks a name up in the
 * lists, and conta tests each rule found there through Padrao::casa. No state is kept between
 * calls; decidir only reads what it is given.
 */
#include "permissoes.h"

namespace pellomar {

// On a mismatch the latest star swallows one more byte and matching resumes just after it. With
// "a*bc" against "abbc" the star first takes nothing, "b" matches, then the second "b" fails
// against "c"; marca goes from 1 to 2, the star now covers one "b", and "bc" matches the rest.
bool Padrao::casa(std::string_view alvo) const {
    // Iterative glob with one backtrack point for the last "*".
    std::string_view padrao = texto_;
    size_t p = 0, a = 0, estrela = std::string_view::npos, marca = 0;
    while (a < alvo.size()) {
        if (p < padrao.size() && (padrao[p] == '?' || padrao[p] == alvo[a])) {
            ++p;
            ++a;
        } else if (p < padrao.size() && padrao[p] == '*') {
            estrela = p++;
            marca = a;
        } else if (estrela != std::string_view::npos) {
            p = estrela + 1;
            a = ++marca;
        } else {
            return false;
        }
    }
    while (p < padrao.size() && padrao[p] == '*') ++p;
    // The whole target must be covered: leftover stars match an empty run, but any other leftover
    // pattern byte means the target ended too soon.
    return p == padrao.size();
}

std::vector<AreaDoCatalogo> catalogo_do_host() {
    auto area = [](std::string nome, std::vector<std::string> padrao, std::vector<std::string> outras) {
        // Braced initialisers run left to right, so padrao is copied into operacoes before it is
        // moved into the default set.
        AreaDoCatalogo a{std::move(nome), padrao, std::move(padrao)};
        a.operacoes.insert(a.operacoes.end(), outras.begin(), outras.end());
        return a;
    };
    return {
        area("app",
             {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
              "supports_multiple_windows", "version", "host_version"},
             {"set_theme", "show", "hide"}),
        area("event", {"emit", "emit_to", "listen", "unlisten"}, {}),
        area("image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}),
        area("menu",
             {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"},
             {}),
        area("path",
             {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory", "resolve_external_bin"},
             {}),
        area("resources", {"close"}, {}),
        area("tray",
             {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
              "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
              "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
              "show_menu"},
             {}),
        area("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
             {"create_webview", "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus",
              "print"}),
        area("window",
             {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
              "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
              "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
              "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
              "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
              "title"},
             {"close", "minimize", "start_dragging", "maximize", "unmaximize", "unminimize", "show", "hide",
              "set_size", "set_position", "set_focus", "set_title", "set_resizable", "create", "destroy"}),
    };
}

Permissoes permissoes_do_launcher() {
    Permissoes permissoes;
    permissoes.catalogo = catalogo_do_host();
    std::vector<std::string> chaves;
    for (const auto& area : permissoes.catalogo) {
        for (const auto& operacao : area.padrao) chaves.push_back("plugin:" + area.nome + "|" + operacao);
    }
    // These three belong to the window area's second list, outside its default set, so the loop
    // above did not add them.
    for (const char* operacao : {"close", "minimize", "start_dragging"})
        chaves.push_back(std::string("plugin:window|") + operacao);
    for (const auto& chave : chaves) {
        Regra regra;
        regra.janelas.emplace_back("main");
        // Assigning instead of appending leaves one rule even if a key came up twice. The rule
        // keeps pagina_local at its default, true.
        permissoes.permitidas[chave] = {std::move(regra)};
    }
    return permissoes;
}

namespace {

// Origin and label must both fit. A web view or a window pattern is enough for the label, so a
// rule with both lists empty counts for nobody.
bool conta(const Regra& regra, const Chamador& chamador) {
    bool origem = regra.pagina_local ? chamador.pagina_local
                                     : !chamador.pagina_local && regra.remota && regra.remota->casa(chamador.endereco);
    if (!origem) return false;
    for (const auto& padrao : regra.webviews)
        if (padrao.casa(chamador.webview)) return true;
    for (const auto& padrao : regra.janelas)
        if (padrao.casa(chamador.janela)) return true;
    return false;
}

bool alguma_conta(const std::map<std::string, std::vector<Regra>>& lista, std::string_view nome,
                  const Chamador& chamador) {
    auto it = lista.find(std::string(nome));
    if (it == lista.end()) return false;
    for (const auto& regra : it->second)
        if (conta(regra, chamador)) return true;
    return false;
}

}  // namespace

Decisao decidir(const Permissoes& permissoes, std::string_view nome, const Chamador& chamador) {
    // Backend commands of the local page skip both lists, so a deny rule has no effect on them.
    // The same name from a remote page goes on to the lists below.
    if (!nome.starts_with("plugin:") && chamador.pagina_local) return Decisao::comando;
    // Denials come first, so a deny rule that counts beats any allow rule for the same name.
    if (alguma_conta(permissoes.negadas, nome, chamador)) return Decisao::recusada;
    return alguma_conta(permissoes.permitidas, nome, chamador) ? Decisao::permitida : Decisao::recusada;
}

Erro nao_permitido(std::string_view nome) { return {"Command " + std::string(nome) + " not allowed by ACL"}; }

Erro nao_encontrado(std::string_view nome) { return {"Command " + std::string(nome) + " not found"}; }

}  // namespace pellomar
