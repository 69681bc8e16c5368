// The wire protocol between the web view component and its browser helper: length-prefixed frames,
// the messages they carry, and the safe quoting of event data into the page's script. Plain C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bridge
{
    // Scheme under which the helper serves the component's resource provider.
    inline constexpr const char* scheme = "tavrin";
    inline constexpr const char* resourceRoot = "tavrin://app/";
    inline constexpr const char* helperFileName = "tavrin-web-helper";
    // The descriptor on which the helper finds its end of the socket.
    inline constexpr int helperSocketFd = 3;
    // The descriptor on which a helper started with --listen finds its listening socket.
    inline constexpr int helperListenFd = 4;
    // In the data folder: the socket on which the folder's helper takes further views, and the
    // lock file that makes "connect or start the helper" one step across processes.
    inline constexpr const char* helperSocketName = "helper.sock";
    inline constexpr const char* helperLockName = "helper.lock";
    // Largest frame either side accepts; a dropped file crosses as one Base64 event.
    inline constexpr std::uint32_t maxFrameSize = 1u << 30;

    enum class MessageType : std::uint8_t
    {
        // component -> helper
        open = 5,            // first on every connection; status: 1 with the page bridge, 0 without;
                             // text: the page event by which a loaded page says it listens, if any
        navigate = 1,        // text: url
        emit = 2,            // text: event id, body: payload as JSON
        resource = 3,        // requestId, status, text: MIME type, header: allowed origin, body: bytes
        zoom = 4,            // zoom
        visibility = 6,      // status: 1 while the page is on screen, 0 while it is out of sight
        // helper -> component
        ready = 101,         // window: X window id of the plug that shows the page
        pageEvent = 102,     // text: {"eventId": ..., "payload": ...} as JSON
        resourceRequest = 103, // requestId, text: path with query
        // The answer to the component shutting down its sending side, just before the helper
        // closes the connection. status: 1 when the helper exits now (it was the last view),
        // 0 when it goes on serving others; processId: the helper's process id.
        closed = 104,
        // A drag from another program that reached the helper's own window.
        // status: a DragPhase; for a drop, text: its "text/uri-list" data, body: its plain text.
        fileDrag = 105,
        // The view has started loading a page (the first one, or one loaded again after its web
        // process died): until the page says it is ready, it has no listeners.
        pageLoading = 106
    };

    enum class DragPhase : std::uint32_t { enter = 0, leave = 1, drop = 2 };

    struct Message
    {
        MessageType type = MessageType::navigate;
        std::uint32_t requestId = 0;
        std::uint32_t status = 0;
        std::uint64_t window = 0;
        double zoom = 1.0;
        std::uint32_t processId = 0;
        std::string text;
        std::string header;
        std::string body;
    };

    // One frame: u32 little-endian size of what follows, u8 type, then the type's fields
    // (integers little-endian, strings as u32 size and bytes).
    std::string encode (const Message& message);

    // Collects bytes as they arrive and hands out whole messages in order.
    class FrameDecoder
    {
    public:
        enum class Result { message, needMore, malformed };

        FrameDecoder() = default;
        // Frames larger than maxFrame (at most maxFrameSize) are malformed.
        explicit FrameDecoder (std::uint32_t maxFrame) : largestFrame (maxFrame) {}

        void append (const char* data, std::size_t size);
        // After malformed the stream cannot be resynchronised; the connection must be dropped.
        Result next (Message& out);
        std::size_t bufferedBytes() const { return buffer.size() - readPos; }

    private:
        std::vector<char> buffer;
        std::size_t readPos = 0;
        std::uint32_t largestFrame = maxFrameSize;
        bool broken = false;
    };

    // A JavaScript string literal (double quoted, pure ASCII) holding exactly the given UTF-8 text;
    // invalid UTF-8 becomes U+FFFD. Nothing in the text can end the literal or run as code.
    std::string jsStringLiteral (std::string_view utf8);

    // The script that hands one event to the page's listeners; the payload stays a string until
    // the page parses it as JSON.
    std::string buildEmitScript (std::string_view eventId, std::string_view payloadJson);

    // The part of a scheme URI that the resource provider sees: path and query, without the
    // scheme, authority or fragment ("tavrin://app/a.js?x=1#f" gives "/a.js?x=1").
    std::string resourcePathFromUri (std::string_view uri);

    // True for an address on the app's own origin, the one resourceRoot names (its scheme and
    // host, exactly): "tavrin://app/a.js" is, "tavrin://app.example/" and "https://app/" are not.
    bool isAppUri (std::string_view uri);

    // "file://" and the path with every byte but an unreserved character or "/" percent-encoded:
    // the file URI of an absolute path, as a file manager writes it ("/a b.wav" gives
    // "file:///a%20b.wav").
    std::string fileUriFromPath (std::string_view path);

    // Dropped text longer than this (a URI list of a whole folder's files) is cut to its first
    // entry, the only one the page reads.
    constexpr std::size_t maxDropText = 1u << 20;

    // The text's first entry: its first line that is neither empty nor a comment ("#..."), as the
    // page reads a URI list; empty when there is none.
    std::string firstDropEntry (std::string_view text);

    // The path a drop of this URI list (or, when that is empty, this text) names, read as the page
    // reads it: its first entry, percent-decoded when it is a "file:" URI of this machine, or the
    // entry itself when it has no scheme. Empty for a file URI of another machine, one with a broken
    // escape, a line of any other scheme ("http://...", "smb://..."), and a path that is not UTF-8
    // text or holds a zero byte ("file:///caf%E9.wav", a Latin-1 name): the page and the editor
    // carry paths as text, so they could neither load nor keep such a file by its path.
    std::string droppedPath (std::string_view uriList, std::string_view text);

    // Whether the name ends as the audio files the editor loads do (".wav", ".aif", ".aiff", ".mp3",
    // ".flac", ".ogg", ".m4a"), letters in any case.
    bool isAudioFileName (std::string_view name);

    // Whether the text of a page event, as the page's bridge writes it ({"eventId":"<id>",
    // "payload":...}), is the event named eventId. False for an empty name.
    bool isPageEvent (std::string_view pageEventJson, std::string_view eventId);

    // Whether a page event with this much text fits in one frame; a larger one is never sent,
    // since the component would take the frame for a broken stream and end the connection.
    bool pageEventFits (std::size_t textBytes);
}
