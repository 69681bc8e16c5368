// The web view component: reaches the data folder's browser helper (starting it if needed), embeds
// its window with XEmbed and carries the bridge's frames over a socket read on the message thread.
#include "editor/webview/WebView.h"
#include "editor/webview/BridgeJson.h"
#include "editor/webview/BridgeProtocol.h"
#include "editor/webview/HelperProcess.h"
#include "editor/webview/XErrorFilter.h"
#include "editor/webview/XdndTarget.h"
#include "editor/webview/XWindowState.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // Beyond this much unsent output (a helper that has stopped reading) events are dropped
    // rather than queued; resource answers are always queued.
    constexpr std::size_t maxPendingOutput = 8u << 20;
    // Per read callback, so a helper that never stops talking cannot hold the message thread.
    constexpr std::size_t maxReadPerCallback = 4u << 20;
    // How long a helper that was told to go may take to answer, and then to close its browser,
    // before it is killed.
    constexpr double helperExitGraceMs = 1000.0;
    // A helper that died or broke the protocol is started again after a short pause, at most this
    // many times in any minute, so a helper that keeps failing cannot become a storm of starts.
    constexpr double restartDelayMs = 200.0;
    constexpr std::size_t maxRestartsPerMinute = 3;
    // While the folder's lock is busy the start is tried again this often; after the limit the
    // view starts a helper of its own rather than wait any longer.
    constexpr int connectRetryMs = 20;
    constexpr double connectBusyLimitMs = 2000.0;

    // How long the page keeps the keyboard, as far as it knows, after the keyboard went to its
    // host's own window during what may be a click on the page (see EmbeddedWindow::focusLost).
    constexpr int focusReturnMs = 400;

    // The embedded plug window. It paints nothing, so whatever lies beneath (the editor's own
    // drawing) shows until the page has drawn itself.
    struct EmbeddedWindow : juce::XEmbedComponent,
                            private juce::Timer
    {
        explicit EmbeddedWindow (unsigned long window) : XEmbedComponent (window, true, false)
        {
            setOpaque (false);
        }

        void paint (juce::Graphics&) override {}

        // Some hosts' windows take the keyboard on every click inside them: the window manager
        // focuses the window the click lands in, and the host's toolkit puts the keyboard on a window
        // of its own there. For a click on the page, the page takes the keyboard back as the press
        // reaches it. Told of the loss meanwhile, the page would lose and regain the keyboard within
        // the click and end every held key and gesture as if the user had gone elsewhere. So when
        // the keyboard goes to another window of the same top-level window while the pointer is over
        // the page, the page hears of it only if it has not taken the keyboard back a moment later.
        // The framework hears of a loss only when it reads its X events, which a busy host may leave
        // for a while: by then the page may hold the keyboard again, and the loss is held the same
        // way (the framework's word that it came back follows). Any other loss reaches it at once.
        void focusLost (FocusChangeType cause) override
        {
            if (lossMayBeVoid())
            {
                heldLoss = cause;
                startTimer (focusReturnMs);
                return;
            }

            stopTimer();
            XEmbedComponent::focusLost (cause);
        }

        void focusGained (FocusChangeType cause) override
        {
            // A loss held back is void: the page never heard of it.
            stopTimer();
            XEmbedComponent::focusGained (cause);
        }

    private:
        bool lossMayBeVoid()
        {
            if (getPeer() == nullptr)
                return false;

            const auto place = bridge::focusPlace (getHostWindowID());
            return place == bridge::FocusPlace::within
                || (place == bridge::FocusPlace::elsewhereInTopLevel
                    && getScreenBounds().contains (juce::Desktop::getMousePosition()));
        }

        void timerCallback() override
        {
            stopTimer();

            if (! hasKeyboardFocus (false))
            {
                XEmbedComponent::focusLost (heldLoss);
                bridge::serveQueuedXEvents();
            }
        }

        FocusChangeType heldLoss = focusChangedDirectly;
    };

    juce::String fromUtf8 (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
    }

    void locateThisCode() {}

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    pid_t peerProcess (int socket)
    {
        ucred credentials {};
        socklen_t size = sizeof (credentials);
        return ::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : -1;
    }

    // Helpers this process started, after the view that talked to them has gone. Closing a view
    // never waits for its helper: its connection is handed over here, read from a timer until
    // the helper answers (exiting, or going on for other views) or the connection ends, and a
    // helper that exits is reaped; one that outstays the grace time is killed. Helpers that go on
    // serving others are reaped whenever they end while this process runs.
    class RetiredHelpers : private juce::Timer,
                           public juce::DeletedAtShutdown
    {
    public:
        enum class Wait
        {
            forAnswer,   // the socket's sending side is shut; the helper answers, then closes it
            forExit,     // it exits: reaped, or killed after the grace time
            watch        // it may go on for others: reaped if it ends, never killed
        };

        static void add (pid_t pid, int socket, bridge::FrameDecoder decoder, Wait wait)
        {
            if (instance == nullptr)
                instance = new RetiredHelpers();

            const auto grace = wait == Wait::watch ? 10.0 * helperExitGraceMs : helperExitGraceMs;
            instance->retired.push_back ({ pid, socket, std::move (decoder), wait, nowMs() + grace, false });
            instance->startTimer (10);
        }

    private:
        struct Retired
        {
            pid_t pid;
            int socket;
            bridge::FrameDecoder decoder;
            Wait wait;
            double deadline;
            bool killed;
        };

        ~RetiredHelpers() override
        {
            // A quitting application gives its helpers the usual grace time to close their
            // browsers; a host that unloads the plug-in is not kept waiting for them.
            const auto budget = juce::JUCEApplicationBase::isStandaloneApp() ? 2.0 * helperExitGraceMs + 500.0 : 50.0;
            const auto end = nowMs() + budget;

            while (! retired.empty() && nowMs() < end)
            {
                step();
                if (! retired.empty())
                    ::usleep (5000);
            }

            for (auto& r : retired)
                if (r.socket >= 0)
                    ::close (r.socket);

            instance = nullptr;
        }

        void timerCallback() override
        {
            step();

            if (retired.empty())
                stopTimer();
        }

        void step()
        {
            const auto now = nowMs();

            for (auto it = retired.begin(); it != retired.end();)
                it = advance (*it, now) ? retired.erase (it) : std::next (it);

            bridge::reapExitedChildren();
        }

        // True once nothing is left to do for this helper.
        bool advance (Retired& r, double now)
        {
            if (r.wait == Wait::forAnswer)
            {
                const auto answer = readAnswer (r);

                if (answer == Answer::none && now < r.deadline)
                    return false;

                ::close (r.socket);
                r.socket = -1;
                r.wait = answer == Answer::goesOn ? Wait::watch : Wait::forExit;
                r.deadline = now + (r.wait == Wait::watch ? 10.0 * helperExitGraceMs : helperExitGraceMs);
            }

            if (bridge::hasExited (r.pid))
            {
                bridge::forgetChild (r.pid);
                return true;
            }

            if (now < r.deadline)
                return false;

            if (r.wait == Wait::forExit && ! r.killed)
            {
                ::kill (r.pid, SIGKILL);
                r.killed = true;
                r.deadline = now + 500.0;
                return false;
            }

            // Still running: it stays remembered and is reaped by a later look.
            return true;
        }

        enum class Answer { none, exits, goesOn };

        static Answer readAnswer (Retired& r)
        {
            for (;;)
            {
                bridge::Message m;
                bridge::FrameDecoder::Result result;

                while ((result = r.decoder.next (m)) == bridge::FrameDecoder::Result::message)
                    if (m.type == bridge::MessageType::closed)
                        return m.status != 0 ? Answer::exits : Answer::goesOn;

                if (result == bridge::FrameDecoder::Result::malformed)
                    return Answer::exits;

                char buffer[65536];
                const auto n = ::read (r.socket, buffer, sizeof (buffer));

                if (n > 0)
                    r.decoder.append (buffer, static_cast<std::size_t> (n));
                else if (n < 0 && errno == EINTR)
                    continue;
                else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return Answer::none;
                else
                    return Answer::exits;   // the connection ended without an answer
            }
        }

        std::vector<Retired> retired;
        static inline RetiredHelpers* instance = nullptr;
    };
}

struct WebView::Impl : private juce::Timer,
                       private juce::ComponentPeer::ScaleFactorListener
{
    Impl (WebView& o, const Options& opts) : owner (o), options (opts), watcher (o, *this), visibilityCheck (*this)
    {
        bridge::installXErrorFilter();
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
        closeConnection (Ending::byUs);
    }

    //==========================================================================================
    // Reaches the folder's helper, or starts it. Never waits long: while another process holds
    // the folder for a moment the attempt is repeated from a timer.
    void start()
    {
        if (connected)
            return;

        const auto helper = options.helperExecutable != juce::File() ? options.helperExecutable
                                                                     : getDefaultHelperExecutable();
        if (! helper.existsAsFile())
            return;

        const auto dataFolder = options.dataFolder != juce::File() ? options.dataFolder
                                                                   : getDefaultDataFolder();
        dataFolder.createDirectory();

        if (busySince <= 0.0)
            busySince = nowMs();

        // One helper per data folder hosts every view on it, so all pages share one storage.
        const auto connection = bridge::connectOrSpawn (helper.getFullPathName().toStdString(),
                                                        dataFolder.getFullPathName().toStdString(),
                                                        2, nowMs() - busySince > connectBusyLimitMs);
        if (connection.busy)
        {
            later (connectRetryMs, [this] { start(); });
            return;
        }

        busySince = 0.0;

        // A helper that cannot be started leaves the fallback drawing in place.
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
        if (options.readyEvent.isValid())
            open.text = options.readyEvent.toString().toStdString();
        send (bridge::encode (open), false);

        // A view that lost its helper shows the same page again in the new one.
        if (currentUrl.isNotEmpty())
            sendNavigate();
    }

    // Runs f on the message thread after ms, unless this view has gone by then.
    void later (int ms, std::function<void()> f)
    {
        juce::Timer::callAfterDelay (ms, [token = alive, f = std::move (f)]
        {
            if (*token)
                f();
        });
    }

    enum class Ending { byUs, byHelper, broken };

    // Closes this view's connection at once. A helper this process started is handed to
    // RetiredHelpers, which reaps it: after we end the view it answers whether it exits with it;
    // after it ended the connection itself (or broke the protocol) it may still serve other
    // views, so it is only reaped if it ends.
    void closeConnection (Ending ending)
    {
        if (child.socket >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (child.socket);

            // Another view of this process may have started the helper this one joined.
            const auto pid = helperPid > 0 ? helperPid : peerProcess (child.socket);
            const bool ours = pid > 0 && bridge::isRememberedChild (pid);

            if (ours && ending == Ending::byUs && ::shutdown (child.socket, SHUT_WR) == 0)
            {
                RetiredHelpers::add (pid, child.socket, std::move (decoder), RetiredHelpers::Wait::forAnswer);
            }
            else
            {
                ::close (child.socket);

                if (ours)
                    RetiredHelpers::add (pid, -1, {}, RetiredHelpers::Wait::watch);
            }
        }

        connected = false;
        embedded = false;
        pageReady = pageInDrag = false;
        decoder = {};
        outbox.clear();
        outboxPos = 0;
        sentZoom = 0.0;
        helperPid = -1;
        child = {};
        bridge::reapExitedChildren();
    }

    // The helper went away or broke the protocol: the fallback drawing shows until a new helper
    // (or the same one, for a broken connection) shows the page again.
    void disconnect (Ending ending)
    {
        if (! connected)
            return;

        stopTimer();
        retireEmbed();
        closeConnection (ending);
        scheduleRestart();
    }

    void scheduleRestart()
    {
        const auto now = nowMs();
        restarts.erase (std::remove_if (restarts.begin(), restarts.end(), [now] (double t) { return t < now - 60000.0; }),
                        restarts.end());

        // At most a few starts in any minute; past that, the next waits until the oldest is a
        // minute old.
        const auto at = restarts.size() < maxRestartsPerMinute ? now + restartDelayMs
                                                                : restarts.front() + 60000.0;
        restarts.push_back (at);
        later ((int) std::ceil (at - now), [this] { start(); });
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
        else if (m.type == bridge::MessageType::pageLoading)
            pageReady = pageInDrag = false;
        else if (m.type == bridge::MessageType::fileDrag && m.status <= (std::uint32_t) bridge::DragPhase::drop)
            forwardDrag ((bridge::DragPhase) m.status, fromUtf8 (m.text), fromUtf8 (m.body));
    }

    void embed (std::uint64_t window)
    {
        if (embedded || window == 0)
            return;

        embedded = true;
        pageReady = pageInDrag = false;
        bridge::installXErrorFilter();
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

        void timerCallback() override
        {
            // The check asks the X server, and whatever its answer brought along is served here; the
            // view may be gone after the sync (a listener may delete it), the serving needs nothing of it.
            impl.syncPageVisibility();
            bridge::serveQueuedXEvents();
        }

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

        if (pageVisible)
            endOwedDrag();
    }

    //==========================================================================================
    void handlePageEvent (const std::string& text)
    {
        const auto parsed = juce::JSON::parse (fromUtf8 (text));
        const auto eventId = parsed.getProperty ("eventId", {}).toString();

        if (eventId.isNotEmpty() && options.readyEvent.isValid() && eventId == options.readyEvent.toString())
            pageReady = true;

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

    //==========================================================================================
    // Drags from other programs go to the page, which handles them as its own drag events. Only
    // a page that can take events (see canEmit) and listens already can take one; otherwise the
    // window refuses the drag, so its source never believes a lost drop was taken.
    bool takesDrags() const { return canEmit() && (pageReady || ! options.readyEvent.isValid()); }

    // True when the event went on its way to the page.
    bool forwardDrag (bridge::DragPhase phase, const juce::String& uriList = {}, const juce::String& text = {})
    {
        dragOver = phase == bridge::DragPhase::enter;

        // A drag the page still takes to be over it ends before another one starts.
        if (phase == bridge::DragPhase::enter && pageInDrag && ! emitDrag (bridge::DragPhase::leave))
            return false;

        return emitDrag (phase, uriList, text);
    }

    bool emitDrag (bridge::DragPhase phase, const juce::String& uriList = {}, const juce::String& text = {})
    {
        static constexpr const char* types[] = { "enter", "leave", "drop" };

        auto* payload = new juce::DynamicObject();
        payload->setProperty ("type", types[(std::size_t) phase]);

        if (phase == bridge::DragPhase::drop)
        {
            payload->setProperty ("uriList", uriList);
            payload->setProperty ("text", text);
        }

        const bool sent = emit (fileDragEvent, juce::var (payload));
        if (sent)
            pageInDrag = phase == bridge::DragPhase::enter;
        return sent;
    }

    // Every drag the page heard of ends for it in "drop" or "leave". One whose end it could not
    // be told at that moment (out of sight, or the way to it jammed) is told "leave" as soon as
    // it can take events again; a page loaded anew has heard of no drag. Called whenever the
    // page may have become able to take events.
    void endOwedDrag()
    {
        if (pageInDrag && ! dragOver)
            emitDrag (bridge::DragPhase::leave);
    }

    // Drags over the window from other programs: answered here rather than by the framework, which
    // would tell every source "accepted" whether or not the page could take the drop. The whole
    // window takes them (in the standalone, its title bar too): it is the instrument's.
    void updateDropTarget (juce::ComponentPeer* peer)
    {
        const auto window = peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
        if (window == dropWindow)
            return;

        dropTarget.reset();
        dropWindow = window;
        if (window == 0)
            return;

        bridge::XdndTarget::Callbacks callbacks;
        callbacks.takesDrops = [this] { return takesDrags(); };
        callbacks.entered = [this] { forwardDrag (bridge::DragPhase::enter); };
        callbacks.left = [this] { forwardDrag (bridge::DragPhase::leave); };
        callbacks.dropped = [this] (const std::string& uriList, const std::string& text)
        {
            return takesDrags() && forwardDrag (bridge::DragPhase::drop, fromUtf8 (uriList), fromUtf8 (text));
        };
        dropTarget = std::make_unique<bridge::XdndTarget> (window, std::move (callbacks));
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
    // Whether an event sent now reaches the page: it is shown, and the way to it is not jammed.
    bool canEmit() const
    {
        return embedded && connected && pageVisible && owner.isShowing() && outbox.size() - outboxPos <= maxPendingOutput;
    }

    bool emit (const juce::Identifier& eventId, const juce::var& payload)
    {
        if (! canEmit())
            return false;

        bridge::Message m;
        m.type = bridge::MessageType::emit;
        m.text = eventId.toString().toStdString();
        m.body = bridge::toJson (payload);
        return send (bridge::encode (m), true);
    }

    void navigate (const juce::String& url)
    {
        currentUrl = url;
        pageReady = pageInDrag = false;

        if (connected)
            sendNavigate();
    }

    void sendNavigate()
    {
        bridge::Message m;
        m.type = bridge::MessageType::navigate;
        m.text = currentUrl.toStdString();
        send (bridge::encode (m), false);
    }

    // Writes what the socket takes now; the rest waits in the outbox for the timer. False when
    // the frame was dropped.
    bool send (std::string frame, bool droppable)
    {
        if (! connected)
            return false;

        if (outboxPos < outbox.size())
        {
            if (droppable && outbox.size() - outboxPos > maxPendingOutput)
                return false;

            outbox.append (frame);
            return true;
        }

        outbox = std::move (frame);
        outboxPos = 0;
        flush();
        return connected;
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

        if (connected && outbox.empty())
            endOwedDrag();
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
        updateDropTarget (peer);
    }

    void detachFromPeer()
    {
        if (watchedPeer != nullptr && juce::ComponentPeer::isValidPeer (watchedPeer))
            watchedPeer->removeScaleFactorListener (this);
        watchedPeer = nullptr;
        updateDropTarget (nullptr);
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
    bool pageReady = false;         // the page said it listens (options.readyEvent) since it was loaded
    bool pageInDrag = false;        // the page has had a drag's "enter" and not yet its drop or leave
    bool dragOver = false;          // the last drag event for the page was "enter"
    std::unique_ptr<bridge::XdndTarget> dropTarget;
    unsigned long dropWindow = 0;
    std::unique_ptr<EmbeddedWindow> embedWindow;
    juce::ComponentPeer* watchedPeer = nullptr;
    double sentZoom = 0.0;

    juce::String currentUrl;        // the page shown, loaded again by a new helper
    double busySince = 0.0;         // when the current start first found the folder busy
    std::vector<double> restarts;   // when the helper was (or will be) started again
};

//==============================================================================================
WebView::Options WebView::Options::withNativeIntegrationEnabled (bool enabled) const { auto o = *this; o.nativeIntegration = enabled; return o; }
WebView::Options WebView::Options::withResourceProvider (ResourceProvider p, std::optional<juce::String> origin) const { auto o = *this; o.resourceProvider = std::move (p); o.allowedOrigin = std::move (origin); return o; }
WebView::Options WebView::Options::withEventListener (const juce::Identifier& id, EventListener l) const { auto o = *this; o.listeners.emplace_back (id, std::move (l)); return o; }
WebView::Options WebView::Options::withDataFolder (const juce::File& f) const { auto o = *this; o.dataFolder = f; return o; }
WebView::Options WebView::Options::withPageReadyEvent (const juce::Identifier& id) const { auto o = *this; o.readyEvent = id; return o; }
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

namespace
{
    // JUCE's window gives a dropped URI list as the lines with "file://" taken out and unescaped.
    // Made URIs again, they reach the page as the file manager wrote them; a line that named
    // another machine ("file://host/path", given as "host/path") names it again, and comment
    // lines stay comments.
    juce::String uriListOf (const juce::StringArray& paths)
    {
        juce::StringArray lines;

        for (auto& p : paths)
            lines.add (p.startsWithChar ('#') ? p : juce::String::fromUTF8 (bridge::fileUriFromPath (p.toStdString()).c_str()));

        return lines.joinIntoString ("\r\n");
    }
}

bool WebView::isInterestedInFileDrag (const juce::StringArray&)  { return impl->takesDrags(); }
void WebView::fileDragEnter (const juce::StringArray&, int, int) { impl->forwardDrag (bridge::DragPhase::enter); }
void WebView::fileDragExit (const juce::StringArray&)            { impl->forwardDrag (bridge::DragPhase::leave); }

void WebView::filesDropped (const juce::StringArray& files, int, int)
{
    impl->forwardDrag (bridge::DragPhase::drop, uriListOf (files));
}

bool WebView::isInterestedInTextDrag (const juce::String&)  { return impl->takesDrags(); }
void WebView::textDragEnter (const juce::String&, int, int) { impl->forwardDrag (bridge::DragPhase::enter); }
void WebView::textDragExit (const juce::String&)            { impl->forwardDrag (bridge::DragPhase::leave); }

void WebView::textDropped (const juce::String& text, int, int)
{
    impl->forwardDrag (bridge::DragPhase::drop, {}, text);
}
