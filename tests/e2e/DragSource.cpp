// A file manager's drag for the end-to-end tests: a small window at a given place on the screen that
// offers one file as GTK file managers do (a "text/uri-list" line and the same line as text) when
// the mouse drags it. The test moves the mouse itself (xdotool), so the drag runs between real X
// clients. Exits 0 once the drop was taken and finished, 1 when it failed or nothing happened.
// usage: tavrin-drag-source FILE X Y
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace
{
enum Target : guint { uriTarget = 1, textTarget = 2 };

gchar* uri = nullptr;
int status = 1;

void onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer)
{
    if (info == uriTarget)
    {
        gchar* uris[] = { uri, nullptr };
        gtk_selection_data_set_uris (data, uris);
    }
    else
    {
        gtk_selection_data_set_text (data, uri, -1);
    }
}

gboolean onFailed (GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer)
{
    std::printf ("drag failed (%d)\n", (int) result);
    status = 1;
    return FALSE;
}

void onEnd (GtkWidget*, GdkDragContext*, gpointer)
{
    gtk_main_quit();
}

void onBegin (GtkWidget*, GdkDragContext*, gpointer)
{
    status = 0;
}
}

int main (int argc, char** argv)
{
    if (! gtk_init_check (&argc, &argv) || argc != 4)
        return 2;

    uri = g_filename_to_uri (argv[1], nullptr, nullptr);
    if (uri == nullptr)
        return 2;

    // A window no window manager places or resizes, with a title the test finds it by.
    auto* window = gtk_window_new (GTK_WINDOW_POPUP);
    gtk_window_set_title (GTK_WINDOW (window), "tavrin drag source");
    gtk_window_set_default_size (GTK_WINDOW (window), 40, 40);
    gtk_window_move (GTK_WINDOW (window), std::atoi (argv[2]), std::atoi (argv[3]));

    auto* area = gtk_event_box_new();
    gtk_container_add (GTK_CONTAINER (window), area);

    auto* targets = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add_uri_targets (targets, uriTarget);
    gtk_target_list_add_text_targets (targets, textTarget);
    gtk_drag_source_set (area, GDK_BUTTON1_MASK, nullptr, 0,
                         static_cast<GdkDragAction> (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_drag_source_set_target_list (area, targets);
    gtk_target_list_unref (targets);

    g_signal_connect (area, "drag-begin", G_CALLBACK (onBegin), nullptr);
    g_signal_connect (area, "drag-data-get", G_CALLBACK (onDataGet), nullptr);
    g_signal_connect (area, "drag-failed", G_CALLBACK (onFailed), nullptr);
    g_signal_connect (area, "drag-end", G_CALLBACK (onEnd), nullptr);

    // Nobody drags it: the test has failed elsewhere, and this ends on its own.
    g_timeout_add_seconds (60, [] (gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);

    gtk_widget_show_all (window);
    gtk_main();
    g_free (uri);
    return status;
}
