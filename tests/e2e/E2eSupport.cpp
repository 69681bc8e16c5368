// The end-to-end tests' tools: message loop, screen and text recognition, X input and drops,
// process inspection, the bridge log reader, a test tone and a pitch measurement.
#include "tests/ProcessTree.h"
#include "tests/e2e/E2eSupport.h"

#include <iostream>

#include <juce_audio_formats/juce_audio_formats.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <thread>
#include <mutex>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so the spawns below can hand this process's environment to the child, either
// copied with changes (StandaloneProcess) or whole (OwnDisplay).
extern char** environ;

namespace juce
{
    // JUCE's own step of its Linux message loop (runDispatchLoopUntil is compiled out here).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace e2e
{
namespace
{
    // A connection of the test's own, apart from the framework's, for grabs, drops and queries: to
    // the display the tests run on, or to a test's own display while that is in use.
    Display*& currentDisplay()
    {
        // Opened once, on the first call; the function returns a reference to this pointer so that
        // OwnDisplay can swap the connection every helper here uses and put the old one back. It
        // stays null when no display can be opened, which displayTestsEnabled checks.
        static Display* d = XOpenDisplay (nullptr);
        return d;
    }

    // Every helper goes through this accessor rather than keeping the pointer, so each one follows
    // a switch made by OwnDisplay.
    Display* xDisplay() { return currentDisplay(); }

    // Windows of other programs come and go while the test looks at them; an error about one that
    // has just gone is expected, and must not end the process through Xlib's default handler.
    int ignoreError (Display*, XErrorEvent*) { return 0; }

    // Scoped: the constructor installs the ignoring handler and keeps the one it replaced; the
    // destructor restores it. Xlib's error handler is one per process, so this covers every
    // connection while it lives. The default argument is evaluated at each construction, so it
    // names whichever display is current then.
    struct IgnoreXErrors
    {
        explicit IgnoreXErrors (Display* d = xDisplay()) : display (d), previous (XSetErrorHandler (ignoreError)) {}
        ~IgnoreXErrors()
        {
            // Errors for requests still in flight arrive only after a round trip; syncing first
            // makes them reach the ignoring handler rather than the one about to be restored.
            XSync (display, False);
            XSetErrorHandler (previous);
        }

        // The connection synced on destruction; KeyboardWatch passes its reader's own connection
        // here.
        Display* display;
        int (*previous) (Display*, XErrorEvent*);
    };

    // With only_if_exists False the atom is created if the server lacks it, so the result is never
    // None for a valid name.
    Atom atom (const char* name)
    {
        return XInternAtom (xDisplay(), name, False);
    }

    // The window's title: _NET_WM_NAME, else WM_NAME, which some programs also write as UTF-8.
    juce::String windowName (Display* d, Window w)
    {
        // The first property that yields a non-empty 8-bit string wins; a missing property,
        // another format or an empty title falls through to WM_NAME. At most 1024 32-bit units
        // (4096 bytes) are read.
        for (auto* property : { "_NET_WM_NAME", "WM_NAME" })
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            juce::String result;

            if (XGetWindowProperty (d, w, XInternAtom (d, property, False), 0, 1024, False, AnyPropertyType,
                                    &type, &format, &count, &after, &data) == Success && data != nullptr)
            {
                if (format == 8)
                    result = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
                XFree (data);
            }

            if (result.isNotEmpty())
                return result;
        }
        return {};
    }

    // Pre-order walk that tests the window itself before its subtree, comparing titles exactly;
    // every match is appended, so nested windows with the same title are all found.
    void collectNamed (Display* d, Window w, const juce::String& name, std::vector<unsigned long>& out)
    {
        if (windowName (d, w) == name)
            out.push_back (w);

        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // XQueryTree fails for a window that has gone during the walk; its subtree is skipped and
        // the walk carries on.
        if (XQueryTree (d, w, &rootReturn, &parent, &children, &count) == 0)
            return;

        for (unsigned int i = 0; i < count; ++i)
            collectNamed (d, children[i], name, out);

        if (children != nullptr)
            XFree (children);
    }
}

// Both conditions are needed: the variable must be set to something non-empty and the connection
// must have opened.
bool displayTestsEnabled()
{
    return juce::SystemStats::getEnvironmentVariable ("TAVRIN_DISPLAY_TESTS", {}).isNotEmpty()
        && xDisplay() != nullptr;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The condition is tested at once (nextCheck starts at now), then no more often than every
// checkEveryMs, and the deadline is tested only after it; so even a zero timeout calls done once.
// For example waitForExit(0) polls the process exactly one time. Returns true only when done
// returned true.
bool pumpUntil (const std::function<bool()>& done, double timeoutMs, double checkEveryMs)
{
    const auto end = nowMs() + timeoutMs;
    auto nextCheck = nowMs();
    for (;;)
    {
        if (nowMs() >= nextCheck)
        {
            if (done())
                return true;
            nextCheck = nowMs() + checkEveryMs;
        }
        if (nowMs() > end)
            return false;
        // One queued message is handled per pass; when nothing was pending the short sleep keeps
        // the loop from spinning a core.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            ::usleep (500);
    }
}

// Keeps the message loop running for the whole time, since its condition is never met.
void pumpFor (double ms)
{
    pumpUntil ([] { return false; }, ms);
}

//==============================================================================================
juce::Image grabScreen (juce::Rectangle<int> area)
{
    // Reads the area of the root window and takes red, green and blue from bits 16 to 23, 8 to 15
    // and 0 to 7 of each pixel value. When XGetImage fails, for example for an area off the
    // screen, the result is the cleared image of the size asked, all black.
    auto* d = xDisplay();
    IgnoreXErrors ignore;
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    auto* x = XGetImage (d, DefaultRootWindow (d), area.getX(), area.getY(),
                         (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (x == nullptr)
        return image;

    juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int i = 0; i < area.getWidth(); ++i)
        {
            const auto p = XGetPixel (x, i, y);
            bits.setPixelColour (i, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff),
                                                     (juce::uint8) ((p >> 8) & 0xff),
                                                     (juce::uint8) (p & 0xff)));
        }

    XDestroyImage (x);
    return image;
}

// TAVRIN_E2E_SHOTS names the folder when set, otherwise a folder in the temporary directory; it is
// created on each call if absent.
juce::File shotsFolder()
{
    auto path = juce::SystemStats::getEnvironmentVariable ("TAVRIN_E2E_SHOTS", {});
    auto folder = path.isNotEmpty() ? juce::File (path)
                                    : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavrin-e2e-shots");
    folder.createDirectory();
    return folder;
}

// The old file is removed first so that a failed capture leaves no stale picture under this name;
// the capture runs through run and so waits at most 10 seconds.
juce::File saveScreenshot (const juce::String& name)
{
    const auto file = shotsFolder().getChildFile (name + ".png");
    file.deleteFile();
    run ({ "import", "-window", "root", file.getFullPathName() });
    return file;
}

namespace
{
    // What the text recogniser prints for the image, run with these options.
    juce::String recognise (const juce::Image& image, const juce::StringArray& options)
    {
        // The inner scope closes the stream, so the PNG is complete on disk before the recogniser
        // opens it.
        const auto file = juce::File::createTempFile (".png");
        {
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        // One thread: on a busy machine its thread pool only waits for cores. Set for the child
        // alone, so that this may run beside other threads of the test.
        juce::StringArray command { "env", "OMP_THREAD_LIMIT=1", "tesseract", file.getFullPathName(), "stdout" };
        // The options follow "stdout", so "tsv" and other config names land where the recogniser
        // takes them.
        command.addArray (options);
        juce::ChildProcess p;
        juce::String text;
        // When the process cannot start, the text stays empty and callers see no words.
        if (p.start (command, juce::ChildProcess::wantStdOut))
            text = p.readAllProcessOutput();
        file.deleteFile();
        return text;
    }
}

// Each source pixel becomes a 3 by 3 block holding its inverted brightness: a white pixel
// (brightness 1.0) becomes 0, a black one 255. Page segmentation mode 7 reads the area as one line
// of text.
juce::String readText (const juce::Image& image, juce::Rectangle<int> area)
{
    // Dark text on a light ground, three times larger: what the recogniser reads best.
    const int scale = 3;
    juce::Image big (juce::Image::RGB, area.getWidth() * scale, area.getHeight() * scale, true);
    for (int y = 0; y < big.getHeight(); ++y)
        for (int x = 0; x < big.getWidth(); ++x)
        {
            // Integer division maps each big pixel back to its source: big x 0, 1 and 2 all read
            // area.getX().
            const auto c = image.getPixelAt (area.getX() + x / scale, area.getY() + y / scale);
            const auto v = (juce::uint8) (255 - (int) (c.getPerceivedBrightness() * 255.0f));
            big.setPixelAt (x, y, juce::Colour (v, v, v));
        }

    return recognise (big, { "--psm", "7" }).trim();
}

// The screen is grabbed once and both passes read the same shot; their words are appended
// together, so a word read by both passes appears twice, each with its own centre.
std::vector<ScreenWord> wordsOnScreen (juce::Rectangle<int> area)
{
    const auto shot = grabScreen (area);
    std::vector<ScreenWord> words;

    // Two readings of the negated screen: at twice the size cut to black and white, and at three
    // times in grey. Neither alone reads every word of a dark theme's light text.
    for (const auto& [scale, threshold] : { std::pair<int, bool> { 2, true }, std::pair<int, bool> { 3, false } })
    {
        juce::Image big (juce::Image::RGB, area.getWidth() * scale, area.getHeight() * scale, true);
        {
            const juce::Image::BitmapData from (shot, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to (big, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    auto v = 255 - (int) (from.getPixelColour (x, y).getPerceivedBrightness() * 255.0f);
                    if (threshold)
                        v = v > 178 ? 255 : 0;
                    const auto grey = juce::Colour ((juce::uint8) v, (juce::uint8) v, (juce::uint8) v);
                    for (int j = 0; j < scale; ++j)
                        for (int i = 0; i < scale; ++i)
                            to.setPixelColour (x * scale + i, y * scale + j, grey);
                }
        }

        // Mode 11 looks for scattered words anywhere in the image; the tsv output gives one row
        // per recognised element with its box.
        const auto tsv = recognise (big, { "--psm", "11", "tsv" });

        // level page block paragraph line word left top width height confidence text
        for (const auto& line : juce::StringArray::fromLines (tsv))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            // Kept only are word rows (level 5) with at least 12 fields, non-blank text and a
            // confidence of at least 20.
            if (fields.size() < 12 || fields[0] != "5" || fields[11].trim().isEmpty() || fields[10].getFloatValue() < 20.0f)
                continue;

            // The box centre in the enlarged image, divided back by the scale: left 60 and width
            // 40 at scale 2 give (60 + 20) / 2 = 40 pixels from the area's left edge.
            const auto cx = (fields[6].getIntValue() + fields[8].getIntValue() / 2) / scale;
            const auto cy = (fields[7].getIntValue() + fields[9].getIntValue() / 2) / scale;
            words.push_back ({ fields[11].trim(), area.getPosition() + juce::Point<int> { cx, cy } });
        }
    }

    return words;
}

// Counts pixels where any one channel differs by more than tolerance. Images of different sizes,
// or of zero width, count as wholly different and give 1.0.
double differingShare (const juce::Image& a, const juce::Image& b, int tolerance)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getWidth() == 0)
        return 1.0;

    juce::int64 differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs ((int) p.getRed() - (int) q.getRed()) > tolerance
                || std::abs ((int) p.getGreen() - (int) q.getGreen()) > tolerance
                || std::abs ((int) p.getBlue() - (int) q.getBlue()) > tolerance)
                ++differing;
        }

    // For example 250 differing pixels in a 100 by 100 image give 0.025.
    return (double) differing / ((double) a.getWidth() * a.getHeight());
}

//==============================================================================================
void run (const juce::StringArray& command)
{
    // Output is not captured, failure to start is silent, and the wait of up to 10 seconds blocks
    // without running the message loop.
    juce::ChildProcess p;
    if (p.start (command, 0))
        p.waitForProcessToFinish (10000);
}

// Absolute screen coordinates; like the other input helpers it waits for xdotool through run.
void mouseMove (juce::Point<int> screen)
{
    run ({ "xdotool", "mousemove", juce::String (screen.x), juce::String (screen.y) });
}

// These helpers press and release the first mouse button only.
void mouseDown() { run ({ "xdotool", "mousedown", "1" }); }
void mouseUp()   { run ({ "xdotool", "mouseup", "1" }); }
void keyDown (const juce::String& key) { run ({ "xdotool", "keydown", key }); }
void keyUp (const juce::String& key)   { run ({ "xdotool", "keyup", key }); }

// Builds a one-line URI list, ending in CR LF, from the file's full path.
bool dropFile (unsigned long target, juce::Point<int> screen, const juce::File& file, double timeoutMs)
{
    return dropUriList (target, screen, "file://" + file.getFullPathName() + "\r\n", timeoutMs);
}

// Plays an XDND source by hand: an unmapped 1 by 1 window owns XdndSelection, Enter offers
// text/uri-list alone, and Position names the screen point with the copy action. Once a Status
// accepts, the optional steps run, then Drop is sent; selection requests are answered throughout,
// and the loop ends on Finished or the timeout. Returns true only when Finished came and said the
// drop was taken.
bool dropUriList (unsigned long target, juce::Point<int> screen, const juce::String& uriListText, double timeoutMs,
                  const DropSteps& steps)
{
    auto* d = xDisplay();
    IgnoreXErrors ignore;
    // Never mapped: it exists only to own the selection and to be named as the source in each
    // message.
    const auto source = XCreateSimpleWindow (d, DefaultRootWindow (d), -10, -10, 1, 1, 0, 0, 0);
    const auto selection = atom ("XdndSelection");
    const auto uriList = atom ("text/uri-list");
    // Owning XdndSelection makes the target's request for the data arrive here as a
    // SelectionRequest.
    XSetSelectionOwner (d, selection, source, CurrentTime);

    // Every message carries the source window in l[0]; each is flushed at once so the target sees
    // it without waiting for later requests.
    auto send = [&] (const char* type, long l1, long l2, long l3, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = d;
        e.xclient.window = target;
        e.xclient.message_type = atom (type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) source;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent (d, target, False, NoEventMask, &e);
        XFlush (d);
    };

    const auto uri = uriListText.toStdString();

    // The protocol version is the lower of ours (5) and the one the target announces.
    long version = 5;
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (d, target, atom ("XdndAware"), 0, 1, False, AnyPropertyType,
                                &type, &format, &count, &after, &data) == Success && data != nullptr)
        {
            if (format == 32 && count == 1)
                version = juce::jmin (version, *reinterpret_cast<long*> (data));
            XFree (data);
        }
    }

    // Position packs x into the high 16 bits and y into the low: (300, 200) gives 300 << 16 | 200
    // = 19661000.
    auto move = [&] { send ("XdndPosition", 0, ((long) screen.x << 16) | (long) screen.y, CurrentTime, (long) atom ("XdndActionCopy")); };
    // The version sits in the top byte of l1; bit 0 of l1 stays clear because the types fit in l2
    // to l4, and only text/uri-list is listed.
    send ("XdndEnter", version << 24, (long) uriList, 0, 0);
    move();

    // Progress of one drop; status is cleared again when the pointer moves a second time, so the
    // drop waits for a fresh answer.
    bool status = false, accepted = false, dropSent = false, finished = false, taken = false, stepsDone = false;
    int dataRequests = 0;
    const auto end = nowMs() + timeoutMs;

    while (! finished && nowMs() < end)
    {
        // All pending events are drained before the next step is chosen, so a Status and a later
        // Finished in the same batch are both seen.
        while (XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);

            if (e.type == SelectionRequest)
            {
                const auto& r = e.xselectionrequest;
                XEvent reply {};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = d;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // A reply whose property is None refuses the request. Only a request for
                // text/uri-list that names a property, with declines unset, gets the data; any
                // other target is refused.
                reply.xselection.property = None;

                // Counted for every request, refused ones included, for the failure report below.
                ++dataRequests;
                if (r.target == uriList && r.property != None && ! steps.declines)
                {
                    XChangeProperty (d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                     reinterpret_cast<const unsigned char*> (uri.data()), (int) uri.size());
                    reply.xselection.property = r.property;
                }

                XSendEvent (d, r.requestor, False, NoEventMask, &reply);
                XFlush (d);
            }
            else if (e.type == ClientMessage && e.xclient.message_type == atom ("XdndStatus"))
            {
                status = true;
                // Bit 0 of l1 in XdndStatus says whether the target would accept a drop here.
                accepted = (e.xclient.data.l[1] & 1) != 0;
            }
            else if (e.type == ClientMessage && e.xclient.message_type == atom ("XdndFinished"))
            {
                finished = true;
                // From version 5 on the target says whether it took the drop.
                taken = version < 5 || (e.xclient.data.l[1] & 1) != 0;
            }
        }

        // Acts only once the latest Position has been answered, and sends Drop at most once.
        if (status && ! dropSent)
        {
            if (! accepted)
            {
                // A refusal while over the window ends the drop: Leave is sent and the loop exits
                // with finished false, so the call reports and returns false.
                send ("XdndLeave", 0, 0, 0, 0);
                break;
            }

            // The steps run once. whileOver is called with the pointer over the target and the
            // message loop not running; with moveAgain, status is cleared and Position sent again,
            // and continue goes straight back to waiting for the new Status before Drop.
            if (! stepsDone && (steps.whileOver || steps.moveAgain))
            {
                stepsDone = true;
                if (steps.whileOver)
                    steps.whileOver();
                if (steps.moveAgain)
                {
                    status = false;
                    move();
                    continue;
                }
            }

            // Drop carries the timestamp in l2; the target answers with Finished.
            send ("XdndDrop", 0, CurrentTime, 0, 0);
            dropSent = true;
        }

        // Dispatching lets a target inside this same process handle the client messages; without
        // it such a target would never answer.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            ::usleep (500);
    }

    // Destroying the owner also ends its hold on XdndSelection.
    XDestroyWindow (d, source);
    XFlush (d);

    // Where an unanswered or refused drop stopped, for the failure's report.
    if (! finished || ! taken)
        std::cout << "[ drop     ] " << (! status ? "unanswered: no XdndStatus"
                                         : ! accepted ? "refused while over the window"
                                         : ! finished ? "unanswered: no XdndFinished after XdndDrop"
                                         : "refused at the drop")
                  << ", the data asked for " << dataRequests << " times" << std::endl;
    return finished && taken;
}

#ifdef TAVRIN_DRAG_SOURCE
// Drags with the real pointer from a separate GTK source process, so toolkit and target see an
// ordinary drag between two clients. A non-default offered file is passed as the list file and
// takes precedence over declines. Returns false when the source cannot start, its window does not
// appear within 5 seconds, or it does not end having printed "taken".
bool dragFileWithMouse (const juce::File& file, juce::Point<int> screen, const std::function<void()>& whileOver,
                        const juce::File& offered, bool declines)
{
    // The source sits in the screen's bottom right corner, clear of the windows under test.
    auto* d = xDisplay();
    // The press point lies 30 pixels in from the corner; the source window is placed 20 pixels up
    // and left of it, so with its 40 by 40 size the press lands at its centre.
    const juce::Point<int> from { DisplayWidth (d, DefaultScreen (d)) - 30, DisplayHeight (d, DefaultScreen (d)) - 30 };

    juce::StringArray sourceCommand { TAVRIN_DRAG_SOURCE, file.getFullPathName(), juce::String (from.x - 20), juce::String (from.y - 20) };
    if (offered != juce::File())
        sourceCommand.add (offered.getFullPathName());
    else if (declines)
        sourceCommand.add ("--declines");

    juce::ChildProcess source;
    if (! source.start (sourceCommand))
        return false;

    // Checked every 20 ms; the title is the one the source program sets.
    if (! pumpUntil ([] { return ! windowsNamed ("tavrin drag source").empty(); }, 5000, 20))
        return false;

    // xdotool's waits leave the message loop running, so a target in this process answers the
    // drag as it goes. The steps pass the toolkit's drag threshold, then reach the point and move
    // on it a little, so the target is asked again once it has read what the drag carries.
    auto xdotool = [] (const juce::StringArray& args)
    {
        // Unlike run, this waits for xdotool while dispatching messages, for up to 10 seconds.
        juce::ChildProcess p;
        auto command = args;
        command.insert (0, "xdotool");
        if (p.start (command, 0))
            pumpUntil ([&] { return ! p.isRunning(); }, 10000);
    };

    // One xdotool call moves to the source and presses the button.
    xdotool ({ "mousemove", juce::String (from.x), juce::String (from.y), "mousedown", "1" });
    for (int step = 1; step <= 8; ++step)
    {
        // Eight equal steps by integer arithmetic: from (1890, 1050) to (400, 300), step 4 reaches
        // (1890 - 1490 * 4 / 8, 1050 - 750 * 4 / 8) = (1145, 675).
        const auto at = from + (screen - from) * step / 8;
        xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y) });
        pumpFor (40);
    }
    for (int wiggle = 0; wiggle < 4; ++wiggle)
    {
        // Alternates between x and x + 1, four moves 100 ms apart.
        xdotool ({ "mousemove", juce::String (screen.x + wiggle % 2), juce::String (screen.y) });
        pumpFor (100);
    }

    if (whileOver)
        whileOver();

    xdotool ({ "mouseup", "1" });
    // Up to 10 seconds for the source to end after the release; if it is still running the call
    // returns false.
    pumpUntil ([&] { return ! source.isRunning(); }, 10000);
    // Read from what it prints: the editor's web view reaps the children of this process that
    // end, and with them the exit status.
    const auto heard = source.readAllProcessOutput().trim();
    std::cout << "[ drag     ] the source heard: " << heard << std::endl;
    // Only the exact word "taken" counts; "refused" and "no drop" both give false.
    return ! source.isRunning() && heard == "taken";
}
#endif

// Depth-first from the ancestor, which is not itself tested: each child's WM_CLASS resource name
// is checked before its subtree is searched. Returns the first match, or 0 when none is found.
unsigned long descendantOfClass (unsigned long ancestor, const juce::String& resourceName)
{
    auto* d = xDisplay();
    IgnoreXErrors ignore;

    std::function<Window (Window)> search = [&] (Window w) -> Window
    {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, w, &rootReturn, &parent, &children, &count) == 0)
            return 0;

        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XClassHint hint {};
            if (XGetClassHint (d, children[i], &hint) != 0)
            {
                if (hint.res_name != nullptr && resourceName == hint.res_name)
                    found = children[i];
                XFree (hint.res_name);
                XFree (hint.res_class);
            }
            if (found == 0)
                found = search (children[i]);
        }

        if (children != nullptr)
            XFree (children);
        return found;
    };

    return search ((Window) ancestor);
}

// Searches the whole tree from the root of the current display, not only top-level windows;
// results follow the walk's pre-order.
std::vector<unsigned long> windowsNamed (const juce::String& name)
{
    std::vector<unsigned long> found;
    auto* d = xDisplay();
    IgnoreXErrors ignore;
    collectNamed (d, DefaultRootWindow (d), name, found);
    return found;
}

// Looks only at direct children of the root that are viewable, and keeps those whose
// _NET_WM_WINDOW_TYPE lists any of the four menu types among its first 16 atoms.
std::vector<unsigned long> menusOnScreen()
{
    auto* d = xDisplay();
    IgnoreXErrors ignore;
    const auto typeProperty = atom ("_NET_WM_WINDOW_TYPE");
    const Atom menuTypes[] = { atom ("_NET_WM_WINDOW_TYPE_POPUP_MENU"), atom ("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
                               atom ("_NET_WM_WINDOW_TYPE_MENU"), atom ("_NET_WM_WINDOW_TYPE_COMBO") };

    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> menus;
    if (XQueryTree (d, DefaultRootWindow (d), &rootReturn, &parent, &children, &count) == 0)
        return menus;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes (d, children[i], &a) == 0 || a.map_state != IsViewable)
            continue;

        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (d, children[i], typeProperty, 0, 16, False, XA_ATOM,
                                &type, &format, &n, &after, &data) == Success && data != nullptr)
        {
            const auto* types = reinterpret_cast<const Atom*> (data);
            for (unsigned long k = 0; k < n; ++k)
                if (std::find (std::begin (menuTypes), std::end (menuTypes), types[k]) != std::end (menuTypes))
                {
                    menus.push_back (children[i]);
                    break;
                }
            XFree (data);
        }
    }

    if (children != nullptr)
        XFree (children);
    return menus;
}

// Counts the same windows menusOnScreen returns.
int menusShown()
{
    return (int) menusOnScreen().size();
}

//==============================================================================================
struct KeyboardWatch::State
{
    // The reader is joined before its connection closes, since it uses that connection until it
    // sees stop; its 20 ms poll bounds the wait.
    ~State()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (events != nullptr)
            XCloseDisplay (events);
    }

    // Focus moving into or out of a window inside this one, or the pointer's own focus events, leave
    // this window's hold as it was. A grab of the keyboard takes it from the focus window until the
    // grab ends, even when the focus is set meanwhile.
    void take (const XFocusChangeEvent& e)
    {
        // Events for other windows are dropped before logging, so seen records only this window's
        // own changes.
        if (e.window != window || e.detail == NotifyPointer || e.detail == NotifyPointerRoot || e.detail == NotifyDetailNone)
            return;

        std::lock_guard<std::mutex> guard (lock);
        // Indexed by the event's mode: 0 normal, 1 grab, 2 ungrab, 3 while grabbed; jlimit keeps
        // an unexpected value in range. Times are counted from the last mark.
        static const char* const modes[] = { "", " grab", " ungrab", " while grabbed" };
        seen.add (juce::String (e.type == FocusIn ? "in" : "out") + modes[juce::jlimit (0, 3, e.mode)]
                  + " at " + juce::String (juce::roundToInt (nowMs() - markedAt)) + " ms");
        if (e.type == FocusOut)
        {
            // Focus leaving for a child window is logged but leaves holds as it was.
            if (e.detail == NotifyInferior)
                return;
            // lostAt keeps the first loss after the mark; later losses do not move it.
            if (holds && lostAt < 0)
                lostAt = nowMs();
            holds = false;
        }
        else if (e.mode == NotifyWhileGrabbed)
        {
            holds = false;
        }
        else if (! holds)
        {
            // regained is set only on a change from not holding to holding; gainedAt moves to the
            // latest such change.
            holds = regained = true;
            gainedAt = nowMs();
        }
    }

    // The 20 ms poll bounds how long a set stop goes unseen; XPending then drains whatever has
    // arrived.
    void read()
    {
        const int fd = ConnectionNumber (events);
        while (! stop)
        {
            pollfd readable { fd, POLLIN, 0 };
            ::poll (&readable, 1, 20);
            while (XPending (events) > 0)
            {
                XEvent e;
                XNextEvent (events, &e);
                if (e.type == FocusIn || e.type == FocusOut)
                    take (e.xfocus);
            }
        }
    }

    // lock guards holds, regained, the three times and seen, which the reader thread writes and
    // the test thread reads.
    Window window = 0;
    ::Display* events = nullptr;   // the reader's own connection: only its thread uses it
    std::thread reader;
    std::atomic<bool> stop { false };

    mutable std::mutex lock;
    bool holds = false, regained = false;
    // A time of -1 means not yet since the mark: lostAt for no loss, gainedAt for no regain.
    double markedAt = 0, lostAt = -1, gainedAt = -1;
    juce::StringArray seen;
};

// Opens a second connection to the current display's name, so the events are read apart from the
// framework's queue. When that fails no thread starts and waitUntilRegained returns false at once.
KeyboardWatch::KeyboardWatch (unsigned long window) : state (std::make_unique<State>())
{
    state->window = window;
    state->events = XOpenDisplay (DisplayString (xDisplay()));
    if (state->events == nullptr)
        return;

    {
        // From here on nothing is asked on this connection: the reader only reads events.
        IgnoreXErrors ignore (state->events);
        XSelectInput (state->events, window, FocusChangeMask);
        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (state->events, &focus, &revertTo);
        // Only exact equality counts at the start: focus on a child window leaves holds false.
        state->holds = focus == window;
    }
    // The thread gets a raw pointer; the State outlives it because its destructor joins the thread
    // before anything is freed.
    state->reader = std::thread ([s = state.get()] { s->read(); });
}

KeyboardWatch::~KeyboardWatch() = default;

// Starts a new measurement. When the window does not hold the focus at the mark, the loss is dated
// from the mark itself; regainedMs stays -1 until a wait succeeds.
void KeyboardWatch::mark()
{
    std::lock_guard<std::mutex> guard (state->lock);
    state->markedAt = nowMs();
    state->lostAt = state->holds ? -1 : state->markedAt;
    state->gainedAt = -1;
    state->regained = false;
    state->seen.clear();
    regainedMs = -1;
}

// The current focus is asked on the main connection; window ids are printed in hex.
juce::String KeyboardWatch::describe() const
{
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (xDisplay(), &focus, &revertTo);
    std::lock_guard<std::mutex> guard (state->lock);
    return "its focus events since: " + (state->seen.isEmpty() ? juce::String ("none") : state->seen.joinIntoString (", "))
         + "; the focus is on 0x" + juce::String::toHexString ((juce::int64) focus)
         + " (the window is 0x" + juce::String::toHexString ((juce::int64) state->window) + ")";
}

// Succeeds only when both agree: the server's focus is the window or lies inside it, and the
// reader has seen a regain since the mark and still holds. Checked every millisecond until the
// timeout.
bool KeyboardWatch::waitUntilRegained (double timeoutMs)
{
    if (state->events == nullptr)
        return false;

    auto* d = xDisplay();
    IgnoreXErrors ignore (d);
    auto focusWithin = [&]
    {
        Window w = 0;
        int revertTo = 0;
        XGetInputFocus (d, &w, &revertTo);
        for (int depth = 0; w != 0 && depth < 64; ++depth)
        {
            if (w == state->window)
                return true;

            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            // The walk stops on reaching a top-level window, whose parent is the root; the depth
            // limit of 64 bounds it.
            w = parent == root ? 0 : parent;
        }
        return false;
    };

    // The events come on the reader's connection, the answer about the focus on this one; the
    // server sends the events before that answer, so the reader soon agrees.
    const bool ok = pumpUntil ([&]
    {
        if (! focusWithin())
            return false;
        std::lock_guard<std::mutex> guard (state->lock);
        return state->regained && state->holds;
    }, timeoutMs, 1);

    if (ok)
    {
        std::lock_guard<std::mutex> guard (state->lock);
        // For example marked at 1000 ms while holding, lost at 1200 and regained at 1450, this
        // gives 250 ms; with no recorded loss it counts from the mark.
        regainedMs = state->gainedAt - (state->lostAt >= 0 ? state->lostAt : state->markedAt);
    }
    return ok;
}

// Size comes from the attributes and the position from translating the window's origin into root
// coordinates; a window that is gone gives an empty rectangle.
juce::Rectangle<int> windowBounds (unsigned long window)
{
    auto* d = xDisplay();
    IgnoreXErrors ignore;
    XWindowAttributes a {};
    if (XGetWindowAttributes (d, window, &a) == 0)
        return {};

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, a.width, a.height };
}

//==============================================================================================
std::vector<pid_t> childrenOf (pid_t parent)
{
    // Delegates to the shared test support's process tree.
    return testsupport::childrenOf (parent);
}

bool processGone (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The state letter follows the last ')' because the command name in parentheses may itself
    // contain ')'. A missing file, for a reaped process, reads empty and also counts as gone.
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

juce::String executableOf (pid_t pid)
{
    // Resolves the /proc exe link of the process to a full path.
    return juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFullPathName();
}

//==============================================================================================
StandaloneProcess::StandaloneProcess (const juce::File& program, const juce::File& home, const juce::File& logFile,
                                      const juce::StringArray& environment, const juce::StringArray& arguments)
{
    // Each change is "NAME=value" and replaces any inherited variable of that name; HOME is added
    // last. An entry without '=' still matches by name but is never added back, so it removes that
    // variable.
    auto changes = environment;
    changes.add ("HOME=" + home.getFullPathName());

    const auto changed = [&] (const char* entry)
    {
        for (const auto& c : changes)
            if (juce::String (entry).upToFirstOccurrenceOf ("=", false, false) == c.upToFirstOccurrenceOf ("=", false, false))
                return true;
        return false;
    };

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (! changed (*e))
            env.emplace_back (*e);
    for (const auto& c : changes)
        if (c.contains ("="))
            env.push_back (c.toStdString());

    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard input reads /dev/null; standard output goes to the log, truncated, and standard
    // error is a copy of it.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    // Started as a desktop starts it: no signal ignored or blocked, whatever the test runner's
    // shell set for itself (a background job ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const auto path = program.getFullPathName().toStdString();
    std::vector<std::string> args { path };
    for (const auto& a : arguments)
        args.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    // The full path is both the program and argv[0]; on failure pid becomes -1.
    if (posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
}

// A process not yet seen exiting is killed and reaped, so no zombie or running editor survives the
// test.
StandaloneProcess::~StandaloneProcess()
{
    if (pid > 0 && ! exited)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

// Adopts a pid started elsewhere; waitForExit then relies on /proc when waitpid reports it is not
// this process's child.
StandaloneProcess::StandaloneProcess (pid_t running) : pid (running) {}

// Non-blocking reap on each check; when waitpid fails with ECHILD and /proc shows the process gone
// or a zombie, it counts as exited without a known status.
bool StandaloneProcess::waitForExit (double timeoutMs)
{
    return pumpUntil ([&]
    {
        if (exited)
            return true;
        const auto waited = waitpid (pid, &status, WNOHANG);
        if (waited == pid)
            exited = true;
        else if (waited < 0 && errno == ECHILD && processGone (pid))
            exited = true, statusKnown = false;   // another parent took its status
        return exited;
    }, timeoutMs);
}

// Direct children whose executable path ends in "/tavrin-web-helper".
std::vector<pid_t> StandaloneProcess::helpers() const
{
    std::vector<pid_t> found;
    for (auto child : childrenOf (pid))
        if (executableOf (child).endsWith ("/tavrin-web-helper"))
            found.push_back (child);
    return found;
}

// Starts a private server, reads the display number it reports, opens a connection and makes it
// the current display for every helper here, keeping the old one to restore. On any failure the
// current display stays as it was and own stays null.
OwnDisplay::OwnDisplay()
{
    int numberPipe[2];
    if (::pipe2 (numberPipe, O_CLOEXEC) != 0)
        return;

    // Xvfb writes the number it picked to descriptor 5.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    // A descriptor made by dup2 lacks close-on-exec, so the write end survives into Xvfb as
    // descriptor 5 while the pipe's original ends close at exec.
    posix_spawn_file_actions_adddup2 (&actions, numberPipe[1], 5);
    const char* argv[] = { "Xvfb", "-displayfd", "5", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr };
    if (posix_spawnp (&server, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ) != 0)
        server = -1;
    posix_spawn_file_actions_destroy (&actions);
    ::close (numberPipe[1]);

    // The parent has closed its write end, so if the server exits without writing, read returns 0
    // and the loop ends before the 10 second limit.
    std::string number;
    pollfd readable { numberPipe[0], POLLIN, 0 };
    const auto end = nowMs() + 10000;
    while (server > 0 && number.find ('\n') == std::string::npos && nowMs() < end && ::poll (&readable, 1, 100) >= 0)
    {
        char bytes[16];
        // Reads only when poll reported data or hang-up; otherwise got is -1 and the loop polls
        // again until the deadline.
        const auto got = (readable.revents & (POLLIN | POLLHUP)) != 0 ? ::read (numberPipe[0], bytes, sizeof (bytes)) : -1;
        if (got == 0)
            break;
        if (got > 0)
            number.append (bytes, (size_t) got);
    }
    ::close (numberPipe[0]);
    if (number.find ('\n') == std::string::npos)
        return;

    // A reported "1\n" becomes ":1".
    const auto display = ":" + juce::String (number).trim();
    own = XOpenDisplay (display.toRawUTF8());
    if (own == nullptr)
        return;
    name = display;
    previous = currentDisplay();
    currentDisplay() = own;
}

OwnDisplay::~OwnDisplay()
{
    killServer();
}

// The previous display is restored before the private one closes, so no helper is left with a
// closed connection; the fields are reset, so a second call does nothing.
void OwnDisplay::killServer()
{
    if (own != nullptr)
    {
        currentDisplay() = previous;
        XCloseDisplay (own);
        own = nullptr;
    }
    if (server > 0)
    {
        kill (server, SIGKILL);
        waitpid (server, nullptr, 0);
        server = -1;
    }
}

// Blue must exceed red by more than 60 and be above 120: (40, 120, 200) counts, (100, 100, 130)
// does not.
bool isAccent (juce::Colour c)
{
    return (int) c.getBlue() - (int) c.getRed() > 60 && c.getBlue() > 120;
}

// Samples every second pixel in each direction, a quarter of the image; the count is of samples.
int accentPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            count += isAccent (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

bool pageShownAt (juce::Rectangle<int> screenArea)
{
    // More than 150 accent samples; an empty area always gives false.
    return ! screenArea.isEmpty() && accentPixels (grabScreen (screenArea)) > 150;
}

bool pageShownIn (unsigned long window)
{
    // The window's bounds are clipped to the rectangle 0, 0, 1920, 1080 before grabbing.
    return pageShownAt (windowBounds (window).getIntersection ({ 0, 0, 1920, 1080 }));
}

// Checks every 50 ms and gives up early, returning false, when the program exits; windows is left
// holding the last list searched.
bool waitForPageShown (StandaloneProcess& app, const juce::String& windowName,
                       std::vector<unsigned long>& windows, double timeoutMs)
{
    bool shown = false;
    pumpUntil ([&]
    {
        if (app.waitForExit (0))
            return true;
        windows = windowsNamed (windowName);
        for (auto w : windows)
            if (pageShownIn (w))
                return shown = true;
        return false;
    }, timeoutMs, 50);
    return shown;
}

// One name per thread, read from each task's comm file.
juce::StringArray threadNames (pid_t pid)
{
    juce::StringArray names;
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");
    for (const auto& entry : juce::RangedDirectoryIterator (tasks, false, "*", juce::File::findDirectories))
        names.add (entry.getFile().getChildFile ("comm").loadFileAsString().trim());
    return names;
}

//==============================================================================================
BridgeLog::BridgeLog (const juce::File& f) : file (f) {}

// Reopens the file on each call and reads only what lies past readPos. Records are "kind name size
// ms", a newline, size bytes and a newline; a partial record stays in pending for the next call. A
// header that does not split into four tokens stops parsing there and stays at the head of
// pending.
void BridgeLog::poll()
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() <= readPos)
        return;

    in.setPosition (readPos);
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block);
    readPos += (juce::int64) block.getSize();
    pending.append (static_cast<const char*> (block.getData()), block.getSize());

    std::size_t pos = 0;
    for (;;)
    {
        const auto eol = pending.find ('\n', pos);
        if (eol == std::string::npos)
            break;

        const auto header = juce::StringArray::fromTokens (juce::String (pending.substr (pos, eol - pos)), " ", "");
        if (header.size() != 4)
            break;

        const auto size = (std::size_t) header[2].getLargeIntValue();
        // The whole record must be present: a header ending at offset 19 with size 5 needs 19 + 1
        // + 5 + 1 = 26 bytes.
        if (pending.size() < eol + 1 + size + 1)
            break;

        BridgeRecord r;
        r.kind = header[0];
        r.name = header[1];
        // Exactly size bytes are decoded as UTF-8, so a body holding newlines is kept whole.
        r.body = juce::String::fromUTF8 (pending.data() + eol + 1, (int) size);
        r.sentMs = header[3].getDoubleValue();
        all.push_back (std::move (r));
        pos = eol + 1 + size + 1;
    }

    // Only the records parsed are dropped from pending.
    pending.erase (0, pos);
}

// Linear search from index from; returns the first match or -1.
int BridgeLog::find (size_t from, const std::function<bool (const BridgeRecord&)>& match) const
{
    for (size_t i = from; i < all.size(); ++i)
        if (match (all[i]))
            return (int) i;
    return -1;
}

// Rereads the file every 5 ms while the message loop runs; from lets a caller skip records it has
// already seen. Returns -1 on timeout.
int BridgeLog::waitFor (size_t from, const std::function<bool (const BridgeRecord&)>& match, double timeoutMs)
{
    int index = -1;
    pumpUntil ([&]
    {
        poll();
        index = find (from, match);
        return index >= 0;
    }, timeoutMs, 5);
    return index;
}

int BridgeLog::waitForPageEvent (size_t from, const juce::String& eventId, double timeoutMs)
{
    return waitFor (from, [&] (const BridgeRecord& r) { return r.kind == "page" && r.pageEventId() == eventId; }, timeoutMs);
}

//==============================================================================================
void writeSineWav (const juce::File& file, double hz, double seconds, double rate)
{
    // Mono, amplitude 0.5, with 5 ms linear ramps at both ends so the tone starts and ends at
    // zero: at 48000 Hz the ramp is 240 samples and sample 120 is at half level. Written as 16-bit
    // WAV.
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (1, n);
    const int fade = (int) (0.005 * rate);
    for (int i = 0; i < n; ++i)
    {
        const auto ramp = juce::jmin (1.0, juce::jmin (i, n - 1 - i) / (double) fade);
        buffer.setSample (0, i, (float) (0.5 * ramp * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    }

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                          rate, 1, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

// Searches periods from rate / maxHz (at least 2 samples) to rate / minHz, comparing window
// samples at each lag; too few samples give 0. At 48000 Hz with 50 to 2000 Hz the lags run 24 to
// 960, and n must be at least 1922.
double measurePitch (const float* x, int n, double rate, double minHz, double maxHz)
{
    const int minLag = juce::jmax (2, (int) (rate / maxHz));
    const int maxLag = (int) (rate / minHz);
    const int window = n - maxLag - 2;
    if (window < maxLag)
        return 0.0;

    // Cumulative-mean-normalised difference: the first dip below the threshold is the period,
    // which keeps an octave error on a strong second partial away.
    std::vector<double> d ((size_t) maxLag + 2, 0.0);
    // Lags run one past maxLag so that the interpolation below has a neighbour on both sides of
    // the best lag.
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double diff = (double) x[i] - (double) x[i + lag];
            sum += diff * diff;
        }
        d[(size_t) lag] = sum;
    }

    std::vector<double> normalised (d.size(), 1.0);
    double running = 0.0;
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        running += d[(size_t) lag];
        // Each difference is divided by the mean of those up to its lag; at lag 1 that is d[1] /
        // d[1] = 1, and a silent signal keeps 1 everywhere and gives no period.
        normalised[(size_t) lag] = running > 0.0 ? d[(size_t) lag] * lag / running : 1.0;
    }

    int best = -1;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        // The first lag below 0.15 is followed down to its local minimum before it is taken.
        if (normalised[(size_t) lag] < 0.15)
        {
            while (lag + 1 <= maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;
            best = lag;
            break;
        }
    }

    if (best < 0)
        return 0.0;

    // A parabola through three neighbours refines the period: a = 0.3, b = 0.1, c = 0.2 give a
    // denominator of 0.3 and a shift of 0.5 * 0.1 / 0.3 ≈ 0.167, so lag 100 at 48000 Hz reads as
    // 48000 / 100.167 ≈ 479.2 Hz.
    const double a = normalised[(size_t) best - 1], b = normalised[(size_t) best], c = normalised[(size_t) best + 1];
    const double denominator = a - 2.0 * b + c;
    const double shift = std::abs (denominator) > 1.0e-12 ? 0.5 * (a - c) / denominator : 0.0;
    return rate / ((double) best + shift);
}

// 1200 cents per octave: 880 against 440 gives 1200, and 441 against 440 about 3.93.
double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}
}
