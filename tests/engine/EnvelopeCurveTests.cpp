// The envelope's curve shapes: accuracy of x^p against the exact power over the whole range the
// envelope uses, and the two vector widths giving the same levels.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "engine/EnvelopeCurve.h"

TEST (EnvelopeCurve, PowersAreWithinTwoMillionthsOfTheExactValue)
{
    // Ends of the range, values near them, and a dense sweep in between.
    std::vector<float> xs { 0.0f, 1.0e-30f, 1.0e-7f, 0.001f, 0.25f, 0.5f, 0.70710678f,
                            0.999999f, 1.0f, 1.0000001f, 2.0f };
    for (int i = 1; i < 4000; ++i)
        xs.push_back ((float) i / 4000.0f);

    for (const float p : { 0.25f, 0.5f, 0.70710678f, 1.3f, 2.0f, 2.8284271f, 4.0f })
    {
        std::vector<float> levels (xs);
        envelopecurve::applyPower (levels.data(), (int) levels.size(), p, 1.0f, 0.0f);

        for (size_t i = 0; i < xs.size(); ++i)
        {
            // Past the end of a stage counts as its end.
            const double exact = std::pow (std::min ((double) xs[i], 1.0), (double) p);
            EXPECT_NEAR ((double) levels[i], exact, 2.0e-6 * exact + 1.0e-37) << "x " << xs[i] << " p " << p;
        }
        // The ends are exact: silence stays silent, the top of the stage is the full level.
        EXPECT_EQ (levels[0], 0.0f) << p;
        EXPECT_EQ (levels[8], 1.0f) << p;
    }
}

TEST (EnvelopeCurve, ScaleAndOffsetApplyAfterThePower)
{
    std::vector<float> levels { 0.0f, 0.5f, 1.0f };
    envelopecurve::applyPower (levels.data(), 3, 2.0f, 0.6f, 0.25f);
    EXPECT_EQ (levels[0], 0.25f);
    EXPECT_NEAR (levels[1], 0.25f * 0.6f + 0.25f, 1.0e-6f);
    EXPECT_EQ (levels[2], 0.85f);
}

TEST (EnvelopeCurve, AStraightLineIsExact)
{
    std::vector<float> levels { 0.0f, 0.125f, 0.5f, 1.0f };
    envelopecurve::applyPower (levels.data(), 4, 1.0f, 0.5f, 0.5f);
    EXPECT_EQ (levels, (std::vector<float> { 0.5f, 0.5625f, 0.75f, 1.0f }));
}

// The golden renders are stored from a machine with AVX2 and must pass on one without it: the two
// widths must agree bit for bit wherever the envelope can call them.
TEST (EnvelopeCurve, FourAndEightLanesGiveTheSameLevels)
{
    if (! envelopecurve::eightLanesAvailable())
        GTEST_SKIP() << "this processor has no AVX2";

    auto sameBothWays = [] (std::vector<float> four, float p, float scale, float offset)
    {
        auto eight = four;
        envelopecurve::powerRun4 (four.data(), (int) four.size(), p, scale, offset);
        envelopecurve::powerRun8 (eight.data(), (int) eight.size(), p, scale, offset);
        return std::memcmp (four.data(), eight.data(), four.size() * sizeof (float)) == 0;
    };

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // Runs of every length up to a few vectors, so the eight-lane path's four-lane and
    // single-frame tails are all crossed.
    for (int n = 1; n <= 67; ++n)
        for (const float p : { 0.25f, 0.9f, 3.3f })
        {
            std::vector<float> x (static_cast<size_t> (n));
            for (auto& v : x)
                v = unit (rng);
            EXPECT_TRUE (sameBothWays (x, p, 0.7f, 0.1f)) << "n " << n << " p " << p;
        }

    // Every exponent a curve setting in steps of 1/64 gives, over the runs of stage fractions the
    // envelope makes (rising for the attack, falling for decay and release, ending at exactly 1
    // or 0), with the ends, the smallest levels and the scale and offset of each stage.
    for (int step = -64; step <= 64; ++step)
    {
        const float p = (float) std::exp2 (2.0 * step / 64.0);
        for (const double dt : { 1.0 / 44100.0 / 0.001, 1.0 / 48000.0 / 0.37, 1.0 / 96000.0 / 6.0 })
        {
            std::vector<float> rising (64), falling (64);
            const double start = unit (rng);
            for (size_t j = 0; j < 64; ++j)
            {
                rising[j] = std::min ((float) (start + (double) (j + 1) * dt), 1.0f);
                falling[j] = 1.0f - rising[j];
            }
            rising.back() = 1.0f;
            falling.back() = 0.0f;
            EXPECT_TRUE (sameBothWays (rising, p, 1.0f, 0.0f)) << "attack, curve " << step / 64.0;
            EXPECT_TRUE (sameBothWays (falling, p, 0.6f, 0.4f)) << "decay, curve " << step / 64.0;
            EXPECT_TRUE (sameBothWays (falling, p, unit (rng), 0.0f)) << "release, curve " << step / 64.0;
        }
        EXPECT_TRUE (sameBothWays ({ 0.0f, 1.0e-30f, 1.0e-20f, 1.0e-7f, 0.5f, 0.999999f, 1.0f, 1.5f, 0.0f }, p, 1.0f, 0.0f))
            << "ends, curve " << step / 64.0;
    }
}
