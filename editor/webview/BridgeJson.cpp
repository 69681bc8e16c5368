// Strict JSON writer for the bridge's payloads: one line, valid for any juce::var, keys in order.
#include "editor/webview/BridgeJson.h"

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
            const auto d = static_cast<double> (v);
            out += std::isfinite (d) ? v.toString().toStdString() : std::string ("null");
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
