// Helpers shared by the news and editor tests: running the message loop for a while, a scratch
// home folder for per-user files, and a small HTTP server on 127.0.0.1 with scripted replies.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace testsupport
{

// Dispatches messages (async calls, timers) until pred() holds or timeoutMs has passed.
inline bool pumpUntil (const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! pred())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// Points HOME at a fresh folder of this process for the whole test binary, so per-user files never
// touch the real home; each test may wipe it with clear(). The folder goes when the process ends.
struct ScratchHome
{
    static juce::File folder()
    {
        struct Owned
        {
            Owned()
            {
                dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tavrin-home-" + juce::String (::getpid()));
                dir.deleteRecursively();
                dir.createDirectory();
                setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
            }
            ~Owned() { dir.deleteRecursively(); }
            juce::File dir;
        };

        static const Owned owned;
        return owned.dir;
    }

    static void clear()
    {
        folder().deleteRecursively();
        folder().createDirectory();
    }
};

// A one-connection-at-a-time HTTP server on 127.0.0.1. `respond` gets the request head and the
// connected socket, and may write anything (or hold the connection) until stopping() is true.
class LocalServer
{
public:
    using Responder = std::function<void (const std::string& head, int fd, LocalServer&)>;

    explicit LocalServer (Responder r) : respond (std::move (r))
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind (listenFd, (sockaddr*) &a, sizeof (a));
        ::listen (listenFd, 8);
        socklen_t len = sizeof (a);
        ::getsockname (listenFd, (sockaddr*) &a, &len);
        port = ntohs (a.sin_port);
        worker = std::thread ([this] { run(); });
    }

    ~LocalServer()
    {
        stop = true;
        worker.join();
        ::close (listenFd);
    }

    juce::String url (const juce::String& pathAndQuery) const
    {
        return "http://127.0.0.1:" + juce::String (port) + pathAndQuery;
    }

    bool stopping() const { return stop.load(); }

    std::string lastRequestHead()
    {
        std::lock_guard<std::mutex> l (lock);
        return lastHead;
    }

    int requestCount() const { return requests.load(); }

    static void sendAll (int fd, const std::string& s)
    {
        size_t done = 0;
        while (done < s.size())
        {
            const auto n = ::send (fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += (size_t) n;
        }
    }

    static std::string reply (const std::string& body, const std::string& status = "200 OK")
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
             + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // Holds the connection open and silent until the server stops.
    void hold()
    {
        while (! stopping())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    int port = 0;

private:
    void run()
    {
        while (! stop)
        {
            pollfd p { listenFd, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;

            const int fd = ::accept (listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;

            std::string head;
            char buf[1024];
            while (head.find ("\r\n\r\n") == std::string::npos && ! stop)
            {
                pollfd q { fd, POLLIN, 0 };
                if (::poll (&q, 1, 20) <= 0)
                    continue;
                const auto n = ::recv (fd, buf, sizeof (buf), 0);
                if (n <= 0)
                    break;
                head.append (buf, (size_t) n);
            }

            {
                std::lock_guard<std::mutex> l (lock);
                lastHead = head;
            }
            ++requests;
            respond (head, fd, *this);
            ::shutdown (fd, SHUT_RDWR);
            ::close (fd);
        }
    }

    Responder respond;
    int listenFd = -1;
    std::atomic<bool> stop { false };
    std::atomic<int> requests { 0 };
    std::mutex lock;
    std::string lastHead;
    std::thread worker;
};

} // namespace testsupport
