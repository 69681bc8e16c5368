// The envelope's curve shapes: x^p for x in [0, 1] and p in [0.25, 4], over runs of frames.
#pragma once

namespace envelopecurve
{
// base[j] = base[j]^p * scale + offset for the n frames of a run, at the widest vectors the
// processor has. Within 2e-6 of the exact power (relative); exactly x * scale + offset for p = 1.
void applyPower (float* base, int n, float p, float scale, float offset) noexcept;

// The two widths applyPower chooses between; both give the same results bit for bit. The
// eight-lane one may only be called when eightLanesAvailable().
void powerRun4 (float* base, int n, float p, float scale, float offset) noexcept;
void powerRun8 (float* base, int n, float p, float scale, float offset) noexcept;
bool eightLanesAvailable() noexcept;
} // namespace envelopecurve
