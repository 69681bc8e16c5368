// Pitch of a rendered tone from its upward zero crossings, shared by the engine and host tests.
#pragma once

namespace fixtures
{
inline double frequencyOf (const float* x, int n, double rate)
{
    int first = -1, last = -1, count = 0;
    for (int i = 1; i < n; ++i)
    {
        if (x[i - 1] <= 0.0f && x[i] > 0.0f)
        {
            if (first < 0)
                first = i;
            else
                ++count;
            last = i;
        }
    }
    return count > 0 ? count * rate / (last - first) : 0.0;
}
} // namespace fixtures
