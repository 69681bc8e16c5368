// Starting and stopping the browser helper: posix_spawn with a socket pair (a pipe that cannot
// raise SIGPIPE in the host), every other descriptor closed, and bounded waits when it goes.
#include "editor/webview/HelperProcess.h"
#include "editor/webview/BridgeProtocol.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bridge
{
namespace
{
    void sleepMs (int ms)
    {
        timespec t { 0, static_cast<long> (ms) * 1000000L };
        nanosleep (&t, nullptr);
    }

    // Waits up to ms milliseconds; true once the child is gone.
    bool waitForExit (pid_t pid, int ms)
    {
        for (int waited = 0;; waited += 2)
        {
            if (hasExited (pid))
                return true;
            if (waited >= ms)
                return false;
            sleepMs (2);
        }
    }
}

ChildProcess spawnWithSocket (const std::string& program, const std::vector<std::string>& arguments)
{
    int pair[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};

    // Move the child's end above the low numbers so the dup2 below never maps a descriptor onto
    // itself (which would keep its close-on-exec flag).
    const int childEnd = fcntl (pair[1], F_DUPFD_CLOEXEC, 10);
    close (pair[1]);

    if (childEnd < 0)
    {
        close (pair[0]);
        return {};
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, helperSocketFd);
    posix_spawn_file_actions_addclosefrom_np (&actions, helperSocketFd + 1);

    // A host may block or ignore signals (SIGPIPE often); the helper starts from the defaults.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str()));
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    pid_t pid = -1;
    const int result = posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (childEnd);

    if (result != 0)
    {
        close (pair[0]);
        return {};
    }

    fcntl (pair[0], F_SETFL, fcntl (pair[0], F_GETFL) | O_NONBLOCK);
    return { pid, pair[0] };
}

bool hasExited (pid_t pid)
{
    if (pid <= 0)
        return true;

    int status = 0;
    const auto r = waitpid (pid, &status, WNOHANG);
    // ECHILD: already reaped, or the host ignores SIGCHLD and the system reaped it for us.
    return r == pid || (r < 0 && errno == ECHILD);
}

void reapChild (pid_t pid, int graceMs)
{
    if (pid <= 0 || waitForExit (pid, graceMs))
        return;

    kill (pid, SIGKILL);
    waitForExit (pid, 500);
}
}
