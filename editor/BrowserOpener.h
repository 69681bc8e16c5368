// Opens a web address in the user's default browser: a checked https link handed to the
// system's opener as one argument, never through a shell.
#pragma once

#include <juce_core/juce_core.h>

namespace quendle
{

// Starts `opener` (by default xdg-open, found on the PATH) with the address as its only
// argument. Refuses, and returns false, for an address that isSafeLinkUrl rejects or when
// the program cannot be started. Message thread.
bool openInBrowser (const juce::String& url, const juce::String& opener = "xdg-open");

} // namespace quendle
