// Shared fixtures of the effects tests: stereo buffers, generated signals and a steady-state
// sine-gain measurement.
#pragma once

#include <cmath>
#include <functional>
#include <vector>
#include <juce_core/juce_core.h>

namespace fxtest
{
constexpr double pi = 3.141592653589793;

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (int n = 0) : left ((size_t) n, 0.0f), right ((size_t) n, 0.0f) {}
    int size() const { return (int) left.size(); }
    float* l (int offset = 0) { return left.data() + offset; }
    float* r (int offset = 0) { return right.data() + offset; }
};

inline Stereo noise (int n, float level, juce::int64 seed)
{
    juce::Random random (seed);
    Stereo s (n);
    for (int i = 0; i < n; ++i)
    {
        s.left[(size_t) i] = level * (2.0f * random.nextFloat() - 1.0f);
        s.right[(size_t) i] = level * (2.0f * random.nextFloat() - 1.0f);
    }
    return s;
}

inline Stereo sine (int n, double hz, double rate, float amplitude)
{
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.left[(size_t) i] = s.right[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * hz * i / rate);
    return s;
}

// Amplitude of the component at hz in x[from, from + count): projection on sine and cosine.
inline double amplitudeAt (const std::vector<float>& x, int from, int count, double hz, double rate)
{
    double a = 0.0, b = 0.0;
    for (int i = from; i < from + count; ++i)
    {
        const double ph = 2.0 * pi * hz * i / rate;
        a += x[(size_t) i] * std::sin (ph);
        b += x[(size_t) i] * std::cos (ph);
    }
    return 2.0 * std::sqrt (a * a + b * b) / count;
}

inline double rms (const std::vector<float>& x, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / count);
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Runs a stereo stage over `s` in blocks of `block` samples.
inline void runBlocks (Stereo& s, int block, const std::function<void (float*, float*, int)>& stage)
{
    for (int pos = 0; pos < s.size(); pos += block)
        stage (s.l (pos), s.r (pos), std::min (block, s.size() - pos));
}

// Steady-state gain in dB of a stage at one frequency: two seconds of sine, measured over the last.
inline double sineGainDb (double hz, double rate, const std::function<void (float*, float*, int)>& stage)
{
    const int n = (int) (2 * rate);
    auto s = sine (n, hz, rate, 0.25f);
    runBlocks (s, 256, stage);
    const int window = (int) rate;
    return toDb (amplitudeAt (s.left, n - window, window, hz, rate) / 0.25);
}
} // namespace fxtest
