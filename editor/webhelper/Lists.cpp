// Lists. An open <select> shows a popup of the engine's own that holds the keyboard and the
// pointer, applies options by type-ahead as letters are typed and keeps that choice on Escape;
// meanwhile the page hears no key or button being let go. This menu takes its place: the arrows
// move, Enter, Space or a click choose, and Escape or a click elsewhere closes it with the list's
// value as it was. The page is told when a list opens and when it closes: once one is open,
// nothing pressed on the page will hear its release, so the page lets go of every note and drag.
#include "editor/webhelper/Helper.h"

#include <utility>

namespace webhelper
{
namespace
{
void tellPageOfList (Connection* c, bool open)
{
    if (c->bridgeKey.empty() || c->view == nullptr)
        return;

    const auto script = bridge::buildEmitScript ("listMenu", open ? "{\"open\":true}" : "{\"open\":false}");
    webkit_web_view_evaluate_javascript (c->view, script.data(), static_cast<gssize> (script.size()),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
}
}

// Ends the open list, if any: the item chosen (none after Escape or a click elsewhere) becomes the
// list's value, and the engine and the page learn that it closed. When the engine itself asked for
// the close (the list left the page), it is not asked again.
void closeList (Connection* c, bool engineClosed)
{
    auto* options = std::exchange (c->listOptions, nullptr);
    auto* menu = std::exchange (c->listMenu, nullptr);
    const auto chosen = std::exchange (c->listChoice, -1);

    if (menu != nullptr)
    {
        g_signal_handlers_disconnect_by_data (menu, c);
        gtk_widget_destroy (menu);
    }

    if (options == nullptr)
        return;

    g_signal_handlers_disconnect_by_data (options, c);
    if (! engineClosed)
    {
        if (chosen >= 0 && static_cast<guint> (chosen) < webkit_option_menu_get_n_items (options))
            webkit_option_menu_activate_item (options, static_cast<guint> (chosen));
        webkit_option_menu_close (options);
    }
    g_object_unref (options);
    tellPageOfList (c, false);
}

namespace
{
struct ListTicket
{
    std::uint64_t connection, list;
};

// The menu goes away before its item reports the choice, so the close waits for the loop's next turn.
// It runs before any input that has arrived by then, and before the page's redraws: until the
// engine hears that the list closed, it takes the list for open, and a click that opens a list again
// is lost. On a busy machine such a click can be waiting beside the close.
gboolean closeListLater (gpointer data)
{
    const auto* ticket = static_cast<const ListTicket*> (data);
    if (auto* c = connectionWithSerial (ticket->connection))
        if (c->listMenu != nullptr && c->listSerial == ticket->list)
            closeList (c);
    delete ticket;
    return G_SOURCE_REMOVE;
}

void onListDeactivated (GtkMenuShell*, gpointer data)
{
    auto* c = static_cast<Connection*> (data);
    g_idle_add_full (G_PRIORITY_HIGH, closeListLater, new ListTicket { c->serial, c->listSerial }, nullptr);
}

void onListItemActivated (GtkMenuItem* item, gpointer data)
{
    static_cast<Connection*> (data)->listChoice = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (item), "tavrin-index"));
}

void onListClosedByEngine (WebKitOptionMenu*, gpointer data)
{
    closeList (static_cast<Connection*> (data), true);
}

// A button pressed before the list opened (a piano key held while a key opened it) chooses nothing
// when let go over the menu; a release chooses only after a press that opened the list or was made
// in it.
gboolean onListButtonPress (GtkWidget*, GdkEventButton*, gpointer data)
{
    static_cast<Connection*> (data)->listTakesRelease = true;
    return FALSE;
}

gboolean onListButtonRelease (GtkWidget*, GdkEventButton*, gpointer data)
{
    return static_cast<Connection*> (data)->listTakesRelease ? FALSE : TRUE;
}

void styleLists()
{
    static const bool styled = []
    {
        auto* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data (css,
            "menu.tavrin-list { background-color: #11141a; color: #eceef2; border: 1px solid #2a2f37; padding: 4px 0; }"
            "menu.tavrin-list menuitem { padding: 4px 10px; min-height: 0; }"
            "menu.tavrin-list menuitem:hover { background-color: #1b2b3d; }"
            "menu.tavrin-list menuitem:disabled label { color: #5b616b; }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref (css);
        return true;
    }();
    (void) styled;
}
}

gboolean onShowList (WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* area, gpointer data)
{
    auto* c = static_cast<Connection*> (data);
    closeList (c);
    styleLists();

    auto* menu = gtk_menu_new();
    gtk_style_context_add_class (gtk_widget_get_style_context (menu), "tavrin-list");
    GtkWidget* current = nullptr;
    const auto count = webkit_option_menu_get_n_items (options);
    for (guint i = 0; i < count; ++i)
    {
        auto* option = webkit_option_menu_get_item (options, i);
        // Plain labels: an underscore in an option is text, not a mnemonic.
        auto* item = gtk_menu_item_new_with_label (webkit_option_menu_item_get_label (option));
        if (webkit_option_menu_item_is_group_child (option))
            gtk_widget_set_margin_start (gtk_bin_get_child (GTK_BIN (item)), 10);
        if (const auto* tip = webkit_option_menu_item_get_tooltip (option); tip != nullptr && *tip != 0)
            gtk_widget_set_tooltip_text (item, tip);

        if (webkit_option_menu_item_is_group_label (option) || ! webkit_option_menu_item_is_enabled (option))
        {
            gtk_widget_set_sensitive (item, FALSE);
        }
        else
        {
            g_object_set_data (G_OBJECT (item), "tavrin-index", GINT_TO_POINTER (static_cast<gint> (i)));
            g_signal_connect (item, "activate", G_CALLBACK (onListItemActivated), c);
            if (webkit_option_menu_item_is_selected (option))
                current = item;
        }
        gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
    }

    c->listOptions = WEBKIT_OPTION_MENU (g_object_ref (options));
    c->listMenu = menu;
    c->listChoice = -1;
    c->listTakesRelease = event != nullptr && event->type == GDK_BUTTON_PRESS;
    ++c->listSerial;

    g_signal_connect (options, "close", G_CALLBACK (onListClosedByEngine), c);
    g_signal_connect (menu, "deactivate", G_CALLBACK (onListDeactivated), c);
    g_signal_connect (menu, "button-press-event", G_CALLBACK (onListButtonPress), c);
    g_signal_connect (menu, "button-release-event", G_CALLBACK (onListButtonRelease), c);

    gtk_widget_show_all (menu);
    gtk_menu_attach_to_widget (GTK_MENU (menu), GTK_WIDGET (view), nullptr);
    gtk_widget_set_size_request (menu, area->width, -1);
    gtk_menu_popup_at_rect (GTK_MENU (menu), gtk_widget_get_window (GTK_WIDGET (view)), area,
                            GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
    // A menu that cannot take the keyboard and the pointer (another program holds them) does not
    // show; the list closes again as it was.
    if (! gtk_widget_get_visible (menu))
    {
        closeList (c);
        return TRUE;
    }

    // The list's value is marked, and the arrows move on from it.
    if (current != nullptr)
        gtk_menu_shell_select_item (GTK_MENU_SHELL (menu), current);
    tellPageOfList (c, true);
    return TRUE;
}
}
