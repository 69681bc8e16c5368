// The instrument as the plug-in framework sees it.
#include "engine/PluginProcessor.h"

TavrinProcessor::TavrinProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createLayout())
{
    formatManager.registerBasicFormats();
}

TavrinProcessor::~TavrinProcessor() = default;

const juce::String TavrinProcessor::getName() const { return "Tavrin Sampler"; }
void TavrinProcessor::prepareToPlay (double, int) {}
void TavrinProcessor::releaseResources() {}
void TavrinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { buffer.clear(); }
double TavrinProcessor::getTailLengthSeconds() const { return 4.0; }
bool TavrinProcessor::acceptsMidi() const { return true; }
bool TavrinProcessor::producesMidi() const { return false; }
bool TavrinProcessor::hasEditor() const { return true; }
int TavrinProcessor::getNumPrograms() { return 1; }
int TavrinProcessor::getCurrentProgram() { return 0; }
void TavrinProcessor::setCurrentProgram (int) {}
const juce::String TavrinProcessor::getProgramName (int) { return {}; }
void TavrinProcessor::changeProgramName (int, const juce::String&) {}
void TavrinProcessor::getStateInformation (juce::MemoryBlock&) {}
void TavrinProcessor::setStateInformation (const void*, int) {}

bool TavrinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorValueTreeState::ParameterLayout TavrinProcessor::createLayout()
{
    return {};
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavrinProcessor();
}
