// The drop side of the X drag-and-drop protocol (XDND, version 5) for windows of JUCE's own X
// connection. The protocol's messages and the drop's data reach the framework's event loop; a hook
// in Xlib's event conversion takes the ones for the windows registered here before the framework
// sees them, and they are handled on the message thread. Messages for other windows, and every
// other event, go on as before.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlibint.h>
#undef min
#undef max

#include "editor/webview/XdndTarget.h"
#include "editor/webview/BridgeProtocol.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace bridge
{
namespace
{
constexpr long protocolVersion = 5;
// How long a source may take to hand over a drop's data, or to say it will not, before the drop
// counts as one whose data never came.
constexpr int dataTimeoutMs = 5000;

struct Atoms
{
    explicit Atoms (::Display* d)
    {
        auto get = [d] (const char* name) { return XInternAtom (d, name, False); };
        aware = get ("XdndAware");
        enter = get ("XdndEnter");
        position = get ("XdndPosition");
        status = get ("XdndStatus");
        leave = get ("XdndLeave");
        drop = get ("XdndDrop");
        finished = get ("XdndFinished");
        selection = get ("XdndSelection");
        typeList = get ("XdndTypeList");
        actionCopy = get ("XdndActionCopy");
        incr = get ("INCR");
        property = get ("TAVRIN_XDND_DATA");
        uriList = get ("text/uri-list");
        // Text, best first.
        texts[0] = get ("UTF8_STRING");
        texts[1] = get ("text/plain;charset=utf-8");
        texts[2] = get ("text/plain");
        texts[3] = XA_STRING;
    }

    Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy, incr, property, uriList;
    Atom texts[4];
};

::Display* frameworkDisplay()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowing != nullptr ? windowing->getDisplay() : nullptr;
}

//==============================================================================================
// The registered windows and the events taken for them. The hook runs inside Xlib with the
// display locked, on whatever thread reads events: it only copies the event into the queue.
struct Registry
{
    std::mutex lock;
    std::map<Window, XdndTarget::Impl*> targets;
    std::deque<XEvent> queue;
    ::Display* display = nullptr;
    std::unique_ptr<Atoms> atoms;
    using WireProc = Bool (*) (::Display*, XEvent*, xEvent*);
    WireProc previous[LASTEvent] {};
    bool hooked = false;
};

Registry& registry()
{
    static Registry r;
    return r;
}

void drainQueue();

bool wanted (Registry& r, const XEvent& e)
{
    const auto& a = *r.atoms;

    if (e.type == ClientMessage)
    {
        const auto type = e.xclient.message_type;
        return (type == a.enter || type == a.position || type == a.leave || type == a.drop)
            && r.targets.count (e.xclient.window) != 0;
    }

    // The drop's data, or the source's refusal to convert it, which names no property.
    if (e.type == SelectionNotify)
        return (e.xselection.property == a.property || (e.xselection.property == None && e.xselection.selection == a.selection))
            && r.targets.count (e.xselection.requestor) != 0;

    if (e.type == PropertyNotify)
        return e.xproperty.atom == a.property && r.targets.count (e.xproperty.window) != 0;

    return false;
}

template <int type>
Bool convert (::Display* d, XEvent* out, xEvent* wire)
{
    auto& r = registry();
    const auto result = r.previous[type] (d, out, wire);

    if (result == False)
        return result;

    {
        std::lock_guard<std::mutex> guard (r.lock);
        if (! wanted (r, *out))
            return result;
        r.queue.push_back (*out);
    }

    juce::MessageManager::callAsync (drainQueue);
    return False;
}

void hook (Registry& r)
{
    if (r.hooked)
        return;

    // Xlib's own locking covers its table of converters.
    XLockDisplay (r.display);
    r.previous[ClientMessage] = XESetWireToEvent (r.display, ClientMessage, convert<ClientMessage>);
    r.previous[SelectionNotify] = XESetWireToEvent (r.display, SelectionNotify, convert<SelectionNotify>);
    r.previous[PropertyNotify] = XESetWireToEvent (r.display, PropertyNotify, convert<PropertyNotify>);
    XUnlockDisplay (r.display);
    r.hooked = true;
}

// Puts Xlib's converters back once no window is registered, so nothing of this code stays in
// the event path of a plug-in that is about to be unloaded.
void unhook (Registry& r)
{
    if (! r.hooked)
        return;

    XLockDisplay (r.display);
    for (int type : { ClientMessage, SelectionNotify, PropertyNotify })
        XESetWireToEvent (r.display, type, r.previous[type]);
    XUnlockDisplay (r.display);
    r.hooked = false;
}
}

//==============================================================================================
struct XdndTarget::Impl : private juce::Timer
{
    Impl (Window w, Callbacks cb) : window (w), callbacks (std::move (cb)) {}

    ~Impl() override
    {
        stopTimer();
        callbacks = {};
        // A drop under way is refused; a drag over the window is left as it is (its source gets
        // no answer from a window that takes no drops any more and gives up on its own).
        if (source != None && dropping)
            finish (false);
    }

    //==========================================================================================
    void handle (const XEvent& e, const Atoms& a)
    {
        if (e.type == ClientMessage)
        {
            const auto& m = e.xclient;
            const auto from = (Window) m.data.l[0];

            if (m.message_type == a.enter)
                onEnter (m, a);
            else if (from != source)
                return;
            else if (m.message_type == a.position)
                onPosition (m, a);
            else if (m.message_type == a.leave)
                reset();
            else if (m.message_type == a.drop)
                onDrop (m, a);
        }
        else if (e.type == SelectionNotify && dropping && ! receiving)
        {
            onSelection (e.xselection, a);
        }
        else if (e.type == PropertyNotify && receiving && e.xproperty.state == PropertyNewValue)
        {
            readChunk (a);
        }
    }

    void onEnter (const XClientMessageEvent& m, const Atoms& a)
    {
        reset();

        const auto version = (long) ((unsigned long) m.data.l[1] >> 24);
        if (version < 3)
            return;

        source = (Window) m.data.l[0];
        sourceVersion = std::min (version, protocolVersion);
        type = None;

        std::vector<Atom> types;
        if ((m.data.l[1] & 1) != 0)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            Atom actual = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* list = nullptr;
            if (XGetWindowProperty (display(), source, a.typeList, 0, 256, False, XA_ATOM, &actual, &format,
                                    &count, &after, &list) == Success && list != nullptr)
            {
                if (actual == XA_ATOM && format == 32)
                    types.assign (reinterpret_cast<Atom*> (list), reinterpret_cast<Atom*> (list) + count);
                XFree (list);
            }
        }
        for (int i = 2; i < 5; ++i)
            if (m.data.l[i] != None)
                types.push_back ((Atom) m.data.l[i]);

        auto offers = [&] (Atom t) { return std::find (types.begin(), types.end(), t) != types.end(); };
        if (offers (a.uriList))
            type = a.uriList;
        else
            for (auto t : a.texts)
                if (type == None && offers (t))
                    type = t;
    }

    void onPosition (const XClientMessageEvent&, const Atoms& a)
    {
        const bool takes = type != None && callbacks.takesDrops && callbacks.takesDrops();

        if (takes != over)
        {
            over = takes;
            if (auto& f = takes ? callbacks.entered : callbacks.left)
                f();
        }

        // Ask for every move, so the answer follows the page as it becomes able or unable to take it.
        send (a.status, (over ? 1 : 0) | 2, over ? (long) a.actionCopy : (long) None);
    }

    void onDrop (const XClientMessageEvent& m, const Atoms& a)
    {
        if (! over)
        {
            dropping = true;
            finish (false);
            return;
        }

        dropping = true;
        data.clear();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XDeleteProperty (display(), window, a.property);
        XConvertSelection (display(), a.selection, type, a.property, window, (Time) m.data.l[2]);
        XFlush (display());
        startTimer (dataTimeoutMs);
    }

    void onSelection (const XSelectionEvent& e, const Atoms& a)
    {
        // The source declined to hand its data over (an item it cannot deliver): the drop ends
        // now, as one that carried nothing.
        if (e.property == None)
        {
            data.clear();
            deliver();
            return;
        }

        Atom actual = None;
        const auto chunk = readProperty (a, actual);

        if (actual == a.incr)
        {
            // Sent in parts: each part is asked for by deleting the last one; an empty part ends it.
            receiving = true;
            return;
        }

        append (chunk);
        deliver();
    }

    void readChunk (const Atoms& a)
    {
        Atom actual = None;
        const auto chunk = readProperty (a, actual);

        if (chunk.empty())
        {
            receiving = false;
            deliver();
            return;
        }

        append (chunk);
    }

    // Reads and deletes the data property (the deletion asks an incremental sender for its next part).
    std::string readProperty (const Atoms& a, Atom& actual)
    {
        std::string result;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        long offset = 0;

        for (;;)
        {
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* bytes = nullptr;
            if (XGetWindowProperty (display(), window, a.property, offset, 65536, False, AnyPropertyType,
                                    &actual, &format, &count, &after, &bytes) != Success)
                break;

            if (bytes != nullptr)
            {
                if (format == 8)
                    result.append (reinterpret_cast<const char*> (bytes), count);
                XFree (bytes);
            }

            offset += (long) (count * (unsigned long) format / 32);
            if (after == 0 || count == 0)
                break;
        }

        XDeleteProperty (display(), window, a.property);
        XFlush (display());
        return result;
    }

    // Past the limit only the first entry is kept, the one the page reads; the rest is still
    // taken from the source, so its transfer ends as it should.
    void append (const std::string& chunk)
    {
        if (cut)
            return;

        data += chunk;
        if (data.size() > maxDropText)
        {
            const auto end = data.find ('\n', data.find_first_not_of ("\r\n"));
            if (end != std::string::npos)
            {
                data = firstDropEntry (data);
                cut = true;
            }
            else if (data.size() > 2 * maxDropText)
            {
                // A single line this long names no file.
                data.clear();
                cut = true;
            }
        }
    }

    void deliver()
    {
        stopTimer();
        receiving = false;
        if (data.size() > maxDropText)
            data = firstDropEntry (data);

        const bool isUriList = type == registry().atoms->uriList;
        const std::string uriList = isUriList ? data : std::string();
        const std::string text = isUriList ? std::string() : data;
        over = false;

        // The page gives its own answer to what it cannot use; the source hears "taken" only when
        // the page got an audio file to load. A drop the owner could not pass on ends the drag
        // for it as a leave.
        const bool passedOn = callbacks.dropped && callbacks.dropped (uriList, text);
        if (! passedOn && callbacks.left)
            callbacks.left();

        finish (passedOn && isAudioFileName (droppedPath (uriList, text)));
    }

    // The source never answered: the drop ends as one that carried nothing.
    void timerCallback() override
    {
        stopTimer();
        if (dropping)
        {
            data.clear();
            deliver();
        }
    }

    void finish (bool taken)
    {
        const auto& a = *registry().atoms;
        if (sourceVersion >= 5)
            send (a.finished, taken ? 1 : 0, taken ? (long) a.actionCopy : (long) None);
        else
            send (a.finished, 0, 0);
        reset();
    }

    void reset()
    {
        stopTimer();
        const bool wasOver = over;
        source = None;
        type = None;
        over = dropping = receiving = cut = false;
        data.clear();

        if (wasOver && callbacks.left)
            callbacks.left();
    }

    void send (Atom messageType, long flags, long l4OrAction)
    {
        if (source == None)
            return;

        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = display();
        e.xclient.window = source;
        e.xclient.message_type = messageType;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) window;
        e.xclient.data.l[1] = flags;

        if (messageType == registry().atoms->status)
            e.xclient.data.l[4] = l4OrAction;
        else
            e.xclient.data.l[2] = l4OrAction;

        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSendEvent (display(), source, False, NoEventMask, &e);
        XFlush (display());
    }

    ::Display* display() const { return registry().display; }

    Window window;
    Callbacks callbacks;
    Window source = None;
    long sourceVersion = 0;
    Atom type = None;
    bool over = false, dropping = false, receiving = false, cut = false;
    std::string data;
};

namespace
{
void drainQueue()
{
    auto& r = registry();

    for (;;)
    {
        XEvent e;
        XdndTarget::Impl* target = nullptr;
        {
            std::lock_guard<std::mutex> guard (r.lock);
            if (r.queue.empty())
                return;
            e = r.queue.front();
            r.queue.pop_front();

            const auto window = e.type == ClientMessage ? e.xclient.window
                              : e.type == SelectionNotify ? e.xselection.requestor
                              : e.xproperty.window;
            const auto it = r.targets.find (window);
            if (it == r.targets.end())
                continue;
            target = it->second;
        }

        // Targets are registered and removed on the message thread only, as this runs.
        target->handle (e, *r.atoms);
    }
}
}

//==============================================================================================
XdndTarget::XdndTarget (unsigned long window, Callbacks callbacks)
{
    auto& r = registry();
    auto* d = frameworkDisplay();
    if (d == nullptr || window == 0)
        return;

    if (r.display != d)
    {
        // A connection the framework opened anew (it closes its last one as it shuts down).
        if (! r.targets.empty())
            return;
        r.display = d;
        r.atoms.reset();
        r.hooked = false;
    }

    impl = std::make_unique<Impl> ((Window) window, std::move (callbacks));

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (r.atoms == nullptr)
            r.atoms = std::make_unique<Atoms> (d);

        // The version announced decides whether the source reads the drop's result at its end.
        const long version = protocolVersion;
        XChangeProperty (d, (Window) window, r.atoms->aware, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&version), 1);
        XFlush (d);
    }

    {
        std::lock_guard<std::mutex> guard (r.lock);
        r.targets[(Window) window] = impl.get();
    }

    hook (r);
}

XdndTarget::~XdndTarget()
{
    if (impl == nullptr)
        return;

    auto& r = registry();
    const auto window = impl->window;
    impl.reset();

    bool last = false;
    {
        std::lock_guard<std::mutex> guard (r.lock);
        r.targets.erase (window);
        last = r.targets.empty();
        if (last)
            r.queue.clear();
    }

    // Once the framework has closed its connection, there is nothing left to undo on it.
    if (frameworkDisplay() != r.display)
    {
        r.hooked = false;
        return;
    }

    if (last)
        unhook (r);

    // The framework's own drop handling speaks its own version again.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const long frameworkVersion = 3;
    XChangeProperty (r.display, window, r.atoms->aware, XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&frameworkVersion), 1);
    XFlush (r.display);
}
}
