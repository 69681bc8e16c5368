// How the stages hold their settings to the ranges they work in. A setting can arrive as NaN (a
// corrupted host value), which slips past ordinary comparisons and would stay in a stage's state
// for good; here it counts as the lower limit, and infinities as the nearer limit.
#pragma once

namespace fxlimits
{
inline float limited (float x, float lo, float hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}

// The device rates the framework knows run from 8 kHz to 768 kHz. A rate a host passes outside
// them (0, negative, NaN, infinite, 1e9) would size buffers of nothing or of gigabytes and turn
// steps and coefficients into NaN or infinity; it counts as the default rate, the one every stage
// is built for, so that buffers keep sane sizes and the output stays finite.
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 768000.0;
constexpr double defaultRate = 44100.0;

inline double usableRate (double rate) noexcept
{
    return rate >= lowestRate && rate <= highestRate ? rate : defaultRate;
}
} // namespace fxlimits
