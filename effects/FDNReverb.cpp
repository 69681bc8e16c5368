// Reverb stage: predelay, two allpass diffuser chains, an eight-line Hadamard feedback network
// with damped, size-dependent decay, two-pole low and high cuts, and a sine/cosine wet mix.
#include "effects/FDNReverb.h"
#include "effects/SettingLimits.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.283185307179586f;
constexpr float halfPi = 1.5707963267948966f;
// The Hadamard butterflies below leave each row with norm sqrt(8); this factor makes the feedback
// matrix energy-preserving.
constexpr float invSqrt8 = 0.35355339059327373f;

// Delay lengths in samples at 44100 Hz; prepare scales them to the running rate.
constexpr float nominalLengths[FDNReverb::numLines] = { 1031, 1327, 1523, 1871, 2153, 2447, 2749, 3079 };
constexpr float diffuserLengths[FDNReverb::numDiffusers] = { 142, 107, 379, 277 };
// The second allpass chain uses lengths 1.13 times the first's, so the two chains give different
// diffusion.
constexpr float secondChainFactor = 1.13f;
constexpr float allpassCoeff = 0.62f;
constexpr float predelaySeconds = 0.012f;
constexpr double predelayCapacitySeconds = 0.08;
constexpr float lfoRate = 0.35f;
// The read position of each line swings by up to 1.6 samples around its length.
constexpr float modDepth = 1.6f;
// One-pole steps per sample: the length glide has a time constant of about 2500 samples, the wet
// fade about 500.
constexpr float lengthSmoothing = 0.0004f;
constexpr float wetSmoothing = 0.002f;

// Linear interpolation at a position in [0, size]; the position may round up to size itself.
inline float readLinear (const float* b, int size, float r)
{
    // Worked example with size 100: r = 99.6 blends b[99] and b[0] by 0.6; r = 100.0 reads b[0]
    // exactly.
    int i = (int) r;
    const float f = r - (float) i;
    if (i >= size)
        i -= size;
    int j = i + 1;
    if (j >= size)
        j -= size;
    return b[i] + (b[j] - b[i]) * f;
}

// The eight lines run as two groups of four lanes (GCC/Clang vector extensions); only the buffer
// reads and writes go lane by lane.
typedef float Lanes __attribute__ ((vector_size (16)));
typedef int IntLanes __attribute__ ((vector_size (16)));
constexpr int groups = FDNReverb::numLines / 4;

inline Lanes toLanes (IntLanes v) { return __builtin_convertvector (v, Lanes); }
inline IntLanes truncated (Lanes v) { return __builtin_convertvector (v, IntLanes); }
// Vector comparisons give lanes of all ones or zero, so the bitwise AND keeps a lane of a or makes
// it +0.0.
inline Lanes select (IntLanes mask, Lanes a) { return (Lanes) (mask & (IntLanes) a); }

// One butterfly stage within a group: lanes (k, k + span) become (sum, difference).
inline Lanes butterflyPairs (Lanes x)
{
    // With x = (a, b, c, d): x + y = (a+b, a+b, c+d, c+d), y - x = (b-a, a-b, d-c, c-d); picking
    // 0, 5, 2, 7 gives (a+b, a-b, c+d, c-d).
    const Lanes y = __builtin_shufflevector (x, x, 1, 0, 3, 2);
    return __builtin_shufflevector (x + y, y - x, 0, 5, 2, 7);
}

inline Lanes butterflyHalves (Lanes x)
{
    // With x = (a, b, c, d) the result is (a+c, b+d, a-c, b-d).
    const Lanes y = __builtin_shufflevector (x, x, 2, 3, 0, 1);
    return __builtin_shufflevector (x + y, y - x, 0, 1, 6, 7);
}

inline float onePoleCoeff (float hz, float rate)
{
    // Cutoff in Hz to one-pole coefficient, e.g. 1000 Hz at 44100 Hz gives about 0.133.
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
    setModulationSteps();
}

void FDNReverb::setModulationSteps()
{
    // The per-sample rotation by which process advances each line's sine between exact refreshes;
    // the factor 0.7 + 0.13 j must match modFactor there.
    const float lfoStep = lfoRate / sampleRate;
    for (int j = 0; j < numLines; ++j)
    {
        const float turn = twoPi * (0.7f + 0.13f * (float) j) * lfoStep;
        modStepCos[j] = std::cos (turn);
        modStepSin[j] = std::sin (turn);
    }
}

void FDNReverb::forgetGains()
{
    for (int j = 0; j < numLines; ++j)
    {
        // A length of -1 matches no real length, so every gain is computed again on the next
        // sample processed.
        gainLength[j] = -1.0f;
        gain[j] = 0.0f;
    }
    gainDenominator = -1.0f;
}

void FDNReverb::prepare (double hostRate)
{
    const double rate = fxlimits::usableRate (hostRate);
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
        // The allpass reads and writes the same slot before advancing, so its delay equals the
        // buffer size, e.g. 143 samples for the first diffuser at 44100 Hz.
        diffuserA[d].buffer.assign ((size_t) ((int) (1.0f * (diffuserLengths[d] * a)) + 1), 0.0f);
        diffuserB[d].buffer.assign ((size_t) ((int) (secondChainFactor * (diffuserLengths[d] * a)) + 1), 0.0f);
    }

    // Capacity of 80 ms although only 12 ms is read, e.g. 3528 + 8 = 3536 samples at 44100 Hz.
    predelay.buffer.assign ((size_t) ((int) (rate * predelayCapacitySeconds) + 8), 0.0f);
    setModulationSteps();

    reset();
}

void FDNReverb::reset()
{
    for (auto& line : lines)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writeIndex = 0;
    }
    // Both member arrays decay to pointers here, so one loop clears both chains.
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
    const float fL = fxlimits::limited (lowCut, 20.0f, 1000.0f);
    const float cL = onePoleCoeff (fL, sampleRate);
    // The upper limit keeps the high cut below Nyquist: 19845 Hz at 44100 Hz.
    const float fH = fxlimits::limited (highCut, 1000.0f, 0.45f * sampleRate);
    const float cH = onePoleCoeff (fH, sampleRate);
    const float wetTarget = on ? fxlimits::limited (amount, 0.0f, 1.0f) : 0.0f;
    if (n <= 0)
        return;

    const float s = fxlimits::limited (size, 0.0f, 1.0f);
    // Decay time in seconds: 0.5 at size 0, about 1.93 at 0.5, 5.0 at 1.
    const float t60 = 0.5f + 1.2f * s + 3.3f * s * s;
    const float lengthScale = 0.7f + 1.5f * s;
    // The feedback low-pass coefficient runs from 0.62 at size 0 down to 0.42 at size 1, so larger
    // rooms lose more treble per pass.
    const float damping = 0.22f + 0.4f * (1.0f - 0.5f * s);
    const float predelaySamples = sampleRate * predelaySeconds;
    const float lfoStep = lfoRate / sampleRate;
    const float gainDen = sampleRate * t60;

    // A change of size or rate changes every gain, so all of them are marked for recomputation.
    if (gainDen != gainDenominator)
    {
        forgetGains();
        gainDenominator = gainDen;
    }

    // The per-sample state lives in locals for the call, so that writes into the delay buffers
    // cannot be taken to touch it.
    Lanes len[groups], target[groups], damp[groups], g[groups], gLen[groups];
    Lanes rotCos[groups], rotSin[groups], sine[groups] = {}, cosine[groups] = {};
    IntLanes lineSize[groups], lineIndex[groups];
    float modFactor[numLines], modOffset[numLines];
    float* lineData[numLines];
    for (int j = 0; j < numLines; ++j)
    {
        const int v = j / 4, k = j % 4;
        len[v][k] = length[j];
        target[v][k] = baseLength[j] * lengthScale;
        damp[v][k] = dampState[j];
        g[v][k] = gain[j];
        gLen[v][k] = gainLength[j];
        // Each line runs at its own speed and starts an eighth of a turn after the previous one.
        modFactor[j] = 0.7f + 0.13f * (float) j;
        modOffset[j] = 0.125f * (float) j;
        rotCos[v][k] = modStepCos[j];
        rotSin[v][k] = modStepSin[j];
        lineData[j] = lines[j].buffer.data();
        lineSize[v][k] = (int) lines[j].buffer.size();
        lineIndex[v][k] = lines[j].writeIndex;
    }

    float* diffData[2 * numDiffusers];
    int diffSize[2 * numDiffusers], diffIndex[2 * numDiffusers];
    for (int d = 0; d < numDiffusers; ++d)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& ring = (c == 0 ? diffuserA : diffuserB)[d];
            diffData[2 * d + c] = ring.buffer.data();
            diffSize[2 * d + c] = (int) ring.buffer.size();
            diffIndex[2 * d + c] = ring.index;
        }
    }

    float* pre = predelay.buffer.data();
    const int preSize = (int) predelay.buffer.size();
    int preIndex = predelay.index;
    float phase = lfoPhase;
    float wetLevel = wet;

    // The modulation sines are computed exactly every few samples (and whenever the shared phase
    // wraps) and advanced by rotation in between; over so few steps the rotation stays within the
    // rounding of the read positions they move.
    constexpr int sineRefresh = 16;
    // Starting at the refresh count makes the first sample compute the sines exactly, replacing
    // the zeroed lanes.
    int sinceRefresh = sineRefresh;

    // The mix law's sine and cosine follow the wet level, which settles after a fade.
    float lastWet = -1.0f;
    float dryGain = 1.0f, wetSine = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        wetLevel += (wetTarget - wetLevel) * wetSmoothing;
        phase += lfoStep;
        bool wrapped = false;
        if (phase > 1.0f)
        {
            phase -= 1.0f;
            wrapped = true;
        }

        pre[preIndex] = (left[i] + right[i]) * 0.5f;
        if (++preIndex >= preSize)
            preIndex = 0;
        // Example with preIndex 10, 529.2 samples of predelay and size 3536: r = -519.2 wraps to
        // 3016.8.
        float r = (float) preIndex - predelaySamples;
        while (r < 0.0f)
            r += (float) preSize;
        const float y = readLinear (pre, preSize, r);

        // Both allpass chains, interleaved: A0 B0 A1 B1 ...
        float chain[2] = { y, y };
        for (int k = 0; k < 2 * numDiffusers; ++k)
        {
            float* b = diffData[k];
            const int at = diffIndex[k];
            const float u = chain[k & 1];
            // Schroeder allpass: the output is the delayed value minus g times the input, and the
            // stored value is the input plus g times that output.
            const float v = b[at] - allpassCoeff * u;
            b[at] = u + allpassCoeff * v;
            diffIndex[k] = at + 1 == diffSize[k] ? 0 : at + 1;
            chain[k & 1] = v;
        }
        // The two chains' average, halved again, feeds all eight lines equally.
        const float e = (chain[0] + chain[1]) * 0.25f;

        // After a wrap each exact angle jumps by 2 pi times its non-integer factor, which the
        // rotation cannot follow, so the sines are recomputed there.
        if (sinceRefresh >= sineRefresh || wrapped)
        {
            for (int j = 0; j < numLines; ++j)
            {
                const float angle = twoPi * (modFactor[j] * phase + modOffset[j]);
                sine[j / 4][j % 4] = std::sin (angle);
                cosine[j / 4][j % 4] = std::cos (angle);
            }
            sinceRefresh = 0;
        }
        else
        {
            for (int v = 0; v < groups; ++v)
            {
                // Angle addition: sin(a+b) = sin a cos b + cos a sin b.
                const Lanes sn = sine[v] * rotCos[v] + cosine[v] * rotSin[v];
                cosine[v] = cosine[v] * rotCos[v] - sine[v] * rotSin[v];
                sine[v] = sn;
            }
        }
        ++sinceRefresh;

        // Read positions; the lines' capacity exceeds the longest modulated length, so one wrap
        // suffices, and a position that rounds up to the capacity reads from the start.
        Lanes t[groups];
        for (int v = 0; v < groups; ++v)
        {
            len[v] += (target[v] - len[v]) * lengthSmoothing;
            const Lanes m = len[v] + modDepth * sine[v];
            Lanes rj = toLanes (lineIndex[v]) - m;
            // The comparison mask adds the capacity only to lanes whose position went negative.
            rj += select (rj < 0.0f, toLanes (lineSize[v]));
            IntLanes at = truncated (rj);
            const Lanes frac = rj - toLanes (at);
            // A lane that truncates to the capacity itself wraps to 0.
            at -= lineSize[v] & (at >= lineSize[v]);
            IntLanes next = at + 1;
            next -= lineSize[v] & (next >= lineSize[v]);

            Lanes here, there;
            for (int k = 0; k < 4; ++k)
            {
                const float* b = lineData[4 * v + k];
                here[k] = b[at[k]];
                there[k] = b[next[k]];
            }
            t[v] = here + (there - here) * frac;
        }

        // Walsh-Hadamard butterflies: pairs at distance 1, then 2, then 4.
        const Lanes q0 = butterflyHalves (butterflyPairs (t[0]));
        const Lanes q1 = butterflyHalves (butterflyPairs (t[1]));
        const Lanes h[groups] = { q0 + q1, q0 - q1 };

        for (int v = 0; v < groups; ++v)
        {
            // pow runs only for lanes whose length changed since their gain was computed; once the
            // glide no longer changes len, none run.
            const IntLanes moved = len[v] != gLen[v];
            if ((moved[0] | moved[1] | moved[2] | moved[3]) == 0)
                continue;
            for (int k = 0; k < 4; ++k)
            {
                if (moved[k] != 0)
                {
                    g[v][k] = std::pow (10.0f, -3.0f * len[v][k] / gainDen);
                    gLen[v][k] = len[v][k];
                }
            }
        }

        for (int v = 0; v < groups; ++v)
        {
            // The mixed output is scaled to unit energy, given the line's decay gain and
            // low-passed, then the diffused input is added before writing.
            damp[v] += (h[v] * invSqrt8 * g[v] - damp[v]) * damping;
            const Lanes feed = damp[v] + e;
            for (int k = 0; k < 4; ++k)
                lineData[4 * v + k][lineIndex[v][k]] = feed[k];
            lineIndex[v] += 1;
            // The mask is all ones where the index reached the capacity; its complement zeroes
            // that lane and leaves the others.
            lineIndex[v] &= ~(lineIndex[v] == lineSize[v]);
        }

        const float tap[numLines] = { t[0][0], t[0][1], t[0][2], t[0][3], t[1][0], t[1][1], t[1][2], t[1][3] };
        // Left takes the even taps and right the odd ones, with alternating signs, so the channels
        // get different mixes of the lines.
        float w[2] = { 0.5f * (tap[0] - tap[2] + tap[4] - tap[6]),
                       0.5f * (tap[1] - tap[3] + tap[5] - tap[7]) };
        for (int c = 0; c < 2; ++c)
        {
            // Two cascaded one-pole low-passes are subtracted for the low cut; two more in series
            // form the high cut.
            lowCutA[c] += (w[c] - lowCutA[c]) * cL;
            w[c] -= lowCutA[c];
            lowCutB[c] += (w[c] - lowCutB[c]) * cL;
            w[c] -= lowCutB[c];
            highCutA[c] += (w[c] - highCutA[c]) * cH;
            highCutB[c] += (highCutA[c] - highCutB[c]) * cH;
            w[c] = highCutB[c];
        }

        if (wetLevel != lastWet)
        {
            // Full wet gives an angle of about 0.864: dry 0.649, wet 1.5 x 0.760 = 1.14.
            const float angle = wetLevel * 0.55f * halfPi;
            dryGain = std::cos (angle);
            wetSine = std::sin (angle);
            lastWet = wetLevel;
        }
        left[i] = left[i] * dryGain + w[0] * 1.5f * wetSine;
        right[i] = right[i] * dryGain + w[1] * 1.5f * wetSine;
    }

    // Stores the call's local state back for the next block.
    for (int j = 0; j < numLines; ++j)
    {
        const int v = j / 4, k = j % 4;
        length[j] = len[v][k];
        dampState[j] = damp[v][k];
        gain[j] = g[v][k];
        gainLength[j] = gLen[v][k];
        lines[j].writeIndex = lineIndex[v][k];
    }
    for (int d = 0; d < numDiffusers; ++d)
    {
        diffuserA[d].index = diffIndex[2 * d];
        diffuserB[d].index = diffIndex[2 * d + 1];
    }
    predelay.index = preIndex;
    lfoPhase = phase;
    wet = wetLevel;
}
