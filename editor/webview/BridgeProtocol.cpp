// The wire protocol between the web view component and its browser helper: frame encoding and
// decoding, and the quoting that keeps event data out of the page's code.
#include "editor/webview/BridgeProtocol.h"

#include <cctype>
#include <cstring>

namespace bridge
{
namespace
{
    // Writes the value least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01;
    // readU32 reads them back in the same order.
    void putU32 (std::string& out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
    }

    // Eight bytes, lowest first, the same order as putU32. BodyReader::u64 depends on it by
    // reading the low word before the high one.
    void putU64 (std::string& out, std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back (static_cast<char> ((v >> (8 * i)) & 0xff));
    }

    // A u32 byte count and then the raw bytes, with no terminator, so text holding zero bytes or
    // binary data crosses unchanged.
    void putString (std::string& out, const std::string& s)
    {
        putU32 (out, static_cast<std::uint32_t> (s.size()));
        out += s;
    }

    // Reads the inverse of putU32. Each byte goes through unsigned char first so that bytes at
    // 0x80 and above are not sign-extended. The caller must make sure four bytes are readable.
    std::uint32_t readU32 (const char* p)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t> (static_cast<unsigned char> (p[i])) << (8 * i);
        return v;
    }

    // Reads the fields of one frame body; every read is bounds-checked.
    struct BodyReader
    {
        const char* data;
        std::size_t size;
        std::size_t pos = 0;
        bool ok = true;

        // pos never passes size, so size - pos cannot wrap. A short read sets ok to false and
        // stays false, and next() then discards the whole message.
        std::uint32_t u32()
        {
            if (size - pos < 4) { ok = false; return 0; }
            auto v = readU32 (data + pos);
            pos += 4;
            return v;
        }

        std::uint64_t u64()
        {
            // The low half comes first because putU64 writes it first.
            auto lo = static_cast<std::uint64_t> (u32());
            auto hi = static_cast<std::uint64_t> (u32());
            return lo | (hi << 32);
        }

        std::string string()
        {
            // The length read must succeed before it is checked against the bytes left. A claimed
            // length beyond the body refuses the frame instead of reading past it.
            auto n = u32();
            if (! ok || size - pos < n) { ok = false; return {}; }
            std::string s (data + pos, n);
            pos += n;
            return s;
        }

        // A frame is accepted only when its fields use up the body exactly. Trailing bytes count
        // as malformed just as missing ones do.
        bool finishedExactly() const { return ok && pos == size; }
    };

    void appendUnicodeEscape (std::string& out, unsigned unit)
    {
        static const char* hex = "0123456789abcdef";
        out += "\\u";
        out.push_back (hex[(unit >> 12) & 0xf]);
        out.push_back (hex[(unit >> 8) & 0xf]);
        out.push_back (hex[(unit >> 4) & 0xf]);
        out.push_back (hex[unit & 0xf]);
    }

    // Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or returns
    // U+FFFD and skips one byte when the sequence is invalid (overlong, surrogate, truncated).
    unsigned decodeUtf8 (std::string_view s, std::size_t& i)
    {
        // Requires i < s.size(). For example, "é" is C3 A9: the lead byte gives extra 1 and cp 3,
        // then cp becomes (3 << 6) | 0x29 = 0xe9, which is at least 0x80, and i advances by 2.
        const auto b0 = static_cast<unsigned char> (s[i]);
        int extra = 0;
        unsigned cp = 0, minimum = 0;

        // ASCII is one byte and is its own code point.
        if (b0 < 0x80)                { ++i; return b0; }
        if ((b0 & 0xe0) == 0xc0)      { extra = 1; cp = b0 & 0x1f; minimum = 0x80; }
        else if ((b0 & 0xf0) == 0xe0) { extra = 2; cp = b0 & 0x0f; minimum = 0x800; }
        else if ((b0 & 0xf8) == 0xf0) { extra = 3; cp = b0 & 0x07; minimum = 0x10000; }
        else                          { ++i; return 0xfffd; }

        // The last continuation byte sits at i + extra, so that index must lie inside the string.
        if (i + static_cast<std::size_t> (extra) >= s.size())
        {
            ++i;
            return 0xfffd;
        }

        for (int k = 1; k <= extra; ++k)
        {
            const auto b = static_cast<unsigned char> (s[i + static_cast<std::size_t> (k)]);
            // Only the lead byte is skipped, so the byte that broke the sequence is read again as
            // the start of the next one.
            if ((b & 0xc0) != 0x80) { ++i; return 0xfffd; }
            cp = (cp << 6) | (b & 0x3f);
        }

        // An overlong form such as C0 80 decodes to 0, which is below the minimum of 0x80. Lead
        // bytes F5 to F7 pass the mask but give code points above 0x10ffff.
        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        {
            ++i;
            return 0xfffd;
        }

        i += static_cast<std::size_t> (extra) + 1;
        return cp;
    }

    bool isUtf8 (std::string_view s)
    {
        // An empty string counts as valid.
        for (std::size_t i = 0; i < s.size();)
        {
            // A U+FFFD that is really there takes three bytes; an invalid sequence gives it for one.
            const auto start = i;
            if (decodeUtf8 (s, i) == 0xfffd && i == start + 1)
                return false;
        }
        return true;
    }

    // Whether the page and the editor can name the file by this path: it travels to them as text
    // and is kept in a project as text, so it must be UTF-8, and no file's path holds a zero byte.
    // A name in another encoding (a file manager sends a Latin-1 "é" as "%E9") could be neither
    // loaded by its path nor kept.
    std::string nameablePath (std::string path)
    {
        // An empty result means the path is refused. Callers pass it on as "no path".
        return isUtf8 (path) && path.find ('\0') == std::string::npos ? path : std::string();
    }
}

// The fields after the type byte must follow next()'s switch exactly, case by case; a change on
// one side only makes every such frame malformed. pageLoading carries no fields, so its body is
// just the type byte.
std::string encode (const Message& m)
{
    std::string body;
    body.push_back (static_cast<char> (m.type));

    switch (m.type)
    {
        case MessageType::open:            putU32 (body, m.status); putString (body, m.text); break;
        case MessageType::navigate:        putString (body, m.text); break;
        case MessageType::emit:            body.reserve (m.text.size() + m.body.size() + 16);
                                           putString (body, m.text); putString (body, m.body); break;
        case MessageType::resource:        body.reserve (m.body.size() + m.text.size() + m.header.size() + 24);
                                           putU32 (body, m.requestId); putU32 (body, m.status);
                                           putString (body, m.text); putString (body, m.header);
                                           putString (body, m.body); break;
        // The double's eight bytes are copied into an integer and sent in little-endian order.
        // next() copies them back, so the zoom crosses bit for bit.
        case MessageType::zoom:            { std::uint64_t bits; std::memcpy (&bits, &m.zoom, 8); putU64 (body, bits); } break;
        case MessageType::visibility:      putU32 (body, m.status); break;
        case MessageType::ready:           putU64 (body, m.window); break;
        case MessageType::pageEvent:       putString (body, m.text); break;
        case MessageType::resourceRequest: putU32 (body, m.requestId); putString (body, m.text); break;
        case MessageType::closed:          putU32 (body, m.status); putU32 (body, m.processId); break;
        case MessageType::fileDrag:        putU32 (body, m.status); putString (body, m.text); putString (body, m.body); break;
        case MessageType::pageLoading:     break;
    }

    std::string frame;
    frame.reserve (body.size() + 4);
    // The size prefix counts the type byte and the fields but not itself, so the smallest possible
    // frame size is 1.
    putU32 (frame, static_cast<std::uint32_t> (body.size()));
    frame += body;
    return frame;
}

void FrameDecoder::append (const char* data, std::size_t size)
{
    // Drop what has been consumed before the buffer grows, so it stays the size of one frame.
    if (readPos > 0 && readPos == buffer.size())
    {
        // clear() keeps the allocation, so the next frames reuse it without growing.
        buffer.clear();
        readPos = 0;

        // One very large frame (a dropped file) should not pin its memory for good.
        if (buffer.capacity() > (4u << 20))
            buffer.shrink_to_fit();
    }
    else if (readPos > (1u << 16) && readPos > buffer.size() / 2)
    {
        // Erasing moves the unread tail to the front. This only happens once over 64 KiB and more
        // than half the buffer has been consumed, so the copy stays small compared with what it
        // frees.
        buffer.erase (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (readPos));
        readPos = 0;
    }

    buffer.insert (buffer.end(), data, data + size);
}

// Hands out one message per call. Callers loop until needMore. Once broken is set, every later
// call answers malformed.
FrameDecoder::Result FrameDecoder::next (Message& out)
{
    if (broken)
        return Result::malformed;

    const auto available = buffer.size() - readPos;
    if (available < 4)
        return Result::needMore;

    const auto frameSize = readU32 (buffer.data() + readPos);
    // A size of 0 cannot hold the type byte. Both limits are checked because the constructor does
    // not clamp maxFrame to maxFrameSize. Refusing here, before waiting for the bytes, stops a bad
    // prefix from making the buffer grow to 4 GiB.
    if (frameSize == 0 || frameSize > largestFrame || frameSize > maxFrameSize)
    {
        broken = true;
        return Result::malformed;
    }

    // readPos is left as it is, so the same frame is parsed again from its start once more bytes
    // have been appended.
    if (available - 4 < frameSize)
        return Result::needMore;

    const char* frame = buffer.data() + readPos + 4;
    // The reader covers the body without the type byte.
    BodyReader r { frame + 1, frameSize - 1 };
    Message m;
    // A type byte outside the enum falls to the default case and makes the frame malformed.
    m.type = static_cast<MessageType> (static_cast<unsigned char> (frame[0]));

    switch (m.type)
    {
        case MessageType::open:            m.status = r.u32(); m.text = r.string(); break;
        case MessageType::navigate:        m.text = r.string(); break;
        case MessageType::emit:            m.text = r.string(); m.body = r.string(); break;
        case MessageType::resource:        m.requestId = r.u32(); m.status = r.u32(); m.text = r.string();
                                           m.header = r.string(); m.body = r.string(); break;
        case MessageType::zoom:            { auto bits = r.u64(); std::memcpy (&m.zoom, &bits, 8); } break;
        case MessageType::visibility:      m.status = r.u32(); break;
        case MessageType::ready:           m.window = r.u64(); break;
        case MessageType::pageEvent:       m.text = r.string(); break;
        case MessageType::resourceRequest: m.requestId = r.u32(); m.text = r.string(); break;
        case MessageType::closed:          m.status = r.u32(); m.processId = r.u32(); break;
        case MessageType::fileDrag:        m.status = r.u32(); m.text = r.string(); m.body = r.string(); break;
        case MessageType::pageLoading:     break;
        default:                           r.ok = false; break;
    }

    if (! r.finishedExactly())
    {
        broken = true;
        return Result::malformed;
    }

    // The frame is consumed, and out is written, only after the body has checked out.
    readPos += 4 + frameSize;
    out = std::move (m);
    return Result::message;
}

std::string jsStringLiteral (std::string_view s)
{
    std::string out;
    // Escapes take six or twelve characters, so the reserve is only a first guess for text that is
    // mostly ASCII.
    out.reserve (s.size() + s.size() / 8 + 2);
    out.push_back ('"');

    for (std::size_t i = 0; i < s.size();)
    {
        const auto c = static_cast<unsigned char> (s[i]);

        // Printable ASCII is copied; '<' is escaped too so the text can never spell a closing tag.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<')
        {
            out.push_back (static_cast<char> (c));
            ++i;
            continue;
        }

        if (c == '"')  { out += "\\\""; ++i; continue; }
        if (c == '\\') { out += "\\\\"; ++i; continue; }

        const auto cp = decodeUtf8 (s, i);

        if (cp >= 0x10000)
        {
            appendUnicodeEscape (out, 0xd800 + ((cp - 0x10000) >> 10));
            appendUnicodeEscape (out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
        else
        {
            appendUnicodeEscape (out, cp);
        }
    }

    out.push_back ('"');
    return out;
}

std::string buildEmitScript (std::string_view eventId, std::string_view payloadJson)
{
    // The guard makes the script do nothing when the page has no bridge object. The payload is
    // passed as a string literal, not as code.
    std::string script = "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(";
    script += jsStringLiteral (eventId);
    script += ',';
    script += jsStringLiteral (payloadJson);
    script += ')';
    return script;
}

std::string resourcePathFromUri (std::string_view uri)
{
    const auto schemeEnd = uri.find ("://");
    if (schemeEnd == std::string_view::npos)
        return {};

    auto rest = uri.substr (schemeEnd + 3);
    const auto pathStart = rest.find_first_of ("/?#");
    if (pathStart == std::string_view::npos)
        return {};

    rest = rest.substr (pathStart);
    return std::string (rest.substr (0, rest.find ('#')));
}

bool isAppUri (std::string_view uri)
{
    // The root without its final "/": the origin, which a path, query or fragment may follow.
    const std::string_view root (resourceRoot);
    const auto origin = root.substr (0, root.size() - 1);

    return uri.substr (0, origin.size()) == origin
        && (uri.size() == origin.size() || std::string_view ("/?#").find (uri[origin.size()]) != std::string_view::npos);
}

std::string fileUriFromPath (std::string_view path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // The reserve covers the worst case, where every byte becomes three characters.
    uri.reserve (uri.size() + path.size() * 3);

    for (const auto ch : path)
    {
        const auto c = static_cast<unsigned char> (ch);

        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
             || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
        {
            uri.push_back (ch);
        }
        else
        {
            uri.push_back ('%');
            uri.push_back (hex[c >> 4]);
            uri.push_back (hex[c & 15]);
        }
    }

    return uri;
}

std::string firstDropEntry (std::string_view text)
{
    while (! text.empty())
    {
        const auto end = text.find ('\n');
        auto line = text.substr (0, end);
        // CRLF line ends are accepted. A line of only blanks is not empty and is returned as is;
        // droppedPath trims it.
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);

        if (! line.empty() && line.front() != '#')
            return std::string (line);

        if (end == std::string_view::npos)
            break;
        text.remove_prefix (end + 1);
    }

    return {};
}

std::string droppedPath (std::string_view uriList, std::string_view text)
{
    // The URI list takes precedence. The plain text is read only when the list is empty.
    const auto entry = firstDropEntry (uriList.empty() ? text : uriList);
    auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    auto isAlpha = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto hexValue = [] (char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    auto lower = [] (std::string_view v) { std::string r (v); for (auto& c : r) c = (char) std::tolower ((unsigned char) c); return r; };

    std::string_view line (entry);
    while (! line.empty() && isBlank (line.front())) line.remove_prefix (1);

    // A scheme is a letter and at least one more letter, digit, "+", "-" or "." before a colon;
    // a drive letter ("C:") is none.
    std::size_t n = 0;
    // n counts the scheme's characters. "C:\x" stops at n = 1 and "/home/a.wav" at n = 0, and both
    // are then read as plain paths.
    if (! line.empty() && isAlpha (line[0]))
        for (n = 1; n < line.size() && (isAlpha (line[n]) || (line[n] >= '0' && line[n] <= '9') || line[n] == '+' || line[n] == '-' || line[n] == '.'); ++n) {}

    // Without a scheme the entry is used as it stands, minus outer blanks, with no
    // percent-decoding.
    if (n < 2 || n >= line.size() || line[n] != ':')
    {
        while (! line.empty() && isBlank (line.back())) line.remove_suffix (1);
        return nameablePath (std::string (line));
    }

    // The scheme is compared in lowercase, so "FILE:" is accepted too.
    if (lower (line.substr (0, n)) != "file")
        return {};

    auto rest = line.substr (n + 1);
    while (! rest.empty() && isBlank (rest.front())) rest.remove_prefix (1);
    while (! rest.empty() && isBlank (rest.back()))  rest.remove_suffix (1);

    if (rest.substr (0, 2) == "//")
    {
        const auto slash = rest.find ('/', 2);
        const auto host = lower (rest.substr (2, slash == std::string_view::npos ? std::string_view::npos : slash - 2));
        if (! host.empty() && host != "localhost")
            return {};
        // An authority with no path leaves nothing, and an empty path is then returned.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr (slash);
    }

    // Every percent sign starts an escape, or the whole is refused, as the page's decoding does.
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i)
    {
        if (rest[i] != '%')
        {
            path.push_back (rest[i]);
            continue;
        }

        // "%4" at the end and "%zz" refuse the whole entry instead of keeping the "%" as it is.
        if (i + 2 >= rest.size() || hexValue (rest[i + 1]) < 0 || hexValue (rest[i + 2]) < 0)
            return {};

        // "%20" gives a space. "%00" gives a zero byte, which nameablePath refuses.
        path.push_back ((char) (hexValue (rest[i + 1]) * 16 + hexValue (rest[i + 2])));
        i += 2;
    }

    return nameablePath (std::move (path));
}

bool isAudioFileName (std::string_view name)
{
    std::string lowered (name);
    for (auto& c : lowered)
        c = (char) std::tolower ((unsigned char) c);

    // ".aiff" is listed apart from ".aif" because neither suffix ends the other. A name that is
    // only ".wav" matches.
    for (std::string_view suffix : { ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg", ".m4a" })
        if (lowered.size() >= suffix.size() && lowered.compare (lowered.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;

    return false;
}

bool isPageEvent (std::string_view pageEventJson, std::string_view eventId)
{
    if (eventId.empty())
        return false;

    constexpr std::string_view head = "{\"eventId\":\"";
    // The prefix must match byte for byte, with no spaces allowed. The size test guarantees that
    // the index of the closing quote is inside the text.
    return pageEventJson.size() > head.size() + eventId.size()
        && pageEventJson.substr (0, head.size()) == head
        && pageEventJson.substr (head.size(), eventId.size()) == eventId
        && pageEventJson[head.size() + eventId.size()] == '"';
}

// Five bytes go to the type byte and the text's u32 length. The frame's own size prefix is not
// limited by maxFrameSize, so with 2^30 the limit is 2^30 - 5 bytes of text.
bool pageEventFits (std::size_t textBytes)
{
    // The frame's body: the type byte, the text's size and the text.
    return textBytes <= static_cast<std::size_t> (maxFrameSize) - 5;
}
}
