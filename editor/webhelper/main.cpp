// The browser helper of the instrument's web view: one process per data folder, showing each
// connected view's page in its own GtkPlug + WebKitWebView, all on one shared web context.
#include "editor/webhelper/Helper.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace webhelper
{
// The bridge as the page sees it, in place before any of the page's own scripts run. Events
// cross as JSON text: emitEvent posts it to the helper, emitByBackend receives it as a string.
// Called with the view's key (see bridgeScriptFor), which it puts before every message.
const char* bridgeScript = R"JS(
(function (key) {
  "use strict";
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  const channel = window.webkit.messageHandlers.tavrin;
  const post = (text) => channel.postMessage(key + text);
  const stringify = JSON.stringify, parse = JSON.parse;
  const listeners = new Map();
  let nextToken = 0;
  const backend = {
    emitEvent(eventId, payload) {
      post(stringify({ eventId: String(eventId), payload: payload }));
    },
    addEventListener(eventId, fn) {
      const key = String(eventId);
      if (!listeners.has(key)) listeners.set(key, new Map());
      const token = ++nextToken;
      listeners.get(key).set(token, fn);
      return [key, token];
    },
    removeEventListener(handle) {
      const set = Array.isArray(handle) ? listeners.get(handle[0]) : undefined;
      if (set) set.delete(handle[1]);
    },
    emitByBackend(eventId, json) {
      const set = listeners.get(String(eventId));
      if (!set || set.size === 0) return;
      const payload = parse(json);
      for (const fn of Array.from(set.values())) {
        try { fn(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    }
  };
  Object.freeze(backend);
  window.__JUCE__ = Object.freeze({ backend: backend, initialisationData: Object.freeze({}) });
})
)JS";

Helper helper;

// The embedder owns the window a plug sits in and may destroy it, with the plug and everything
// drawn into it, at any moment (a host closing its window or dying). Requests on those windows
// then fail with one error or another (a bad window, drawable or picture); GDK would exit on any
// of them and take every other view of this helper along. The view's socket closing is what ends
// that view, in order; the errors themselves are dropped.
int onXError (Display*, XErrorEvent*)
{
    return 0;
}

void quit()
{
    if (helper.quitting)
        return;

    helper.quitting = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void beginClose (Connection*);
gboolean onWritable (gint, GIOCondition, gpointer);

void flush (Connection* c)
{
    while (c->outboxPos < c->outbox.size())
    {
        const auto n = ::send (c->fd, c->outbox.data() + c->outboxPos,
                               c->outbox.size() - c->outboxPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            c->outboxPos += static_cast<std::size_t> (n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (c->writeWatch == 0)
                c->writeWatch = g_unix_fd_add (c->fd, G_IO_OUT, onWritable, c);
            return;
        }

        beginClose (c);
        return;
    }

    c->outbox.clear();
    c->outboxPos = 0;
}

gboolean onWritable (gint, GIOCondition, gpointer data)
{
    auto* c = static_cast<Connection*> (data);
    c->writeWatch = 0;
    flush (c);
    return G_SOURCE_REMOVE;
}

void send (Connection* c, const bridge::Message& m)
{
    if (c->closing)
        return;

    c->outbox += bridge::encode (m);
    if (c->writeWatch == 0)
        flush (c);
}

Connection* connectionOf (WebKitWebView* view)
{
    for (auto& c : helper.connections)
        if (c->view == view && ! c->closing)
            return c.get();
    return nullptr;
}

//==============================================================================================
void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    // The context is shared, so the request's view says whose resource provider answers it.
    auto* c = connectionOf (webkit_uri_scheme_request_get_web_view (request));
    if (c == nullptr)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CLOSED, "view closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto id = c->nextRequestId++;
    c->pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

    bridge::Message m;
    m.type = bridge::MessageType::resourceRequest;
    m.requestId = id;
    m.text = bridge::resourcePathFromUri (webkit_uri_scheme_request_get_uri (request));
    send (c, m);
}

void answerRequest (Connection* c, bridge::Message& m)
{
    const auto it = c->pendingRequests.find (m.requestId);
    if (it == c->pendingRequests.end())
        return;

    auto* request = it->second;
    c->pendingRequests.erase (it);

    auto* heapBody = new std::string (std::move (m.body));
    auto* bytes = g_bytes_new_with_free_func (heapBody->data(), heapBody->size(),
                                              [] (gpointer p) { delete static_cast<std::string*> (p); },
                                              heapBody);
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (g_bytes_get_size (bytes)));

    webkit_uri_scheme_response_set_status (response, m.status, m.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type (response, m.text.c_str());

    // Without explicit header fields a custom-scheme response shows the page no Content-Type.
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Type", m.text.c_str());
    if (! m.header.empty())
        soup_message_headers_append (headers, "Access-Control-Allow-Origin", m.header.c_str());
    webkit_uri_scheme_response_set_http_headers (response, headers);

    webkit_uri_scheme_request_finish_with_response (request, response);

    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_object_unref (request);
}

//==============================================================================================
// Where the page may go and whom its messages come from. The view shows only the app's own
// pages; outside links reach the system browser through the editor ("openUrl"), never this view.

// A key per view, known only to the bridge in the view's top frame: every frame can post to the
// message handler, but only that bridge puts the key before its messages.
std::string makeBridgeKey()
{
    unsigned char bytes[16];
    if (getrandom (bytes, sizeof (bytes), 0) != static_cast<ssize_t> (sizeof (bytes)))
        for (auto& b : bytes)
            b = static_cast<unsigned char> (g_random_int());

    static const char* hex = "0123456789abcdef";
    std::string key;
    for (const auto b : bytes)
        key += { hex[b >> 4], hex[b & 15] };
    return key;
}

std::string bridgeScriptFor (const std::string& key)
{
    return std::string (bridgeScript) + "(\"" + key + "\");";
}

// Any navigation to another origin, in the top frame or in a frame of the page, and every new
// window are refused.
gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

        if (uri != nullptr && bridge::isAppUri (uri))
        {
            webkit_policy_decision_use (decision);
            return TRUE;
        }
    }

    webkit_policy_decision_ignore (decision);
    return TRUE;
}

GtkWidget* onCreateWebView (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

// The browser's own menu (reload, back, inspect, copy link...) has no place in an instrument: a
// secondary press or the menu key opens nothing, anywhere on the page. The engine is refused the
// menu here; but once it has asked for one it drops the pointer's release while it waits for the
// menu to show, so the page's every contextmenu event has its default prevented before the page
// sees it, and the engine never asks. The page still gets its pointer events, release included.
gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

const char* noMenuScript = "addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);";

// The message's text without the key, when it came from the bridge of the app's page in the
// view's top frame and fits in a frame; nothing otherwise.
std::optional<std::string> takePageMessage (Connection* c, JSCValue* value)
{
    if (c->view == nullptr || ! jsc_value_is_string (value))
        return std::nullopt;

    const auto* shown = webkit_web_view_get_uri (c->view);
    if (shown == nullptr || ! bridge::isAppUri (shown))
        return std::nullopt;

    gchar* raw = jsc_value_to_string (value);
    std::string text (raw != nullptr ? raw : "");
    g_free (raw);

    const auto& key = c->bridgeKey;
    if (key.empty() || text.compare (0, key.size(), key) != 0 || ! bridge::pageEventFits (text.size() - key.size()))
        return std::nullopt;

    text.erase (0, key.size());
    return text;
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* c = static_cast<Connection*> (data);
    auto text = takePageMessage (c, webkit_javascript_result_get_js_value (result));
    if (! text)
        return;

    if (! c->pageListens && bridge::isPageEvent (*text, c->readyEvent))
        c->pageListens = true;

    bridge::Message m;
    m.type = bridge::MessageType::pageEvent;
    m.text = std::move (*text);
    send (c, m);
}

Connection* connectionWithSerial (std::uint64_t serial)
{
    for (auto& c : helper.connections)
        if (c->serial == serial && ! c->closing)
            return c.get();
    return nullptr;
}

// A page whose web process died (killed, out of memory, a renderer fault) is loaded again in a
// new one; the page then tells the component it is ready and gets the whole state again. At most
// a few reloads a minute across all views: past that the view is dropped, which shows the
// component's fallback drawing and leaves any new start to the component.
constexpr std::size_t maxReloadsPerMinute = 3;

gboolean reloadPage (gpointer data)
{
    if (auto* c = connectionWithSerial (static_cast<std::uint64_t> (reinterpret_cast<std::uintptr_t> (data))))
        if (c->view != nullptr)
            webkit_web_view_reload (c->view);
    return G_SOURCE_REMOVE;
}

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data)
{
    auto* c = static_cast<Connection*> (data);
    closeList (c);
    const auto now = g_get_monotonic_time();
    auto& reloads = helper.pageReloads;
    reloads.erase (std::remove_if (reloads.begin(), reloads.end(), [now] (gint64 t) { return t < now - 60 * G_USEC_PER_SEC; }),
                   reloads.end());

    if (reloads.size() >= maxReloadsPerMinute || webkit_web_view_get_uri (view) == nullptr)
    {
        // A blank plug would hide the editor's fallback drawing; dropping the view shows it.
        beginClose (c);
        return;
    }

    reloads.push_back (now);
    g_idle_add (reloadPage, reinterpret_cast<gpointer> (static_cast<std::uintptr_t> (c->serial)));
}

// The component hears of every page load: until the new page says it is ready, it has no
// listeners, and drags are refused rather than handed to nobody.
void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_STARTED)
        return;

    auto* c = static_cast<Connection*> (data);
    c->pageListens = c->readyEvent.empty();

    bridge::Message m;
    m.type = bridge::MessageType::pageLoading;
    send (c, m);
}

gboolean onPlugDeleted (GtkWidget*, GdkEvent*, gpointer data)
{
    beginClose (static_cast<Connection*> (data));
    return TRUE;
}

// Every press on the page takes the keyboard for the page. In a host window that the window manager
// focuses on every click, the host's toolkit puts the keyboard on its own focus window as the press
// is on its way to the page. The embedder hands it back when asked (XEmbed's REQUEST_FOCUS, which
// GTK sends only while it believes the plug is without the keyboard, a belief that can lag behind),
// but in a plug-in the embedder runs on the host's user-interface thread, which a busy host serves
// late: a key pressed meanwhile goes to the host, where a note key is one of its shortcuts. So the
// plug takes the input focus itself as the press arrives. It does so at a time just after the
// click's: the host toolkit's own request for the same click carries the click's time, and the
// server refuses a focus request older than the last focus change, so that request, should it come
// later, no longer takes the keyboard back (at the click's very time it would). Until the server's
// clock has passed the click's time the request is refused in turn; the embedder, still asked, then
// hands the keyboard over after the host's own request, as it runs on the host's thread. Runs before
// the view's own handler, which goes on as usual.
gboolean onViewPressed (GtkWidget*, GdkEventButton* event, gpointer data)
{
    constexpr long xembedRequestFocus = 3;
    auto* c = static_cast<Connection*> (data);

    if (event->type != GDK_BUTTON_PRESS || c->plug == nullptr || ! gtk_plug_get_embedded (GTK_PLUG (c->plug)))
        return FALSE;

    auto* socket = gtk_plug_get_socket_window (GTK_PLUG (c->plug));
    if (socket == nullptr)
        return FALSE;

    auto* display = gdk_window_get_display (socket);
    auto* xDisplay = GDK_DISPLAY_XDISPLAY (display);
    // The embedder may have destroyed its window by now; the errors that brings are dropped (onXError).
    if (auto* plugWindow = gtk_widget_get_window (c->plug))
        XSetInputFocus (xDisplay, GDK_WINDOW_XID (plugWindow), RevertToParent, static_cast<Time> (event->time + 1));

    XClientMessageEvent message {};
    message.type = ClientMessage;
    message.window = GDK_WINDOW_XID (socket);
    message.message_type = gdk_x11_get_xatom_by_name_for_display (display, "_XEMBED");
    message.format = 32;
    message.data.l[0] = static_cast<long> (event->time);
    message.data.l[1] = xembedRequestFocus;
    XSendEvent (xDisplay, message.window, False, NoEventMask, reinterpret_cast<XEvent*> (&message));
    return FALSE;
}

// The view, its plug and its own user content manager (with or without the page bridge).
void openView (Connection* c, bool bridgeEnabled)
{
    if (c->view != nullptr)
        return;

    c->contentManager = webkit_user_content_manager_new();
    auto* noMenu = webkit_user_script_new (noMenuScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (c->contentManager, noMenu);
    webkit_user_script_unref (noMenu);

    if (bridgeEnabled)
    {
        c->bridgeKey = makeBridgeKey();
        g_signal_connect (c->contentManager, "script-message-received::tavrin", G_CALLBACK (onScriptMessage), c);
        webkit_user_content_manager_register_script_message_handler (c->contentManager, "tavrin");
        auto* script = webkit_user_script_new (bridgeScriptFor (c->bridgeKey).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (c->contentManager, script);
        webkit_user_script_unref (script);
    }

    c->view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                             "web-context", helper.context,
                                             "user-content-manager", c->contentManager,
                                             nullptr));
    g_signal_connect (c->view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), c);
    g_signal_connect (c->view, "load-changed", G_CALLBACK (onLoadChanged), c);
    g_signal_connect (c->view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (c->view, "create", G_CALLBACK (onCreateWebView), nullptr);
    g_signal_connect (c->view, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (c->view, "show-option-menu", G_CALLBACK (onShowList), c);
    g_signal_connect (c->view, "button-press-event", G_CALLBACK (onViewPressed), c);
    connectDrags (c);

    // The page is flat 2D drawing. Without GPU compositing the web process never starts OpenGL,
    // which on a machine without a GPU (a software rasteriser compiling its shaders) costs about
    // half a second before the first paint, and the embedded window never depends on a GL driver.
    webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (c->view),
                                                      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The page's own dark ground, so no white flashes before its first paint.
    GdkRGBA background { 0.024, 0.027, 0.031, 1.0 };
    webkit_web_view_set_background_color (c->view, &background);

    // The plug's own window too: GTK's default light ground would show until the page paints.
    static const bool darkGround = []
    {
        auto* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data (css, "window, plug { background-color: #060708; }", -1, nullptr);
        gtk_style_context_add_provider_for_screen (gdk_screen_get_default(), GTK_STYLE_PROVIDER (css),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref (css);
        return true;
    }();
    (void) darkGround;

    c->plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (c->plug), GTK_WIDGET (c->view));
    g_signal_connect (c->plug, "delete-event", G_CALLBACK (onPlugDeleted), c);
    gtk_widget_show_all (c->plug);

    bridge::Message ready;
    ready.type = bridge::MessageType::ready;
    ready.window = static_cast<std::uint64_t> (gtk_plug_get_id (GTK_PLUG (c->plug)));
    send (c, ready);
}

// A page out of sight should cost nothing. With its view unmapped (the plug keeps its size, so the
// embedder sees no change) the browser engine reports the page hidden and stops drawing it and
// running its animation frames; mapped again, the page is drawn afresh and gets back the keyboard
// if it had it.
void showPage (Connection* c, bool visible)
{
    auto* widget = GTK_WIDGET (c->view);
    if (gtk_widget_get_child_visible (widget) == (visible ? TRUE : FALSE))
        return;

    if (! visible)
        closeList (c);
    if (! visible)
        c->pageHadFocus = gtk_window_get_focus (GTK_WINDOW (c->plug)) == widget;

    gtk_widget_set_child_visible (widget, visible);

    if (visible && c->pageHadFocus)
        gtk_widget_grab_focus (widget);
}

//==============================================================================================
void handle (Connection* c, bridge::Message& m)
{
    if (m.type == bridge::MessageType::open)
    {
        c->readyEvent = m.text;
        c->pageListens = c->readyEvent.empty();
        openView (c, m.status != 0);
        return;
    }

    if (c->view == nullptr)
        return;

    switch (m.type)
    {
        case bridge::MessageType::navigate:
            webkit_web_view_load_uri (c->view, m.text.c_str());
            break;

        case bridge::MessageType::emit:
        {
            const auto script = bridge::buildEmitScript (m.text, m.body);
            webkit_web_view_evaluate_javascript (c->view, script.data(), static_cast<gssize> (script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        }

        case bridge::MessageType::resource:
            answerRequest (c, m);
            break;

        case bridge::MessageType::zoom:
            if (m.zoom > 0.1 && m.zoom < 10.0)
                webkit_web_view_set_zoom_level (c->view, m.zoom);
            break;

        case bridge::MessageType::visibility:
            showPage (c, m.status != 0);
            break;

        default:
            break;
    }
}

gboolean onReadable (gint fd, GIOCondition, gpointer data)
{
    auto* c = static_cast<Connection*> (data);
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n > 0)
        {
            c->decoder.append (buffer, static_cast<std::size_t> (n));
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        // The component closed its end or went away.
        c->readWatch = 0;
        beginClose (c);
        return G_SOURCE_REMOVE;
    }

    bridge::Message m;
    while (! c->closing)
    {
        const auto r = c->decoder.next (m);
        if (r == bridge::FrameDecoder::Result::needMore)
            break;
        if (r == bridge::FrameDecoder::Result::malformed)
        {
            c->readWatch = 0;
            beginClose (c);
            return G_SOURCE_REMOVE;
        }
        handle (c, m);
    }

    return G_SOURCE_CONTINUE;
}

//==============================================================================================
void addConnection (int fd)
{
    fcntl (fd, F_SETFD, FD_CLOEXEC);
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);

    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->serial = helper.nextSerial++;
    c->readWatch = g_unix_fd_add (fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, c.get());
    helper.connections.push_back (std::move (c));
}

bool peerIsThisUser (int fd)
{
    ucred credentials {};
    socklen_t size = sizeof (credentials);
    return getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}

// Takes every connection waiting in the backlog.
void acceptPending()
{
    if (helper.listener < 0)
        return;

    for (;;)
    {
        const int fd = accept4 (helper.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }

        if (peerIsThisUser (fd))
            addConnection (fd);
        else
            ::close (fd);
    }
}

gboolean onAcceptable (gint, GIOCondition, gpointer)
{
    if (! helper.quitting)
        acceptPending();
    return G_SOURCE_CONTINUE;
}

size_t liveConnections()
{
    size_t n = 0;
    for (auto& c : helper.connections)
        n += c->closing ? 0 : 1;
    return n;
}

// With no view left, the helper stops listening and exits, unless a view connected meanwhile.
// Components take the same lock around "connect or start", so a connection made before the
// decision is accepted here and none can arrive at a socket that is about to go.
bool stopIfUnused()
{
    if (liveConnections() > 0)
        return false;

    int lock = -1;
    if (helper.folder >= 0)
    {
        lock = openat (helper.folder, bridge::helperLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Holders keep it for milliseconds; past the bound the helper exits anyway.
        for (int waited = 0; lock >= 0 && waited < 3000; ++waited)
        {
            if (flock (lock, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
                break;
            g_usleep (1000);
        }
    }

    acceptPending();
    const bool unused = liveConnections() == 0;

    if (unused && helper.listener >= 0)
    {
        g_source_remove (helper.acceptWatch);
        helper.acceptWatch = 0;
        ::close (helper.listener);
        helper.listener = -1;
        unlinkat (helper.folder, bridge::helperSocketName, 0);
    }

    if (lock >= 0)
        ::close (lock);

    return unused;
}

// Whatever is still queued for the component and then the closing answer, sent with a bounded
// wait: the component reads until it sees the answer.
void sendFinalFrames (Connection* c, bool exiting)
{
    bridge::Message m;
    m.type = bridge::MessageType::closed;
    m.status = exiting ? 1u : 0u;
    m.processId = static_cast<std::uint32_t> (getpid());

    std::string rest = c->outbox.substr (c->outboxPos) + bridge::encode (m);
    fcntl (c->fd, F_SETFL, fcntl (c->fd, F_GETFL) & ~O_NONBLOCK);
    timeval timeout { 0, 300000 };
    setsockopt (c->fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    std::size_t sent = 0;
    while (sent < rest.size())
    {
        const auto n = ::send (c->fd, rest.data() + sent, rest.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t> (n);
        else if (! (n < 0 && errno == EINTR))
            break;
    }
}

void destroyView (Connection* c)
{
    closeList (c);
    for (auto& [id, request] : c->pendingRequests)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CLOSED, "view closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }
    c->pendingRequests.clear();

    if (c->view != nullptr)
        g_signal_handlers_disconnect_by_data (c->view, c);
    if (c->plug != nullptr)
    {
        g_signal_handlers_disconnect_by_data (c->plug, c);
        gtk_widget_destroy (c->plug);
    }
    if (c->contentManager != nullptr)
    {
        g_signal_handlers_disconnect_by_data (c->contentManager, c);
        g_object_unref (c->contentManager);
    }

    c->plug = nullptr;
    c->view = nullptr;
    c->contentManager = nullptr;
}

gboolean finishClosing (gpointer)
{
    // The last view going decides, before any answer is sent, whether the helper goes too.
    const bool exiting = stopIfUnused();

    for (auto it = helper.connections.begin(); it != helper.connections.end();)
    {
        auto* c = it->get();
        if (! c->closing)
        {
            ++it;
            continue;
        }

        destroyView (c);
        sendFinalFrames (c, exiting);
        ::close (c->fd);
        it = helper.connections.erase (it);
    }

    if (exiting)
        quit();

    return G_SOURCE_REMOVE;
}

// Never closes at once: this runs inside callbacks of the connection's own view and socket.
void beginClose (Connection* c)
{
    if (c->closing)
        return;

    c->closing = true;
    if (c->readWatch != 0)
        g_source_remove (c->readWatch);
    if (c->writeWatch != 0)
        g_source_remove (c->writeWatch);
    c->readWatch = 0;
    c->writeWatch = 0;
    g_idle_add (finishClosing, nullptr);
}
}

using namespace webhelper;

int main (int argc, char** argv)
{
    std::string dataDir;
    bool listens = false;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--data-dir") == 0 && i + 1 < argc)
            dataDir = argv[++i];
        else if (std::strcmp (argv[i], "--listen") == 0)
            listens = true;
    }

    // XEmbed is an X11 protocol; the page's zoom, set by the plug-in, does the display scaling.
    setenv ("GDK_BACKEND", "x11", 1);
    setenv ("GDK_SCALE", "1", 1);
    unsetenv ("GDK_DPI_SCALE");
    // Pages are drawn in software (see openView), so the GPU buffer-sharing renderer has nothing
    // to share; skipping it spares its start-up. A value the user set stays.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    if (fcntl (bridge::helperSocketFd, F_GETFD) < 0)
        return 2;

    if (listens && ! dataDir.empty() && fcntl (bridge::helperListenFd, F_GETFD) >= 0)
    {
        helper.listener = bridge::helperListenFd;
        helper.folder = open (dataDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        fcntl (helper.listener, F_SETFD, FD_CLOEXEC);
        fcntl (helper.listener, F_SETFL, fcntl (helper.listener, F_GETFL) | O_NONBLOCK);
    }

    if (! gtk_init_check (&argc, &argv))
        return 1;

    XSetErrorHandler (onXError);

    WebKitWebsiteDataManager* dataManager = nullptr;
    if (! dataDir.empty())
    {
        const auto cacheDir = dataDir + "/Cache";
        dataManager = webkit_website_data_manager_new ("base-data-directory", dataDir.c_str(),
                                                       "base-cache-directory", cacheDir.c_str(),
                                                       nullptr);
    }
    else
    {
        dataManager = webkit_website_data_manager_new_ephemeral();
    }

    // One context, and with it one network process and one storage, for every view.
    helper.context = webkit_web_context_new_with_website_data_manager (dataManager);
    webkit_web_context_register_uri_scheme (helper.context, bridge::scheme, onSchemeRequest, nullptr, nullptr);
    // A secure scheme gives the page a real, stable origin, and with it local storage.
    auto* security = webkit_web_context_get_security_manager (helper.context);
    webkit_security_manager_register_uri_scheme_as_secure (security, bridge::scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, bridge::scheme);

    addConnection (bridge::helperSocketFd);
    if (helper.listener >= 0)
        helper.acceptWatch = g_unix_fd_add (helper.listener, G_IO_IN, onAcceptable, nullptr);

    if (! helper.quitting)
        gtk_main();

    for (auto& c : helper.connections)
    {
        destroyView (c.get());
        ::close (c->fd);
    }
    helper.connections.clear();

    if (helper.listener >= 0)
    {
        ::close (helper.listener);
        unlinkat (helper.folder, bridge::helperSocketName, 0);
    }

    g_object_unref (helper.context);
    g_object_unref (dataManager);
    return 0;
}
