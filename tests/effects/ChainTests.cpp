// Effects chain: the order table, every order against its stages run by hand, re-ordering while
// the stages ring, exact pass-through when everything is off or nothing is prepared yet, the
// silence after a new preparation, denormal flushing, and the rates a host may pass to prepare.
#include <gtest/gtest.h>
#include <cfloat>
#include <limits>
#include "effects/TavrinFX.h"
#include "FxTestHelpers.h"

using namespace fxtest;

namespace
{
// The orders as the page and saved states know them: 0 delay, 1 reverb, 2 saturation, 3 filter.
const int expectedRows[24][4] = {
    { 0, 1, 2, 3 }, { 0, 1, 3, 2 }, { 0, 2, 1, 3 }, { 0, 2, 3, 1 }, { 0, 3, 1, 2 }, { 0, 3, 2, 1 },
    { 1, 0, 2, 3 }, { 1, 0, 3, 2 }, { 1, 2, 0, 3 }, { 1, 2, 3, 0 }, { 1, 3, 0, 2 }, { 1, 3, 2, 0 },
    { 2, 0, 1, 3 }, { 2, 0, 3, 1 }, { 2, 1, 0, 3 }, { 2, 1, 3, 0 }, { 2, 3, 0, 1 }, { 2, 3, 1, 0 },
    { 3, 0, 1, 2 }, { 3, 0, 2, 1 }, { 3, 1, 0, 2 }, { 3, 1, 2, 0 }, { 3, 2, 0, 1 }, { 3, 2, 1, 0 },
};

FXParams everythingOn()
{
    FXParams p;
    p.dlyOn = true;
    p.dlyPing = true;
    p.delayTime = 0.011f;
    p.dlyFb = 0.6f;
    p.dlyAmt = 0.5f;
    p.dlySpread = 0.7f;
    p.revOn = true;
    p.revRoom = 0.7f;
    p.revAmt = 0.6f;
    p.revLo = 80.0f;
    p.revHi = 9000.0f;
    p.satOn = true;
    p.satDrive = 0.5f;
    p.satMode = SaturatorMode::tube;
    p.satMatch = true;
    p.fltOn = true;
    p.filterParams.fltHp = 120.0f;
    p.filterParams.fltHpS = FilterSlope::twentyFourDb;
    p.filterParams.fltMF = 2000.0f;
    p.filterParams.fltMG = 6.0f;
    p.filterParams.fltMQ = 1.5f;
    p.filterParams.fltLp = 8000.0f;
    p.filterParams.fltLpS = FilterSlope::twelveDb;
    return p;
}

// The four stages as separate objects, run in an order given by the test.
struct StagesByHand
{
    TavrinFX delayHost;   // only its delay stage is used
    FDNReverb reverb;
    Saturator saturator;
    ToneFilter toneFilter;

    void prepare (double rate)
    {
        delayHost.prepare (rate, 1024);
        reverb.prepare (rate);
        saturator.prepare ((float) rate);
        toneFilter.prepare ((float) rate);
    }

    void runStage (int stage, float* l, float* r, int n, const FXParams& p)
    {
        switch (stage)
        {
            case 0: delayHost.delayStage (l, r, n, p); break;
            case 1: reverb.process (l, r, n, p.revRoom, p.revAmt, p.revOn, p.revLo, p.revHi); break;
            case 2: saturator.process (l, r, n, p.satOn, p.satDrive, p.satMode, p.satMatch); break;
            default: toneFilter.process (l, r, n, p.fltOn, p.filterParams); break;
        }
    }

    void run (const int* row, float* l, float* r, int n, const FXParams& p)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int k = 0; k < 4; ++k)
            runStage (row[k], l, r, n, p);
    }
};

bool isSilent (const Stereo& s)
{
    for (int i = 0; i < s.size(); ++i)
        if (s.left[(size_t) i] != 0.0f || s.right[(size_t) i] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST (Chain, OrderTableIsTheLexicographicPermutations)
{
    const auto& table = fxChains();
    for (int k = 0; k < 24; ++k)
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ (static_cast<int> (table[(size_t) k][(size_t) s]), expectedRows[k][s]) << "row " << k;
    EXPECT_EQ (&fxChains(), &table);
}

TEST (Chain, EveryOrderEqualsItsStagesRunByHand)
{
    const double rate = 48000.0;
    const auto in = noise (24000, 0.4f, 17);
    const auto p0 = everythingOn();
    std::vector<std::vector<float>> outputs;

    struct Case { int fxOrder, row; };
    std::vector<Case> cases;
    for (int k = 0; k < 24; ++k)
        cases.push_back ({ k, k });
    cases.push_back ({ -3, 0 });
    cases.push_back ({ 40, 23 });

    for (const auto& c : cases)
    {
        TavrinFX fx;
        fx.prepare (rate, 512);
        StagesByHand hand;
        hand.prepare (rate);
        auto p = p0;
        p.fxOrder = c.fxOrder;

        auto a = in, b = in;
        juce::Random sizes (c.fxOrder + 100);
        for (int pos = 0; pos < in.size();)
        {
            const int n = std::min (1 + sizes.nextInt (600), in.size() - pos);
            fx.process (a.l (pos), a.r (pos), n, p);
            hand.run (expectedRows[c.row], b.l (pos), b.r (pos), n, p);
            pos += n;
        }
        EXPECT_EQ (a.left, b.left) << "fxOrder " << c.fxOrder;
        EXPECT_EQ (a.right, b.right) << "fxOrder " << c.fxOrder;
        if (c.fxOrder == c.row)
            outputs.push_back (a.left);
    }

    // With every stage on, each order sounds different.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            EXPECT_NE (outputs[i], outputs[j]) << "rows " << i << " and " << j;
}

TEST (Chain, ReorderingCarriesEveryStageOnWhereItIs)
{
    const double rate = 44100.0;
    TavrinFX fx;
    fx.prepare (rate, 512);
    StagesByHand hand;
    hand.prepare (rate);
    auto p = everythingOn();
    juce::Random random (5);

    auto signal = noise (44100, 0.5f, 23);
    Stereo silence (88200);
    for (Stereo* part : { &signal, &silence })
    {
        auto a = *part, b = *part;
        for (int pos = 0; pos < part->size();)
        {
            const int n = std::min (1 + random.nextInt (900), part->size() - pos);
            p.fxOrder = random.nextInt (30) - 3;
            fx.process (a.l (pos), a.r (pos), n, p);
            hand.run (expectedRows[std::clamp (p.fxOrder, 0, 23)], b.l (pos), b.r (pos), n, p);
            pos += n;
        }
        ASSERT_EQ (a.left, b.left);
        ASSERT_EQ (a.right, b.right);
        if (part == &silence)
        {
            EXPECT_GT (rms (a.left, 0, 4410), 1e-3) << "the tails ring on through the reordering";
        }
    }
}

TEST (Chain, EverythingOffIsAnExactIdentity)
{
    auto p = everythingOn();
    p.dlyOn = p.revOn = p.satOn = p.fltOn = false;
    const auto in = noise (48000, 0.9f, 2);

    for (int order = 0; order < 24; ++order)
    {
        TavrinFX fx;
        fx.prepare (48000.0, 512);
        p.fxOrder = order;
        auto out = in;
        runBlocks (out, 480, [&] (float* l, float* r, int n) { fx.process (l, r, n, p); });
        EXPECT_EQ (out.left, in.left) << "order " << order;
        EXPECT_EQ (out.right, in.right) << "order " << order;
    }
}

TEST (Chain, PassesAudioUntouchedUntilPrepared)
{
    TavrinFX fx;
    const auto in = noise (4096, 0.5f, 8);
    auto out = in;
    runBlocks (out, 512, [&] (float* l, float* r, int n) { fx.process (l, r, n, everythingOn()); });
    fx.delayStage (out.l(), out.r(), out.size(), everythingOn());
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
    EXPECT_FALSE (fx.isPrepared());

    fx.prepare (48000.0, 512);
    runBlocks (out, 512, [&] (float* l, float* r, int n) { fx.process (l, r, n, everythingOn()); });
    EXPECT_NE (out.left, in.left);
}

TEST (Chain, PreparingAgainSilencesEveryTailAndRescales)
{
    TavrinFX fx;
    const auto p = everythingOn();
    const auto playLoud = [&]
    {
        auto loud = noise (44100, 0.5f, 12);
        runBlocks (loud, 512, [&] (float* l, float* r, int n) { fx.process (l, r, n, p); });
    };

    fx.prepare (44100.0, 512);
    playLoud();
    fx.prepare (96000.0, 256);
    Stereo silence (96000 * 2);
    runBlocks (silence, 256, [&] (float* l, float* r, int n) { fx.process (l, r, n, p); });
    EXPECT_TRUE (isSilent (silence));

    // The delay alone now counts samples of the new rate: an eighth of a second is 6000 of them,
    // and nothing of what rang before comes back.
    playLoud();
    fx.prepare (48000.0, 512);
    FXParams echo;
    echo.dlyOn = true;
    echo.delayTime = 0.125f;
    echo.dlyFb = 0.0f;
    echo.dlyAmt = 1.0f;
    Stereo impulse (13000);
    impulse.left[0] = impulse.right[0] = 1.0f;
    runBlocks (impulse, 512, [&] (float* l, float* r, int n) { fx.process (l, r, n, echo); });
    impulse.left[0] = impulse.right[0] = 0.0f;
    impulse.left[6000] -= 1.0f;
    impulse.right[6000] -= 1.0f;
    EXPECT_TRUE (isSilent (impulse));
}

TEST (Chain, FlushesDenormalsThroughout)
{
    // The test thread itself keeps denormals; the chain must not produce any in its long tails.
    // Seventy seconds take the largest room's tail below the smallest normal float; flushed, it
    // settles there instead of creeping on through the slow subnormal range.
    TavrinFX fx;
    fx.prepare (16000.0, 512);
    auto p = everythingOn();
    p.revRoom = 1.0f;
    p.dlyFb = 0.9f;
    Stereo s (16000 * 70);
    s.left[0] = s.right[0] = 1.0f;
    runBlocks (s, 512, [&] (float* l, float* r, int n) { fx.process (l, r, n, p); });

    int subnormal = 0;
    for (int i = 0; i < s.size(); ++i)
        if (std::fpclassify (s.left[(size_t) i]) == FP_SUBNORMAL || std::fpclassify (s.right[(size_t) i]) == FP_SUBNORMAL)
            ++subnormal;
    EXPECT_EQ (subnormal, 0);
    EXPECT_LT (toDb (rms (s.left, s.size() - 16000, 16000)), -600.0);
}

//==============================================================================
// A host may pass any number as the rate. One that no device runs at plays as the default rate
// does, in the chain and in every stage prepared on its own: nothing sized from it, nothing NaN.
TEST (Chain, ARateNoDeviceRunsAtPlaysAsTheDefaultRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double unusable[] = { 0.0, -48000.0, nan, inf, -inf, 1.0e9, 1.0e-300, 7999.0, 768001.0 };
    const auto in = noise (9000, 0.5f, 31);
    const auto p = everythingOn();

    const auto chainAt = [&] (double rate)
    {
        TavrinFX fx;
        fx.prepare (rate, 512);
        EXPECT_LE (fx.delayLeft.getMaximumDelayInSamples(), (int) (6.2 * 768000.0)) << "at " << rate;
        auto out = in;
        runBlocks (out, 512, [&] (float* l, float* r, int n) { fx.process (l, r, n, p); });
        return out;
    };
    const auto stageAt = [&] (int stage, double rate)
    {
        StagesByHand hand;
        hand.prepare (rate);
        auto out = in;
        runBlocks (out, 512, [&] (float* l, float* r, int n) { hand.runStage (stage, l, r, n, p); });
        return out;
    };

    const auto chainReference = chainAt (44100.0);
    ASSERT_NE (chainReference.left, in.left);
    for (const double rate : unusable)
    {
        const auto out = chainAt (rate);
        EXPECT_EQ (out.left, chainReference.left) << "chain at " << rate;
        EXPECT_EQ (out.right, chainReference.right) << "chain at " << rate;

        for (int stage = 0; stage < 4; ++stage)
        {
            const auto alone = stageAt (stage, rate), reference = stageAt (stage, 44100.0);
            EXPECT_EQ (alone.left, reference.left) << "stage " << stage << " at " << rate;
            EXPECT_EQ (alone.right, reference.right) << "stage " << stage << " at " << rate;
        }
    }
}

// A block size of zero or less at preparation sizes nothing wrongly: blocks of any size follow.
TEST (Chain, ABlockSizeOfZeroOrLessPreparesAsAnyOther)
{
    const auto in = noise (6000, 0.5f, 32);
    const auto playPreparedWith = [&] (int maxBlock)
    {
        TavrinFX fx;
        fx.prepare (48000.0, maxBlock);
        auto out = in;
        juce::Random sizes (3);
        for (int pos = 0; pos < out.size();)
        {
            const int n = std::min (1 + sizes.nextInt (1500), out.size() - pos);
            fx.process (out.l (pos), out.r (pos), n, everythingOn());
            pos += n;
        }
        return out;
    };

    const auto reference = playPreparedWith (512);
    for (const int maxBlock : { 0, -1, std::numeric_limits<int>::min() })
    {
        const auto out = playPreparedWith (maxBlock);
        EXPECT_EQ (out.left, reference.left) << "block size " << maxBlock;
        EXPECT_EQ (out.right, reference.right) << "block size " << maxBlock;
    }
}

// Every rate a device runs at keeps each stage's times and corners where they belong: the echo on
// its sample, the reverb's first arrival after its predelay and shortest line, the tone filter's
// cut 3 dB down at its corner and the saturator's DC blocker 3 dB down at 12 Hz.
TEST (Chain, RealRatesKeepEveryStagesTimesAndCorners)
{
    for (const double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0 })
    {
        SCOPED_TRACE ("at " + std::to_string (rate));

        FXParams echo;
        echo.dlyOn = true;
        echo.delayTime = 0.04f;   // a whole number of samples at each of these rates
        echo.dlyFb = 0.0f;
        echo.dlyAmt = 1.0f;
        TavrinFX fx;
        fx.prepare (rate, 512);
        const int echoAt = (int) std::lround (0.04 * rate);
        Stereo impulse (echoAt + 100);
        impulse.left[0] = impulse.right[0] = 1.0f;
        runBlocks (impulse, 512, [&] (float* l, float* r, int n) { fx.delayStage (l, r, n, echo); });
        EXPECT_EQ (impulse.left[(size_t) echoAt], 1.0f);
        EXPECT_EQ (impulse.right[(size_t) echoAt], 1.0f);

        // Size 0.2 keeps the lines at their nominal lengths (1031 samples at 44.1 kHz for line 0).
        FDNReverb reverb;
        reverb.prepare (rate);
        const double arrival = rate * 0.012 - 1.0 + 1031.0 * rate / 44100.0;
        Stereo tail ((int) arrival + 200);
        tail.left[0] = tail.right[0] = 1.0f;
        runBlocks (tail, 512, [&] (float* l, float* r, int n) { reverb.process (l, r, n, 0.2f, 1.0f, true, 20.0f, 20000.0f); });
        int first = -1;
        for (int i = 1; i < tail.size() && first < 0; ++i)
            if (tail.left[(size_t) i] != 0.0f)
                first = i;
        EXPECT_NEAR (first, arrival, 3.0);

        ToneFilter::Params highCut;
        highCut.fltLp = 2000.0f;
        ToneFilter filter;
        filter.prepare ((float) rate);
        EXPECT_NEAR (sineGainDb (2000.0, rate, [&] (float* l, float* r, int n) { filter.process (l, r, n, true, highCut); }),
                     -3.01, 0.05);

        // "Hard" at no drive is 0.85 times the input for a small signal; the blocker follows it.
        Saturator saturator;
        const auto blocked = [&] (double hz)
        {
            saturator.prepare ((float) rate);
            return sineGainDb (hz, rate, [&] (float* l, float* r, int n) { saturator.process (l, r, n, true, 0.0f, SaturatorMode::hard, false); });
        };
        EXPECT_NEAR (blocked (12.0) - blocked (1000.0), -3.01, 0.1);
    }
}
