/*
 * Turns what a pane's program sends about its tab into fields of Terminal, which the getters at
 * the end read back. The handlers compare a new value with the stored one and call statusChanged
 * only when they differ, so repeating the same sequence causes no redraw. A malformed colour or a
 * badge that does not decode leaves the stored state alone. Indicator, tab colour and badge are
 * independent: clearing one does not touch the others.
 */
#include "osc/TabStatus.h"

#include "codec/Base64.h"
#include "codec/Hex.h"
#include "text/BannerText.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <array>
#include <string>

namespace Halcyrune {

namespace OSC {

namespace {

constexpr std::size_t collectedValueLimit = 51;
constexpr std::size_t encodedBadgeLimit = 348;
// The 348 encoded characters kept are 87 groups of four, which decode to at most 87 * 3 = 261
// bytes, so they fit this buffer.
constexpr std::size_t decodedBadgeLimit = 264;
constexpr std::size_t badgeLimit = 256;

void statusChanged(Terminal& terminal)
{
    // Counted even without a window client, so the generation tells of a change when there is
    // nothing to invalidate.
    ++terminal.statusGeneration;
    if (WindowClient* window = terminal.windowClient.get())
        window->invalidate();
}

// "#rrggbb"; nothing for any other text.
std::optional<std::array<std::uint8_t, 3>> indicatorColor(std::string_view value)
{
    if (value.size() != 7 || value[0] != '#')
        return std::nullopt;
    std::array<std::uint8_t, 3> color {};
    for (std::size_t i = 0; i < 3; ++i) {
        // A negative digit value marks a character that is not hexadecimal. "#1a2b3c" gives 26, 43
        // and 60.
        const int high = Codec::hexDigitValue(value[1 + 2 * i]);
        const int low = Codec::hexDigitValue(value[2 + 2 * i]);
        if (high < 0 || low < 0)
            return std::nullopt;
        color[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return color;
}

std::uint32_t packed(const std::uint8_t (&color)[3])
{
    // Red 0x11, green 0x22 and blue 0x33 become 0xFF332211.
    return 0xFF000000u | static_cast<std::uint32_t>(color[2]) << 16 | static_cast<std::uint32_t>(color[1]) << 8 | color[0];
}

} // namespace

void handleOSC21337(Terminal& terminal, std::string_view payload)
{
    bool clear = false;
    std::optional<std::array<std::uint8_t, 3>> color;
    std::optional<std::string> status;
    std::size_t at = 0;
    // Each pass reads one "key=value" item. The step past the ";" at the end of the pass also
    // moves beyond the end after the last item, which ends the loop.
    while (at <= payload.size()) {
        std::string key;
        while (at < payload.size() && payload[at] != '=' && payload[at] != ';')
            key += payload[at++];
        std::string value;
        if (at < payload.size() && payload[at] == '=') {
            ++at;
            while (at < payload.size() && payload[at] != ';') {
                char c = payload[at++];
                // A backslash escapes only ";" and another backslash: "a\;b" is the value "a;b",
                // while in "a\b" the backslash stays.
                if (c == '\\' && at < payload.size() && (payload[at] == ';' || payload[at] == '\\'))
                    c = payload[at++];
                // Bytes beyond the limit are dropped but still consumed, so the next key is found
                // in the right place.
                if (value.size() < collectedValueLimit)
                    value += c;
            }
        }
        if (key == "indicator") {
            if (value.empty())
                clear = true;
            else
                color = indicatorColor(value);
        } else if (key == "status") {
            // The status ends up in tab labels and window titles.
            status = Title::sanitizedTitleText(value, Title::C1Controls::dropped, sizeof terminal.tabStatusText);
        }
        ++at; // past the ";"
    }
    // An empty indicator wins over a colour in the same payload, whatever their order, and removes
    // the text too.
    if (clear) {
        const bool changed = terminal.tabStatusSet || terminal.tabStatusTextLength > 0;
        terminal.tabStatusSet = false;
        terminal.tabStatusTextLength = 0;
        if (changed)
            statusChanged(terminal);
        return;
    }
    // A status without a valid indicator colour is ignored.
    if (!color)
        return;
    // A colour without a status empties the previous text. The old text is a view into the array
    // overwritten below, so the comparison has to come before the copies.
    const std::string text = status.value_or(std::string());
    const std::string_view old(terminal.tabStatusText, terminal.tabStatusTextLength);
    const bool changed = !terminal.tabStatusSet || !std::equal(color->begin(), color->end(), terminal.tabStatusColor)
        || old != text;
    terminal.tabStatusSet = true;
    std::copy(color->begin(), color->end(), terminal.tabStatusColor);
    std::copy(text.begin(), text.end(), terminal.tabStatusText);
    terminal.tabStatusTextLength = static_cast<std::uint8_t>(text.size());
    if (changed)
        statusChanged(terminal);
}

void handleTabColor(Terminal& terminal, std::string_view payload)
{
    if (payload == "*;default") {
        if (!terminal.tabColorSet)
            return;
        terminal.tabColorSet = false;
        // Zeroed so that a later single component does not mix with the old colour:
        // "green;brightness;128" then gives 0, 128, 0.
        std::fill(std::begin(terminal.tabColor), std::end(terminal.tabColor), 0);
        statusChanged(terminal);
        return;
    }
    static constexpr std::string_view components[] = {"red;brightness;", "green;brightness;", "blue;brightness;"};
    for (std::size_t index = 0; index < 3; ++index) {
        if (!payload.starts_with(components[index]))
            continue;
        const std::string_view digits = payload.substr(components[index].size());
        if (digits.empty() || digits.size() > 3
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        int value = 0;
        for (char c : digits)
            value = value * 10 + (c - '0');
        // "0255" has four digits and is refused above; three digits may still pass 255.
        if (value > 255)
            return;
        // The first component counts as a change even if its value is already stored, because it
        // switches the colour on.
        const bool unchanged = terminal.tabColorSet && terminal.tabColor[index] == value;
        terminal.tabColorSet = true;
        terminal.tabColor[index] = static_cast<std::uint8_t>(value);
        if (!unchanged)
            statusChanged(terminal);
        return;
    }
}

void handleBadgeFormat(Terminal& terminal, std::string_view encoded)
{
    std::array<std::uint8_t, decodedBadgeLimit> bytes;
    const auto decoded = Codec::base64Decode(encoded.substr(0, encodedBadgeLimit), bytes);
    if (!decoded)
        return;
    std::string text;
    // Control bytes go, while bytes from 0x80 up stay, since they form the multibyte characters of
    // UTF-8.
    for (std::uint8_t byte : *decoded)
        if (byte >= 0x20 && byte != 0x7F)
            text += static_cast<char>(byte);
    // Cut after filtering, so dropped bytes do not use up the limit. If the assignment fails, no
    // change is reported.
    const std::string_view cut = VT::cutAtCharacterBoundary(text, badgeLimit);
    if (terminal.badgeFormat.view() == cut || !terminal.badgeFormat.tryAssign(cut))
        return;
    statusChanged(terminal);
}

void oscH_tabStatus(Terminal& terminal, std::string_view text)
{
    handleOSC21337(terminal, text);
}

} // namespace OSC

std::optional<std::uint32_t> tabStatusColor(const Terminal* terminal)
{
    if (!terminal || !terminal->tabStatusSet)
        return std::nullopt;
    return OSC::packed(terminal->tabStatusColor);
}

std::string_view tabStatusText(const Terminal* terminal)
{
    if (!terminal || !terminal->tabStatusSet)
        return {};
    // The view points into the terminal's own array, so a later status update changes the bytes
    // under it.
    return {terminal->tabStatusText, terminal->tabStatusTextLength};
}

std::optional<std::uint32_t> tabColor(const Terminal* terminal)
{
    if (!terminal || !terminal->tabColorSet)
        return std::nullopt;
    return OSC::packed(terminal->tabColor);
}

std::string_view badgeText(const Terminal* terminal)
{
    return terminal ? terminal->badgeFormat.view() : std::string_view();
}

} // namespace Halcyrune
