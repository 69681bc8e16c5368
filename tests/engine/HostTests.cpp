// The built VST3 loaded through JUCE's own VST3 hosting, as a DAW would load it: what the host
// sees (name, parameters, buses, MIDI, tail), silence without a sample, a restored project that
// reloads its sample and plays it in tune, a project whose sample is away keeping its path until
// another state replaces it, the state read back, random settings that stay sane, and NaN and
// infinite values from the host that neither crash it nor silence the note.
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "FrequencyMeter.h"
#include "ParameterTable.h"
#include "tests/e2e/E2eSupport.h"

#include <functional>
#include <iostream>
#include <typeinfo>
#include <unistd.h>

namespace juce
{
    // JUCE's own step of its Linux message loop (runDispatchLoopUntil is compiled out here).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double hostRate = 48000.0;
constexpr int maxBlock = 2048;
constexpr int ourParameterCount = 49;

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TAVRIN_VST3_PATH);
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], hostRate, maxBlock, error);
    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->setPlayConfigDetails (0, 2, hostRate, maxBlock);
        instance->prepareToPlay (hostRate, maxBlock);
    }
    return instance;
}

// The plug-in's own state travels inside the host's wrapper XML as the component's bytes,
// followed by the wrapper's private trailer.
struct HostedState
{
    std::unique_ptr<juce::XmlElement> plugin;   // the plug-in's "PARAMETERS" element
    juce::MemoryBlock trailer;
};

HostedState readState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    HostedState result;
    auto outer = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (outer == nullptr)
        return result;
    juce::MemoryBlock component;
    component.fromBase64Encoding (outer->getChildElementAllSubText ("IComponent", {}));
    result.plugin = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    if (result.plugin != nullptr && component.getSize() >= 8)
    {
        const auto xmlBytes = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4) + 9;
        if (xmlBytes < component.getSize())
            result.trailer.append (static_cast<const char*> (component.getData()) + xmlBytes, component.getSize() - xmlBytes);
    }
    return result;
}

void writeState (juce::AudioPluginInstance& instance, const juce::XmlElement& plugin, const juce::MemoryBlock& trailer)
{
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (plugin, component);
    component.append (trailer.getData(), trailer.getSize());
    juce::XmlElement outer ("VST3PluginState");
    outer.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (outer, block);
    instance.setStateInformation (block.getData(), (int) block.getSize());
}

// Restores the plug-in's own state naming `file` as its sample, as a saved project would.
void restoreWithSample (juce::AudioPluginInstance& instance, const juce::File& file)
{
    auto state = readState (instance);
    ASSERT_NE (state.plugin, nullptr);
    state.plugin->setAttribute ("samplePath", file.getFullPathName());
    writeState (instance, *state.plugin, state.trailer);
}

juce::File writeSineWav (const juce::File& file, double hz)
{
    const double rate = 44100.0;
    juce::AudioBuffer<float> sine (1, (int) (rate * 2.0));
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    return file;
}

// Renders `blocks` blocks of `size` frames, with the given MIDI in the first one.
juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, juce::MidiBuffer firstMidi, int blocks, int size = 512)
{
    juce::AudioBuffer<float> all (2, blocks * size);
    juce::AudioBuffer<float> block (2, size);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi = firstMidi;
        block.clear();
        instance.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom (ch, b * size, block, ch, 0, size);
    }
    return all;
}

using fixtures::frequencyOf;

struct HostedPlugin : ::testing::Test
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    void SetUp() override
    {
        plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr) << "could not load " << TAVRIN_VST3_PATH;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }
};
} // namespace

TEST (HostedDescription, IsAStereoInstrumentByQuendleAudio)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TAVRIN_VST3_PATH);
    ASSERT_EQ (types.size(), 1);
    const auto& d = *types[0];
    EXPECT_EQ (d.name, juce::String ("Tavrin Sampler"));
    EXPECT_EQ (d.manufacturerName, juce::String ("Quendle Audio"));
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (HostedPlugin, ShowsWhatTheInstrumentDeclares)
{
    EXPECT_EQ (plugin->getName(), juce::String ("Tavrin Sampler"));
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getChannelCountOfBus (false, 0), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 4.0);
    // One program declared; JUCE's VST3 host counts programs through a program-change
    // parameter that the wrapper adds only for more than one, so it reports none.
    EXPECT_LE (plugin->getNumPrograms(), 1);

    const auto& params = plugin->getParameters();
    ASSERT_GT (params.size(), ourParameterCount);   // ours, then the wrapper's bypass and MIDI CC emulation
    for (int i = 0; i < ourParameterCount; ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        // Numbered by position: the framework's default IDs, hashes of the string IDs, give
        // "fltLp" and "fltMQ" the same number.
        EXPECT_EQ (p->getParameterID(), juce::String (i));
        EXPECT_EQ (p->getName (100), juce::String (row.name));

        const juce::NormalisableRange<float> range (row.start, row.end, 0.0f, row.skew);
        const float tolerance = 1e-5f * std::max (1.0f, std::abs (row.end));
        if (row.type == 'f')
        {
            EXPECT_NEAR (p->getDefaultValue(), range.convertTo0to1 (row.def), 1e-6f);
            EXPECT_NEAR (p->getText (0.0f, 100).getFloatValue(), row.start, tolerance);
            EXPECT_NEAR (p->getText (1.0f, 100).getFloatValue(), row.end, tolerance);
            EXPECT_NEAR (p->getText (0.5f, 100).getFloatValue(), range.convertFrom0to1 (0.5f), tolerance);
        }
        else if (row.type == 'i')
        {
            // Whole numbers reach a VST3 host as continuous values that show as integers.
            EXPECT_EQ (p->getText (0.0f, 100), juce::String ((int) row.start));
            EXPECT_EQ (p->getText (1.0f, 100), juce::String ((int) row.end));
            EXPECT_EQ (p->getText (p->getDefaultValue(), 100), juce::String ((int) row.def));
        }
        else
        {
            const int steps = (int) (row.end - row.start) + 1;
            EXPECT_EQ (p->getNumSteps(), steps);
            EXPECT_NEAR (p->getDefaultValue() * (float) (steps - 1), row.def - row.start, 1e-4f);
        }
    }
}

TEST_F (HostedPlugin, RendersSilenceWithoutASample)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
    const auto out = play (*plugin, midi, 8);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
}

TEST_F (HostedPlugin, RestoredProjectReloadsItsSampleAndPlaysInTune)
{
    const juce::TemporaryFile temp (".wav");
    const auto wav = writeSineWav (temp.getFile(), 440.0);

    auto state = readState (*plugin);
    ASSERT_NE (state.plugin, nullptr);
    ASSERT_TRUE (state.plugin->hasTagName ("PARAMETERS"));

    // The sample's detected root (69) is the played root when it is not folded into octave 4.
    auto settings = std::make_unique<juce::XmlElement> (*state.plugin);
    settings->setAttribute ("samplePath", wav.getFullPathName());
    for (auto* child : settings->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        if (id == "foldRoot")
            child->setAttribute ("value", 0.0);
        else if (id == "attack")
            child->setAttribute ("value", 0.25);
        else if (id == "sampleStart")
            child->setAttribute ("value", 0.05);
    }
    writeState (*plugin, *settings, state.trailer);

    for (int note : { 69, 81 })
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        const auto out = play (*plugin, midi, 24);
        midi.clear();
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        play (*plugin, off, 4);

        const double expected = note == 69 ? 440.0 : 880.0;
        EXPECT_GT (out.getRMSLevel (0, 2400, 9600), 0.05f) << "note " << note;
        EXPECT_NEAR (frequencyOf (out.getReadPointer (0, 2400), 9600, hostRate), expected, expected * 0.01) << "note " << note;
    }

    // Read back through the host: the values given, the path, and the range kept over the reload.
    const auto back = readState (*plugin);
    ASSERT_NE (back.plugin, nullptr);
    EXPECT_EQ (back.plugin->getStringAttribute ("samplePath"), wav.getFullPathName());
    for (auto* child : settings->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* readBack = back.plugin->getChildByAttribute ("id", id);
        ASSERT_NE (readBack, nullptr) << id;
        const double given = child->getDoubleAttribute ("value");
        EXPECT_NEAR (readBack->getDoubleAttribute ("value"), given, 1e-5 * std::max (1.0, std::abs (given))) << id;
    }
}

// A project naming a WAV whose markers, written after its sound, were cut short by an interrupted
// copy: the host's restore returns and the sound plays (the framework's reader, shown the
// markers, never returned from such a file).
TEST_F (HostedPlugin, AProjectNamingAWavWithItsMarkersCutShortPlaysItsSound)
{
    const juce::File cutShort (juce::String (TAVRIN_FUZZ_CORPUS) + "/wav-markers-cut-short.wav");
    ASSERT_TRUE (cutShort.existsAsFile());
    ASSERT_NO_FATAL_FAILURE (restoreWithSample (*plugin, cutShort));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    const auto out = play (*plugin, midi, 16);
    EXPECT_GT (out.getRMSLevel (0, 1024, 4096), 0.01f);
    EXPECT_EQ (readState (*plugin).plugin->getStringAttribute ("samplePath"), cutShort.getFullPathName());
}

// A project opened while its sample is away: the host's next save still names the sample, and
// the project saved so brings it back once the file is there again.
TEST_F (HostedPlugin, AProjectWhoseSampleIsAwayKeepsItThroughItsSaves)
{
    const juce::TemporaryFile temp (".wav");
    const auto wav = temp.getFile();
    ASSERT_NO_FATAL_FAILURE (restoreWithSample (*plugin, wav));

    auto saved = readState (*plugin);
    ASSERT_NE (saved.plugin, nullptr);
    EXPECT_EQ (saved.plugin->getStringAttribute ("samplePath"), wav.getFullPathName());
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    EXPECT_EQ (play (*plugin, midi, 8).getMagnitude (0, 8 * 512), 0.0f);

    writeSineWav (wav, 440.0);
    writeState (*plugin, *saved.plugin, saved.trailer);
    const auto out = play (*plugin, midi, 8);
    EXPECT_GT (out.getRMSLevel (0, 1024, 2048), 0.05f);
}

// The host loads a project whose sample is away, then another state that names no sample: the
// next save names none, and the earlier project's file does not come back with it.
TEST_F (HostedPlugin, AStateNamingNoSampleLeavesNoPathOfAnEarlierOne)
{
    const juce::TemporaryFile temp (".wav");
    ASSERT_NO_FATAL_FAILURE (restoreWithSample (*plugin, temp.getFile()));

    auto state = readState (*plugin);
    ASSERT_NE (state.plugin, nullptr);
    state.plugin->setAttribute ("samplePath", "");
    writeState (*plugin, *state.plugin, state.trailer);

    const auto saved = readState (*plugin);
    ASSERT_NE (saved.plugin, nullptr);
    EXPECT_EQ (saved.plugin->getStringAttribute ("samplePath"), juce::String());
}

TEST_F (HostedPlugin, RandomSettingsAtRandomBlockSizesStayFiniteAndLimited)
{
    const juce::TemporaryFile temp (".wav");
    const auto wav = writeSineWav (temp.getFile(), 220.0);
    ASSERT_NO_FATAL_FAILURE (restoreWithSample (*plugin, wav));

    juce::Random rng (4242);
    juce::AudioBuffer<float> block (2, maxBlock);
    const auto& params = plugin->getParameters();

    for (int set = 0; set < 64; ++set)
    {
        for (int i = 0; i < ourParameterCount; ++i)
            params[i]->setValueNotifyingHost (rng.nextFloat());

        for (int b = 0; b < 6; ++b)
        {
            const int n = 1 + rng.nextInt (maxBlock);
            block.setSize (2, n, false, false, true);
            block.clear();
            juce::MidiBuffer midi;
            for (int e = 0; e < 4; ++e)
                midi.addEvent (juce::MidiMessage::noteOn (1 + rng.nextInt (16), rng.nextInt (128), (juce::uint8) (1 + rng.nextInt (127))),
                               rng.nextInt (n));
            if (rng.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, rng.nextInt (128)), rng.nextInt (n));
            plugin->processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = block.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f) << "set " << set << " block " << b << " value " << x;
                }
        }
    }
}

namespace
{
// Every effect in the path with its bands active, the envelope on, a held level, and the
// detected root played as it is: the settings under which a bad value has the most to break.
float stressedPlainValue (const ParamRow& row)
{
    static const std::map<juce::String, float> overrides {
        { "adsrOn", 1.0f }, { "sustain", 0.6f }, { "foldRoot", 0.0f }, { "revOn", 1.0f }, { "dlyOn", 1.0f },
        { "satOn", 1.0f }, { "fltOn", 1.0f }, { "fltHp", 120.0f }, { "fltLp", 9000.0f }, { "fltMG", 6.0f }
    };
    const auto found = overrides.find (row.id);
    return found != overrides.end() ? found->second : row.def;
}

float normalised (const ParamRow& row, float plain)
{
    if (row.type == 'f')
        return juce::NormalisableRange<float> (row.start, row.end, 0.0f, row.skew).convertTo0to1 (plain);
    return (plain - row.start) / (row.end - row.start);
}

void setStressedValues (juce::AudioPluginInstance& instance)
{
    const auto& params = instance.getParameters();
    for (int i = 0; i < ourParameterCount; ++i)
        params[i]->setValueNotifyingHost (normalised (paramTable[i], stressedPlainValue (paramTable[i])));
}

juce::MidiBuffer noteOn69()
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    return midi;
}

struct HostedBadValue : HostedPlugin, ::testing::WithParamInterface<int> {};
} // namespace

// A host with a broken automation lane or a corrupted project can send any float: the framework's
// wrapper passes it on and its conversions keep NaN. Each of our parameters, set to NaN or an
// infinity while a note plays through every effect, must leave the host running and the output
// finite; NaN must not silence the note, and once the value is good again the sound comes back.
TEST_P (HostedBadValue, LeavesTheHostRunningAndTheOutputFinite)
{
    const auto& row = paramTable[GetParam()];
    const juce::TemporaryFile temp (".wav");
    const auto wav = writeSineWav (temp.getFile(), 440.0);
    ASSERT_NO_FATAL_FAILURE (restoreWithSample (*plugin, wav));

    const int blocks = (int) (0.6 * hostRate) / 512;
    const int from = (int) (0.1 * hostRate), count = (int) (0.4 * hostRate);
    auto* param = plugin->getParameters()[GetParam()];

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (juce::String (row.id) + " = " + juce::String (bad));
        plugin->releaseResources();
        plugin->prepareToPlay (hostRate, maxBlock);
        setStressedValues (*plugin);
        param->setValueNotifyingHost (bad);

        const auto out = play (*plugin, noteOn69(), blocks);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)) && std::abs (out.getSample (ch, i)) <= 1.0f)
                    << "channel " << ch << " frame " << i;
        if (std::isnan (bad))
            EXPECT_GT (out.getRMSLevel (0, from, count), 0.02f);

        setStressedValues (*plugin);
        const auto after = play (*plugin, noteOn69(), blocks);
        EXPECT_GT (after.getRMSLevel (0, from, count), 0.02f) << "once the value is good again";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryParameter, HostedBadValue, ::testing::Range (0, ourParameterCount),
                          [] (const auto& testCase) { return std::string (paramTable[testCase.param].id); });

//==============================================================================================
// The editor in a host's window, as a DAW shows it: a window with the window manager's title bar
// around the host's view of the plug-in. Run on a virtual display by CTest under a window manager
// that imposes every window's size and under a stacking one.
namespace
{
// The longest single step of the host's message loop while it waits: how long the host would
// have been frozen.
struct LoopWatch
{
    bool pumpUntil (const std::function<bool()>& done, double timeoutMs)
    {
        const auto end = e2e::nowMs() + timeoutMs;
        for (;;)
        {
            if (done())
                return true;
            if (e2e::nowMs() > end)
                return false;
            const auto start = e2e::nowMs();
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                ::usleep (500);
            longestStep = juce::jmax (longestStep, e2e::nowMs() - start);
        }
    }

    double longestStep = 0;
};

juce::Rectangle<int> onScreen (juce::Component& c) { return c.getScreenBounds(); }

// What a failure leaves to go on: the editor's components (the embedded page's window among them)
// and the processes this one started.
std::string describeView (juce::Component& editor)
{
    std::string out;
    std::function<void (juce::Component&, int)> walk = [&] (juce::Component& c, int depth)
    {
        out += std::string ((size_t) depth * 2, ' ') + typeid (c).name() + " " + c.getBounds().toString().toStdString()
             + (c.isVisible() ? " visible" : " hidden") + (c.isShowing() ? " showing" : "") + "\n";
        for (auto* child : c.getChildren())
            walk (*child, depth + 1);
    };
    walk (editor, 0);
    std::function<void (pid_t, int)> processes = [&] (pid_t pid, int depth)
    {
        for (auto child : e2e::childrenOf (pid))
        {
            out += std::string ((size_t) depth * 2, ' ') + std::to_string (child) + " " + e2e::executableOf (child).toStdString() + "\n";
            processes (child, depth + 1);
        }
    };
    processes (::getpid(), 0);
    if (auto* peer = editor.getPeer())
    {
        juce::ChildProcess tree;
        if (tree.start (juce::StringArray { "xwininfo", "-tree", "-id", juce::String ((juce::pointer_sized_uint) peer->getNativeHandle()) }))
            out += tree.readAllProcessOutput().toStdString();
    }
    return out;
}

int pixelsOfColour (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            count += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
    return count;
}
}

TEST (HostedEditor, ShowsThePageInAHostWindow)
{
    if (! e2e::displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L display)";

    const auto wm = juce::SystemStats::getEnvironmentVariable ("TAVRIN_DISPLAY_WM", "matchbox");
    const auto home = juce::File::createTempFile (".host-home");
    home.createDirectory();
    const auto userHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);

        // The host's own ground is a colour the page never shows, so any part of the view the
        // plug-in leaves undrawn stands out.
        const auto hostGround = juce::Colour (0xffff00ff);
        juce::DocumentWindow window ("Tavrin host test", hostGround, juce::DocumentWindow::closeButton);
        window.setUsingNativeTitleBar (true);
        window.setResizable (true, false);

        LoopWatch loop;
        const auto opened = e2e::nowMs();
        auto* editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        // The host sizes its window itself and gives the view what the window holds, as DAWs do.
        // (A window that also follows the view's size fights a window manager that imposes sizes:
        // it asks for the view's 3:2 size, is refused, and asks again, for ever.)
        window.setContentOwned (editor, false);
        window.setSize (900, 600);
        window.setTopLeftPosition (20, 40);
        window.setVisible (true);

        const bool shown = loop.pumpUntil ([&] { return e2e::pageShownAt (onScreen (*editor)); }, 20000);
        if (! shown)
            e2e::saveScreenshot ("host-" + wm + "-not-shown");
        ASSERT_TRUE (shown) << "the page did not show in the host's window\n" << describeView (*editor);
        std::cout << "[ figure   ] " << wm << ": editor opened in the host to page shown: "
                  << juce::String (e2e::nowMs() - opened, 0) << " ms" << std::endl;

        // A while with the page open: the host's loop keeps running.
        loop.pumpUntil ([] { return false; }, 6000);

        if (wm == "openbox")
        {
            // The host sizes its window: the plug-in follows and draws all of it.
            window.setSize (1350, window.getHeight() + 300);
            auto nextLook = e2e::nowMs();
            loop.pumpUntil ([&]
            {
                // The screen is read a few times a second, so the server is left to the page.
                if (e2e::nowMs() < nextLook)
                    return false;
                nextLook = e2e::nowMs() + 100;
                const auto drawn = e2e::grabScreen (onScreen (*editor));
                return editor->getWidth() == 1350 && editor->getHeight() == 900
                    && pixelsOfColour (drawn, hostGround) == 0 && e2e::accentPixels (drawn) > 150;
            }, 20000);
            EXPECT_EQ (editor->getWidth(), 1350);
            EXPECT_EQ (editor->getHeight(), 900);
            EXPECT_EQ (pixelsOfColour (e2e::grabScreen (onScreen (*editor)), hostGround), 0) << "part of the view is undrawn";
            EXPECT_GT (e2e::accentPixels (e2e::grabScreen (onScreen (*editor))), 150);
        }

        e2e::saveScreenshot ("host-" + wm);
        std::cout << "[ figure   ] " << wm << ": longest step of the host's message loop with the editor open: "
                  << juce::String (loop.longestStep, 1) << " ms" << std::endl;

        const auto closing = e2e::nowMs();
        window.clearContentComponent();
        std::cout << "[ figure   ] " << wm << ": closing the editor: " << juce::String (e2e::nowMs() - closing, 1) << " ms" << std::endl;
        loop.pumpUntil ([] { return false; }, 500);
        plugin->releaseResources();
    }

    home.deleteRecursively();
    ::setenv ("HOME", userHome.toRawUTF8(), 1);
}
