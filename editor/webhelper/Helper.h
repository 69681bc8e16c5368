// What the browser helper's parts share: a component's connection with its view, and the helper's
// own state.
#pragma once

#include "editor/webview/BridgeProtocol.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace webhelper
{
// Largest frame taken from a component. Components send events, page resources and short
// commands; a larger frame means a broken component, which ends its own connection only.
constexpr std::uint32_t maxComponentFrame = 64u << 20;

// One component's view: its socket, its plug and web view, and the page's open resource requests.
struct Connection
{
    int fd = -1;
    std::uint64_t serial = 0;   // names the connection in callbacks that may outlive it
    bridge::FrameDecoder decoder { maxComponentFrame };
    std::string outbox;
    std::size_t outboxPos = 0;
    guint readWatch = 0;
    guint writeWatch = 0;
    bool closing = false;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    std::string bridgeKey;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pendingRequests;
    std::uint32_t nextRequestId = 1;
    bool pageHadFocus = false;   // while the page is out of sight: it had the keyboard before
    bool dragOver = false;       // a drag from another program is over the page
    // The page event by which a freshly loaded page says it listens (empty: the component names
    // none), and whether the page shown now has sent it.
    std::string readyEvent;
    bool pageListens = false;

    // The page's open list and the menu showing it (see onShowList), if any.
    WebKitOptionMenu* listOptions = nullptr;
    GtkWidget* listMenu = nullptr;
    int listChoice = -1;              // the item chosen in it, once one is
    bool listTakesRelease = false;    // a button release over an item may choose it
    std::uint64_t listSerial = 0;     // names the list shown last, for deferred callbacks
};

struct Helper
{
    std::vector<std::unique_ptr<Connection>> connections;
    std::uint64_t nextSerial = 1;
    std::vector<gint64> pageReloads;   // monotonic times (us) of reloads after a web process died
    WebKitWebContext* context = nullptr;
    int listener = -1;
    guint acceptWatch = 0;
    int folder = -1;      // the data folder, for its lock file and socket
    bool quitting = false;
};

extern Helper helper;

// Queues a message for the connection's component and sends what the socket takes now.
void send (Connection* c, const bridge::Message& m);
// The live connection of that serial, if it is still open.
Connection* connectionWithSerial (std::uint64_t serial);

// The page's lists (Lists.cpp): the view's "show-option-menu" handler, and the close of the open
// list, if any, keeping the list's value as it was unless an item was chosen. When the engine
// itself asked for the close, it is not asked again.
gboolean onShowList (WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* area, gpointer data);
void closeList (Connection* c, bool engineClosed = false);

// Drags from other programs onto the view (Drags.cpp): connects the view's drag handlers.
void connectDrags (Connection* c);
}
