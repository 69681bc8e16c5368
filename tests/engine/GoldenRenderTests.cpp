// Golden renders: whole sounds through the processor, compared with values stored in
// tests/engine/golden/, one file per case. They guard the speed work (eight-lane envelope curves,
// the reverb's rotated modulation sines, the saturator's own tanh, the cached filter designs)
// that the other tests only compare with the code itself.
//
// Captured, at 48 kHz in blocks of 256 with note 60 struck at the start: the effects chain in the
// orders 0, 12 and 23 and each effect alone, all at their heaviest settings on a noise burst; one
// voice through attack, decay and release with curves on a constant sample; and the demo sound.
// Each file holds both channels every `stride` frames and each channel's energy over the whole
// render. A point may differ from the stored one by 1e-5 and the energy by 1e-5 of itself: room
// for the last-bit differences of the maths library on another x86-64 machine, far below any
// change of behaviour.
//
// To rewrite the stored values after a deliberate change of sound, run
//     TAVRIN_REWRITE_GOLDEN=1 build/tests/engine/engine_tests --gtest_filter='Golden*'
// and review the change of the files in tests/engine/golden/ before committing it.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include "EngineFixtures.h"
#include "SampleFixtures.h"

using fixtures::setParam;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct GoldenCase
{
    const char* name;
    std::function<void (TavrinProcessor&)> setUp;   // the sample and the settings
    double seconds;
    double noteOffSeconds;                          // negative: the note is held
    int stride;
};

struct Capture
{
    std::vector<double> left, right;
    double energyLeft = 0.0, energyRight = 0.0;
};

Capture render (const GoldenCase& c)
{
    TavrinProcessor p;
    p.prepareToPlay (rate, blockSize);
    c.setUp (p);

    const int frames = (int) (c.seconds * rate);
    const int noteOff = c.noteOffSeconds < 0.0 ? -1 : (int) (c.noteOffSeconds * rate);
    juce::AudioBuffer<float> block (2, blockSize);
    Capture out;
    for (int start = 0; start < frames; start += blockSize)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        if (noteOff >= start && noteOff < start + blockSize)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), noteOff - start);
        p.processBlock (block, midi);

        for (int i = 0; i < blockSize && start + i < frames; ++i)
        {
            const double l = block.getSample (0, i), r = block.getSample (1, i);
            out.energyLeft += l * l;
            out.energyRight += r * r;
            if ((start + i) % c.stride == 0)
            {
                out.left.push_back (l);
                out.right.push_back (r);
            }
        }
    }
    return out;
}

juce::File goldenFile (const GoldenCase& c)
{
    return juce::File (TAVRIN_GOLDEN_DIR).getChildFile (juce::String (c.name) + ".txt");
}

void write (const GoldenCase& c, const Capture& capture)
{
    std::ostringstream text;
    text.precision (9);
    text << "# " << c.name << ": both channels every " << c.stride << " frames, then their energy\n";
    for (const auto* channel : { &capture.left, &capture.right })
    {
        text << (channel == &capture.left ? "left" : "right");
        for (double v : *channel)
            text << ' ' << v;
        text << '\n';
    }
    text << "energy " << capture.energyLeft << ' ' << capture.energyRight << '\n';
    goldenFile (c).replaceWithText (text.str());
}

bool read (const GoldenCase& c, Capture& stored)
{
    std::ifstream in (goldenFile (c).getFullPathName().toStdString());
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string key;
        fields >> key;
        double v;
        if (key == "left" || key == "right")
            while (fields >> v)
                (key == "left" ? stored.left : stored.right).push_back (v);
        else if (key == "energy")
            fields >> stored.energyLeft >> stored.energyRight;
    }
    return ! stored.left.empty();
}

// 0.3 s of noise from a fixed seed, as a float WAV through the byte loader.
void loadNoiseBurst (TavrinProcessor& p)
{
    const auto noise = samplefix::noise ((int) (0.3 * rate), 7, 0.5f);
    ASSERT_TRUE (p.loadSampleBytes (samplefix::wav (samplefix::bufferOf ({ noise }), rate, 32), "noise.wav"));
}

void delayAtItsHeaviest (TavrinProcessor& p)
{
    for (const auto& [id, value] : { std::pair { "dlyOn", 1.0f }, { "dlyPing", 1.0f }, { "dlySync", 0.0f }, { "dlyMs", 300.0f },
                                      { "dlyFb", 0.9f }, { "dlyAmt", 0.5f }, { "dlySpread", 0.8f } })
        setParam (p, id, value);
}

void reverbAtItsHeaviest (TavrinProcessor& p)
{
    for (const auto& [id, value] : { std::pair { "revOn", 1.0f }, { "revRoom", 1.0f }, { "revAmt", 1.0f }, { "revLo", 200.0f },
                                      { "revHi", 6000.0f } })
        setParam (p, id, value);
}

void saturatorAtItsHeaviest (TavrinProcessor& p)
{
    for (const auto& [id, value] : { std::pair { "satOn", 1.0f }, { "satDrive", 1.0f }, { "satMode", 1.0f }, { "satMatch", 1.0f } })
        setParam (p, id, value);
}

void filterAtItsHeaviest (TavrinProcessor& p)
{
    for (const auto& [id, value] : { std::pair { "fltOn", 1.0f }, { "fltHp", 150.0f }, { "fltHpS", 2.0f }, { "fltLp", 9000.0f },
                                      { "fltLpS", 2.0f }, { "fltMF", 2500.0f }, { "fltMG", 6.0f }, { "fltMQ", 1.2f } })
        setParam (p, id, value);
}

// The noise burst at the sample's own speed through the given stages.
std::function<void (TavrinProcessor&)> noiseThrough (std::vector<void (*) (TavrinProcessor&)> stages, int order = 12)
{
    return [stages, order] (TavrinProcessor& p)
    {
        setParam (p, "autoTune", 0.0f);
        for (auto* stage : stages)
            stage (p);
        setParam (p, "fxOrder", (float) order);
        loadNoiseBurst (p);
    };
}

const GoldenCase cases[] = {
    { "chainOrder0", noiseThrough ({ delayAtItsHeaviest, reverbAtItsHeaviest, saturatorAtItsHeaviest, filterAtItsHeaviest }, 0),
      1.5, -1.0, 375 },
    { "chainOrder12", noiseThrough ({ delayAtItsHeaviest, reverbAtItsHeaviest, saturatorAtItsHeaviest, filterAtItsHeaviest }, 12),
      1.5, -1.0, 375 },
    { "chainOrder23", noiseThrough ({ delayAtItsHeaviest, reverbAtItsHeaviest, saturatorAtItsHeaviest, filterAtItsHeaviest }, 23),
      1.5, -1.0, 375 },
    { "delayAlone", noiseThrough ({ delayAtItsHeaviest }), 1.5, -1.0, 375 },
    { "reverbAlone", noiseThrough ({ reverbAtItsHeaviest }), 1.5, -1.0, 375 },
    { "saturatorAlone", noiseThrough ({ saturatorAtItsHeaviest }), 0.5, -1.0, 125 },
    { "filterAlone", noiseThrough ({ filterAtItsHeaviest }), 0.5, -1.0, 125 },
    { "voiceEnvelope",
      [] (TavrinProcessor& p)
      {
          for (const auto& [id, value] : { std::pair { "autoTrim", 0.0f }, { "autoTune", 0.0f }, { "adsrOn", 1.0f },
                                            { "attack", 0.1f }, { "curveA", 0.6f }, { "decay", 0.15f }, { "curveD", -0.7f },
                                            { "sustain", 0.4f }, { "release", 0.2f }, { "curveR", 0.8f } })
              setParam (p, id, value);
          const std::vector<float> level ((size_t) rate, 0.5f);
          ASSERT_TRUE (p.loadSampleBytes (samplefix::wav (samplefix::bufferOf ({ level }), rate, 32), "level.wav"));
      },
      0.8, 0.5, 100 },
    { "demo", [] (TavrinProcessor& p) { p.loadDemo(); }, 1.0, 0.7, 250 },
};

void PrintTo (const GoldenCase& c, std::ostream* os) { *os << c.name; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};
} // namespace

TEST_P (Golden, RenderMatchesTheStoredValues)
{
    const auto& c = GetParam();
    const auto now = render (c);
    ASSERT_GT (now.energyLeft, 0.0);

    if (const char* rewrite = std::getenv ("TAVRIN_REWRITE_GOLDEN"); rewrite != nullptr && std::string (rewrite) == "1")
    {
        write (c, now);
        GTEST_SKIP() << "rewrote " << goldenFile (c).getFullPathName();
    }

    Capture stored;
    ASSERT_TRUE (read (c, stored)) << "no stored values in " << goldenFile (c).getFullPathName();
    ASSERT_EQ (now.left.size(), stored.left.size());
    ASSERT_EQ (now.right.size(), stored.right.size());
    for (size_t i = 0; i < now.left.size(); ++i)
    {
        ASSERT_NEAR (now.left[i], stored.left[i], 1.0e-5) << "left, frame " << i * (size_t) c.stride;
        ASSERT_NEAR (now.right[i], stored.right[i], 1.0e-5) << "right, frame " << i * (size_t) c.stride;
    }
    EXPECT_NEAR (now.energyLeft, stored.energyLeft, 1.0e-5 * stored.energyLeft);
    EXPECT_NEAR (now.energyRight, stored.energyRight, 1.0e-5 * stored.energyRight);
}

INSTANTIATE_TEST_SUITE_P (Sounds, Golden, ::testing::ValuesIn (cases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
