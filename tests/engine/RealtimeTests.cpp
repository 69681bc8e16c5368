// Real-time safety of the audio path: no heap allocation or release while blocks render, and
// reads that stay inside the sample for any region, rate and length (run under ASan/UBSan too).
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>
#include "EngineFixtures.h"

namespace
{
// Only while this flag is set do allocate and release add to heapCalls; both atomics are shared by
// every thread, so heap work done on any thread during a watch is counted.
std::atomic<bool> counting { false };
std::atomic<long> heapCalls { 0 };

void* allocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        heapCalls.fetch_add (1, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so a successful new never returns null; a null
    // from malloc becomes bad_alloc, as a throwing operator new requires.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null does nothing to the heap, so it is not counted.
    if (p != nullptr && counting.load (std::memory_order_relaxed))
        heapCalls.fetch_add (1, std::memory_order_relaxed);
    std::free (p);
}

// Counts heap calls made on this thread's watch between construction and count().
struct HeapWatch
{
    // The count is reset before counting starts, so calls made before the watch never leak into
    // it.
    HeapWatch() { heapCalls = 0; counting = true; }
    ~HeapWatch() { counting = false; }
    // Counting stops before the value is read, so the allocations the EXPECT macro makes while
    // reporting are not included.
    long count() { counting = false; return heapCalls.load(); }
};
} // namespace

// Every allocation of this test binary passes through here.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms go through allocate as well and turn its bad_alloc into null, so they are
// counted like every other allocation.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// Sized deletes are forwarded too, so every delete form the compiler may pick is counted.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }

TEST (Realtime, RenderingAllocatesAndFreesNothing)
{
    TavrinProcessor p;
    p.prepareToPlay (48000.0, 512);
    for (auto* id : { "adsrOn", "glideOn", "dlyOn", "revOn", "satOn", "fltOn" })
        fixtures::setParam (p, id, 1.0f);
    fixtures::setParam (p, "curveA", 0.7f);
    fixtures::setParam (p, "attack", 0.3f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // MIDI storage is reserved up front so that adding nine events per block never has to grow the
    // buffer while the watch is running.
    midi.ensureSize (4096);
    p.sampler.publishFromMessageThread (fixtures::sine (220.0, 4.0, 44100.0));

    auto playBlocks = [&] (int blocks, int firstNote) {
        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();
            for (int k = 0; k < 8; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1, firstNote + (b * 8 + k) % 40, (juce::uint8) 90), k * 60);
            // Offset 500 stays inside the 512-frame block.
            midi.addEvent (juce::MidiMessage::noteOff (1, firstNote + b % 40), 500);
            p.processBlock (buffer, midi);
        }
    };
    playBlocks (4, 40);   // the framework's first-use work happens here

    // Voices stolen, notes released, mono and poly, and a sample replaced while notes sound.
    p.sampler.publishFromMessageThread (fixtures::dc (48000, 48000.0));
    {
        // This proves the replaced operators are live: if the vector's allocation were not seen,
        // the zero expected later would prove nothing.
        HeapWatch control;   // the watch itself sees allocations
        std::vector<int> v (10);
        EXPECT_GT (control.count(), 0);
    }

    HeapWatch watch;
    playBlocks (40, 30);
    fixtures::setParam (p, "mono", 1.0f);
    playBlocks (20, 50);
    p.sampler.allNotesOff();
    playBlocks (4, 60);
    EXPECT_EQ (watch.count(), 0);
    // By the end, the sample published before the watch must appear in the sampler's retired slot.
    EXPECT_NE (p.sampler.viewForTests().retired, nullptr);
}

TEST (Realtime, TinySamplesAreNeverReadOutOfBounds)
{
    // The buffers refer to exactly sized arrays, so the address sanitizer sees any read past them.
    juce::Random rng (20261216);
    for (int round = 0; round < 600; ++round)
    {
        // Lengths of 0 to 3 frames leave no room for reading neighbouring frames, so any read past
        // the end shows up.
        const int lengths[] = { 0, 1, 2, 3, 65 };
        const int frames = lengths[rng.nextInt (5)];
        const int channels = 1 + rng.nextInt (2);
        std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) frames));
        std::vector<float*> pointers;
        for (auto& ch : data)
        {
            for (auto& x : ch)
                x = rng.nextFloat() * 2.0f - 1.0f;
            pointers.push_back (ch.data());
        }

        auto sample = std::make_shared<SampleData>();
        // With no frames the buffer keeps its default empty state rather than referring to a
        // zero-length array.
        if (frames > 0)
            sample->buffer.setDataToReferTo (pointers.data(), channels, frames);
        const double rates[] = { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0 };
        sample->sampleRate = rates[rng.nextInt (5)];
        sample->hasPitch = rng.nextBool();
        sample->rootMidi = rng.nextDouble() * 127.0;

        Sampler s;
        s.sampleRate = rates[rng.nextInt (5)];
        auto& pr = s.params;
        pr.sampleStart = rng.nextFloat() * 1.2f - 0.1f;
        // The start may fall below 0 or above 1, and the end is kept at least 0.005 past it; for
        // example, a start of 1.05 gives an end of at least 1.055, so the renderer must clamp
        // both.
        pr.sampleEnd = std::max (rng.nextFloat() * 1.2f - 0.1f, pr.sampleStart + 0.005f);
        pr.fadeIn = rng.nextFloat() * 50.0f;
        pr.fadeOut = rng.nextFloat() * 50.0f;
        pr.fine = rng.nextFloat() * 200.0f - 100.0f;
        pr.rootShift = rng.nextFloat() * 48.0f - 24.0f;
        pr.mono = rng.nextBool();
        pr.adsrOn = rng.nextBool();
        pr.glideOn = rng.nextBool();
        pr.glide = rng.nextFloat() * 0.05f;
        pr.curveA = rng.nextFloat() * 2.0f - 1.0f;
        s.publishFromMessageThread (sample);

        // 97 entries cover the largest render length, since n runs from 1 to 96.
        float left[97] {}, right[97] {};
        for (int b = 0; b < 12; ++b)
        {
            s.noteOn (rng.nextInt (128), rng.nextFloat());
            if (rng.nextBool())
                s.noteOff (rng.nextInt (128));
            const int n = 1 + rng.nextInt (96);
            s.render (left, right, n);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "round " << round;
        }
    }
}
