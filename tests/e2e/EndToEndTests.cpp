// The instrument as a user meets it: the real editor, web view and page on a virtual display over
// a processor this test renders at the device rate, played and edited through the page with X input.
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace e2e;

namespace
{
#define SKIP_WITHOUT_DISPLAY() \
    if (! displayTestsEnabled()) GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L e2e)"

void printFigure (const std::string& what, double value, const char* unit)
{
    std::cout << "[ figure   ] " << what << ": " << juce::String (value, 1) << " " << unit << std::endl;
}

// Places on the page in design pixels; the editor shows the page at 900 x 600, one to one.
namespace place
{
    const juce::Point<int> demoButton { 484, 75 };
    const juce::Rectangle<int> fileName { 66, 66, 260, 20 };
    const juce::Rectangle<int> waveBox { 28, 96, 560, 112 };
    const juce::Point<int> decayKnob { 138, 404 };
    // The on-screen piano: 22 white keys from note 48 across the panel's inner width.
    const juce::Rectangle<int> piano { 22, 506, 856, 70 };
    // The one-line toast, centred above the bottom of the page.
    const juce::Rectangle<int> toast { 320, 552, 260, 30 };
    const juce::Point<int> outputKnob { 780, 28 };
    // The effect preset list in the Effects panel's header, and the box showing its value.
    const juce::Point<int> fxPresetList { 771, 283 };
    const juce::Rectangle<int> fxPresetBox { 727, 273, 76, 20 };
}

// Plays the role of the audio device: calls processBlock once per block at the device rate and
// keeps the left channel of everything rendered in a ring for the test to analyse.
class DeviceThread
{
public:
    static constexpr double rate = 44100.0;
    static constexpr int block = 256;
    static constexpr int ringSize = 1 << 22;

    explicit DeviceThread (TavrinProcessor& p) : processor (p), ring ((size_t) ringSize, 0.0f)
    {
        processor.setPlayConfigDetails (0, 2, rate, block);
        processor.prepareToPlay (rate, block);
        thread = std::thread ([this] { run(); });
    }

    ~DeviceThread()
    {
        quit = true;
        thread.join();
        processor.releaseResources();
    }

    juce::int64 framesRendered() const { return written.load (std::memory_order_acquire); }

    std::vector<float> copy (juce::int64 from, int count) const
    {
        std::vector<float> out ((size_t) count);
        for (int i = 0; i < count; ++i)
            out[(size_t) i] = ring[(size_t) ((from + i) & (ringSize - 1))];
        return out;
    }

    // True when the last `frames` rendered frames all stay below the level.
    bool quietFor (int frames, float level) const
    {
        const auto end = framesRendered();
        if (end < frames)
            return false;
        for (auto i = end - frames; i < end; ++i)
            if (std::abs (ring[(size_t) (i & (ringSize - 1))]) >= level)
                return false;
        return true;
    }

    float peakAfter (juce::int64 from) const
    {
        float peak = 0.0f;
        for (auto i = from; i < framesRendered(); ++i)
            peak = juce::jmax (peak, std::abs (ring[(size_t) (i & (ringSize - 1))]));
        return peak;
    }

    // The first frame from `from` on whose level reaches the threshold, or -1.
    juce::int64 onsetAfter (juce::int64 from, float threshold) const
    {
        const auto end = framesRendered();
        for (auto i = from; i < end; ++i)
            if (std::abs (ring[(size_t) (i & (ringSize - 1))]) >= threshold)
                return i;
        return -1;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        const auto period = std::chrono::duration<double> (block / rate);
        auto next = std::chrono::steady_clock::now();

        while (! quit)
        {
            processor.processBlock (buffer, midi);
            midi.clear();

            const auto start = written.load (std::memory_order_relaxed);
            const auto* left = buffer.getReadPointer (0);
            for (int i = 0; i < block; ++i)
                ring[(size_t) ((start + i) & (ringSize - 1))] = left[i];
            written.store (start + block, std::memory_order_release);

            // Paced like a device; a machine too busy to keep up starts afresh instead of bursting.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            const auto now = std::chrono::steady_clock::now();
            if (now - next > std::chrono::milliseconds (100))
                next = now;
            std::this_thread::sleep_until (next);
        }
    }

    TavrinProcessor& processor;
    std::vector<float> ring;
    std::atomic<juce::int64> written { 0 };
    std::atomic<bool> quit { false };
    std::thread thread;
};

// The window a host would give the editor; the editor sits at its top left at its own size.
struct EditorWindow
{
    // With a strip, the window has a band of that height above the editor, outside it, as the
    // standalone's title bar is.
    explicit EditorWindow (TavrinProcessor& p, juce::Point<int> at = {}, const juce::String& name = "Tavrin Sampler e2e",
                           int strip = 0)
    {
        editor.reset (p.createEditorIfNeeded());
        host.setBounds (at.x, at.y, 900, 600 + strip);
        host.addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, strip);
        host.setName (name);
        host.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        host.setVisible (true);
    }

    ~EditorWindow()
    {
        editor.reset();
        host.removeFromDesktop();
        // The web view deletes its embedded window from the message loop; that must happen while
        // the framework's X error handling is still in place, not at shutdown.
        pumpFor (100);
    }

    // The editor's web view, which tells whether it takes its page for one that can be seen.
    const WebView& view() const
    {
        std::function<const WebView* (const juce::Component&)> find = [&] (const juce::Component& c) -> const WebView*
        {
            if (auto* v = dynamic_cast<const WebView*> (&c))
                return v;
            for (auto* child : c.getChildren())
                if (auto* v = find (*child))
                    return v;
            return nullptr;
        };
        auto* found = find (*editor);
        jassert (found != nullptr);
        return *found;
    }

    juce::Point<int> screen (juce::Point<int> design) const { return editor->localPointToGlobal (design); }
    juce::Rectangle<int> screen (juce::Rectangle<int> design) const { return editor->localAreaToGlobal (design); }
    juce::Image grab() const { return grabScreen (screen (editor->getLocalBounds())); }
    unsigned long nativeWindow() const { return (unsigned long) (juce::pointer_sized_uint) host.getPeer()->getNativeHandle(); }

    juce::Component host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The page draws its piano once it has run its start-up: white keys with black keys between.
bool pianoShown (const juce::Image& editorImage)
{
    const int y = place::piano.getY() + 20;
    int light = 0, dark = 0;
    for (int x = place::piano.getX(); x < place::piano.getRight(); ++x)
    {
        const auto b = editorImage.getPixelAt (x, y).getPerceivedBrightness();
        light += b > 0.7f ? 1 : 0;
        dark += b < 0.25f ? 1 : 0;
    }
    return light > place::piano.getWidth() / 3 && dark > place::piano.getWidth() / 10;
}

juce::Point<int> whiteKeyCentre (int note, float heightFraction)
{
    static const int whiteOffsets[] = { 0, 2, 4, 5, 7, 9, 11 };
    int index = 0;
    for (int n = 48; n < note; ++n)
        for (auto w : whiteOffsets)
            if (n % 12 == w)
                ++index;

    const auto keyWidth = place::piano.getWidth() / 22.0;
    return { (int) (place::piano.getX() + (index + 0.5) * keyWidth),
             (int) (place::piano.getY() + heightFraction * place::piano.getHeight()) };
}

double midiHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// One user session over one processor: the log of the bridge, the device, the editor.
struct Session
{
    Session()
    {
        ::setenv ("TAVRIN_E2E_TAP", tapFile.getFullPathName().toRawUTF8(), 1);
        // The page keeps its theme and presets in a per-user folder; a session of its own starts clean.
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        home.createDirectory();
    }

    ~Session()
    {
        window.reset();
        device.reset();
        tapFile.deleteFile();
        home.deleteRecursively();
        ::setenv ("HOME", userHome.toRawUTF8(), 1);
    }

    const juce::String userHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");

    juce::File tapFile = juce::File::createTempFile (".tap");
    juce::File home = juce::File::createTempFile (".home");
    BridgeLog log { tapFile };
    TavrinProcessor processor;
    std::unique_ptr<DeviceThread> device = std::make_unique<DeviceThread> (processor);
    std::unique_ptr<EditorWindow> window;

    // Opens the editor in its window (with a strip above it, see EditorWindow); true once the page
    // has said "ready" and drawn itself.
    bool openEditor (int strip = 0)
    {
        window = std::make_unique<EditorWindow> (processor, juce::Point<int>(), "Tavrin Sampler e2e", strip);
        return log.waitForPageEvent (0, "ready", 20000) >= 0 && pumpUntil ([&] { return pianoShown (window->grab()); }, 10000, 50);
    }

    // The first "state" the editor sent at or after `from` that satisfies the test.
    int waitForState (size_t from, const std::function<bool (const juce::var&)>& match, double timeoutMs)
    {
        return log.waitFor (from, [&] (const BridgeRecord& r) { return r.kind == "emit" && r.name == "state" && match (r.json()); },
                            timeoutMs);
    }

    // Presses a key of the computer keyboard or the piano, lets it sound, and gives back the pitch.
    double playAndMeasure (const std::function<void()>& press, const std::function<void()>& release,
                           int note, const juce::String& shotName)
    {
        // The note before has died away, so the onset found below is this note's.
        EXPECT_TRUE (pumpUntil ([&] { return device->quietFor ((int) (0.1 * DeviceThread::rate), 1.0e-3f); }, 10000));
        const auto mark = device->framesRendered();
        const auto before = log.next();
        press();
        EXPECT_GE (log.waitFor (before, [&] (const BridgeRecord& r)
        {
            return r.kind == "page" && r.pageEventId() == "noteOn" && (int) r.pagePayload().getProperty ("note", -1) == note;
        }, 10000), 0) << "the page sent no noteOn for " << note;

        EXPECT_TRUE (pumpUntil ([&] { return processor.keyboardState.isNoteOn (1, note); }, 10000))
            << "the note never reached the keyboard state";
        const auto held = device->framesRendered();

        // Long enough for the attack and a steady stretch to analyse.
        const auto needed = (juce::int64) (0.35 * DeviceThread::rate);
        pumpUntil ([&] { return device->framesRendered() > held + needed; }, 10000);
        saveScreenshot (shotName);
        release();
        EXPECT_GE (log.waitFor (before, [&] (const BridgeRecord& r)
        {
            return r.kind == "page" && r.pageEventId() == "noteOff" && (int) r.pagePayload().getProperty ("note", -1) == note;
        }, 10000), 0) << "the page sent no noteOff for " << note;

        const auto onset = device->onsetAfter (mark, 0.02f);
        EXPECT_GE (onset, 0) << "nothing sounded; loudest after the press: " << device->peakAfter (mark);
        if (onset < 0)
            return 0.0;

        const auto skip = (juce::int64) (0.03 * DeviceThread::rate);
        const auto frames = (int) (0.12 * DeviceThread::rate);
        pumpUntil ([&] { return device->framesRendered() > onset + skip + frames; }, 10000);
        const auto x = device->copy (onset + skip, frames);
        const auto hz = measurePitch (x.data(), frames, DeviceThread::rate, 60.0, 2000.0);
        EXPECT_GT (hz, 0.0) << "no steady pitch " << (onset - mark) << " frames after the press, loudest "
                            << device->peakAfter (onset + skip);
        return hz;
    }
};

juce::String sampleName (const juce::var& state) { return state.getProperty ("sample", {}).getProperty ("name", {}).toString(); }
int peakCount (const juce::var& state)
{
    const auto peaks = state.getProperty ("sample", {}).getProperty ("peaks", {});
    return peaks.isArray() ? peaks.size() : -1;
}

// Pixels of the waveform box that the drawing changed against the empty box.
double waveChange (const juce::Image& before, const juce::Image& after)
{
    return differingShare (before.getClippedImage (place::waveBox), after.getClippedImage (place::waveBox), 24);
}

// The browser engine's process that runs the page, under the helper that the tap started; -1 if none.
pid_t pageWebProcess()
{
    for (auto tap : childrenOf (getpid()))
        for (auto helper : childrenOf (tap))
            for (auto engine : childrenOf (helper))
                if (executableOf (engine).endsWith ("/WebKitWebProcess"))
                    return engine;
    return -1;
}

// The window manager's frame around a top-level window: what it unmaps to hide the window (as
// minimising or another workspace does), without telling the window. Empty when there is none.
juce::String windowManagerFrame (unsigned long window)
{
    juce::ChildProcess tree;
    if (! tree.start (juce::StringArray { "xwininfo", "-tree", "-id", juce::String (window) }))
        return {};
    const auto parent = tree.readAllProcessOutput().fromFirstOccurrenceOf ("Parent window id:", false, false)
                                                   .upToFirstOccurrenceOf ("\n", false, false).trim();
    const auto frame = parent.upToFirstOccurrenceOf (" ", false, false);
    return frame.startsWith ("0x") && ! parent.contains ("root window") ? frame : juce::String();
}

void lookForText (const EditorWindow& w, juce::Rectangle<int> area, const juce::String& expected, double timeoutMs)
{
    juce::String seen;
    const bool found = pumpUntil ([&]
    {
        seen = readText (w.grab(), area);
        return seen.containsIgnoreCase (expected);
    }, timeoutMs, 100);
    EXPECT_TRUE (found) << "expected \"" << expected << "\" on the page, read \"" << seen << "\"";
}
}

//==============================================================================================
TEST (EndToEnd, UserSessionThroughThePage)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;

    //---------------------------------------------------------------------------------- start
    const auto opened = nowMs();
    s.window = std::make_unique<EditorWindow> (s.processor);
    ASSERT_GE (s.log.waitForPageEvent (0, "ready", 20000), 0) << "the page never said ready";
    const auto readyAt = nowMs();
    ASSERT_TRUE (pumpUntil ([&] { return pianoShown (s.window->grab()); }, 10000, 50)) << "the page never drew itself";
    {
        // Where the start-up time goes, from the bridge's own traffic.
        auto firstOf = [&] (const char* kind) { const auto i = s.log.find (0, [&] (const BridgeRecord& r) { return r.kind == kind; });
                                                return i >= 0 ? s.log.records()[(size_t) i].sentMs - opened : -1.0; };
        printFigure ("editor opened to helper window ready", firstOf ("ready"), "ms");
        printFigure ("editor opened to page requested", firstOf ("request"), "ms");
        printFigure ("editor opened to page's \"ready\"", s.log.records()[(size_t) s.log.waitForPageEvent (0, "ready", 0)].sentMs - opened, "ms");
    }
    printFigure ("editor opened to page ready seen by the test", readyAt - opened, "ms");
    printFigure ("editor opened to page drawn", nowMs() - opened, "ms");
    saveScreenshot ("01-page-shown");
    const auto emptyEditor = s.window->grab();

    auto stepStart = nowMs();
    auto stepDone = [&] (const char* step)
    {
        printFigure (std::string ("step \"") + step + "\" took", nowMs() - stepStart, "ms");
        stepStart = nowMs();
    };

    //---------------------------------------------------------------------------------- demo
    {
        SCOPED_TRACE ("demo");
        const auto seqBefore = s.processor.sampleSeq.load();
        const auto from = s.log.next();
        const auto clicked = nowMs();
        mouseMove (s.window->screen (place::demoButton));
        mouseDown();
        mouseUp();

        ASSERT_GE (s.log.waitForPageEvent (from, "demo", 10000), 0) << "the Demo button sent nothing";
        const auto stateIndex = s.waitForState (from, [] (const juce::var& st)
        {
            return sampleName (st) == "demo-pluck.wav" && peakCount (st) == 960;
        }, 10000);
        ASSERT_GE (stateIndex, 0) << "no snapshot carried the demo's name and peaks";
        EXPECT_GT (s.processor.sampleSeq.load(), seqBefore);
        EXPECT_EQ (s.processor.sampleName, "demo-pluck.wav");

        EXPECT_TRUE (pumpUntil ([&] { return waveChange (emptyEditor, s.window->grab()) > 0.02; }, 10000, 50))
            << "the waveform was not drawn";
        printFigure ("Demo click to waveform drawn", nowMs() - clicked, "ms");
        lookForText (*s.window, place::fileName, "demo-pluck", 10000);
        saveScreenshot ("02-demo-loaded");
    }

    stepDone ("demo");

    //---------------------------------------------------------------------------------- piano
    {
        SCOPED_TRACE ("on-screen piano");
        const int note = 69;
        const auto key = s.window->screen (whiteKeyCentre (note, 0.85f));
        const auto hz = s.playAndMeasure ([&] { mouseMove (key); mouseDown(); }, [] { mouseUp(); },
                                          note, "03-piano-key-held");
        EXPECT_NEAR (centsBetween (hz, midiHz (note)), 0.0, 10.0) << "measured " << hz << " Hz";
        printFigure ("on-screen A4 measured", hz, "Hz");
    }

    stepDone ("piano");

    //---------------------------------------------------------------------------------- keys
    {
        SCOPED_TRACE ("computer keyboard");
        // G is the fifth white key of the home row: note 60 + 7.
        const int note = 67;
        const auto hz = s.playAndMeasure ([] { keyDown ("g"); }, [] { keyUp ("g"); }, note, "04-computer-key-held");
        EXPECT_NEAR (centsBetween (hz, midiHz (note)), 0.0, 10.0) << "measured " << hz << " Hz";
        printFigure ("computer key G measured", hz, "Hz");
    }

    stepDone ("keys");

    //---------------------------------------------------------------------------------- knob
    float decayValue = 0.0f;
    {
        SCOPED_TRACE ("knob");
        auto* decay = s.processor.apvts.getParameter ("decay");
        const auto before = decay->getValue();
        const auto from = s.log.next();

        const auto knob = s.window->screen (place::decayKnob);
        mouseMove (knob);
        mouseDown();
        for (int dy = 8; dy <= 48; dy += 8)
            mouseMove (knob.translated (0, -dy));
        mouseUp();

        const auto lastParam = s.log.waitFor (from, [] (const BridgeRecord& r)
        {
            return r.kind == "page" && r.pageEventId() == "param" && r.pagePayload().getProperty ("id", {}).toString() == "decay";
        }, 10000);
        ASSERT_GE (lastParam, 0) << "dragging the knob sent no \"param\"";

        // The last value the page sent is what the processor holds and what the next snapshot carries.
        pumpFor (300);
        s.log.poll();
        double sent = 0.0;
        size_t sentAt = 0;
        for (size_t i = from; i < s.log.next(); ++i)
        {
            const auto& r = s.log.records()[i];
            if (r.kind == "page" && r.pageEventId() == "param" && r.pagePayload().getProperty ("id", {}).toString() == "decay")
            {
                sent = (double) r.pagePayload().getProperty ("value", 0.0);
                sentAt = i;
            }
        }

        EXPECT_GT (decay->getValue(), before + 0.05f) << "the knob went up, so must the parameter";
        decayValue = s.processor.apvts.getRawParameterValue ("decay")->load();
        EXPECT_NEAR (decayValue, sent, 1.0e-3 + std::abs (sent) * 1.0e-3);

        const auto back = s.waitForState (sentAt + 1, [&] (const juce::var& st)
        {
            return std::abs ((double) st.getProperty ("decay", -1.0) - decayValue) < 1.0e-4;
        }, 10000);
        EXPECT_GE (back, 0) << "no snapshot after the drag carried the new decay " << decayValue;
        saveScreenshot ("05-knob-turned");
    }

    stepDone ("knob");

    //---------------------------------------------------------------------------------- drop
    const auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("dropped-tone.wav");
    {
        SCOPED_TRACE ("dropped file");
        writeSineWav (wav, 330.0, 0.6, 48000.0);
        const auto from = s.log.next();
        const auto target = s.window->screen (place::waveBox.getCentre());
        ASSERT_TRUE (dropFile (s.window->nativeWindow(), target, wav, 10000)) << "the window did not take the drop";

        const auto stateIndex = s.waitForState (from, [] (const juce::var& st)
        {
            return sampleName (st) == "dropped-tone.wav" && peakCount (st) == 960;
        }, 10000);
        ASSERT_GE (stateIndex, 0) << "no snapshot carried the dropped file's name and peaks";
        EXPECT_EQ (s.processor.sampleName, "dropped-tone.wav");
        lookForText (*s.window, place::fileName, "dropped-tone", 10000);
        saveScreenshot ("06-file-dropped");
    }

    stepDone ("drop");

    //---------------------------------------------------------------------------------- reopen
    {
        SCOPED_TRACE ("closed and reopened");
        std::vector<pid_t> helpers;
        for (auto tap : childrenOf (getpid()))
        {
            helpers.push_back (tap);
            for (auto helper : childrenOf (tap))
                helpers.push_back (helper);
        }
        ASSERT_GE (helpers.size(), 2u) << "expected the tap and the helper under the test";

        const auto closing = nowMs();
        s.window.reset();
        printFigure ("editor close", nowMs() - closing, "ms");
        EXPECT_TRUE (pumpUntil ([&]
        {
            for (auto pid : helpers)
                if (! processGone (pid))
                    return false;
            return true;
        }, 10000, 20)) << "a helper process outlived its editor";

        const auto from = s.log.next();
        const auto reopened = nowMs();
        s.window = std::make_unique<EditorWindow> (s.processor);
        ASSERT_GE (s.log.waitForPageEvent (from, "ready", 20000), 0);
        const auto stateIndex = s.waitForState (from, [&] (const juce::var& st)
        {
            return sampleName (st) == "dropped-tone.wav" && peakCount (st) == 960
                && std::abs ((double) st.getProperty ("decay", -1.0) - decayValue) < 1.0e-4;
        }, 10000);
        EXPECT_GE (stateIndex, 0) << "the reopened page did not get the sample, its peaks and the knob's value";
        ASSERT_TRUE (pumpUntil ([&] { return pianoShown (s.window->grab()); }, 10000, 50));
        printFigure ("editor reopened to page drawn", nowMs() - reopened, "ms");
        lookForText (*s.window, place::fileName, "dropped-tone", 10000);
        EXPECT_TRUE (pumpUntil ([&] { return waveChange (emptyEditor, s.window->grab()) > 0.02; }, 10000, 50));
        saveScreenshot ("07-reopened");

        // The reopened page with the dropped tone, against the kept picture of it. After a wanted
        // change of the page's look, TAVRIN_E2E_UPDATE_REFERENCE=1 keeps the new picture instead.
        pumpFor (500);
        const auto now = s.window->grab();
        const auto reference = juce::File (TAVRIN_E2E_REFERENCE_DIR).getChildFile ("reopened.png");
        if (juce::SystemStats::getEnvironmentVariable ("TAVRIN_E2E_UPDATE_REFERENCE", {}).isNotEmpty())
        {
            reference.deleteFile();
            juce::FileOutputStream out (reference);
            juce::PNGImageFormat().writeImageToStream (now, out);
        }

        const auto kept = juce::ImageFileFormat::loadFrom (reference);
        ASSERT_TRUE (kept.isValid()) << "no reference picture at " << reference.getFullPathName();
        const auto share = differingShare (kept, now, 40);
        printFigure ("pixels off the reference", share * 100.0, "%");
        EXPECT_LT (share, 0.02);
    }

    stepDone ("reopen");
    wav.deleteFile();
}

//==============================================================================================
// The page's web process dying does not take the interface with it: the page is loaded again and
// gets the whole state, so the sample, its waveform and the knobs are as they were.
TEST (EndToEnd, KilledWebProcessBringsThePageBackWithItsState)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;
    ASSERT_TRUE (s.openEditor()) << "the page never showed";
    const auto emptyEditor = s.window->grab();

    s.processor.loadDemo();
    auto* decay = s.processor.apvts.getParameter ("decay");
    decay->setValueNotifyingHost (0.8f);
    const auto decayValue = (double) s.processor.apvts.getRawParameterValue ("decay")->load();
    EXPECT_TRUE (pumpUntil ([&] { return waveChange (emptyEditor, s.window->grab()) > 0.02; }, 10000, 50));

    const auto webProcess = pageWebProcess();
    ASSERT_GT (webProcess, 0) << "no web process found under the helper";

    const auto from = s.log.next();
    const auto killed = nowMs();
    ::kill (webProcess, SIGKILL);

    ASSERT_GE (s.log.waitForPageEvent (from, "ready", 10000), 0) << "the page was not loaded again";
    const auto stateIndex = s.waitForState (from, [&] (const juce::var& st)
    {
        return sampleName (st) == "demo-pluck.wav" && peakCount (st) == 960
            && std::abs ((double) st.getProperty ("decay", -1.0) - decayValue) < 1.0e-4;
    }, 10000);
    EXPECT_GE (stateIndex, 0) << "the reloaded page did not get the sample, its peaks and the knob's value";
    ASSERT_TRUE (pumpUntil ([&] { return pianoShown (s.window->grab()) && waveChange (emptyEditor, s.window->grab()) > 0.02; }, 10000, 50))
        << "the page and its waveform did not come back";
    printFigure ("web process killed to the page drawn again with its waveform", nowMs() - killed, "ms");
    lookForText (*s.window, place::fileName, "demo-pluck", 10000);
    saveScreenshot ("08-web-process-replaced");
}

// A page out of sight (its window unmapped by the window manager, as minimising or another
// workspace does) gets no snapshots; a sample loaded meanwhile reaches it, peaks and all, as soon as
// it can be seen again.
TEST (EndToEnd, APageOutOfSightGetsNoSnapshotsAndCatchesUpWhenSeenAgain)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;
    ASSERT_TRUE (s.openEditor()) << "the page never showed";

    const auto frame = windowManagerFrame (s.window->nativeWindow());
    ASSERT_TRUE (frame.isNotEmpty()) << "no window manager's frame";

    auto statesFrom = [&] (size_t from)
    {
        s.log.poll();
        int n = 0;
        for (auto i = from; i < s.log.next(); ++i)
            n += s.log.records()[i].kind == "emit" && s.log.records()[i].name == "state" ? 1 : 0;
        return n;
    };

    // The tap logs a message when it passes it on, which on a busy machine can be well after the
    // editor sent it. The view tells the helper that the page went out of sight through the same
    // channel as its snapshots, so what the log holds after that word was sent after it.
    const auto unmapped = s.log.next();
    run ({ "xdotool", "windowunmap", frame });
    ASSERT_TRUE (pumpUntil ([&] { return ! s.window->view().isPageVisible(); }, 10000)) << "the view did not notice its window unmapped";
    const auto told = s.log.waitFor (unmapped, [] (const BridgeRecord& r) { return r.kind == "visibility" && r.name == "hidden"; }, 10000);
    ASSERT_GE (told, 0) << "the view did not tell the helper its page went out of sight";
    const auto hidden = (size_t) told + 1;
    s.processor.loadDemo();
    pumpFor (1500);
    EXPECT_EQ (statesFrom (hidden), 0) << "snapshots went to a page out of sight";

    const auto shown = s.log.next();
    run ({ "xdotool", "windowmap", frame });
    const auto stateIndex = s.waitForState (shown, [] (const juce::var& st)
    {
        return sampleName (st) == "demo-pluck.wav" && peakCount (st) == 960;
    }, 10000);
    EXPECT_GE (stateIndex, 0) << "the page seen again did not get the sample loaded meanwhile with its peaks";
    EXPECT_TRUE (pumpUntil ([&] { return statesFrom (shown) >= 20; }, 10000)) << "the snapshots did not run again";
}

// A secondary click anywhere on the page opens no menu of the browser's own (reload, back,
// inspect...), and what the press did on the page ends with its release: no note is left held.
TEST (EndToEnd, SecondaryClicksOpenNoMenuAndLeaveNoNoteHeld)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;
    ASSERT_TRUE (s.openEditor()) << "the page never showed";
    ASSERT_EQ (menusShown(), 0);

    auto heldNotes = [&]
    {
        int n = 0;
        for (int note = 0; note < 128; ++note)
            n += s.processor.keyboardState.isNoteOn (1, note) ? 1 : 0;
        return n;
    };

    const std::pair<const char*, juce::Point<int>> places[] = {
        { "a key of the piano", whiteKeyCentre (60, 0.85f) },
        { "the waveform", place::waveBox.getCentre() },
        { "the Output knob", place::outputKnob },
        { "the page's ground", { 450, 595 } },
    };

    for (auto& [what, at] : places)
    {
        SCOPED_TRACE (what);
        mouseMove (s.window->screen (at));
        run ({ "xdotool", "click", "3" });

        // A menu shows within a moment of the press.
        const bool menu = pumpUntil ([] { return menusShown() > 0; }, 700, 50);
        EXPECT_FALSE (menu) << "a menu opened";
        if (menu)
        {
            saveScreenshot ("secondary-click-menu");
            keyDown ("Escape");
            keyUp ("Escape");
            pumpFor (300);
        }

        EXPECT_TRUE (pumpUntil ([&] { return heldNotes() == 0; }, 10000)) << "a note was left held";
    }
}

// An open list holds the keyboard and the pointer until it closes. A note held when it opens ends
// then; letters typed into it change nothing and Escape closes it as it was; a choice by mouse or
// Enter applies, and the keys play notes afterwards. A press on the piano takes the focus from a list,
// so Space during it opens nothing.
TEST (EndToEnd, AnOpenListLetsGoOfHeldNotesAndTakesNoTypedKeys)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;
    ASSERT_TRUE (s.openEditor()) << "the page never showed";
    KeyboardWatch keyboard (descendantOfClass (s.window->nativeWindow(), "tavrin-web-helper"));

    auto heldNotes = [&]
    {
        int n = 0;
        for (int note = 0; note < 128; ++note)
            n += s.processor.keyboardState.isNoteOn (1, note) ? 1 : 0;
        return n;
    };
    auto pageEvent = [] (const char* id, std::function<bool (const juce::var&)> match = {})
    {
        return [id, match] (const BridgeRecord& r)
        {
            return r.kind == "page" && r.pageEventId() == id && (! match || match (r.pagePayload()));
        };
    };
    auto note = [] (int n) { return [n] (const juce::var& p) { return (int) p.getProperty ("note", -1) == n; }; };
    auto key = [] (const char* k) { keyDown (k); keyUp (k); };
    // The list's menu holds the keyboard and the pointer from before it shows until it has gone; the
    // list is closed once the page holds the keyboard again.
    auto openList = [&]
    {
        mouseMove (s.window->screen (place::fxPresetList));
        run ({ "xdotool", "click", "1" });
        const bool shown = pumpUntil ([] { return menusShown() == 1; }, 10000, 50);
        keyboard.mark();
        return shown;
    };
    auto listClosed = [&]
    {
        return pumpUntil ([] { return menusShown() == 0; }, 10000, 50) && keyboard.waitUntilRegained (10000);
    };
    // Plays "a" and checks that it sounds and ends.
    auto keysPlay = [&]
    {
        const auto from = s.log.next();
        key ("a");
        EXPECT_GE (s.log.waitFor (from, pageEvent ("noteOn", note (60)), 10000), 0) << "the key played nothing";
        EXPECT_GE (s.log.waitFor (from, pageEvent ("noteOff", note (60)), 10000), 0);
    };

    // The keyboard goes to the page once it has been clicked, a moment later.
    mouseMove (s.window->screen (juce::Point<int> { 450, 595 }));
    run ({ "xdotool", "click", "1" });
    const auto focusFrom = s.log.next();
    ASSERT_TRUE (pumpUntil ([&]
    {
        key ("a");
        return s.log.waitFor (focusFrom, pageEvent ("noteOff", note (60)), 300) >= 0;
    }, 15000)) << "the keys never reached the page";

    {
        SCOPED_TRACE ("a key held while a list opens");
        const auto from = s.log.next();
        keyDown ("a");
        ASSERT_GE (s.log.waitFor (from, pageEvent ("noteOn", note (60)), 10000), 0);
        ASSERT_TRUE (openList()) << "the list did not open";
        EXPECT_GE (s.log.waitFor (from, pageEvent ("noteOff", note (60)), 10000), 0) << "the held note did not end as the list opened";
        keyUp ("a");
        key ("Escape");
        EXPECT_TRUE (listClosed());
        EXPECT_TRUE (pumpUntil ([&] { return heldNotes() == 0; }, 10000)) << "a note was left held";
    }

    {
        SCOPED_TRACE ("letters typed into an open list, then Escape");
        const auto from = s.log.next();
        ASSERT_TRUE (openList());
        key ("w");
        key ("s");
        pumpFor (200);
        key ("Escape");
        EXPECT_TRUE (listClosed());
        EXPECT_LT (s.log.waitFor (from, pageEvent ("param"), 1000), 0) << "the settings changed";
        EXPECT_LT (s.log.find (from, pageEvent ("noteOn")), 0) << "a letter typed into the list played";
        lookForText (*s.window, place::fxPresetBox, "Custom", 10000);
        keysPlay();
    }

    {
        SCOPED_TRACE ("a piano key held while the list has the focus");
        ASSERT_TRUE (openList());
        key ("Escape");
        ASSERT_TRUE (listClosed());
        const auto from = s.log.next();
        mouseMove (s.window->screen (whiteKeyCentre (59, 0.85f)));
        mouseDown();
        ASSERT_GE (s.log.waitFor (from, pageEvent ("noteOn", note (59)), 10000), 0);
        key ("space");
        const bool opened = pumpUntil ([] { return menusShown() > 0; }, 700, 50);
        EXPECT_FALSE (opened) << "Space opened the list while a piano key was held";
        mouseUp();
        if (opened)
            key ("Escape");
        EXPECT_GE (s.log.waitFor (from, pageEvent ("noteOff", note (59)), 10000), 0);
        EXPECT_TRUE (pumpUntil ([&] { return heldNotes() == 0; }, 10000)) << "a note was left held";

        // With no button down, the pointer passing over the keys plays nothing.
        const auto hover = s.log.next();
        for (int n : { 60, 62, 64 })
            mouseMove (s.window->screen (whiteKeyCentre (n, 0.85f)));
        EXPECT_LT (s.log.waitFor (hover, pageEvent ("noteOn"), 500), 0) << "the pointer played the keys it passed";
    }

    {
        SCOPED_TRACE ("a choice by mouse");
        const auto from = s.log.next();
        ASSERT_TRUE (openList());
        // Custom, the Factory heading and the nine factory presets, equally high in a 5 px frame;
        // "Wide" is the fifth, and puts the delay before the reverb (order 6).
        const auto menus = menusOnScreen();
        ASSERT_EQ (menus.size(), 1u);
        const auto menu = windowBounds (menus[0]);
        const auto itemHeight = (menu.getHeight() - 10) / 11.0;
        mouseMove ({ menu.getCentreX(), menu.getY() + 5 + (int) (4.5 * itemHeight) });
        run ({ "xdotool", "click", "1" });
        EXPECT_TRUE (listClosed());
        EXPECT_GE (s.log.waitFor (from, pageEvent ("param", [] (const juce::var& p)
        {
            return p.getProperty ("id", {}).toString() == "fxOrder" && (int) p.getProperty ("value", -1) == 6;
        }), 10000), 0) << "the chosen preset was not applied";
        lookForText (*s.window, place::fxPresetBox, "Wide", 10000);
        keysPlay();
    }

    {
        SCOPED_TRACE ("a choice by Enter");
        const auto from = s.log.next();
        ASSERT_TRUE (openList());
        // From "Wide", the list's value, one down is "Space" (order 0).
        key ("Down");
        key ("Return");
        EXPECT_TRUE (listClosed());
        EXPECT_GE (s.log.waitFor (from, pageEvent ("param", [] (const juce::var& p)
        {
            return p.getProperty ("id", {}).toString() == "fxOrder" && (int) p.getProperty ("value", -1) == 0;
        }), 10000), 0) << "the chosen preset was not applied";
        lookForText (*s.window, place::fxPresetBox, "Space", 10000);
        keysPlay();
    }
}

namespace
{
// Sets an environment variable for the life of the object.
struct ScopedVariable
{
    ScopedVariable (const char* n, const char* value) : name (n) { ::setenv (name, value, 1); }
    ~ScopedVariable() { ::unsetenv (name); }
    const char* name;
};

// The news corner's dot, a 7 px disc in its fixed colour #8fa9d4 near the page's top left.
bool newsDotShown (const EditorWindow& w)
{
    const auto corner = grabScreen (w.screen (juce::Rectangle<int> { 0, 0, 20, 20 }));
    int n = 0;
    for (int y = 0; y < corner.getHeight(); ++y)
        for (int x = 0; x < corner.getWidth(); ++x)
        {
            const auto c = corner.getPixelAt (x, y);
            n += std::abs (c.getRed() - 0x8f) < 30 && std::abs (c.getGreen() - 0xa9) < 30 && std::abs (c.getBlue() - 0xd4) < 30 ? 1 : 0;
        }
    return n >= 15;
}
}

// The news item is owed to a page that asked for it ("ready") while out of sight, here a page
// started again in a window that is hidden: it reaches the page as soon as the page can be seen,
// and once only.
TEST (EndToEnd, NewsOwedToAPageOutOfSightReachesItWhenSeenAgain)
{
    SKIP_WITHOUT_DISPLAY();
    const ScopedVariable testItem ("QUENDLE_NEWS_TEST", "1");
    Session s;
    ASSERT_TRUE (s.openEditor()) << "the page never showed";

    auto itemsSentFrom = [&] (size_t from)
    {
        s.log.poll();
        int n = 0;
        for (auto i = from; i < s.log.next(); ++i)
        {
            const auto& r = s.log.records()[i];
            n += r.kind == "emit" && r.name == "news" && r.json().getProperty ("id", {}).toString() == "test" ? 1 : 0;
        }
        return n;
    };

    ASSERT_TRUE (pumpUntil ([&] { return itemsSentFrom (0) > 0; }, 10000)) << "the page on screen never got the item";
    const bool dot = pumpUntil ([&] { return newsDotShown (*s.window); }, 10000, 100);
    if (! dot)
        saveScreenshot ("news-dot-missing");
    ASSERT_TRUE (dot) << "no news dot";

    const auto frame = windowManagerFrame (s.window->nativeWindow());
    ASSERT_TRUE (frame.isNotEmpty()) << "no window manager's frame";
    run ({ "xdotool", "windowunmap", frame });
    ASSERT_TRUE (pumpUntil ([&] { return ! s.window->view().isPageVisible(); }, 10000)) << "the view did not notice its window unmapped";

    // The page starts afresh out of sight and asks for the item.
    const auto hidden = s.log.next();
    const auto webProcess = pageWebProcess();
    ASSERT_GT (webProcess, 0) << "no web process found under the helper";
    ::kill (webProcess, SIGKILL);
    ASSERT_GE (s.log.waitForPageEvent (hidden, "ready", 15000), 0) << "the page did not start again";
    pumpFor (1000);
    EXPECT_EQ (itemsSentFrom (hidden), 0) << "the item went to a page out of sight";

    const auto shown = s.log.next();
    run ({ "xdotool", "windowmap", frame });
    EXPECT_TRUE (pumpUntil ([&] { return itemsSentFrom (shown) > 0; }, 10000)) << "the page seen again did not get the item";
    EXPECT_TRUE (pumpUntil ([&] { return newsDotShown (*s.window); }, 10000, 100)) << "no news dot on the page seen again";
    saveScreenshot ("10-news-after-hidden-start");

    // With nothing new, hiding and showing the page again sends nothing more.
    run ({ "xdotool", "windowunmap", frame });
    ASSERT_TRUE (pumpUntil ([&] { return ! s.window->view().isPageVisible(); }, 10000)) << "the view did not notice its window unmapped";
    run ({ "xdotool", "windowmap", frame });
    ASSERT_TRUE (pumpUntil ([&] { return s.window->view().isPageVisible(); }, 10000)) << "the view did not notice its window mapped";
    pumpFor (1500);
    EXPECT_EQ (itemsSentFrom (shown), 1);
}

namespace
{
// Calls `use` with pictures of the toast's place that no longer change (no fade in progress) until
// it returns true; false when the time runs out first.
bool watchToastPlace (const EditorWindow& w, double timeoutMs, const std::function<bool (const juce::Image&)>& use)
{
    juce::Image previous;
    return pumpUntil ([&]
    {
        const auto now = grabScreen (w.screen (place::toast));
        const bool settled = previous.isValid() && differingShare (now, previous, 2) < 0.002;
        previous = now;
        return settled && use (now);
    }, timeoutMs, 30);
}

// The toast shows for less than two seconds, while the test may be busy elsewhere (a drop ends only
// once its source has heard the answer) and text recognition on a busy machine can take that long
// by itself. So its place is watched from before it can come, and every picture of a toast is kept
// to be read. The recogniser runs on a thread of its own while the watch goes on taking pictures:
// were the first picture, caught as the toast fades in, read on the message thread, the toast's
// whole time at full strength could pass unseen. The toast fades and slides in and out over the
// piano, and a faint or moving picture may be misread; so pictures seen twice unchanged (no fade
// or slide in progress) are read first, then the others, those that differ most from the place
// without the toast first.
class ToastWatch : private juce::Timer
{
public:
    ToastWatch (const EditorWindow& w, const juce::Image& withoutToast) : window (w), without (withoutToast), started (nowMs())
    {
        startTimer (30);
    }

    ~ToastWatch() override { stopTimer(); }

    // Reads the pictures kept so far and those that come within the time, until one reads `expected`.
    void expect (const juce::String& expected, double timeoutMs)
    {
        juce::String seen;
        const auto end = nowMs() + timeoutMs;
        for (;;)
        {
            auto best = std::max_element (pictures.begin(), pictures.end(), [] (const Picture& a, const Picture& b)
            {
                if (a.read != b.read) return a.read;
                if (a.settled != b.settled) return b.settled;
                return a.strength < b.strength;
            });
            if (best != pictures.end() && ! best->read)
            {
                best->read = true;
                const auto image = best->image;
                auto reading = std::async (std::launch::async, [image] { return readText (image, image.getBounds()); });
                pumpUntil ([&] { return reading.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 120000, 5);
                seen = reading.get();
                if (seen.containsIgnoreCase (expected))
                    return;
                continue;
            }

            const auto count = pictures.size();
            if (! pumpUntil ([&] { return pictures.size() > count; }, juce::jmax (0.0, end - nowMs())))
                break;
        }
        // The pictures go beside the screenshots, to be looked at.
        for (size_t i = 0; i < pictures.size(); ++i)
        {
            juce::FileOutputStream out (shotsFolder().getChildFile ("toast-" + juce::String ((int) i) + ".png"));
            if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
                juce::PNGImageFormat().writeImageToStream (pictures[i].image, out);
        }
        ADD_FAILURE() << "expected the toast \"" << expected << "\", read \"" << seen << "\" (the last of "
                      << pictures.size() << " pictures read, " << settledCount() << " of them unchanged from one look to the next;"
                      << " saved as toast-N.png in " << shotsFolder().getFullPathName() << "); " << looksTold (end - timeoutMs);
    }

private:
    struct Picture
    {
        juce::Image image;
        double strength = 0;   // share of the place that differs from it without the toast
        bool settled = false;  // seen again unchanged at the next look
        bool read = false;
    };

    void timerCallback() override
    {
        const auto now = grabScreen (window.screen (place::toast));
        const auto strength = differingShare (now, without, 40);
        looks.push_back ({ nowMs(), strength });
        if (strength < 0.1)
            return;
        if (! pictures.empty() && differingShare (now, pictures.back().image, 2) < 0.002)
            pictures.back().settled = true;
        else
            pictures.push_back ({ now, strength });
    }

    // When the place was looked at and how strongly the toast showed, for a failure's message.
    juce::String looksTold (double expectedAt) const
    {
        double longestGap = 0;
        juce::StringArray shown;
        for (size_t i = 0; i < looks.size(); ++i)
        {
            if (i > 0)
                longestGap = juce::jmax (longestGap, looks[i].first - looks[i - 1].first);
            if (looks[i].second >= 0.02)
                shown.add (juce::String (juce::roundToInt (looks[i].first - started)) + " ms: " + juce::String (looks[i].second, 2));
        }
        return juce::String ((int) looks.size()) + " looks over " + juce::String (juce::roundToInt (nowMs() - started))
             + " ms, the longest gap " + juce::String (juce::roundToInt (longestGap)) + " ms, the reading began at "
             + juce::String (juce::roundToInt (expectedAt - started)) + " ms; the toast's share at each look that saw it: "
             + (shown.isEmpty() ? juce::String ("none") : shown.joinIntoString (", "));
    }

    size_t settledCount() const
    {
        return (size_t) std::count_if (pictures.begin(), pictures.end(), [] (const Picture& p) { return p.settled; });
    }

    const EditorWindow& window;
    juce::Image without;
    const double started;
    std::vector<Picture> pictures;
    std::vector<std::pair<double, double>> looks;   // time, share of the place that differs
};

// The drag events the page was sent since `from`, with their times from `at`, for a failure's message.
juce::String dragEventsSince (BridgeLog& log, size_t from, double at)
{
    log.poll();
    juce::StringArray told;
    for (auto i = from; i < log.size(); ++i)
        if (const auto& r = log.records()[i]; r.kind == "emit" && r.name == "fileDrag")
            told.add (r.json().getProperty ("type", {}).toString() + " at " + juce::String (juce::roundToInt (r.sentMs - at)) + " ms");
    return "the page was told: " + (told.isEmpty() ? juce::String ("nothing") : told.joinIntoString (", "))
         + " (times from the file's arrival over the window)";
}

// Accent pixels along the top edge of the waveform box: its border and the ring outside it, which
// show in the accent colour only while something is dragged over the page.
int dropHighlight (const EditorWindow& w)
{
    const auto strip = grabScreen (w.screen (juce::Rectangle<int> { 60, 88, 480, 10 }));
    int n = 0;
    for (int y = 0; y < strip.getHeight(); ++y)
        for (int x = 0; x < strip.getWidth(); ++x)
            n += isAccent (strip.getPixelAt (x, y)) ? 1 : 0;
    return n;
}
}

// Files dragged from a file manager onto the editor's window, which takes drags for the whole
// window (the band above the editor too, as the standalone's title bar) and hands them to the page:
// the page highlights its waveform box while the file is over it, loads an audio file by its path
// (so the saved state names it) with its loading toast, and refuses anything else with its own
// toast, changing nothing. A drop that reaches the helper's window inside it (a source that looks
// for the innermost window taking drops) gets the same. The source hears "taken" exactly when the
// file loads: a web link or a network share is no file here, a text file is not audio. A whole
// folder's URI list (over a megabyte) loads its first file. A source that declines to hand its
// file over is answered at once, as is a file whose name is not UTF-8 (a file manager sends a
// Latin-1 name byte by byte), which neither the page nor a saved project could name: the page says
// it could not read the item and the source hears it refused. While the page is out of sight the
// window refuses drags, and nothing is lost.
TEST (EndToEnd, FilesDraggedFromAFileManagerGetThePagesDropBehaviour)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;
    const int strip = 40;
    ASSERT_TRUE (s.openEditor (strip)) << "the page never showed";
    const auto helperWindow = descendantOfClass (s.window->nativeWindow(), "tavrin-web-helper");
    ASSERT_NE (helperWindow, 0u) << "no helper window inside the editor's";

    const auto folder = s.home.getChildFile ("sounds");
    folder.createDirectory();
    const auto wav = folder.getChildFile ("tone #1 (A).wav");
    writeSineWav (wav, 440.0, 0.5, 48000.0);
    const auto other = folder.getChildFile ("other tone.wav");
    writeSineWav (other, 330.0, 0.5, 48000.0);
    const auto third = folder.getChildFile ("third tone.wav");
    writeSineWav (third, 550.0, 0.5, 48000.0);
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not a sound");
    // "café.wav" with its "é" as the one Latin-1 byte: a name a juce::File cannot hold.
    const auto latin1Uri = "file://" + folder.getFullPathName() + "/caf%E9.wav";
    const auto latin1Path = folder.getFullPathName().toStdString() + "/caf\xe9.wav";
    writeSineWav (folder.getChildFile ("latin1.wav"), 220.0, 0.5, 48000.0);
    ASSERT_EQ (::rename (folder.getChildFile ("latin1.wav").getFullPathName().toRawUTF8(), latin1Path.c_str()), 0);
    // The framework could not delete it with the folder either.
    struct Remove { std::string path; ~Remove() { ::unlink (path.c_str()); } } remove { latin1Path };

    // What a source offers instead of a file: one line, or a whole folder's list.
    auto offer = [&] (const juce::String& name, const juce::String& content)
    {
        const auto f = s.home.getChildFile (name);
        f.replaceWithText (content);
        return f;
    };
    const auto webLink = offer ("web.list", "http://example.com/kick.wav\r\n");
    const auto share = offer ("share.list", "smb://server/share/kick.wav\r\n");
    const auto latin1 = offer ("latin1.list", latin1Uri + "\r\n");
    juce::String many = juce::String ("file://") + third.getFullPathName().replace (" ", "%20") + "\r\n";
    while (many.length() < (1 << 20) + 4096)
        many << "file://" << folder.getFullPathName() << "/another%20sound%20among%20many%20in%20this%20folder.wav\r\n";
    const auto wholeFolder = offer ("folder.list", many);

    auto savedPath = [&]
    {
        juce::MemoryBlock state;
        s.processor.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        return xml != nullptr ? xml->getStringAttribute ("samplePath") : juce::String ("(no state)");
    };

    enum class Onto { page, band, helper };
    struct Case { const char* what; juce::File file; juce::File offered; juce::String helperText; const char* toast; bool loads; Onto onto;
                  bool declines = false; };
    const Case cases[] = {
        { "an audio file dragged onto the window", wav, {}, {}, "Loading tone #1 (A).wav", true, Onto::page },
        { "a text file dragged onto the window", text, {}, {}, "Could not read the dropped item", false, Onto::page },
        { "an audio file dragged onto the band above the editor", other, {}, {}, "Loading other tone.wav", true, Onto::band },
        { "a web link dragged onto the window", wav, webLink, {}, "Could not read the dropped item", false, Onto::page },
        { "a network share dragged onto the window", wav, share, {}, "Could not read the dropped item", false, Onto::page },
        { "a whole folder dragged onto the window", third, wholeFolder, {}, "Loading third tone.wav", true, Onto::page },
        { "an audio file dropped onto the helper's window", other, {}, "file://" + other.getFullPathName() + "\r\n",
          "Loading other tone.wav", true, Onto::helper },
        { "a text file dropped onto the helper's window", text, {}, "file://" + text.getFullPathName() + "\r\n",
          "Could not read the dropped item", false, Onto::helper },
        { "a web link dropped onto the helper's window", wav, {}, "http://example.com/kick.wav\r\n",
          "Could not read the dropped item", false, Onto::helper },
        { "a network share dropped onto the helper's window", wav, {}, "smb://server/share/kick.wav\r\n",
          "Could not read the dropped item", false, Onto::helper },
        { "a whole folder dropped onto the helper's window", third, {}, many, "Loading third tone.wav", true, Onto::helper },
        { "a file its source declines to hand over, dragged onto the window", other, {}, {},
          "Could not read the dropped item", false, Onto::page, true },
        { "a file its source declines to hand over, dropped onto the helper's window", other, {}, "file://" + other.getFullPathName() + "\r\n",
          "Could not read the dropped item", false, Onto::helper, true },
        { "a file whose name is not UTF-8 dragged onto the window", wav, latin1, {}, "Could not read the dropped item", false, Onto::page },
        { "a file whose name is not UTF-8 dropped onto the helper's window", wav, {}, latin1Uri + "\r\n",
          "Could not read the dropped item", false, Onto::helper },
    };

    const auto target = s.window->screen (place::waveBox.getCentre());
    const auto stripPoint = s.window->host.localPointToGlobal (juce::Point<int> { 450, strip / 2 });
    juce::Image withoutToast;
    ASSERT_TRUE (watchToastPlace (*s.window, 10000, [&] (const juce::Image& now) { withoutToast = now; return true; }));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The toast of the case before has gone, and the sample before is not this case's.
        EXPECT_TRUE (pumpUntil ([&] { return differingShare (grabScreen (s.window->screen (place::toast)), withoutToast, 40) < 0.02; }, 15000, 50))
            << "the toast of the case before stayed";
        if (c.loads && s.processor.sampleName == c.file.getFileName())
            s.processor.clearSample();
        const auto from = s.log.next();
        const auto seq = s.processor.sampleSeq.load();
        const auto pathBefore = savedPath();
        const auto resting = dropHighlight (*s.window);
        ToastWatch toast (*s.window, withoutToast);

        bool taken = false;
        if (c.onto == Onto::helper)
        {
            DropSteps steps;
            steps.declines = c.declines;
            taken = dropUriList (helperWindow, target, c.helperText, 10000, steps);
        }
        else
        {
            int highlight = 0;
            double overAt = 0;
            taken = dragFileWithMouse (c.file, c.onto == Onto::band ? stripPoint : target, [&]
            {
                overAt = nowMs();
                pumpUntil ([&] { return (highlight = dropHighlight (*s.window)) > resting + 300; }, 10000, 50);
            }, c.offered, c.declines);
            EXPECT_GT (highlight, resting + 300) << "no highlight while the file was over the window; " << dragEventsSince (s.log, from, overAt);
        }
        EXPECT_EQ (taken, c.loads) << "the source heard the drop " << (taken ? "taken" : "refused");

        toast.expect (c.toast, 10000);

        if (c.loads)
        {
            const auto sent = s.log.waitForPageEvent (from, "dropPath", 10000);
            ASSERT_GE (sent, 0) << "the page sent no \"dropPath\"";
            EXPECT_EQ (s.log.records()[(size_t) sent].pagePayload().getProperty ("path", {}).toString(), c.file.getFullPathName());
            EXPECT_GE (s.waitForState (from, [&] (const juce::var& st)
            {
                return sampleName (st) == c.file.getFileName() && peakCount (st) == 960;
            }, 10000), 0) << "no snapshot carried the dropped file";
            EXPECT_EQ (savedPath(), c.file.getFullPathName());
        }
        else
        {
            pumpFor (500);
            EXPECT_LT (s.log.find (from, [] (const BridgeRecord& r)
            {
                return r.kind == "page" && (r.pageEventId() == "dropPath" || r.pageEventId() == "dropFile");
            }), 0) << "the page passed the item on";
            EXPECT_EQ (s.processor.sampleSeq.load(), seq);
            EXPECT_EQ (savedPath(), pathBefore);
        }

        EXPECT_TRUE (pumpUntil ([&] { return dropHighlight (*s.window) < resting + 100; }, 10000, 50)) << "the highlight stayed";
    }

    saveScreenshot ("11-file-manager-drops");

    // The page out of sight (its editor hidden in the window) cannot take a drop: the window
    // refuses it and nothing reaches the page or the engine.
    {
        SCOPED_TRACE ("page out of sight");
        const auto from = s.log.next();
        const auto seq = s.processor.sampleSeq.load();
        s.window->editor->setVisible (false);
        EXPECT_FALSE (dragFileWithMouse (wav, target)) << "the source heard a drop taken by a page out of sight";
        pumpFor (500);
        EXPECT_LT (s.log.find (from, [] (const BridgeRecord& r)
        {
            return (r.kind == "emit" && r.name == "fileDrag") || (r.kind == "page" && r.pageEventId() == "dropPath");
        }), 0) << "the drag went to a page out of sight";
        EXPECT_EQ (s.processor.sampleSeq.load(), seq);
        s.window->editor->setVisible (true);
        EXPECT_TRUE (pumpUntil ([&] { return pianoShown (s.window->grab()); }, 10000, 50)) << "the page did not show again";
    }
}

// A drop right after the editor opens, before or after the page is listening: the source hears
// "taken" exactly when the file loads. A page not yet ready refuses; none takes the drop and
// loses it.
TEST (EndToEnd, AFirstDropRightAfterTheEditorOpensIsTakenOnlyIfItLoads)
{
    SKIP_WITHOUT_DISPLAY();
    Session s;
    const auto wav = s.home.getChildFile ("first drop.wav");
    writeSineWav (wav, 440.0, 0.5, 48000.0);

    s.window = std::make_unique<EditorWindow> (s.processor);
    const auto target = s.window->screen (place::waveBox.getCentre());
    const bool taken = dragFileWithMouse (wav, target);
    const auto ready = s.log.waitForPageEvent (0, "ready", 20000);
    ASSERT_GE (ready, 0) << "the page never said ready";
    const auto sent = s.log.waitForPageEvent (0, "dropPath", taken ? 10000 : 500);
    std::cout << "[ figure   ] first drop: " << (taken ? "taken" : "refused") << std::endl;

    if (taken)
    {
        EXPECT_GE (sent, 0) << "the source heard the drop taken, but the page sent no \"dropPath\"";
        EXPECT_GE (s.waitForState (0, [&] (const juce::var& st) { return sampleName (st) == wav.getFileName(); }, 10000), 0)
            << "the source heard the drop taken, but nothing loaded";
    }
    else
    {
        EXPECT_LT (sent, 0) << "the page loaded a drop its source heard refused";
        EXPECT_NE (s.processor.sampleName, wav.getFileName());
    }

    // Once the page is ready, the same drop is taken and loads.
    ASSERT_TRUE (pumpUntil ([&] { return pianoShown (s.window->grab()); }, 10000, 50));
    if (! taken)
    {
        const auto from = s.log.next();
        EXPECT_TRUE (dragFileWithMouse (wav, target)) << "a drop on the ready page was refused";
        EXPECT_GE (s.waitForState (from, [&] (const juce::var& st) { return sampleName (st) == wav.getFileName(); }, 10000), 0);
    }
}

// Two instances in one host, each with its editor; one helper serves both pages. Whatever is
// done to one (closed, hidden, reopened, deleted with its processor) the other's page keeps
// driving its own processor, and only its own. Needs windows that keep their places side by side.
TEST (StackedWindows, TwoEditorsOfTwoProcessorsEachDriveTheirOwn)
{
    SKIP_WITHOUT_DISPLAY();
    const auto home = juce::File::createTempFile (".home");
    home.createDirectory();
    const auto userHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        TavrinProcessor first, second;
        auto one = std::make_unique<EditorWindow> (first, juce::Point<int> { 0, 0 }, "Tavrin e2e one");
        auto two = std::make_unique<EditorWindow> (second, juce::Point<int> { 980, 0 }, "Tavrin e2e two");
        auto bothShown = [&]
        {
            return one != nullptr && pianoShown (one->grab()) && (two == nullptr || pianoShown (two->grab()));
        };
        const bool shown = pumpUntil (bothShown, 40000, 100);
        if (! shown)
            saveScreenshot ("two-editors-not-shown");
        ASSERT_TRUE (shown) << "the pages did not show";

        // Close and reopen, hide and show the second editor again and again.
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            SCOPED_TRACE ("cycle " + juce::String (cycle));
            two.reset();
            pumpFor (200);
            two = std::make_unique<EditorWindow> (second, juce::Point<int> { 980, 0 }, "Tavrin e2e two");
            ASSERT_TRUE (pumpUntil (bothShown, 30000, 100));
            two->host.setVisible (false);
            pumpFor (200);
            two->host.setVisible (true);
            ASSERT_TRUE (pumpUntil (bothShown, 30000, 100));
        }

        // The second page's Demo loads into the second processor only, and its page shows it.
        const auto clickDemo = [] (EditorWindow& w)
        {
            mouseMove (w.screen (place::demoButton));
            mouseDown();
            mouseUp();
        };
        clickDemo (*two);
        EXPECT_TRUE (pumpUntil ([&] { return second.sampleName == "demo-pluck.wav"; }, 10000)) << "the second page's Demo did nothing";
        lookForText (*two, place::fileName, "demo-pluck", 10000);
        EXPECT_TRUE (first.sampleName.isEmpty()) << "the second page loaded into the first processor";

        // The second instance goes, editor first, as a host deletes a plug-in.
        two.reset();
        pumpFor (200);

        // The first page still drives its processor, both ways.
        clickDemo (*one);
        EXPECT_TRUE (pumpUntil ([&] { return first.sampleName == "demo-pluck.wav"; }, 10000)) << "the first page's Demo did nothing";
        lookForText (*one, place::fileName, "demo-pluck", 10000);
        saveScreenshot ("09-first-editor-after-second-deleted");
        one.reset();
    }

    pumpFor (200);
    home.deleteRecursively();
    ::setenv ("HOME", userHome.toRawUTF8(), 1);
}
