/*
 * Turns the styled runs of a copy into clipboard strings: the plain text as it stands, and RTF and
 * HTML documents when asked for. Both writers walk the same runs in order and fetch each run's
 * characters through one bounds-checked helper, then escape them for their own format. RTF refers
 * to colours by number, so its writer fills a colour table while it builds the body and only
 * afterwards puts the header in front. HTML writes each colour where it is used and needs no
 * table.
 */
#include "selection/StyledFlavors.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>

#include "text/UTF8.h"

namespace Halcyrune::Selection {

namespace {

// The lookup key of a colour in ColorTable: red 1, green 2, blue 3 gives 0x010203, so different
// colours never share a key.
std::uint32_t packed(RGB rgb)
{
    return static_cast<std::uint32_t>(rgb.red) << 16 | static_cast<std::uint32_t>(rgb.green) << 8 | rgb.blue;
}

bool isScalarValue(std::uint32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The code points of a run; a run reaching past the code points is cut to them.
std::u32string_view runText(const StyledRuns& runs, const StyledRun& run)
{
    // The start is cut first, so the subtraction below cannot wrap. With 10 code points, start 8
    // and length 5 give 2 characters, and start 12 gives none. The view points into runs, which
    // must outlive it.
    const std::u32string_view all(runs.codePoints);
    const std::uint64_t start = std::min<std::uint64_t>(run.start, all.size());
    return all.substr(start, std::min<std::uint64_t>(run.length, all.size() - start));
}

void appendRTFUnit(std::string& out, std::uint32_t unit)
{
    out += "\\u";
    appendDecimal(out, static_cast<std::int16_t>(static_cast<std::uint16_t>(unit)));
    out += '?';
}

void appendRTFText(std::string& out, std::u32string_view text)
{
    for (const char32_t c : text) {
        if (c == U'\\' || c == U'{' || c == U'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c <= 126) {
            out += static_cast<char>(c);
        } else if (!isScalarValue(c)) {
            // Neither half of a pair can be written for it, and a lone surrogate is no character.
        } else if (c <= 0xFFFF) {
            appendRTFUnit(out, c);
        } else {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives
            // 0xD83D and 0xDE00.
            const std::uint32_t offset = c - 0x10000;
            appendRTFUnit(out, 0xD800 + (offset >> 10));
            appendRTFUnit(out, 0xDC00 + (offset & 0x3FF));
        }
    }
}

// RTF font sizes are in half points.
int halfPoints(double size)
{
    const double value = size * 2 + 0.5;
    // Written as a negated range test so that NaN fails it too and yields 0. Converting a double
    // outside int's range would be undefined.
    if (!(value > INT_MIN && value < INT_MAX))
        return value > 0 ? INT_MAX : 0;
    return static_cast<int>(value);
}

std::string writeRTF(const StyledRuns& runs)
{
    ColorTable colors;
    // The defaults are registered before any run, so the foreground is number 1 and the background
    // 2, or 1 as well when both are the same colour.
    const int defaultForeground = colors.indexFor(runs.defaultForeground);
    colors.indexFor(runs.defaultBackground);

    // The body is built before the header because colours get their numbers while the runs are
    // written, yet the table has to precede them in the document.
    std::string body;
    for (const StyledRun& run : runs.runs) {
        if (run.newline) {
            body += "\\line\n";
            continue;
        }
        // Each run is its own group, so its formatting ends at the closing brace and nothing has
        // to be switched off for the next run.
        body += '{';
        if (run.bold)
            body += "\\b";
        if (run.italic)
            body += "\\i";
        if (run.underline)
            body += "\\ul";
        body += "\\cf";
        appendDecimal(body, run.hasForeground ? colors.indexFor(run.foreground) : defaultForeground);
        // In full colour a run without a background names the default one; in the other modes it
        // names none. The number goes out as both \cb and \highlight, since readers differ in
        // which they honour.
        if (run.hasBackground || runs.colorMode == StyleColorMode::fullColor) {
            const int background = colors.indexFor(run.hasBackground ? run.background : runs.defaultBackground);
            body += "\\cb";
            appendDecimal(body, background);
            body += "\\highlight";
            appendDecimal(body, background);
        }
        // The space ends the last control word and is not shown. Without it a run starting with
        // "5" after \highlight2 would read as \highlight25.
        body += ' ';
        appendRTFText(body, runText(runs, run));
        body += '}';
    }

    std::string document = "{\\rtf1\\ansi\\ansicpg65001\\deff0{\\fonttbl{\\f0\\fmodern\\fcharset0 ";
    for (const char c : runs.fontFamily) {
        if (c == '\\' || c == '{' || c == '}')
            document += '\\';
        document += c;
    }
    // The semicolon right after \colortbl is the empty entry 0, which makes the first stored
    // colour number 1.
    document += ";}}{\\colortbl;";
    for (const RGB rgb : colors.entries) {
        document += "\\red";
        appendDecimal(document, rgb.red);
        document += "\\green";
        appendDecimal(document, rgb.green);
        document += "\\blue";
        appendDecimal(document, rgb.blue);
        document += ';';
    }
    document += "}{\\*\\expandedcolortbl;";
    for (const RGB rgb : colors.entries) {
        document += "\\cssrgb";
        for (const std::uint8_t component : {rgb.red, rgb.green, rgb.blue}) {
            document += "\\c";
            // Scales 0..255 to 0..100000, rounded to nearest: 128 becomes 50196 and 255 becomes
            // 100000. The entries keep the order of the plain table, as both are addressed by the
            // same numbers.
            appendDecimal(document, (component * 100000 + 127) / 255);
        }
        document += ';';
    }
    document += "}\\pard\\f0\\fs";
    appendDecimal(document, halfPoints(runs.fontSize));
    document += ' ';
    document += body;
    document += '}';
    return document;
}

void appendHTMLText(std::string& out, std::u32string_view text)
{
    for (const char32_t c : text) {
        switch (c) {
        case U'"':
            out += "&quot;";
            break;
        case U'&':
            out += "&amp;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        default:
            Unicode::appendUTF8(out, c);
            break;
        }
    }
}

// The family goes into a single-quoted CSS string inside a double-quoted attribute.
void appendHTMLFontFamily(std::string& out, std::string family)
{
    // The parameter is a copy, so the repair leaves the caller's runs unchanged.
    Unicode::repairUTF8(family);
    for (const char c : family) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            // The space ends the CSS hex escape. Without it a quote followed by "a" would become
            // \27a, a different character.
            out += "\\27 ";
            break;
        case '\\':
            out += "\\5c ";
            break;
        default:
            // A control character would end or break the CSS string.
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                out += c;
            break;
        }
    }
}

void appendFontSize(std::string& out, double size)
{
    char digits[64];
    // to_chars ignores the locale, so 13.5 keeps the point that CSS requires.
    const auto result = std::to_chars(digits, digits + sizeof digits, size, std::chars_format::general, 6);
    out.append(digits, result.ptr);
}

std::string writeHTML(const StyledRuns& runs)
{
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
    html += "<pre style=\"font-family:'";
    appendHTMLFontFamily(html, runs.fontFamily);
    html += "',monospace;font-size:";
    appendFontSize(html, runs.fontSize);
    html += "px;";
    if (runs.colorMode != StyleColorMode::noColor) {
        html += "color:";
        appendHTMLColor(html, runs.defaultForeground);
        html += ';';
        if (runs.colorMode == StyleColorMode::fullColor) {
            html += "background-color:";
            appendHTMLColor(html, runs.defaultBackground);
            html += ';';
        }
    }
    html += "\">";

    for (const StyledRun& run : runs.runs) {
        if (run.newline) {
            html += '\n';
            continue;
        }
        // A run with no style gets no span and inherits from the pre element, which also keeps
        // line feeds as line breaks.
        const bool styled = run.hasForeground || run.hasBackground || run.bold || run.italic || run.underline;
        if (styled) {
            html += "<span style=\"";
            if (run.hasForeground) {
                html += "color:";
                appendHTMLColor(html, run.foreground);
                html += ';';
            }
            if (run.hasBackground) {
                html += "background-color:";
                appendHTMLColor(html, run.background);
                html += ';';
            }
            if (run.bold)
                html += "font-weight:bold;";
            if (run.italic)
                html += "font-style:italic;";
            if (run.underline)
                html += "text-decoration:underline;";
            html += "\">";
        }
        appendHTMLText(html, runText(runs, run));
        if (styled)
            html += "</span>";
    }
    html += "</pre>\n</body></html>\n";
    return html;
}

} // namespace

int ColorTable::indexFor(RGB rgb)
{
    // The number offered is the size before insertion plus one, so number n is entries[n - 1]; a
    // known colour keeps its old number. Colours A, B, A return 1, 2, 1. Both containers must grow
    // together.
    const auto [it, added] = numbers.try_emplace(packed(rgb), static_cast<int>(entries.size()) + 1);
    if (added)
        entries.push_back(rgb);
    return it->second;
}

void appendDecimal(std::string& out, int value)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendHTMLColor(std::string& out, RGB rgb)
{
    static constexpr std::string_view hex = "0123456789abcdef";
    out += '#';
    for (const std::uint8_t component : {rgb.red, rgb.green, rgb.blue}) {
        // High half first, always two digits: 10 is written as "0a".
        out += hex[component >> 4];
        out += hex[component & 0xF];
    }
}

ClipboardFlavors emitStyledFlavors(const StyledRuns& runs, StyledFlavors flavors)
{
    ClipboardFlavors out;
    out.plain = runs.text;
    if (flavors.contains(StyledFlavor::rtf))
        out.rtf = writeRTF(runs);
    if (flavors.contains(StyledFlavor::html))
        out.html = writeHTML(runs);
    return out;
}

} // namespace Halcyrune::Selection
