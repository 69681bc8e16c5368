// The effects chain: delay, reverb, saturator and tone filter, in place, in the chosen order.
// Every stage runs on every sub-block; each fades or passes the signal by its own switch.
#pragma once

#include <array>
#include <juce_dsp/juce_dsp.h>
#include "effects/FDNReverb.h"
#include "effects/Saturator.h"
#include "effects/ToneFilter.h"

// The effects' parameters for one block, filled by the processor from its parameters, the delay
// time already resolved to seconds. Its defaults are the parameters' defaults (for the delay time,
// that of the free time).
struct FXParams
{
    bool dlyOn = false;
    bool dlyPing = false;
    float delayTime = 0.25f;
    float dlyFb = 0.35f;
    float dlyAmt = 0.3f;
    float dlySpread = 1.0f;
    bool revOn = false;
    float revRoom = 0.4f;
    float revAmt = 0.35f;
    bool satOn = false;
    float satDrive = 0.35f;
    bool satMatch = true;
    SaturatorMode satMode = SaturatorMode::soft;
    float revLo = 20.0f;
    float revHi = 20000.0f;
    bool fltOn = false;
    ToneFilter::Params filterParams;
    int fxOrder = 12;
};

// The four stages, in the order that numbers them in the page's table of orders.
enum class FXStage
{
    delay = 0,
    reverb,
    saturation,
    filter
};

// The 24 orders of the four stages, in lexicographic order, first stage to last; "fxOrder"
// indexes it and the page holds the same rows.
using FXChainTable = std::array<std::array<FXStage, 4>, 24>;
const FXChainTable& fxChains();

class TavrinFX
{
public:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    // Sizes and clears every stage for the rate; one no device runs at counts as the default
    // (fxlimits::usableRate), so that no buffer is sized from it.
    void prepare (double rate, int maxBlock);
    void process (float* left, float* right, int n, const FXParams& params);
    void delayStage (float* left, float* right, int n, const FXParams& params);

    bool isPrepared() const { return prepared; }

    double sampleRate = 44100.0;
    Saturator saturator;
    ToneFilter toneFilter;
    Line delayLeft { 1 }, delayRight { 1 };
    FDNReverb reverb;
    float feedbackCoeff = 0.5f;
    float feedbackLeft = 0.0f, feedbackRight = 0.0f;

private:
    // The delay lines have no channels, and the reverb no buffers, until the first prepare.
    bool prepared = false;
};
