/*
 * Answers the device control strings that query X resources and terminfo capabilities, and the one
 * that selects a terminfo entry. Each handler takes the collected payload, marks it consumed by
 * zeroing its length, and stops if allowTcapOps is off. Names arrive in hexadecimal; the two
 * queries echo them as received, add the value in upper-case hexadecimal, and send one reply under
 * queryTerminalCapabilities. Key capabilities take a detour: the name is parsed into a key and
 * modifier, and the bytes that key would send now replace the stored terminfo string.
 */
#include "vt/DeviceControl.h"

#include "vt/Bell.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"
#include "vt/Terminfo.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace Halcyrune::VT {

namespace {

constexpr std::size_t longestResourceName = 64;
constexpr std::size_t longestCapabilityName = 32;
constexpr std::size_t longestBuiltKeyValue = 23;
constexpr std::size_t longestEncodedKey = 64;

// The view points into the terminal's string buffer and keeps its own length, so it stays readable
// after a handler sets stringLength to 0, as long as the buffer is not written.
std::string_view payloadText(const Terminal& terminal)
{
    if (!terminal.strings.stringBuffer)
        return {};
    return {terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength)};
}

// The next ';'-separated item from text, which it leaves after the separator.
std::string_view nextItem(std::string_view& text)
{
    const std::size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    // Without a separator the whole text is taken and nothing remains. "41;42;" yields "41" and
    // "42" and then ends the callers' loops, because the text after the last separator is empty.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return item;
}

// The name the hexadecimal text spells, when it decodes and fits.
bool decodeName(std::string_view hex, std::span<std::uint8_t> storage, std::string_view& name)
{
    const std::int32_t length = Terminfo::hexDecode(hex, storage);
    if (length < 0)
        return false;
    // The name is a view of storage, so storage must outlive it. On failure name is left as the
    // caller set it, which dcsH_xtsettcap relies on.
    name = std::string_view(reinterpret_cast<const char*>(storage.data()), static_cast<std::size_t>(length));
    return true;
}

void appendUpperHex(std::string& out, std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        // The unsigned cast keeps bytes from 0x80 up from becoming negative indexes where char is
        // signed. ESC, 0x1B, becomes "1B".
        const auto byte = static_cast<std::uint8_t>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
}

std::string_view levelIdentity(std::uint8_t level)
{
    switch (level) {
    case 62: return "220";
    case 63: return "320";
    case 64: return "420";
    case 65: return "520";
    default: return "100";
    }
}

// The value of an X resource this terminal answers for.
bool resourceValue(const Terminal& terminal, std::string_view name, std::string& value)
{
    const OperationPermissions& permissions = terminal.permissions;
    const struct {
        std::string_view name;
        bool allowed;
    } flags[] = {
        {"allowTitleOps", permissions.allowTitleOps}, {"allowColorOps", permissions.allowColorOps},
        {"allowMouseOps", terminal.allowMouseOps},    {"allowTcapOps", permissions.allowTcapOps},
        {"allowFontOps", permissions.allowFontOps},   {"allowWindowOps", permissions.allowWindowOps},
    };
    // Names must match exactly, including case. A false return means the resource is unknown,
    // which differs from a known resource with an empty value.
    for (const auto& flag : flags) {
        if (flag.name == name) {
            value = flag.allowed ? "true" : "false";
            return true;
        }
    }
    if (name == "saveLines")
        value = std::to_string(terminal.scrollbackLimit);
    else if (name == "decTerminalID")
        value = levelIdentity(terminal.operatingLevel);
    else if (name == "answerbackString")
        value = terminal.answerbackText.view();
    else
        return false;
    return true;
}

enum class KeyFamily : std::uint8_t { cursor, function };

struct KeyName {
    std::string_view name;
    char final;
    std::uint32_t code; // the key encoder's number
};

// The cursor and editing keys by their terminfo stems.
constexpr KeyName cursorKeys[] = {
    {"kcuu1", 'A', 57352}, {"kcud1", 'B', 57353}, {"kcuf1", 'C', 57351}, {"kcub1", 'D', 57350},
    {"khome", 'H', 57356}, {"kend", 'F', 57357},  {"kri", 'A', 57352},   {"kind", 'B', 57353},
    {"kUP", 'A', 57352},   {"kDN", 'B', 57353},   {"kRIT", 'C', 57351},  {"kLFT", 'D', 57350},
    {"kHOM", 'H', 57356},  {"kEND", 'F', 57357},
};
// These two indexes depend on the order of cursorKeys. Entries from 6 on carry modifier 2 by
// themselves; entries from 8 on may also end in a digit that names another modifier. A new key
// must go into the right group, and the indexes must move with it.
constexpr std::size_t firstShiftedCursorKey = 6;
constexpr std::size_t firstModifiableCursorKey = 8;

// F5 to F12 send CSI code ~.
constexpr int functionKeyCodes[8] = {15, 17, 18, 19, 20, 21, 23, 24};
// The modifier parameter of each group of twelve function keys.
constexpr std::uint8_t functionKeyModifiers[6] = {1, 2, 5, 6, 3, 4};

struct KeyRequest {
    KeyFamily family = KeyFamily::cursor;
    char final = 0;          // cursor keys and F1-F4
    int functionNumber = 0;  // 1-12 for function keys
    std::uint8_t modifier = 1;
    std::uint32_t code = 0;
};

bool parseKeyName(std::string_view name, KeyRequest& request)
{
    // A leading zero is refused here, so "kf0" and "kf05" go on to the cursor keys, match none and
    // fail.
    if (name.size() >= 3 && name.substr(0, 2) == "kf" && name[2] != '0') {
        int number = 0;
        for (const char c : name.substr(2)) {
            // Testing number before it is multiplied bounds it at 639, so a long run of digits
            // cannot overflow.
            if (c < '0' || c > '9' || number > 63)
                return false;
            number = number * 10 + (c - '0');
        }
        if (number < 1 || number > 63)
            return false;
        request.family = KeyFamily::function;
        // Numbers run through twelve keys per modifier group. kf17 gives key 5 in group 1, so F5
        // with modifier 2; kf63 gives key 3 in group 5, so F3 with modifier 4. The limit of 63
        // keeps the group index inside functionKeyModifiers.
        request.functionNumber = (number - 1) % 12 + 1;
        request.modifier = functionKeyModifiers[(number - 1) / 12];
        request.final = request.functionNumber <= 4 ? "PQRS"[request.functionNumber - 1] : 0;
        request.code = 57363u + static_cast<std::uint32_t>(request.functionNumber);
        return true;
    }
    for (std::size_t i = 0; i < std::size(cursorKeys); ++i) {
        const KeyName& key = cursorKeys[i];
        if (name.substr(0, key.name.size()) != key.name)
            continue;
        const std::string_view suffix = name.substr(key.name.size());
        std::uint8_t modifier = i >= firstShiftedCursorKey ? 2 : 1;
        if (!suffix.empty()) {
            // Only a single digit from 3 to 7 is accepted, and it is the modifier itself: "kUP5"
            // is the up key with modifier 5, while plain "kUP" keeps 2.
            if (i < firstModifiableCursorKey || suffix.size() != 1 || suffix[0] < '3' || suffix[0] > '7')
                continue;
            modifier = static_cast<std::uint8_t>(suffix[0] - '0');
        }
        request = {KeyFamily::cursor, key.final, 0, modifier, key.code};
        return true;
    }
    return false;
}

// The common xterm forms, under the XTMODKEYS value of the key's family.
std::int32_t builtKeyValue(const Terminal& terminal, const KeyRequest& request, std::span<char> output)
{
    const std::uint8_t resource =
        terminal.keys.modifierKeyOptions[request.family == KeyFamily::cursor ? 1 : 2];
    // With the family's option disabled the modifier is dropped, so a shifted key reports the same
    // bytes as the plain one.
    const int modifier = resource == keyOptionDisabled ? 1 : request.modifier;
    char text[32];
    int length = 0;
    // F5 and up have a numeric code and no final letter. kf17 gives CSI 15;2~ by default, and CSI
    // >15;2~ when the option is 3.
    if (request.family == KeyFamily::function && request.functionNumber >= 5) {
        const int code = functionKeyCodes[request.functionNumber - 5];
        if (modifier == 1)
            length = std::snprintf(text, sizeof text, "\x1b[%d~", code);
        else if (resource == 3)
            length = std::snprintf(text, sizeof text, "\x1b[>%d;%d~", code, modifier);
        else
            length = std::snprintf(text, sizeof text, "\x1b[%d;%d~", code, modifier);
    } else if (modifier == 1) {
        // Unmodified F1 to F4 use the ESC O form regardless of mode, while cursor keys use it only
        // in application cursor mode.
        const bool application = request.family == KeyFamily::function || terminal.applicationCursorKeys;
        length = std::snprintf(text, sizeof text, application ? "\x1bO%c" : "\x1b[%c", request.final);
    } else if (resource == 3) {
        length = std::snprintf(text, sizeof text, "\x1b[>1;%d%c", modifier, request.final);
    } else if (resource == 1) {
        length = std::snprintf(text, sizeof text, "\x1b[%d%c", modifier, request.final);
    } else {
        // The default form puts a 1 before the modifier, so kUP5 gives CSI 1;5A. Option 1 leaves
        // that 1 out and option 3 adds the '>' prefix.
        length = std::snprintf(text, sizeof text, "\x1b[1;%d%c", modifier, request.final);
    }
    // Zero means there is no value, also when the text would not fit in output; nothing is copied
    // in part.
    if (length <= 0 || static_cast<std::size_t>(length) > longestBuiltKeyValue
        || static_cast<std::size_t>(length) > output.size())
        return 0;
    std::copy(text, text + length, output.begin());
    return length;
}

} // namespace

// Returns the number of bytes written, or 0 when the name is no key or yields no bytes, in which
// case dcsH_xtgettcap keeps the stored terminfo value. In a nonzero functionKeyMode an available
// encoder has the last word: if it fails, the built forms are not tried.
std::int32_t xtgettcapKeyValue(const Terminal& terminal, std::string_view name, std::span<char> output)
{
    KeyRequest request;
    if (!parseKeyName(name, request))
        return 0;
    if (terminal.functionKeyMode != 0) {
        if (auto encode = terminal.services().encodeKeyPress) {
            std::array<char, longestEncodedKey> encoded {};
            const std::int32_t length = encode(terminal, request.code, request.modifier, encoded);
            if (length <= 0 || static_cast<std::size_t>(length) > output.size()
                || static_cast<std::size_t>(length) > encoded.size())
                return 0;
            std::copy(encoded.begin(), encoded.begin() + length, output.begin());
            return length;
        }
    }
    return builtKeyValue(terminal, request, output);
}

void dcsH_xtgetxres(Terminal& terminal)
{
    std::string_view text = payloadText(terminal);
    terminal.strings.stringLength = 0;
    if (!terminal.permissions.allowTcapOps || text.empty())
        return;
    std::string reply = "\x1bP1+R";
    bool first = true;
    while (!text.empty()) {
        const std::string_view hex = nextItem(text);
        std::array<std::uint8_t, longestResourceName> storage;
        std::string_view name;
        // An undecodable first name gets no reply at all. A later one ends the list, and the
        // answers gathered so far are still sent.
        if (!decodeName(hex, storage, name)) {
            if (first)
                return;
            break;
        }
        std::string value;
        // An unknown first name turns the whole reply into the failure form. A later unknown name
        // is appended without '=' and ends the list, so the reader can see where the answers
        // stopped.
        if (!resourceValue(terminal, name, value)) {
            if (first)
                reply = "\x1bP0+R";
            else
                reply.push_back(';');
            reply.append(hex);
            break;
        }
        if (!first)
            reply.push_back(';');
        // With a limit of 1000, saveLines is answered as 736176654C696E6573=31303030.
        reply.append(hex);
        reply.push_back('=');
        appendUpperHex(reply, value);
        first = false;
    }
    reply.append("\x1b\\");
    respondBulk(terminal, Capability::queryTerminalCapabilities, reply);
}

void dcsH_xtsettcap(Terminal& terminal)
{
    const std::string_view text = payloadText(terminal);
    terminal.strings.stringLength = 0;
    if (!terminal.permissions.allowTcapOps)
        return;
    std::array<std::uint8_t, longestResourceName> storage;
    std::string_view name;
    // The payload is one name, not a list. If it does not decode, name is still empty, so the
    // second test fails too and the bell rings with the mode unchanged.
    if (decodeName(text, storage, name) && name == "linux")
        terminal.linuxKeyMode = true;
    else if (!name.empty() && Terminfo::isEntryName(name))
        terminal.linuxKeyMode = false;
    else
        ringBell(terminal);
}

void dcsH_xtgettcap(Terminal& terminal)
{
    std::string_view text = payloadText(terminal);
    terminal.strings.stringLength = 0;
    if (!terminal.permissions.allowTcapOps)
        return;
    std::string reply = "\x1bP1+r";
    int answered = 0;
    while (!text.empty()) {
        const std::string_view hex = nextItem(text);
        std::array<std::uint8_t, longestCapabilityName> storage;
        std::string_view name;
        if (!decodeName(hex, storage, name))
            break;
        std::string_view value;
        // Declared outside the branch that fills it, because value may view these bytes until they
        // are appended below.
        std::array<char, longestEncodedKey> keyBytes;
        // Tested before the terminfo lookup, so this answer wins over any stored entry of that
        // name.
        if (name == "RGB") {
            value = "8";
        } else if (const std::optional<std::string_view> stored = Terminfo::lookup(name)) {
            value = *stored;
            if (const std::int32_t length = xtgettcapKeyValue(terminal, Terminfo::canonicalName(name), keyBytes))
                value = std::string_view(keyBytes.data(), static_cast<std::size_t>(length));
        } else {
            break;
        }
        if (answered++ > 0)
            reply.push_back(';');
        reply.append(hex);
        reply.push_back('=');
        appendUpperHex(reply, value);
    }
    reply.append("\x1b\\");
    // An empty payload also gets the failure reply here, unlike in dcsH_xtgetxres. When some names
    // were answered, the first unknown or undecodable one merely ends the list.
    respondBulk(terminal, Capability::queryTerminalCapabilities, answered > 0 ? reply : std::string("\x1bP0+r\x1b\\"));
}

} // namespace Halcyrune::VT
