/*
 * Finds the URL or file path written around a given column of a row of code points, and sorts URIs
 * by scheme. The URL search walks the row from its left end, taking one candidate after another
 * until one covers the column, while the path search grows outward from the column itself. Both
 * check the request before reading the row, then copy the match through one writer that stores it
 * whole or leaves an empty string. The scheme questions share one split at the first colon and
 * ignore ASCII case.
 */
#include "text/LinkDetection.h"

#include "text/ASCIICase.h"

#include <array>
#include <initializer_list>

namespace Halcyrune::Attributes::LinkRun {

namespace {

bool isASCIIAlphanumeric(std::uint32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Printable ASCII minus the characters that commonly delimit a URL in prose and markup.
bool urlRunByte(std::uint32_t c)
{
    // This filter and isPathCharacter admit ASCII only, which lets writeMatch narrow each code
    // point to a char without loss.
    if (c < 0x21 || c > 0x7E)
        return false;
    switch (c) {
    case '"': case '\'': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return false;
    default:
        return true;
    }
}

// Punctuation that ends a sentence or closes a bracket around a URL rather than belonging to it.
bool trailingURLPunctuation(std::uint32_t c)
{
    switch (c) {
    case '!': case ')': case ',': case '.': case ':': case ';': case '?': case ']':
        return true;
    default:
        return false;
    }
}

bool isPathCharacter(std::uint32_t c)
{
    return isASCIIAlphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
}

bool hasAlphanumeric(const std::uint32_t* row, std::int32_t from, std::int32_t to)
{
    for (std::int32_t i = from; i < to; ++i)
        if (isASCIIAlphanumeric(row[i]))
            return true;
    return false;
}

bool startsWith(const std::uint32_t* row, std::int32_t count, std::int32_t at, std::string_view prefix)
{
    // A prefix cut off by the row's end does not match, and no cell past the row is read.
    if (count - at < static_cast<std::int32_t>(prefix.size()))
        return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (row[at + static_cast<std::int32_t>(k)] != static_cast<unsigned char>(prefix[k]))
            return false;
    return true;
}

constexpr std::string_view wwwPrefix = "www.";
constexpr std::array<std::string_view, 7> urlPrefixes {
    "https://", "http://", "ftp://", "file://", "ssh://", "mailto:", wwwPrefix};

// Writes the prefix, then the code points from..to-1 as bytes, then a NUL; "" when it does not fit.
bool writeMatch(std::span<char> output, std::string_view prefix, const std::uint32_t* row, std::int32_t from, std::int32_t to)
{
    const std::size_t length = prefix.size() + static_cast<std::size_t>(to - from);
    if (length + 1 > output.size()) {
        output[0] = '\0';
        return false;
    }
    std::size_t at = 0;
    for (char c : prefix)
        output[at++] = c;
    for (std::int32_t i = from; i < to; ++i)
        output[at++] = static_cast<char>(row[i]);
    output[at] = '\0';
    return true;
}

// Must pass before the row or the output is touched: writeMatch stores a NUL in output[0] even
// when the text does not fit.
bool validRequest(const std::uint32_t* row, std::int32_t count, std::int32_t column, std::span<char> output)
{
    return row && !output.empty() && column >= 0 && column < count;
}

// The scheme: the text before the first colon, empty when there is none or the colon comes first.
std::string_view schemeOf(std::string_view uri)
{
    const std::size_t colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

bool schemeIsOneOf(std::string_view uri, std::initializer_list<std::string_view> names)
{
    const std::string_view scheme = schemeOf(uri);
    if (scheme.empty())
        return false;
    for (std::string_view name : names)
        if (Unicode::equalsIgnoringASCIICase(scheme, name))
            return true;
    return false;
}

} // namespace

std::optional<ColumnSpan> urlMatchSpanAtColumn(const std::uint32_t* row, std::int32_t count, std::int32_t column,
    std::span<char> output)
{
    if (!validRequest(row, count, column, output))
        return std::nullopt;
    std::int32_t i = 0;
    while (i < count) {
        std::string_view prefix;
        for (std::string_view candidate : urlPrefixes)
            if (startsWith(row, count, i, candidate)) {
                prefix = candidate;
                break;
            }
        if (prefix.empty()) {
            ++i;
            continue;
        }
        const std::int32_t bodyStart = i + static_cast<std::int32_t>(prefix.size());
        std::int32_t end = bodyStart;
        while (end < count && urlRunByte(row[end]))
            ++end;
        if (!hasAlphanumeric(row, bodyStart, end)) {
            i = end;
            continue;
        }
        // The body's letter or digit stops the trimming before it reaches the prefix.
        while (trailingURLPunctuation(row[end - 1]))
            --end;
        if (column < i || column >= end) {
            i = end;
            continue;
        }
        const std::string_view expansion = prefix == wwwPrefix ? std::string_view("https://") : std::string_view();
        if (!writeMatch(output, expansion, row, i, end))
            return std::nullopt;
        return ColumnSpan {i, end - 1};
    }
    return std::nullopt;
}

std::optional<ColumnSpan> pathMatchSpanAtColumn(const std::uint32_t* row, std::int32_t count, std::int32_t column,
    std::span<char> output)
{
    // The order matters: row[column] may be read only once the column is known to lie in the row.
    if (!validRequest(row, count, column, output) || !isPathCharacter(row[column]))
        return std::nullopt;
    std::int32_t start = column;
    // ':' is no path character, so in "src/a.cpp:12" the line number stays out of the match.
    while (start > 0 && isPathCharacter(row[start - 1]))
        --start;
    std::int32_t end = column + 1;
    while (end < count && isPathCharacter(row[end]))
        ++end;
    // A sentence's full stop after a path is not part of it; "..", the parent directory, is.
    if (end - start > 1 && row[end - 1] == '.' && row[end - 2] != '.')
        --end;

    bool hasSlash = false;
    for (std::int32_t k = start; k < end; ++k)
        hasSlash = hasSlash || row[k] == '/';
    // "main.cpp" fails for want of a slash and "~" for want of a letter or digit, while
    // "src/main.cpp" and "~user" pass.
    if (!hasAlphanumeric(row, start, end) || !(hasSlash || row[start] == '~'))
        return std::nullopt;
    if (!writeMatch(output, {}, row, start, end))
        return std::nullopt;
    return ColumnSpan {start, end - 1};
}

// The form of the text before the colon is not checked, so "localhost:80" counts as a url.
LinkKind kindForURI(std::string_view uri)
{
    const std::string_view scheme = schemeOf(uri);
    if (scheme.empty())
        return LinkKind::none;
    if (Unicode::equalsIgnoringASCIICase(scheme, "file"))
        return LinkKind::file;
    if (Unicode::equalsIgnoringASCIICase(scheme, "mailto"))
        return LinkKind::mailto;
    if (Unicode::equalsIgnoringASCIICase(scheme, "halcyrune"))
        return LinkKind::internal;
    return LinkKind::url;
}

bool isLaunchableURLScheme(std::string_view uri)
{
    return schemeIsOneOf(uri, {"http", "https", "file", "mailto", "ftp", "ftps", "sftp", "ssh"});
}

// These four names are in isLaunchableURLScheme as well; http, https, file and mailto links need
// no modifier.
bool requiresLinkModifier(std::string_view uri)
{
    return schemeIsOneOf(uri, {"ssh", "sftp", "ftp", "ftps"});
}

} // namespace Halcyrune::Attributes::LinkRun
