// Drags from other programs normally reach the component's window, which hands them to the page.
// One that reaches this window directly (a source that looks for the innermost window taking
// drops) goes to the component the same way: left to the browser engine, the page would get no
// file and no URI list, only an HTML rendering of the link. Drags that start in the page stay
// with the engine.
#include "editor/webhelper/Helper.h"

#include <string>
#include <utility>

namespace webhelper
{
namespace
{
bool isForeignDrag (GdkDragContext* context)
{
    return gtk_drag_get_source_widget (context) == nullptr;
}

void sendDrag (Connection* c, bridge::DragPhase phase, std::string uriList = {}, std::string text = {})
{
    bridge::Message m;
    m.type = bridge::MessageType::fileDrag;
    m.status = static_cast<std::uint32_t> (phase);
    m.text = std::move (uriList);
    m.body = std::move (text);
    send (c, m);
}

// A page out of sight, or one that does not listen yet, cannot take the drop: the drag is refused
// rather than taken and lost.
bool pageTakesDrags (Connection* c)
{
    return c->view != nullptr && c->pageListens && gtk_widget_get_child_visible (GTK_WIDGET (c->view));
}

gboolean onDragMotion (GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    if (! isForeignDrag (context))
        return FALSE;

    auto* c = static_cast<Connection*> (data);
    if (! pageTakesDrags (c))
    {
        // A page told of the drag hears it go as it is refused.
        if (c->dragOver)
        {
            c->dragOver = false;
            sendDrag (c, bridge::DragPhase::leave);
        }
        gdk_drag_status (context, static_cast<GdkDragAction> (0), time);
        return TRUE;
    }

    if (! c->dragOver)
    {
        c->dragOver = true;
        sendDrag (c, bridge::DragPhase::enter);
    }

    gdk_drag_status (context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Also comes just before a drop.
void onDragLeave (GtkWidget* widget, GdkDragContext* context, guint, gpointer data)
{
    if (! isForeignDrag (context))
        return;

    g_signal_stop_emission_by_name (widget, "drag-leave");
    auto* c = static_cast<Connection*> (data);
    if (c->dragOver)
    {
        c->dragOver = false;
        sendDrag (c, bridge::DragPhase::leave);
    }
}

// Asks for the drag's URI list, or its text when it has none; the answer comes as drag-data-received.
gboolean onDragDrop (GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    if (! isForeignDrag (context))
        return FALSE;

    auto* wanted = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add_uri_targets (wanted, 0);
    gtk_target_list_add_text_targets (wanted, 0);
    const auto target = gtk_drag_dest_find_target (widget, context, wanted);
    gtk_target_list_unref (wanted);

    if (! pageTakesDrags (static_cast<Connection*> (data)))
        gtk_drag_finish (context, FALSE, FALSE, time);
    else if (target != GDK_NONE)
    {
        gtk_drag_get_data (widget, context, target, time);
    }
    else
    {
        sendDrag (static_cast<Connection*> (data), bridge::DragPhase::drop);
        gtk_drag_finish (context, FALSE, FALSE, time);
    }

    return TRUE;
}

void onDragDataReceived (GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                         guint, guint time, gpointer data)
{
    if (! isForeignDrag (context))
        return;

    g_signal_stop_emission_by_name (widget, "drag-data-received");
    std::string uriList, text;

    if (gtk_selection_data_get_target (selection) == gdk_atom_intern_static_string ("text/uri-list"))
    {
        const auto* bytes = gtk_selection_data_get_data (selection);
        const auto length = gtk_selection_data_get_length (selection);
        if (bytes != nullptr && length > 0)
            uriList.assign (reinterpret_cast<const char*> (bytes), static_cast<std::size_t> (length));
    }
    else if (auto* t = gtk_selection_data_get_text (selection))
    {
        text = reinterpret_cast<const char*> (t);
        g_free (t);
    }

    // A whole folder's files make a long list; the page reads its first entry only.
    if (uriList.size() > bridge::maxDropText)
        uriList = bridge::firstDropEntry (uriList);
    if (text.size() > bridge::maxDropText)
        text = bridge::firstDropEntry (text);
    if (uriList.size() + text.size() > bridge::maxDropText)
        text.clear();

    // The page answers what it cannot use with its own message; the source hears "taken" only
    // when the page got an audio file to load.
    const bool usable = bridge::isAudioFileName (bridge::droppedPath (uriList, text));
    sendDrag (static_cast<Connection*> (data), bridge::DragPhase::drop, std::move (uriList), std::move (text));
    gtk_drag_finish (context, usable ? TRUE : FALSE, FALSE, time);
}
}

void connectDrags (Connection* c)
{
    g_signal_connect (c->view, "drag-motion", G_CALLBACK (onDragMotion), c);
    g_signal_connect (c->view, "drag-leave", G_CALLBACK (onDragLeave), c);
    g_signal_connect (c->view, "drag-drop", G_CALLBACK (onDragDrop), c);
    g_signal_connect (c->view, "drag-data-received", G_CALLBACK (onDragDataReceived), c);
}
}
