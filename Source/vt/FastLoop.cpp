#include "vt/BytePipelineDetail.h"

#include "screen/Scrolling.h"
#include "vt/CharacterCancellation.h"
#include "vt/ControlStrings.h"
#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/PlainLines.h"
#include "vt/Print.h"
#include "vt/Printer.h"
#include "vt/Terminal.h"
#include "vt/TextRuns.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Halcyrune::VT::PipelineDetail {

using Parser::State;

namespace {

constexpr std::uint8_t escape = 0x1B;

constexpr bool isPrintableASCII(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }
constexpr bool isCSIFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
constexpr bool isCSIPrefix(std::uint8_t byte) { return byte >= '<' && byte <= '?'; }
constexpr bool isCSIParameter(std::uint8_t byte) { return byte >= '0' && byte <= ';'; }

bool lanesPending(const Terminal& terminal)
{
    return terminal.scrollLaneActive || terminal.bandLaneActive;
}

// A deferred scroll of a band between left and right margins is committed before anything prints:
// its repair of wide characters cut by the margins must see the rows as they were when it scrolled.
void commitBandScrolls(Terminal& terminal)
{
    if (terminal.bandLaneActive)
        Screen::bandLaneFlushActive(terminal);
}

// The view of the span the loop walks.
struct Walk {
    const std::uint8_t* data;
    std::int32_t end;
    GraphicCapture form;
    // No stop test waits after a dispatch (the driver does not stop at the end of synchronized
    // output), so an SGR's step may go on with what follows it.
    bool goesOnAfterSGR;
};

// The snapshot choice of a single character printed at index - 1: skipped when the loop prints
// without snapshots, or when what follows it supersedes one.
GraphicCapture singleCapture(const Walk& walk, std::int32_t next)
{
    if (walk.form == GraphicCapture::Skip || graphicCaptureBeforeAnySuccessor(walk.data, next, walk.end))
        return GraphicCapture::Skip;
    return GraphicCapture::Capture;
}

// A byte for the parser: one that completes a UTF-8 character in the ground state prints it, and
// takes the single-character choice; every other byte carries Capture (which only an invalid
// sequence shown as U+FFFD uses).
GraphicCapture parserCapture(const Terminal& terminal, const Walk& walk, std::int32_t index)
{
    const bool completes = terminal.parser.parserState == State::Ground && terminal.utf8Decoder.remaining == 1;
    return completes ? singleCapture(walk, index + 1) : GraphicCapture::Capture;
}

// LF at the bottom of a full-screen region of the primary screen: the scroll only turns the grid's
// ring and is committed when something needs the grid exact.
void laneLineStep(Terminal& terminal)
{
    terminal.lastTriggerRow = -1;
    Screen::scrollLaneLinefeed(terminal);
}

void lineFeed(Terminal& terminal)
{
    if (Screen::scrollLaneEligible(terminal)) {
        executeLineFeed(terminal, '\n', laneLineStep);
        return;
    }
    flushPendingLanes(terminal);
    actExecuteLineFeed(terminal, '\n');
}

// The final byte of a CSI. Deferred scrolls wait only for SGR, which never needs the grid exact;
// a pen it changes gives later scrolls another blank, so the lanes of the old one are committed.
void dispatchCSI(Terminal& terminal, std::uint8_t final)
{
    if (final != 'm' && lanesPending(terminal))
        flushPendingLanes(terminal);
    finishCSI(terminal, final);
    if (lanesPending(terminal))
        Screen::scrollLaneFlushIfBlankChanged(terminal);
}

// dispatchCSI of an SGR on a record fresh from the introducer, without the handler look-up and the
// indirect call: with no prefix or intermediate an SGR is always accepted, goes to csiH_sgr, and
// leaves an aligned-tab string open.
void dispatchPlainSGR(Terminal& terminal)
{
    terminal.parser.parserState = State::Ground;
    discardGraphicCancellation(terminal);
    csiH_sgr(terminal, 'm');
    discardGraphicCancellation(terminal);
    if (lanesPending(terminal))
        Screen::scrollLaneFlushIfBlankChanged(terminal);
}

// The Linux palette forms of OSC (P and R) end without a terminator: their bytes go one by one.
bool oscTakesRuns(const Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parser.emulation == Emulation::vtStringsByteByByte)
        return false;
    const bool empty = terminal.strings.stringLength == 0;
    const std::uint8_t first = empty ? byte : static_cast<std::uint8_t>(terminal.strings.stringBuffer[0]);
    return first != 'P' && first != 'R';
}

std::int32_t appendPayloadRun(Terminal& terminal, const Walk& walk, std::int32_t index)
{
    switch (terminal.parser.parserState) {
    case State::OSCString:
        return oscTakesRuns(terminal, walk.data[index]) ? appendOSCPayloadRun(terminal, walk.data, index, walk.end) : 0;
    case State::DCSPayload: return appendDCSPayloadRun(terminal, walk.data, index, walk.end);
    case State::APCString: return appendAPCPayloadRun(terminal, walk.data, index, walk.end);
    default: return 0;
    }
}

// Leads that may open a grapheme cluster ask the router before the text emitter.
bool mayOpenCluster(const Walk& walk, std::int32_t index)
{
    const std::uint8_t lead = walk.data[index];
    if (lead >= 0xEF || lead == 0xCC || lead == 0xCD)
        return true;
    if (lead != 0xE2 || index + 1 >= walk.end)
        return false;
    const std::uint8_t second = walk.data[index + 1];
    return second == 0x80 || second == 0x83 || (second >= 0x98 && second <= 0x9E) || second == 0xAC;
}

std::int32_t emitUTF8Run(Terminal& terminal, const Walk& walk, std::int32_t index)
{
    // An emoji sequence opening the text goes to the mixed run, which takes it with what follows;
    // the cluster emitter is left what that run does not take.
    if (walk.data[index] >= 0xF0) {
        if (const std::int32_t taken = emitTextRun(terminal, walk.data, index, walk.end, walk.form))
            return taken;
        return emitClusterRun(terminal, walk.data, index, walk.end, walk.form);
    }
    if (mayOpenCluster(walk, index) && shouldRouteUTF8LeadToClusterRun(terminal, walk.data, index, walk.end)) {
        if (const std::int32_t taken = emitClusterRun(terminal, walk.data, index, walk.end, walk.form))
            return taken;
    }
    if (const std::int32_t taken = emitTextRun(terminal, walk.data, index, walk.end, walk.form))
        return taken;
    return emitClusterRun(terminal, walk.data, index, walk.end, walk.form);
}

// Printable ASCII in the ground state: a run when one can be written, else one character.
std::int32_t printASCII(Terminal& terminal, const Walk& walk, std::int32_t index)
{
    if (index + 1 < walk.end) {
        const std::uint8_t next = walk.data[index + 1];
        if (next == 0xCC || next == 0xCD) {
            // A letter with marks: the mixed run takes it with the rest of the line, as it takes
            // such letters after a word.
            if (index + 2 < walk.end) {
                if (const std::int32_t taken = emitTextRun(terminal, walk.data, index, walk.end, walk.form))
                    return taken;
                if (const std::int32_t taken = emitASCIICombiningRun(terminal, walk.data, index, walk.end, walk.form))
                    return taken;
            }
        } else if (const std::int32_t taken = emitASCIIRun(terminal, walk.data, index, walk.end, walk.form)) {
            // A word, a one-letter word, or words that go on into other text.
            return taken;
        }
    }
    putCharacter(terminal, walk.data[index], singleCapture(walk, index + 1));
    return 1;
}

// A parameter of a cursor position as a 0-based row or column of a screen of size cells; the
// selects compile to conditional moves, where std::clamp went through the stack.
int clampedPosition(std::int32_t parameter, int size)
{
    const int position = parameter > 1 ? parameter - 1 : 0;
    const int last = size > 1 ? size - 1 : 0;
    return position < last ? position : last;
}

// CUP of plain parameters on a record fresh from the introducer (no prefix, intermediate or
// sub-parameter): outside origin mode and the status line, with no aligned-tab string to end, the
// dispatch comes down to placing the cursor and clamping it to the screen and to the half of a
// double-width row. Returns what it learned of the cursor's row; nothing when the sequence needs
// the general dispatch.
std::optional<CursorRow> placeCursorPlainly(Terminal& terminal)
{
    if (terminal.statusLineActive || terminal.originMode || terminal.alignedTabPending)
        return std::nullopt;
    if (lanesPending(terminal))
        flushPendingLanes(terminal);
    terminal.parser.parserState = State::Ground;
    discardGraphicCancellation(terminal);
    // The plain collection leaves 0 in every slot past the last parameter, which reads as 1 here as
    // it does for an omitted one.
    const std::int32_t* values = terminal.parser.csiParameters.values;
    Screen::State& state = *terminal.activeScreen();
    const int row = clampedPosition(values[0], terminal.rows);
    int column = clampedPosition(values[1], terminal.columns);
    // The line attribute first: a redraw's columns make the other test a coin toss.
    const bool singleWidth = state.lineAttributeView[row] == LineAttribute::single;
    if (!singleWidth && column >= terminal.columns / 2)
        column = std::max(terminal.columns / 2 - 1, 0);
    state.cursorRow = row;
    state.cursorColumn = column;
    state.pendingWrap = 0;
    if (!lanesPending(terminal))
        return singleWidth ? CursorRow::singleWidth : CursorRow::unchecked;
    // A scroll committed now may move another row under the cursor.
    Screen::scrollLaneFlushIfBlankChanged(terminal);
    return CursorRow::unchecked;
}

// The printable word at index written as the loop's next step would write it; 0 when the bytes
// there are not such a word.
std::int32_t wordAfterSequence(Terminal& terminal, const Walk& walk, std::int32_t index, CursorRow cursorRow)
{
    if (index + 1 >= walk.end || !isPrintableASCII(walk.data[index]) || walk.data[index + 1] == 0xCC
        || walk.data[index + 1] == 0xCD)
        return 0;
    commitBandScrolls(terminal);
    return emitASCIIRun(terminal, walk.data, index, walk.end, walk.form, cursorRow);
}

// What plainCSI took: the bytes, and whether the next sequence may follow in the same step.
struct PlainStep {
    std::int32_t taken = 0;
    bool goesOn = false;
};

// A control sequence of plain decimal parameters, taken whole right after its introducer: the
// cursor positions and SGR of a full-screen redraw. Takes nothing when its shape asks for csiStep.
// A character alone between an SGR and the next sequence joins the lone cells, which the caller
// closes when the sequences end; anything else closes them first.
PlainStep plainCSI(Terminal& terminal, const Walk& walk, std::int32_t index, bool& dispatched, LoneCells& lone)
{
    Parameters& parameters = terminal.parser.csiParameters;
    std::int32_t final = parameters.collectShortList(walk.data, index, walk.end);
    if (final < 0)
        final = parameters.collectPlain(walk.data, index, walk.end);
    if (final < 0)
        final = parameters.collectPlainList(walk.data, index, walk.end);
    if (final < 0)
        return {};
    const std::uint8_t finalByte = walk.data[final];
    const std::int32_t after = final + 1;
    if (finalByte != 'm')
        closeLoneCells(terminal, lone);
    // A plain placement or SGR changes nothing the loop's stop tests read, and leaves the loop where
    // its next step would find it (the ground state, the decoder idle): the word after it goes on here.
    if (finalByte == 'H') {
        if (const std::optional<CursorRow> cursorRow = placeCursorPlainly(terminal))
            return {after + wordAfterSequence(terminal, walk, after, *cursorRow) - index, true};
    }
    dispatched = true;
    if (finalByte == 'm')
        dispatchPlainSGR(terminal);
    else
        dispatchCSI(terminal, finalByte);
    if (finalByte == 'm' && walk.goesOnAfterSGR && terminal.parser.parserState == State::Ground) {
        if (after + 1 < walk.end && walk.data[after + 1] == escape
            && addLoneCell(terminal, lone, walk.data[after], walk.form))
            return {after + 1 - index, true};
        closeLoneCells(terminal, lone);
        return {after + wordAfterSequence(terminal, walk, after, CursorRow::unchecked) - index, true};
    }
    return {after - index, false};
}

// enterCSI after a sequence that the plain collection took and a placement or SGR dispatched: the
// collection wrote only the values below the count, the count and the omitted bits, so the record
// of a placement or of a cell's attributes and two colours goes back to the blank one without
// copying all of its 164 bytes.
void enterCSIAfterPlainStep(Terminal& terminal)
{
    Parameters& parameters = terminal.parser.csiParameters;
    constexpr int listCount = 12;
    static_assert(maximumCSIParameters >= listCount);
    if (parameters.count > listCount) {
        enterCSI(terminal);
        return;
    }
    std::memset(parameters.values, 0, listCount * sizeof(parameters.values[0]));
    parameters.omittedMask = ~0u;
    parameters.count = 0;
    terminal.parser.parserState = State::CSISequence;
    terminal.parser.csiPrefix = 0;
    terminal.parser.csiIntermediate = 0;
}

// Plain sequences from the CSI introducer at index, with the words after them, for as long as each
// placement or SGR is followed at once by the next introducer: a redraw stays here instead of
// going round the loop for every sequence.
std::int32_t plainSequences(Terminal& terminal, const Walk& walk, std::int32_t index, bool& dispatched)
{
    std::int32_t at = index;
    LoneCells lone;
    // The decoder is already idle, and deferred scrolls wait for the final byte.
    enterCSI(terminal);
    for (;;) {
        const PlainStep step = plainCSI(terminal, walk, at + 2, dispatched, lone);
        at += 2 + step.taken;
        if (!step.goesOn || at + 1 >= walk.end || walk.data[at] != escape || walk.data[at + 1] != '[') {
            closeLoneCells(terminal, lone);
            return at - index;
        }
        enterCSIAfterPlainStep(terminal);
    }
}

// What the loop does with one step in the ground state with no UTF-8 sequence open; 0 when the
// byte goes to the parser.
std::int32_t groundStep(Terminal& terminal, const Walk& walk, std::int32_t index, bool& dispatched)
{
    const std::uint8_t byte = walk.data[index];
    if (isPrintableASCII(byte) || byte >= 0xC2)
        commitBandScrolls(terminal);
    if (isPrintableASCII(byte)) {
        if (const std::int32_t taken = emitPlainLines(terminal, walk.data, index, walk.end))
            return taken;
        return printASCII(terminal, walk, index);
    }
    switch (byte) {
    case '\r': actExecuteCarriageReturn(terminal, byte); return 1;
    case '\n': lineFeed(terminal); return 1;
    case escape:
        if (index + 1 >= walk.end || walk.data[index + 1] != '[')
            return 0;
        return plainSequences(terminal, walk, index, dispatched);
    default: break;
    }
    if (byte >= 0xC2 && terminal.singleShift == 0)
        return emitUTF8Run(terminal, walk, index);
    return 0;
}

// One step inside a CSI: parameters in bulk, a prefix, or the final byte. 0 when the byte goes to
// the parser (intermediates, controls, bytes from 0x80 up).
std::int32_t csiStep(Terminal& terminal, const Walk& walk, std::int32_t index, bool& dispatched)
{
    const std::uint8_t byte = walk.data[index];
    if (isCSIFinal(byte)) {
        dispatchCSI(terminal, byte);
        dispatched = true;
        return 1;
    }
    if (isCSIPrefix(byte)) {
        if (lanesPending(terminal))
            flushPendingLanes(terminal);
        actCSIPrivatePrefix(terminal, byte);
        return 1;
    }
    if (!isCSIParameter(byte))
        return 0;
    const std::int32_t after = collectCSIParameters(terminal, walk.data, index, walk.end);
    if (after < walk.end && isCSIFinal(walk.data[after])) {
        dispatchCSI(terminal, walk.data[after]);
        dispatched = true;
        return after + 1 - index;
    }
    return after - index;
}

// Tektronix mode takes byte after byte: its bytes go straight to it, up to one that leaves the mode
// or queues a reply, after which the loop's stop tests run as after a dispatch.
std::int32_t tektronixRun(Terminal& terminal, const Walk& walk, std::int32_t index, bool& dispatched)
{
    const auto tektronix = terminal.services().tektronixByte;
    if (!tektronix || terminal.printerControllerState == printerControllerOn)
        return 0;
    flushPendingLanes(terminal);
    const auto replies = terminal.replies.replyQueueLength;
    std::int32_t at = index;
    do
        tektronix(terminal, walk.data[at++]);
    while (at < walk.end && terminal.tektronixMode && terminal.replies.replyQueueLength == replies);
    dispatched = true;
    return at - index;
}

// One step of the loop in the bulk paths; 0 when the byte at index goes to the parser.
std::int32_t fastStep(Terminal& terminal, const Walk& walk, std::int32_t index, bool& dispatched)
{
    if (terminal.tektronixMode)
        return tektronixRun(terminal, walk, index, dispatched);
    // A UTF-8 sequence left open by the previous read is completed byte by byte.
    const bool decoderIdle = terminal.utf8Decoder.remaining == 0;
    switch (terminal.parser.parserState) {
    case State::Ground: return decoderIdle ? groundStep(terminal, walk, index, dispatched) : 0;
    case State::CSISequence: return decoderIdle ? csiStep(terminal, walk, index, dispatched) : 0;
    case State::VT52Ground:
        if (!decoderIdle || !isPrintableASCII(walk.data[index]))
            return 0;
        commitBandScrolls(terminal);
        putCharacter(terminal, walk.data[index], GraphicCapture::Capture);
        return 1;
    case State::OSCString:
    case State::DCSPayload:
    case State::APCString: return appendPayloadRun(terminal, walk, index);
    default: return 0;
    }
}

// The caller switches paths when the input encoding changed or the printer controller began.
bool leavesLoop(const Terminal& terminal, Unicode::Encoding encoding)
{
    return terminal.inputDecoder.encoding != encoding || terminal.printerControllerState == printerControllerOn;
}

} // namespace

std::size_t runFastLoop(Terminal& terminal, std::span<const std::uint8_t> bytes, GraphicCapture form, StopRule& rule)
{
    const Walk walk {bytes.data(), static_cast<std::int32_t>(bytes.size()), form, !rule.atSyncClear};
    // Text converted from a legacy encoding runs through here too: what stops the loop is a change.
    const Unicode::Encoding encoding = terminal.inputDecoder.encoding;
    std::int32_t index = 0;
    while (index < walk.end) {
        const std::uint8_t synchronizedBefore = terminal.synchronizedOutput;
        bool dispatched = false;
        if (const std::int32_t taken = fastStep(terminal, walk, index, dispatched)) {
            index += taken;
            if (dispatched && (leavesLoop(terminal, encoding) || stopsAfterParserStep(terminal, synchronizedBefore, rule)))
                break;
            continue;
        }
        feedParser(terminal, walk.data[index], parserCapture(terminal, walk, index));
        ++index;
        if (leavesLoop(terminal, encoding) || stopsAfterParserStep(terminal, synchronizedBefore, rule))
            break;
    }
    return static_cast<std::size_t>(index);
}

} // namespace Halcyrune::VT::PipelineDetail
