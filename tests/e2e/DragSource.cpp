// A file manager's drag for the end-to-end tests: a small window at a given place on the screen that
// offers one file as GTK file managers do (a "text/uri-list" line and the same line as text) when
// the mouse drags it; or, given a LIST file, that file's text as the URI list and as text; or, given
// --declines, offers the file and then declines to hand it over (as a source does for an item it
// cannot deliver: the destination's request is answered with no data). The test moves the mouse
// itself (xdotool), so the drag runs between real X clients. Prints the outcome as the source hears
// it: "taken" when the destination took the drop and reported it done, "refused" when it refused
// the drop or reported it failed, "no drop" when nothing took it. Exits 0 for "taken", 1 otherwise.
// usage: tavrin-drag-source FILE X Y [LIST | --declines]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace
{
enum Target : guint { uriTarget = 1, textTarget = 2 };

gchar* uri = nullptr;
gchar* list = nullptr;
gsize listLength = 0;
bool declines = false;
int status = 1;
bool dropped = false;

// Data left unset makes the toolkit answer the request with no property: a refusal.
void onDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer)
{
    if (declines)
        return;

    if (list != nullptr)
        gtk_selection_data_set (data, gtk_selection_data_get_target (data), 8,
                                reinterpret_cast<const guchar*> (list), (gint) listLength);
    else if (info == uriTarget)
    {
        gchar* uris[] = { uri, nullptr };
        gtk_selection_data_set_uris (data, uris);
    }
    else
    {
        gtk_selection_data_set_text (data, uri, -1);
    }
}

// Comes when nothing took the drop; a drop that was taken and then reported failed ends without it.
gboolean onFailed (GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer)
{
    std::printf ("no drop (%d)\n", (int) result);
    dropped = false;
    return FALSE;
}

void onEnd (GtkWidget*, GdkDragContext* context, gpointer)
{
    if (dropped)
    {
        status = gdk_drag_drop_succeeded (context) ? 0 : 1;
        std::printf ("%s\n", status == 0 ? "taken" : "refused");
    }
    std::fflush (stdout);
    gtk_main_quit();
}

void onBegin (GtkWidget*, GdkDragContext*, gpointer)
{
    dropped = true;
}
}

int main (int argc, char** argv)
{
    if (! gtk_init_check (&argc, &argv) || (argc != 4 && argc != 5))
        return 2;

    if (argc == 5 && g_strcmp0 (argv[4], "--declines") == 0)
        declines = true;
    else if (argc == 5 && ! g_file_get_contents (argv[4], &list, &listLength, nullptr))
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
    g_free (list);
    return status;
}
