/*
 * Answers a host's request for the current value of one setting, named by the ending of the
 * control sequence that would set it. dcsH_decrqss takes the collected string, tries
 * commonSettingReport and then decrqssSettingReport, and both write into the same ReplyBuilder.
 * The handler then adds the tail of the request, so the reply reads like the sequence that sets
 * the value. A request neither function knows, or a reply that overflowed, gets the refusal reply
 * instead. Both functions leave the builder untouched when they refuse, which the second attempt
 * relies on.
 */
#include "vt/DeviceControl.h"
#include "vt/StateReports.h"

#include "vt/CursorStyle.h"
#include "vt/Replies.h"
#include "vt/Sgr.h"
#include "vt/Terminal.h"

#include <string_view>

namespace Halcyrune::VT {

namespace {

constexpr std::uint8_t level2 = 62;
constexpr std::uint16_t largestTextColor = 15;
constexpr std::string_view printerSettings = "7:8:6:48:5000:5000:7:5000:20000:20000:7:64;255:255:255:255;49:7:15:255;25:10";

// A request as a leading number (decimal digits, none when absent) and what follows it.
struct Request {
    bool prefixed = false; // a leading '>'
    // Keeps a missing number apart from a zero: >t asks for all title modes, >0t for bit 0 alone.
    bool hasNumber = false;
    std::int32_t number = 0;
    std::string_view rest;
};

Request splitRequest(std::string_view text)
{
    Request request;
    if (!text.empty() && text.front() == '>') {
        request.prefixed = true;
        text.remove_prefix(1);
    }
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        request.hasNumber = true;
        // Stops taking digits once the value passes 99999, so number stays at or below 999999 and
        // cannot overflow; the remaining digits are still skipped.
        if (request.number <= 99999)
            request.number = request.number * 10 + (text[at] - '0');
    }
    request.rest = text.substr(at);
    return request;
}

void putPair(ReplyBuilder& reply, std::int32_t first, std::int32_t second)
{
    reply.putDecimal(first);
    reply.put(";");
    reply.putDecimal(second);
}

// Pn ; foreground ; background of a text colour pair, when both are set.
bool putColors(ReplyBuilder& reply, std::int32_t index, std::uint16_t foreground, std::uint16_t background)
{
    // Refuses before anything is written, so the caller can return 0 with the reply unchanged. The
    // unset colour value 256 fails this test too.
    if (foreground > largestTextColor || background > largestTextColor)
        return false;
    reply.putDecimal(index);
    reply.put(";");
    putPair(reply, foreground, background);
    return true;
}

// The key option reported as XTMODKEYS and XTFMTKEYS report it: a switched-off one as 65535.
std::int32_t keyOptionValue(std::uint8_t value)
{
    return value == keyOptionDisabled ? 65535 : value;
}

// The settings every level-2 terminal answers for.
bool commonSettingReport(Terminal& terminal, std::string_view request, ReplyBuilder& reply)
{
    const Screen::State& screen = *terminal.activeScreen();
    if (request == "m") {
        SGR::writeParameters(screen.pen, reply);
    } else if (request == "r") {
        // Margins are stored from zero and reported from one: rows 0 to 23 read 1;24.
        putPair(reply, screen.marginTop + 1, screen.marginBottom + 1);
    } else if (request == "s") {
        // Without left and right margin mode the full width is reported, whatever margins the
        // screen still stores.
        if (terminal.leftRightMarginMode)
            putPair(reply, screen.marginLeft + 1, screen.marginRight + 1);
        else
            putPair(reply, 1, terminal.columns);
    } else if (request == "t") {
        reply.putDecimal(terminal.rows);
    } else if (request == "$|") {
        reply.putDecimal(terminal.columns);
    } else if (request == "\"p") {
        putPair(reply, terminal.operatingLevel, terminal.replies.eightBitControls ? 2 : 1);
    } else if (request == "\"q") {
        reply.put(screen.pen.flags.contains(Attribute::protected_) ? "1" : "0");
    } else if (request == " q") {
        reply.putDecimal(terminal.cursorStyle != 0
                             ? terminal.cursorStyle
                             : configuredCursorCode(terminal.configuredCursorShape, terminal.configuredCursorBlinks));
    } else {
        return false;
    }
    return true;
}

} // namespace

std::uint64_t decrqssSettingReport(Terminal& terminal, std::string_view text, ReplyBuilder& reply)
{
    const std::uint64_t start = reply.length;
    const Request request = splitRequest(text);
    // Settings without a prefix or number must match exactly; 5$} is refused rather than read as
    // $}.
    const bool bare = !request.prefixed && !request.hasNumber;
    if (bare && request.rest == "$}") {
        reply.put(terminal.statusLineActive ? "1" : "0");
    } else if (bare && request.rest == "$~") {
        reply.putDecimal(static_cast<int>(terminal.statusDisplayType));
    } else if (bare && request.rest == "*x") {
        reply.put(terminal.attributeChangeExtent == Screen::AttributeExtent::rectangle ? "2" : "0");
    } else if (bare && request.rest == "*|") {
        reply.putDecimal(terminal.rows);
    } else if (bare && request.rest == ",~") {
        reply.put(printerSettings);
    } else if (request.prefixed && request.hasNumber && request.number <= 7
               && (request.rest == "m" || request.rest == "f")) {
        // The test above holds number to 0 through 7 before it indexes either option array.
        const std::uint8_t* values =
            request.rest == "m" ? terminal.keys.modifierKeyOptions : terminal.keys.keyFormatOptions;
        reply.put(">");
        putPair(reply, request.number, keyOptionValue(values[request.number]));
    } else if (request.prefixed && request.rest == "t" && (!request.hasNumber || request.number <= 3)) {
        const std::uint8_t modes = terminal.titles.titleModes;
        reply.put(">");
        if (request.hasNumber) {
            reply.putDecimal((modes >> request.number) & 1);
        } else {
            // All four title modes, lowest bit first: modes 5 gives >1;0;1;0, and the caller
            // closes it with t.
            for (int bit = 0; bit < 4; ++bit) {
                if (bit > 0)
                    reply.put(";");
                reply.putDecimal((modes >> bit) & 1);
            }
        }
    } else if (!request.prefixed && request.hasNumber && request.rest == ",|"
               && (request.number == 1 || request.number == 2)) {
        const std::uint16_t* colors = request.number == 1 ? terminal.normalTextColors : terminal.alternateTextColors;
        if (!putColors(reply, request.number, colors[0], colors[1]))
            return 0;
    } else if (!request.prefixed && request.hasNumber && request.rest == ",}" && request.number <= 15) {
        // With no table yet the entry stays at the default colours, which putColors refuses, as it
        // does for an entry never assigned.
        AttributeColor entry {defaultColor, defaultColor};
        if (terminal.attributeColorTable)
            entry = (*terminal.attributeColorTable)[static_cast<std::size_t>(request.number)];
        if (!putColors(reply, request.number, entry.foreground, entry.background))
            return 0;
    } else {
        return 0;
    }
    // Zero tells the caller the request was not recognised, so a recognised branch has to write
    // something.
    return reply.length - start;
}

void dcsH_decrqss(Terminal& terminal)
{
    const std::string_view request = terminal.strings.stringBuffer
        ? std::string_view(terminal.strings.stringBuffer, static_cast<std::size_t>(terminal.strings.stringLength))
        : std::string_view();
    // Below level 2 the request is dropped without a reply.
    if (terminal.operatingLevel < level2) {
        terminal.strings.stringLength = 0;
        return;
    }
    ReplyBuilder reply;
    reply.put("\x1bP1$r");
    const bool recognised =
        commonSettingReport(terminal, request, reply) || decrqssSettingReport(terminal, request, reply) > 0;
    // A number leading the request was answered in the body; the rest closes the reply.
    const Request parts = splitRequest(request);
    // For 2,| with alternate colours 7 and 0 the body holds 2;7;0 and the rest completes it as
    // 2;7;0,|. A request with neither prefix nor number is echoed whole.
    reply.put(parts.prefixed || parts.hasNumber ? parts.rest : request);
    reply.put("\x1b\\");
    // A cut-off reply could hand the host a wrong value, so an overflow is answered as a refusal.
    if (recognised && !reply.overflow)
        respond(terminal, Capability::reportPresentation, reply.text());
    else
        respond(terminal, Capability::reportPresentation, "\x1bP0$r\x1b\\");
    terminal.strings.stringLength = 0;
}

} // namespace Halcyrune::VT
