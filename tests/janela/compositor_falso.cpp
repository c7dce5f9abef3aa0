// Test helper: stands in for a compositing window manager that knows GTK's
// frame extents, which is when GTK draws a window's shadow itself. It takes
// the screen's compositing-manager selection and adds _GTK_FRAME_EXTENTS to
// the hints the window manager supports; it composites nothing. Prints
// "pronto" once both are in place and runs until it is stopped.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GdkScreen* tela = gdk_screen_get_default();
    GtkWidget* dona = gtk_invisible_new();
    gtk_widget_realize(dona);
    gchar* selecao = g_strdup_printf("_NET_WM_CM_S%d", gdk_x11_screen_get_screen_number(tela));
    const bool tomada = gtk_selection_owner_set(dona, gdk_atom_intern(selecao, FALSE), GDK_CURRENT_TIME);
    g_free(selecao);
    if (!tomada) return 1;
    GdkAtom extensoes = gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS");
    gdk_property_change(gdk_screen_get_root_window(tela), gdk_atom_intern_static_string("_NET_SUPPORTED"),
                        gdk_atom_intern_static_string("ATOM"), 32, GDK_PROP_MODE_APPEND,
                        reinterpret_cast<const guchar*>(&extensoes), 1);
    gdk_display_sync(gdk_screen_get_display(tela));
    std::printf("pronto\n");
    std::fflush(stdout);
    gtk_main();
}
