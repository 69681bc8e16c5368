// Generated samples and small helpers shared by the engine tests: samples are built in memory and
// published through the sampler's one publish, as the loaders do, so the tests need no files.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>
#include "engine/PluginProcessor.h"
#include "engine/Sampler.h"
#include "FrequencyMeter.h"

namespace fixtures
{
// A sample whose frames come from a function of (channel, frame).
inline std::shared_ptr<SampleData> makeSample (int frames, double rate, int channels,
                                               const std::function<float (int, int)>& value)
{
    auto s = std::make_shared<SampleData>();
    s->buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s->buffer.setSample (c, i, value (c, i));
    s->sampleRate = rate;
    return s;
}

inline std::shared_ptr<SampleData> dc (int frames, double rate, float value = 0.5f, int channels = 1)
{
    return makeSample (frames, rate, channels, [value] (int, int) { return value; });
}

inline std::shared_ptr<SampleData> sine (double hz, double seconds, double rate)
{
    return makeSample ((int) (seconds * rate), rate, 1, [hz, rate] (int, int i) {
        return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    });
}

// Renders n frames of the sampler alone into fresh buffers.
struct Stereo
{
    std::vector<float> left, right;
};

inline Stereo render (Sampler& sampler, int n)
{
    Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    sampler.render (out.left.data(), out.right.data(), n);
    return out;
}

inline void setParam (TavrinProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float rawParam (TavrinProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}
} // namespace fixtures
