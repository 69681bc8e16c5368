// The processor as a host sees it: name, buses, MIDI, tail and programs.
#include <gtest/gtest.h>
#include "engine/PluginProcessor.h"

TEST (Processor, AnswersTheHostsQuestions)
{
    TavrinProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("Tavrin Sampler"));
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
}
