// The effects chain: preparation of all four stages, the dispatch in the chosen order, the delay
// stage with its 6 kHz damped feedback and ping-pong, and the order table.
#include "effects/TavrinFX.h"
#include "effects/SettingLimits.h"

#include <algorithm>
#include <cmath>

// Builds the table once, on the first call, as a function-local static. Row 12, the default order,
// is saturation, delay, reverb, filter: rows 0 to 5 start with delay, 6 to 11 with reverb and 12
// to 17 with saturation.
const FXChainTable& fxChains()
{
    static const FXChainTable table = []
    {
        FXChainTable rows {};
        std::array<FXStage, 4> order { FXStage::delay, FXStage::reverb, FXStage::saturation, FXStage::filter };
        for (auto& row : rows)
        {
            row = order;
            // The starting order is ascending by enum value, which next_permutation needs in order
            // to walk all 24 orders; the 24th call wraps back to the first order, which is not
            // stored.
            std::next_permutation (order.begin(), order.end());
        }
        return rows;
    }();
    return table;
}

void TavrinFX::prepare (double hostRate, int maxBlock)
{
    const double rate = fxlimits::usableRate (hostRate);
    sampleRate = rate;

    // Room for 6.2 seconds, above the 6-second cap that delayStage puts on the distance; at 44100
    // Hz that is 273420 samples.
    const int maxDelay = (int) (6.2 * rate);
    const juce::dsp::ProcessSpec lineSetup { rate, (juce::uint32) std::max (maxBlock, 1), 1 };
    for (auto* line : { &delayLeft, &delayRight })
    {
        line->setMaximumDelayInSamples (maxDelay);
        line->prepare (lineSetup);
    }

    // Every buffer is sized and cleared here, so each preparation starts from silence.
    reverb.prepare (rate);
    saturator.prepare ((float) rate);
    toneFilter.prepare ((float) rate);
    // One-pole low-pass coefficient for 6 kHz: at 44100 Hz, exp(-2π·6000/44100) is about 0.425, so
    // the coefficient is about 0.575.
    feedbackCoeff = 1.0f - std::exp (-2.0f * juce::MathConstants<float>::pi * 6000.0f / (float) rate);
    feedbackLeft = feedbackRight = 0.0f;
    prepared = true;
}

void TavrinFX::process (float* left, float* right, int n, const FXParams& params)
{
    if (! prepared || n <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    // An order outside 0 to 23 takes the nearer end, so 30 plays row 23: filter, saturation,
    // reverb, delay.
    const auto& row = fxChains()[(size_t) std::clamp (params.fxOrder, 0, 23)];
    for (const FXStage stage : row)
    {
        switch (stage)
        {
            case FXStage::delay:
                delayStage (left, right, n, params);
                break;
            case FXStage::reverb:
                reverb.process (left, right, n, params.revRoom, params.revAmt, params.revOn, params.revLo, params.revHi);
                break;
            case FXStage::saturation:
                saturator.process (left, right, n, params.satOn, params.satDrive, params.satMode, params.satMatch);
                break;
            case FXStage::filter:
                toneFilter.process (left, right, n, params.fltOn, params.filterParams);
                break;
        }
    }
}

void TavrinFX::delayStage (float* left, float* right, int n, const FXParams& params)
{
    if (n < 1 || ! prepared)
        return;

    const float rate = (float) sampleRate;
    // Seconds become samples here: 0.25 s at 44100 Hz is 11025. The distance stays between one
    // sample and 6 seconds, inside the lines' capacity.
    const float d = fxlimits::limited (rate * params.delayTime, 1.0f, 6.0f * rate);
    const float fb = fxlimits::limited (params.dlyFb, 0.0f, 0.9f);
    const float spread = fxlimits::limited (params.dlySpread, 0.0f, 1.0f);
    // The amount has no limit of its own; one that is not a number adds no echoes.
    const float amount = std::isfinite (params.dlyAmt) ? params.dlyAmt : 0.0f;
    const bool ping = params.dlyPing;
    const bool on = params.dlyOn;

    // The distance holds for the whole call; a negative distance to popSample keeps the one set.
    delayLeft.setDelay (d);
    delayRight.setDelay (d);

    for (int i = 0; i < n; ++i)
    {
        // Both channels are summed to mono and enter only the left line.
        const float in = (left[i] + right[i]) * 0.5f;
        const float tapL = delayLeft.popSample (0, -1.0f, true);
        const float tapR = delayRight.popSample (0, -1.0f, true);
        // The taps pass a one-pole 6 kHz low-pass before they are fed back, so each repeat is
        // duller; the audible output uses the unfiltered taps.
        feedbackLeft += (tapL - feedbackLeft) * feedbackCoeff;
        feedbackRight += (tapR - feedbackRight) * feedbackCoeff;

        // In ping-pong each line feeds the other, so a note returns on the left after d samples,
        // on the right after 2d, and so on. Otherwise only the left line recirculates and the
        // right one is fed silence.
        if (ping)
        {
            delayLeft.pushSample (0, in + feedbackRight * fb);
            delayRight.pushSample (0, feedbackLeft * fb);
        }
        else
        {
            delayLeft.pushSample (0, in + feedbackLeft * fb);
            delayRight.pushSample (0, 0.0f);
        }

        // The lines keep running while the stage is off, so echoes already in them sound as soon
        // as it is switched on.
        if (on)
        {
            if (ping)
            {
                // A spread of 1 gives tapL on the left and tapR on the right; a spread of 0 gives
                // their average on both.
                const float mid = (tapL + tapR) * 0.5f;
                const float side = (tapL - tapR) * 0.5f * spread;
                left[i] += (mid + side) * amount;
                right[i] += (mid - side) * amount;
            }
            else
            {
                left[i] += tapL * amount;
                right[i] += tapL * amount;
            }
        }
    }
}
