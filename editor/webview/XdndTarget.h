// Drags from other programs onto one window of JUCE's X connection, answered by this code instead
// of the framework's. The framework's X11 drop handling tells every drag source "accepted, copy" at
// every point of the window, whether or not anything there takes the drop, and speaks a version of
// the drag protocol without a result at the end: a source could never hear a refusal. Here the
// window accepts a drag only while the owner says a drop would be taken, and reports at the end
// whether the drop was taken.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace bridge
{
    class XdndTarget
    {
    public:
        struct Callbacks
        {
            // Whether a drop would be taken now; asked at every move of the drag.
            std::function<bool()> takesDrops;
            // A drag that can be dropped came over the window, or went (left, or refused as it
            // moved). Every `entered` ends in `left`, or in a `dropped` that takes the drop.
            std::function<void()> entered, left;
            // The drop's data: its "text/uri-list" data, or its text when it had no URI list; both
            // empty when the source declined to hand its data over, or never did. Returns whether
            // the drop was taken; the source hears it taken only when it names an audio file. A
            // drop not taken ends with `left`.
            std::function<bool (const std::string& uriList, const std::string& text)> dropped;
        };

        // Takes the drags for `window` (a window of JUCE's own X connection) until destroyed.
        XdndTarget (unsigned long window, Callbacks callbacks);
        ~XdndTarget();

        XdndTarget (const XdndTarget&) = delete;
        XdndTarget& operator= (const XdndTarget&) = delete;

        struct Impl;

    private:
        std::unique_ptr<Impl> impl;
    };
}
