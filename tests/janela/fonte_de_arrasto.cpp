// Test helper: a window at the top left whose whole face drags the address
// given as argument, as a file manager would; with a second argument it offers
// the address only as that one type, as browsers offer links
// ("_NETSCAPE_URL", "text/x-moz-url").
#include <gtk/gtk.h>

#include <cstring>

namespace {

const char* endereco = nullptr;

void dar_dados(GtkWidget*, GdkDragContext*, GtkSelectionData* dados, guint, guint, gpointer) {
    GdkAtom tipo = gtk_selection_data_get_target(dados);
    if (tipo == gdk_atom_intern_static_string("text/x-moz-url")) {
        // Address and title, one a line, in UTF-16.
        gchar* texto = g_strdup_printf("%s\n%s", endereco, endereco);
        glong unidades = 0;
        gunichar2* utf16 = g_utf8_to_utf16(texto, -1, nullptr, &unidades, nullptr);
        gtk_selection_data_set(dados, tipo, 8, reinterpret_cast<const guchar*>(utf16), static_cast<gint>(unidades * 2));
        g_free(utf16);
        g_free(texto);
    } else if (tipo == gdk_atom_intern_static_string("_NETSCAPE_URL")) {
        gchar* texto = g_strdup_printf("%s\n%s", endereco, endereco);
        gtk_selection_data_set(dados, tipo, 8, reinterpret_cast<const guchar*>(texto), static_cast<gint>(std::strlen(texto)));
        g_free(texto);
    } else {
        gchar* uris[] = {const_cast<gchar*>(endereco), nullptr};
        gtk_selection_data_set_uris(dados, uris);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2 && argc != 3) return 2;
    endereco = argv[1];
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), "fonte de arrasto");
    gtk_window_move(GTK_WINDOW(janela), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(janela), 200, 200);
    GtkWidget* caixa = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(janela), caixa);
    gtk_drag_source_set(caixa, GDK_BUTTON1_MASK, nullptr, 0,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    if (argc == 3) {
        GtkTargetEntry alvo{argv[2], 0, 0};
        GtkTargetList* alvos = gtk_target_list_new(&alvo, 1);
        gtk_drag_source_set_target_list(caixa, alvos);
        gtk_target_list_unref(alvos);
    } else {
        gtk_drag_source_add_uri_targets(caixa);
    }
    g_signal_connect(caixa, "drag-data-get", G_CALLBACK(dar_dados), nullptr);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(janela);
    gtk_main();
}
