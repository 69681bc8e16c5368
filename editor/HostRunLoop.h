// Keeps a plug-in's windows served by the host's run loop while any of its editors is open.
#pragma once

namespace Steinberg { class FUnknown; }

// The framework's VST3 wrapper (7.0.5) hands every file descriptor of the plug-in (its X
// connection, its message queue, the web views' sockets) to the run loop of an open editor's
// host frame, and forgets a run loop as soon as any one editor that used it closes. A host that
// gives all its frames one run loop (Ardour does) then stops serving the plug-in while its other
// editors are still open: their pages no longer reach their processors. While an editor is open,
// this link registers the same descriptors with that run loop once more, under a handler of its
// own, so they stay served whatever the wrapper forgets. Does nothing where the host's context
// offers no run loop.
class HostRunLoopLink
{
public:
    // hostContext: the host's component handler of the editor's processor, or null.
    explicit HostRunLoopLink (Steinberg::FUnknown* hostContext);
    ~HostRunLoopLink();

    // True while a handler of ours is registered with a host run loop.
    static bool isServing();

private:
    Steinberg::FUnknown* context;
};
