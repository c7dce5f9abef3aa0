// Test helper: stands in for a compositing window manager that knows GTK's
// frame extents, which is when GTK draws a window's shadow itself. It takes
// the screen's compositing-manager selection and adds _GTK_FRAME_EXTENTS to
// the hints the window manager supports; it composites nothing. Prints
// "pronto" once both are in place and runs until it is stopped. SIGUSR1 drops
// the selection, as a desktop that turns compositing off does ("solto"), and
// SIGUSR2 takes it again ("tomado").
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace {

GtkWidget* dona;
GdkAtom selecao;

void relatar(const char* texto) {
    gdk_display_sync(gdk_display_get_default());
    std::printf("%s\n", texto);
    std::fflush(stdout);
}

gboolean soltar(gpointer) {
    gtk_selection_owner_set(nullptr, selecao, GDK_CURRENT_TIME);
    relatar("solto");
    return G_SOURCE_CONTINUE;
}

gboolean tomar(gpointer) {
    relatar(gtk_selection_owner_set(dona, selecao, GDK_CURRENT_TIME) ? "tomado" : "nao tomado");
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GdkScreen* tela = gdk_screen_get_default();
    dona = gtk_invisible_new();
    gtk_widget_realize(dona);
    gchar* nome = g_strdup_printf("_NET_WM_CM_S%d", gdk_x11_screen_get_screen_number(tela));
    selecao = gdk_atom_intern(nome, FALSE);
    g_free(nome);
    if (!gtk_selection_owner_set(dona, selecao, GDK_CURRENT_TIME)) return 1;
    GdkAtom extensoes = gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS");
    gdk_property_change(gdk_screen_get_root_window(tela), gdk_atom_intern_static_string("_NET_SUPPORTED"),
                        gdk_atom_intern_static_string("ATOM"), 32, GDK_PROP_MODE_APPEND,
                        reinterpret_cast<const guchar*>(&extensoes), 1);
    g_unix_signal_add(SIGUSR1, soltar, nullptr);
    g_unix_signal_add(SIGUSR2, tomar, nullptr);
    relatar("pronto");
    gtk_main();
}
