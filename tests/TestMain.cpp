// Entry point of every C++ test binary: GoogleTest with JUCE's message manager initialised,
// so code that expects the message thread (timers, async calls, the framework's singletons) can run.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
