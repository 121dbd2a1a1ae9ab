/*
 * Takes host bytes to whichever consumer is in force: the printer, the tmux client, the UTF-8
 * drivers or the legacy converter. Both entry points that accept bytes go through consumeSpan,
 * which chooses again when a byte changes the encoding or turns the printer controller on, and
 * then through finishCall. A StopRule is passed by reference down to the drivers; once one sets
 * stopped, the loops above it end and return the count so far. Those counts keep the stream
 * intact, since the next driver or the next call resumes at that offset.
 */
#include "vt/BytePipeline.h"

#include "platform/TaskQueue.h"
#include "screen/Hooks.h"
#include "vt/Bell.h"
#include "vt/BytePipelineDetail.h"
#include "vt/DeviceControl.h"
#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/Printer.h"
#include "vt/Reports.h"
#include "vt/Services.h"
#include "vt/Terminal.h"
#include "vt/TextRuns.h"
#include "vt/WaitingDecodes.h"

#include <cstdio>

namespace Halcyrune::VT {

using namespace PipelineDetail;
using Unicode::Encoding;

namespace {

bool isUTF8Input(const Terminal& terminal)
{
    return terminal.inputDecoder.encoding == Encoding::UTF8;
}

bool isLegacyEmulation(const Terminal& terminal)
{
    return isLegacy(terminal.parser.emulation);
}

// Every byte on its own through the parser (or the tmux client), with the rule's checks.
std::size_t feedEachByte(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule)
{
    const Encoding encoding = terminal.inputDecoder.encoding;
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::uint8_t synchronizedBefore = terminal.synchronizedOutput;
        feedParser(terminal, bytes[index++], GraphicCapture::Capture);
        // The byte that changed the encoding is already counted in index, so the caller resumes
        // with the first byte of the new encoding.
        if (terminal.inputDecoder.encoding != encoding || stopsAfterParserStep(terminal, synchronizedBefore, rule))
            break;
    }
    return index;
}

// While the printer controller runs, the host's bytes are the printer's, not the parser's.
bool printerTakesBytes(const Terminal& terminal)
{
    return terminal.printerControllerState == printerControllerOn && !Protocol::Tmux::engaged(terminal.tmuxClient);
}

// The span from the start, in whatever input encoding is in force, switching when a byte changes it.
std::size_t consumeSpan(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule)
{
    std::size_t position = 0;
    while (position < bytes.size() && !rule.stopped) {
        if (printerTakesBytes(terminal)) {
            position += consumePrinterBytes(terminal, bytes.subspan(position));
            continue;
        }
        if (isUTF8Input(terminal)) {
            const std::int32_t consumed = runUTF8(terminal, bytes.subspan(position), rule);
            position += static_cast<std::size_t>(consumed);
            // Zero consumed would loop forever. If UTF-8 is still in force and the printer has not
            // taken over, the driver ended for its own reasons and the call is over; otherwise the
            // rest of the span goes round again to its new consumer.
            if (consumed == 0 || (isUTF8Input(terminal) && !printerTakesBytes(terminal)))
                break;
            continue;
        }
        position += processLegacyInput(terminal, bytes.subspan(position), rule);
    }
    return position;
}

// The bookkeeping after every call that may have changed the screen.
void finishCall(Terminal& terminal, std::size_t consumed)
{
    if (consumed > 0) {
        // Output counts as activity: it keeps the display awake and wakes an idle one.
        if (terminal.displayIdleEnabled || terminal.displayIdle) {
            // Without a clock reading the activity goes unrecorded, but the generation below still
            // advances.
            if (const std::optional<Ticks> now = terminalNow(terminal))
                Modes::DisplayIdle::noteInput(&terminal, *now);
        }
        ++terminal.processedGeneration;
    }
    // Decode jobs of this batch store their images before anyone looks at the screen.
    drainAsyncDecodes(terminal);
    Screen::reconcileRichTextBlocks(terminal);
    // The tmux target holds for one call only, so the next call starts without a pane left over
    // from this one.
    terminal.tmuxTargetPane = -1;
    terminal.tmuxTargetTerminal = nullptr;
    if (terminal.services().afterProcessHook)
        terminal.services().afterProcessHook(terminal.services().hookContext);
}

bool logsOutput(const Terminal& terminal)
{
    return (terminal.logAlways || terminal.logging) && terminal.logStream;
}

std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

namespace PipelineDetail {

// synchronizedBefore must be read before the byte is fed, because only the change from on to off
// counts. That case is tested first, so *syncCleared is set even when replies have piled up too. A
// queue of 127 reply bytes lets the driver go on; 128 stops it.
bool stopsAfterParserStep(Terminal& terminal, std::uint8_t synchronizedBefore, StopRule& rule)
{
    if (!rule.atSyncClear)
        return false;
    if (synchronizedBefore && !terminal.synchronizedOutput) {
        if (rule.syncCleared)
            *rule.syncCleared = true;
        rule.stopped = true;
    } else if (terminal.replies.replyQueueLength >= replyStopBytes) {
        rule.stopped = true;
    } else if (terminal.waitingDecodes && !terminal.waitingDecodes->empty()) {
        // Nothing after a picture is parsed before the caller has placed it.
        rule.stopped = true;
    }
    return rule.stopped;
}

void feedParser(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    if (Protocol::Tmux::engaged(terminal.tmuxClient)) {
        // If no tmux handler is installed, the byte falls through to the ordinary parser.
        if (auto feedTmux = terminal.services().feedTmuxInput) {
            feedTmux(terminal, byte);
            return;
        }
    }
    processByteInner(terminal, byte, capture);
}

std::int32_t runUTF8(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule)
{
    // utf8Mode is forced on for this span only; the caller's value is put back whatever the bytes
    // did to it.
    const std::uint8_t saved = terminal.utf8Mode;
    terminal.utf8Mode = true;
    const std::int32_t consumed = processBytesWithGraphicCapture(terminal, bytes, rule);
    terminal.utf8Mode = saved;
    return consumed;
}

std::int32_t processBytesImpl(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule)
{
    std::size_t consumed = 0;
    if (isLegacyEmulation(terminal) || Protocol::Tmux::engaged(terminal.tmuxClient))
        consumed = feedEachByte(terminal, bytes, rule);
    else
        consumed = runFastLoop(terminal, bytes, GraphicCapture::Capture, rule);
    // Text still held in the lanes has to land before the caller looks at the screen or hands the
    // rest to another consumer.
    flushPendingLanes(terminal);
    return static_cast<std::int32_t>(consumed);
}

std::int32_t processBytesWithGraphicCapture(Terminal& terminal, std::span<const std::uint8_t> bytes, StopRule& rule)
{
    if (bytes.empty())
        return 0;
    if (isLegacyEmulation(terminal) || Protocol::Tmux::engaged(terminal.tmuxClient)
        || (rule.atSyncClear && terminal.replies.replyQueueLength >= replyStopBytes))
        return processBytesImpl(terminal, bytes, rule);
    // The span is split in two: the head runs without CCH snapshots and the tail with them. A
    // boundary of 0 means there is no head worth splitting off.
    const std::int32_t boundary = graphicCancellationBoundary(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (boundary == 0)
        return processBytesImpl(terminal, bytes, rule);
    // Up to the boundary every printed character is superseded before a CCH could reach it.
    const Encoding encoding = terminal.inputDecoder.encoding;
    // The boundary byte itself belongs to the head: with boundary 9, bytes 0 to 9 run under Skip
    // and the tail starts at byte 10.
    const std::size_t head = static_cast<std::size_t>(boundary) + 1;
    const std::size_t consumed = runFastLoop(terminal, bytes.first(head), GraphicCapture::Skip, rule);
    // The tail may run here only if the head was used up and left the same consumer in force. The
    // encoding or the printer controller can change on the head's very last byte, so a full count
    // alone is not enough. This early return bypasses processBytesImpl and its flush, hence the
    // flush here.
    if (consumed < head || rule.stopped || terminal.inputDecoder.encoding != encoding
        || terminal.printerControllerState == printerControllerOn) {
        flushPendingLanes(terminal);
        return static_cast<std::int32_t>(consumed);
    }
    return static_cast<std::int32_t>(consumed) + processBytesImpl(terminal, bytes.subspan(head), rule);
}

} // namespace PipelineDetail

void processBytes(Terminal* terminal, std::string_view text, PAL::ProcessFacts* facts)
{
    if (!terminal)
        return;
    Terminal& t = *terminal;
    // The whole text can be logged up front because the default StopRule below never asks for an
    // early stop.
    if (logsOutput(t) && !text.empty())
        std::fwrite(text.data(), 1, text.size(), t.logStream.get());
    if (t.announceAmbiguousWidth)
        announceAmbiguousWidthIfMoved(t);
    StopRule never;
    const std::size_t consumed = consumeSpan(t, asBytes(text), never);
    finishCall(t, consumed);
    settlePasswordPrompt(t, facts);
}

std::int32_t processBytesUpToSyncClear(Terminal* terminal, std::string_view text, bool* syncCleared,
                                       PAL::ProcessFacts* facts, WaitingDecodes* waiting)
{
    if (syncCleared)
        *syncCleared = false;
    if (!terminal)
        return 0;
    Terminal& t = *terminal;
    if (t.announceAmbiguousWidth)
        announceAmbiguousWidthIfMoved(t);
    StopRule rule {true, syncCleared, false};
    // Cleared however the parse ends: the list is the caller's and lives only as long as its call.
    struct DecodeOffer {
        Terminal& terminal;
        // The destructor covers every way out of the function, including the early return for a
        // partly consumed text.
        ~DecodeOffer() { terminal.waitingDecodes = nullptr; }
    } offer {t};
    t.waitingDecodes = waiting;
    const std::size_t consumed = consumeSpan(t, asBytes(text), rule);
    // Logged after parsing and only as far as it was consumed: the caller feeds the rest again,
    // and logging it now would write it twice.
    if (logsOutput(t) && consumed > 0)
        std::fwrite(text.data(), 1, consumed, t.logStream.get());
    finishCall(t, consumed);
    // With bytes still to come the prompt is not judged yet; the call that consumes the last of
    // them settles it.
    if (consumed < text.size())
        return static_cast<std::int32_t>(consumed);
    settlePasswordPrompt(t, facts);
    return static_cast<std::int32_t>(consumed);
}

void completeWaitingDecodes(Terminal& terminal, WaitingDecodes& waiting)
{
    if (waiting.empty())
        return;
    waiting.complete();
    // No bytes were parsed, but the pictures changed the screen. A count of 1 makes finishCall
    // advance processedGeneration and note activity as it does after output.
    finishCall(terminal, 1);
}

// Sixel completions run from the terminal's own queue and Kitty ones through the service hook,
// when it is installed. finishCall relies on this running before it reconciles the rich text
// blocks.
void drainAsyncDecodes(Terminal& terminal)
{
    if (terminal.sixelDecodeQueue && terminal.sixelDecodeQueue->pendingCount() > 0)
        terminal.sixelDecodeQueue->drain(sixelDecodeCompletion);
    if (auto drainKitty = terminal.services().drainKittyDecodes)
        drainKitty(terminal);
}

} // namespace Halcyrune::VT
