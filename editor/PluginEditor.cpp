// The plug-in editor: a window that hosts the instrument's web page.
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

TavrinEditor::TavrinEditor (TavrinProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setSize (900, 600);
}

TavrinEditor::~TavrinEditor() = default;

void TavrinEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0e1a24));
}

juce::AudioProcessorEditor* TavrinProcessor::createEditor()
{
    return new TavrinEditor (*this);
}
