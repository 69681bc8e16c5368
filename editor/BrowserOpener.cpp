// Opens a web address in the user's default browser through the system's opener program,
// started with an argument list so that nothing in the address is read by a shell.
#include "editor/BrowserOpener.h"
#include "news/NewsFeed.h"
#include <memory>
#include <vector>

namespace quendle
{

bool openInBrowser (const juce::String& url, const juce::String& opener)
{
    // Openers that have not ended yet; asking a finished one whether it runs reaps it, so no
    // exited child lingers as a zombie.
    static std::vector<std::unique_ptr<juce::ChildProcess>> running;

    running.erase (std::remove_if (running.begin(), running.end(),
                                   [] (auto& p) { return ! p->isRunning(); }),
                   running.end());

    if (! isSafeLinkUrl (url) || opener.isEmpty())
        return false;

    auto process = std::make_unique<juce::ChildProcess>();

    // No output pipes: an opener that writes much can never block on a pipe nobody reads.
    if (! process->start (juce::StringArray { opener, url }, 0))
        return false;

    running.push_back (std::move (process));
    return true;
}

} // namespace quendle
