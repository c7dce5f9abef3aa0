// Test helper: a window at the top left whose whole face drags the file
// address given as argument, as a file manager would.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), "fonte de arrasto");
    gtk_window_move(GTK_WINDOW(janela), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(janela), 200, 200);
    GtkWidget* caixa = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(janela), caixa);
    gtk_drag_source_set(caixa, GDK_BUTTON1_MASK, nullptr, 0,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_drag_source_add_uri_targets(caixa);
    g_signal_connect(caixa, "drag-data-get",
                     G_CALLBACK((+[](GtkWidget*, GdkDragContext*, GtkSelectionData* dados, guint, guint, gpointer uri) {
                         gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
                         gtk_selection_data_set_uris(dados, uris);
                     })),
                     argv[1]);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(janela);
    gtk_main();
}
