// The plug-in editor: a window that hosts the instrument's web page.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TavrinProcessor;

class TavrinEditor : public juce::AudioProcessorEditor
{
public:
    explicit TavrinEditor (TavrinProcessor&);
    ~TavrinEditor() override;

    void paint (juce::Graphics&) override;

private:
    TavrinProcessor& processor;
};
