// Starting, finding and stopping the browser helper: one helper per data folder, started with
// posix_spawn (its socket pair end as descriptor 3) or reached through the folder's local socket.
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
    // child gets default signal handling and an empty signal mask. A listener given is passed on as
    // descriptor 4; nothing else of the host's. Returns pid -1 on failure.
    ChildProcess spawnWithSocket (const std::string& program, const std::vector<std::string>& arguments,
                                  int listener = -1);

    struct HelperConnection
    {
        pid_t pid = -1;     // set when this process started the helper (and so must reap it)
        int socket = -1;    // non-blocking and close-on-exec; -1 on failure
        bool busy = false;  // another process holds the folder for a moment: try again shortly
    };

    // Connects to the helper that serves dataFolder, or, when none answers, starts one (with
    // --data-dir and --listen) that listens on the folder's socket. The folder's lock file makes
    // "connect or start" one step for every process of the user, so one helper serves the folder.
    // A socket file left by a helper that died is replaced; a folder that cannot hold the lock or
    // the socket gets a helper of its own. Waits at most lockWaitMs for the folder's lock (other
    // processes hold it for milliseconds) and a few more for a helper's full backlog; when either
    // is still busy it reports busy, or, with ownHelperWhenBusy, starts a helper of its own.
    HelperConnection connectOrSpawn (const std::string& program, const std::string& dataFolder,
                                     int lockWaitMs = 20, bool ownHelperWhenBusy = false);

    // Helpers this process started and has not reaped yet; one that still serves other views when
    // the view that started it closes stays here until it has exited.
    void rememberChild (pid_t pid);
    bool isRememberedChild (pid_t pid);
    void forgetChild (pid_t pid);
    // Reaps every remembered helper that has exited, without waiting.
    void reapExitedChildren();

    // True once the child has exited (and has been reaped).
    bool hasExited (pid_t pid);

    // Waits up to graceMs for the child to exit by itself, then kills it and waits a bounded
    // time more. Never blocks longer than graceMs plus about half a second.
    void reapChild (pid_t pid, int graceMs);

    // Waits up to ms for the child to exit (and reaps it); true once it is gone. Never kills.
    bool waitForExit (pid_t pid, int ms);
}
