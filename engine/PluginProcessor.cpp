// The instrument as the plug-in framework sees it: the 49 parameters, block processing with
// sample-accurate MIDI, the output stage and the saved state.
#include "engine/PluginProcessor.h"

#include <cmath>
#include <sys/stat.h>

namespace
{
// Quarter-note beats of each "dlyDiv" choice, in choice order.
constexpr double divisionBeats[17] = { 0.25, 0.5, 0.75, 1.0, 1.0 / 3.0, 2.0 / 3.0, 0.125, 1.0 / 12.0,
                                       1.0 / 6.0, 0.375, 1.5, 4.0 / 3.0, 2.0, 3.0, 4.0, 8.0 / 3.0, 6.0 };

const char* const parameterIds[] = {
    "attack", "decay", "sustain", "release", "curveA", "curveD", "curveR", "adsrOn", "mono", "legato",
    "glideOn", "glide", "fine", "rootShift", "autoTrim", "sampleStart", "sampleEnd", "fadeIn", "fadeOut",
    "volume", "revOn", "revRoom", "revAmt", "dlyOn", "dlySync", "dlyDiv", "dlyMs", "dlyPing", "dlyFb",
    "dlyAmt", "dlySpread", "satOn", "satDrive", "satMatch", "satMode", "fxOrder", "revLo", "revHi",
    "fltOn", "fltHp", "fltLp", "fltHpS", "fltLpS", "fltMF", "fltMG", "fltMQ", "autoTune", "foldRoot",
    "stdNames"
};

const char* const rangeIds[] = { "sampleStart", "sampleEnd", "fadeIn", "fadeOut" };

juce::ParameterID idOf (const char* id) { return { id, 1 }; }

// A restored path is followed only to an existing regular file: a FIFO or a device named in a
// project from elsewhere would block or misbehave when opened.
bool isRegularFileAt (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;
    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

TavrinProcessor::TavrinProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createLayout())
{
    static_assert (std::size (parameterIds) == numParams, "one ID per parameter");
    for (size_t i = 0; i < (size_t) numParams; ++i)
    {
        rawValues[i] = apvts.getRawParameterValue (parameterIds[i]);
        jassert (rawValues[i] != nullptr);
        const auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (parameterIds[i]));
        const auto& range = param->getNormalisableRange();
        rawLimits[i] = { range.start, range.end, param->convertFrom0to1 (param->getDefaultValue()) };
    }

    formatManager.registerBasicFormats();
    retiredSampleCollector.startTimer (250);
}

TavrinProcessor::~TavrinProcessor() = default;

const juce::String TavrinProcessor::getName() const { return "Tavrin Sampler"; }

void TavrinProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    sampler.sampleRate = sampleRate;
    sampler.resetVoices();
    fx.prepare (sampleRate, samplesPerBlock);
}

void TavrinProcessor::releaseResources() {}
double TavrinProcessor::getTailLengthSeconds() const { return 4.0; }
bool TavrinProcessor::acceptsMidi() const { return true; }
bool TavrinProcessor::producesMidi() const { return false; }
bool TavrinProcessor::hasEditor() const { return true; }
int TavrinProcessor::getNumPrograms() { return 1; }
int TavrinProcessor::getCurrentProgram() { return 0; }
void TavrinProcessor::setCurrentProgram (int) {}
const juce::String TavrinProcessor::getProgramName (int) { return {}; }
void TavrinProcessor::changeProgramName (int, const juce::String&) {}

bool TavrinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TavrinProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using Choice = juce::AudioParameterChoice;
    using Int = juce::AudioParameterInt;

    auto range = [] (float start, float end, float skew) { return juce::NormalisableRange<float> (start, end, 0.0f, skew); };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (idOf ("attack"), "Attack", range (0.001f, 2.0f, 0.3f), 0.002f),
                std::make_unique<Float> (idOf ("decay"), "Decay", range (0.005f, 4.0f, 0.3f), 0.35f),
                std::make_unique<Float> (idOf ("sustain"), "Sustain", range (0.0f, 1.0f, 1.0f), 0.0f),
                std::make_unique<Float> (idOf ("release"), "Release", range (0.005f, 6.0f, 0.3f), 0.22f),
                std::make_unique<Float> (idOf ("curveA"), "Attack Curve", range (-1.0f, 1.0f, 1.0f), 0.0f),
                std::make_unique<Float> (idOf ("curveD"), "Decay Curve", range (-1.0f, 1.0f, 1.0f), 0.0f),
                std::make_unique<Float> (idOf ("curveR"), "Release Curve", range (-1.0f, 1.0f, 1.0f), 0.0f),
                std::make_unique<Bool> (idOf ("adsrOn"), "Envelope On", false),
                std::make_unique<Bool> (idOf ("mono"), "Mono", false),
                std::make_unique<Bool> (idOf ("legato"), "Legato", false),
                std::make_unique<Bool> (idOf ("glideOn"), "Portamento On", false),
                std::make_unique<Float> (idOf ("glide"), "Glide", range (0.0f, 1.5f, 0.45f), 0.09f),
                std::make_unique<Float> (idOf ("fine"), "Fine Tune", range (-100.0f, 100.0f, 1.0f), 0.0f),
                std::make_unique<Float> (idOf ("rootShift"), "Root Shift", range (-24.0f, 24.0f, 1.0f), 0.0f),
                std::make_unique<Bool> (idOf ("autoTrim"), "Auto Trim", true),
                std::make_unique<Float> (idOf ("sampleStart"), "Sample Start", range (0.0f, 1.0f, 1.0f), 0.0f),
                std::make_unique<Float> (idOf ("sampleEnd"), "Sample End", range (0.0f, 1.0f, 1.0f), 1.0f),
                std::make_unique<Float> (idOf ("fadeIn"), "Fade In", range (0.0f, 5000.0f, 0.4f), 0.0f),
                std::make_unique<Float> (idOf ("fadeOut"), "Fade Out", range (0.0f, 5000.0f, 0.4f), 0.0f),
                std::make_unique<Float> (idOf ("volume"), "Output", range (0.0f, 1.0f, 1.0f), 0.8f),
                std::make_unique<Bool> (idOf ("revOn"), "Reverb On", false),
                std::make_unique<Float> (idOf ("revRoom"), "Reverb Size", range (0.0f, 1.0f, 1.0f), 0.4f),
                std::make_unique<Float> (idOf ("revAmt"), "Reverb Amount", range (0.0f, 1.0f, 1.0f), 0.35f),
                std::make_unique<Bool> (idOf ("dlyOn"), "Delay On", false),
                std::make_unique<Bool> (idOf ("dlySync"), "Delay Sync", true),
                std::make_unique<Choice> (idOf ("dlyDiv"), "Delay Division",
                                          juce::StringArray { "1/16", "1/8", "1/8.", "1/4", "1/8T", "1/4T", "1/32", "1/32T", "1/16T",
                                                              "1/16.", "1/4.", "1/2T", "1/2", "1/2.", "1/1", "1/1T", "1/1." },
                                          1),
                std::make_unique<Float> (idOf ("dlyMs"), "Delay Time", range (10.0f, 2000.0f, 0.6f), 250.0f),
                std::make_unique<Bool> (idOf ("dlyPing"), "Ping-Pong", false),
                std::make_unique<Float> (idOf ("dlyFb"), "Delay Feedback", range (0.0f, 0.9f, 1.0f), 0.35f),
                std::make_unique<Float> (idOf ("dlyAmt"), "Delay Amount", range (0.0f, 1.0f, 1.0f), 0.3f),
                std::make_unique<Float> (idOf ("dlySpread"), "Ping-Pong Spread", range (0.0f, 1.0f, 1.0f), 1.0f),
                std::make_unique<Bool> (idOf ("satOn"), "Saturation On", false),
                std::make_unique<Float> (idOf ("satDrive"), "Saturation Drive", range (0.0f, 1.0f, 1.0f), 0.35f),
                std::make_unique<Bool> (idOf ("satMatch"), "Saturation Match", true),
                std::make_unique<Choice> (idOf ("satMode"), "Saturation Mode",
                                          juce::StringArray { "Soft", "Tube", "Hard", "Fold", "Bits", "Rate" }, 0),
                std::make_unique<Int> (idOf ("fxOrder"), "Effect Order", 0, 23, 12),
                std::make_unique<Float> (idOf ("revLo"), "Reverb Low Cut", range (20.0f, 1000.0f, 0.35f), 20.0f),
                std::make_unique<Float> (idOf ("revHi"), "Reverb High Cut", range (1000.0f, 20000.0f, 0.35f), 20000.0f),
                std::make_unique<Bool> (idOf ("fltOn"), "Filter On", false),
                std::make_unique<Float> (idOf ("fltHp"), "Filter Low Cut", range (20.0f, 2000.0f, 0.3f), 20.0f),
                std::make_unique<Float> (idOf ("fltLp"), "Filter High Cut", range (1000.0f, 20000.0f, 0.3f), 20000.0f),
                std::make_unique<Int> (idOf ("fltHpS"), "Filter Low Cut Slope", 0, 2, 1),
                std::make_unique<Int> (idOf ("fltLpS"), "Filter High Cut Slope", 0, 2, 1),
                std::make_unique<Float> (idOf ("fltMF"), "Filter Mid Freq", range (150.0f, 8000.0f, 0.4f), 1000.0f),
                std::make_unique<Float> (idOf ("fltMG"), "Filter Mid Gain", range (-12.0f, 12.0f, 1.0f), 0.0f),
                std::make_unique<Float> (idOf ("fltMQ"), "Filter Mid Width", range (0.3f, 4.0f, 0.6f), 0.9f),
                std::make_unique<Bool> (idOf ("autoTune"), "Auto Tune", true),
                std::make_unique<Bool> (idOf ("foldRoot"), "Root In Octave 4", true),
                std::make_unique<Bool> (idOf ("stdNames"), "Standard Octave Names", false));
    return layout;
}

//==============================================================================
SamplerParams TavrinProcessor::readSamplerParams() const
{
    SamplerParams p;
    p.attack = raw (pAttack);
    p.decay = raw (pDecay);
    p.sustain = raw (pSustain);
    p.release = raw (pRelease);
    p.curveA = raw (pCurveA);
    p.curveD = raw (pCurveD);
    p.curveR = raw (pCurveR);
    p.adsrOn = isOn (pAdsrOn);
    p.mono = isOn (pMono);
    p.legato = isOn (pLegato);
    p.glideOn = isOn (pGlideOn);
    p.glide = raw (pGlide);
    p.fine = raw (pFine);
    p.rootShift = raw (pRootShift);
    p.sampleStart = raw (pSampleStart);
    p.sampleEnd = std::max (raw (pSampleEnd), p.sampleStart + 0.005f);
    p.fadeIn = raw (pFadeIn);
    p.fadeOut = raw (pFadeOut);
    p.foldRoot = isOn (pFoldRoot);
    p.autoTune = isOn (pAutoTune);
    return p;
}

FXParams TavrinProcessor::readFXParams() const
{
    FXParams f;
    f.dlyOn = isOn (pDlyOn);
    f.dlyPing = isOn (pDlyPing);
    if (isOn (pDlySync))
    {
        const int division = juce::jlimit (0, 16, wholePart (pDlyDiv));
        f.delayTime = (float) (60.0 / tempoBpm * divisionBeats[division]);
    }
    else
    {
        f.delayTime = raw (pDlyMs) / 1000.0f;
    }
    f.dlyFb = raw (pDlyFb);
    f.dlyAmt = raw (pDlyAmt);
    f.dlySpread = raw (pDlySpread);
    f.revOn = isOn (pRevOn);
    f.revRoom = raw (pRevRoom);
    f.revAmt = raw (pRevAmt);
    f.satOn = isOn (pSatOn);
    f.satDrive = raw (pSatDrive);
    f.satMatch = isOn (pSatMatch);
    f.satMode = wholePart (pSatMode);
    f.revLo = raw (pRevLo);
    f.revHi = raw (pRevHi);
    f.fltOn = isOn (pFltOn);
    f.filterParams.fltHp = raw (pFltHp);
    f.filterParams.fltLp = raw (pFltLp);
    f.filterParams.fltHpS = wholePart (pFltHpS);
    f.filterParams.fltLpS = wholePart (pFltLpS);
    f.filterParams.fltMF = raw (pFltMF);
    f.filterParams.fltMG = raw (pFltMG);
    f.filterParams.fltMQ = raw (pFltMQ);
    f.fxOrder = wholePart (pFxOrder);
    return f;
}

void TavrinProcessor::renderChunk (juce::AudioBuffer<float>& buffer, int start, int count, const FXParams& fxp)
{
    if (count <= 0)
        return;
    float* left = buffer.getWritePointer (0, start);
    float* right = buffer.getWritePointer (1, start);
    sampler.render (left, right, count);
    fx.process (left, right, count, fxp);
}

void TavrinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    buffer.clear();
    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 20.0 && *bpm < 400.0)
            {
                tempoBpm = *bpm;
                hostBpm.store ((float) *bpm);
            }
        }
    }

    sampler.params = readSamplerParams();
    const FXParams fxp = readFXParams();

    // The block is always stereo here; anything else gets silence rather than a bad pointer.
    const bool canRender = buffer.getNumChannels() >= 2;
    int cursor = 0;

    for (const auto event : midi)
    {
        const int pos = juce::jlimit (0, n, event.samplePosition);
        if (pos > cursor && canRender)
        {
            renderChunk (buffer, cursor, pos - cursor, fxp);
            cursor = pos;
        }

        // Read from the raw bytes: building a MidiMessage may allocate for long messages.
        if (event.numBytes < 3)
            continue;
        const auto* data = event.data;
        const int type = data[0] & 0xf0;
        if (type == 0x90 && data[2] > 0)
            sampler.noteOn (data[1], (float) data[2] / 127.0f);
        else if (type == 0x80 || type == 0x90)
            sampler.noteOff (data[1]);
        else if (type == 0xb0 && (data[1] == 123 || data[1] == 120))
            sampler.allNotesOff();
    }

    if (! canRender)
    {
        buffer.clear();
        return;
    }

    if (cursor < n)
        renderChunk (buffer, cursor, n - cursor, fxp);

    const float v = raw (pVolume);
    const float gain = v * v * 1.25f;

    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float y = x[i] * gain;
            x[i] = std::isfinite (y) ? juce::jlimit (-1.0f, 1.0f, y) : 0.0f;
        }
    }
}

//==============================================================================
void TavrinProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("samplePath", samplePath, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TavrinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    const auto stored = juce::ValueTree::fromXml (*xml);
    if (! stored.isValid())
        return;

    // Rebuild the tree with one valid value per parameter, so that a state with missing or
    // unreadable entries keeps those parameters as they are instead of leaving them without
    // a value in the tree the next save writes.
    juce::ValueTree restored (apvts.state.getType());
    restored.copyPropertiesFrom (stored, nullptr);
    for (auto* id : parameterIds)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id));
        float value = param->convertFrom0to1 (param->getValue());

        const auto child = stored.getChildWithProperty ("id", id);
        if (child.isValid() && child.hasProperty ("value"))
        {
            const auto& v = child.getProperty ("value");
            const double d = v.isString() ? v.toString().getDoubleValue() : (double) v;
            if (std::isfinite (d))
            {
                const auto& range = param->getNormalisableRange();
                value = (float) juce::jlimit ((double) range.start, (double) range.end, d);
            }
        }

        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", value, nullptr);
        restored.appendChild (entry, nullptr);
    }

    apvts.replaceState (restored);

    const juce::String path = restored.getProperty ("samplePath").toString();
    if (path.isEmpty() || ! isRegularFileAt (path))
        return;

    // The reload puts the playback range back to the whole sample; the project's own range
    // and fades are what the user saved, so they are put back after it.
    float range[std::size (rangeIds)];
    for (size_t i = 0; i < std::size (rangeIds); ++i)
        range[i] = apvts.getRawParameterValue (rangeIds[i])->load();

    if (! loadSample (juce::File (path)))
        return;

    for (size_t i = 0; i < std::size (rangeIds); ++i)
        if (auto* param = apvts.getParameter (rangeIds[i]))
            param->setValueNotifyingHost (param->convertTo0to1 (range[i]));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavrinProcessor();
}
