// Saturator: the shaped value of one sample in each voicing, the sample-and-hold period, the DC
// blocker, loudness matching with its 0.25..4 bound, and the exact pass-through while off.
#include <gtest/gtest.h>
#include "effects/Saturator.h"
#include "FxTestHelpers.h"

using namespace fxtest;

namespace
{
// All tests run at 48 kHz; the blocker constant and settled() depend on it.
constexpr double rate = 48000.0;

// The DC blocker lets the first sample after silence through scaled by exp(-2 pi 12 / rate).
const double blockerFirstSample = std::exp (-2.0 * pi * 12.0 / rate);

// A saturator whose mix and drive smoothers have settled on silence, so one sample then shows the
// voicing's shape.
Saturator settled (SaturatorMode mode, float drive, bool match = false)
{
    // Silence leaves the DC blocker at rest, so the next output is exactly the shaped value times
    // blockerFirstSample, exp(-2π·12/48000) ≈ 0.99843.
    Saturator s;
    s.prepare ((float) rate);
    Stereo silence (20000);
    s.process (silence.l(), silence.r(), silence.size(), true, drive, mode, match);
    return s;
}

float shapeOne (SaturatorMode mode, float drive, float x)
{
    // Fresh settled saturator per call, so cases don't share state; match off, and both channels
    // must agree.
    auto s = settled (mode, drive);
    float l = x, r = x;
    s.process (&l, &r, 1, true, drive, mode, false);
    EXPECT_EQ (l, r);
    return l;
}

Stereo render (Stereo in, SaturatorMode mode, float drive, bool match)
{
    // Input taken by value and processed in 256-sample blocks by a fresh saturator, so each render
    // starts from the prepared state.
    Saturator s;
    s.prepare ((float) rate);
    runBlocks (in, 256, [&] (float* l, float* r, int n) { s.process (l, r, n, true, drive, mode, match); });
    return in;
}
} // namespace

TEST (Saturator, ShapesOneSamplePerVoicing)
{
    struct Case { const char* what; SaturatorMode mode; float drive, x; double shaped; };
    // Expected values are the shapes before the DC blocker; each is scaled by blockerFirstSample
    // before comparing, with 1e-4 tolerance. Modes 9 and -1 give Soft's 0.6067761335, and Hard at
    // drive 3 gives -0.85, the mirror of drive 1 at 0.1.
    const Case cases[] = {
        { "Soft, no drive",               SaturatorMode::soft, 0.0f, 0.5f, 0.6067761335 },
        { "Soft raises a small signal",   SaturatorMode::soft, 0.0f, 0.01f, 0.0131299152 },
        { "Tube, half drive",             SaturatorMode::tube, 0.5f, 0.1f, 0.3939592506 },
        { "Tube, negative side",          SaturatorMode::tube, 0.0f, -0.3f, -0.3658997780 },
        { "Hard flattens above 1/18",     SaturatorMode::hard, 1.0f, 0.1f, 0.85 },
        { "Hard below its knee",          SaturatorMode::hard, 1.0f, -0.03f, -0.459 },
        { "Fold sticks at sin 3",         SaturatorMode::fold, 1.0f, 0.5f, 0.1270080073 },
        { "Fold inside its range",        SaturatorMode::fold, 1.0f, 0.05f, 0.7524233807 },
        { "Bits, eight steps",            SaturatorMode::bits, 1.0f, 0.3f, 0.225 },
        { "Bits, 128 steps",              SaturatorMode::bits, 0.5f, -0.3f, -0.2671875 },
        { "Bits, 2048 steps",             SaturatorMode::bits, 0.0f, 0.3f, 0.26982421875 },
        { "Rate passes every sample",     SaturatorMode::rate, 0.0f, 0.4f, 0.36 },
        { "an unknown mode acts as Soft", static_cast<SaturatorMode> (9), 0.0f, 0.5f, 0.6067761335 },
        { "a negative mode acts as Soft", static_cast<SaturatorMode> (-1), 0.0f, 0.5f, 0.6067761335 },
        { "drive above 1 is held at 1",   SaturatorMode::hard, 3.0f, -0.1f, -0.85 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (shapeOne (c.mode, c.drive, c.x), c.shaped * blockerFirstSample, 1e-4) << c.what;
}

TEST (Saturator, RateHoldsEachSampleForFortySamplesAtFullDrive)
{
    // Drive 1 settled on Rate; the ramp climbs 0.001 per sample, so a step above 0.01 between
    // neighbours is taken as a new held sample.
    auto s = settled (SaturatorMode::rate, 1.0f);
    Stereo ramp (400);
    for (int i = 0; i < ramp.size(); ++i)
        ramp.left[(size_t) i] = ramp.right[(size_t) i] = 0.001f * (float) i;
    s.process (ramp.l(), ramp.r(), ramp.size(), true, 1.0f, SaturatorMode::rate, false);

    std::vector<int> jumps;
    for (int i = 1; i < ramp.size(); ++i)
        if (ramp.left[(size_t) i] - ramp.left[(size_t) i - 1] > 0.01f)
            jumps.push_back (i);
    // At least nine jumps in 400 samples; only the spacing of 40 samples is checked, since the
    // first jump's position is not pinned down.
    ASSERT_GE (jumps.size(), 9u);
    for (size_t k = 1; k < jumps.size(); ++k)
        EXPECT_EQ (jumps[k] - jumps[k - 1], 40);
}

TEST (Saturator, RemovesDcInEveryVoicing)
{
    const int n = (int) (2 * rate);
    // A 0.2 offset under a 0.1 sine: over the last half second the mean must be under 1e-3 while
    // rms stays above 0.01, so the offset is removed without silencing the signal.
    auto in = sine (n, 440.0, rate, 0.1f);
    for (int i = 0; i < n; ++i)
    {
        in.left[(size_t) i] += 0.2f;
        in.right[(size_t) i] += 0.2f;
    }

    // Casts 0..5 to modes, run matched and unmatched at drive 0.6.
    for (int number = 0; number < 6; ++number)
    {
        const auto mode = static_cast<SaturatorMode> (number);
        for (bool match : { false, true })
        {
            const auto out = render (in, mode, 0.6f, match);
            const int from = n - (int) (rate / 2);
            double mean = 0.0;
            for (int i = from; i < n; ++i)
                mean += out.left[(size_t) i];
            mean /= (n - from);
            EXPECT_LT (std::abs (mean), 1e-3) << "mode " << static_cast<int> (mode) << (match ? " matched" : "");
            EXPECT_GT (rms (out.left, from, n - from), 0.01) << "mode " << static_cast<int> (mode);
        }
    }
}

TEST (Saturator, MatchKeepsTheDryLoudness)
{
    const int n = (int) (2 * rate);
    const auto in = noise (n, 0.3f, 21);
    const int from = n - (int) rate;
    // Loudness is the sum of left and right rms over the last second, skipping the first second.
    const double dry = rms (in.left, from, n - from) + rms (in.right, from, n - from);

    for (int number = 0; number < 6; ++number)
    {
        const auto mode = static_cast<SaturatorMode> (number);
        const auto matched = render (in, mode, 0.3f, true);
        const auto unmatched = render (in, mode, 0.3f, false);
        const double wet = rms (matched.left, from, n - from) + rms (matched.right, from, n - from);
        const double raw = rms (unmatched.left, from, n - from) + rms (unmatched.right, from, n - from);
        // Matched stays within 0.3 dB of dry; unmatched must move by more than 0.5 dB, so the
        // match is really doing the work.
        EXPECT_NEAR (toDb (wet / dry), 0.0, 0.3) << "mode " << static_cast<int> (mode);
        EXPECT_GT (std::abs (toDb (raw / dry)), 0.5) << "mode " << static_cast<int> (mode) << " should change the level unmatched";
    }
}

TEST (Saturator, MatchGainIsBoundedTo12Db)
{
    const int n = (int) (2 * rate);
    const int from = n - (int) rate;
    struct Case { const char* what; SaturatorMode mode; float drive, amplitude; double gain; };
    // The gain is matched rms over unmatched rms. Fold's hot sine would need more than +12 dB and
    // stops at 4; Soft's 18-fold louder quiet sine would need 1/18 and stops at 0.25.
    const Case cases[] = {
        { "Fold at full drive makes a hot sine much quieter", SaturatorMode::fold, 1.0f, 2.0f, 4.0 },
        { "Soft at full drive makes a quiet sine 18 times louder", SaturatorMode::soft, 1.0f, 0.001f, 0.25 },
    };
    for (const auto& c : cases)
    {
        const auto in = sine (n, 440.0, rate, c.amplitude);
        const auto matched = render (in, c.mode, c.drive, true);
        const auto unmatched = render (in, c.mode, c.drive, false);
        EXPECT_NEAR (rms (matched.left, from, n - from) / rms (unmatched.left, from, n - from), c.gain, c.gain * 1e-3) << c.what;
    }
}

TEST (Saturator, OffIsExactBeforeAndAfterItsFade)
{
    Saturator s;
    s.prepare ((float) rate);
    const auto in = noise (4000, 0.8f, 4);

    auto out = in;
    s.process (out.l(), out.r(), out.size(), false, 1.0f, SaturatorMode::hard, true);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);

    out = in;
    // On with Hard at full drive changes the signal and feeds the followers.
    s.process (out.l(), out.r(), out.size(), true, 1.0f, SaturatorMode::hard, true);
    EXPECT_NE (out.left, in.left);

    // A 100-sample fade; once below the threshold the samples and the followers stand still.
    out = in;
    // Sample 5 is still inside the fade; from sample 1000 on the output is exact.
    s.process (out.l(), out.r(), out.size(), false, 1.0f, SaturatorMode::hard, true);
    EXPECT_NE (out.left[5], in.left[5]);
    EXPECT_TRUE (std::equal (out.left.begin() + 1000, out.left.end(), in.left.begin() + 1000));
    // dryPower is read directly; a further off call must leave it and every sample untouched.
    const float heldPower = s.dryPower;
    out = in;
    s.process (out.l(), out.r(), out.size(), false, 1.0f, SaturatorMode::hard, true);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (s.dryPower, heldPower);
}
