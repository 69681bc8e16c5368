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
} // namespace fxlimits
