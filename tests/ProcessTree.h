// Child processes of a process, read from /proc: the display tests use it to check that no
// browser helper or engine process outlives the component that started it.
#pragma once

#include <juce_core/juce_core.h>
#include <sys/types.h>
#include <vector>

namespace testsupport
{
// Live (not zombie) processes whose parent is the given process.
inline std::vector<pid_t> childrenOf (pid_t parent)
{
    std::vector<pid_t> result;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;

        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // The command name is in parentheses and may hold spaces; the fields after it are plain.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == parent && fields[1] != "Z")
            result.push_back (pid);
    }
    return result;
}
} // namespace testsupport
