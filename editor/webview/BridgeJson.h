// Strict JSON text of a juce::var for the bridge: what the page's JSON.parse accepts for every value
// (JUCE's own writer emits "\a" and "undefined", which a strict parser refuses).
#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace bridge
{
    // One line of JSON. Void, undefined, non-finite numbers and values JSON cannot hold become null;
    // object keys keep their insertion order; numbers are written as juce::var writes them.
    std::string toJson (const juce::var& value);
}
