/*
 * Writes a Value tree as compact JSON by appending to one string. serialize starts with an empty
 * string, and serializeValue recurses through arrays and objects, sending strings and keys to
 * serializeString and numbers to appendNumber. serializeString makes the text well-formed UTF-8
 * before appendEscaped sees it, so the escaping step can work byte by byte.
 */
#include "codec/JSON.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "codec/FastUTF8.h"

namespace Halcyrune::Codec::JSON {
namespace {

using FastUTF8::sequenceAt;

// Copies runs of plain bytes in one append and stops only at a byte that needs an escape. Bytes of
// 0x80 and above count as plain, so multi-byte sequences stay whole.
void appendEscaped(std::string_view bytes, std::string& output)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    // Start of the run that has been scanned but not yet written.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        output.append(bytes.substr(plain, i - plain));
        plain = i + 1;
        switch (byte) {
        case '\b': output += "\\b"; break;
        case '\t': output += "\\t"; break;
        case '\n': output += "\\n"; break;
        case '\f': output += "\\f"; break;
        case '\r': output += "\\r"; break;
        case '"': output += "\\\""; break;
        case '\\': output += "\\\\"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hexDigits[byte >> 4], hexDigits[byte & 0xF]};
            output.append(escape, sizeof escape);
        }
        }
    }
    output.append(bytes.substr(plain));
}

void appendNumber(double x, std::string& output)
{
    // A number with no JSON form is written as null rather than as text no reader accepts.
    if (!std::isfinite(x)) {
        output += "null";
        return;
    }
    char buffer[32];
    std::to_chars_result written;
    // Whole numbers in this range are exact in a long long, so 3.0 is written as 3. The magnitude
    // test also keeps the cast within range. Other numbers get 17 significant digits, enough to
    // read back the same double.
    if (std::fabs(x) < 1e15 && x == std::floor(x))
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(x));
    else
        written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 17);
    output.append(buffer, written.ptr);
}

} // namespace

void serializeString(std::string_view bytes, std::string& output)
{
    // Length of the well-formed prefix. When it covers the whole string, no repaired copy is
    // built.
    std::size_t valid = 0;
    while (valid < bytes.size()) {
        const auto [length, wellFormed] = sequenceAt(bytes.substr(valid));
        if (!wellFormed)
            break;
        valid += length;
    }
    output += '"';
    appendEscaped(bytes.substr(0, valid), output);
    if (valid < bytes.size()) {
        std::string repaired;
        repaired.reserve(bytes.size() - valid + 8);
        for (std::size_t i = valid; i < bytes.size();) {
            const auto [length, wellFormed] = sequenceAt(bytes.substr(i));
            if (wellFormed)
                repaired.append(bytes.substr(i, length));
            else
                repaired += "\xEF\xBF\xBD";
            // Ill-formed parts are stepped over by their reported length too, so one replacement
            // character stands for the whole part.
            i += length;
        }
        appendEscaped(repaired, output);
    }
    output += '"';
}

void serializeValue(const Value& value, std::string& output)
{
    switch (value.type) {
    case Type::Null: output += "null"; break;
    case Type::Boolean: output += value.boolean ? "true" : "false"; break;
    case Type::Number: appendNumber(value.number, output); break;
    case Type::String: serializeString(value.text, output); break;
    case Type::Array:
        output += '[';
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            if (i)
                output += ',';
            serializeValue(value.items[i], output);
        }
        output += ']';
        break;
    case Type::Object:
        output += '{';
        for (std::size_t i = 0; i < value.members.size(); ++i) {
            if (i)
                output += ',';
            serializeString(value.members[i].first, output);
            output += ':';
            serializeValue(value.members[i].second, output);
        }
        output += '}';
        break;
    }
}

std::string serialize(const Value& value)
{
    std::string output;
    serializeValue(value, output);
    return output;
}

} // namespace Halcyrune::Codec::JSON
