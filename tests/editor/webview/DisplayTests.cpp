// Web view tests with a real browser: the helper shows a small test page on a virtual display
// (run through scripts/with-display.sh by CTest, which sets TAVRIN_DISPLAY_TESTS). Prints figures.
#include "tests/ProcessTree.h"
#include "tests/editor/EditorProbe.h"
#include "engine/PluginProcessor.h"
#include "editor/webview/BridgeProtocol.h"
#include "editor/webview/WebView.h"
#include "editor/webview/XErrorFilter.h"
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xlib.h>
#undef None
#undef Status
#undef Bool

namespace juce
{
    // JUCE's own step of its Linux message loop (runDispatchLoopUntil is compiled out here).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
const char* testPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title></head>
<body style="background:#123">
<script>
const hadBridge = typeof window.__JUCE__ === "object"
               && typeof window.__JUCE__.backend.emitEvent === "function"
               && typeof window.__JUCE__.backend.addEventListener === "function";
const B = window.__JUCE__.backend;
B.addEventListener("echo", p => B.emitEvent("echoed", p));
B.addEventListener("burstRequest", p => { for (let i = 0; i < p.count; ++i) B.emitEvent("burst", { i }); });
let got = [];
B.addEventListener("push", p => {
  got.push(p.i);
  if (got.length === p.total) { B.emitEvent("pushes", { order: got, bytes: p.blob.length }); got = []; }
});
B.addEventListener("fetchCheck", async () => {
  const out = {};
  try {
    const a = await fetch("/data.json?x=1");
    out.okStatus = a.status; out.okType = a.headers.get("content-type"); out.okBody = await a.text();
    const b = await fetch("missing.txt");
    out.missingStatus = b.status; out.missingType = b.headers.get("content-type");
  } catch (e) { out.error = String(e); }
  B.emitEvent("fetched", out);
});
B.addEventListener("measure", () => B.emitEvent("measured", { width: innerWidth, height: innerHeight }));
B.addEventListener("fileDrag", p => B.emitEvent("dragged", p));
addEventListener("keydown", e => B.emitEvent("key", { key: e.key }));
let frames = 0;
(function tick() { ++frames; requestAnimationFrame(tick); })();
document.addEventListener("visibilitychange", () => B.emitEvent("visibility", { hidden: document.hidden, frames }));
B.addEventListener("store", p => { localStorage.setItem(p.key || "tavrin.test", p.value); B.emitEvent("stored", {}); });
B.addEventListener("read", p => B.emitEvent("readBack", Object.fromEntries(p.keys.map(k => [k, localStorage.getItem(k)]))));
B.addEventListener("leave", p => {
  if (p.how === "open") return B.emitEvent("opened", { gotWindow: window.open(p.url) !== null });
  if (p.how === "location") return void (location.href = p.url);
  const a = document.createElement("a");
  a.href = p.url;
  if (p.how === "newWindowLink") a.target = "_blank";
  document.body.appendChild(a);
  a.click();
});
B.addEventListener("addFrames", p => {
  for (const url of p.urls) document.body.appendChild(Object.assign(document.createElement("iframe"), { src: url }));
});
B.emitEvent("ready", { hadBridge, stored: localStorage.getItem("tavrin.test"), origin: location.origin,
                       width: innerWidth, height: innerHeight });
</script></body></html>)HTML";

// Loaded in a frame of the test page: posts to the message handler itself, as any frame can, and
// then, when it may reach the page, reports through the page's own bridge.
const char* framePage = R"HTML(<!doctype html><html><body><script>
window.webkit.messageHandlers.tavrin.postMessage(JSON.stringify({ eventId: "echoed", payload: { n: -99, origin: location.origin } }));
try { parent.__JUCE__.backend.emitEvent("framed", { origin: location.origin }); } catch (e) {}
</script></body></html>)HTML";

bool displayTestsEnabled()
{
    return juce::SystemStats::getEnvironmentVariable ("TAVRIN_DISPLAY_TESTS", {}).isNotEmpty();
}

#define SKIP_WITHOUT_DISPLAY() \
    if (! displayTestsEnabled()) GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L display)"

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// CPU time of the calling thread: the cost of a call without the time other processes took
// while this one waited for a core.
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

bool pumpUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto end = nowMs() + timeoutMs;
    while (! done())
    {
        if (nowMs() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            ::usleep (100);
    }
    return true;
}

void pumpFor (double ms)
{
    pumpUntil ([] { return false; }, ms);
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (auto& [k, v] : properties)
        o->setProperty (k, v);
    return juce::var (o);
}

using testsupport::childrenOf;

// The processes of a given program among a process's children.
std::vector<pid_t> childrenNamed (pid_t parent, const juce::String& program)
{
    std::vector<pid_t> result;
    for (auto pid : childrenOf (parent))
        if (juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFileName() == program)
            result.push_back (pid);
    return result;
}

std::vector<pid_t> helpersOf (pid_t parent)
{
    std::vector<pid_t> result;
    for (auto pid : childrenOf (parent))
        if (juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFileName() == "tavrin-web-helper")
            result.push_back (pid);
    return result;
}

// Helper processes of any parent started for the given data folder.
std::size_t helpersServing (const juce::File& folder)
{
    std::size_t n = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        if (entry.getFile().getFileName().getIntValue() <= 0)
            continue;

        // The arguments, each ended by a zero byte; /proc reports the file's size as 0, so it is
        // read as a stream.
        std::ifstream in (entry.getFile().getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        juce::StringArray args;
        for (std::string arg; std::getline (in, arg, '\0');)
            args.add (juce::String::fromUTF8 (arg.data(), (int) arg.size()));
        if (args[0].endsWith ("tavrin-web-helper") && args.contains (folder.getFullPathName()))
            ++n;
    }
    return n;
}

bool processGone (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

struct Session
{
    // readyEvent: the page event after which the view takes drags (see withPageReadyEvent).
    explicit Session (const juce::File& dataFolder, const juce::Identifier& readyEvent = {})
    {
        auto options = WebView::Options()
                           .withNativeIntegrationEnabled()
                           .withHelperExecutable (juce::File (TAVRIN_WEB_HELPER))
                           .withDataFolder (dataFolder)
                           .withResourceProvider ([this] (const juce::String& path) { return serve (path); });
        if (readyEvent.isValid())
            options = options.withPageReadyEvent (readyEvent);

        for (auto* name : { "ready", "echoed", "burst", "pushes", "fetched", "stored", "measured", "key", "readBack",
                            "opened", "framed", "visibility", "dragged" })
            options = options.withEventListener (name, [this, id = juce::String (name)] (const juce::var& payload)
            {
                events[id].push_back (payload);
                lastArrival = nowMs();
            });

        view = std::make_unique<WebView> (options);
        host.setSize (900, 600);
        frame.setBounds (0, 0, 900, 600);
        host.addAndMakeVisible (frame);
        frame.addAndMakeVisible (*view);
        view->setBounds (frame.getLocalBounds());
        host.addToDesktop (0);
        host.setVisible (true);
        view->goToURL (WebView::getResourceProviderRoot());
    }

    std::optional<WebView::Resource> serve (const juce::String& path)
    {
        requestedPaths.add (path);
        const auto file = path.upToFirstOccurrenceOf ("?", false, false);
        auto make = [] (const char* text, const char* mime)
        {
            WebView::Resource r;
            const auto* bytes = reinterpret_cast<const std::byte*> (text);
            r.data.assign (bytes, bytes + std::strlen (text));
            r.mimeType = mime;
            return std::optional<WebView::Resource> (r);
        };

        if (file.isEmpty() || file == "/")
            return make (testPage, "text/html");
        if (file == "/frame.html")
            return make (framePage, "text/html");
        if (file == "/data.json")
            return make ("{\"n\":42}", "application/json");
        return std::nullopt;
    }

    std::size_t count (const juce::String& id) { return events[id].size(); }

    bool waitFor (const juce::String& id, std::size_t n, double timeoutMs = 15000)
    {
        return pumpUntil ([&] { return count (id) >= n; }, timeoutMs);
    }

    pid_t helperPid() const
    {
        const auto helpers = helpersOf (getpid());
        return helpers.empty() ? -1 : helpers.front();
    }

    // Stores key = value in the page's local storage and waits for the page to confirm.
    bool store (const juce::String& key, const juce::String& value)
    {
        const auto before = count ("stored");
        view->emitEventIfBrowserIsVisible ("store", object ({ { "key", key }, { "value", value } }));
        return waitFor ("stored", before + 1);
    }

    juce::var read (const juce::StringArray& keys)
    {
        juce::Array<juce::var> list;
        for (auto& k : keys)
            list.add (k);
        const auto before = count ("readBack");
        view->emitEventIfBrowserIsVisible ("read", object ({ { "keys", list } }));
        return waitFor ("readBack", before + 1) ? events["readBack"].back() : juce::var();
    }

    bool echoes (int n)
    {
        const auto before = count ("echoed");
        view->emitEventIfBrowserIsVisible ("echo", object ({ { "n", n } }));
        return waitFor ("echoed", before + 1) && (int) events["echoed"].back().getProperty ("n", -1) == n;
    }

    juce::Component host, frame;   // frame stands for the editor that holds the web view
    std::unique_ptr<WebView> view;
    std::map<juce::String, std::vector<juce::var>> events;
    juce::StringArray requestedPaths;
    double lastArrival = 0;
};

struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("tavrin-webview");
};

// Runs one test of this binary in a process of its own, with one variable of its environment set,
// and expects it to pass.
void expectPassesInItsOwnProcess (const char* variable, const juce::File& folder, const juce::String& test, double timeoutMs)
{
    setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess other;
    const bool started = other.start (juce::StringArray { juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(),
                                                          "--gtest_filter=" + test });
    unsetenv (variable);
    ASSERT_TRUE (started);

    ASSERT_TRUE (pumpUntil ([&] { return ! other.isRunning(); }, timeoutMs));
    const auto output = other.readAllProcessOutput();
    EXPECT_EQ (other.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

void printFigure (const std::string& what, double value, const char* unit)
{
    std::cout << "[ figure   ] " << what << ": " << juce::String (value, 3) << " " << unit << std::endl;
}
}

//==============================================================================================
TEST (WebViewDisplay, BridgeCarriesEventsBothWaysInOrder)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;

    const auto start = nowMs();
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000)) << "the page never reported ready";
    printFigure ("cold start to the page's first event", nowMs() - start, "ms");

    const auto ready = s.events["ready"][0];
    EXPECT_TRUE ((bool) ready.getProperty ("hadBridge", false)) << "bridge missing when the page's script ran";
    EXPECT_EQ (ready.getProperty ("origin", {}).toString(), "tavrin://app");
    EXPECT_TRUE (ready.getProperty ("stored", 0).isVoid());
    EXPECT_EQ ((int) ready.getProperty ("width", 0), 900);
    EXPECT_TRUE (s.view->isBrowserRunning());
    EXPECT_TRUE (s.requestedPaths.contains ("/"));

    // Round trips; the text would break out of a naively spliced script.
    const auto tricky = juce::String ("\");window.__JUCE__=null;//</script>\\ \n")
                            + juce::String::charToString (0x2028) + juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9 \xc3\xa9");
    std::vector<double> trips;
    for (int i = 0; i < 20; ++i)
    {
        const auto before = s.count ("echoed");
        const auto t0 = nowMs();
        s.view->emitEventIfBrowserIsVisible ("echo", object ({ { "n", i }, { "text", tricky } }));
        ASSERT_TRUE (s.waitFor ("echoed", before + 1));
        trips.push_back (nowMs() - t0);
        const auto back = s.events["echoed"].back();
        EXPECT_EQ ((int) back.getProperty ("n", -1), i);
        EXPECT_EQ (back.getProperty ("text", {}).toString(), tricky);
    }
    std::sort (trips.begin(), trips.end());
    printFigure ("round trip native -> page -> native, median of 20", trips[10], "ms");
    printFigure ("round trip, slowest of 20", trips.back(), "ms");

    // 100 page events sent in one loop arrive complete and in order.
    const auto t1 = nowMs();
    s.view->emitEventIfBrowserIsVisible ("burstRequest", object ({ { "count", 100 } }));
    ASSERT_TRUE (s.waitFor ("burst", 100));
    printFigure ("burst of 100 page events, request to last arrival", s.lastArrival - t1, "ms");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ ((int) s.events["burst"][(size_t) i].getProperty ("i", -1), i);

    // 100 back-to-back 20 KB pushes reach the page complete and in order.
    const juce::String blob = juce::String::repeatedString ("0.123456789,", 20000 / 12).paddedRight (' ', 20000);
    const auto t2 = nowMs();
    for (int i = 0; i < 100; ++i)
        s.view->emitEventIfBrowserIsVisible ("push", object ({ { "i", i }, { "total", 100 }, { "blob", blob } }));
    const auto emitted = nowMs() - t2;
    ASSERT_TRUE (s.waitFor ("pushes", 1, 10000));
    printFigure ("burst of 100 x 20 KB pushes, message-thread time for all", emitted, "ms");
    printFigure ("burst of 100 x 20 KB pushes, first emit to page's confirmation", s.lastArrival - t2, "ms");
    {
        const auto result = s.events["pushes"][0];
        auto* order = result.getProperty ("order", {}).getArray();
        ASSERT_NE (order, nullptr);
        ASSERT_EQ (order->size(), 100);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ ((int) (*order)[i], i);
        EXPECT_EQ ((int) result.getProperty ("bytes", 0), 20000);
    }

    // A 30 Hz stream of 20 KB snapshots: the cost of each push on the message thread.
    std::vector<double> costs, cpuCosts;
    for (int i = 0; i < 30; ++i)
    {
        const auto payload = object ({ { "i", i }, { "total", 30 }, { "blob", blob } });
        const auto t = nowMs();
        const auto cpu = threadCpuMs();
        s.view->emitEventIfBrowserIsVisible ("push", payload);
        cpuCosts.push_back (threadCpuMs() - cpu);
        costs.push_back (nowMs() - t);
        pumpFor (33.0);
    }
    ASSERT_TRUE (s.waitFor ("pushes", 2));
    std::sort (costs.begin(), costs.end());
    std::sort (cpuCosts.begin(), cpuCosts.end());
    printFigure ("30 Hz stream of 20 KB pushes, median wall time per push", costs[15], "ms");
    printFigure ("30 Hz stream of 20 KB pushes, largest wall time per push", costs.back(), "ms");
    printFigure ("30 Hz stream of 20 KB pushes, median CPU time per push", cpuCosts[15], "ms");
    printFigure ("30 Hz stream of 20 KB pushes, largest CPU time per push", cpuCosts.back(), "ms");
    EXPECT_EQ (s.events["pushes"][1].getProperty ("order", {}).size(), 30);

    // The resource provider sees path and query; a missing file is a real 404 with a type.
    s.view->emitEventIfBrowserIsVisible ("fetchCheck", object ({}));
    ASSERT_TRUE (s.waitFor ("fetched", 1));
    const auto fetched = s.events["fetched"][0];
    EXPECT_FALSE (fetched.hasProperty ("error")) << fetched.getProperty ("error", {}).toString();
    EXPECT_EQ ((int) fetched.getProperty ("okStatus", 0), 200);
    EXPECT_EQ (fetched.getProperty ("okType", {}).toString(), "application/json");
    EXPECT_EQ (fetched.getProperty ("okBody", {}).toString(), "{\"n\":42}");
    EXPECT_EQ ((int) fetched.getProperty ("missingStatus", 0), 404);
    EXPECT_TRUE (fetched.getProperty ("missingType", {}).toString().startsWith ("text/plain"));
    EXPECT_TRUE (s.requestedPaths.contains ("/data.json?x=1"));
    EXPECT_TRUE (s.requestedPaths.contains ("/missing.txt"));

    // Hidden, the component drops events; shown again, it delivers them.
    const auto echoes = s.count ("echoed");
    s.view->setVisible (false);
    s.view->emitEventIfBrowserIsVisible ("echo", object ({ { "n", -1 } }));
    pumpFor (300);
    EXPECT_EQ (s.count ("echoed"), echoes);
    s.view->setVisible (true);
    s.view->emitEventIfBrowserIsVisible ("echo", object ({ { "n", -2 } }));
    ASSERT_TRUE (s.waitFor ("echoed", echoes + 1));
    EXPECT_EQ ((int) s.events["echoed"].back().getProperty ("n", 0), -2);

    // Keys typed after a click into the page reach the page (XEmbed focus through JUCE's window).
    {
        const auto centre = s.view->getScreenBounds().getCentre();
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y),
                                                        "click", "1", "sleep", "0.2", "key", "q" }));
        ASSERT_TRUE (pumpUntil ([&] { return ! xdotool.isRunning(); }, 15000));
        ASSERT_TRUE (s.waitFor ("key", 1)) << "no key reached the page";
        EXPECT_EQ (s.events["key"][0].getProperty ("key", {}).toString(), "q");
    }

    // A host that scales the editor: the page keeps its CSS size and is drawn at the physical one.
    s.host.setSize (1350, 900);
    s.frame.setTransform (juce::AffineTransform::scale (1.5f));
    pumpFor (300);
    s.view->emitEventIfBrowserIsVisible ("measure", object ({}));
    ASSERT_TRUE (s.waitFor ("measured", 1));
    const auto measured = s.events["measured"][0];
    EXPECT_NEAR ((double) measured.getProperty ("width", 0), 900.0, 1.0);
    EXPECT_NEAR ((double) measured.getProperty ("height", 0), 600.0, 1.0);
}

// Drags that JUCE's window takes for the view reach the page as "fileDrag": files as the URI list a
// file manager gives (the framework hands them over as paths), text as it is.
TEST (WebViewDisplay, DragsTheWindowTakesReachThePage)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    EXPECT_TRUE (s.view->isInterestedInFileDrag ({ "/tmp/a.wav" }));
    EXPECT_TRUE (s.view->isInterestedInTextDrag ("/tmp/a.wav"));

    s.view->fileDragEnter ({ "/tmp/a.wav" }, 10, 10);
    s.view->fileDragExit ({ "/tmp/a.wav" });
    s.view->textDragEnter ("x", 10, 10);
    s.view->filesDropped ({ "/tmp/Kick One.wav", "# comment", "server/share/b.wav", juce::String::fromUTF8 ("/tmp/s\xc3\xa9.aiff") }, 10, 10);
    s.view->textDropped ("/tmp/a.wav", 10, 10);
    ASSERT_TRUE (s.waitFor ("dragged", 5));

    const char* expected[] = {
        R"({"type":"enter"})",
        R"({"type":"leave"})",
        R"({"type":"enter"})",
        R"({"type":"drop","uriList":"file:///tmp/Kick%20One.wav\r\n# comment\r\nfile://server/share/b.wav\r\nfile:///tmp/s%C3%A9.aiff","text":""})",
        R"({"type":"drop","uriList":"","text":"/tmp/a.wav"})",
    };
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (juce::JSON::toString (s.events["dragged"][i], true), juce::JSON::toString (juce::JSON::parse (expected[i]), true));
}

// The view takes drags from other programs only while its page can take them: once the page has
// said it is listening (here with "measured", which this page sends only when asked), until a page
// load starts again, and only while the page can be seen.
TEST (WebViewDisplay, DragsAreTakenOnlyWhileThePageListensAndCanBeSeen)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder, "measured");
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    pumpFor (200);
    EXPECT_FALSE (s.view->isInterestedInFileDrag ({ "/tmp/a.wav" })) << "taken before the page said it listens";

    // A source that looks for the innermost window taking drops reaches the helper's own window,
    // which answers by the same rule.
    ASSERT_NE (s.host.getPeer(), nullptr);
    const auto helperWindow = e2e::descendantOfClass ((unsigned long) (std::uintptr_t) s.host.getPeer()->getNativeHandle(),
                                                      "tavrin-web-helper");
    ASSERT_NE (helperWindow, 0u) << "no helper window inside the view's";
    const auto helperPoint = e2e::windowBounds (helperWindow).getCentre();
    EXPECT_FALSE (e2e::dropUriList (helperWindow, helperPoint, "file:///tmp/a.wav\r\n", 5000))
        << "the helper's window took a drop before the page said it listens";

    s.view->emitEventIfBrowserIsVisible ("measure", object ({}));
    ASSERT_TRUE (s.waitFor ("measured", 1));
    EXPECT_TRUE (s.view->isInterestedInFileDrag ({ "/tmp/a.wav" }));
    EXPECT_TRUE (s.view->isInterestedInTextDrag ("/tmp/a.wav"));
    EXPECT_TRUE (e2e::dropUriList (helperWindow, helperPoint, "file:///tmp/a.wav\r\n", 5000))
        << "the helper's window refused a drop once the page listens";

    s.frame.setVisible (false);
    EXPECT_FALSE (s.view->isInterestedInFileDrag ({ "/tmp/a.wav" })) << "taken while out of sight";
    s.frame.setVisible (true);
    EXPECT_TRUE (pumpUntil ([&] { return s.view->isInterestedInFileDrag ({ "/tmp/a.wav" }); }, 15000));

    // The page loads again: until it says it listens, drags are refused.
    s.view->emitEventIfBrowserIsVisible ("leave", object ({ { "how", "location" }, { "url", WebView::getResourceProviderRoot() } }));
    ASSERT_TRUE (s.waitFor ("ready", 2, 60000));
    pumpFor (200);
    EXPECT_FALSE (s.view->isInterestedInFileDrag ({ "/tmp/a.wav" })) << "taken by a page loaded again before it listened";
    EXPECT_FALSE (e2e::dropUriList (helperWindow, helperPoint, "file:///tmp/a.wav\r\n", 5000))
        << "the helper's window took a drop for a page loaded again before it listened";
}

// Every drag the page heard of ends for it in a drop or a leave, and at once. A source that declines
// to hand its data over ends in a drop that carries nothing (the page says it could not read it).
// A drag whose end the page cannot be told when it comes (the page has gone out of sight meanwhile)
// is told "leave" as soon as the page is shown again: whether the window could not pass the drop
// on, refused the drag as it moved, or the drag was over the helper's own window.
TEST (WebViewDisplay, EveryDragThePageHeardOfEndsInADropOrALeave)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    ASSERT_NE (s.host.getPeer(), nullptr);
    const auto window = (unsigned long) (std::uintptr_t) s.host.getPeer()->getNativeHandle();
    const auto helperWindow = e2e::descendantOfClass (window, "tavrin-web-helper");
    ASSERT_NE (helperWindow, 0u) << "no helper window inside the view's";

    // The page goes out of sight once it has heard of the drag.
    std::size_t before = 0;
    auto hide = [&]
    {
        EXPECT_TRUE (s.waitFor ("dragged", before + 1, 3000)) << "the page never heard the drag come";
        s.frame.setVisible (false);
        pumpFor (300);
    };
    const auto* uri = "file:///tmp/a.wav\r\n";
    const auto* nothing = R"({"type":"drop","uriList":"","text":""})";
    const auto* enter = R"({"type":"enter"})";
    const auto* leave = R"({"type":"leave"})";

    struct Case { const char* what; unsigned long target; e2e::DropSteps steps; std::vector<const char*> heard; };
    const Case cases[] = {
        { "a source that declines, over the window", window, { true, {}, false }, { enter, nothing } },
        { "a source that declines, over the helper's window", helperWindow, { true, {}, false }, { enter, leave, nothing } },
        { "a drop the window cannot pass on", window, { false, hide, false }, { enter, leave } },
        { "a drag the window refuses as it moves", window, { false, hide, true }, { enter, leave } },
        { "a drag over the helper's window", helperWindow, { false, hide, true }, { enter, leave } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        before = s.count ("dragged");
        const auto point = e2e::windowBounds (c.target).getCentre();
        const auto started = nowMs();

        EXPECT_FALSE (e2e::dropUriList (c.target, point, uri, 3000, c.steps)) << "the source heard the drop taken";
        if (! c.steps.whileOver)
            printFigure (std::string (c.what) + ": from the drag's start to the source's answer", nowMs() - started, "ms");

        // Whatever comes late reaches a page still out of sight.
        pumpFor (500);
        s.frame.setVisible (true);
        EXPECT_TRUE (s.waitFor ("dragged", before + c.heard.size(), 3000)) << "the page never heard the drag end";
        pumpFor (300);

        std::vector<std::string> heard, expected;
        for (auto i = before; i < s.count ("dragged"); ++i)
            heard.push_back (juce::JSON::toString (s.events["dragged"][i], true).toStdString());
        for (auto* e : c.heard)
            expected.push_back (juce::JSON::toString (juce::JSON::parse (e), true).toStdString());
        EXPECT_EQ (heard, expected);
        ASSERT_TRUE (pumpUntil ([&] { return s.view->isPageVisible(); }, 15000));
    }
}

// The view shows only the app's own pages and hears only the bridge of the one in its top frame.
// The scheme handler would serve "tavrin://elsewhere/" the test page too (it goes by path), so only
// the view's navigation rules keep such a page, and its messages, out.
TEST (WebViewDisplay, PageCannotLeaveTheAppAndOnlyItsTopFrameIsHeard)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));

    for (auto* how : { "location", "link", "newWindowLink", "open" })
        s.view->emitEventIfBrowserIsVisible ("leave", object ({ { "how", how }, { "url", "tavrin://elsewhere/" } }));
    ASSERT_TRUE (s.waitFor ("opened", 1));
    EXPECT_FALSE ((bool) s.events["opened"][0].getProperty ("gotWindow", true)) << "a new window was made";

    // A frame on the app's origin is loaded, but its own posts are not the page's bridge; a frame
    // of another origin is not loaded at all.
    s.view->emitEventIfBrowserIsVisible ("addFrames", object ({ { "urls", juce::Array<juce::var> { "/frame.html", "tavrin://elsewhere/frame.html" } } }));
    ASSERT_TRUE (s.waitFor ("framed", 1)) << "the frame on the app's origin did not load";
    pumpFor (500);
    ASSERT_TRUE (s.echoes (7)) << "the page is gone";

    EXPECT_EQ (s.count ("ready"), 1u) << "a page started elsewhere";
    EXPECT_EQ (s.count ("framed"), 1u);
    for (auto& e : s.events["echoed"])
        EXPECT_NE ((int) e.getProperty ("n", 0), -99) << "a frame's own post was taken from " << e.getProperty ("origin", {}).toString();
    EXPECT_EQ (s.requestedPaths.joinIntoString (" "), "/ /frame.html") << "something was loaded from elsewhere";

    // Within its own origin the page may go where it likes: here it starts afresh.
    s.view->emitEventIfBrowserIsVisible ("leave", object ({ { "how", "location" }, { "url", "/?again" } }));
    ASSERT_TRUE (s.waitFor ("ready", 2, 60000));
    EXPECT_EQ (s.events["ready"][1].getProperty ("origin", {}).toString(), "tavrin://app");
    EXPECT_TRUE ((bool) s.events["ready"][1].getProperty ("hadBridge", false));
    EXPECT_TRUE (s.echoes (8));
}

TEST (WebViewDisplay, LocalStoragePersistsAndNothingIsLeftRunning)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    const auto value = juce::Uuid().toString();
    pid_t helper = -1;
    std::vector<pid_t> engineProcesses;

    {
        Session first (temp.folder);
        ASSERT_TRUE (first.waitFor ("ready", 1, 60000));
        EXPECT_TRUE (first.events["ready"][0].getProperty ("stored", 0).isVoid());
        first.view->emitEventIfBrowserIsVisible ("store", object ({ { "value", value } }));
        ASSERT_TRUE (first.waitFor ("stored", 1));

        helper = first.helperPid();
        ASSERT_GT (helper, 0);
        engineProcesses = childrenOf (helper);

        const auto t = nowMs();
        first.view.reset();
        printFigure ("closing the component", nowMs() - t, "ms");
    }

    // Closing does not wait for the helper, which goes a moment later; WebKit's own processes
    // follow it.
    EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 15000));
    EXPECT_TRUE (pumpUntil ([&] { return std::all_of (engineProcesses.begin(), engineProcesses.end(), processGone); }, 15000));

    Session second (temp.folder);
    ASSERT_TRUE (second.waitFor ("ready", 1, 60000));
    EXPECT_EQ (second.events["ready"][0].getProperty ("stored", {}).toString(), value);
}

// A helper that dies is replaced: the view drops the dead one's window (the fallback drawing shows
// meanwhile), starts a new helper and loads the page again, whose storage is still there.
TEST (WebViewDisplay, KilledHelperIsStartedAgainWithThePage)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    ASSERT_EQ (s.view->getNumChildComponents(), 1);
    ASSERT_TRUE (s.store ("tavrin.test", "kept"));

    const auto helper = s.helperPid();
    ASSERT_GT (helper, 0);
    const auto engineProcesses = childrenOf (helper);
    const auto killed = nowMs();
    ::kill (helper, SIGKILL);

    ASSERT_TRUE (pumpUntil ([&] { return ! s.view->isBrowserRunning(); }, 15000));
    EXPECT_EQ (s.view->getNumChildComponents(), 0) << "the dead helper's window is still embedded";
    EXPECT_FALSE (s.view->emitEventIfBrowserIsVisible ("echo", object ({ { "n", 1 } })));
    EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 15000)) << "the helper was not reaped";
    EXPECT_TRUE (pumpUntil ([&] { return std::all_of (engineProcesses.begin(), engineProcesses.end(), processGone); }, 15000));

    ASSERT_TRUE (s.waitFor ("ready", 2, 60000)) << "the page did not come back";
    printFigure ("helper killed to the page's \"ready\" in a new one", nowMs() - killed, "ms");
    EXPECT_NE (s.helperPid(), helper);
    EXPECT_EQ (s.view->getNumChildComponents(), 1);
    EXPECT_EQ (s.events["ready"][1].getProperty ("stored", {}).toString(), "kept");
    EXPECT_TRUE (s.echoes (2));
}

// A page out of sight costs nothing: the browser engine reports it hidden and runs no animation
// frames, and events for it are dropped; in sight again, it runs and hears events as before.
TEST (WebViewDisplay, PageOutOfSightIsHiddenFromTheEngineAndGetsNoEvents)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    ASSERT_TRUE (s.echoes (1));
    EXPECT_TRUE (s.view->isPageVisible());

    auto run = [] (const juce::StringArray& command)
    {
        juce::ChildProcess p;
        return p.start (command) && pumpUntil ([&] { return ! p.isRunning(); }, 15000) ? p.readAllProcessOutput() : juce::String();
    };
    // The window manager's frame around the window: what it unmaps to minimise the window or to
    // leave it on another workspace, without the window's owner being told.
    const auto window = juce::String ((juce::pointer_sized_uint) s.host.getWindowHandle());
    const auto parent = run ({ "xwininfo", "-tree", "-id", window }).fromFirstOccurrenceOf ("Parent window id:", false, false)
                                                                     .upToFirstOccurrenceOf ("\n", false, false).trim();
    const auto frame = parent.upToFirstOccurrenceOf (" ", false, false);
    ASSERT_TRUE (frame.startsWith ("0x") && ! parent.contains ("root window")) << "no window manager's frame: " << parent;
    auto visibility = [&] (std::size_t n) { return s.events["visibility"][n - 1]; };

    // The frame unmapped behind the component's back, then a parent component hidden by its owner.
    struct Case { const char* name; std::function<void()> hide, show; };
    const Case cases[] = {
        { "window manager's frame unmapped",
          [&] { run ({ "xdotool", "windowunmap", frame }); },
          [&] { run ({ "xdotool", "windowmap", frame }); } },
        { "parent component hidden",
          [&] { s.frame.setVisible (false); },
          [&] { s.frame.setVisible (true); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto seen = s.count ("visibility");
        const auto echoes = s.count ("echoed");

        c.hide();
        ASSERT_TRUE (s.waitFor ("visibility", seen + 1, 3000)) << "the page was never told it is hidden";
        EXPECT_TRUE ((bool) visibility (seen + 1).getProperty ("hidden", false));
        EXPECT_FALSE (s.view->isPageVisible());
        EXPECT_FALSE (s.view->emitEventIfBrowserIsVisible ("echo", object ({ { "n", -1 } })));
        pumpFor (500);
        EXPECT_EQ (s.count ("echoed"), echoes) << "an event reached a page out of sight";

        c.show();
        ASSERT_TRUE (s.waitFor ("visibility", seen + 2, 3000)) << "the page was never told it is shown again";
        const auto shown = visibility (seen + 2);
        EXPECT_FALSE ((bool) shown.getProperty ("hidden", true));
        EXPECT_LE ((int) shown.getProperty ("frames", 0) - (int) visibility (seen + 1).getProperty ("frames", 0), 1)
            << "animation frames ran while the page was out of sight";
        EXPECT_TRUE (s.view->isPageVisible());
        EXPECT_TRUE (s.echoes (2));
    }
}

//==============================================================================================
// Several views on one data folder: one helper serves them all, so their pages share one storage
// and none overwrites another's writes when it closes.
TEST (WebViewDisplay, OneHelperServesEveryViewOnAFolder)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    const auto socketFile = temp.folder.getChildFile ("helper.sock");
    pid_t helper = -1;
    std::vector<pid_t> engineProcesses;

    {
        auto first = std::make_unique<Session> (temp.folder);
        ASSERT_TRUE (first->waitFor ("ready", 1, 60000));
        const auto start = nowMs();
        auto second = std::make_unique<Session> (temp.folder);
        printFigure ("second view on the folder, building its component and window (joins the helper)", nowMs() - start, "ms");
        ASSERT_TRUE (second->waitFor ("ready", 1, 60000));
        printFigure ("second view on the folder, start to the page's first event", nowMs() - start, "ms");

        ASSERT_EQ (helpersOf (getpid()).size(), 1u) << "each view started its own helper";
        helper = first->helperPid();

        struct stat info {};
        ASSERT_EQ (::stat (socketFile.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISSOCK (info.st_mode));
        EXPECT_EQ (info.st_mode & 0777, 0600u) << "other users could reach the helper";

        // Each view's events and resource requests stay its own.
        ASSERT_TRUE (first->echoes (1));
        pumpFor (200);
        EXPECT_EQ (second->count ("echoed"), 0u);
        ASSERT_TRUE (second->echoes (2));
        EXPECT_EQ (first->count ("echoed"), 1u);
        EXPECT_TRUE (second->requestedPaths.contains ("/"));

        ASSERT_TRUE (first->store ("tavrin.first", "one"));
        ASSERT_TRUE (second->store ("tavrin.second", "two"));
        // A write reaches the other open page a moment later, as a storage event would.
        EXPECT_TRUE (pumpUntil ([&] { return second->read ({ "tavrin.first" }).getProperty ("tavrin.first", {}).toString() == "one"; }, 15000));

        // The view that started the helper closes first; the helper goes on serving the other.
        engineProcesses = childrenOf (helper);
        first.reset();
        EXPECT_FALSE (processGone (helper));
        EXPECT_TRUE (second->echoes (3));
        EXPECT_TRUE (second->view->isBrowserRunning());

        // The last view closing ends the helper, which takes its socket with it.
        const auto t = nowMs();
        second.reset();
        printFigure ("closing the last of two views", nowMs() - t, "ms");
    }

    EXPECT_TRUE (pumpUntil ([&] { return processGone (helper) && helpersOf (getpid()).empty(); }, 15000));
    EXPECT_FALSE (socketFile.exists());
    EXPECT_TRUE (pumpUntil ([&] { return std::all_of (engineProcesses.begin(), engineProcesses.end(), processGone); }, 15000));

    Session third (temp.folder);
    ASSERT_TRUE (third.waitFor ("ready", 1, 60000));
    const auto stored = third.read ({ "tavrin.first", "tavrin.second" });
    EXPECT_EQ (stored.getProperty ("tavrin.first", {}).toString(), "one");
    EXPECT_EQ (stored.getProperty ("tavrin.second", {}).toString(), "two");
}

// Run by ViewsOfTwoProcessesShareOneHelper in a process of its own.
TEST (WebViewSecondProcess, StoresAKeyThroughTheRunningHelper)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAVRIN_SECOND_VIEW_FOLDER", {});
    if (folder.isEmpty())
        GTEST_SKIP() << "started by WebViewDisplay.ViewsOfTwoProcessesShareOneHelper";

    Session s { juce::File (folder) };
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    EXPECT_EQ (s.helperPid(), -1) << "a second helper was started for the folder";
    EXPECT_EQ (s.read ({ "tavrin.standalone" }).getProperty ("tavrin.standalone", {}).toString(), "one");
    ASSERT_TRUE (s.store ("tavrin.plugin", "two"));
}

// The standalone and a plug-in open at once: the second process's view joins the first one's helper.
TEST (WebViewDisplay, ViewsOfTwoProcessesShareOneHelper)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;

    {
        Session first (temp.folder);
        ASSERT_TRUE (first.waitFor ("ready", 1, 60000));
        ASSERT_TRUE (first.store ("tavrin.standalone", "one"));
        const auto helper = first.helperPid();

        expectPassesInItsOwnProcess ("TAVRIN_SECOND_VIEW_FOLDER", temp.folder,
                                     "WebViewSecondProcess.StoresAKeyThroughTheRunningHelper", 30000);

        EXPECT_FALSE (processGone (helper));
        EXPECT_TRUE (first.echoes (1));
    }

    Session later (temp.folder);
    ASSERT_TRUE (later.waitFor ("ready", 1, 60000));
    EXPECT_EQ (later.read ({ "tavrin.plugin" }).getProperty ("tavrin.plugin", {}).toString(), "two");
}

// Run by ProcessesOpeningViewsAtOnceEndWithOneHelper, several at once.
TEST (WebViewSecondProcess, OpensAViewAlongsideOthers)
{
    const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("TAVRIN_RACE_FOLDER", {}));
    const auto marks = juce::File (juce::SystemStats::getEnvironmentVariable ("TAVRIN_RACE_MARKS", {}));
    const auto total = juce::SystemStats::getEnvironmentVariable ("TAVRIN_RACE_COUNT", "0").getIntValue();
    if (total <= 0)
        GTEST_SKIP() << "started by WebViewDisplay.ProcessesOpeningViewsAtOnceEndWithOneHelper";

    Session s (folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 20000));
    ASSERT_TRUE (s.store ("tavrin.race." + juce::String (getpid()), "here"));
    ASSERT_TRUE (marks.getChildFile ("ready-" + juce::String (getpid())).create());

    // Every view stays open until all are, so the helpers are counted while all run.
    ASSERT_TRUE (pumpUntil ([&] { return marks.getNumberOfChildFiles (juce::File::findFiles, "ready-*") >= total; }, 30000));
    EXPECT_EQ (helpersServing (folder), 1u);
    ASSERT_TRUE (marks.getChildFile ("counted-" + juce::String (getpid())).create());
    ASSERT_TRUE (pumpUntil ([&] { return marks.getNumberOfChildFiles (juce::File::findFiles, "counted-*") >= total; }, 30000));
}

// Several processes (a host with plug-in instances and the standalone) opening views at the same
// moment end with one helper, and every page's write survives them all closing.
TEST (WebViewDisplay, ProcessesOpeningViewsAtOnceEndWithOneHelper)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp, marks;
    constexpr int total = 3;

    setenv ("TAVRIN_RACE_FOLDER", temp.folder.getFullPathName().toRawUTF8(), 1);
    setenv ("TAVRIN_RACE_MARKS", marks.folder.getFullPathName().toRawUTF8(), 1);
    setenv ("TAVRIN_RACE_COUNT", juce::String (total).toRawUTF8(), 1);
    std::vector<std::unique_ptr<juce::ChildProcess>> others;
    for (int i = 0; i < total; ++i)
    {
        others.push_back (std::make_unique<juce::ChildProcess>());
        EXPECT_TRUE (others.back()->start (juce::StringArray { juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName(),
                                                               "--gtest_filter=WebViewSecondProcess.OpensAViewAlongsideOthers" }));
    }
    unsetenv ("TAVRIN_RACE_FOLDER");
    unsetenv ("TAVRIN_RACE_MARKS");
    unsetenv ("TAVRIN_RACE_COUNT");

    for (auto& other : others)
    {
        const auto output = other->readAllProcessOutput();
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    EXPECT_TRUE (pumpUntil ([&] { return helpersServing (temp.folder) == 0; }, 15000)) << "a helper outlived its views";
    EXPECT_FALSE (temp.folder.getChildFile ("helper.sock").exists());

    Session later (temp.folder);
    ASSERT_TRUE (later.waitFor ("ready", 1, 60000));
    juce::StringArray keys;
    for (const auto& f : marks.folder.findChildFiles (juce::File::findFiles, false, "ready-*"))
        keys.add ("tavrin.race." + f.getFileName().fromFirstOccurrenceOf ("-", false, false));
    ASSERT_EQ (keys.size(), total);
    const auto stored = later.read (keys);
    for (auto& k : keys)
        EXPECT_EQ (stored.getProperty (juce::Identifier (k), {}).toString(), "here") << k;
}

// A helper that crashed leaves its socket file behind; the next view replaces it.
TEST (WebViewDisplay, StaleSocketFileIsReplaced)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    const auto socketFile = temp.folder.getChildFile ("helper.sock");

    {
        const int s = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        socketFile.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        ASSERT_EQ (::bind (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        ::close (s);
        ASSERT_TRUE (socketFile.exists());
    }

    {
        Session s (temp.folder);
        ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
        EXPECT_GT (s.helperPid(), 0);

        Session t (temp.folder);
        ASSERT_TRUE (t.waitFor ("ready", 1, 60000));
        EXPECT_EQ (helpersOf (getpid()).size(), 1u);
    }

    EXPECT_TRUE (pumpUntil ([&] { return helpersOf (getpid()).empty(); }, 15000));
    EXPECT_FALSE (socketFile.exists());
}

//==============================================================================================
// The page's web process dying (killed, out of memory, a renderer fault) does not end the view: the
// helper loads the page again in a new one, the page says it is ready and works as before.
TEST (WebViewDisplay, KilledWebProcessReloadsThePage)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    ASSERT_TRUE (s.store ("tavrin.test", "kept"));

    const auto helper = s.helperPid();
    const auto webProcesses = childrenNamed (helper, "WebKitWebProcess");
    ASSERT_EQ (webProcesses.size(), 1u);

    const auto killed = nowMs();
    ::kill (webProcesses.front(), SIGKILL);
    ASSERT_TRUE (s.waitFor ("ready", 2, 60000)) << "the page was not loaded again";
    printFigure ("web process killed to the page's \"ready\" again", nowMs() - killed, "ms");

    EXPECT_EQ (s.helperPid(), helper);
    EXPECT_TRUE (s.view->isBrowserRunning());
    EXPECT_EQ (s.events["ready"][1].getProperty ("stored", {}).toString(), "kept");
    EXPECT_TRUE (s.echoes (1));
}

namespace
{
// A client of the folder's helper that speaks the protocol badly.
struct RawClient
{
    explicit RawClient (const juce::File& folder)
    {
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        folder.getChildFile (bridge::helperSocketName).getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~RawClient() { ::close (fd); }

    void send (const std::string& bytes) { (void) ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // True once the helper has closed this connection (everything it sent is read and dropped).
    bool closedByHelper()
    {
        char buffer[4096];
        for (;;)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }

    int fd = -1;
    bool connected = false;
};

std::string littleEndian (std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
    return s;
}
}

// One view's broken connection ends that connection only: the helper goes on serving the others.
TEST (WebViewDisplay, BrokenConnectionLeavesTheHelperServingOtherViews)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    Session s (temp.folder);
    ASSERT_TRUE (s.waitFor ("ready", 1, 60000));
    const auto helper = s.helperPid();

    bridge::Message open;
    open.type = bridge::MessageType::open;
    open.status = 1;

    const std::pair<const char*, std::string> breaks[] = {
        { "a frame no decoder accepts", bridge::encode (open) + std::string ("\xff\xff\xff\x7f junk") },
        { "a frame larger than any view sends", bridge::encode (open) + littleEndian (200u << 20) + std::string (1 << 16, 'x') },
        { "a frame of an unknown type", littleEndian (1) + std::string (1, '\x7e') },
    };

    for (auto& [what, bytes] : breaks)
    {
        RawClient client (temp.folder);
        ASSERT_TRUE (client.connected) << what;
        client.send (bytes);
        EXPECT_TRUE (pumpUntil ([&] { return client.closedByHelper(); }, 15000)) << what << ": connection kept";
        EXPECT_FALSE (processGone (helper)) << what << ": the helper ended";
        EXPECT_TRUE (s.echoes (1)) << what << ": the other view stopped working";
    }

    Session later (temp.folder);
    ASSERT_TRUE (later.waitFor ("ready", 1, 60000));
    EXPECT_TRUE (later.echoes (2));
    EXPECT_EQ (helpersOf (getpid()), std::vector<pid_t> { helper });
}

//==============================================================================================
namespace
{
std::vector<std::pair<Display*, int>> hostHandlerSaw;

// Stands for a host's own X error handler, like GDK's, which exits on any error.
int hostErrorHandler (Display* display, XErrorEvent* event)
{
    hostHandlerSaw.emplace_back (display, (int) event->error_code);
    return 0;
}
}

// Run by HostDestroyingTheWindowOfAViewIsNoErrorOfTheHost in a process of its own, so its error
// handler is the first one a web view finds, as a host's is.
TEST (WebViewSecondProcess, HostDestroysTheWindowHoldingAView)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAVRIN_FOREIGN_WINDOW_FOLDER", {});
    if (folder.isEmpty())
        GTEST_SKIP() << "started by WebViewDisplay.HostDestroyingTheWindowOfAViewIsNoErrorOfTheHost";

    XSetErrorHandler (hostErrorHandler);

    // The host's window, made on the host's own X connection; the editor's window sits inside it
    // as a plug-in's does.
    auto* host = XOpenDisplay (nullptr);
    ASSERT_NE (host, nullptr);
    const auto hostWindow = XCreateSimpleWindow (host, DefaultRootWindow (host), 0, 0, 900, 600, 0, 0, 0);
    XMapWindow (host, hostWindow);
    XSync (host, False);

    Session inForeignWindow { juce::File (folder) };
    inForeignWindow.host.removeFromDesktop();
    inForeignWindow.host.addToDesktop (0, (void*) (juce::pointer_sized_uint) hostWindow);
    inForeignWindow.host.setVisible (true);
    ASSERT_TRUE (inForeignWindow.waitFor ("ready", 1, 20000));

    Session other { juce::File (folder) };
    ASSERT_TRUE (other.waitFor ("ready", 1, 20000));
    const auto helper = other.helperPid() > 0 ? other.helperPid() : inForeignWindow.helperPid();

    // The host closes its window: the editor's window, the view's and the helper's plug go with it.
    XDestroyWindow (host, hostWindow);
    XSync (host, False);

    // Everything the editor then does addresses windows that are gone.
    const auto droppedBefore = bridge::droppedXErrors();
    inForeignWindow.frame.setSize (600, 400);
    inForeignWindow.view->setSize (600, 400);
    pumpFor (300);
    inForeignWindow.view.reset();
    pumpFor (300);
    inForeignWindow.host.removeFromDesktop();
    pumpFor (300);

    for (auto& [display, code] : hostHandlerSaw)
        ADD_FAILURE() << "the host's handler saw error " << code << (display == host ? " on its own connection" : " of the editor");
    EXPECT_GT (bridge::droppedXErrors(), droppedBefore) << "nothing was provoked";

    // An error on the host's own connection is still the host's.
    XMapWindow (host, 0x1fffffff);
    XSync (host, False);
    ASSERT_EQ (hostHandlerSaw.size(), 1u);
    EXPECT_EQ (hostHandlerSaw[0].first, host);
    XCloseDisplay (host);

    // The helper lost one plug and serves the other view as before.
    EXPECT_FALSE (processGone (helper));
    EXPECT_TRUE (other.echoes (1));
}

TEST (WebViewDisplay, HostDestroyingTheWindowOfAViewIsNoErrorOfTheHost)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;

    expectPassesInItsOwnProcess ("TAVRIN_FOREIGN_WINDOW_FOLDER", temp.folder,
                                 "WebViewSecondProcess.HostDestroysTheWindowHoldingAView", 60000);
}

//==============================================================================================
// A snapshot the view drops (here: no helper beside this program, so no page is ever embedded)
// leaves the waveform peaks owed, so the first snapshot a page receives carries them.
TEST (WebViewDisplay, SnapshotsTheViewDropsKeepThePeaksOwed)
{
    SKIP_WITHOUT_DISPLAY();
    TempFolder temp;
    const auto userHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    setenv ("HOME", temp.folder.getFullPathName().toRawUTF8(), 1);

    {
        TavrinProcessor processor;
        std::unique_ptr<TavrinEditor> editor (dynamic_cast<TavrinEditor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_TRUE (pumpUntil ([&] { return TavrinEditorProbe::webView (*editor) != nullptr && editor->isShowing(); }, 15000));
        ASSERT_FALSE (TavrinEditorProbe::webView (*editor)->isBrowserRunning());

        processor.loadDemo();
        for (int i = 0; i < 3; ++i)
            TavrinEditorProbe::tick (*editor);
        EXPECT_EQ (TavrinEditorProbe::lastSampleSeq (*editor), -1) << "the dropped snapshots took the peaks with them";

        // A snapshot built for delivery does carry them.
        const auto state = editor->buildState();
        EXPECT_EQ (state.getProperty ("sample", {}).getProperty ("peaks", {}).size(), 960);
        processor.editorBeingDeleted (editor.get());
    }

    setenv ("HOME", userHome.toRawUTF8(), 1);
}
