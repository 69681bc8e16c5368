// Keeps X errors about the helper's windows from reaching the host's error handler: once the helper
// has died, JUCE's XEmbed code still addresses its window, and Xlib's default handler exits.
#pragma once

namespace bridge
{
    // While at least one filter is held, X errors whose resource is a registered window are
    // dropped; every other error goes to the handler that was installed before.
    void acquireXErrorFilter();
    void releaseXErrorFilter();
    void ignoreXErrorsFor (unsigned long window);
}
