// The web view component: reaches the data folder's browser helper (starting it if needed), embeds
// its window with XEmbed and carries the bridge's frames over a socket read on the message thread.
#include "editor/webview/WebView.h"
#include "editor/webview/BridgeJson.h"
#include "editor/webview/BridgeProtocol.h"
#include "editor/webview/HelperProcess.h"
#include "editor/webview/XErrorFilter.h"
#include "editor/webview/XWindowState.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // Beyond this much unsent output (a helper that has stopped reading) events are dropped
    // rather than queued; resource answers are always queued.
    constexpr std::size_t maxPendingOutput = 8u << 20;
    // Per read callback, so a helper that never stops talking cannot hold the message thread.
    constexpr std::size_t maxReadPerCallback = 4u << 20;
    // How long a helper that was told to go may take to close its browser before it is killed.
    constexpr int helperExitGraceMs = 1000;

    // The embedded plug window. It paints nothing, so whatever lies beneath (the editor's own
    // drawing) shows until the page has drawn itself.
    struct EmbeddedWindow : juce::XEmbedComponent
    {
        explicit EmbeddedWindow (unsigned long window) : XEmbedComponent (window, true, false)
        {
            setOpaque (false);
        }

        void paint (juce::Graphics&) override {}
    };

    juce::String fromUtf8 (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
    }

    void locateThisCode() {}
}

struct WebView::Impl : private juce::Timer,
                       private juce::ComponentPeer::ScaleFactorListener
{
    Impl (WebView& o, const Options& opts) : owner (o), options (opts), watcher (o, *this), visibilityCheck (*this)
    {
        start();
        visibilityCheck.startTimer (visibilityCheckMs);
    }

    ~Impl() override
    {
        *alive = false;
        stopTimer();
        visibilityCheck.stopTimer();
        owner.onPageVisibilityChange = nullptr;
        detachFromPeer();
        retireEmbed();
        closeConnection (Ending::byUs, helperExitGraceMs);

        if (holdsXErrorFilter)
            bridge::releaseXErrorFilter();
    }

    //==========================================================================================
    void start()
    {
        const auto helper = options.helperExecutable != juce::File() ? options.helperExecutable
                                                                     : getDefaultHelperExecutable();
        if (! helper.existsAsFile())
            return;

        const auto dataFolder = options.dataFolder != juce::File() ? options.dataFolder
                                                                   : getDefaultDataFolder();
        dataFolder.createDirectory();

        // One helper per data folder hosts every view on it, so all pages share one storage.
        const auto connection = bridge::connectOrSpawn (helper.getFullPathName().toStdString(),
                                                        dataFolder.getFullPathName().toStdString());
        if (connection.socket < 0)
            return;

        child = { connection.pid, connection.socket };
        helperPid = connection.pid;
        connected = true;
        juce::LinuxEventLoop::registerFdCallback (child.socket, [this, token = alive] (int)
        {
            if (*token)
                readAvailable();
        });

        bridge::Message open;
        open.type = bridge::MessageType::open;
        open.status = options.nativeIntegration ? 1u : 0u;
        send (bridge::encode (open), false);
    }

    enum class Ending { byUs, byHelper, broken };

    // byUs: tells the helper this view is going and waits (bounded) for its answer; a helper we
    // started and that exits with our view is reaped, killed if it outstays the grace time.
    // byHelper: it closed our connection or died; one we started is reaped if it has exited.
    // broken: it broke the protocol; one we started that does not exit at once is killed.
    void closeConnection (Ending ending, int graceMs)
    {
        bool helperExits = ending != Ending::byHelper;

        if (child.socket >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (child.socket);

            if (ending == Ending::byUs)
                helperExits = awaitClosedAnswer (graceMs);

            ::close (child.socket);
            child.socket = -1;
        }

        connected = false;
        embedded = false;
        outbox.clear();
        outboxPos = 0;

        if (helperPid > 0 && bridge::isRememberedChild (helperPid))
        {
            if (helperExits)
            {
                bridge::reapChild (helperPid, ending == Ending::byUs ? graceMs : 200);
                bridge::forgetChild (helperPid);
            }
            else if (bridge::waitForExit (helperPid, ending == Ending::byHelper ? 200 : 0))
            {
                bridge::forgetChild (helperPid);
            }
        }

        helperPid = -1;
        child = {};
        bridge::reapExitedChildren();
    }

    // Half-closes the socket and reads until the helper answers or the connection ends. True when
    // the helper is exiting (its answer, or no answer at all); false while it serves other views.
    bool awaitClosedAnswer (int timeoutMs)
    {
        ::shutdown (child.socket, SHUT_WR);
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        for (;;)
        {
            bridge::Message m;
            bridge::FrameDecoder::Result r;

            while ((r = decoder.next (m)) == bridge::FrameDecoder::Result::message)
            {
                if (m.type == bridge::MessageType::closed)
                {
                    if (helperPid <= 0)
                        helperPid = static_cast<pid_t> (m.processId);
                    return m.status != 0;
                }
            }

            if (r == bridge::FrameDecoder::Result::malformed)
                return true;

            const auto left = end - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0)
                return true;

            pollfd p { child.socket, POLLIN, 0 };
            if (::poll (&p, 1, (int) std::ceil (left)) <= 0)
                continue;

            char buffer[65536];
            const auto n = ::read (child.socket, buffer, sizeof (buffer));
            if (n > 0)
                decoder.append (buffer, static_cast<std::size_t> (n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                return true;
        }
    }

    // The helper went away or broke the protocol: back to the fallback drawing.
    void disconnect (Ending ending)
    {
        if (! connected)
            return;

        stopTimer();
        retireEmbed();
        closeConnection (ending, 200);
    }

    //==========================================================================================
    void readAvailable()
    {
        char buffer[65536];
        std::size_t total = 0;
        bool ended = false;

        while (total < maxReadPerCallback)
        {
            const auto n = ::read (child.socket, buffer, sizeof (buffer));

            if (n > 0)
            {
                decoder.append (buffer, static_cast<std::size_t> (n));
                total += static_cast<std::size_t> (n);
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            ended = ! (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }

        const auto token = alive;
        bridge::Message message;

        for (;;)
        {
            const auto result = decoder.next (message);

            if (result == bridge::FrameDecoder::Result::needMore)
                break;

            if (result == bridge::FrameDecoder::Result::malformed)
            {
                disconnect (Ending::broken);
                return;
            }

            handle (message);

            // A listener may have deleted the component, or a failed write closed the connection.
            if (! *token || ! connected)
                return;
        }

        if (ended)
            disconnect (Ending::byHelper);
    }

    void handle (const bridge::Message& m)
    {
        // Messages meant for the helper are ignored if they ever come back.
        if (m.type == bridge::MessageType::ready)
            embed (m.window);
        else if (m.type == bridge::MessageType::pageEvent)
            handlePageEvent (m.text);
        else if (m.type == bridge::MessageType::resourceRequest)
            answerResourceRequest (m);
    }

    void embed (std::uint64_t window)
    {
        if (embedded || window == 0)
            return;

        embedded = true;

        if (! holdsXErrorFilter)
        {
            bridge::acquireXErrorFilter();
            holdsXErrorFilter = true;
        }

        bridge::ignoreXErrorsFor (static_cast<unsigned long> (window));
        embedWindow = std::make_unique<EmbeddedWindow> (static_cast<unsigned long> (window));
        owner.addChildComponent (*embedWindow);
        embedWindow->setBounds (owner.getLocalBounds());
        syncEmbedVisibility();
        updateZoom();
        // A new view starts on screen as far as its helper knows.
        helperShowsPage = true;
        syncPageVisibility();
    }

    // Removes the embedded window now but deletes it later: JUCE's XEmbed code posts calls to
    // itself on resize, and those must find it alive. If JUCE shuts down before the deletion
    // runs (a plug-in unloaded right after its editor closed), the window is left alone: by then
    // JUCE's X connection is gone, and deleting it would open a new one and fail there.
    void retireEmbed()
    {
        if (embedWindow == nullptr)
            return;

        embedWindow->removeClient();
        owner.removeChildComponent (embedWindow.get());
        auto* retired = embedWindow.release();
        juce::MessageManager::callAsync ([retired] { delete retired; });
    }

    // Follows this component and every parent: size, place, scale, window and visibility.
    struct Watcher : juce::ComponentMovementWatcher
    {
        Watcher (WebView& view, Impl& i) : ComponentMovementWatcher (&view), impl (i) {}

        using ComponentMovementWatcher::componentMovedOrResized;
        using ComponentMovementWatcher::componentVisibilityChanged;

        void componentMovedOrResized (bool, bool) override { impl.geometryChanged(); }
        void componentPeerChanged() override              { impl.geometryChanged(); impl.syncPageVisibility(); }
        void componentVisibilityChanged() override        { impl.syncEmbedVisibility(); impl.syncPageVisibility(); }
        // The top-level window, among others, reports being mapped again this way.
        void componentBroughtToFront (juce::Component&) override { impl.syncPageVisibility(); }

        Impl& impl;
    };

    void geometryChanged()
    {
        if (embedWindow != nullptr)
        {
            embedWindow->setBounds (owner.getLocalBounds());
            // A transform or scale change above this component leaves its own bounds as they
            // were, so the embedded window is told its physical size explicitly.
            embedWindow->updateEmbeddedBounds();
        }

        updateZoom();
    }

    bool isVisibleInWindow() const
    {
        for (auto* c = static_cast<const juce::Component*> (&owner); c != nullptr; c = c->getParentComponent())
            if (! c->isVisible())
                return false;
        return true;
    }

    void syncEmbedVisibility()
    {
        if (embedWindow == nullptr)
            return;

        // A hidden JUCE component does not unmap a foreign X window; taking it off the peer does.
        const bool shouldShow = isVisibleInWindow();

        if (shouldShow && embedWindow->getParentComponent() == nullptr)
            owner.addAndMakeVisible (*embedWindow);
        else if (shouldShow)
            embedWindow->setVisible (true);
        else if (embedWindow->getParentComponent() != nullptr)
            owner.removeChildComponent (embedWindow.get());
    }

    //==========================================================================================
    // Whether the page can be seen. A window manager that minimises the window or leaves it on
    // another workspace unmaps it without telling JUCE, so besides following the component the
    // window's state is checked a few times a second. The helper hears of every change and hides
    // the page from the browser engine, which then stops drawing it and running its animation
    // frames; events for a page out of sight are dropped.
    static constexpr int visibilityCheckMs = 250;

    struct VisibilityCheck : juce::Timer
    {
        explicit VisibilityCheck (Impl& i) : impl (i) {}
        void timerCallback() override { impl.syncPageVisibility(); }
        Impl& impl;
    };

    bool pageOnScreen() const
    {
        auto* peer = owner.getPeer();
        return owner.isShowing() && peer != nullptr && bridge::isWindowOnScreen (peer->getNativeHandle());
    }

    void syncPageVisibility()
    {
        const auto wasVisible = pageVisible;
        pageVisible = pageOnScreen();

        if (pageVisible != wasVisible && owner.onPageVisibilityChange)
        {
            const auto token = alive;
            owner.onPageVisibilityChange();
            if (! *token)
                return;
        }

        if (! embedded || ! connected || pageVisible == helperShowsPage)
            return;

        helperShowsPage = pageVisible;
        bridge::Message m;
        m.type = bridge::MessageType::visibility;
        m.status = pageVisible ? 1u : 0u;
        send (bridge::encode (m), false);
    }

    //==========================================================================================
    void handlePageEvent (const std::string& text)
    {
        const auto parsed = juce::JSON::parse (fromUtf8 (text));
        const auto eventId = parsed.getProperty ("eventId", {}).toString();

        if (eventId.isNotEmpty())
            dispatch (eventId, parsed.getProperty ("payload", {}));
    }

    void dispatch (const juce::String& eventId, const juce::var& payload)
    {
        const auto token = alive;

        for (std::size_t i = 0; i < options.listeners.size(); ++i)
        {
            if (options.listeners[i].first.toString() != eventId)
                continue;

            // A copy, because the listener may delete this component and with it the options.
            auto listener = options.listeners[i].second;

            if (listener)
                listener (payload);

            if (! *token)
                return;
        }
    }

    bool hasListener (const juce::String& eventId) const
    {
        for (auto& l : options.listeners)
            if (l.first.toString() == eventId && l.second)
                return true;

        return false;
    }

    void answerResourceRequest (const bridge::Message& request)
    {
        std::optional<Resource> resource;
        const auto token = alive;

        if (options.resourceProvider)
            resource = options.resourceProvider (fromUtf8 (request.text));

        if (! *token)
            return;

        bridge::Message reply;
        reply.type = bridge::MessageType::resource;
        reply.requestId = request.requestId;

        if (resource.has_value())
        {
            reply.status = 200;
            reply.text = resource->mimeType.isNotEmpty() ? resource->mimeType.toStdString()
                                                         : std::string ("application/octet-stream");
            reply.body.assign (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        }
        else
        {
            reply.status = 404;
            reply.text = "text/plain";
            reply.body = "Not found";
        }

        if (options.allowedOrigin.has_value())
            reply.header = options.allowedOrigin->toStdString();

        send (bridge::encode (reply), false);
    }

    //==========================================================================================
    bool emit (const juce::Identifier& eventId, const juce::var& payload)
    {
        if (! embedded || ! connected || ! pageVisible || ! owner.isShowing())
            return false;

        if (outbox.size() - outboxPos > maxPendingOutput)
            return false;

        bridge::Message m;
        m.type = bridge::MessageType::emit;
        m.text = eventId.toString().toStdString();
        m.body = bridge::toJson (payload);
        send (bridge::encode (m), true);
        return connected;
    }

    void navigate (const juce::String& url)
    {
        bridge::Message m;
        m.type = bridge::MessageType::navigate;
        m.text = url.toStdString();
        send (bridge::encode (m), false);
    }

    // Writes what the socket takes now; the rest waits in the outbox for the timer.
    void send (std::string frame, bool droppable)
    {
        if (! connected)
            return;

        if (outboxPos < outbox.size())
        {
            if (droppable && outbox.size() - outboxPos > maxPendingOutput)
                return;

            outbox.append (frame);
            return;
        }

        outbox = std::move (frame);
        outboxPos = 0;
        flush();
    }

    void flush()
    {
        while (outboxPos < outbox.size())
        {
            const auto n = ::send (child.socket, outbox.data() + outboxPos, outbox.size() - outboxPos,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                outboxPos += static_cast<std::size_t> (n);
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                if (! isTimerRunning())
                    startTimer (2);
                return;
            }

            disconnect (Ending::byHelper);
            return;
        }

        outbox.clear();
        outboxPos = 0;
        stopTimer();
    }

    void timerCallback() override
    {
        flush();
    }

    //==========================================================================================
    // The helper's page is zoomed by the ratio of physical to logical pixels, so the page sees
    // the same CSS size at any display scale and is drawn at the screen's full resolution.
    double currentZoom() const
    {
        auto* peer = owner.getPeer();
        if (peer == nullptr || owner.getWidth() <= 0)
            return 0.0;

        const auto area = peer->getComponent().getLocalArea (&owner, owner.getLocalBounds().toFloat());
        return (double) area.getWidth() / owner.getWidth()
                 * peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();
    }

    void updateZoom()
    {
        attachToPeer();

        if (! embedded)
            return;

        const auto zoom = currentZoom();
        if (zoom <= 0.0 || std::abs (zoom - sentZoom) < 1.0e-3)
            return;

        sentZoom = zoom;
        bridge::Message m;
        m.type = bridge::MessageType::zoom;
        m.zoom = zoom;
        send (bridge::encode (m), false);
    }

    void attachToPeer()
    {
        auto* peer = owner.getPeer();
        if (peer == watchedPeer)
            return;

        detachFromPeer();
        watchedPeer = peer;
        if (watchedPeer != nullptr)
            watchedPeer->addScaleFactorListener (this);
    }

    void detachFromPeer()
    {
        if (watchedPeer != nullptr && juce::ComponentPeer::isValidPeer (watchedPeer))
            watchedPeer->removeScaleFactorListener (this);
        watchedPeer = nullptr;
    }

    void nativeScaleFactorChanged (double) override
    {
        updateZoom();
    }

    //==========================================================================================
    WebView& owner;
    Options options;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    bridge::ChildProcess child;   // pid set only when this view started the helper
    pid_t helperPid = -1;
    bool connected = false;
    bool embedded = false;
    bridge::FrameDecoder decoder;
    std::string outbox;
    std::size_t outboxPos = 0;

    Watcher watcher;
    VisibilityCheck visibilityCheck;
    bool pageVisible = true;
    bool helperShowsPage = true;
    std::unique_ptr<EmbeddedWindow> embedWindow;
    bool holdsXErrorFilter = false;
    juce::ComponentPeer* watchedPeer = nullptr;
    double sentZoom = 0.0;
};

//==============================================================================================
WebView::Options WebView::Options::withNativeIntegrationEnabled (bool enabled) const { auto o = *this; o.nativeIntegration = enabled; return o; }
WebView::Options WebView::Options::withResourceProvider (ResourceProvider p, std::optional<juce::String> origin) const { auto o = *this; o.resourceProvider = std::move (p); o.allowedOrigin = std::move (origin); return o; }
WebView::Options WebView::Options::withEventListener (const juce::Identifier& id, EventListener l) const { auto o = *this; o.listeners.emplace_back (id, std::move (l)); return o; }
WebView::Options WebView::Options::withDataFolder (const juce::File& f) const { auto o = *this; o.dataFolder = f; return o; }
WebView::Options WebView::Options::withHelperExecutable (const juce::File& f) const { auto o = *this; o.helperExecutable = f; return o; }

WebView::WebView (const Options& options)
{
    setOpaque (false);
    impl = std::make_unique<Impl> (*this, options);
}

WebView::~WebView()
{
    impl.reset();
}

void WebView::goToURL (const juce::String& url)
{
    impl->navigate (url);
}

juce::String WebView::getResourceProviderRoot()
{
    return bridge::resourceRoot;
}

bool WebView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    return impl->emit (eventId, payload);
}

bool WebView::isPageVisible() const
{
    return impl->pageVisible && isShowing();
}

bool WebView::isBrowserRunning() const
{
    return impl->connected;
}

juce::File WebView::getDefaultDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Quendle Audio")
               .getChildFile ("Tavrin Sampler")
               .getChildFile ("WebView");
}

juce::File WebView::getDefaultHelperExecutable()
{
    // The object that holds this code: the plug-in's .so inside its bundle, or the executable.
    // A host's own executable would be the wrong place to look.
    Dl_info info {};
    if (dladdr (reinterpret_cast<const void*> (&locateThisCode), &info) != 0
         && info.dli_fname != nullptr && info.dli_fname[0] == '/')
    {
        // Through any symbolic link to the file itself, where the helper was copied beside it.
        if (char* real = realpath (info.dli_fname, nullptr))
        {
            const auto file = juce::File (juce::String::fromUTF8 (real));
            std::free (real);
            return file.getSiblingFile (bridge::helperFileName);
        }
    }

    // For the main program dladdr gives argv[0], which may be relative to a former directory.
    return juce::File ("/proc/self/exe").getLinkedTarget().getSiblingFile (bridge::helperFileName);
}

bool WebView::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty() && impl->hasListener ("dropPath");
}

void WebView::filesDropped (const juce::StringArray& files, int, int)
{
    if (files.isEmpty())
        return;

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("path", files[0]);
    impl->dispatch ("dropPath", juce::var (payload));
}
