// What the end-to-end tests need around the product: the message loop, the screen (grabs, saved
// screenshots, text recognition, a reference comparison), X input and drops, processes, the bridge log.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;   // Xlib's Display

namespace e2e
{
bool displayTestsEnabled();

double nowMs();
// Runs the message loop until done() holds or the time is up; false on timeout. A check that asks
// the X server for pixels or windows runs only every checkEveryMs, so it leaves the server to the
// programs being watched.
bool pumpUntil (const std::function<bool()>& done, double timeoutMs, double checkEveryMs = 0);
void pumpFor (double ms);

//==============================================================================================
// Pixels of the screen, read straight from the X server.
juce::Image grabScreen (juce::Rectangle<int> area);
// Saves the whole screen as <shots>/<name>.png with `import -window root`; returns the file.
juce::File saveScreenshot (const juce::String& name);
juce::File shotsFolder();
// The text that tesseract reads in a part of an image (scaled up first), or empty.
juce::String readText (const juce::Image& image, juce::Rectangle<int> area);
// The words that tesseract reads on a part of the screen, each with its centre in screen pixels.
// Light text on dark grounds (a program's own theme) and dark on light are both read.
struct ScreenWord
{
    juce::String text;
    juce::Point<int> centre;
};
std::vector<ScreenWord> wordsOnScreen (juce::Rectangle<int> area);
// Share of pixels whose colour differs by more than tolerance (0..255, any channel).
double differingShare (const juce::Image& a, const juce::Image& b, int tolerance);

//==============================================================================================
// Input through the X server, as a user's mouse and keyboard give it (xdotool).
void run (const juce::StringArray& command);
void mouseMove (juce::Point<int> screen);
void mouseDown();
void mouseUp();
void keyDown (const juce::String& key);
void keyUp (const juce::String& key);

// Drops the file onto the top-level window at a screen point, as a file manager does (XDND).
// Returns true once the window has taken the drop and said it is done (and, from the protocol's
// version 5 on, that it took it); false when it refused it or reported it failed.
bool dropFile (unsigned long window, juce::Point<int> screen, const juce::File& file, double timeoutMs);
// How a drop made by dropUriList goes besides. The source may decline to convert its data (it
// answers the window's request with no property, as a source does for an item it cannot deliver).
// whileOver runs once the window has accepted the drag, before the drop; with moveAgain the source
// then moves over the point once more and, should the window now refuse, leaves instead of dropping.
struct DropSteps
{
    bool declines = false;
    std::function<void()> whileOver;
    bool moveAgain = false;
};
// The same with this text as the drop's "text/uri-list" data.
bool dropUriList (unsigned long window, juce::Point<int> screen, const juce::String& uriListText, double timeoutMs,
                  const DropSteps& steps = {});
// Drags the file with the mouse from the tests' drag source (as a file manager offers a file) to a
// screen point and lets go there; whileOver runs first with the button held over the point. True
// once the source hears the drop taken and done; false when it was refused, reported failed, or
// nothing took it. With `offered`, the source offers that file's text instead of the file; with
// `declines`, it offers the file and then declines to hand it over.
bool dragFileWithMouse (const juce::File& file, juce::Point<int> screen, const std::function<void()>& whileOver = {},
                        const juce::File& offered = {}, bool declines = false);
// The first window inside `ancestor` whose class hint names this resource (a program's name), or 0.
unsigned long descendantOfClass (unsigned long ancestor, const juce::String& resourceName);
// Top-level windows whose name is exactly this.
std::vector<unsigned long> windowsNamed (const juce::String& name);
juce::Rectangle<int> windowBounds (unsigned long window);
// Who holds the keyboard, as a window's own focus events tell it: they reach every X client that
// asks, so the test learns of each change as the window's program does, however briefly the
// keyboard went elsewhere. The window holds the keyboard while the X input focus is on it and no
// other window has grabbed the keyboard (an open list's menu does). The events are read as they
// come, on a thread of the watch's own, so their times hold while the test waits for something else.
class KeyboardWatch
{
public:
    explicit KeyboardWatch (unsigned long window);
    ~KeyboardWatch();

    // From now on: what the next waitUntilRegained looks at.
    void mark();
    // Waits until the window has gained the keyboard since mark() and holds it now; false when the
    // time runs out first. On success, regainedMs is the time from the moment the keyboard left the
    // window after mark() (or from mark(), if it did not have it then) to the moment it came back.
    bool waitUntilRegained (double timeoutMs);
    double regainedMs = -1;
    // The window's focus events since mark() and where the focus is now, for a failure's message.
    juce::String describe() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Menus on screen (mapped top-level windows of a menu type, a list's popup too), of any program.
std::vector<unsigned long> menusOnScreen();
int menusShown();

//==============================================================================================
// Processes.
std::vector<pid_t> childrenOf (pid_t parent);
bool processGone (pid_t pid);
juce::String executableOf (pid_t pid);
// Names of the threads of a process.
juce::StringArray threadNames (pid_t pid);

//==============================================================================================
// The standalone application (or another program, with its arguments), started with a home folder
// of its own (its settings, web data and ALSA configuration live there) and its output going to a
// log file. Killed if still running when this goes. `environment` changes the inherited variables:
// "NAME=value" sets one, a bare "NAME" removes it.
class StandaloneProcess
{
public:
    StandaloneProcess (const juce::File& program, const juce::File& home, const juce::File& logFile,
                       const juce::StringArray& environment = {}, const juce::StringArray& arguments = {});
    // One that another process started (a shell). Its status is known only if it comes to this
    // process to be waited for (a child subreaper gets it once its parent has ended).
    explicit StandaloneProcess (pid_t running);
    ~StandaloneProcess();

    // Waits for the process to end, pumping the message loop; true when it did within the time.
    bool waitForExit (double timeoutMs);
    // The browser helpers it started.
    std::vector<pid_t> helpers() const;

    pid_t pid = -1;
    int status = 0;
    bool exited = false;
    bool statusKnown = true;   // false when another parent waited for it
};

// A virtual display of a test's own (Xvfb on a number it picks itself, 1920 x 1080), for a test that
// ends the display's server. While it lives, the screen, window and drop helpers above work on it;
// `name` is empty when it could not be started.
class OwnDisplay
{
public:
    OwnDisplay();
    ~OwnDisplay();
    // Ends the server as a crash would (SIGKILL), once the test's own connection to it is closed;
    // the helpers go back to the tests' display.
    void killServer();

    juce::String name;

private:
    pid_t server = -1;
    ::_XDisplay* own = nullptr;
    ::_XDisplay* previous = nullptr;
};

// Whether a pixel shows the page's accent colour (its brand, buttons and knob arcs, the waveform).
bool isAccent (juce::Colour c);
// Pixels of the page's accent colour in every other row and column; the editor's fallback drawing
// and the helper's blank window have none.
int accentPixels (const juce::Image& image);
// True when this part of the screen shows the page: more accent than a blank plug or the fallback
// drawing ever has, and a few thousand pixels fewer than the page at 900 x 600.
bool pageShownAt (juce::Rectangle<int> screenArea);
// The same for a top-level window, as much of it as is on the 1920 x 1080 screen.
bool pageShownIn (unsigned long window);
// Polls the screen until a top-level window with this name shows the page. False when the time
// runs out or the process ends first; `windows` holds the windows last found.
bool waitForPageShown (StandaloneProcess& app, const juce::String& windowName,
                       std::vector<unsigned long>& windows, double timeoutMs);

//==============================================================================================
// The bridge traffic that the tap beside the test binary logs.
struct BridgeRecord
{
    juce::String kind;   // "page", "emit", "ready", "navigate", "request", "resource", "zoom", "visibility"
    juce::String name;   // the event's id for "emit"; "shown" or "hidden" for "visibility"
    juce::String body;   // JSON for "page" and "emit"
    double sentMs = 0;   // when the tap passed it on, on the clock of nowMs()

    juce::var json() const { return juce::JSON::parse (body); }
    // For "page": the event id and payload the page sent.
    juce::String pageEventId() const { return json().getProperty ("eventId", {}).toString(); }
    juce::var pagePayload() const { return json().getProperty ("payload", {}); }
};

class BridgeLog
{
public:
    explicit BridgeLog (const juce::File& file);
    // Reads what the tap has appended since the last call.
    void poll();
    const std::vector<BridgeRecord>& records() const { return all; }
    size_t size() const { return all.size(); }
    // Polls, then the index the next record will have: where to start looking for an answer.
    size_t next() { poll(); return all.size(); }

    // Index of the first record at or after `from` that matches, or -1.
    int find (size_t from, const std::function<bool (const BridgeRecord&)>& match) const;
    // Polls, pumping the message loop, until such a record exists; its index or -1.
    int waitFor (size_t from, const std::function<bool (const BridgeRecord&)>& match, double timeoutMs);
    int waitForPageEvent (size_t from, const juce::String& eventId, double timeoutMs);

private:
    juce::File file;
    juce::int64 readPos = 0;
    std::string pending;
    std::vector<BridgeRecord> all;
};

//==============================================================================================
// A mono 16-bit WAV file of a sine tone with short fades.
void writeSineWav (const juce::File& file, double hz, double seconds, double rate);
// The fundamental of a steady stretch of sound, in Hz (difference function with parabolic
// refinement); 0 when nothing periodic is found between minHz and maxHz.
double measurePitch (const float* x, int n, double rate, double minHz, double maxHz);
double centsBetween (double hz, double referenceHz);
}
