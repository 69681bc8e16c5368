// The browser helper of the instrument's web view: shows the page in a WebKitGTK view inside a
// GtkPlug that the plug-in embeds, and talks to the plug-in over the socket it finds on fd 3.
#include "editor/webview/BridgeProtocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The bridge as the page sees it, in place before any of the page's own scripts run. Events
// cross as JSON text: emitEvent posts it to the helper, emitByBackend receives it as a string.
const char* bridgeScript = R"JS(
(function () {
  "use strict";
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  const channel = window.webkit.messageHandlers.tavrin;
  const post = (text) => channel.postMessage(text);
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
})();
)JS";

struct Helper
{
    int fd = bridge::helperSocketFd;
    bridge::FrameDecoder decoder;
    std::string outbox;
    std::size_t outboxPos = 0;
    guint writeWatch = 0;
    bool quitting = false;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pendingRequests;
    std::uint32_t nextRequestId = 1;
};

Helper helper;
XErrorHandler gdkErrorHandler = nullptr;

// The embedder owns the window our plug sits in; when it goes first (a host that closes or dies),
// requests on our now-destroyed windows fail. GDK would exit on those; the socket closing is what
// should end this process, in order.
int onXError (Display* display, XErrorEvent* event)
{
    if (event->error_code == BadWindow || event->error_code == BadDrawable)
        return 0;

    return gdkErrorHandler != nullptr ? gdkErrorHandler (display, event) : 0;
}

void quit()
{
    if (helper.quitting)
        return;

    helper.quitting = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

gboolean onWritable (gint, GIOCondition, gpointer);

void flush()
{
    while (helper.outboxPos < helper.outbox.size())
    {
        const auto n = ::send (helper.fd, helper.outbox.data() + helper.outboxPos,
                               helper.outbox.size() - helper.outboxPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            helper.outboxPos += static_cast<std::size_t> (n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (helper.writeWatch == 0)
                helper.writeWatch = g_unix_fd_add (helper.fd, G_IO_OUT, onWritable, nullptr);
            return;
        }

        quit();
        return;
    }

    helper.outbox.clear();
    helper.outboxPos = 0;
}

gboolean onWritable (gint, GIOCondition, gpointer)
{
    helper.writeWatch = 0;
    flush();
    return G_SOURCE_REMOVE;
}

void send (const bridge::Message& m)
{
    if (helper.quitting)
        return;

    helper.outbox += bridge::encode (m);
    if (helper.writeWatch == 0)
        flush();
}

//==============================================================================================
void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto id = helper.nextRequestId++;
    helper.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

    bridge::Message m;
    m.type = bridge::MessageType::resourceRequest;
    m.requestId = id;
    m.text = bridge::resourcePathFromUri (webkit_uri_scheme_request_get_uri (request));
    send (m);
}

void answerRequest (bridge::Message& m)
{
    const auto it = helper.pendingRequests.find (m.requestId);
    if (it == helper.pendingRequests.end())
        return;

    auto* request = it->second;
    helper.pendingRequests.erase (it);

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

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);
    bridge::Message m;
    m.type = bridge::MessageType::pageEvent;
    m.text = text;
    g_free (text);
    send (m);
}

//==============================================================================================
void handle (bridge::Message& m)
{
    switch (m.type)
    {
        case bridge::MessageType::navigate:
            webkit_web_view_load_uri (helper.view, m.text.c_str());
            break;

        case bridge::MessageType::emit:
        {
            const auto script = bridge::buildEmitScript (m.text, m.body);
            webkit_web_view_evaluate_javascript (helper.view, script.data(), static_cast<gssize> (script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        }

        case bridge::MessageType::resource:
            answerRequest (m);
            break;

        case bridge::MessageType::zoom:
            if (m.zoom > 0.1 && m.zoom < 10.0)
                webkit_web_view_set_zoom_level (helper.view, m.zoom);
            break;

        default:
            break;
    }
}

gboolean onReadable (gint fd, GIOCondition, gpointer)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n > 0)
        {
            helper.decoder.append (buffer, static_cast<std::size_t> (n));
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        // The plug-in closed its end or went away.
        quit();
        return G_SOURCE_REMOVE;
    }

    bridge::Message m;
    for (;;)
    {
        const auto r = helper.decoder.next (m);
        if (r == bridge::FrameDecoder::Result::needMore)
            break;
        if (r == bridge::FrameDecoder::Result::malformed)
        {
            quit();
            return G_SOURCE_REMOVE;
        }
        handle (m);
    }

    return G_SOURCE_CONTINUE;
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    // A blank plug would hide the editor's fallback drawing; going away shows it.
    quit();
}

gboolean onPlugDeleted (GtkWidget*, GdkEvent*, gpointer)
{
    quit();
    return TRUE;
}
}

int main (int argc, char** argv)
{
    std::string dataDir;
    bool bridgeEnabled = true;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--data-dir") == 0 && i + 1 < argc)
            dataDir = argv[++i];
        else if (std::strcmp (argv[i], "--no-bridge") == 0)
            bridgeEnabled = false;
    }

    // XEmbed is an X11 protocol; the page's zoom, set by the plug-in, does the display scaling.
    setenv ("GDK_BACKEND", "x11", 1);
    setenv ("GDK_SCALE", "1", 1);
    unsetenv ("GDK_DPI_SCALE");

    if (fcntl (helper.fd, F_GETFD) < 0)
        return 2;

    fcntl (helper.fd, F_SETFD, FD_CLOEXEC);
    fcntl (helper.fd, F_SETFL, fcntl (helper.fd, F_GETFL) | O_NONBLOCK);

    if (! gtk_init_check (&argc, &argv))
        return 1;

    gdkErrorHandler = XSetErrorHandler (onXError);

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

    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);
    webkit_web_context_register_uri_scheme (context, bridge::scheme, onSchemeRequest, nullptr, nullptr);
    // A secure scheme gives the page a real, stable origin, and with it local storage.
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, bridge::scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, bridge::scheme);

    auto* contentManager = webkit_user_content_manager_new();
    if (bridgeEnabled)
    {
        g_signal_connect (contentManager, "script-message-received::tavrin", G_CALLBACK (onScriptMessage), nullptr);
        webkit_user_content_manager_register_script_message_handler (contentManager, "tavrin");
        auto* script = webkit_user_script_new (bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (contentManager, script);
        webkit_user_script_unref (script);
    }

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", context,
                                                 "user-content-manager", contentManager,
                                                 nullptr));
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);

    // The page's own dark ground, so no white flashes before its first paint.
    GdkRGBA background { 0.024, 0.027, 0.031, 1.0 };
    webkit_web_view_set_background_color (helper.view, &background);

    helper.plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    g_signal_connect (helper.plug, "delete-event", G_CALLBACK (onPlugDeleted), nullptr);
    gtk_widget_show_all (helper.plug);

    bridge::Message ready;
    ready.type = bridge::MessageType::ready;
    ready.window = static_cast<std::uint64_t> (gtk_plug_get_id (GTK_PLUG (helper.plug)));
    send (ready);

    g_unix_fd_add (helper.fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);

    if (! helper.quitting)
        gtk_main();

    for (auto& [id, request] : helper.pendingRequests)
        g_object_unref (request);
    helper.pendingRequests.clear();

    gtk_widget_destroy (helper.plug);
    g_object_unref (contentManager);
    g_object_unref (context);
    g_object_unref (dataManager);
    return 0;
}
