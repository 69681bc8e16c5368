// Strict JSON writer for the bridge's payloads: one line, valid for any juce::var, keys in order,
// numbers as JUCE writes them but without its slow string streams (this runs 30 times a second).
#include "editor/webview/BridgeJson.h"

#include <charconv>
#include <cmath>

namespace bridge
{
namespace
{
    void writeString (std::string& out, const juce::String& text)
    {
        static const char* hex = "0123456789abcdef";
        out.push_back ('"');

        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            // Copy runs that need no escape in one go.
            auto* run = p;
            while (*run != 0 && *run != '"' && *run != '\\'
                   && static_cast<unsigned char> (*run) >= 0x20 && static_cast<unsigned char> (*run) != 0x7f)
                ++run;

            if (run != p)
            {
                out.append (p, run);
                p = run;
                if (*p == 0)
                    break;
            }

            const auto c = static_cast<unsigned char> (*p);

            switch (c)
            {
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7f)
                    {
                        out += "\\u00";
                        out.push_back (hex[c >> 4]);
                        out.push_back (hex[c & 0xf]);
                    }
                    else
                    {
                        // UTF-8 above ASCII is valid inside a JSON string as it is.
                        out.push_back (static_cast<char> (c));
                    }
            }
        }

        out.push_back ('"');
    }

    // The text juce::var gives a double, without its string stream: the same decimal places for
    // the magnitude, trailing zeros cut down to one. Other numbers take JUCE's own path.
    void writeDouble (std::string& out, double d)
    {
        const auto magnitude = std::abs (d);

        if (! std::isfinite (d))
        {
            out += "null";
            return;
        }

        if (magnitude >= 1.0e6 || magnitude <= 1.0e-5 || (double) (int) d == d)
        {
            out += juce::var (d).toString().toStdString();
            return;
        }

        const int places = magnitude < 1.0e-4 ? 20 : magnitude < 1.0e-3 ? 19 : magnitude < 1.0e-2 ? 18
                         : magnitude < 1.0e-1 ? 17 : magnitude < 1.0 ? 16 : magnitude < 1.0e1 ? 15
                         : magnitude < 1.0e2 ? 14 : magnitude < 1.0e3 ? 13 : magnitude < 1.0e4 ? 12
                         : magnitude < 1.0e5 ? 11 : 10;

        char buffer[64];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::fixed, places);
        auto* end = result.ptr;

        while (end[-1] == '0' && end[-2] != '.')
            --end;

        out.append (buffer, end);
    }

    void write (std::string& out, const juce::var& v)
    {
        if (v.isString())
        {
            writeString (out, v.toString());
        }
        else if (v.isBool())
        {
            out += static_cast<bool> (v) ? "true" : "false";
        }
        else if (v.isInt() || v.isInt64())
        {
            out += v.toString().toStdString();
        }
        else if (v.isDouble())
        {
            writeDouble (out, static_cast<double> (v));
        }
        else if (auto* array = v.getArray())
        {
            out.push_back ('[');
            bool first = true;

            for (auto& item : *array)
            {
                if (! first)
                    out.push_back (',');
                first = false;
                write (out, item);
            }

            out.push_back (']');
        }
        else if (auto* object = v.getDynamicObject())
        {
            out.push_back ('{');
            bool first = true;

            for (auto& property : object->getProperties())
            {
                if (! first)
                    out.push_back (',');
                first = false;
                writeString (out, property.name.toString());
                out.push_back (':');
                write (out, property.value);
            }

            out.push_back ('}');
        }
        else
        {
            out += "null";
        }
    }
}

std::string toJson (const juce::var& value)
{
    std::string out;
    out.reserve (256);
    write (out, value);
    return out;
}
}
