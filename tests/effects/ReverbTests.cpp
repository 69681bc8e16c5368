// Reverb: exact pass-through while off, the first arrival after predelay and shortest line, buffer
// sizes per rate, stability at the largest size, the re-prepared silence, and the off/on fade.
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "effects/FDNReverb.h"
#include "FxTestHelpers.h"

using namespace fxtest;

namespace
{
struct Settings { float size = 0.4f, amount = 0.35f; bool on = true; float lowCut = 20.0f, highCut = 20000.0f; };

void run (FDNReverb& rev, Stereo& s, const Settings& k, int block = 512)
{
    runBlocks (s, block, [&] (float* l, float* r, int n) { rev.process (l, r, n, k.size, k.amount, k.on, k.lowCut, k.highCut); });
}

int firstNonZero (const std::vector<float>& x, int from)
{
    for (int i = from; i < (int) x.size(); ++i)
        if (x[(size_t) i] != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST (Reverb, OffIsExactFromPreparation)
{
    FDNReverb rev;
    rev.prepare (48000.0);
    const auto in = noise (48000, 0.7f, 1);
    auto out = in;
    run (rev, out, { 1.0f, 1.0f, false });
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
}

TEST (Reverb, BuffersAreSizedForTheRate)
{
    FDNReverb rev;
    rev.prepare (44100.0);
    const size_t lines[] = { 2439, 3120, 3570, 4371, 5019, 5696, 6390, 7149 };
    const size_t chainA[] = { 143, 108, 380, 278 };
    const size_t chainB[] = { 161, 121, 429, 314 };
    for (int j = 0; j < FDNReverb::numLines; ++j)
        EXPECT_EQ (rev.lines[j].buffer.size(), lines[j]) << "line " << j;
    for (int d = 0; d < FDNReverb::numDiffusers; ++d)
    {
        EXPECT_EQ (rev.diffuserA[d].buffer.size(), chainA[d]) << "diffuser A" << d;
        EXPECT_EQ (rev.diffuserB[d].buffer.size(), chainB[d]) << "diffuser B" << d;
    }
    EXPECT_EQ (rev.predelay.buffer.size(), 3536u);
}

TEST (Reverb, FirstArrivalIsPredelayPlusShortestLine)
{
    // Size 0.2 keeps the lines at their nominal lengths; the diffusers only smear, so the first
    // sound arrives after the 12 ms predelay (less the one sample of its read) and the shortest
    // line of each side's taps: line 0 on the left, line 1 on the right.
    struct Case { double rate; double left, right; };
    const double scale96 = 96000.0 / 44100.0;
    for (const auto& c : { Case { 44100.0, 528.2 + 1031.0, 528.2 + 1327.0 },
                           Case { 96000.0, 1151.0 + 1031.0 * scale96, 1151.0 + 1327.0 * scale96 } })
    {
        FDNReverb rev;
        rev.prepare (c.rate);
        Stereo s ((int) c.right + 2000);
        s.left[0] = s.right[0] = 1.0f;
        run (rev, s, { 0.2f, 1.0f, true });
        const int first = firstNonZero (s.left, 1);
        EXPECT_NEAR (first, c.left, 3.0) << "at " << c.rate;
        EXPECT_NEAR (firstNonZero (s.right, 1), c.right, 3.0) << "at " << c.rate;
        EXPECT_GT (rms (s.left, first, 1000), 1e-3);
    }
}

TEST (Reverb, LargestRoomIsStableAndDiesAway)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    FDNReverb rev;
    rev.prepare (rate);
    const Settings largest { 1.0f, 1.0f, true, 20.0f, 20000.0f };

    auto loud = noise ((int) (30 * rate), 0.5f, 99);
    run (rev, loud, largest);
    float peak = 0.0f;
    for (int i = 0; i < loud.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (loud.left[(size_t) i]) && std::isfinite (loud.right[(size_t) i])) << "at " << i;
        peak = std::max ({ peak, std::abs (loud.left[(size_t) i]), std::abs (loud.right[(size_t) i]) });
    }
    EXPECT_LT (peak, 4.0f);

    // A five-second decay time: 100 dB down within about eight and a half seconds.
    Stereo tail ((int) (12 * rate));
    run (rev, tail, largest);
    const int lastSecond = tail.size() - (int) rate;
    EXPECT_LT (toDb (rms (tail.left, lastSecond, (int) rate)), -100.0);
    EXPECT_LT (toDb (rms (tail.right, lastSecond, (int) rate)), -100.0);
    EXPECT_GT (rms (tail.left, 0, (int) rate), 1e-3) << "the tail was there to begin with";
}

TEST (Reverb, PrepareClearsTheTail)
{
    FDNReverb rev;
    rev.prepare (44100.0);
    auto loud = noise (44100, 0.5f, 7);
    run (rev, loud, { 1.0f, 1.0f, true });

    rev.prepare (96000.0);
    Stereo silence (96000);
    run (rev, silence, { 1.0f, 1.0f, true });
    EXPECT_EQ (*std::max_element (silence.left.begin(), silence.left.end()), 0.0f);
    EXPECT_EQ (*std::min_element (silence.left.begin(), silence.left.end()), 0.0f);
    EXPECT_EQ (*std::max_element (silence.right.begin(), silence.right.end()), 0.0f);
    EXPECT_EQ (*std::min_element (silence.right.begin(), silence.right.end()), 0.0f);
}

TEST (Reverb, SwitchingOffAndOnBringsBackTheTail)
{
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    FDNReverb rev;
    rev.prepare (rate);
    auto burst = noise ((int) (rate / 2), 0.5f, 3);
    run (rev, burst, { 0.8f, 1.0f, true });

    // Off: the wet signal fades with a 500-sample time constant while the tail rings on inside.
    Stereo off ((int) (rate / 2));
    run (rev, off, { 0.8f, 1.0f, false });
    EXPECT_GT (rms (off.left, 0, 200), 1e-2);
    EXPECT_LT (rms (off.left, off.size() - 2000, 2000), 1e-5);

    Stereo on ((int) (rate / 2));
    run (rev, on, { 0.8f, 1.0f, true });
    EXPECT_LT (rms (on.left, 0, 50), rms (on.left, 1500, 500)) << "fades in";
    EXPECT_GT (rms (on.left, 1500, 500), 1e-2) << "the remaining tail is heard";
}

TEST (Reverb, TailDecaysAtTheRateTheSizeSets)
{
    // Decay time: 0.5 s at size 0, 1.508 s at 0.4, 5 s at 1, i.e. 60 dB over that time.
    juce::ScopedNoDenormals noDenormals;
    const double rate = 48000.0;
    struct Case { float size; double t60; };
    for (const auto& c : { Case { 0.0f, 0.5 }, Case { 0.4f, 1.508 }, Case { 1.0f, 5.0 } })
    {
        FDNReverb rev;
        rev.prepare (rate);
        auto burst = noise ((int) (rate / 10), 0.5f, 4);
        run (rev, burst, { c.size, 1.0f, true });
        Stereo tail ((int) (rate * c.t60 * 1.6));
        run (rev, tail, { c.size, 1.0f, true });

        // Measured once the brighter early part, damped faster, has gone.
        const int window = (int) (rate * c.t60 / 10);
        const double early = rms (tail.left, (int) (rate * c.t60 * 1.0), window);
        const double late = rms (tail.left, (int) (rate * c.t60 * 1.4), window);
        EXPECT_NEAR (toDb (early / late), 0.4 * 60.0, 1.5) << "size " << c.size;
    }
}
