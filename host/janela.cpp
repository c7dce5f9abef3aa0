#include <gdk/gdkx.h>

#include <algorithm>

#include "aplicacao.h"
#include "esquema.h"

namespace pellomar::janela {

namespace {

GdkRGBA cor(const std::array<uint8_t, 4>& rgba) {
    return {rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
}

// Without this the window shows the theme's grey until the page paints.
void pintar_fundo(GtkWidget* janela, const std::array<uint8_t, 4>& rgba) {
    char css[96];
    g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", rgba[0], rgba[1], rgba[2],
               rgba[3] / 255.0);
    GtkCssProvider* provedor = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provedor, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(janela), GTK_STYLE_PROVIDER(provedor),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provedor);
}

// A frameless window's shadow is drawn by GTK itself, as part of its own
// decorations, and only where a compositor shows it (on X11, one whose window
// manager knows GTK's frame extents); elsewhere those decorations would be a
// plain border, so the window goes without.
bool sombra_possivel(GtkWindow* janela) {
    GdkScreen* tela = gtk_window_get_screen(janela);
    if (!gdk_screen_is_composited(tela) || !gdk_screen_get_rgba_visual(tela)) return false;
    return !GDK_IS_X11_SCREEN(tela) ||
           gdk_x11_screen_supports_net_wm_hint(tela, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
}

// The decorations come with a title bar of the program's own: an empty one,
// never shown, leaves the shadow alone.
void pedir_sombra(GtkWindow* janela) {
    GtkWidget* barra = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(barra, TRUE);
    gtk_window_set_decorated(janela, TRUE);
    gtk_window_set_titlebar(janela, barra);
}

// Puts the page in the middle of the primary monitor's work area.
// gtk_window_move places the page itself; GTK's own centring would centre
// the shadowed box, whose band is deeper below than above.
void centrar(GtkWindow* janela, int largura, int altura) {
    GdkDisplay* tela = gdk_screen_get_display(gtk_window_get_screen(janela));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(tela);
    if (!monitor) monitor = gdk_display_get_monitor(tela, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    gtk_window_move(janela, area.x + (area.width - largura) / 2, area.y + (area.height - altura) / 2);
}

void ao_realizar(GtkWidget* janela, gpointer dados) {
    auto* config = static_cast<const ConfigDaJanela*>(dados);
    unsigned funcoes = GDK_FUNC_MOVE;
    if (config->redimensionavel) funcoes |= GDK_FUNC_RESIZE;
    if (config->maximizavel) funcoes |= GDK_FUNC_MAXIMIZE;
    if (config->minimizavel) funcoes |= GDK_FUNC_MINIMIZE;
    if (config->fechavel) funcoes |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(janela), static_cast<GdkWMFunction>(funcoes));
}

// The host takes every drop, whatever it offers: the window is the drop
// target in place of the web view and refuses each one, so the page never
// sees a dropped file, link or text.
gboolean ao_arrastar_sobre(GtkWidget*, GdkDragContext* contexto, gint, gint, guint tempo, gpointer) {
    gdk_drag_status(contexto, static_cast<GdkDragAction>(0), tempo);
    return TRUE;
}

gboolean ao_soltar_algo(GtkWidget*, GdkDragContext* contexto, gint, gint, guint tempo, gpointer) {
    gtk_drag_finish(contexto, FALSE, FALSE, tempo);
    return TRUE;
}

void tomar_as_solturas(GtkWidget* janela, GtkWidget* visao) {
    gtk_drag_dest_unset(visao);
    gtk_drag_dest_set(janela, static_cast<GtkDestDefaults>(0), nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(janela, "drag-motion", G_CALLBACK(ao_arrastar_sobre), nullptr);
    g_signal_connect(janela, "drag-drop", G_CALLBACK(ao_soltar_algo), nullptr);
}

// The view shows only the page's own origin: a navigation of the main frame,
// of a subframe or into a new window that would leave it is refused, whoever
// starts it (the page, a link, a drop). New windows are refused at `create`.
gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo, gpointer) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* endereco = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    if (da_pagina_local(endereco ? endereco : ""))
        webkit_policy_decision_use(decisao);
    else
        webkit_policy_decision_ignore(decisao);
    return TRUE;
}

// The launcher has one window: a request for another (window.open, a link
// with a target) gets no view, and the emission stops here so that no later
// handler makes one.
GtkWidget* ao_criar(WebKitWebView* visao, WebKitNavigationAction*, gpointer) {
    g_signal_stop_emission_by_name(visao, "create");
    return nullptr;
}

// Ctrl with "+", "-" or "0" zooms the page in, out or back to its own size.
gboolean ao_teclar_zoom(GtkWidget* visao, GdkEventKey* evento, gpointer) {
    if (!(evento->state & GDK_CONTROL_MASK)) return FALSE;
    auto* web = WEBKIT_WEB_VIEW(visao);
    const double nivel = webkit_web_view_get_zoom_level(web);
    switch (evento->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            webkit_web_view_set_zoom_level(web, std::min(nivel * 1.1, 3.0));
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            webkit_web_view_set_zoom_level(web, std::max(nivel / 1.1, 0.3));
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            webkit_web_view_set_zoom_level(web, 1.0);
            return TRUE;
        default:
            return FALSE;
    }
}

GdkPixbuf* imagem_do_icone(const Icone& icone) {
    GBytes* bytes = g_bytes_new(icone.rgba.data(), icone.rgba.size());
    GdkPixbuf* imagem = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icone.largura, icone.altura,
                                                  icone.largura * 4);
    g_bytes_unref(bytes);
    return imagem;
}

}  // namespace

Janela::Janela(Aplicacao& app, const ConfigDaJanela& config) : app_(app), config_(config) {
    const Contexto& contexto = app.contexto();
    janela_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(janela_);
    gtk_window_set_title(janela_, config_.titulo.c_str());
    sombra_ = quer_sombra();
    decorar();
    gtk_window_set_default_size(janela_, config_.largura, config_.altura);
    gtk_window_set_resizable(janela_, config_.redimensionavel);
    gtk_window_set_deletable(janela_, config_.fechavel);
    if (config_.centralizada) centrar(janela_, config_.largura, config_.altura);
    gtk_window_set_skip_taskbar_hint(janela_, !config_.na_barra_de_tarefas);
    gtk_window_set_accept_focus(janela_, TRUE);
    gtk_window_set_focus_on_map(janela_, config_.focar);
    if (contexto.icone) {
        GdkPixbuf* imagem = imagem_do_icone(*contexto.icone);
        gtk_window_set_icon(janela_, imagem);
        g_object_unref(imagem);
    }
    pintar_fundo(GTK_WIDGET(janela_), config_.fundo);
    g_signal_connect(janela_, "realize", G_CALLBACK(ao_realizar), &config_);
    g_signal_connect(gtk_window_get_screen(janela_), "composited-changed", G_CALLBACK(ao_mudar_composicao), this);

    WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
    for (const auto& script : contexto.scripts_globais) {
        WebKitUserScript* global =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(conteudo, global);
        webkit_user_script_unref(global);
    }
    g_signal_connect(conteudo, "script-message-with-reply-received::pellomar", G_CALLBACK(Aplicacao::ao_receber),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, "pellomar", nullptr);

    WebKitSettings* ajustes = webkit_settings_new();
    webkit_settings_set_enable_javascript(ajustes, config_.scripts);
    webkit_settings_set_enable_developer_extras(ajustes, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
    // A small fixed page whose canvas and CSS animations need no GPU: GL
    // compositing only delayed its first paint (by seconds on software GL).
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    visao_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_, "user-content-manager",
                                          conteudo, "settings", ajustes, "is-ephemeral",
                                          static_cast<gboolean>(config_.navegacao_privada), nullptr));
    g_object_unref(conteudo);
    g_object_unref(ajustes);
    GdkRGBA fundo = cor(config_.fundo);
    webkit_web_view_set_background_color(visao_, &fundo);
    // A non-resizable window takes its content's size.
    gtk_widget_set_size_request(GTK_WIDGET(visao_), config_.largura, config_.altura);
    g_signal_connect(visao_, "button-press-event", G_CALLBACK(ao_apertar), this);
    g_signal_connect(visao_, "button-release-event", G_CALLBACK(ao_soltar), this);
    g_signal_connect(visao_, "decide-policy", G_CALLBACK(ao_decidir), this);
    g_signal_connect(visao_, "create", G_CALLBACK(ao_criar), nullptr);
    gtk_container_add(GTK_CONTAINER(janela_), GTK_WIDGET(visao_));
    if (config_.soltar_arquivos) tomar_as_solturas(GTK_WIDGET(janela_), GTK_WIDGET(visao_));
    if (config_.zoom_por_teclas) g_signal_connect(visao_, "key-press-event", G_CALLBACK(ao_teclar_zoom), nullptr);

    std::string pagina = std::string(ORIGEM_DA_PAGINA) + "/" + config_.pagina;
    webkit_web_view_load_uri(visao_, pagina.c_str());
    if (config_.visivel) {
        gtk_widget_show_all(GTK_WIDGET(janela_));
        if (config_.focar) gtk_window_present(janela_);
    }
}

Janela::~Janela() {
    if (janela_) {
        g_signal_handlers_disconnect_by_data(gtk_window_get_screen(janela_), this);
        gtk_widget_destroy(GTK_WIDGET(janela_));
        g_object_unref(janela_);
    }
}

bool Janela::quer_sombra() const { return !config_.moldura && config_.sombra && sombra_possivel(janela_); }

void Janela::decorar() {
    if (sombra_) {
        pedir_sombra(janela_);
        return;
    }
    gtk_window_set_titlebar(janela_, nullptr);
    gtk_window_set_decorated(janela_, config_.moldura);
    // The shadow's visual has an alpha channel that only a compositor shows.
    gtk_widget_set_visual(GTK_WIDGET(janela_), gdk_screen_get_system_visual(gtk_window_get_screen(janela_)));
}

// A compositor that stops would leave the shadow's band as an opaque frame,
// and one that starts can show it: the window follows. The decorations
// and the visual are fixed when the window is realized, so it is made again
// where the page was, as it was.
void Janela::ao_mudar_composicao(GdkScreen*, gpointer dados) {
    auto* janela = static_cast<Janela*>(dados);
    const bool sombra = janela->quer_sombra();
    if (sombra == janela->sombra_) return;
    janela->sombra_ = sombra;
    GtkWidget* widget = GTK_WIDGET(janela->janela_);
    if (!gtk_widget_get_realized(widget)) {
        janela->decorar();
        return;
    }
    int x = 0, y = 0;
    gtk_window_get_position(janela->janela_, &x, &y);
    const bool visivel = gtk_widget_get_visible(widget);
    const bool minimizada = gdk_window_get_state(gtk_widget_get_window(widget)) & GDK_WINDOW_STATE_ICONIFIED;
    gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
    janela->decorar();
    gtk_window_move(janela->janela_, x, y);
    if (minimizada) gtk_window_iconify(janela->janela_);
    if (visivel) gtk_widget_show(widget);
}

gboolean Janela::ao_apertar(GtkWidget*, GdkEventButton* evento, gpointer dados) {
    auto* janela = static_cast<Janela*>(dados);
    if (evento->button == GDK_BUTTON_PRIMARY && evento->type == GDK_BUTTON_PRESS) janela->aperto_ = *evento;
    return FALSE;
}

gboolean Janela::ao_soltar(GtkWidget*, GdkEventButton* evento, gpointer dados) {
    // A quick click may be released before the page's start_dragging call arrives.
    if (evento->button == GDK_BUTTON_PRIMARY) static_cast<Janela*>(dados)->aperto_.reset();
    return FALSE;
}

void Janela::restaurar() { gtk_window_deiconify(janela_); }

void Janela::focar() {
    guint32 agora = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(janela_));
    // A real timestamp gets past the window manager's focus-stealing rules.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) agora = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(janela_, agora);
}

void Janela::minimizar() { gtk_window_iconify(janela_); }

void Janela::fechar() {
    // Closing from inside the page's message would destroy the view under its own signal.
    g_idle_add(
        [](gpointer dados) -> gboolean {
            gtk_window_close(GTK_WINDOW(dados));
            g_object_unref(dados);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(janela_));
}

void Janela::iniciar_arrasto() {
    if (!aperto_) return;
    gtk_window_begin_move_drag(janela_, static_cast<gint>(aperto_->button), static_cast<gint>(aperto_->x_root),
                               static_cast<gint>(aperto_->y_root), aperto_->time);
    aperto_.reset();
}

void Janela::alternar_maximizar() {
    // Only a window that may be resized and maximized changes.
    if (!config_.redimensionavel || !config_.maximizavel) return;
    if (gtk_window_is_maximized(janela_))
        gtk_window_unmaximize(janela_);
    else
        gtk_window_maximize(janela_);
}

}  // namespace pellomar::janela
