// Delay stage: echo positions and levels from impulse responses, the damped feedback, the clamps
// of time, feedback and spread, ping-pong alternation, and lines that keep running while off.
#include <gtest/gtest.h>
#include "effects/TavrinFX.h"
#include "FxTestHelpers.h"

using namespace fxtest;

namespace
{
// Stage on with amount 1, so with feedback 0 the echo arrives at full level beside the untouched
// dry impulse.
FXParams delay (float seconds, float feedback, bool ping = false, float spread = 1.0f)
{
    FXParams p;
    p.dlyOn = true;
    p.dlyPing = ping;
    p.delayTime = seconds;
    p.dlyFb = feedback;
    p.dlyAmt = 1.0f;
    p.dlySpread = spread;
    return p;
}

// Unit impulse on both channels through a fresh TavrinFX in 512-sample blocks, so long echoes
// cross block boundaries; index 0 keeps the dry impulse.
Stereo impulseResponse (double rate, int n, const FXParams& p)
{
    TavrinFX fx;
    fx.prepare (rate, 512);
    Stereo s (n);
    s.left[0] = s.right[0] = 1.0f;
    runBlocks (s, 512, [&] (float* l, float* r, int k) { fx.delayStage (l, r, k, p); });
    return s;
}

// A one-pole low-pass has DC gain 1, so a repeat smeared by the feedback filter still sums to its
// level; this is how repeat levels are read.
double sum (const std::vector<float>& x, int from, int to)
{
    double total = 0.0;
    for (int i = from; i < to; ++i)
        total += x[(size_t) i];
    return total;
}

// Positions of the samples other than the input impulse at 0 that are not zero.
std::vector<int> echoPositions (const std::vector<float>& x)
{
    // Compares exactly, so any smeared tail would be listed; called only with feedback at or below
    // 0.
    std::vector<int> at;
    for (int i = 1; i < (int) x.size(); ++i)
        if (x[(size_t) i] != 0.0f)
            at.push_back (i);
    return at;
}

// 1 - exp(-π/4) ≈ 0.544: the share of an impulse on the first sample after one pass through the 6
// kHz one-pole.
const float feedbackCoeff48k = 1.0f - std::exp (-2.0f * 3.14159265f * 6000.0f / 48000.0f);
} // namespace

TEST (Delay, StraightEchoLandsOnItsSample)
{
    // 0.125 s at 48 kHz is 6000 samples.
    const auto s = impulseResponse (48000.0, 20000, delay (0.125f, 0.0f));
    EXPECT_EQ (s.left[0], 1.0f);
    EXPECT_EQ (echoPositions (s.left), std::vector<int> { 6000 });
    EXPECT_EQ (echoPositions (s.right), std::vector<int> { 6000 });
    EXPECT_EQ (s.left[6000], 1.0f);
    EXPECT_EQ (s.right[6000], 1.0f);
}

TEST (Delay, FractionalTimeInterpolatesBetweenNeighbours)
{
    // Linear interpolation splits the impulse equally between samples 100 and 101 and nowhere
    // else.
    const auto s = impulseResponse (48000.0, 400, delay (100.5f / 48000.0f, 0.0f));
    EXPECT_NEAR (s.left[100], 0.5f, 1e-4);
    EXPECT_NEAR (s.left[101], 0.5f, 1e-4);
    EXPECT_EQ (echoPositions (s.left), (std::vector<int> { 100, 101 }));
}

TEST (Delay, EachRepeatIsHalvedAndDarker)
{
    const int d = 6000;
    const auto s = impulseResponse (48000.0, 4 * d + 10, delay (0.125f, 0.5f));
    EXPECT_EQ (s.left, s.right);

    // The first echo is exact and silent after, so the filter sits only in the feedback path.
    EXPECT_EQ (s.left[(size_t) d], 1.0f);
    EXPECT_EQ (sum (s.left, d + 1, 2 * d), 0.0);
    // The second repeat is the first through the 6 kHz one-pole, the third through it twice.
    EXPECT_NEAR (s.left[(size_t) 2 * d], 0.5f * feedbackCoeff48k, 1e-6);
    EXPECT_NEAR (s.left[(size_t) 3 * d], 0.25f * feedbackCoeff48k * feedbackCoeff48k, 1e-6);
    // Each period sums to its level even though it starts at only 0.5 × 0.544 ≈ 0.272 and 0.25 ×
    // 0.544² ≈ 0.074.
    EXPECT_NEAR (sum (s.left, 2 * d, 3 * d), 0.5, 1e-5);
    EXPECT_NEAR (sum (s.left, 3 * d, 4 * d), 0.25, 1e-5);
    EXPECT_GT (s.left[(size_t) 3 * d + 2], s.left[(size_t) 2 * d + 2] * 0.5f) << "the later repeat is more smeared";
}

TEST (Delay, TimeAndFeedbackAreClamped)
{
    // Time is clamped to one sample..six seconds; the long cases run at 8 kHz so six seconds is
    // 48000 samples, inside the 50000-sample buffer.
    struct Case { const char* what; double rate; float seconds; int echoAt; };
    const Case cases[] = {
        { "zero time is one sample",          48000, 0.0f, 1 },
        { "a negative time is one sample",    48000, -2.0f, 1 },
        { "less than a sample is one sample", 48000, 0.5f / 48000.0f, 1 },
        { "six seconds",                      8000, 6.0f, 48000 },
        { "ten seconds are held at six",      8000, 10.0f, 48000 },
    };
    for (const auto& c : cases)
    {
        const auto s = impulseResponse (c.rate, 50000, delay (c.seconds, 0.0f));
        EXPECT_EQ (echoPositions (s.left), std::vector<int> { c.echoAt }) << c.what;
    }

    const int d = 6000;
    const auto hot = impulseResponse (48000.0, 3 * d, delay (0.125f, 5.0f));
    EXPECT_NEAR (sum (hot.left, 2 * d, 3 * d), 0.9, 1e-5) << "feedback above 0.9 is held at 0.9";
    const auto negative = impulseResponse (48000.0, 3 * d, delay (0.125f, -1.0f));
    EXPECT_EQ (echoPositions (negative.left), std::vector<int> { d }) << "negative feedback is held at 0";
}

TEST (Delay, PingPongAlternatesAndSpreads)
{
    const int d = 6000;
    const auto wide = impulseResponse (48000.0, 5 * d, delay (0.125f, 0.5f, true, 1.0f));
    EXPECT_EQ (wide.left[(size_t) d], 1.0f);
    EXPECT_EQ (wide.right[(size_t) d], 0.0f);
    // Echo k fills [k d, (k + 1) d): odd echoes on the left, even ones on the right, halving.
    for (int k = 1; k <= 4; ++k)
    {
        // k = 1..4 gives left 1, right 0.5, left 0.25, right 0.125; max and min both 0 mean the
        // other channel is exactly silent.
        const bool onRight = k % 2 == 0;
        const auto& heard = onRight ? wide.right : wide.left;
        const auto& silent = onRight ? wide.left : wide.right;
        EXPECT_NEAR (sum (heard, k * d, (k + 1) * d), std::pow (0.5, k - 1), 1e-5) << "echo " << k;
        EXPECT_EQ (*std::max_element (silent.begin() + k * d, silent.begin() + (k + 1) * d), 0.0f) << "echo " << k;
        EXPECT_EQ (*std::min_element (silent.begin() + k * d, silent.begin() + (k + 1) * d), 0.0f) << "echo " << k;
    }

    struct Case { float spread; float left, right; };
    // The first echo splits as left = (1 + spread) / 2 with spread held to 0..1: 0.5 gives
    // 0.75/0.25, 3 acts as 1, -1 as 0.
    for (const auto& c : { Case { 0.0f, 0.5f, 0.5f }, Case { 0.5f, 0.75f, 0.25f }, Case { 3.0f, 1.0f, 0.0f }, Case { -1.0f, 0.5f, 0.5f } })
    {
        const auto s = impulseResponse (48000.0, d + 1, delay (0.125f, 0.0f, true, c.spread));
        EXPECT_EQ (s.left[(size_t) d], c.left) << "spread " << c.spread;
        EXPECT_EQ (s.right[(size_t) d], c.right) << "spread " << c.spread;
    }
}

TEST (Delay, LinesKeepRunningWhileOff)
{
    TavrinFX fx;
    fx.prepare (48000.0, 512);
    auto p = delay (0.125f, 0.0f);
    // Off for the first 3000 samples: output unchanged, yet the line still takes in the impulse.
    p.dlyOn = false;

    Stereo s (12000);
    s.left[0] = s.right[0] = 1.0f;
    const auto in = s;
    fx.delayStage (s.l(), s.r(), 3000, p);
    EXPECT_TRUE (std::equal (s.left.begin(), s.left.begin() + 3000, in.left.begin())) << "off adds nothing";

    p.dlyOn = true;
    // Offset 3000, so the echo of the impulse fed while off lands at buffer sample 6000.
    fx.delayStage (s.l (3000), s.r (3000), 9000, p);
    EXPECT_EQ (s.left[6000], 1.0f) << "the echo of what was played while off";
    EXPECT_EQ (s.right[6000], 1.0f);
}
