// Three-band tone filter: designs the low-cut, bell and high-cut sections once per call and runs
// the active ones per sample, faded against the dry signal by the on/off mix.
#include "effects/ToneFilter.h"
#include "effects/SettingLimits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
constexpr float twoPi = 6.283185307179586f;

// Damping divisors: a 12 dB slope is one Butterworth section (Q 0.7071); a 24 dB slope is the two
// sections of a fourth-order Butterworth (Q 0.5412 and 1.3066).
constexpr float dSecondOrder = 1.4142f;
constexpr float dFourthFirst = 1.0824f;
constexpr float dFourthSecond = 2.6132f;

// Bilinear first-order high-pass with the corner prewarped through tan(w/2); a1 follows the sign
// convention y = b·x − a·y used by runSections. At a quarter of the rate t is 1, which gives b0
// 0.5, b1 −0.5 and a1 0.
void firstOrderHighPass (ToneFilter::Biquad& s, float w)
{
    const float t = std::tan (w / 2.0f);
    s.b0 = 1.0f / (1.0f + t);
    s.b1 = -1.0f / (1.0f + t);
    s.b2 = 0.0f;
    s.a1 = (t - 1.0f) / (t + 1.0f);
    s.a2 = 0.0f;
}

// Same pole as the high-pass; both numerator taps equal t/(1+t), so the gain at DC,
// (b0+b1)/(1+a1), is exactly 1.
void firstOrderLowPass (ToneFilter::Biquad& s, float w)
{
    const float t = std::tan (w / 2.0f);
    s.b0 = t / (1.0f + t);
    s.b1 = s.b0;
    s.b2 = 0.0f;
    s.a1 = (t - 1.0f) / (t + 1.0f);
    s.a2 = 0.0f;
}

// The usual second-order design with alpha = sin(w)/(2Q); d stands for 2Q, so 1.4142 gives Q
// 0.7071.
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

// Peaking section with amplitude a = 10^(gain/40), so the gain at the centre is a², the requested
// decibels; +6 dB gives an a of about 1.41.
void bell (ToneFilter::Biquad& s, float w, float gainDb, float q)
{
    const float a = std::pow (10.0f, gainDb / 40.0f);
    const float cw = std::cos (w);
    // Q is floored at 0.2 so alpha stays bounded.
    const float alpha = std::sin (w) / (2.0f * (q > 0.2f ? q : 0.2f));
    const float a0 = 1.0f + alpha / a;
    s.b0 = (1.0f + alpha * a) / a0;
    s.b1 = -2.0f * cw / a0;
    s.b2 = (1.0f - alpha * a) / a0;
    s.a1 = -2.0f * cw / a0;
    s.a2 = (1.0f - alpha / a) / a0;
}

} // namespace

// Clearing hasDesign makes the next setup design afresh for the new rate, even when the settings
// match the last ones.
void ToneFilter::prepare (float rate)
{
    sampleRate = (float) fxlimits::usableRate (rate);
    mix = 0.0f;
    for (auto& s : leftSections)
        s = Biquad();
    for (auto& s : rightSections)
        s = Biquad();
    hasDesign = false;
}

float ToneFilter::angleOf (float hz) const
{
    // The corner is held between 20 Hz and 0.45 of the rate so tan(w/2) stays finite below
    // Nyquist; at 44100 Hz the top is 19845 Hz, and a corner that is not a number counts as 20 Hz.
    return twoPi * fxlimits::limited (hz, 20.0f, 0.45f * sampleRate) / sampleRate;
}

void ToneFilter::setup (const Params& p)
{
    // The cached settings are compared field by field with ==, so a NaN setting never matches and
    // is redesigned on every call.
    if (hasDesign && p.fltHp == designed.fltHp && p.fltLp == designed.fltLp && p.fltHpS == designed.fltHpS
        && p.fltLpS == designed.fltLpS && p.fltMF == designed.fltMF && p.fltMG == designed.fltMG
        && p.fltMQ == designed.fltMQ)
        return;
    designed = p;
    hasDesign = true;

    // Both channels carry the same coefficients, so each section is designed once.
    Biquad design[sectionsPerChannel];

    // The default 20 Hz corner leaves the low cut out; only a corner above 22 Hz switches it in.
    if (p.fltHp > 22.0f)
    {
        const float w = angleOf (p.fltHp);
        if (p.fltHpS == FilterSlope::sixDb)
        {
            firstOrderHighPass (design[0], w);
        }
        else
        {
            // A 12 dB slope uses one section at Q 0.7071; a 24 dB slope uses this section at Q
            // 0.5412 plus design[1] at Q 1.3066.
            secondOrderHighPass (design[0], w, p.fltHpS == FilterSlope::twelveDb ? dSecondOrder : dFourthFirst);
            if (p.fltHpS == FilterSlope::twentyFourDb)
            {
                secondOrderHighPass (design[1], w, dFourthSecond);
                design[1].active = true;
            }
        }
        design[0].active = true;
    }

    // A gain or width that is not a number leaves the bell out rather than fill it with NaN.
    if (std::abs (p.fltMG) > 0.05f && std::isfinite (p.fltMG) && std::isfinite (p.fltMQ))
    {
        bell (design[2], angleOf (p.fltMF), p.fltMG, p.fltMQ);
        design[2].active = true;
    }

    // Below 19 kHz the high cut engages; at the 20 kHz default, or with a corner that is not a
    // number, it stays out.
    if (p.fltLp < 19000.0f)
    {
        const float w = angleOf (p.fltLp);
        if (p.fltLpS == FilterSlope::sixDb)
        {
            firstOrderLowPass (design[3], w);
        }
        else
        {
            secondOrderLowPass (design[3], w, p.fltLpS == FilterSlope::twelveDb ? dSecondOrder : dFourthFirst);
            if (p.fltLpS == FilterSlope::twentyFourDb)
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
        // Coefficients go to both channels alike; only the states differ per channel.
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

namespace
{
// The active sections of one call, in order, held in locals: both channels share the coefficients
// and run side by side, and with the count fixed at compile time the states stay in registers.
struct ActiveSections
{
    float b0[ToneFilter::sectionsPerChannel], b1[ToneFilter::sectionsPerChannel], b2[ToneFilter::sectionsPerChannel];
    float a1[ToneFilter::sectionsPerChannel], a2[ToneFilter::sectionsPerChannel];
    float l1[ToneFilter::sectionsPerChannel], l2[ToneFilter::sectionsPerChannel];
    float r1[ToneFilter::sectionsPerChannel], r2[ToneFilter::sectionsPerChannel];
};

// Cascades the first count sections of s on both channels, copying coefficients and states into
// local arrays for the block and writing the states back at the end. slots is count + 1, so count
// 0 still declares valid arrays, and then the output equals the input.
template <int count>
void runSections (ActiveSections& s, float* left, float* right, int n, bool on, float& mix)
{
    constexpr auto slots = (std::size_t) count + 1;   // never zero-sized
    float b0[slots], b1[slots], b2[slots], a1[slots], a2[slots];
    float l1[slots], l2[slots], r1[slots], r2[slots];
    for (int k = 0; k < count; ++k)
    {
        b0[k] = s.b0[k]; b1[k] = s.b1[k]; b2[k] = s.b2[k]; a1[k] = s.a1[k]; a2[k] = s.a2[k];
        l1[k] = s.l1[k]; l2[k] = s.l2[k]; r1[k] = s.r1[k]; r2[k] = s.r2[k];
    }

    const float target = on ? 1.0f : 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // The mix glides by 1% of the gap per sample. After a switch-off it falls from 1 to below
        // 0.0005 in about 756 samples; from then on samples are skipped and the section states
        // stay frozen until the stage is switched on again.
        mix += (target - mix) * 0.01f;
        if (! on && mix < 0.0005f)
            continue;

        const float xL = left[i];
        const float xR = right[i];
        float vL = xL, vR = xR;
        for (int k = 0; k < count; ++k)
        {
            // Transposed direct form II: the output comes from the input and the first state, then
            // both states are updated from the input and the output.
            const float yL = b0[k] * vL + l1[k];
            l1[k] = b1[k] * vL - a1[k] * yL + l2[k];
            l2[k] = b2[k] * vL - a2[k] * yL;
            vL = yL;
            const float yR = b0[k] * vR + r1[k];
            r1[k] = b1[k] * vR - a1[k] * yR + r2[k];
            r2[k] = b2[k] * vR - a2[k] * yR;
            vR = yR;
        }
        left[i] = xL + (vL - xL) * mix;
        right[i] = xR + (vR - xR) * mix;
    }

    for (int k = 0; k < count; ++k)
    {
        s.l1[k] = l1[k]; s.l2[k] = l2[k]; s.r1[k] = r1[k]; s.r2[k] = r2[k];
    }
}
} // namespace

// Designs before the length check, so the coefficients track the settings even on an empty block.
void ToneFilter::process (float* left, float* right, int n, bool on, const Params& p)
{
    setup (p);
    if (n <= 0)
        return;

    ActiveSections active;
    int used[sectionsPerChannel];
    int count = 0;
    // Packs the active sections in signal order (low cut, bell, high cut); used maps each packed
    // index back to its slot for the write-back.
    for (int s = 0; s < sectionsPerChannel; ++s)
    {
        if (! leftSections[s].active)
            continue;
        const auto& c = leftSections[s];
        active.b0[count] = c.b0; active.b1[count] = c.b1; active.b2[count] = c.b2;
        active.a1[count] = c.a1; active.a2[count] = c.a2;
        active.l1[count] = c.z1; active.l2[count] = c.z2;
        active.r1[count] = rightSections[s].z1; active.r2[count] = rightSections[s].z2;
        used[count++] = s;
    }

    switch (count)
    {
        case 0:  runSections<0> (active, left, right, n, on, mix); break;
        case 1:  runSections<1> (active, left, right, n, on, mix); break;
        case 2:  runSections<2> (active, left, right, n, on, mix); break;
        case 3:  runSections<3> (active, left, right, n, on, mix); break;
        case 4:  runSections<4> (active, left, right, n, on, mix); break;
        // count never exceeds five, so the default case is all five sections active.
        default: runSections<5> (active, left, right, n, on, mix); break;
    }

    // Only active slots get their states back; inactive ones keep the zeros that setup gave them.
    for (int k = 0; k < count; ++k)
    {
        leftSections[used[k]].z1 = active.l1[k];
        leftSections[used[k]].z2 = active.l2[k];
        rightSections[used[k]].z1 = active.r1[k];
        rightSections[used[k]].z2 = active.r2[k];
    }
}
