// Starting, finding and stopping the browser helper: posix_spawn with a socket pair (a pipe that
// cannot raise SIGPIPE in the host), the data folder's socket and lock, and bounded waits.
#include "editor/webview/HelperProcess.h"
#include "editor/webview/BridgeProtocol.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

    std::vector<pid_t> rememberedChildren;

    // The folder's socket addressed through an open descriptor of the folder, so the address stays
    // short whatever the folder's path (an AF_UNIX path holds at most 107 bytes).
    sockaddr_un socketAddress (int folder)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = "/proc/self/fd/" + std::to_string (folder) + "/" + helperSocketName;
        path.copy (address.sun_path, sizeof (address.sun_path) - 1);
        return address;
    }

    enum class Lock { taken, busy, failed };

    Lock takeLock (int fd, int timeoutMs)
    {
        for (int waited = 0;; ++waited)
        {
            if (flock (fd, LOCK_EX | LOCK_NB) == 0)
                return Lock::taken;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Lock::failed;
            if (waited >= timeoutMs)
                return Lock::busy;
            sleepMs (1);
        }
    }

    bool peerIsThisUser (int socket)
    {
        ucred credentials {};
        socklen_t size = sizeof (credentials);
        return getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                && credentials.uid == getuid();
    }

    enum class Connect { connected, nobodyListening, busy, failed };

    // A running helper takes the connection at once; a full backlog gets a few short retries.
    Connect connectToHelper (int folder, int& socketOut)
    {
        const auto address = socketAddress (folder);

        for (int attempt = 0; attempt < 10; ++attempt)
        {
            const int s = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s < 0)
                return Connect::failed;

            if (connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
            {
                if (peerIsThisUser (s))
                {
                    socketOut = s;
                    return Connect::connected;
                }

                close (s);
                return Connect::failed;
            }

            const int error = errno;
            close (s);

            if (error == ECONNREFUSED || error == ENOENT)
                return Connect::nobodyListening;
            if (error != EAGAIN && error != EINTR)
                return Connect::failed;

            sleepMs (2);
        }

        return Connect::busy;
    }

    // Binds and listens here, before the helper runs, so a view that connects while the helper is
    // still starting waits in the backlog instead of finding nobody and starting a second one.
    int listenOnFolder (int folder)
    {
        unlinkat (folder, helperSocketName, 0);

        const int s = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return -1;

        const auto address = socketAddress (folder);
        if (bind (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            close (s);
            return -1;
        }

        // Only this user may connect; the helper checks each peer's uid as well.
        if (fchmodat (folder, helperSocketName, 0600, 0) != 0 || listen (s, 64) != 0)
        {
            unlinkat (folder, helperSocketName, 0);
            close (s);
            return -1;
        }

        return s;
    }
}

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

ChildProcess spawnWithSocket (const std::string& program, const std::vector<std::string>& arguments, int listener)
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
    // Moved out of the way of descriptors 3 and 4 for the same reason.
    const int listenerCopy = listener >= 0 ? fcntl (listener, F_DUPFD_CLOEXEC, 10) : -1;
    if (listener >= 0 && listenerCopy < 0)
    {
        close (pair[0]);
        close (childEnd);
        return {};
    }

    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, helperSocketFd);
    if (listenerCopy >= 0)
        posix_spawn_file_actions_adddup2 (&actions, listenerCopy, helperListenFd);
    posix_spawn_file_actions_addclosefrom_np (&actions, (listenerCopy >= 0 ? helperListenFd : helperSocketFd) + 1);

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
    if (listenerCopy >= 0)
        close (listenerCopy);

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

HelperConnection connectOrSpawn (const std::string& program, const std::string& dataFolder,
                                 int lockWaitMs, bool ownHelperWhenBusy)
{
    const int folder = open (dataFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int lock = folder >= 0 ? openat (folder, helperLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    int listener = -1;
    bool busy = false;
    HelperConnection result;

    // Another process holds the lock only for its own connect or start, or a helper while it
    // decides to exit; both take milliseconds.
    const auto locked = lock >= 0 ? takeLock (lock, lockWaitMs) : Lock::failed;

    if (locked == Lock::taken)
    {
        int socket = -1;
        const auto attempt = connectToHelper (folder, socket);

        if (attempt == Connect::connected)
            result.socket = socket;
        else if (attempt == Connect::nobodyListening)
            listener = listenOnFolder (folder);
        else if (attempt == Connect::busy)
            busy = true;
    }
    else if (locked == Lock::busy)
    {
        busy = true;
    }

    if (busy && ! ownHelperWhenBusy)
    {
        if (listener >= 0)
            close (listener);
        close (lock);
        close (folder);
        result.busy = true;
        return result;
    }

    // A folder that cannot hold the lock or the socket still gets a helper of its own.
    if (result.socket < 0)
    {
        std::vector<std::string> arguments { "--data-dir", dataFolder };
        if (listener >= 0)
            arguments.push_back ("--listen");

        const auto child = spawnWithSocket (program, arguments, listener);

        if (child.pid > 0)
        {
            rememberChild (child.pid);
            result = { child.pid, child.socket };
        }
        else if (listener >= 0)
        {
            unlinkat (folder, helperSocketName, 0);
        }
    }

    if (listener >= 0)
        close (listener);
    if (lock >= 0)
        close (lock);   // also releases the lock
    if (folder >= 0)
        close (folder);
    return result;
}

void rememberChild (pid_t pid)
{
    if (pid > 0 && ! isRememberedChild (pid))
        rememberedChildren.push_back (pid);
}

bool isRememberedChild (pid_t pid)
{
    return std::find (rememberedChildren.begin(), rememberedChildren.end(), pid) != rememberedChildren.end();
}

void forgetChild (pid_t pid)
{
    rememberedChildren.erase (std::remove (rememberedChildren.begin(), rememberedChildren.end(), pid),
                              rememberedChildren.end());
}

void reapExitedChildren()
{
    rememberedChildren.erase (std::remove_if (rememberedChildren.begin(), rememberedChildren.end(), hasExited),
                              rememberedChildren.end());
}
}
