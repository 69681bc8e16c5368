// Cost of the effects per stereo sample: each stage alone and the whole chain at their most
// expensive settings, at 44.1, 48 and 96 kHz with blocks of 32 and 512 samples.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "effects/TavrinFX.h"

namespace
{
// Reverb at size 1, "Tube" with matching, both cuts at 24 dB per octave plus the bell, ping-pong
// with high feedback: every stage does all the work it can do.
FXParams worstCase()
{
    FXParams p;
    p.dlyOn = true;
    p.dlyPing = true;
    p.delayTime = 0.3f;
    p.dlyFb = 0.9f;
    p.dlyAmt = 0.5f;
    p.dlySpread = 0.8f;
    p.revOn = true;
    p.revRoom = 1.0f;
    p.revAmt = 1.0f;
    p.revLo = 200.0f;
    p.revHi = 6000.0f;
    p.satOn = true;
    p.satDrive = 1.0f;
    p.satMode = SaturatorMode::tube;
    p.satMatch = true;
    p.fltOn = true;
    p.filterParams.fltHp = 150.0f;
    p.filterParams.fltHpS = FilterSlope::twentyFourDb;
    p.filterParams.fltLp = 9000.0f;
    p.filterParams.fltLpS = FilterSlope::twentyFourDb;
    p.filterParams.fltMF = 2500.0f;
    p.filterParams.fltMG = 6.0f;
    p.filterParams.fltMQ = 1.2f;
    p.fxOrder = 12;
    return p;
}

enum class Part { delay, reverb, saturator, filter, chain };

void run (TavrinFX& fx, Part part, float* l, float* r, int n, const FXParams& p)
{
    juce::ScopedNoDenormals noDenormals;
    switch (part)
    {
        case Part::delay:     fx.delayStage (l, r, n, p); break;
        case Part::reverb:    fx.reverb.process (l, r, n, p.revRoom, p.revAmt, p.revOn, p.revLo, p.revHi); break;
        case Part::saturator: fx.saturator.process (l, r, n, p.satOn, p.satDrive, p.satMode, p.satMatch); break;
        case Part::filter:    fx.toneFilter.process (l, r, n, p.fltOn, p.filterParams); break;
        case Part::chain:     fx.process (l, r, n, p); break;
    }
}

template <Part part>
void effects (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const auto p = worstCase();

    TavrinFX fx;
    fx.prepare (rate, block);

    // One second of noise, fed block by block into a work buffer that the stage overwrites.
    const int length = (int) rate / block * block;
    std::vector<float> noiseL ((size_t) length), noiseR ((size_t) length);
    juce::Random random (1);
    for (int i = 0; i < length; ++i)
    {
        noiseL[(size_t) i] = 0.5f * (random.nextFloat() - 0.5f);
        noiseR[(size_t) i] = 0.5f * (random.nextFloat() - 0.5f);
    }
    std::vector<float> l ((size_t) block), r ((size_t) block);

    // Three seconds of warm-up: fades finished, line lengths settled, tails built up.
    int pos = 0;
    const auto step = [&]
    {
        std::memcpy (l.data(), noiseL.data() + pos, sizeof (float) * (size_t) block);
        std::memcpy (r.data(), noiseR.data() + pos, sizeof (float) * (size_t) block);
        run (fx, part, l.data(), r.data(), block, p);
        pos += block;
        if (pos >= length)
            pos = 0;
    };
    for (int i = 0; i < 3 * length / block; ++i)
        step();

    for (auto _ : state)
    {
        step();
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * block,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void rates (benchmark::internal::Benchmark* b)
{
    for (long rate : { 44100L, 48000L, 96000L })
        for (long block : { 32L, 512L })
            b->Args ({ rate, block });
}
} // namespace

BENCHMARK (effects<Part::delay>)->Name ("delay")->Apply (rates);
BENCHMARK (effects<Part::reverb>)->Name ("reverb")->Apply (rates);
BENCHMARK (effects<Part::saturator>)->Name ("saturator")->Apply (rates);
BENCHMARK (effects<Part::filter>)->Name ("filter")->Apply (rates);
BENCHMARK (effects<Part::chain>)->Name ("chain")->Apply (rates);

BENCHMARK_MAIN();
