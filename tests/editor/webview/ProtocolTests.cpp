// Web view tests that need no display: framing, quoting of event data into script, the bridge's
// JSON, starting the helper process, and the component's behaviour when no browser runs.
#include "editor/webview/BridgeJson.h"
#include "editor/webview/BridgeProtocol.h"
#include "editor/webview/HelperProcess.h"
#include "editor/webview/WebView.h"

#include <gtest/gtest.h>

namespace juce
{
    // JUCE's own step of its Linux message loop (runDispatchLoopUntil is compiled out here).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <atomic>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
bridge::Message makeMessage (bridge::MessageType type)
{
    bridge::Message m;
    m.type = type;
    return m;
}

std::vector<bridge::Message> sampleMessages()
{
    std::vector<bridge::Message> all;

    auto nav = makeMessage (bridge::MessageType::navigate);
    nav.text = "tavrin://app/";
    all.push_back (nav);

    auto emit = makeMessage (bridge::MessageType::emit);
    emit.text = "state";
    emit.body = std::string (20000, 'x') + "\"\\\n";
    all.push_back (emit);

    auto res = makeMessage (bridge::MessageType::resource);
    res.requestId = 0xfffffffe;
    res.status = 404;
    res.text = "text/plain";
    res.header = "https://example.com";
    res.body = std::string ("\0\1\2binary", 9);
    all.push_back (res);

    auto zoom = makeMessage (bridge::MessageType::zoom);
    zoom.zoom = 1.25;
    all.push_back (zoom);

    auto hidden = makeMessage (bridge::MessageType::visibility);
    hidden.status = 0;
    all.push_back (hidden);

    auto ready = makeMessage (bridge::MessageType::ready);
    ready.window = 0x1234567890abcdefull;
    all.push_back (ready);

    auto event = makeMessage (bridge::MessageType::pageEvent);
    event.text = R"({"eventId":"param","payload":{"id":"volume","value":0.5}})";
    all.push_back (event);

    auto request = makeMessage (bridge::MessageType::resourceRequest);
    request.requestId = 7;
    request.text = "/index.html?x=1";
    all.push_back (request);

    auto empty = makeMessage (bridge::MessageType::emit);
    all.push_back (empty);

    auto open = makeMessage (bridge::MessageType::open);
    open.status = 1;
    open.text = "ready";
    all.push_back (open);

    auto closed = makeMessage (bridge::MessageType::closed);
    closed.status = 1;
    closed.processId = 0x7ffffffe;
    all.push_back (closed);

    auto drop = makeMessage (bridge::MessageType::fileDrag);
    drop.status = static_cast<std::uint32_t> (bridge::DragPhase::drop);
    drop.text = "file:///tmp/a%20b.wav\r\n";
    drop.body = "file:///tmp/a%20b.wav";
    all.push_back (drop);

    all.push_back (makeMessage (bridge::MessageType::pageLoading));

    return all;
}

// Uses EXPECT rather than ASSERT so that every differing field of one message is reported. The
// zoom field is compared exactly, so a double must come back bit for bit; 1.25 can be represented
// exactly and so leaves no rounding excuse.
void expectSame (const bridge::Message& a, const bridge::Message& b)
{
    EXPECT_EQ (a.type, b.type);
    EXPECT_EQ (a.requestId, b.requestId);
    EXPECT_EQ (a.status, b.status);
    EXPECT_EQ (a.window, b.window);
    EXPECT_EQ (a.zoom, b.zoom);
    EXPECT_EQ (a.processId, b.processId);
    EXPECT_EQ (a.text, b.text);
    EXPECT_EQ (a.header, b.header);
    EXPECT_EQ (a.body, b.body);
}

// Builds a frame by hand, without encode, so the tests can write contents that encode would never
// produce. The body is the type byte followed by the raw fields, and it is preceded by its length
// as four little-endian bytes. Example: type 1 with fields u32 (3) + "abc" makes a body of 1 + 4 +
// 3 = 8 bytes, so the header is 08 00 00 00.
std::string frameWithBody (std::uint8_t type, const std::string& fields)
{
    std::string body (1, static_cast<char> (type));
    body += fields;
    std::string frame;
    for (int i = 0; i < 4; ++i)
        frame.push_back (static_cast<char> ((body.size() >> (8 * i)) & 0xff));
    return frame + body;
}

// Runs JUCE's message loop one system message at a time until done() holds, and returns false if
// timeoutMs passes first. The component handles its socket and timers on the message thread, so
// nothing it does is seen without this loop. done() is checked before every step, so a condition
// that already holds returns at once.
bool pumpUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        // When the step reports that it handled nothing, the loop sleeps 1 ms so that waiting does
        // not spin a core.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// A stand-in for the browser helper: a shell script that writes prepared frames to the
// component and records everything the component sends back until it closes the socket.
struct ScriptedHelper
{
    // The script changes into no folder; it finds its own folder through $0, copies the prepared
    // frames to descriptor 3 (where the component's socket arrives), then runs the afterwards
    // command. By default that command records everything read from descriptor 3 into "received"
    // until the component closes its end. The frames file is created even when no frames are
    // given, so that cat has a file to read.
    explicit ScriptedHelper (const std::string& framesToSend, const char* afterwards = "cat <&3 > \"$dir/received\"")
    {
        folder.createDirectory();
        auto framesFile = folder.getChildFile ("frames");
        framesFile.create();
        if (! framesToSend.empty())
            framesFile.replaceWithData (framesToSend.data(), framesToSend.size());
        // The text is written as 8-bit text with "\n" line ends, so the shebang line carries no
        // carriage return that would break the interpreter path.
        script.replaceWithText ("#!/bin/sh\ndir=\"$(dirname \"$0\")\"\ncat \"$dir/frames\" >&3\n"
                                + juce::String (afterwards) + "\n", false, false, "\n");
        // The component runs the script directly as a program, so it needs execute permission.
        script.setExecutePermission (true);
    }

    // Removes the folder together with everything the script and the component wrote in it, such
    // as frames, received, starts and data.
    ~ScriptedHelper() { folder.deleteRecursively(); }

    // Decodes whatever the script has recorded so far. A missing file gives no bytes and therefore
    // an empty result. A frame that has not fully arrived stops the loop at needMore and is left
    // out, so callers poll until the count they expect is reached.
    std::vector<bridge::Message> received() const
    {
        juce::MemoryBlock bytes;
        folder.getChildFile ("received").loadFileAsData (bytes);
        bridge::FrameDecoder decoder;
        decoder.append (static_cast<const char*> (bytes.getData()), bytes.getSize());
        std::vector<bridge::Message> all;
        bridge::Message m;
        while (decoder.next (m) == bridge::FrameDecoder::Result::message)
            all.push_back (m);
        return all;
    }

    // createTempFile picks an unused name and the constructor turns it into a directory. This
    // member must stay declared before script, because script is built from it during member
    // initialisation.
    juce::File folder = juce::File::createTempFile ("tavrin-fake-helper");
    juce::File script = folder.getChildFile ("helper.sh");
};

// Uses the same four-byte little-endian layout as a frame header, for writing lengths by hand.
// Example: u32 (100) gives the bytes 64 00 00 00.
std::string u32 (std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
    return s;
}
}

//==============================================================================================
TEST (WebViewFraming, EveryMessageSurvivesAnySplitOfTheStream)
{
    // Concatenates all the sample frames back to back, so frame boundaries fall at arbitrary
    // places inside the chunks below.
    const auto messages = sampleMessages();
    std::string stream;
    for (auto& m : messages)
        stream += bridge::encode (m);

    // Whole stream at once, one byte at a time, and random chunk sizes.
    std::mt19937 rng (7);
    // The first pass feeds the whole stream at once, the second one byte at a time, and the third
    // random chunks of 1 to 5000 bytes from a fixed seed, so that any failure can be repeated.
    for (int pass = 0; pass < 3; ++pass)
    {
        bridge::FrameDecoder decoder;
        std::vector<bridge::Message> decoded;
        std::size_t pos = 0;

        while (pos < stream.size())
        {
            std::size_t chunk = pass == 0 ? stream.size() : pass == 1 ? 1 : 1 + rng() % 5000;
            // Clamps the last chunk to the bytes that remain, so nothing is read past the end of
            // the stream.
            chunk = std::min (chunk, stream.size() - pos);
            decoder.append (stream.data() + pos, chunk);
            pos += chunk;

            bridge::Message m;
            bridge::FrameDecoder::Result r;
            // Takes every complete message after each append. Every chunk boundary, even one
            // inside a four-byte header or a string length, must then leave needMore and never
            // malformed.
            while ((r = decoder.next (m)) == bridge::FrameDecoder::Result::message)
                decoded.push_back (m);
            ASSERT_EQ (r, bridge::FrameDecoder::Result::needMore);
        }

        ASSERT_EQ (decoded.size(), messages.size()) << "pass " << pass;
        for (std::size_t i = 0; i < messages.size(); ++i)
            expectSame (decoded[i], messages[i]);
        // Nothing is left buffered once the last frame is taken, so every frame consumed exactly
        // the bytes its length named.
        EXPECT_EQ (decoder.bufferedBytes(), 0u);
    }
}

TEST (WebViewFraming, MalformedFramesAreRefusedAndStayRefused)
{
    struct Case { const char* what; std::string bytes; };
    // Each case is refused for a different reason. The zero length leaves no type byte. The
    // over-limit length is refused from the header alone, even though only one body byte follows.
    // The string of 100 claims more than its complete frame holds, so the verdict is malformed
    // rather than needMore. The three other cases leave the fields short or add trailing bytes.
    const std::vector<Case> cases {
        { "zero length",                u32 (0) },
        { "length above the limit",     u32 (bridge::maxFrameSize + 1) + "x" },
        { "unknown type",               frameWithBody (77, u32 (0)) },
        { "string longer than frame",   frameWithBody (1, u32 (100) + "abc") },
        { "bytes after the fields",     frameWithBody (1, u32 (3) + "abc" + "junk") },
        { "integer cut short",          frameWithBody (101, "\1\2\3") },
        { "second string missing",      frameWithBody (2, u32 (1) + "a") },
    };

    for (auto& c : cases)
    {
        bridge::FrameDecoder decoder;
        decoder.append (c.bytes.data(), c.bytes.size());
        // A valid frame after the bad one must not be read: the stream is out of step.
        const auto good = bridge::encode (makeMessage (bridge::MessageType::zoom));
        decoder.append (good.data(), good.size());

        bridge::Message m;
        // The second call is refused too. Once the decoder has refused a frame it stays refused,
        // and the good frame appended after the bad bytes is never returned.
        EXPECT_EQ (decoder.next (m), bridge::FrameDecoder::Result::malformed) << c.what;
        EXPECT_EQ (decoder.next (m), bridge::FrameDecoder::Result::malformed) << c.what;
    }
}

// The helper drops a page event too large for one frame instead of sending a frame that the
// component would take for a broken stream. Only the frame's header is needed to see the verdict.
TEST (WebViewFraming, PageEventsThatFitAreThoseTheDecoderTakes)
{
    auto small = makeMessage (bridge::MessageType::pageEvent);
    small.text = "{}";
    // The count of bytes, besides the text itself, that the frame's length field covers: the
    // encoded size minus the four-byte header and minus the text.
    const auto overhead = bridge::encode (small).size() - 4 - small.text.size();
    // The largest text whose frame length comes out at exactly maxFrameSize; one byte more goes
    // over the limit.
    const auto largest = static_cast<std::size_t> (bridge::maxFrameSize) - overhead;

    // Sends only the header, the type byte and the text's length, never the text itself. The
    // verdict therefore rests on the declared length alone: needMore means the decoder would wait
    // for the body, malformed means it refuses the length. No frame of several megabytes is ever
    // built.
    const auto verdictFor = [&] (std::size_t textBytes)
    {
        bridge::FrameDecoder decoder;
        const auto header = u32 (static_cast<std::uint32_t> (overhead + textBytes)) + std::string (1, static_cast<char> (bridge::MessageType::pageEvent))
                              + u32 (static_cast<std::uint32_t> (textBytes));
        decoder.append (header.data(), header.size());
        bridge::Message m;
        return decoder.next (m);
    };

    EXPECT_TRUE (bridge::pageEventFits (0));
    EXPECT_TRUE (bridge::pageEventFits (largest));
    EXPECT_EQ (verdictFor (largest), bridge::FrameDecoder::Result::needMore);
    EXPECT_FALSE (bridge::pageEventFits (largest + 1));
    EXPECT_EQ (verdictFor (largest + 1), bridge::FrameDecoder::Result::malformed);
    // Sizes whose frame length would not even fit the header's 32 bits.
    EXPECT_FALSE (bridge::pageEventFits (std::size_t (1) << 32));
    EXPECT_FALSE (bridge::pageEventFits (~std::size_t (0)));
}

TEST (WebViewFraming, PartialHeaderWaitsForMore)
{
    // Three bytes are less than the four-byte header, so the decoder must wait; the rest of the
    // frame then yields the message.
    const auto frame = bridge::encode (makeMessage (bridge::MessageType::navigate));
    bridge::FrameDecoder decoder;
    bridge::Message m;

    decoder.append (frame.data(), 3);
    EXPECT_EQ (decoder.next (m), bridge::FrameDecoder::Result::needMore);
    decoder.append (frame.data() + 3, frame.size() - 3);
    EXPECT_EQ (decoder.next (m), bridge::FrameDecoder::Result::message);
    EXPECT_EQ (m.type, bridge::MessageType::navigate);
}

//==============================================================================================
TEST (WebViewQuoting, LiteralsArePureAsciiAndHoldTheExactText)
{
    const std::vector<std::pair<std::string, std::string>> table {
        { "plain",                         "\"plain\"" },
        { "",                              "\"\"" },
        { "a\"b\\c",                       "\"a\\\"b\\\\c\"" },
        { "line\nbreak\r\t",               "\"line\\u000abreak\\u000d\\u0009\"" },
        { "</script><b>",                  "\"\\u003c/script>\\u003cb>\"" },
        { "\xe2\x80\xa8\xe2\x80\xa9",      "\"\\u2028\\u2029\"" },
        { "\xc3\xa9",                      "\"\\u00e9\"" },
        { "\xf0\x9f\x8e\xb9",              "\"\\ud83c\\udfb9\"" },
        { std::string ("nul\0x", 5),       "\"nul\\u0000x\"" },
        { "\xff\xc3",                      "\"\\ufffd\\ufffd\"" },          // invalid and truncated
        { "\xc0\xaf",                      "\"\\ufffd\\ufffd\"" },          // overlong '/'
        { "\xed\xa0\x80",                  "\"\\ufffd\\ufffd\\ufffd\"" },   // encoded surrogate
        { "\x7f",                          "\"\\u007f\"" },
    };

    for (auto& [input, expected] : table)
        EXPECT_EQ (bridge::jsStringLiteral (input), expected) << input;
}

TEST (WebViewQuoting, RandomTextRoundTripsThroughTheLiteral)
{
    // Reads the literal back the way a JavaScript engine does (escapes, surrogate pairs).
    auto decode = [] (const std::string& literal)
    {
        std::u32string out;
        // Starts after the opening quote and stops before the closing one.
        for (std::size_t i = 1; i + 1 < literal.size(); ++i)
        {
            if (literal[i] != '\\') { out.push_back (static_cast<char32_t> (literal[i])); continue; }
            const char e = literal[++i];
            if (e != 'u') { out.push_back (static_cast<char32_t> (e)); continue; }
            auto unit = static_cast<char32_t> (std::stoul (literal.substr (i + 1, 4), nullptr, 16));
            i += 4;
            if (unit >= 0xdc00 && unit < 0xe000 && ! out.empty() && out.back() >= 0xd800 && out.back() < 0xdc00)
                out.back() = 0x10000 + ((out.back() - 0xd800) << 10) + (unit - 0xdc00);
            else
                out.push_back (unit);
        }
        return out;
    };

    // 300 strings of 0 to 39 characters each, from a fixed seed. The four kinds of pick give ASCII
    // (NUL and controls included), characters from 0x80 up to 0xd07f (below the surrogate range,
    // so no lone surrogate is ever made), characters from 0x10000 up to 0x10ffff, and
    // U+2028/U+2029.
    std::mt19937 rng (11);
    for (int round = 0; round < 300; ++round)
    {
        std::u32string text;
        const auto length = rng() % 40;
        for (std::size_t i = 0; i < length; ++i)
        {
            const auto pick = rng() % 4;
            text.push_back (pick == 0 ? static_cast<char32_t> (rng() % 0x80)
                          : pick == 1 ? static_cast<char32_t> (0x80 + rng() % 0xd000)
                          : pick == 2 ? static_cast<char32_t> (0x10000 + rng() % 0x100000)
                                      : static_cast<char32_t> (0x2028 + rng() % 2));
        }

        // Goes through juce::String to turn the UTF-32 text into UTF-8. A NUL in the text ends the
        // conversion there.
        const auto utf8 = juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.c_str()))).toStdString();
        const auto literal = bridge::jsStringLiteral (std::string (utf8.data(), utf8.size()));

        // Every byte of the literal must be printable ASCII (0x20 to 0x7e). Otherwise the literal
        // could not be placed in a script whatever that script's encoding.
        for (auto ch : literal)
            ASSERT_TRUE (static_cast<unsigned char> (ch) >= 0x20 && static_cast<unsigned char> (ch) < 0x7f);

        // NUL ends a juce::String, so compare only what went in.
        const auto expected = std::u32string (text.c_str());
        ASSERT_EQ (decode (literal), expected) << literal;
    }
}

TEST (WebViewQuoting, EmitScriptPassesIdAndPayloadAsStrings)
{
    // Both the id and the payload JSON are passed as string literals, so the payload is never
    // parsed as script; the page receives it as text. The && guard means nothing is called while
    // window.__JUCE__ is not set.
    EXPECT_EQ (bridge::buildEmitScript ("state", R"({"a":"q\"x"})"),
               R"(window.__JUCE__&&window.__JUCE__.backend.emitByBackend("state","{\"a\":\"q\\\"x\"}"))");

    // Text that tries to close the string and call something stays inside the literal.
    const auto script = bridge::buildEmitScript ("x\");alert(1);(\"", "\");alert(2);//");
    // Each quote inside the arguments is preceded by a backslash, so each literal ends only at its
    // own closing quote and the injected calls stay plain text.
    EXPECT_EQ (script, R"(window.__JUCE__&&window.__JUCE__.backend.emitByBackend("x\");alert(1);(\"","\");alert(2);//"))");
}

TEST (WebViewQuoting, ResourcePathKeepsPathAndQueryOnly)
{
    // The scheme and authority are removed, the query is kept, the fragment is dropped and case is
    // kept. No slash is added when the URI has none. Text that is not a URI gives an empty path.
    const std::vector<std::pair<std::string, std::string>> table {
        { "tavrin://app/",                  "/" },
        { "tavrin://app",                   "" },
        { "tavrin://app/index.html",        "/index.html" },
        { "tavrin://app/index.html?x=1",    "/index.html?x=1" },
        { "tavrin://app/?v=2",              "/?v=2" },
        { "tavrin://app?v=2",               "?v=2" },
        { "tavrin://app/a/b.js#frag",       "/a/b.js" },
        { "tavrin://app/INDEX.HTML",        "/INDEX.HTML" },
        { "not a uri",                      "" },
    };

    for (auto& [uri, path] : table)
        EXPECT_EQ (bridge::resourcePathFromUri (uri), path) << uri;
}

// The view may show, and take messages from, only pages of the app's own origin.
TEST (WebViewQuoting, OnlyTheAppsOwnOriginIsTheApp)
{
    // Only an exact, case-sensitive authority counts, with no port, no user part and no longer
    // host, and the scheme must be followed by "//". The root URI appearing later in some other
    // URI does not count. A query or fragment straight after the authority still counts.
    const std::vector<std::pair<std::string, bool>> table {
        { "tavrin://app/",                  true },
        { "tavrin://app",                   true },
        { "tavrin://app/index.html?x=1#f",  true },
        { "tavrin://app?v=2",               true },
        { "tavrin://app#top",               true },
        { "tavrin://app.example/",          false },
        { "tavrin://app:80/",               false },
        { "tavrin://app@evil.example/",     false },
        { "tavrin://APP/",                  false },
        { "tavrin://other/",                false },
        { "tavrin:app/",                    false },
        { "https://app/",                   false },
        { "https://example.com/tavrin://app/", false },
        { "data:text/html,tavrin://app/",   false },
        { "about:blank",                    false },
        { "",                               false },
    };

    for (auto& [uri, app] : table)
        EXPECT_EQ (bridge::isAppUri (uri), app) << uri;
}

// A path as the framework's drop gives it, made a file URI again: the page decodes it back to the
// same path.
TEST (WebViewQuoting, FileUrisEncodeEveryByteButUnreservedOnesAndSlashes)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/tmp/Kick One.wav", "file:///tmp/Kick%20One.wav" },
        { "/home/u/s\xc3\xa9.aiff", "file:///home/u/s%C3%A9.aiff" },
        { "/a/#1 (x)%+;?&=:@'!*,$.wav", "file:///a/%231%20%28x%29%25%2B%3B%3F%26%3D%3A%40%27%21%2A%2C%24.wav" },
        { "/line\nbreak\r.wav", "file:///line%0Abreak%0D.wav" },
        { "/-._~AZaz09/", "file:///-._~AZaz09/" },
        // A URI naming another machine reaches the framework's drop as "host/path".
        { "server/share/a.wav", "file://server/share/a.wav" },
        { "", "file://" },
    };

    for (auto& [path, uri] : cases)
        EXPECT_EQ (bridge::fileUriFromPath (path), uri) << path;
}

// The path a drop names, read as the page reads it, which decides whether a drag's source hears
// its drop taken: the first entry of the URI list (or of the text when there is none); a file URI
// of this machine decoded, a plain path as it is, anything of another scheme or machine nothing.
TEST (WebViewQuoting, DroppedTextNamesAPathAsThePageReadsIt)
{
    struct Case { std::string uriList, text, path; };
    // These rows show the rules. Comment and blank lines of the URI list are skipped. A localhost
    // authority is accepted. The scheme is matched without regard to case. The text is used only
    // when the list is empty, and is trimmed first. Only the first entry counts, so a first entry
    // of another scheme gives nothing even when a file entry follows. Bad escapes, decoded bytes
    // that are not valid UTF-8, a zero byte, and raw bytes that are not UTF-8 in the list or the
    // text all give an empty path. A Windows-style path passes through unchanged.
    const Case cases[] = {
        { "file:///tmp/a%20b.wav\r\n", "", "/tmp/a b.wav" },
        { "# comment\r\n\r\nfile://localhost/x/k.wav\r\nfile:///y.wav", "", "/x/k.wav" },
        { "FILE:///tmp/k.wav", "", "/tmp/k.wav" },
        { "", "  /x/y.ogg  ", "/x/y.ogg" },
        { "", "file:///from/text.wav", "/from/text.wav" },
        { "file:///list.wav", "/text.wav", "/list.wav" },
        { "file://server/share/a.wav", "", "" },
        { "http://example.com/kick.wav", "", "" },
        { "", "smb://server/share/kick.wav", "" },
        { "https://example.com/a.wav\r\nfile:///b.wav", "", "" },
        { "file:///bad%2escape%zz.wav", "", "" },
        { "file:///cut%2", "", "" },
        { "C:\\samples\\k.wav", "", "C:\\samples\\k.wav" },
        // A path is carried as text: one that is not UTF-8 (a file manager sends a Latin-1 name
        // byte by byte) or holds a zero byte names no file here.
        { "file:///tmp/caf%C3%A9.wav", "", "/tmp/caf\xc3\xa9.wav" },
        { "file:///tmp/%F0%9F%A5%81.wav", "", "/tmp/\xf0\x9f\xa5\x81.wav" },
        { "file:///tmp/caf%E9.wav\r\n", "", "" },
        { "file:///tmp/caf%C3.wav", "", "" },
        { "file:///tmp/%C0%AF.wav", "", "" },
        { "file:///tmp/%ED%A0%80.wav", "", "" },
        { "file:///tmp/%F4%90%80%80.wav", "", "" },
        { "file:///tmp/a%00b.wav", "", "" },
        { "file:///tmp/caf\xe9.wav", "", "" },
        { "", "/tmp/caf\xe9.wav", "" },
        { "", std::string ("/tmp/a\0b.wav", 12), "" },
        { "# only a comment\r\n", "", "" },
        { "", "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (bridge::droppedPath (c.uriList, c.text), c.path) << c.uriList << " | " << c.text;

    // The extension is matched without regard to case. A name that is only an extension without a
    // dot, or one that ends in a slash, is not an audio file, and neither is an empty name.
    const std::pair<const char*, bool> names[] = {
        { "/a/K.WAV", true }, { "b.aiff", true }, { "c.m4a", true }, { "notes.txt", false },
        { "wav", false }, { "/a.wav/", false }, { "", false },
    };
    for (auto& [name, audio] : names)
        EXPECT_EQ (bridge::isAudioFileName (name), audio) << name;
}

// A whole folder's URI list is cut to its first entry, never emptied.
TEST (WebViewQuoting, TheFirstEntryOfALongListIsKept)
{
    // Grows the list until it is longer than maxDropText, so firstDropEntry must find the first
    // entry of a list that is over the limit. The leading comment line must be skipped, not
    // returned.
    std::string list = "# from a file manager\r\nfile:///sounds/first.wav\r\n";
    while (list.size() <= bridge::maxDropText)
        list += "file:///sounds/another.wav\r\n";

    EXPECT_EQ (bridge::firstDropEntry (list), "file:///sounds/first.wav");
    // Lines ending in a bare "\n" work too, and the blank lines before the entry are skipped. A
    // list of comments alone gives an empty entry.
    EXPECT_EQ (bridge::firstDropEntry ("\n\n/a.wav"), "/a.wav");
    EXPECT_EQ (bridge::firstDropEntry ("#x\n#y"), "");
}

//==============================================================================================
TEST (WebViewJson, WritesStrictJsonThatPagesCanParse)
{
    // Raw DynamicObject pointers are given to juce::var, which counts references to them, so the
    // test deletes nothing. Adding "z" before "a" shows that keys are written in insertion order,
    // not sorted.
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("z", 1);
    inner->setProperty ("a", juce::var());

    auto* object = new juce::DynamicObject();
    // The float 0.8 widened to a double is 0.800000011920929 with 15 significant digits, which is
    // how JUCE prints it.
    object->setProperty ("volume", (double) 0.8f);
    object->setProperty ("seq", 3);
    object->setProperty ("big", (juce::int64) 1 << 40);
    object->setProperty ("on", true);
    // NaN, infinity and the undefined var are each written as null, since strict JSON has no
    // literal for any of them.
    object->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    object->setProperty ("inf", std::numeric_limits<double>::infinity());
    object->setProperty ("undef", juce::var::undefined());
    object->setProperty ("name", juce::String ("K\"i\\c\nk\a\x7f") + juce::String::charToString (0x2028) + juce::String::fromUTF8 ("\xc3\xa9"));
    object->setProperty ("inner", juce::var (inner));
    object->setProperty ("list", juce::Array<juce::var> { -0.25, 0, "s" });
    object->setProperty ("empty", juce::Array<juce::var>());

    EXPECT_EQ (bridge::toJson (juce::var (object)),
               "{\"volume\":0.800000011920929,\"seq\":3,\"big\":1099511627776,\"on\":true,"
               "\"nan\":null,\"inf\":null,\"undef\":null,"
               "\"name\":\"K\\\"i\\\\c\\nk\\u0007\\u007f\xe2\x80\xa8\xc3\xa9\","
               "\"inner\":{\"z\":1,\"a\":null},\"list\":[-0.25,0,\"s\"],\"empty\":[]}");

    // A void var is written as null, and a plain string is written as a quoted JSON string.
    EXPECT_EQ (bridge::toJson (juce::var()), "null");
    EXPECT_EQ (bridge::toJson (juce::var ("text")), "\"text\"");
}

TEST (WebViewJson, NumbersAreWrittenExactlyAsJuceWritesThem)
{
    // Fixed edge values are followed by 20000 random values with magnitudes from 1e-7 to 1e7 and
    // by 2000 floats widened to double. Each must match juce::var's own text exactly, so that a
    // number written by the bridge reads the same as one JUCE writes elsewhere.
    // 0.99999999999999999 rounds to the double 1.0.
    std::vector<double> values { 0.8f, -0.25, 0.1, 1.0 / 3.0, 123456.789, 999999.5, 1.0e6, 1.0e-5, 1.5e-5,
                                 2.0e-4, 0.0, -0.0, 7.0, -120.0, 1.0e300, 5.0e-324, 0.99999999999999999 };
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> exponent (-7.0, 7.0), unit (-1.0, 1.0);
    for (int i = 0; i < 20000; ++i)
        values.push_back (unit (rng) * std::pow (10.0, exponent (rng)));
    for (int i = 0; i < 2000; ++i)
        values.push_back ((double) (float) unit (rng));

    for (auto d : values)
        ASSERT_EQ (bridge::toJson (d), juce::var (d).toString().toStdString()) << d;
}

//==============================================================================================
TEST (WebViewHelperProcess, ChildGetsOnlyItsSocketAndStandardDescriptors)
{
    // A descriptor the host left inheritable must not reach the helper; a listener passed on
    // arrives as descriptor 4.
    const int leaked = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (leaked, 0);
    // The listener has close-on-exec set and is still expected as descriptor 4, so spawnWithSocket
    // must place it in the child itself. The /dev/null descriptor opened without close-on-exec
    // would survive a plain exec, and it must be absent from both listings.
    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (listener, 0);

    // The child echoes its socket back to it, and its descriptors are read from outside once the
    // echo shows it running: a listing made inside it would show what the listing itself opens.
    for (auto [passed, expected] : { std::pair<int, const char*> { -1, "0 1 2 3" }, { listener, "0 1 2 3 4" } })
    {
        // exec makes cat replace the shell, so the child's descriptor listing is cat's own. cat
        // copies what arrives on its socket back into the same socket.
        auto child = bridge::spawnWithSocket ("/bin/sh", { "-c", "exec cat <&3 >&3" }, passed);
        ASSERT_GT (child.pid, 0);

        ASSERT_EQ (::write (child.socket, "x\n", 2), 2);
        std::string echo;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        // Reads until the echoed newline arrives, the child closes its end, or 30 seconds pass. A
        // failed read, such as one that would block, waits 2 ms and tries again.
        while (echo.find ('\n') == std::string::npos && juce::Time::getMillisecondCounter() < deadline)
        {
            char buffer[16];
            const auto n = ::read (child.socket, buffer, sizeof (buffer));
            if (n > 0)
                echo.append (buffer, static_cast<std::size_t> (n));
            else if (n == 0)
                break;
            else
                juce::Thread::sleep (2);
        }
        ASSERT_EQ (echo, "x\n");

        std::vector<int> open;
        // Lists /proc/<pid>/fd from this process. Entries starting with '.' are the directory's
        // own entries, not descriptors.
        if (auto* dir = ::opendir (("/proc/" + std::to_string (child.pid) + "/fd").c_str()))
        {
            while (auto* entry = ::readdir (dir))
                if (entry->d_name[0] != '.')
                    open.push_back (std::atoi (entry->d_name));
            ::closedir (dir);
        }
        std::sort (open.begin(), open.end());
        juce::StringArray listed;
        for (auto fd : open)
            listed.add (juce::String (fd));
        EXPECT_EQ (listed.joinIntoString (" ").toStdString(), std::string (expected));

        ::close (child.socket);
        // Closing the socket ends cat's input, so it exits, and reapChild collects it within a
        // 1000 ms grace time.
        bridge::reapChild (child.pid, 1000);
        EXPECT_TRUE (bridge::hasExited (child.pid));
    }

    ::close (leaked);
    ::close (listener);
}

TEST (WebViewHelperProcess, MissingProgramAndStubbornChildAreHandled)
{
    // A program that cannot be started is reported as pid -1 rather than as a child that exits at
    // once.
    EXPECT_EQ (bridge::spawnWithSocket ("/nonexistent/tavrin-web-helper", {}).pid, -1);

    // A child that ignores its socket closing is killed after the grace time, not waited on forever.
    auto child = bridge::spawnWithSocket ("/bin/sh", { "-c", "exec sleep 30" });
    ASSERT_GT (child.pid, 0);
    ::close (child.socket);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    bridge::reapChild (child.pid, 100);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1500.0);
    EXPECT_TRUE (bridge::hasExited (child.pid));
}

// Many views of several processes asking for the folder's helper at the same moment: exactly one
// starts it, the rest connect to it. The stand-in helper only keeps the listener it was given,
// which is enough for connections to be taken into its backlog.
TEST (WebViewHelperProcess, SimultaneousRequestsStartOneHelperPerFolder)
{
    const auto folder = juce::File::createTempFile ("tavrin-shared-helper");
    folder.createDirectory();
    const auto script = folder.getChildFile ("helper.sh");
    // Execs sleep, so the process keeps the listening descriptor it was handed for 10 seconds
    // without ever accepting from it.
    script.replaceWithText ("#!/bin/sh\nexec sleep 10\n", false, false, "\n");
    script.setExecutePermission (true);

    // A short folder holding a socket file left by a helper that died, which does not count as a
    // helper, and a folder whose socket path is longer than a socket address can hold.
    struct Case { juce::String name; bool staleSocket; };
    // "long folder " repeated ten times adds 120 characters to the temp path, which makes the
    // socket path longer than the 108-byte sun_path of a Linux socket address.
    for (const auto& c : { Case { "data", true }, Case { juce::String::repeatedString ("long folder ", 10), false } })
    {
        const auto data = folder.getChildFile (c.name);
        data.createDirectory();

        if (c.staleSocket)
        {
            const int s = ::socket (AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            data.getChildFile ("helper.sock").getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
            // Binding creates the socket file. Closing the socket then leaves the file in place
            // with no process listening on it, so a connect to that path is refused.
            ASSERT_EQ (::bind (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
            ::close (s);
        }

        constexpr int requests = 12;
        std::vector<bridge::HelperConnection> results (requests);
        // Each thread counts itself down, then spins until the count reaches zero, so that all
        // twelve calls start as close together as possible.
        std::atomic<int> waiting { requests };
        std::vector<std::thread> threads;
        for (int i = 0; i < requests; ++i)
            threads.emplace_back ([&, i]
            {
                for (--waiting; waiting > 0;) {}
                // A busy folder is tried again, as the component does from its timer.
                do
                    results[(size_t) i] = bridge::connectOrSpawn (script.getFullPathName().toStdString(),
                                                                  data.getFullPathName().toStdString());
                while (results[(size_t) i].busy);
            });
        for (auto& t : threads)
            t.join();

        // A result with a pid started the helper, and a result with only a socket connected to an
        // existing helper. Every result must hold a socket, and exactly one must have started the
        // helper.
        int started = 0, connected = 0;
        pid_t helper = -1;
        for (auto& r : results)
        {
            EXPECT_GE (r.socket, 0);
            if (r.pid > 0) { ++started; helper = r.pid; }
            else if (r.socket >= 0) ++connected;
        }
        EXPECT_EQ (started, 1) << c.name;
        EXPECT_EQ (connected, requests - 1) << c.name;

        struct stat info {};
        // The socket file must exist at that very path, in the long-folder case too, with mode
        // 0600 so that only its owner can connect.
        ASSERT_EQ (::stat (data.getChildFile ("helper.sock").getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u);

        for (auto& r : results)
        {
            if (r.socket >= 0)
                ::close (r.socket);
            if (r.pid > 0)
            {
                // A grace time of zero kills the sleeping helper straight away instead of waiting
                // out its 10 seconds.
                bridge::reapChild (r.pid, 0);
                bridge::forgetChild (r.pid);
            }
        }
        EXPECT_TRUE (bridge::hasExited (helper));
    }

    folder.deleteRecursively();
}

//==============================================================================================
TEST (WebViewWithoutBrowser, MissingHelperLeavesAWorkingComponent)
{
    int events = 0;

    // The helper path points at nothing, so no browser can start. A listener for dropPath is
    // registered to prove that it is never called.
    WebView view (WebView::Options()
                      .withNativeIntegrationEnabled()
                      .withHelperExecutable (juce::File ("/nonexistent/tavrin-web-helper"))
                      .withEventListener ("dropPath", [&] (const juce::var&) { ++events; }));

    EXPECT_FALSE (view.isBrowserRunning());
    // Navigation, emitting and resizing must all be accepted without a browser and without
    // failing. The emit reports false because there is no visible page to receive it.
    view.goToURL (WebView::getResourceProviderRoot());
    EXPECT_FALSE (view.emitEventIfBrowserIsVisible ("state", juce::var (new juce::DynamicObject())));
    view.setSize (900, 600);

    // With no page to hand them to, drags are not taken, and a drop that comes all the same does
    // nothing.
    EXPECT_FALSE (view.isInterestedInFileDrag ({ "/tmp/a.wav" }));
    EXPECT_FALSE (view.isInterestedInTextDrag ("/tmp/a.wav"));
    view.fileDragEnter ({ "/tmp/a.wav" }, 10, 10);
    view.filesDropped ({ "/tmp/a.wav" }, 10, 10);
    view.textDropped ("/tmp/a.wav", 10, 10);
    // The drag-enter and the two drops above must reach no listener while no page is running.
    EXPECT_EQ (events, 0);
}

TEST (WebViewWithoutBrowser, DefaultPlaces)
{
    // The resource root is the app URI that the page and the resource requests use.
    EXPECT_EQ (WebView::getResourceProviderRoot(), "tavrin://app/");

    // The test binary holds the component's code itself, so the helper is looked for beside it.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    EXPECT_EQ (WebView::getDefaultHelperExecutable(), self.getSiblingFile ("tavrin-web-helper"));

    // The data folder lies under the user's application data directory and ends in a fixed
    // three-level path.
    const auto data = WebView::getDefaultDataFolder();
    EXPECT_TRUE (data.isAChildOf (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)));
    EXPECT_TRUE (data.getFullPathName().endsWith ("Quendle Audio/Tavrin Sampler/WebView"));
}

//==============================================================================================
TEST (WebViewWithScriptedHelper, PageEventsReachListenersAndRequestsGetAnswers)
{
    // The frames are a param event, an event with an unknown id, text that is not JSON, two
    // resource requests, and finally ready. The page's frames are handled in the order they
    // arrive, so once ready has been seen every earlier frame has been dealt with too.
    std::string frames;
    auto event = makeMessage (bridge::MessageType::pageEvent);
    event.text = R"({"eventId":"param","payload":{"id":"volume","value":0.5}})";
    frames += bridge::encode (event);
    event.text = R"({"eventId":"unknown","payload":{}})";
    frames += bridge::encode (event);
    event.text = "not json";
    frames += bridge::encode (event);
    for (auto [id, path] : { std::pair<std::uint32_t, const char*> { 1, "/index.html?x=1" }, { 2, "/favicon.ico" } })
    {
        auto request = makeMessage (bridge::MessageType::resourceRequest);
        request.requestId = id;
        request.text = path;
        frames += bridge::encode (request);
    }
    event.text = R"({"eventId":"ready"})";
    frames += bridge::encode (event);

    ScriptedHelper helper (frames);
    std::vector<juce::var> params;
    juce::StringArray requested;
    int readies = 0;

    // The provider serves only /index.html, with any query ignored, and records each path it is
    // asked for. Every other path gets nullopt, which the view answers with a 404.
    auto view = std::make_unique<WebView> (WebView::Options()
        .withNativeIntegrationEnabled()
        .withHelperExecutable (helper.script)
        .withDataFolder (helper.folder.getChildFile ("data"))
        .withResourceProvider ([&] (const juce::String& path) -> std::optional<WebView::Resource>
        {
            requested.add (path);
            if (path.upToFirstOccurrenceOf ("?", false, false) != "/index.html")
                return std::nullopt;
            WebView::Resource r;
            r.data = { std::byte ('<'), std::byte ('p'), std::byte ('>') };
            r.mimeType = "text/html";
            return r;
        })
        .withEventListener ("param", [&] (const juce::var& p) { params.push_back (p); })
        .withEventListener ("ready", [&] (const juce::var&) { ++readies; }));

    // The helper is started as soon as the view is constructed, before any navigation.
    EXPECT_TRUE (view->isBrowserRunning());
    view->goToURL (WebView::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&] { return readies == 1; }, 5000));

    // Only the param event reached a listener. The unknown id and the text that is not JSON were
    // ignored, and they did not end the connection, since ready still arrived after them.
    ASSERT_EQ (params.size(), 1u);
    EXPECT_EQ (params[0].getProperty ("id", {}).toString(), "volume");
    EXPECT_EQ ((double) params[0].getProperty ("value", 0), 0.5);
    EXPECT_EQ (requested, juce::StringArray ({ "/index.html?x=1", "/favicon.ico" }));

    // Closing the component ends the stand-in (its read sees the socket close) and reaps it,
    // without waiting for it.
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    // Destroying the view closes its socket, which ends the script's cat and writes the recorded
    // frames to disk. The time this takes is printed as a figure, not checked.
    view.reset();
    std::cout << "[ figure   ] closing the component: "
              << juce::String (juce::Time::getMillisecondCounterHiRes() - closing, 2) << " ms" << std::endl;
    ASSERT_TRUE (pumpUntil ([&] { return helper.received().size() >= 4; }, 5000));
    // The first frame opens the view, with the page bridge asked for.
    const auto replies = helper.received();
    ASSERT_EQ (replies.size(), 4u);
    EXPECT_EQ (replies[0].type, bridge::MessageType::open);
    EXPECT_EQ (replies[0].status, 1u);
    EXPECT_EQ (replies[1].type, bridge::MessageType::navigate);
    EXPECT_EQ (replies[1].text, "tavrin://app/");
    EXPECT_EQ (replies[2].type, bridge::MessageType::resource);
    EXPECT_EQ (replies[2].requestId, 1u);
    EXPECT_EQ (replies[2].status, 200u);
    EXPECT_EQ (replies[2].text, "text/html");
    EXPECT_EQ (replies[2].body, "<p>");
    EXPECT_EQ (replies[3].requestId, 2u);
    EXPECT_EQ (replies[3].status, 404u);
    EXPECT_EQ (replies[3].text, "text/plain");
    // The 404 answer still carries a text/plain body that is not empty.
    EXPECT_FALSE (replies[3].body.empty());
}

// A helper that breaks the protocol is dropped and reached again: it may still serve other views,
// so the view connects to it anew rather than start another. A helper that dies is started
// again, but only a few times a minute: one that fails every time makes no storm of starts.
TEST (WebViewWithScriptedHelper, BrokenOrDeadHelperIsReachedAgainAFewTimesAMinute)
{
    struct Case { const char* what; std::string frames; const char* afterwards; int startsAfter3s; };
    // For the garbage case, the 0xffffffff length is over the limit, so the view drops the
    // connection. The script then sleeps 5 seconds, so the helper stays alive and is reached again
    // with one start in all. For the exiting case, the helper dies every time, and the starts
    // recorded after about three more seconds show how often the view starts it again.
    const std::vector<Case> cases {
        { "garbage instead of a frame", std::string ("\xff\xff\xff\xff junk"), "exec sleep 5", 1 },
        { "exits at once",              std::string(),                            "exit 0",        4 },
    };

    for (auto& c : cases)
    {
        // Each time the script runs it first appends a line to "starts", so the number of lines
        // counts the starts.
        ScriptedHelper helper (c.frames, (juce::String ("echo started >> \"$dir/starts\"\n") + c.afterwards).toRawUTF8());
        auto starts = [&] { return juce::StringArray::fromLines (helper.folder.getChildFile ("starts").loadFileAsString().trim()).size(); };

        WebView view (WebView::Options()
                          .withNativeIntegrationEnabled()
                          .withHelperExecutable (helper.script)
                          .withDataFolder (helper.folder.getChildFile ("data")));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The view must notice the broken or dead helper and stop counting the browser as running
        // within 2 seconds.
        EXPECT_TRUE (pumpUntil ([&] { return ! view.isBrowserRunning(); }, 5000)) << c.what;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << c.what;
        EXPECT_FALSE (view.emitEventIfBrowserIsVisible ("state", juce::var()));

        // Within 3 more seconds the view must be running again, reconnected in the first case and
        // started again in the second.
        EXPECT_TRUE (pumpUntil ([&] { return view.isBrowserRunning(); }, 3000)) << c.what << ": not reached again";
        // Pumps for 3 seconds with a condition that never holds, so the view's timers can make any
        // further starts before they are counted.
        pumpUntil ([] { return false; }, 3000);
        EXPECT_EQ (starts(), c.startsAfter3s) << c.what;
    }
}

// A helper that died is started again and shown the page the view showed.
TEST (WebViewWithScriptedHelper, HelperStartedAgainLoadsThePageAgain)
{
    // On the first run the script only marks the folder with "died" and exits. Any later run finds
    // the mark and records everything the view sends.
    ScriptedHelper helper ({}, "if [ -e \"$dir/died\" ]; then cat <&3 > \"$dir/received\"; else touch \"$dir/died\"; exit 0; fi");
    auto view = std::make_unique<WebView> (WebView::Options()
                                               .withNativeIntegrationEnabled()
                                               .withHelperExecutable (helper.script)
                                               .withDataFolder (helper.folder.getChildFile ("data")));
    // The query is part of the page URL that must be shown again after the helper is started a
    // second time.
    view->goToURL ("tavrin://app/?x=1");

    ASSERT_TRUE (pumpUntil ([&] { return helper.folder.getChildFile ("died").exists(); }, 5000));
    // Waits until the second helper is running and recording, so that everything the view sends it
    // is captured.
    ASSERT_TRUE (pumpUntil ([&] { return helper.folder.getChildFile ("received").exists() && view->isBrowserRunning(); }, 5000));
    view.reset();
    ASSERT_TRUE (pumpUntil ([&] { return helper.received().size() >= 2; }, 5000));

    const auto replies = helper.received();
    // The new helper is opened afresh and is sent the same URL, query included, before anything
    // else.
    ASSERT_EQ (replies.size(), 2u);
    EXPECT_EQ (replies[0].type, bridge::MessageType::open);
    EXPECT_EQ (replies[1].type, bridge::MessageType::navigate);
    EXPECT_EQ (replies[1].text, "tavrin://app/?x=1");
}

// The helper learns that a page listens from the page's own event, as the page's bridge writes it.
TEST (WebViewFraming, PageEventIsKnownByItsNameAsThePageWritesIt)
{
    // The match is strict. "eventId" must be the first key, exactly as the page's bridge writes
    // it, and its whole value must equal the id, so a longer or shorter name does not match. An
    // eventId inside the payload does not count, a later "eventId" key does not count, and an
    // empty id or empty text never matches.
    const struct { const char* text; const char* id; bool is; } cases[] = {
        { R"({"eventId":"ready","payload":{}})", "ready", true },
        { R"({"eventId":"ready"})", "ready", true },
        { R"({"eventId":"readyNow","payload":{}})", "ready", false },
        { R"({"eventId":"rea","payload":{}})", "ready", false },
        { R"({"eventId":"param","payload":{"id":"ready"}})", "ready", false },
        { R"({"payload":{},"eventId":"ready"})", "ready", false },
        { R"({"eventId":"ready","payload":{}})", "", false },
        { "", "ready", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bridge::isPageEvent (c.text, c.id), c.is) << c.text << " / " << c.id;
}
