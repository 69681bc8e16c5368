// Loads, clears, state restores, notes and parameter changes on the message thread while another
// thread runs processBlock without pause: the check that `scripts/sanitize.sh thread` runs under
// ThreadSanitizer.
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
    // Declared here so the test can drain the message queue itself without running a message loop.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
juce::MemoryBlock sineWav (double hz, double seconds, double rate, int channels)
{
    // The frame count is truncated: 0.4 s at 44100 Hz gives 17640 frames, and 0.3 s at 48000 Hz
    // gives 14400.
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));

    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        // The inner scope destroys the writer before the block is returned, so the WAV header is
        // finished first.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false),
                                                                              rate, (unsigned) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return block;
}

void pumpMessages()
{
    // With true, it returns once nothing is pending, so this empties the queue and then stops.
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}
}

TEST (LoadRace, LoadsOnTheMessageThreadWhileAnotherThreadRenders)
{
    TavrinProcessor processor;
    // There are no inputs and two outputs, to match the 2 x 256 buffer the render thread passes
    // in.
    processor.setPlayConfigDetails (0, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    const auto file = juce::File::createTempFile (".wav");
    {
        // The file is stereo at 44100 Hz and the in-memory bytes are mono at 48000 Hz, so the
        // loads differ in rate and channel count from each other and from the processor's 48000
        // Hz.
        const auto bytes = sineWav (220.0, 0.4, 44100.0, 2);
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }
    const auto bytes = sineWav (330.0, 0.3, 48000.0, 1);

    std::atomic<bool> quit { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> outputSane { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Reserved so that adding events inside the loop does not need to grow the buffer.
        midi.ensureSize (1024);
        int n = 0;

        while (! quit.load())
        {
            // Host notes beside the page's, so voices start and stop across the loads.
            const int note = 48 + (n % 25);
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), n % 200);
            // On every third block a note-off lands at sample 230, after every note-on offset (at
            // most 199). For example, n = 3 turns 51 on at 3 and 63 off at 230.
            if (n % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + ((n + 12) % 25)), 230);

            processor.processBlock (buffer, midi);
            midi.clear();

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    const auto v = buffer.getSample (c, i);
                    // The flag only ever goes from true to false, so one bad sample in any block
                    // fails the test.
                    if (! std::isfinite (v) || std::abs (v) > 1.0f)
                        outputSane = false;
                }

            ++n;
            blocks.store (n);
        }
    });

    {
        // The editor as the page's events reach it: notes, parameters and the snapshot it builds.
        TavrinEditor editor (processor);
        juce::MemoryBlock state;

        for (int round = 0; round < 6; ++round)
        {
            processor.loadDemo();
            processor.keyboardState.noteOn (1, 60 + round % 12, 0.8f);
            editor.buildState();

            processor.loadSampleBytes (bytes, "tone.wav");
            editor.handleParam (juce::JSON::parse (R"({"id":"decay","value":)" + juce::String (0.1 + 0.05 * round) + "}"));
            editor.buildState();

            processor.loadSample (file);
            // The state is taken while the file is loaded, so restoring it at 113 brings that
            // sample back.
            processor.getStateInformation (state);
            processor.keyboardState.noteOff (1, 60 + round % 12, 0.0f);

            processor.setStateInformation (state.getData(), (int) state.getSize());
            editor.buildState();

            processor.clearSample();
            editor.buildState();
            pumpMessages();

            // Every step above met the renderer at some block of its own.
            const int seen = blocks.load();
            // This waits for two more rendered blocks, so every round overlaps real rendering.
            while (blocks.load() < seen + 2)
                std::this_thread::yield();
        }
    }

    quit = true;
    // The renderer is stopped before anything is checked, and the editor is already gone at the
    // end of its scope.
    audio.join();
    pumpMessages();

    EXPECT_TRUE (outputSane.load());
    // Six rounds of at least two blocks each put the count at 12 or more.
    EXPECT_GT (blocks.load(), 12);
    // Once the race is over, a plain load must still succeed and set the name.
    EXPECT_TRUE (processor.loadSample (file));
    EXPECT_EQ (processor.sampleName, file.getFileName());

    processor.releaseResources();
    file.deleteFile();
}
