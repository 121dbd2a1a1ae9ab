#include "preferences/Writer.h"

#include <cerrno>
#include <cmath>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/Log.h"
#include "platform/Storage.h"
#include "preferences/ConfigFile.h"
#include "preferences/LineShapes.h"
#include "preferences/LiveStore.h"
#include "preferences/ScalarParsers.h"

namespace Halcyrune::Preferences {

namespace {

std::size_t skipBlanks(std::string_view text, std::size_t i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i;
}

// A line of the document without its line ending, which is kept apart so that it is written back as it was.
struct Line {
    std::string text;
    std::string_view ending;
};

constexpr std::string_view lineFeed = "\n";
constexpr std::string_view carriageReturnLineFeed = "\r\n";

struct Document {
    std::vector<Line> lines;
    std::string_view ending = lineFeed; // for new lines: the ending of the document's first line
};

// One carriage return before a line feed belongs to the ending, as the reader drops it. A last line
// without a line feed gets the document's ending.
Document splitLines(std::string_view body)
{
    Document document;
    std::size_t const firstFeed = body.find('\n');
    if (firstFeed != std::string_view::npos && firstFeed > 0 && body[firstFeed - 1] == '\r')
        document.ending = carriageReturnLineFeed;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t const end = body.find('\n', start);
        if (end == std::string_view::npos) {
            document.lines.push_back({std::string(body.substr(start)), document.ending});
            break;
        }
        std::string_view line = body.substr(start, end - start);
        std::string_view ending = lineFeed;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
            ending = carriageReturnLineFeed;
        }
        document.lines.push_back({std::string(line), ending});
        start = end + 1;
    }
    return document;
}

enum class KeyLine : std::uint8_t { None, Active, Commented };

std::size_t skipWhitespace(std::string_view text, std::size_t i)
{
    while (i < text.size() && isWhitespace(text[i]))
        ++i;
    return i;
}

// Whether the line sets `key` ("key = …") or holds it commented out ("# key = …"). A longer key, or a
// line that ends with the key, does not match. Whitespace is what the reader trims.
KeyLine matchKeyLine(std::string_view line, std::string_view key)
{
    std::size_t i = skipWhitespace(line, 0);
    bool commented = false;
    if (i < line.size() && line[i] == '#') {
        commented = true;
        i = skipBlanks(line, i + 1);
    }
    if (line.substr(i, key.size()) != key)
        return KeyLine::None;
    i += key.size();
    if (i >= line.size())
        return KeyLine::None;
    i = skipWhitespace(line, i);
    if (i >= line.size() || line[i] != '=')
        return KeyLine::None;
    return commented ? KeyLine::Commented : KeyLine::Active;
}

// Where the comment starts on a line, scanning from `from`: the first number sign outside a quoted
// part, in which a backslash escapes the next character. npos when there is none.
std::size_t commentStart(std::string_view line, std::size_t from)
{
    bool quoted = false;
    for (std::size_t i = from; i < line.size(); ++i) {
        char const c = line[i];
        if (quoted && c == '\\' && i + 1 < line.size()) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '#' && !quoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The line with its value replaced, keeping its indentation and any comment after the old value.
std::string rewrittenLine(std::string_view line, std::string_view key, std::string_view value)
{
    std::size_t const indentation = skipWhitespace(line, 0);
    std::size_t const equals = line.find('=', indentation);
    std::size_t const comment = commentStart(line, skipBlanks(line, equals + 1));
    std::string result(line.substr(0, indentation));
    result += key;
    result += " = ";
    result += value;
    if (comment != std::string_view::npos) {
        result += "  ";
        result += line.substr(comment);
    }
    return result;
}

// A continuation line of a replaced value reduced to its comment, at the line's indentation; none
// when the line holds no comment.
std::optional<std::string> keptComment(std::string_view line)
{
    std::size_t const comment = commentStart(line, 0);
    if (comment == std::string_view::npos)
        return std::nullopt;
    std::size_t const indentation = skipWhitespace(line, 0);
    return std::string(line.substr(0, indentation)) + std::string(line.substr(comment));
}

// Where a key lives in the document, found by reading the lines as the reader does.
struct KeyPlaces {
    std::optional<std::size_t> firstHeader; // the first table that makes the section current
    std::size_t firstSectionEnd = 0; // one past its last line
    std::optional<std::size_t> lastActive; // the line the reader takes the setting from
    std::size_t lastActiveListEnd = 0; // one past the lines of a multi-line list on that line
    std::optional<std::size_t> firstCommented;
};

// The lines that the value on line `index` spans: one past the continuation lines of a list that
// the line opens (as the reader consumes them), and whether the list closes.
struct ValueExtent {
    std::size_t end;
    bool closedList;
};

ValueExtent valueExtent(std::vector<Line> const& lines, std::size_t index)
{
    std::string_view const line = trimmed(lines[index].text);
    std::size_t const equals = line.find('=');
    if (equals == std::string_view::npos || trimmed(line.substr(0, equals)).empty())
        return {index + 1, false};
    std::string_view const value = trimmed(line.substr(equals + 1));
    if (value.empty() || value[0] != '[')
        return {index + 1, false};
    Internal::ListDepth depth;
    depth.feed(value);
    std::size_t next = index + 1;
    while (depth.depth > 0 && next < lines.size()) {
        std::string_view const continuation = trimmed(lines[next].text);
        if (!continuation.empty()) {
            if (Internal::startsNewStatement(continuation))
                return {next, false};
            depth.feed(continuation);
        }
        ++next;
    }
    return {next, depth.depth <= 0};
}

KeyPlaces findKey(std::vector<Line> const& lines, std::string_view section, std::string_view key)
{
    KeyPlaces places;
    bool inSection = false;
    bool refusedHeader = false;
    for (std::size_t i = 0; i < lines.size();) {
        std::string_view const line = trimmed(lines[i].text);
        if (!line.empty() && line[0] == '[') {
            Internal::HeaderLine const header = Internal::readHeaderLine(line);
            bool const matches = header.kind == Internal::HeaderLine::Kind::Table && !header.platform
                && header.section == section;
            if (inSection && places.firstHeader && places.firstSectionEnd == 0)
                places.firstSectionEnd = i;
            if (matches && !places.firstHeader)
                places.firstHeader = i;
            inSection = matches;
            refusedHeader = header.kind == Internal::HeaderLine::Kind::Unreadable;
            ++i;
            continue;
        }
        // The reader drops keys under a header that cannot be read without reading their values.
        ValueExtent const extent
            = refusedHeader || line.empty() || line[0] == '#' ? ValueExtent {i + 1, false} : valueExtent(lines, i);
        if (inSection) {
            KeyLine const match = matchKeyLine(lines[i].text, key);
            if (match == KeyLine::Active) {
                places.lastActive = i;
                // The lines of a list left open stay: they may be the user's next settings.
                places.lastActiveListEnd = extent.closedList ? extent.end : i + 1;
            } else if (match == KeyLine::Commented && !places.firstCommented) {
                places.firstCommented = i;
            }
        }
        i = extent.end;
    }
    if (places.firstHeader && places.firstSectionEnd == 0)
        places.firstSectionEnd = lines.size();
    return places;
}

std::string joinLines(std::vector<Line> const& lines)
{
    std::string body;
    for (Line const& line : lines) {
        body += line.text;
        body += line.ending;
    }
    return body;
}

std::string errorText()
{
    return errno != 0 ? std::generic_category().message(errno) : std::string("the write failed");
}

} // namespace

SelfWriteGuard& selfWriteGuard()
{
    static SelfWriteGuard guard;
    return guard;
}

std::string setSectionKey(std::string body, std::string const& section, std::string const& key,
    std::string const& value)
{
    std::string_view text = body;
    bool const marked = text.starts_with(Internal::byteOrderMark);
    if (marked)
        text.remove_prefix(Internal::byteOrderMark.size());
    Document document = splitLines(text);
    std::vector<Line>& lines = document.lines;
    auto newLine = [&](std::string line) { return Line {std::move(line), document.ending}; };
    KeyPlaces const places = findKey(lines, section, key);
    if (places.lastActive) {
        std::size_t const at = *places.lastActive;
        lines[at].text = rewrittenLine(lines[at].text, key, value);
        // The value's other lines go; the comments among them stay, in their order.
        std::vector<Line> comments;
        for (std::size_t i = at + 1; i < places.lastActiveListEnd; ++i) {
            if (std::optional<std::string> comment = keptComment(lines[i].text))
                comments.push_back({std::move(*comment), lines[i].ending});
        }
        auto const first = lines.begin() + static_cast<std::ptrdiff_t>(at + 1);
        auto const last = lines.begin() + static_cast<std::ptrdiff_t>(places.lastActiveListEnd);
        lines.insert(lines.erase(first, last), comments.begin(), comments.end());
    } else if (places.firstCommented) {
        lines[*places.firstCommented].text = rewrittenLine(lines[*places.firstCommented].text, key, value);
    } else if (places.firstHeader) {
        std::size_t at = places.firstSectionEnd;
        while (at > *places.firstHeader + 1 && lines[at - 1].text.empty())
            --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), newLine(key + " = " + value));
    } else {
        if (!lines.empty() && !lines.back().text.empty())
            lines.push_back(newLine({}));
        lines.push_back(newLine("[" + section + "]"));
        lines.push_back(newLine(key + " = " + value));
    }
    std::string result = marked ? std::string(Internal::byteOrderMark) : std::string();
    result += joinLines(lines);
    return result;
}

std::optional<std::string> writeValueIntoBody(Key key, Value const& value, std::string body)
{
    WriteDescriptor const* row = descriptorFor(key);
    if (!row || value.kind != row->kind)
        return std::nullopt;
    std::string rendered;
    switch (value.kind) {
    case ValueKind::Bool:
        rendered = tomlBool(value.flag);
        break;
    case ValueKind::Integer:
        rendered = tomlInt(value.integer);
        break;
    case ValueKind::Double:
        rendered = tomlDouble(value.number);
        break;
    case ValueKind::Term:
    case ValueKind::String:
        rendered = tomlString(value.text);
        break;
    case ValueKind::Switch:
        rendered = value.text.empty() ? tomlBool(value.flag) : tomlString(value.text);
        break;
    default:
        return std::nullopt;
    }
    return setSectionKey(std::move(body), row->section, row->name, rendered);
}

std::optional<std::string> configureKey(Key key, Value const& value)
{
    std::optional<std::string> text = writeValueIntoBody(key, value, liveDocument());
    if (text)
        configure(*text, ParseMode::ApplyReadable);
    return text;
}

OwnKeyWrite configureOwnKey(Key key, Value const& value)
{
    OwnKeyWrite write;
    std::optional<std::string> const path = filePath();
    if (!path) {
        write.text = configureKey(key, value);
        if (write.text)
            PAL::logLine(stderr, "halcyrune: cannot save config.toml: there is no configuration directory");
        return write;
    }
    // The file is read again now: the user may have edited it since the document in force was read.
    // Through a symbolic link the file it leads to is read and replaced, and the link stays.
    errno = 0;
    std::string const target = PAL::storageLinkTarget(path->c_str());
    ConfigFileRead read;
    if (target.empty())
        read.reason = errorText();
    else
        read = readConfigurationFile(target);
    if (!read.text && !read.missing) {
        // Writing now would replace the user's file by the document in force; the setting holds for this run only.
        write.text = configureKey(key, value);
        if (write.text)
            PAL::logLine(stderr, "halcyrune: cannot save {}: {}; the file was left as it is", *path, read.reason);
        return write;
    }
    write.text = writeValueIntoBody(key, value, read.text.value_or(std::string {}));
    if (!write.text)
        return write;
    configure(*write.text, ParseMode::ApplyReadable);
    errno = 0;
    write.saved = PAL::storageWriteAtomic(target.c_str(), std::as_bytes(std::span(*write.text)));
    if (write.saved)
        selfWriteGuard().text = *write.text;
    else
        PAL::logLine(stderr, "halcyrune: cannot save {}: {}", *path, errorText());
    return write;
}

std::string tomlBool(bool value)
{
    return value ? "true" : "false";
}

std::string tomlInt(long long value)
{
    return fmt::format("{}", value);
}

std::string tomlDouble(double value)
{
    if (!std::isfinite(value))
        value = 0;
    std::string text = fmt::format("{:.6g}", value);
    if (text.find_first_of(".eE") == std::string::npos && text.find("nan") == std::string::npos
        && text.find("inf") == std::string::npos)
        text += ".0";
    return text;
}

std::string tomlString(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted += c;
            break;
        }
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> filePath()
{
    std::optional<std::string> directory = directoryPath();
    if (!directory)
        return std::nullopt;
    return joined(*directory, "config.toml");
}

bool platformFromString(std::string const& text, Platform& out)
{
    if (text == "mac") {
        out = Platform::Mac;
        return true;
    }
    if (text == "linux") {
        out = Platform::Linux;
        return true;
    }
    return false;
}

} // namespace Halcyrune::Preferences
