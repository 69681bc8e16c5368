// Message-thread cost of pushing a 20 KB "state" snapshot to the page: the bridge's JSON writer,
// the framing and the non-blocking socket write that the web view does for every push.
#include "editor/webview/BridgeJson.h"
#include "editor/webview/BridgeProtocol.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// A snapshot shaped like the editor's: 49 parameters, a sample object with 960 peak values
// (floats widened to doubles, as sent after a load) and the voice snapshot; about 20 KB of JSON.
// Without the peaks it is the snapshot sent on most ticks.
juce::var makeState (bool withPeaks = true)
{
    juce::Random random (7);
    auto* state = new juce::DynamicObject();
    for (int i = 0; i < 49; ++i)
        state->setProperty ("param" + juce::String (i), (double) random.nextFloat());

    auto* sample = new juce::DynamicObject();
    sample->setProperty ("loaded", true);
    sample->setProperty ("seq", 3);
    sample->setProperty ("name", "Kick 01.wav");
    juce::Array<juce::var> peaks;
    for (int i = 0; i < 480; ++i)
    {
        peaks.add ((double) -random.nextFloat());
        peaks.add ((double) random.nextFloat());
    }
    if (withPeaks)
        sample->setProperty ("peaks", peaks);
    state->setProperty ("sample", juce::var (sample));
    state->setProperty ("hostBpm", 120.0);

    auto* snap = new juce::DynamicObject();
    snap->setProperty ("stage", 2);
    snap->setProperty ("frac", 0.25);
    snap->setProperty ("level", 0.8);
    snap->setProperty ("playPos", 0.5);
    state->setProperty ("snap", juce::var (snap));
    return juce::var (state);
}

// With peaks (the snapshot after a sample change) and without (the usual snapshot between
// changes, about 1.5 KB).
void stateToJson (benchmark::State& st)
{
    const auto state = makeState (st.range (0) != 0);
    std::size_t bytes = 0;
    for (auto _ : st)
    {
        auto json = bridge::toJson (state);
        bytes = json.size();
        benchmark::DoNotOptimize (json);
    }
    st.counters["json_bytes"] = (double) bytes;
}
BENCHMARK (stateToJson)->ArgName ("peaks")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);

// The whole push as the component does it, into a socket that a reader drains like the helper.
void statePush (benchmark::State& st)
{
    const auto state = makeState();
    int pair[2];
    socketpair (AF_UNIX, SOCK_STREAM, 0, pair);

    std::atomic<bool> running { true };
    std::thread reader ([&]
    {
        char buffer[65536];
        while (::read (pair[1], buffer, sizeof (buffer)) > 0) {}
    });

    std::size_t blocked = 0;
    for (auto _ : st)
    {
        bridge::Message m;
        m.type = bridge::MessageType::emit;
        m.text = "state";
        m.body = bridge::toJson (state);
        const auto frame = bridge::encode (m);

        std::size_t pos = 0;
        while (pos < frame.size())
        {
            const auto n = ::send (pair[0], frame.data() + pos, frame.size() - pos, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                pos += (std::size_t) n;
            else
                ++blocked;   // the component would queue the rest for later instead
        }
    }

    running = false;
    ::close (pair[0]);
    reader.join();
    ::close (pair[1]);
    st.counters["full_socket_waits"] = (double) blocked;
}
BENCHMARK (statePush)->Unit (benchmark::kMicrosecond);

// Framing alone: what the helper does per received push before it calls WebKit.
void emitScript (benchmark::State& st)
{
    const auto json = bridge::toJson (makeState());
    for (auto _ : st)
    {
        auto script = bridge::buildEmitScript ("state", json);
        benchmark::DoNotOptimize (script);
    }
}
BENCHMARK (emitScript)->Unit (benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
