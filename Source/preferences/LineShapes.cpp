/*
 * Classifies single lines of the configuration text: what a bracketed header names, whether a line
 * begins a new statement, and how deeply a list is nested. The two line functions keep no state,
 * and the header's texts are views into the line passed in, so that line must stay alive.
 * ListDepth is the stateful part, fed piece by piece while a list runs over several lines.
 */
#include "preferences/LineShapes.h"

#include "preferences/ScalarParsers.h"

namespace Halcyrune::Preferences::Internal {

namespace {

// The dot is included so that a dotted name is scanned as one key.
bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

// The whitespace the reader trims from keys: a line that reads as a key when it stands alone must also
// end a list left open, or a rewrite that closes the list would turn it into a setting.
std::size_t skipWhitespace(std::string_view text, std::size_t i)
{
    while (i < text.size() && isWhitespace(text[i]))
        ++i;
    return i;
}

} // namespace

HeaderLine readHeaderLine(std::string_view line)
{
    HeaderLine header;
    // Four characters are the least that can hold both bracket pairs. For "[[tags]]" the close is
    // found at 6, which leaves the four characters of "tags" from position 2.
    if (line.size() >= 4 && line[1] == '[') {
        std::size_t const close = line.find("]]", 2);
        if (close == std::string_view::npos)
            return header;
        header.kind = HeaderLine::Kind::ArrayOfTables;
        header.name = trimmed(line.substr(2, close - 2));
        return header;
    }
    std::size_t const close = line.find(']', 1);
    if (close == std::string_view::npos)
        return header;
    std::string_view const name = trimmed(line.substr(1, close - 1));
    if (name.empty())
        return header;
    header.kind = HeaderLine::Kind::Table;
    header.name = name;
    std::string_view const first = name.substr(0, name.find('.'));
    std::size_t const lastDot = name.rfind('.');
    std::string_view const last = lastDot == std::string_view::npos ? name : name.substr(lastDot + 1);
    // "[mac.keys]" selects the platform and section "keys", while plain "[mac]" has an empty
    // section. Elsewhere the last part counts, so "[a.b.c]" gives "c", except that names under
    // "capabilities." are kept whole.
    if (first == "mac" || first == "linux") {
        header.platform = first == "mac" ? Platform::Mac : Platform::Linux;
        header.section = lastDot == std::string_view::npos ? std::string_view {} : last;
    } else if (name.size() >= 13 && name.starts_with("capabilities.")) {
        header.section = name;
    } else {
        header.section = last;
    }
    return header;
}

bool startsNewStatement(std::string_view line)
{
    if (!line.empty() && line[0] == '[') {
        std::size_t i = 0;
        int opened = 0;
        // Counts at most two brackets, and the same number must close the name later.
        while (i < line.size() && line[i] == '[' && opened < 2) {
            ++i;
            ++opened;
        }
        i = skipWhitespace(line, i);
        std::size_t const nameStart = i;
        while (i < line.size() && isKeyCharacter(line[i]))
            ++i;
        // A nested list such as ["a", "b"] stops here, because a quote is not a key character.
        if (i == nameStart)
            return false;
        i = skipWhitespace(line, i);
        for (int closed = 0; closed < opened; ++closed, ++i) {
            if (i >= line.size() || line[i] != ']')
                return false;
        }
        i = skipWhitespace(line, i);
        // Only a comment may follow the closing brackets. A nested list with a trailing comma
        // therefore stays part of the open list.
        return i == line.size() || line[i] == '#';
    }
    if (!line.empty() && line[0] == '"') {
        std::size_t const close = line.find('"', 1);
        if (close == std::string_view::npos)
            return false;
        std::size_t const i = skipWhitespace(line, close + 1);
        // The equals sign separates a quoted key from a quoted list element, which is followed by
        // a comma or bracket.
        return i < line.size() && line[i] == '=';
    }
    std::size_t i = 0;
    while (i < line.size() && isKeyCharacter(line[i]))
        ++i;
    if (i == 0)
        return false;
    i = skipWhitespace(line, i);
    return i < line.size() && line[i] == '=';
}

// Brackets inside quotes do not count, so ["a]", leaves the depth at 1. A backslash shields
// exactly one following character, and the flags persist between calls, so text may be split
// anywhere.
void ListDepth::feed(std::string_view text)
{
    for (char c : text) {
        if (inQuotes) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inQuotes = false;
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        }
    }
}

} // namespace Halcyrune::Preferences::Internal
