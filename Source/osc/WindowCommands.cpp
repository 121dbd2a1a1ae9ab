/*
 * Turns the payloads of title, identifier, cell size and fullscreen display commands into terminal
 * state and replies. The three title handlers meet in setLabels, which decodes, sanitizes and
 * stores the label for the chosen targets. The query handlers answer the payload "?", those for
 * the identifier and the cell size after a permission check. The fullscreen command is all or
 * nothing: its pairs fill a local record through applyDisplayPair, and one refused pair leaves the
 * stored record as it was.
 */
#include "osc/WindowCommands.h"

#include "osc/Characters.h"

#include "codec/Hex.h"
#include "text/BannerText.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <optional>
#include <string>

namespace Halcyrune::OSC {

namespace {

constexpr std::size_t applicationIdentifierLimit = 255;

// The bytes the pairs of hexadecimal digits spell; nothing when a pair is not hexadecimal.
std::optional<std::string> decodeHexPairs(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() / 2);
    // Steps over whole pairs, so a last odd digit would be dropped silently; setLabels calls this
    // for even lengths alone. "4869" gives 0x48 and 0x69, the text "Hi".
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = Codec::hexDigitValue(text[i]);
        const int low = Codec::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Parses the whole text as a decimal number saturating at limit; nothing when it is empty or holds
// another byte.
std::optional<std::int32_t> decimal(std::string_view text, std::int32_t limit)
{
    if (text.empty())
        return std::nullopt;
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Cutting to the limit after each digit keeps the product small: with 65535 the largest
        // intermediate is 655359, so a long text cannot overflow. "70000" passes 7000, then stops
        // at 65535.
        value = std::min(value * 10 + (c - '0'), limit);
    }
    return value;
}

// One key=value pair of OSC 7402 applied to the record; false when the command must be dropped.
bool applyDisplayPair(FullscreenContentDisplay& display, std::string_view key, std::string_view value)
{
    if (key == "ar") {
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos)
            return false;
        const auto width = decimal(value.substr(0, colon), 65535);
        const auto height = decimal(value.substr(colon + 1), 65535);
        // Bounds the ratio to 1:8 through 8:1 without dividing: 16:9 passes, since 16 <= 72 and 9
        // <= 128, while 9:1 fails on 9 > 8. A zero side is refused, as a zero width in the record
        // means that no aspect was given.
        if (!width || !height || *width == 0 || *height == 0 || *width > 8 * *height || *height > 8 * *width)
            return false;
        display.aspectWidth = static_cast<std::uint16_t>(*width);
        display.aspectHeight = static_cast<std::uint16_t>(*height);
        return true;
    }
    if (key == "fit") {
        static constexpr std::string_view fits[] = {"contain", "stretch", "native", "scale"};
        const auto found = std::find(std::begin(fits), std::end(fits), value);
        if (found == std::end(fits))
            return false;
        // The index in fits is the stored value, so the order of the names matters:
        // oscH_fullscreenContentDisplay tests for 1 (stretch) and 3 (scale).
        display.fit = static_cast<std::uint8_t>(found - std::begin(fits));
        return true;
    }
    if (key == "fill") {
        if (value == "pass") {
            display.fillPassThrough = 1;
            return true;
        }
        if (value.empty()) {
            display.fillPassThrough = 0;
            display.fillColor = 0;
            return true;
        }
        if (value.size() != 6)
            return false;
        std::uint32_t color = 0;
        for (char c : value) {
            const int digit = Codec::hexDigitValue(c);
            if (digit < 0)
                return false;
            color = color * 16 + static_cast<std::uint32_t>(digit);
        }
        display.fillColor = color;
        display.fillPassThrough = 0;
        return true;
    }
    if (key == "scale") {
        const auto scale = decimal(value, 64);
        if (!scale || *scale < 1)
            return false;
        display.scale = static_cast<std::uint16_t>(*scale);
        return true;
    }
    // An unknown key is skipped rather than refused, so the other pairs of the command still
    // apply.
    return true;
}

} // namespace

void setLabels(Terminal& terminal, std::string_view text, LabelTarget target)
{
    std::optional<std::string> decoded;
    // Bit 0 of titleModes asks for hexadecimal labels. A text of odd length or with another
    // character falls through and is used as it stands.
    if ((terminal.titles.titleModes & 1) && !text.empty() && text.size() % 2 == 0)
        decoded = decodeHexPairs(text);
    const std::string_view source = decoded ? std::string_view(*decoded) : text;

    // Stored as every reader may use it: reports and the window get the same valid text.
    const std::string label = Title::sanitizedTitleText(source, Title::C1Controls::kept, VT::Titles::maximumBytes);
    if (target != LabelTarget::window)
        (void)terminal.titles.iconName.tryAssign(label);
    if (target != LabelTarget::icon)
        VT::storeWindowTitle(terminal, label);
}

void oscH_title(Terminal& terminal, std::string_view text)
{
    setLabels(terminal, text, LabelTarget::both);
}

void oscH_iconName(Terminal& terminal, std::string_view text)
{
    setLabels(terminal, text, LabelTarget::icon);
}

void oscH_windowTitle(Terminal& terminal, std::string_view text)
{
    setLabels(terminal, text, LabelTarget::window);
}

void oscH_applicationIdentifier(Terminal& terminal, std::string_view text)
{
    if (text == "?") {
        if (!terminal.permissions.allowWindowOps)
            return;
        const std::string_view stored = terminal.titles.applicationIdentifier.view();
        std::string reply = "\x1b]176;";
        appendWithoutControls(reply, stored);
        reply += "\x1b\\";
        respond(terminal, Capability::reportTitle, std::span<const char>(reply.data(), reply.size()));
        return;
    }
    // A text of over 255 bytes is ignored and the stored identifier stays; it is not cut.
    if (text.size() <= applicationIdentifierLimit)
        (void)terminal.titles.applicationIdentifier.tryAssign(text);
}

void oscH_urxvtVersion(Terminal& terminal, std::string_view text)
{
    if (text == "?")
        respond(terminal, Capability::reportIdentity, "\x1b]702;rxvt-unicode;halcyrune;0;3\x1b\\");
}

void oscH_urxvtCellSize(Terminal& terminal, std::string_view text)
{
    if (text != "?" || !terminal.permissions.allowWindowOps
        || decideCapability(terminal, Capability::reportGeometry) != CapabilityDecision::allow)
        return;
    const VT::PixelSize cell = terminal.windowFacts.cellPixelSize;
    const int width = cell.width ? cell.width : 8;
    const int height = cell.height ? cell.height : 16;
    // The default baseline is 14/16 of the height, rounded to the nearest pixel by the added 8: a
    // height of 20 gives 288 / 16 = 18.
    int ascent = (height * 14 + 8) / 16;
    std::uint16_t faceAscent = 0;
    std::uint16_t lineHeight = 0;
    // Scales the face's ascent to the cell height, rounding by half of lineHeight: height 20,
    // ascent 15 and line height 18 give 309 / 18 = 17. The zero tests keep the division defined,
    // and the cap below keeps the baseline inside the cell.
    if (auto metrics = terminal.services().typographyFaceMetrics;
        metrics && metrics(terminal, faceAscent, lineHeight) && faceAscent != 0 && lineHeight != 0)
        ascent = std::max((height * faceAscent + lineHeight / 2) / lineHeight, 0);
    ascent = std::min(ascent, height);

    ReplyBuilder reply;
    reply.put("\x1b]776;");
    reply.putDecimal(width);
    reply.put(";");
    reply.putDecimal(height);
    reply.put(";");
    reply.putDecimal(ascent);
    reply.put(oscReplyTerminator(terminal));
    if (!reply.overflow)
        respond(terminal, Capability::reportGeometry, reply.text());
}

void oscH_fullscreenContentDisplay(Terminal& terminal, std::string_view text)
{
    FullscreenContentDisplay display;
    if (!text.empty()) {
        std::size_t at = 0;
        while (true) {
            // Without a further ';' find gives npos, and the minimum turns that into the end of
            // the text. A trailing ';' leads to one more, empty pair, which drops the command.
            const std::size_t end = std::min(text.find(';', at), text.size());
            const std::string_view pair = text.substr(at, end - at);
            const std::size_t equals = pair.find('=');
            if (pair.empty() || equals == std::string_view::npos)
                return;
            if (!applyDisplayPair(display, pair.substr(0, equals), pair.substr(equals + 1)))
                return;
            if (end == text.size())
                break;
            at = end + 1;
        }
    }
    // Checked after the loop because the pairs may come in any order: stretch needs an aspect
    // ratio and scale needs a factor, whether given before or after fit.
    if ((display.fit == 1 && display.aspectWidth == 0) || (display.fit == 3 && display.scale == 0))
        return;
    terminal.fullscreenContentDisplay = display;
    if (WindowClient* window = effectClient(terminal, terminal.windowClient, Capability::changeWindow))
        window->setFullscreenContentDisplay(display);
}

} // namespace Halcyrune::OSC
