/*
 * Answers the host's identification, status and size requests, and announces size and
 * ambiguous-width changes. Handlers read the parsed parameters from the terminal, then pick a
 * fixed string or assemble one in a ReplyBuilder. Either way it goes to respond with a capability
 * that governs whether it may be sent, and assembled text passes through sendComplete first.
 * Selectors that a handler does not know mostly get silence instead of an error. Two handlers act
 * on the terminal as well: csiH_decsr resets it before confirming, and csiH_decst8c resets the tab
 * stops without replying.
 */
#include "vt/Reports.h"

#include "platform/BuildIdentity.h"
#include "platform/Context.h"
#include "vt/Dispatch.h"
#include "vt/Lifecycle.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Services.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <string_view>

namespace Halcyrune::VT {

namespace {

// Operating levels are compared with these: 61 and below get the short primary identification, and
// below 63 csiH_decrqde stays silent.
constexpr std::uint8_t vt100Level = 61;
constexpr std::uint8_t vt300Level = 63;
// Bounds both the slot mask and the slot index. The mask is 25 one bits, 33554431, so it stays
// positive as a signed 32-bit number.
constexpr int soundSampleSlots = 25;

// A builder's reply, dropped whole when it did not fit: a cut report would misinform the host.
void sendComplete(Terminal& terminal, Capability capability, const ReplyBuilder& reply)
{
    if (!reply.overflow)
        respond(terminal, capability, reply.text());
}

// prefix, the number in decimal, suffix.
void sendNumbered(Terminal& terminal, Capability capability, std::string_view prefix, std::int32_t value,
                  std::string_view suffix)
{
    ReplyBuilder reply;
    reply.put(prefix);
    reply.putDecimal(value);
    reply.put(suffix);
    sendComplete(terminal, capability, reply);
}

// The identification requests take no argument other than 0.
bool identificationArgumentAccepted(const Terminal& terminal)
{
    return parameterOr(terminal, 0, 0) == 0;
}

// The cursor as a position report gives it: 1-based, relative to the margins under origin mode.
struct ReportedPosition {
    std::int32_t row;
    std::int32_t column;
};

ReportedPosition reportedCursor(const Terminal& terminal)
{
    const Screen::State& screen = *terminal.activeScreen();
    std::int32_t row = screen.cursorRow + 1;
    std::int32_t column = screen.cursorColumn + 1;
    // With cursorRow 9 and marginTop 4, the row is 10 - 4 = 6. The left margin counts only while
    // left and right margins are enabled.
    if (terminal.originMode) {
        row -= screen.marginTop;
        if (terminal.leftRightMarginMode)
            column -= screen.marginLeft;
    }
    // A cursor above or left of the margins would give zero or less: cursorRow 2 with marginTop 5
    // gives -2, reported as 1.
    return {std::max(row, 1), std::max(column, 1)};
}

// Row 6, column 12 is sent as ESC [ 6 ; 12 R, or in the DEC form as ESC [ ? 6 ; 12 ; 1 R, where
// the last number is the page and is fixed at 1.
void reportCursorPosition(Terminal& terminal, bool decForm)
{
    const ReportedPosition position = reportedCursor(terminal);
    ReplyBuilder reply;
    reply.put(decForm ? "\x1b[?" : "\x1b[");
    reply.putDecimal(position.row);
    reply.put(";");
    reply.putDecimal(position.column);
    reply.put(decForm ? ";1R" : "R");
    sendComplete(terminal, Capability::reportPresentation, reply);
}

// Sound status: Ps 0 no sound, 1 sound with the second state flag, 2 sound without it; Pv the
// level; Pm a bit per sample slot that holds data.
void reportSoundStatus(Terminal& terminal)
{
    // Stays 0 when the platform offers no status function, which reports no sound at level 0. Bit
    // 0 is sound, bit 8 the second flag and bits 16 to 23 the level: 0x00400101 gives state 1,
    // level 64.
    std::uint32_t status = 0;
    if (auto soundStatus = PAL::soundStatus())
        status = soundStatus();
    std::int32_t state = 0;
    if (status & 1u)
        state = (status & 0x100u) ? 1 : 2;
    const std::uint32_t slots = terminal.services().soundSampleSlots ? terminal.services().soundSampleSlots(terminal) : 0;
    ReplyBuilder reply;
    reply.put("\x1b[?7410;");
    reply.putDecimal(state);
    reply.put(";");
    reply.putDecimal(static_cast<std::int32_t>((status >> 16) & 0xFFu));
    reply.put(";");
    // Bits beyond the known slots are masked off before they reach the host.
    reply.putDecimal(static_cast<std::int32_t>(slots & ((1u << soundSampleSlots) - 1u)));
    reply.put("n");
    sendComplete(terminal, Capability::reportState, reply);
}

// Sample lookup: 1 + the first slot holding data under the sample id, 0 when none does.
void reportSoundSample(Terminal& terminal)
{
    const auto id = static_cast<std::uint16_t>(parameterOr(terminal, 1, 0));
    std::int32_t slot = 0;
    // Id 0 is never looked up and is answered with slot 0.
    if (id != 0 && terminal.services().soundSampleSlotOf) {
        const std::int32_t found = terminal.services().soundSampleSlotOf(terminal, id);
        // Slot 0 is reported as 1, which leaves 0 free to mean not found. An index outside 0 to 24
        // is treated as not found too.
        if (found >= 0 && found < soundSampleSlots)
            slot = found + 1;
    }
    ReplyBuilder reply;
    reply.put("\x1b[?7411;");
    reply.putDecimal(id);
    reply.put(";");
    reply.putDecimal(slot);
    reply.put("n");
    sendComplete(terminal, Capability::reportState, reply);
}

// The second number in each reply is the status: 0 success, 1 unknown item, 2 unknown action, 3
// failure. Item 1 gives the same 256 for actions 1 to 4. Item 2 can be read (1 or 4) but not
// changed (2 or 3), so action 3 gets ESC [ ? 2 ; 3 S. Item 7 gets ESC [ ? 7 ; 1 S.
void reportGraphicsAttribute(Terminal& terminal, std::int32_t item, std::int32_t action)
{
    switch (item) {
    case 1:
        respond(terminal, Capability::reportGraphicsAttributes,
                action >= 1 && action <= 4 ? "\x1b[?1;0;256S" : "\x1b[?1;2S");
        return;
    case 2:
        if (action == 1 || action == 4)
            respond(terminal, Capability::reportGraphicsAttributes, "\x1b[?2;0;1000;1000S");
        else if (action == 2 || action == 3)
            respond(terminal, Capability::reportGraphicsAttributes, "\x1b[?2;3S");
        else
            respond(terminal, Capability::reportGraphicsAttributes, "\x1b[?2;2S");
        return;
    default:
        sendNumbered(terminal, Capability::reportGraphicsAttributes, "\x1b[?", item, ";1S");
    }
}

} // namespace

// Above level 61 the level itself leads the list, so level 64 starts with ESC [ ? 64 ; 1 ; 2.
void emitPrimaryDA(Terminal& terminal)
{
    if (terminal.operatingLevel <= vt100Level) {
        respond(terminal, Capability::reportIdentity, "\x1b[?1;2c");
        return;
    }
    sendNumbered(terminal, Capability::reportIdentity, "\x1b[?", terminal.operatingLevel,
                 ";1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c");
}

// True means the selector was recognised here, even if respond then refused to send. csiH_dsr_dec
// goes on to its own cases only on false.
bool emitDECDSRFixedStatus(Terminal& terminal, std::int32_t ps, std::int32_t pid)
{
    switch (ps) {
    case 5: respond(terminal, Capability::reportState, "\x1b[?0n"); return true;
    case 62: respond(terminal, Capability::reportState, "\x1b[0*{"); return true;
    // The request's id is echoed so the host can match the answer to it; a negative id is sent as
    // 0.
    case 63: sendNumbered(terminal, Capability::reportState, "\x1bP", std::max(pid, 0), "!~0000\x1b\\"); return true;
    case 75: respond(terminal, Capability::reportState, "\x1b[?70n"); return true;
    case 85: respond(terminal, Capability::reportState, "\x1b[?83n"); return true;
    default: return false;
    }
}

// A negative b leaves out the second number and its semicolon, and a null text adds nothing. Text
// "?", a 7, b 1 and final y give ESC [ ? 7 ; 1 y.
void respondCSIParameter(Terminal& terminal, const char* text, std::int32_t a, std::int32_t b, char final)
{
    ReplyBuilder reply;
    reply.put("\x1b[");
    if (text)
        reply.put(text);
    reply.putDecimal(a);
    if (b >= 0) {
        reply.put(";");
        reply.putDecimal(b);
    }
    reply.put(std::string_view(&final, 1));
    sendComplete(terminal, Capability::reportModes, reply);
}

// Height comes before width in both pairs. 24 rows by 80 columns with cells 16 high and 8 wide
// give ESC [ 48 ; 24 ; 80 ; 384 ; 640 t.
void emitInBandResize(Terminal& terminal)
{
    if (!terminal.inBandResizeReports)
        return;
    ReplyBuilder reply;
    reply.put("\x1b[48;");
    reply.putDecimal(terminal.rows);
    reply.put(";");
    reply.putDecimal(terminal.columns);
    reply.put(";");
    reply.putDecimal(terminal.rows * terminal.windowFacts.cellPixelSize.height);
    reply.put(";");
    reply.putDecimal(terminal.columns * terminal.windowFacts.cellPixelSize.width);
    reply.put("t");
    sendComplete(terminal, Capability::reportSize, reply);
}

void announceAmbiguousWidthIfMoved(Terminal& terminal)
{
    const std::int32_t width = terminal.ambiguousWidth;
    if (width == terminal.lastAnnouncedAmbiguousWidth)
        return;
    // Recorded before sending, and whatever becomes of the reply, so a refused announcement is not
    // tried again until the width changes once more.
    terminal.lastAnnouncedAmbiguousWidth = width;
    respondCSIParameter(terminal, nullptr, width, -1, 'W');
}

void reportColorScheme(Terminal& terminal)
{
    const auto& background = terminal.palette.defaultBackground;
    // The weights add up to 10 and the threshold is 10 times 0x8000, so the split is at mid-grey
    // for 16-bit components. Grey 0x7FFF gives 327670 and reports 1, dark; 0x8000 gives 327680 and
    // reports 2, light.
    const std::uint32_t luminance = 3u * background.red + 6u * background.green + background.blue;
    respond(terminal, Capability::reportState, luminance < 0x50000u ? "\x1b[?997;1n" : "\x1b[?997;2n");
}

void csiH_da(Terminal& terminal, std::uint8_t)
{
    if (identificationArgumentAccepted(terminal))
        emitPrimaryDA(terminal);
}

void csiH_da2(Terminal& terminal, std::uint8_t)
{
    if (!identificationArgumentAccepted(terminal))
        return;
    // Kept for a level outside 61 to 64. Level 63 is sent as ESC [ > 24 ; 387 ; 0 c.
    std::int32_t model = 64;
    switch (terminal.operatingLevel) {
    case 61: model = 0; break;
    case 62: model = 1; break;
    case 63: model = 24; break;
    case 64: model = 41; break;
    }
    sendNumbered(terminal, Capability::reportIdentity, "\x1b[>", model, ";387;0c");
}

void csiH_da3(Terminal& terminal, std::uint8_t)
{
    if (identificationArgumentAccepted(terminal))
        respond(terminal, Capability::reportIdentity, "\x1bP!|48414C43\x1b\\");
}

void csiH_xtversion(Terminal& terminal, std::uint8_t)
{
    if (!identificationArgumentAccepted(terminal))
        return;
    ReplyBuilder reply;
    reply.put("\x1bP>|Halcyrune(");
    // The fixed text takes 17 of the builder's 96 bytes, so a version longer than 79 bytes means
    // no reply at all.
    reply.put(Generated::buildVersion());
    reply.put(")\x1b\\");
    sendComplete(terminal, Capability::reportIdentity, reply);
}

// Gives the same answer as csiH_da but has no argument to check, and sends nothing in VT52 mode.
void escapeH_decid(Terminal& terminal, std::uint8_t)
{
    if (!terminal.vt52Mode)
        emitPrimaryDA(terminal);
}

void csiH_dsr(Terminal& terminal, std::uint8_t)
{
    switch (parameterOr(terminal, 0, 0)) {
    case 5: respond(terminal, Capability::reportState, "\x1b[0n"); break;
    case 6: reportCursorPosition(terminal, false); break;
    }
}

void csiH_dsr_dec(Terminal& terminal, std::uint8_t)
{
    const std::int32_t ps = parameterOr(terminal, 0, 0);
    // The shared fixed answers are tried first; the switch below handles selectors that need
    // terminal state or are answered only here.
    if (emitDECDSRFixedStatus(terminal, ps, parameterOr(terminal, 1, 0)))
        return;
    switch (ps) {
    case 6: reportCursorPosition(terminal, true); break;
    case 15: respond(terminal, Capability::reportState, "\x1b[?13n"); break;
    case 25:
        // With no user-defined keys object the keys count as unlocked.
        respond(terminal, Capability::reportState,
                terminal.userDefinedKeys && terminal.userDefinedKeys->locked ? "\x1b[?21n" : "\x1b[?20n");
        break;
    case 26: respond(terminal, Capability::reportState, "\x1b[?27;1;0;0n"); break;
    case 55: respond(terminal, Capability::reportLocator, "\x1b[?50n"); break;
    case 56: respond(terminal, Capability::reportLocator, "\x1b[?57;1n"); break;
    case 996: reportColorScheme(terminal); break;
    case 7410: reportSoundStatus(terminal); break;
    case 7411: reportSoundSample(terminal); break;
    }
}

void csiH_decrqde(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel < vt300Level)
        return;
    ReplyBuilder reply;
    reply.put("\x1b[");
    reply.putDecimal(terminal.rows);
    reply.put(";");
    reply.putDecimal(terminal.columns);
    reply.put(";1;1;1\"w");
    sendComplete(terminal, Capability::reportSize, reply);
}

void csiH_decrqupss(Terminal& terminal, std::uint8_t)
{
    // Any set other than decSupplemental is reported with the second string.
    respond(terminal, Capability::reportState,
            terminal.userPreferredSupplemental == SupplementalSet::decSupplemental ? "\x1bP0!u%5\x1b\\" : "\x1bP1!uA\x1b\\");
}

void csiH_xtsmgraphics(Terminal& terminal, std::uint8_t)
{
    // Exactly three parameters are required, though the third only has to be present: its value is
    // not used.
    if (terminal.parser.csiParameters.count == 3)
        reportGraphicsAttribute(terminal, parameterOr(terminal, 0, 0), parameterOr(terminal, 1, 0));
}

void csiH_decsr(Terminal& terminal, std::uint8_t)
{
    // Without a parameter the terminal is reset but nothing is confirmed.
    if (terminal.parser.csiParameters.count == 0) {
        hardReset(terminal);
        return;
    }
    const std::int32_t token = parameterOr(terminal, 0, 0);
    // A token above 16383 cancels the whole request, reset included.
    if (token > 16383)
        return;
    // The token is read before the reset and the confirmation queued after it, so neither depends
    // on what the reset clears. Token 42 is confirmed as ESC [ 42 * q; token 0 resets silently.
    hardReset(terminal);
    if (token >= 1)
        sendNumbered(terminal, Capability::reportState, "\x1b[", token, "*q");
}

void csiH_decst8c(Terminal& terminal, std::uint8_t)
{
    // Only a single parameter of 5 is accepted; anything else leaves the tab stops as they were.
    if (terminal.parser.csiParameters.count != 1 || parameterOr(terminal, 0, 0) != 5)
        return;
    resetTabStops(terminal);
}

} // namespace Halcyrune::VT
