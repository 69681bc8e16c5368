// The plug-in's own registration with the host's run loop: one handler for the whole module,
// registered with the run loop of an open editor's host for every descriptor the framework serves.
#include "editor/HostRunLoop.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/gui/iplugview.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace Steinberg;

class ModuleHandler final : public Linux::IEventHandler,
                            private juce::LinuxEventLoopInternal::Listener
{
public:
    void add (FUnknown* context)
    {
        contexts.push_back (context);
        reattach();
    }

    void remove (FUnknown* context)
    {
        const auto it = std::find (contexts.begin(), contexts.end(), context);
        if (it != contexts.end())
            contexts.erase (it);
        reattach();
    }

    bool serving() const { return loop != nullptr; }

    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (std::memcmp (wanted, Linux::IEventHandler_iid, sizeof (TUID)) == 0
             || std::memcmp (wanted, FUnknown_iid, sizeof (TUID)) == 0)
        {
            *obj = static_cast<Linux::IEventHandler*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Lives as long as the module.
    uint32 PLUGIN_API addRef() override  { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    // Leaves the run loop it uses, then joins the run loop of a host whose editor is still open.
    void reattach()
    {
        detach();

        for (auto* context : contexts)
        {
            void* found = nullptr;

            if (context != nullptr && context->queryInterface (Linux::IRunLoop_iid, &found) == kResultOk && found != nullptr)
            {
                loop = static_cast<Linux::IRunLoop*> (found);
                juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
                registerDescriptors();
                return;
            }
        }
    }

    void detach()
    {
        if (loop == nullptr)
            return;

        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        loop->unregisterEventHandler (this);
        loop->release();
        loop = nullptr;
    }

    void registerDescriptors()
    {
        for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            loop->registerEventHandler (this, fd);
    }

    // A descriptor came or went: the run loop can only forget a handler as a whole.
    void fdCallbacksChanged() override
    {
        if (loop == nullptr)
            return;

        loop->unregisterEventHandler (this);
        registerDescriptors();
    }

    std::vector<FUnknown*> contexts;
    Linux::IRunLoop* loop = nullptr;
};

ModuleHandler& moduleHandler()
{
    static ModuleHandler handler;
    return handler;
}
}

HostRunLoopLink::HostRunLoopLink (Steinberg::FUnknown* hostContext) : context (hostContext)
{
    if (context != nullptr)
        moduleHandler().add (context);
}

HostRunLoopLink::~HostRunLoopLink()
{
    if (context != nullptr)
        moduleHandler().remove (context);
}

bool HostRunLoopLink::isServing()
{
    return moduleHandler().serving();
}
