// The instrument as the plug-in framework sees it: the 49 parameters, block processing with
// sample-accurate MIDI, the output stage and the saved state.
#include "engine/PluginProcessor.h"
#include "engine/SampleLoader.h"
#include "effects/SettingLimits.h"

#include <cmath>
#include <sys/stat.h>

namespace
{
// Quarter-note beats of each "dlyDiv" choice, in choice order.
constexpr double divisionBeats[17] = { 0.25, 0.5, 0.75, 1.0, 1.0 / 3.0, 2.0 / 3.0, 0.125, 1.0 / 12.0,
                                       1.0 / 6.0, 0.375, 1.5, 4.0 / 3.0, 2.0, 3.0, 4.0, 8.0 / 3.0, 6.0 };
static_assert (std::size (divisionBeats) == std::size (delayDivisionChoices));

const char* const rangeIds[] = { "sampleStart", "sampleEnd", "fadeIn", "fadeOut" };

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
    for (size_t i = 0; i < (size_t) numParameters; ++i)
    {
        rawValues[i] = apvts.getRawParameterValue (parameterRows[i].id);
        jassert (rawValues[i] != nullptr);
    }

    SampleLoader::registerFormats (formatManager);
    retiredSampleCollector.startTimer (250);
}

TavrinProcessor::~TavrinProcessor() = default;

const juce::String TavrinProcessor::getName() const { return "Tavrin Sampler"; }

void TavrinProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The voices and the effects run at one rate: the host's, or the default for a rate that no
    // device runs at (fxlimits::usableRate).
    const double rate = fxlimits::usableRate (sampleRate);
    sampler.sampleRate = rate;
    sampler.resetVoices();
    fx.prepare (rate, samplesPerBlock);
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
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : parameterRows)
    {
        const juce::ParameterID id { row.id, 1 };
        switch (row.kind)
        {
            case ParameterKind::number:
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, row.name, juce::NormalisableRange<float> (row.start, row.end, 0.0f, row.skew), row.def));
                break;
            case ParameterKind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, row.name, row.def > 0.5f));
                break;
            case ParameterKind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    id, row.name, juce::StringArray (row.choices, (int) row.end + 1), (int) row.def));
                break;
            case ParameterKind::wholeNumber:
                layout.add (std::make_unique<juce::AudioParameterInt> (id, row.name, (int) row.start, (int) row.end, (int) row.def));
                break;
        }
    }
    return layout;
}

//==============================================================================
SamplerParams TavrinProcessor::readSamplerParams() const
{
    SamplerParams p;
    p.attack = value<parameterIndex ("attack")>();
    p.decay = value<parameterIndex ("decay")>();
    p.sustain = value<parameterIndex ("sustain")>();
    p.release = value<parameterIndex ("release")>();
    p.curveA = value<parameterIndex ("curveA")>();
    p.curveD = value<parameterIndex ("curveD")>();
    p.curveR = value<parameterIndex ("curveR")>();
    p.adsrOn = isOn<parameterIndex ("adsrOn")>();
    p.mono = isOn<parameterIndex ("mono")>();
    p.legato = isOn<parameterIndex ("legato")>();
    p.glideOn = isOn<parameterIndex ("glideOn")>();
    p.glide = value<parameterIndex ("glide")>();
    p.fine = value<parameterIndex ("fine")>();
    p.rootShift = value<parameterIndex ("rootShift")>();
    p.sampleStart = value<parameterIndex ("sampleStart")>();
    p.sampleEnd = std::max (value<parameterIndex ("sampleEnd")>(), p.sampleStart + 0.005f);
    p.fadeIn = value<parameterIndex ("fadeIn")>();
    p.fadeOut = value<parameterIndex ("fadeOut")>();
    p.foldRoot = isOn<parameterIndex ("foldRoot")>();
    p.autoTune = isOn<parameterIndex ("autoTune")>();
    return p;
}

FXParams TavrinProcessor::readFXParams() const
{
    FXParams f;
    f.dlyOn = isOn<parameterIndex ("dlyOn")>();
    f.dlyPing = isOn<parameterIndex ("dlyPing")>();
    if (isOn<parameterIndex ("dlySync")>())
    {
        const int division = juce::jlimit (0, 16, wholePart<parameterIndex ("dlyDiv")>());
        f.delayTime = (float) (60.0 / tempoBpm * divisionBeats[division]);
    }
    else
    {
        f.delayTime = value<parameterIndex ("dlyMs")>() / 1000.0f;
    }
    f.dlyFb = value<parameterIndex ("dlyFb")>();
    f.dlyAmt = value<parameterIndex ("dlyAmt")>();
    f.dlySpread = value<parameterIndex ("dlySpread")>();
    f.revOn = isOn<parameterIndex ("revOn")>();
    f.revRoom = value<parameterIndex ("revRoom")>();
    f.revAmt = value<parameterIndex ("revAmt")>();
    f.satOn = isOn<parameterIndex ("satOn")>();
    f.satDrive = value<parameterIndex ("satDrive")>();
    f.satMatch = isOn<parameterIndex ("satMatch")>();
    f.satMode = static_cast<SaturatorMode> (wholePart<parameterIndex ("satMode")>());
    f.revLo = value<parameterIndex ("revLo")>();
    f.revHi = value<parameterIndex ("revHi")>();
    f.fltOn = isOn<parameterIndex ("fltOn")>();
    f.filterParams.fltHp = value<parameterIndex ("fltHp")>();
    f.filterParams.fltLp = value<parameterIndex ("fltLp")>();
    f.filterParams.fltHpS = static_cast<FilterSlope> (wholePart<parameterIndex ("fltHpS")>());
    f.filterParams.fltLpS = static_cast<FilterSlope> (wholePart<parameterIndex ("fltLpS")>());
    f.filterParams.fltMF = value<parameterIndex ("fltMF")>();
    f.filterParams.fltMG = value<parameterIndex ("fltMG")>();
    f.filterParams.fltMQ = value<parameterIndex ("fltMQ")>();
    f.fxOrder = wholePart<parameterIndex ("fxOrder")>();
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

    const float v = value<parameterIndex ("volume")>();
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
    for (const auto& row : parameterRows)
    {
        const char* id = row.id;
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
    if (path.isNotEmpty() && isRegularFileAt (path))
    {
        // The reload puts the playback range back to the whole sample; the project's own range
        // and fades are what the user saved, so they are put back after it.
        float range[std::size (rangeIds)];
        for (size_t i = 0; i < std::size (rangeIds); ++i)
            range[i] = apvts.getRawParameterValue (rangeIds[i])->load();

        if (loadSample (juce::File (path)))
        {
            for (size_t i = 0; i < std::size (rangeIds); ++i)
                if (auto* param = apvts.getParameter (rangeIds[i]))
                    param->setValueNotifyingHost (param->convertTo0to1 (range[i]));
            return;
        }
    }

    // No file was loaded: the state names none, or one that cannot be loaded now (a drive not
    // mounted yet, a folder not synced yet, a file that no longer decodes or one that is not a
    // regular file). With no sample loaded, the path the state names is kept as text, unopened, so
    // that every later save names it again and a restore once it is back brings the sample back;
    // any load, the demo or a clear replaces it. Each restore decides this anew: a state that names
    // no file leaves no path behind from an earlier one. A loaded sample keeps its own path.
    if (sampler.publishedSampleForMessageThread() == nullptr)
        samplePath = path;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavrinProcessor();
}
