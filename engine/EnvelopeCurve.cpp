// The envelope's curve shapes, x^p, computed several frames at a time.
#include "engine/EnvelopeCurve.h"

#include <cstring>

namespace envelopecurve
{
namespace
{
// x^p as exp2 (p log2 x) with short polynomials in single precision: within 2e-6 of the exact
// power (relative), far below what a float level resolves audibly, at a fraction of std::pow's
// cost. Written once over the compiler's vector types: four lanes anywhere, eight where the
// processor has AVX2. Both widths do the same operations in the same order, so their results are
// identical bit for bit.
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef int Ints4 __attribute__ ((vector_size (16)));
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef int Ints8 __attribute__ ((vector_size (32)));

// Takes and gives its vectors by reference: the functions here are always inlined, and no
// vector crosses a call with the eight-lane calling convention outside AVX2 code.
template <typename F, typename I>
__attribute__ ((always_inline)) inline void unitPower (F& x, const F& p) noexcept
{
    const F one = F {} + 1.0f;
    const F tiny = F {} + 1.0e-30f;
    const I bits = (I) (x > tiny ? x : tiny);
    I exponent = ((bits >> 23) & 0xff) - 127;
    F m = (F) ((bits & 0x007fffff) | 0x3f800000);

    // Mantissa into [sqrt(1/2), sqrt(2)); then ln m = 2 atanh s with |s| below 0.172.
    const I high = m > 1.41421356f;
    m = m * (one - (F) (high & (I) (F {} + 0.5f)));
    exponent = exponent - high;
    const F s = (m - one) / (m + one);
    const F s2 = s * s;
    F poly = (1.0f / 5.0f) + s2 * (1.0f / 7.0f);
    poly = (1.0f / 3.0f) + s2 * poly;
    poly = one + s2 * poly;
    const F log2M = (s * poly) * (2.0f * 1.44269504f);
    const F y = p * (__builtin_convertvector (exponent, F) + log2M);

    // 2^y = 2^k 2^f with k the nearest whole number (y is never positive here).
    const F yc = y > -126.0f ? y : F {} - 126.0f;
    const I k = __builtin_convertvector (yc - 0.5f, I);
    const F f = (yc - __builtin_convertvector (k, F)) * 0.69314718f;
    F e = (1.0f / 120.0f) + f * (1.0f / 720.0f);
    e = (1.0f / 24.0f) + f * e;
    e = (1.0f / 6.0f) + f * e;
    e = 0.5f + f * e;
    e = one + f * e;
    e = one + f * e;
    const F scaled = e * (F) ((k + 127) << 23);

    const I audible = (x > 0.0f) & (y >= -126.0f);
    const I full = x >= one;
    x = (F) ((full & (I) one) | (~full & audible & (I) scaled));
}

// base[j] = base[j]^p * scale + offset over the whole vectors of a run of envelope frames;
// returns how many frames it did.
template <typename F, typename I>
__attribute__ ((always_inline)) inline int powerVectors (float* base, int n, float p, float scale, float offset) noexcept
{
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    const F pp = F {} + p;
    int j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        F x;
        std::memcpy (&x, base + j, sizeof (x));
        unitPower<F, I> (x, pp);
        x = x * scale + offset;
        std::memcpy (base + j, &x, sizeof (x));
    }
    return j;
}

// The last frames of a run, one at a time.
__attribute__ ((always_inline)) inline void powerFrames (float* base, int n, float p, float scale, float offset) noexcept
{
    const Floats4 pp = Floats4 {} + p;
    for (int j = 0; j < n; ++j)
    {
        Floats4 x = Floats4 {} + base[j];
        unitPower<Floats4, Ints4> (x, pp);
        base[j] = x[0] * scale + offset;
    }
}
} // namespace

void powerRun4 (float* base, int n, float p, float scale, float offset) noexcept
{
    const int j = powerVectors<Floats4, Ints4> (base, n, p, scale, offset);
    powerFrames (base + j, n - j, p, scale, offset);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) void powerRun8 (float* base, int n, float p, float scale, float offset) noexcept
{
    int j = powerVectors<Floats8, Ints8> (base, n, p, scale, offset);
    j += powerVectors<Floats4, Ints4> (base + j, n - j, p, scale, offset);
    powerFrames (base + j, n - j, p, scale, offset);
}
#else
void powerRun8 (float* base, int n, float p, float scale, float offset) noexcept
{
    powerRun4 (base, n, p, scale, offset);
}
#endif

namespace
{
// Decided once when the library loads, so the audio thread only reads a constant.
#if defined(__x86_64__) && defined(__GNUC__)
const bool useEightLanes = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#else
const bool useEightLanes = false;
#endif
} // namespace

bool eightLanesAvailable() noexcept
{
    return useEightLanes;
}

void applyPower (float* base, int n, float p, float scale, float offset) noexcept
{
    if (p == 1.0f)
    {
        for (int j = 0; j < n; ++j)
            base[j] = base[j] * scale + offset;
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (useEightLanes)
    {
        powerRun8 (base, n, p, scale, offset);
        return;
    }
#endif
    powerRun4 (base, n, p, scale, offset);
}
} // namespace envelopecurve
