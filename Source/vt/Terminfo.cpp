/*
 * Turns a terminfo description in source form into name and value pairs once, then answers queries
 * about them. The first call to capabilities() runs parse(), which drops comment lines, splits the
 * rest into items and hands string values to decodeValue() and numeric ones to numberText().
 * lookup() first maps a termcap name through the alias table, then scans the parsed items in
 * source order. The views it returns point into that static list, which is not changed after it is
 * built. hexDecode() stands apart: it touches none of this state and fills the caller's buffer.
 */
#include "vt/Terminfo.h"

#include <array>
#include <utility>
#include <vector>

namespace Halcyrune::Terminfo {

namespace {

constexpr std::array<std::string_view, 3> entryNames = {"xterm-halcyrune", "halcyrune", "halcyrune-256color"};

struct Alias {
    std::string_view termcap;
    std::string_view terminfo;
};

// Searched in order; "TN" reaches the pseudo-capability of the names line.
constexpr Alias termcapAliases[] = {
    {"TN", "name"},   {"Co", "colors"}, {"pa", "pairs"}, {"co", "cols"},  {"li", "lines"}, {"am", "am"},
    {"bw", "bw"},     {"km", "km"},     {"mi", "mir"},   {"ms", "msgr"},  {"xn", "xenl"},  {"ut", "bce"},
    {"hs", "hs"},     {"ce", "el"},     {"cd", "ed"},    {"cl", "clear"}, {"ho", "home"},  {"cr", "cr"},
    {"nw", "nel"},    {"bl", "bel"},    {"le", "cub1"},  {"k1", "kf1"},   {"k2", "kf2"},   {"k3", "kf3"},
    {"k4", "kf4"},    {"k5", "kf5"},    {"k6", "kf6"},   {"k7", "kf7"},   {"k8", "kf8"},   {"k9", "kf9"},
    {"k;", "kf10"},   {"F1", "kf11"},   {"F2", "kf12"},  {"ku", "kcuu1"}, {"kd", "kcud1"}, {"kr", "kcuf1"},
    {"kl", "kcub1"},  {"kh", "khome"},  {"@7", "kend"},  {"kI", "kich1"}, {"kD", "kdch1"}, {"kP", "kpp"},
    {"kN", "knp"},    {"Km", "kmous"},
};
// Adding or removing an alias means changing this count as well.
static_assert(std::size(termcapAliases) == 44);

// Newline counts as blank because parse() ends each kept line with one, so items can be indented
// or start on a new line.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int digitValue(char c, int base)
{
    // 99 exceeds both hexadecimal and smaller bases, so a character that is no digit at all fails
    // the same test as a digit too large for the base: 'f' gives 15 in base 16 but -1 in base 10.
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// A number as terminfo writes it: 0x hexadecimal, a leading 0 octal, else decimal.
std::string numberText(std::string_view text)
{
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '0') {
        base = 8;
    }
    long long value = 0;
    for (char c : text) {
        const int digit = digitValue(c, base);
        // Reading stops at the first character that is not a digit, so "0x" alone gives "0". The
        // size test comes before the multiplication, which keeps the product well inside a long
        // long.
        if (digit < 0 || value > 0x7FFFFFFF)
            break;
        value = value * base + digit;
    }
    return std::to_string(value);
}

// Lines starting with '#' dropped, the rest split at every comma a backslash does not protect.
std::vector<ParsedCapability> parse(std::string_view source)
{
    std::string joined;
    while (!source.empty()) {
        const std::size_t end = source.find('\n');
        const std::string_view line = source.substr(0, end);
        if (line.empty() || line.front() != '#') {
            joined.append(line);
            joined.push_back('\n');
        }
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    }

    std::vector<ParsedCapability> parsed;
    std::string_view rest = joined;
    bool namesLine = true;
    while (!rest.empty()) {
        std::size_t end = 0;
        // A backslash takes the next character with it, so "\," stays inside the item. A backslash
        // at the very end steps one past the text, hence the clamp that follows.
        while (end < rest.size() && rest[end] != ',')
            end += rest[end] == '\\' ? 2 : 1;
        end = std::min(end, rest.size());
        const std::string_view item = trimmed(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (item.empty())
            continue;
        // Only the first non-empty item is the names line, and its text up to the first '|' is
        // kept.
        if (std::exchange(namesLine, false)) {
            parsed.push_back({"name", std::string(item.substr(0, item.find('|')))});
            continue;
        }
        const std::size_t equals = item.find('=', 1);
        const std::size_t hash = item.find('#', 1);
        // '=' is tested before '#' and '@' because a string value may contain either:
        // "ich=\E[%p1%d@" is a string, while a bare "kf1@" is a cancelled capability and is left
        // out.
        if (equals != std::string_view::npos)
            parsed.push_back({std::string(item.substr(0, equals)), Source::decodeValue(item.substr(equals + 1))});
        else if (hash != std::string_view::npos)
            parsed.push_back({std::string(item.substr(0, hash)), numberText(item.substr(hash + 1))});
        else if (item.back() != '@')
            parsed.push_back({std::string(item), std::string()});
    }
    return parsed;
}

} // namespace

namespace Source {

std::string decodeValue(std::string_view value)
{
    std::string bytes;
    // No escape yields more bytes than it takes up, so this one reservation is enough.
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '^' && i + 1 < value.size()) {
            const char next = value[++i];
            // Keeping the low five bits gives the control character: '[' is 0x5B, so ^[ becomes
            // 0x1B. A '^' that ends the value is kept as it stands.
            bytes.push_back(next == '?' ? '\x7f' : static_cast<char>(next & 0x1F));
            continue;
        }
        if (c != '\\' || i + 1 == value.size()) {
            bytes.push_back(c);
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 'E':
        case 'e': bytes.push_back('\x1b'); continue;
        case 'b': bytes.push_back('\b'); continue;
        case 'f': bytes.push_back('\f'); continue;
        case 'n':
        case 'l': bytes.push_back('\n'); continue;
        case 'r': bytes.push_back('\r'); continue;
        case 's': bytes.push_back(' '); continue;
        case 't': bytes.push_back('\t'); continue;
        default: break;
        }
        if (next >= '0' && next <= '7') {
            int octal = next - '0';
            // At most three octal digits are taken, so a digit after them is ordinary text: \0337
            // is byte 27 (3 * 8 + 3) followed by '7'.
            for (int digits = 1; digits < 3 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7'; ++digits)
                octal = octal * 8 + (value[++i] - '0');
            // terminfo cannot hold a NUL byte: \0 stands for 0x80.
            bytes.push_back(static_cast<char>(octal == 0 ? 0x80 : octal & 0xFF));
            continue;
        }
        // Any other escaped character stands for itself, which is how "\," and "\\" lose their
        // backslash.
        bytes.push_back(next);
    }
    return bytes;
}

} // namespace Source

std::span<const ParsedCapability> capabilities()
{
    static const std::vector<ParsedCapability> parsed = parse(Source::text);
    return parsed;
}

bool isEntryName(std::string_view text)
{
    for (std::string_view name : entryNames)
        if (!text.empty() && text == name)
            return true;
    return false;
}

std::string_view canonicalName(std::string_view name)
{
    for (const Alias& alias : termcapAliases)
        if (alias.termcap == name)
            return alias.terminfo;
    return name;
}

std::optional<std::string_view> lookup(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    const std::string_view wanted = canonicalName(name);
    // The first match wins when a name occurs twice. A boolean that is present returns an empty
    // view, so callers must test the optional and not the text.
    for (const ParsedCapability& capability : capabilities())
        if (capability.name == wanted)
            return std::string_view(capability.value);
    return std::nullopt;
}

std::int32_t hexDecode(std::string_view hex, std::span<std::uint8_t> output)
{
    // Both length checks come before any write; empty input passes them and returns 0.
    if (hex.size() % 2 != 0 || hex.size() / 2 > output.size())
        return -1;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digitValue(hex[i], 16);
        const int low = digitValue(hex[i + 1], 16);
        if (high < 0 || low < 0)
            return -1;
        // "4a" stores 4 * 16 + 10 = 74. A bad pair further on returns -1 with the earlier bytes
        // already stored, so the output counts only when the result is not negative.
        output[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return static_cast<std::int32_t>(hex.size() / 2);
}

} // namespace Halcyrune::Terminfo
