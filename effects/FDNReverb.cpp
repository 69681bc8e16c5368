// Reverb stage: predelay, two allpass diffuser chains, an eight-line Hadamard feedback network
// with damped, size-dependent decay, two-pole low and high cuts, and a sine/cosine wet mix.
#include "effects/FDNReverb.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.283185307179586f;
constexpr float halfPi = 1.5707963267948966f;
constexpr float invSqrt8 = 0.35355339059327373f;

constexpr float nominalLengths[FDNReverb::numLines] = { 1031, 1327, 1523, 1871, 2153, 2447, 2749, 3079 };
constexpr float diffuserLengths[FDNReverb::numDiffusers] = { 142, 107, 379, 277 };
constexpr float secondChainFactor = 1.13f;
constexpr float allpassCoeff = 0.62f;
constexpr float predelaySeconds = 0.012f;
constexpr double predelayCapacitySeconds = 0.08;
constexpr float lfoRate = 0.35f;
constexpr float modDepth = 1.6f;
constexpr float lengthSmoothing = 0.0004f;
constexpr float wetSmoothing = 0.002f;

// Linear interpolation at a position in [0, size]; the position may round up to size itself.
inline float readLinear (const float* b, int size, float r)
{
    int i = (int) r;
    const float f = r - (float) i;
    if (i >= size)
        i -= size;
    int j = i + 1;
    if (j >= size)
        j -= size;
    return b[i] + (b[j] - b[i]) * f;
}

inline float diffuse (FDNReverb::Ring& d, float u)
{
    float* b = d.buffer.data();
    const float v = b[d.index] - allpassCoeff * u;
    b[d.index] = u + allpassCoeff * v;
    if (++d.index >= (int) d.buffer.size())
        d.index = 0;
    return v;
}

inline float onePoleCoeff (float hz, float rate)
{
    return 1.0f - std::exp (-twoPi * hz / rate);
}
} // namespace

FDNReverb::FDNReverb()
{
    for (int j = 0; j < numLines; ++j)
    {
        baseLength[j] = nominalLengths[j];
        length[j] = baseLength[j];
        dampState[j] = 0.0f;
    }
    forgetGains();
}

void FDNReverb::forgetGains()
{
    for (int j = 0; j < numLines; ++j)
    {
        gainLength[j] = -1.0f;
        gain[j] = 0.0f;
    }
    gainDenominator = -1.0f;
}

void FDNReverb::prepare (double rate)
{
    sampleRate = (float) rate;
    const float a = sampleRate / 44100.0f;

    // Room for the longest glided length (2.2 x nominal) plus the modulation depth.
    for (int j = 0; j < numLines; ++j)
    {
        baseLength[j] = nominalLengths[j] * a;
        lines[j].buffer.assign ((size_t) ((int) (baseLength[j] * 2.3f) + 68), 0.0f);
        lines[j].writeIndex = 0;
        length[j] = baseLength[j];
    }

    for (int d = 0; d < numDiffusers; ++d)
    {
        diffuserA[d].buffer.assign ((size_t) ((int) (1.0f * (diffuserLengths[d] * a)) + 1), 0.0f);
        diffuserB[d].buffer.assign ((size_t) ((int) (secondChainFactor * (diffuserLengths[d] * a)) + 1), 0.0f);
    }

    predelay.buffer.assign ((size_t) ((int) (rate * predelayCapacitySeconds) + 8), 0.0f);

    reset();
}

void FDNReverb::reset()
{
    for (auto& line : lines)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writeIndex = 0;
    }
    for (auto* chain : { diffuserA, diffuserB })
    {
        for (int d = 0; d < numDiffusers; ++d)
        {
            std::fill (chain[d].buffer.begin(), chain[d].buffer.end(), 0.0f);
            chain[d].index = 0;
        }
    }
    std::fill (predelay.buffer.begin(), predelay.buffer.end(), 0.0f);
    predelay.index = 0;

    for (auto& s : dampState)
        s = 0.0f;
    for (int c = 0; c < 2; ++c)
        lowCutA[c] = lowCutB[c] = highCutA[c] = highCutB[c] = 0.0f;
    lfoPhase = 0.0f;
    wet = 0.0f;
    forgetGains();
}

void FDNReverb::process (float* left, float* right, int n, float size, float amount, bool on, float lowCut, float highCut)
{
    const float fL = lowCut < 20.0f ? 20.0f : std::min (lowCut, 1000.0f);
    const float cL = onePoleCoeff (fL, sampleRate);
    const float fH = highCut < 1000.0f ? 1000.0f : std::min (highCut, 0.45f * sampleRate);
    const float cH = onePoleCoeff (fH, sampleRate);
    const float wetTarget = on ? std::min (std::max (amount, 0.0f), 1.0f) : 0.0f;
    if (n <= 0)
        return;

    const float s = std::min (std::max (size, 0.0f), 1.0f);
    const float t60 = 0.5f + 1.2f * s + 3.3f * s * s;
    const float lengthScale = 0.7f + 1.5f * s;
    const float damping = 0.22f + 0.4f * (1.0f - 0.5f * s);
    const float predelaySamples = sampleRate * predelaySeconds;
    const float lfoStep = lfoRate / sampleRate;
    const float gainDen = sampleRate * t60;

    float targetLength[numLines];
    float modFactor[numLines];
    float modOffset[numLines];
    int lineSize[numLines];
    float* lineData[numLines];
    for (int j = 0; j < numLines; ++j)
    {
        targetLength[j] = baseLength[j] * lengthScale;
        modFactor[j] = 0.7f + 0.13f * (float) j;
        modOffset[j] = 0.125f * (float) j;
        lineSize[j] = (int) lines[j].buffer.size();
        lineData[j] = lines[j].buffer.data();
    }

    if (gainDen != gainDenominator)
    {
        forgetGains();
        gainDenominator = gainDen;
    }

    float* pre = predelay.buffer.data();
    const int preSize = (int) predelay.buffer.size();

    // The mix law's sine and cosine follow the wet level, which settles after a fade.
    float lastWet = -1.0f;
    float dryGain = 1.0f, wetSine = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        wet += (wetTarget - wet) * wetSmoothing;
        lfoPhase += lfoStep;
        if (lfoPhase > 1.0f)
            lfoPhase -= 1.0f;

        pre[predelay.index] = (left[i] + right[i]) * 0.5f;
        if (++predelay.index >= preSize)
            predelay.index = 0;
        float r = (float) predelay.index - predelaySamples;
        while (r < 0.0f)
            r += (float) preSize;
        const float y = readLinear (pre, preSize, r);

        float dA = y, dB = y;
        for (int d = 0; d < numDiffusers; ++d)
        {
            dA = diffuse (diffuserA[d], dA);
            dB = diffuse (diffuserB[d], dB);
        }
        const float e = (dA + dB) * 0.25f;

        float t[numLines];
        for (int j = 0; j < numLines; ++j)
        {
            length[j] += (targetLength[j] - length[j]) * lengthSmoothing;
            const float m = length[j] + modDepth * std::sin (twoPi * (modFactor[j] * lfoPhase + modOffset[j]));
            float rj = (float) lines[j].writeIndex - m;
            while (rj < 0.0f)
                rj += (float) lineSize[j];
            t[j] = readLinear (lineData[j], lineSize[j], rj);
        }

        float h[numLines];
        for (int j = 0; j < numLines; ++j)
            h[j] = t[j];
        for (int span = 1; span < numLines; span <<= 1)
        {
            for (int p = 0; p < numLines; p += 2 * span)
            {
                for (int q = p; q < p + span; ++q)
                {
                    const float a = h[q], b = h[q + span];
                    h[q] = a + b;
                    h[q + span] = a - b;
                }
            }
        }

        for (int j = 0; j < numLines; ++j)
        {
            if (length[j] != gainLength[j])
            {
                gain[j] = std::pow (10.0f, -3.0f * length[j] / gainDen);
                gainLength[j] = length[j];
            }
            dampState[j] += (h[j] * invSqrt8 * gain[j] - dampState[j]) * damping;
            auto& line = lines[j];
            lineData[j][line.writeIndex] = dampState[j] + e;
            if (++line.writeIndex >= lineSize[j])
                line.writeIndex = 0;
        }

        float w[2] = { 0.5f * (t[0] - t[2] + t[4] - t[6]),
                       0.5f * (t[1] - t[3] + t[5] - t[7]) };
        for (int c = 0; c < 2; ++c)
        {
            lowCutA[c] += (w[c] - lowCutA[c]) * cL;
            w[c] -= lowCutA[c];
            lowCutB[c] += (w[c] - lowCutB[c]) * cL;
            w[c] -= lowCutB[c];
            highCutA[c] += (w[c] - highCutA[c]) * cH;
            highCutB[c] += (highCutA[c] - highCutB[c]) * cH;
            w[c] = highCutB[c];
        }

        if (wet != lastWet)
        {
            const float angle = wet * 0.55f * halfPi;
            dryGain = std::cos (angle);
            wetSine = std::sin (angle);
            lastWet = wet;
        }
        left[i] = left[i] * dryGain + w[0] * 1.5f * wetSine;
        right[i] = right[i] * dryGain + w[1] * 1.5f * wetSine;
    }
}
