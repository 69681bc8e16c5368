// Three-band tone filter: designs the low-cut, bell and high-cut sections once per call and runs
// the active ones per sample, faded against the dry signal by the on/off mix.
#include "effects/ToneFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.283185307179586f;

// Damping divisors: a 12 dB slope is one Butterworth section (Q 0.7071); a 24 dB slope is the two
// sections of a fourth-order Butterworth (Q 0.5412 and 1.3066).
constexpr float dSecondOrder = 1.4142f;
constexpr float dFourthFirst = 1.0824f;
constexpr float dFourthSecond = 2.6132f;

void firstOrderHighPass (ToneFilter::Biquad& s, float w)
{
    const float t = std::tan (w / 2.0f);
    s.b0 = 1.0f / (1.0f + t);
    s.b1 = -1.0f / (1.0f + t);
    s.b2 = 0.0f;
    s.a1 = (t - 1.0f) / (t + 1.0f);
    s.a2 = 0.0f;
}

void firstOrderLowPass (ToneFilter::Biquad& s, float w)
{
    const float t = std::tan (w / 2.0f);
    s.b0 = t / (1.0f + t);
    s.b1 = s.b0;
    s.b2 = 0.0f;
    s.a1 = (t - 1.0f) / (t + 1.0f);
    s.a2 = 0.0f;
}

void secondOrderHighPass (ToneFilter::Biquad& s, float w, float d)
{
    const float cw = std::cos (w);
    const float alpha = std::sin (w) / d;
    s.b0 = (1.0f + cw) / 2.0f / (1.0f + alpha);
    s.b1 = -(1.0f + cw) / (1.0f + alpha);
    s.b2 = s.b0;
    s.a1 = -2.0f * cw / (1.0f + alpha);
    s.a2 = (1.0f - alpha) / (1.0f + alpha);
}

void secondOrderLowPass (ToneFilter::Biquad& s, float w, float d)
{
    const float cw = std::cos (w);
    const float alpha = std::sin (w) / d;
    s.b0 = (1.0f - cw) / 2.0f / (1.0f + alpha);
    s.b1 = (1.0f - cw) / (1.0f + alpha);
    s.b2 = s.b0;
    s.a1 = -2.0f * cw / (1.0f + alpha);
    s.a2 = (1.0f - alpha) / (1.0f + alpha);
}

void bell (ToneFilter::Biquad& s, float w, float gainDb, float q)
{
    const float a = std::pow (10.0f, gainDb / 40.0f);
    const float cw = std::cos (w);
    const float alpha = std::sin (w) / (2.0f * std::max (q, 0.2f));
    const float a0 = 1.0f + alpha / a;
    s.b0 = (1.0f + alpha * a) / a0;
    s.b1 = -2.0f * cw / a0;
    s.b2 = (1.0f - alpha * a) / a0;
    s.a1 = -2.0f * cw / a0;
    s.a2 = (1.0f - alpha / a) / a0;
}

inline float runSections (ToneFilter::Biquad* sections, float v)
{
    for (int s = 0; s < ToneFilter::sectionsPerChannel; ++s)
    {
        auto& b = sections[s];
        if (! b.active)
            continue;
        const float y = b.b0 * v + b.z1;
        b.z1 = b.b1 * v - b.a1 * y + b.z2;
        b.z2 = b.b2 * v - b.a2 * y;
        v = y;
    }
    return v;
}
} // namespace

void ToneFilter::prepare (float rate)
{
    sampleRate = rate;
    mix = 0.0f;
    for (auto& s : leftSections)
        s = Biquad();
    for (auto& s : rightSections)
        s = Biquad();
    hasDesign = false;
}

float ToneFilter::angleOf (float hz) const
{
    const float f = hz < 20.0f ? 20.0f : std::min (hz, 0.45f * sampleRate);
    return twoPi * f / sampleRate;
}

void ToneFilter::setup (const Params& p)
{
    if (hasDesign && p.fltHp == designed.fltHp && p.fltLp == designed.fltLp && p.fltHpS == designed.fltHpS
        && p.fltLpS == designed.fltLpS && p.fltMF == designed.fltMF && p.fltMG == designed.fltMG
        && p.fltMQ == designed.fltMQ)
        return;
    designed = p;
    hasDesign = true;

    // Both channels carry the same coefficients, so each section is designed once.
    Biquad design[sectionsPerChannel];

    if (p.fltHp > 22.0f)
    {
        const float w = angleOf (p.fltHp);
        if (p.fltHpS == 0)
        {
            firstOrderHighPass (design[0], w);
        }
        else
        {
            secondOrderHighPass (design[0], w, p.fltHpS == 1 ? dSecondOrder : dFourthFirst);
            if (p.fltHpS == 2)
            {
                secondOrderHighPass (design[1], w, dFourthSecond);
                design[1].active = true;
            }
        }
        design[0].active = true;
    }

    if (std::abs (p.fltMG) > 0.05f)
    {
        bell (design[2], angleOf (p.fltMF), p.fltMG, p.fltMQ);
        design[2].active = true;
    }

    if (p.fltLp < 19000.0f)
    {
        const float w = angleOf (p.fltLp);
        if (p.fltLpS == 0)
        {
            firstOrderLowPass (design[3], w);
        }
        else
        {
            secondOrderLowPass (design[3], w, p.fltLpS == 1 ? dSecondOrder : dFourthFirst);
            if (p.fltLpS == 2)
            {
                secondOrderLowPass (design[4], w, dFourthSecond);
                design[4].active = true;
            }
        }
        design[3].active = true;
    }

    // An active section keeps its state under new coefficients; one switched out starts from
    // silence when it comes back.
    for (auto* channel : { leftSections, rightSections })
    {
        for (int s = 0; s < sectionsPerChannel; ++s)
        {
            auto& b = channel[s];
            const auto& d = design[s];
            b.active = d.active;
            if (d.active)
            {
                b.b0 = d.b0; b.b1 = d.b1; b.b2 = d.b2;
                b.a1 = d.a1; b.a2 = d.a2;
            }
            else
            {
                b.z1 = 0.0f;
                b.z2 = 0.0f;
            }
        }
    }
}

void ToneFilter::process (float* left, float* right, int n, bool on, const Params& p)
{
    setup (p);
    if (n <= 0)
        return;

    const float target = on ? 1.0f : 0.0f;
    for (int i = 0; i < n; ++i)
    {
        mix += (target - mix) * 0.01f;
        if (! on && mix < 0.0005f)
            continue;

        const float xL = left[i];
        const float xR = right[i];
        left[i] = xL + (runSections (leftSections, xL) - xL) * mix;
        right[i] = xR + (runSections (rightSections, xR) - xR) * mix;
    }
}
