// Tone filter: steady-state gains of the cuts and the bell, the thresholds where a band switches
// itself out, the corner limit, and the on/off fade.
#include <gtest/gtest.h>
#include "effects/ToneFilter.h"
#include "FxTestHelpers.h"

using namespace fxtest;

namespace
{
ToneFilter::Params neutral() { return {}; }

// Sets only the high-pass corner and slope, so a low cut is fltHp/fltHpS; every other band keeps
// its neutral default.
ToneFilter::Params lowCut (float hz, FilterSlope slope)
{
    auto p = neutral();
    p.fltHp = hz;
    p.fltHpS = slope;
    return p;
}

ToneFilter::Params highCut (float hz, FilterSlope slope)
{
    auto p = neutral();
    p.fltLp = hz;
    p.fltLpS = slope;
    return p;
}

ToneFilter::Params bellAt (float hz, float db, float q)
{
    auto p = neutral();
    p.fltMF = hz;
    p.fltMG = db;
    p.fltMQ = q;
    return p;
}

// A fresh filter for each measurement, so no state from an earlier case can colour the gain; on is
// passed as true, so no fade applies.
double gainDb (const ToneFilter::Params& p, double hz, double rate)
{
    ToneFilter f;
    f.prepare ((float) rate);
    return sineGainDb (hz, rate, [&] (float* l, float* r, int n) { f.process (l, r, n, true, p); });
}

// Whether the filter, switched on, leaves a noise signal bit for bit as it was.
bool isIdentity (const ToneFilter::Params& p)
{
    ToneFilter f;
    f.prepare (48000.0f);
    // Noise is compared bit for bit rather than by level, so a band that is only near unity still
    // counts as switched in.
    const auto in = noise (48000, 0.5f, 3);
    auto out = in;
    runBlocks (out, 512, [&] (float* l, float* r, int n) { f.process (l, r, n, true, p); });
    return out.left == in.left && out.right == in.right;
}
} // namespace

TEST (ToneFilter, SteadyStateGains)
{
    // tolerance is in dB and widens where the slope is steep or the tone sits near the top of the
    // band.
    struct Case { const char* what; ToneFilter::Params p; double rate, hz, expectedDb, tolerance; };
    // The octave-below figures are Butterworth magnitudes: for the 12 dB slope at half the corner
    // the power is 0.5^4/(1+0.5^4), giving -12.30 dB; for 24 dB it is 1/257, giving -24.10 dB. The
    // unknown slope's -5.33 dB matches a second-order section, whose corner gain equals its Q:
    // 20·log10(0.54) ≈ -5.35. The last case asks for 8000 Hz at 16 kHz, and 0.45 × 16000 = 7200,
    // so the full +12 dB appears at 7200 Hz.
    const Case cases[] = {
        { "bell +12 dB at its centre",          bellAt (1000, 12, 0.9f), 48000, 1000, 12.0, 0.02 },
        { "bell leaves the low end",            bellAt (1000, 12, 0.9f), 48000, 20, 0.0, 0.05 },
        { "bell leaves the high end",           bellAt (1000, 12, 0.9f), 48000, 20000, 0.0, 0.1 },
        { "bell -12 dB at its centre",          bellAt (1000, -12, 2.0f), 48000, 1000, -12.0, 0.02 },
        { "low cut 6 dB at its corner",         lowCut (100, FilterSlope::sixDb), 48000, 100, -3.01, 0.02 },
        { "low cut 12 dB at its corner",        lowCut (100, FilterSlope::twelveDb), 48000, 100, -3.01, 0.02 },
        { "low cut 24 dB at its corner",        lowCut (100, FilterSlope::twentyFourDb), 48000, 100, -3.01, 0.02 },
        { "low cut 6 dB an octave below",       lowCut (100, FilterSlope::sixDb), 48000, 50, -6.99, 0.05 },
        { "low cut 12 dB an octave below",      lowCut (100, FilterSlope::twelveDb), 48000, 50, -12.30, 0.05 },
        { "low cut 24 dB an octave below",      lowCut (100, FilterSlope::twentyFourDb), 48000, 50, -24.10, 0.1 },
        { "low cut passes the top",             lowCut (100, FilterSlope::twentyFourDb), 48000, 5000, 0.0, 0.01 },
        { "high cut 6 dB at its corner",        highCut (1000, FilterSlope::sixDb), 48000, 1000, -3.01, 0.02 },
        { "high cut 12 dB at its corner",       highCut (1000, FilterSlope::twelveDb), 48000, 1000, -3.01, 0.02 },
        { "high cut 24 dB at its corner",       highCut (1000, FilterSlope::twentyFourDb), 48000, 1000, -3.01, 0.02 },
        { "high cut 24 dB an octave above",     highCut (1000, FilterSlope::twentyFourDb), 48000, 2000, -24.3, 0.2 },
        { "high cut passes the bottom",         highCut (1000, FilterSlope::twentyFourDb), 48000, 50, 0.0, 0.01 },
        { "unknown slope: one section, Q 0.54", lowCut (100, static_cast<FilterSlope> (7)), 48000, 100, -5.33, 0.03 },
        { "bell above 0.45 x rate is held there", bellAt (8000, 12, 0.9f), 16000, 7200, 12.0, 0.05 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (gainDb (c.p, c.hz, c.rate), c.expectedDb, c.tolerance) << c.what;
}

TEST (ToneFilter, FrequenciesAreHeldBetween20HzAndTheCornerLimit)
{
    const auto render = [] (const ToneFilter::Params& p, float rate)
    {
        ToneFilter f;
        f.prepare (rate);
        auto s = noise (4096, 0.5f, 8);
        f.process (s.l(), s.r(), s.size(), true, p);
        return s.left;
    };
    // 5 Hz renders exactly as 20 Hz, so corners below 20 Hz are raised to 20 Hz.
    EXPECT_EQ (render (highCut (5.0f, FilterSlope::twelveDb), 48000.0f), render (highCut (20.0f, FilterSlope::twelveDb), 48000.0f));
    // At 32 kHz the limit is 0.45 × 32000 = 14400 Hz, so an 18000 Hz high cut lands exactly there.
    EXPECT_EQ (render (highCut (18000.0f, FilterSlope::twentyFourDb), 32000.0f), render (highCut (14400.0f, FilterSlope::twentyFourDb), 32000.0f));
    EXPECT_EQ (render (bellAt (8000, 6, 1), 16000.0f), render (bellAt (7200, 6, 1), 16000.0f));
    // 7000 Hz lies under the 7200 Hz limit and is kept, so its output differs.
    EXPECT_NE (render (bellAt (7000, 6, 1), 16000.0f), render (bellAt (7200, 6, 1), 16000.0f));
}

TEST (ToneFilter, BandsSwitchOutAtTheirNeutralSettings)
{
    EXPECT_TRUE (isIdentity (neutral()));
    // The switch-out thresholds sit between neighbouring values: a low cut at 22 Hz or lower and a
    // high cut at 19000 Hz or higher leave the signal untouched, and a bell drops out when its
    // gain is within ±0.05 dB.
    EXPECT_TRUE (isIdentity (lowCut (22.0f, FilterSlope::twentyFourDb)));
    EXPECT_FALSE (isIdentity (lowCut (23.0f, FilterSlope::twentyFourDb)));
    EXPECT_TRUE (isIdentity (highCut (19000.0f, FilterSlope::twentyFourDb)));
    EXPECT_FALSE (isIdentity (highCut (18999.0f, FilterSlope::twentyFourDb)));
    EXPECT_TRUE (isIdentity (bellAt (1000, 0.05f, 0.9f)));
    EXPECT_FALSE (isIdentity (bellAt (1000, 0.06f, 0.9f)));
    EXPECT_TRUE (isIdentity (bellAt (1000, -0.05f, 0.9f)));
    EXPECT_FALSE (isIdentity (bellAt (1000, -0.06f, 0.9f)));
}

TEST (ToneFilter, OffIsExactAndFadesOut)
{
    ToneFilter f;
    f.prepare (48000.0f);
    auto p = bellAt (1000, 12, 0.9f);
    p.fltHp = 300.0f;

    const auto in = noise (8000, 0.5f, 11);
    auto out = in;
    // With on false from the start there is nothing to fade out of, so the output is exact.
    runBlocks (out, 128, [&] (float* l, float* r, int n) { f.process (l, r, n, false, p); });
    EXPECT_EQ (out.left, in.left) << "never switched on";

    runBlocks (out, 128, [&] (float* l, float* r, int n) { f.process (l, r, n, true, p); });
    EXPECT_NE (out.left, in.left);

    // Off: a 100-sample fade, after which the signal passes untouched.
    auto tail = in;
    // A single 1000-sample call, so the whole fade happens inside it; sample 10 is mid-fade, while
    // samples 800 to 999 are well past it and must match exactly.
    f.process (tail.l(), tail.r(), 1000, false, p);
    EXPECT_NE (tail.left[10], in.left[10]);
    EXPECT_TRUE (std::equal (tail.left.begin() + 800, tail.left.begin() + 1000, in.left.begin() + 800));
    EXPECT_TRUE (std::equal (tail.right.begin() + 800, tail.right.begin() + 1000, in.right.begin() + 800));
}

TEST (ToneFilter, ABandSwitchedOutStartsAgainFromSilence)
{
    const auto cut = lowCut (500.0f, FilterSlope::twentyFourDb);
    const auto signal = noise (4096, 0.5f, 5);

    ToneFilter used;
    used.prepare (48000.0f);
    auto warm = noise (4096, 0.5f, 6);
    used.process (warm.l(), warm.r(), warm.size(), true, cut);
    // Neutral settings switch the band out; the following test shows its filter memory is cleared
    // at that point rather than carried over.
    used.process (warm.l(), warm.r(), warm.size(), true, neutral());

    ToneFilter fresh;
    fresh.prepare (48000.0f);
    Stereo silence (8192);
    // The fresh filter also runs neutral settings once, so both filters reach the cut from the
    // same switched-out state and differ only in what they processed before.
    fresh.process (silence.l(), silence.r(), silence.size(), true, neutral());

    auto a = signal, b = signal;
    used.process (a.l(), a.r(), a.size(), true, cut);
    fresh.process (b.l(), b.r(), b.size(), true, cut);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (ToneFilter, NewSettingsTakeEffectAtTheNextCall)
{
    ToneFilter f;
    f.prepare (48000.0f);
    // Every measurement shares the one filter f, so each new parameter set must take effect on the
    // very call that passes it.
    const auto measure = [&] (const ToneFilter::Params& p, double hz)
    {
        return sineGainDb (hz, 48000.0, [&] (float* l, float* r, int n) { f.process (l, r, n, true, p); });
    };
    EXPECT_NEAR (measure (highCut (1000.0f, FilterSlope::twelveDb), 1000.0), -3.01, 0.02);
    // At a quarter of the corner, a second-order Butterworth loses 10·log10(1 + 0.25^4) ≈ 0.017
    // dB, which is why the expected value is -0.02.
    EXPECT_NEAR (measure (highCut (4000.0f, FilterSlope::twelveDb), 1000.0), -0.02, 0.02);
    EXPECT_NEAR (measure (highCut (4000.0f, FilterSlope::sixDb), 4000.0), -3.01, 0.02);
    EXPECT_NEAR (measure (bellAt (4000.0f, -9.0f, 1.0f), 4000.0), -9.0, 0.02);
}
