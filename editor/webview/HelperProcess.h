// Starting and stopping the browser helper: a child process started with posix_spawn that gets one
// end of a socket pair as descriptor 3 and no other descriptor of the host but stdout and stderr.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace bridge
{
    struct ChildProcess
    {
        pid_t pid = -1;
        int socket = -1;   // our end, non-blocking and close-on-exec
    };

    // Starts program (an absolute path) with the arguments after argv[0]. stdin is /dev/null; the
    // child gets default signal handling and an empty signal mask. Returns pid -1 on failure.
    ChildProcess spawnWithSocket (const std::string& program, const std::vector<std::string>& arguments);

    // True once the child has exited (and has been reaped).
    bool hasExited (pid_t pid);

    // Waits up to graceMs for the child to exit by itself, then kills it and waits a bounded
    // time more. Never blocks longer than graceMs plus about half a second.
    void reapChild (pid_t pid, int graceMs);
}
