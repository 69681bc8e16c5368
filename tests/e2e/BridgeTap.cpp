// Test stand-in for the browser helper, placed beside the end-to-end test binary: starts the real
// helper on a socket of its own, relays every byte both ways unchanged and logs each bridge message.
#include "editor/webview/BridgeProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TAVRIN_WEB_HELPER
 #error "TAVRIN_WEB_HELPER must name the real helper"
#endif

namespace
{
FILE* logFile = nullptr;

// One record per message: a header line "<kind> <name> <size> <ms>" (ms on the monotonic clock,
// as the test reads it) and then size bytes and a newline.
// Page events and the component's emits are logged with their JSON; the page's visibility with
// "shown" or "hidden" as its name; other messages by kind only.
void logMessage (const bridge::Message& m)
{
    if (logFile == nullptr)
        return;

    const char* kind = nullptr;
    std::string name = "-";
    const std::string* body = nullptr;

    switch (m.type)
    {
        case bridge::MessageType::pageEvent:       kind = "page"; body = &m.text; break;
        case bridge::MessageType::emit:            kind = "emit"; name = m.text; body = &m.body; break;
        case bridge::MessageType::ready:           kind = "ready"; break;
        case bridge::MessageType::navigate:        kind = "navigate"; body = &m.text; break;
        case bridge::MessageType::resourceRequest: kind = "request"; body = &m.text; break;
        case bridge::MessageType::resource:        kind = "resource"; break;
        case bridge::MessageType::zoom:            kind = "zoom"; break;
        case bridge::MessageType::visibility:      kind = "visibility"; name = m.status != 0 ? "shown" : "hidden"; break;
    }

    if (kind == nullptr)
        return;

    const auto size = body != nullptr ? body->size() : 0;
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const double ms = (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
    std::fprintf (logFile, "%s %s %zu %.3f\n", kind, name.c_str(), size, ms);
    if (body != nullptr)
        std::fwrite (body->data(), 1, size, logFile);
    std::fputc ('\n', logFile);
    std::fflush (logFile);
}

bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n < 0 && errno == EAGAIN)
            {
                pollfd p { fd, POLLOUT, 0 };
                ::poll (&p, 1, 100);
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t> (n);
    }
    return true;
}

// Copies what is readable from one side to the other and logs the whole messages in it.
bool relay (int from, int to, bridge::FrameDecoder& decoder)
{
    char buffer[65536];
    const auto n = ::read (from, buffer, sizeof (buffer));

    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;

    if (! writeAll (to, buffer, static_cast<std::size_t> (n)))
        return false;

    decoder.append (buffer, static_cast<std::size_t> (n));
    bridge::Message m;
    while (decoder.next (m) == bridge::FrameDecoder::Result::message)
        logMessage (m);
    return true;
}
}

int main (int argc, char** argv)
{
    const int up = bridge::helperSocketFd;

    if (const char* path = std::getenv ("TAVRIN_E2E_TAP"))
        logFile = std::fopen (path, "ab");

    int pair[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 2;

    const auto child = fork();
    if (child < 0)
        return 2;

    if (child == 0)
    {
        // The real helper goes with the tap, whichever way the tap ends.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        dup2 (pair[1], up);
        argv[0] = const_cast<char*> (TAVRIN_WEB_HELPER);
        execv (TAVRIN_WEB_HELPER, argv);
        _exit (127);
    }

    close (pair[1]);
    const int down = pair[0];
    bridge::FrameDecoder fromComponent, fromHelper;

    for (;;)
    {
        pollfd fds[2] = { { up, POLLIN, 0 }, { down, POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        if (fds[0].revents != 0 && ! relay (up, down, fromComponent))
            break;
        if (fds[1].revents != 0 && ! relay (down, up, fromHelper))
            break;
    }

    // Either side closing ends the session: the helper sees its socket close and quits.
    close (down);
    close (up);
    int status = 0;
    waitpid (child, &status, 0);

    if (logFile != nullptr)
        std::fclose (logFile);
    return 0;
}
