/*
 * Drives the terminal's input one byte at a time. processByteInner first offers a byte to the
 * printer, Tektronix and legacy paths, then settles UTF-8 questions, and last asks the transition
 * table for the next state and an action, which it runs through actionHandlers. The CSI actions
 * gather prefix, parameters and intermediate in terminal.parser until the final byte picks a
 * handler. The parser state and the UTF-8 decoder are separate: a sequence must start with the
 * decoder idle and the CSI fields cleared. Bulk callers can use enterCSI, collectCSIParameters and
 * finishCSI, in that order, instead of table steps.
 */
#include "vt/Parser.h"

#include "screen/Scrolling.h"
#include "vt/AlignedTab.h"
#include "vt/Dispatch.h"
#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/Print.h"
#include "vt/Printer.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

using Parser::State;

bool isStringState(State state)
{
    // Each string kind counts together with its escape state, where an ESC inside the string may
    // still turn out to begin ST. DCSHeader belongs here too, so an ST byte before the DCS final
    // byte also closes the string.
    switch (state) {
    case State::OSCString:
    case State::OSCEscape:
    case State::DCSHeader:
    case State::DCSPayload:
    case State::DCSEscape:
    case State::APCString:
    case State::APCEscape:
    case State::PMString:
    case State::PMEscape:
    case State::SOSString:
    case State::SOSEscape: return true;
    default: return false;
    }
}

namespace {

// The states in which an encoded C1 control (C2 80..C2 9F) is swallowed instead of ending the sequence.
bool isSequenceState(State state)
{
    // DCSHeader is the one state that is in this list and in isStringState: its header is parsed
    // like a CSI sequence, while the payload states keep their bytes as data.
    switch (state) {
    case State::Escape:
    case State::EscapeSpace:
    case State::EscapeIgnore:
    case State::EscapeHash:
    case State::Designate:
    case State::DesignateIntermediate:
    case State::CSISequence:
    case State::DCSHeader:
    case State::EscapePercent: return true;
    default: return false;
    }
}

bool decoderBusy(const Terminal& terminal)
{
    // remaining counts the continuation bytes still due, so nonzero means a character is half
    // received.
    return terminal.utf8Decoder.remaining != 0;
}

// An ST byte (0x9C) in legacy input ends the open string, whatever its kind.
bool terminateStringBy8BitST(Terminal& terminal)
{
    const State state = terminal.parser.parserState;
    if (!isStringState(state))
        return false;
    // Ground is stored before the end handler runs, so a state set by the handler survives. PM and
    // SOS strings have no end handler and simply close.
    terminal.parser.parserState = State::Ground;
    switch (state) {
    case State::OSCString:
    case State::OSCEscape: endOSC(terminal, false); break;
    case State::DCSHeader:
    case State::DCSPayload:
    case State::DCSEscape: dcsTerminate(terminal); break;
    case State::APCString:
    case State::APCEscape: actAPCEnd(terminal, 0x9C); break;
    default: break;
    }
    return true;
}

// A UTF-8 sequence cut short by a byte below 0x80 is shown as the invalid-UTF-8 policy asks.
void showInterruptedSequence(Terminal& terminal)
{
    const std::uint8_t lead = terminal.pendingLeadByte;
    resetUTF8Decoder(terminal);
    // At most one character is shown, however many bytes had arrived. For E2 82 followed by 'A',
    // Drop shows nothing, Latin1 shows the lead byte alone, and the default shows one U+FFFD; the
    // caller then handles 'A' as usual.
    switch (terminal.invalidUTF8Policy) {
    case Unicode::InvalidUTF8Policy::Drop: return;
    case Unicode::InvalidUTF8Policy::Latin1: emitCharacter(terminal, lead, resolveCodePoint(terminal, lead), 0, GraphicCapture::Capture); return;
    default: emitCharacter(terminal, 0xFFFD, 0xFFFD, 0, GraphicCapture::Capture); return;
    }
}

// Inside an escape or CSI sequence, C2 followed by 80..9F is an encoded C1 control: the sequence ignores it.
bool swallowEncodedC1(Terminal& terminal, std::uint8_t byte)
{
    Unicode::UTF8Decoder& decoder = terminal.utf8Decoder;
    if (!decoderBusy(terminal)) {
        if (byte != 0xC2)
            return false;
        // Puts the decoder where it would be after reading C2: the payload bits of C2 are 2 and
        // one byte in 80..BF is due. A following 9B then gives 2 * 64 + 0x1B = 0x9B, a C1 control.
        decoder.partial = 2;
        decoder.minimum = 0x80;
        decoder.remaining = 1;
        decoder.nextLow = 0x80;
        decoder.nextHigh = 0xBF;
        // What a byte below 0x80 shows for the cut sequence under the Latin-1 policy.
        terminal.pendingLeadByte = byte;
        return true;
    }
    std::uint32_t codePoint = 0;
    // The decoder is reset whatever the result, so one pair never affects the next. When the pair
    // is not a C1 control, as with C2 41, false lets the second byte go on to the transition
    // table, and C2 itself leaves no trace.
    const std::uint8_t result = Unicode::utf8Feed(decoder, byte, codePoint);
    resetUTF8Decoder(terminal);
    return result == 1 && codePoint >= 0x80 && codePoint <= 0x9F;
}

} // namespace

void resetUTF8Decoder(Terminal& terminal)
{
    Unicode::utf8Reset(terminal.utf8Decoder);
}

// The two lanes are tested independently, since both flags may be set; the scroll lane goes first.
void flushPendingLanes(Terminal& terminal)
{
    if (terminal.scrollLaneActive)
        Screen::scrollLaneFlushActive(terminal);
    if (terminal.bandLaneActive)
        Screen::bandLaneFlushActive(terminal);
}

void processByteInner(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    // While the printer controller is on, bytes bypass the parser altogether: neither its state
    // nor the decoder moves here, so even ESC has to be interpreted by consumePrinterBytes.
    if (terminal.printerControllerState == printerControllerOn) {
        consumePrinterBytes(terminal, std::span(&byte, 1));
        return;
    }
    // Has to come before every path below, because any of them may work on the screen while a lane
    // still holds pending output.
    flushPendingLanes(terminal);
    if (terminal.tektronixMode) {
        // Without a Tektronix service the byte is dropped, not shown as text.
        if (auto tektronix = terminal.services().tektronixByte)
            tektronix(terminal, byte);
        return;
    }
    if (isLegacy(terminal.parser.emulation)) {
        legacyProcessByte(terminal, byte);
        return;
    }

    const State state = terminal.parser.parserState;
    // In ground, a high byte that continues a character must not reach the table, which would take
    // it for a C1 control: in E2 82 AC the 82 belongs to the character. With UTF-8 on, a stray
    // 80..9F is likewise treated as character data.
    if ((state == State::Ground || state == State::VT52Ground) && byte >= 0x80) {
        if (decoderBusy(terminal) || (byte <= 0x9F && terminal.utf8Mode)) {
            putCharacter(terminal, byte, capture);
            return;
        }
    }
    // Tested before the interruption check below: inside a sequence a C2 cut short by a byte under
    // 0x80 is dropped silently, because the decoder is already idle when that check runs.
    if (terminal.utf8Mode && isSequenceState(state) && swallowEncodedC1(terminal, byte))
        return;
    // The replacement is emitted before the byte's own action, which keeps the output in input
    // order.
    if (byte < 0x80 && decoderBusy(terminal))
        showInterruptedSequence(terminal);
    // Only input that is not UTF-8 may use 9C as ST; in UTF-8 the same byte can be a continuation
    // byte within the string's text.
    if (byte == 0x9C && !terminal.utf8Mode && terminal.inputDecoder.encoding != Unicode::Encoding::UTF8
        && terminateStringBy8BitST(terminal))
        return;

    // The state is stored before the action runs, so an action may change it again or feed a byte back.
    const std::uint64_t step = Parser::transition(terminal.parser.parserState, byte);
    terminal.parser.parserState = Parser::nextState(step);
    actionHandlers[actionIndex(Parser::actionOf(step))](terminal, byte);
}

// Parameters --------------------------------------------------------------------------------------

std::int32_t parameterOr(const Terminal& terminal, std::int32_t index, std::int32_t fallback)
{
    return terminal.parser.csiParameters.valueOr(index, fallback);
}

// An absent parameter and an explicit 0 both count as 1, so CSI A and CSI 0 A move equally far.
std::int32_t countParameter(const Terminal& terminal)
{
    return parameterOr(terminal, 0, 1);
}

// Tells an absent parameter from a typed 0, which parameterOr cannot do since it replaces both
// with the fallback.
bool parameterOmitted(const Terminal& terminal, std::int32_t index)
{
    return terminal.parser.csiParameters.omitted(index);
}

// False for a null terminal and while a printer transfer is pending. Only the parser state is
// examined, so a half-received UTF-8 character does not prevent a true result.
bool isParserAtGround(const Terminal* terminal)
{
    if (!terminal || terminal->printerTransferPending != 0)
        return false;
    return terminal->parser.parserState == State::Ground || terminal->parser.parserState == State::VT52Ground;
}

// REP record ----------------------------------------------------------------------------------------

void recordControlForRepeat(Terminal& terminal, std::uint8_t byte)
{
    // The control replaces any graphic character as the thing to repeat. lastEscapeIntermediate is
    // left as it was, and has meaning only with the escape kind.
    terminal.lastGraphicKind = RepeatKind::control;
    terminal.lastGraphicUnit = 1;
    terminal.lastControlByte = byte;
}

// The final byte shares lastControlByte with plain controls; lastGraphicKind tells which of the
// two it holds.
void recordEscapeForRepeat(Terminal& terminal, std::uint8_t final, std::uint8_t intermediate)
{
    terminal.lastGraphicKind = RepeatKind::escape;
    terminal.lastGraphicUnit = 1;
    terminal.lastControlByte = final;
    terminal.lastEscapeIntermediate = intermediate;
}

// Only kind and unit are reset. The stored bytes go stale, so the kind must be checked before they
// are read.
void cancelRepeat(Terminal& terminal)
{
    terminal.lastGraphicKind = RepeatKind::nothing;
    terminal.lastGraphicUnit = 1;
}

// Actions -------------------------------------------------------------------------------------------

void actNoop(Terminal&, std::uint8_t) {}

void actPrint(Terminal& terminal, std::uint8_t byte)
{
    putCharacter(terminal, byte, GraphicCapture::Capture);
}

// swallowEncodedC1 takes a busy decoder to mean that C2 has just been seen, so a sequence must
// begin with an idle one.
void actEnterEscape(Terminal& terminal, std::uint8_t)
{
    resetUTF8Decoder(terminal);
}

// All three fields must be cleared: an invalidPrefix left by the previous sequence would refuse
// this one, and old digits would run into the new parameters.
void actEnterCSI(Terminal& terminal, std::uint8_t)
{
    terminal.parser.csiParameters.clear();
    terminal.parser.csiPrefix = 0;
    terminal.parser.csiIntermediate = 0;
}

// Leaves the same state as '[' after ESC, without a table step. Unlike actC1EnterCSI it does not
// touch the decoder.
void enterCSI(Terminal& terminal)
{
    terminal.parser.parserState = State::CSISequence;
    actEnterCSI(terminal, '[');
}

// Does the work of actCSIParameterDigit and actCSINewParameter for a run of bytes and returns the
// index where the run stops. Once an intermediate has arrived, call it only with a digit or
// separator at index, since the sequence is marked invalid even for an empty run.
std::int32_t collectCSIParameters(Terminal& terminal, const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    // Digits and separators after an intermediate make the sequence invalid.
    if (terminal.parser.csiIntermediate != 0)
        terminal.parser.csiPrefix = invalidPrefix;
    return terminal.parser.csiParameters.collect(data, index, end, maximumCSIParameterValue);
}

// Ground comes first, as in processByteInner, so a handler that switches state has the last word.
void finishCSI(Terminal& terminal, std::uint8_t final)
{
    terminal.parser.parserState = State::Ground;
    actCSIDispatch(terminal, final);
}

void actC1EnterCSI(Terminal& terminal, std::uint8_t byte)
{
    // showInterruptedSequence runs only for bytes below 0x80, so a C1 introducer has to clear the
    // decoder itself.
    resetUTF8Decoder(terminal);
    actEnterCSI(terminal, byte);
}

void actEscapeDispatch(Terminal& terminal, std::uint8_t byte)
{
    // 0x94 is the 8-bit form of ESC T (0x54 + 0x40), and mapping it lets both forms share one
    // handler and the exemption in escDispatch.
    escDispatch(terminal, static_cast<char>(byte == 0x94 ? 'T' : byte));
}

void actCSIPrivatePrefix(Terminal& terminal, std::uint8_t byte)
{
    // A prefix is valid only as the first byte: CSI ? 25 h passes, while CSI 2 ? 5 h and CSI ? ? h
    // become invalid. The mark is itself a nonzero prefix, so a later prefix byte cannot undo it.
    if (terminal.parser.csiParameters.count != 0 || terminal.parser.csiIntermediate != 0 || terminal.parser.csiPrefix != 0)
        terminal.parser.csiPrefix = invalidPrefix;
    else
        terminal.parser.csiPrefix = byte;
}

void actCSIParameterDigit(Terminal& terminal, std::uint8_t byte)
{
    // Parameters must precede the intermediate, so CSI 1 $ 2 p is refused. The digit is still
    // collected, which does no harm because an invalid sequence is never dispatched.
    if (terminal.parser.csiIntermediate != 0)
        terminal.parser.csiPrefix = invalidPrefix;
    terminal.parser.csiParameters.digit(byte, maximumCSIParameterValue);
}

void actCSINewParameter(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.parser.csiIntermediate != 0)
        terminal.parser.csiPrefix = invalidPrefix;
    // Semicolon and colon share this action; separator records which one it was in
    // subParameterFlags.
    terminal.parser.csiParameters.separator(byte);
}

void actCSIIntermediate(Terminal& terminal, std::uint8_t byte)
{
    // Only one intermediate is kept. A second overwrites it, but the invalid mark prevents the
    // sequence from matching a handler under the wrong one.
    if (terminal.parser.csiIntermediate != 0)
        terminal.parser.csiPrefix = invalidPrefix;
    terminal.parser.csiIntermediate = byte;
}

namespace {

// Sub-parameters are accepted only by SGR and by DECPS.
bool subParametersRefused(const Terminal& terminal, std::uint8_t final)
{
    const Parameters& parameters = terminal.parser.csiParameters;
    // With at most one parameter no separator has been stored, so no flag can be set.
    if (final == 'm' || parameters.count <= 1)
        return false;
    const int count = std::min(parameters.count, maximumCSIParameters);
    // Slot 0 is skipped because a separator never opens it. CSI 4:3 H has flag 1 set and is
    // refused, while CSI 4:3 m has already returned above.
    const bool any = std::any_of(parameters.subParameterFlags + 1, parameters.subParameterFlags + count,
                                 [](std::uint8_t flag) { return flag != 0; });
    if (!any)
        return false;
    return !(terminal.parser.csiPrefix == 0 && terminal.parser.csiIntermediate == ',' && final == '~');
}

} // namespace

bool csiSequenceAccepted(const Terminal& terminal, std::uint8_t final)
{
    return terminal.parser.csiPrefix != invalidPrefix && !subParametersRefused(terminal, final);
}

// Returns null for a refused sequence as well as for an unknown one; the caller ignores both.
CSIHandler csiHandlerFor(const Terminal& terminal, std::uint8_t final)
{
    if (!csiSequenceAccepted(terminal, final))
        return nullptr;
    if (terminal.parser.csiPrefix == 0 && terminal.parser.csiIntermediate == 0)
        return cSIJumpTable[final];
    const std::uint32_t key = csiKey(static_cast<std::uint8_t>(terminal.parser.csiPrefix),
                                     static_cast<std::uint8_t>(terminal.parser.csiIntermediate), final);
    // The binary search relies on csiPrefixedHandlers being sorted by ascending csiKey; an entry
    // out of order could be missed. lower_bound yields the first key not below the wanted one,
    // hence the equality test afterwards.
    const auto found = std::lower_bound(
        csiPrefixedHandlers.begin(), csiPrefixedHandlers.end(), key,
        [](const CSIPrefixedEntry& entry, std::uint32_t wanted) {
            return csiKey(entry.prefix, entry.intermediate, entry.final) < wanted;
        });
    if (found == csiPrefixedHandlers.end() || csiKey(found->prefix, found->intermediate, found->final) != key)
        return nullptr;
    return found->handler;
}

namespace {

// Reports, SGR and REP leave an aligned-tab string open; every other control sequence ends it.
bool keepsAlignedTabString(const Terminal& terminal, std::uint8_t final)
{
    if (terminal.parser.csiPrefix == 0 && terminal.parser.csiIntermediate == 0)
        return final == 'b' || final == 'c' || final == 'm' || final == 'n' || final == 'x';
    // The prefix is not tested here, so mode requests keep the string open with or without '?'.
    return terminal.parser.csiIntermediate == '$' && (final == 'p' || final == 'w');
}

} // namespace

void actCSIDispatch(Terminal& terminal, std::uint8_t final)
{
    // CCH never reaches across a control sequence.
    discardGraphicCancellation(terminal);
    // Runs before the handler so that the handler finds the tab string finished. An accepted
    // sequence ends the string even if no handler exists for it; a refused one leaves it open.
    if (terminal.alignedTabPending && csiSequenceAccepted(terminal, final) && !keepsAlignedTabString(terminal, final))
        finishAlignedTabString(terminal);
    const CSIHandler handler = csiHandlerFor(terminal, final);
    if (!handler)
        return;
    handler(terminal, final);
    // Drops whatever the handler itself may have recorded, so a later CCH cannot act on it.
    discardGraphicCancellation(terminal);
}

// escapeHandlers must stay sorted by final byte for this search; a final byte without an entry
// gives null.
EscapeHandler escapeHandlerFor(std::uint8_t final)
{
    const auto found = std::lower_bound(escapeHandlers.begin(), escapeHandlers.end(), final,
                                        [](const EscapeEntry& entry, std::uint8_t wanted) { return entry.final < wanted; });
    if (found == escapeHandlers.end() || found->final != final)
        return nullptr;
    return found->handler;
}

void escDispatch(Terminal& terminal, char final)
{
    // 'T' is CCH, which needs the recorded character, so discarding it here would leave nothing to
    // cancel. Any other final byte discards it, even one without a handler.
    if (final != 'T')
        discardGraphicCancellation(terminal);
    if (const EscapeHandler handler = escapeHandlerFor(static_cast<std::uint8_t>(final)))
        handler(terminal, static_cast<std::uint8_t>(final));
}

void actEnterSOSPM(Terminal& terminal, std::uint8_t)
{
    // A REP that follows the string finds nothing to repeat.
    cancelRepeat(terminal);
}

namespace {

// The handlers with the slots that were given one: a handler's address is no constant to compare.
struct ActionTable {
    std::array<Action, actionCount> handlers {};
    std::array<bool, actionCount> filled {};
};

// Runs at compile time. A new ParserAction needs its own set line here, otherwise its filled flag
// stays false and the assertion below stops the build.
constexpr ActionTable buildActionHandlers()
{
    using A = ParserAction;
    ActionTable table;
    auto set = [&table](A action, Action handler) {
        table.handlers[actionIndex(action)] = handler;
        table.filled[actionIndex(action)] = true;
    };
    set(A::noop, actNoop);
    set(A::print, actPrint);
    set(A::bell, actExecuteBell);
    set(A::answerback, actExecuteAnswerback);
    set(A::backspace, actExecuteBackspace);
    set(A::horizontalTab, actExecuteHorizontalTab);
    set(A::lineFeed, actExecuteLineFeed);
    set(A::carriageReturn, actExecuteCarriageReturn);
    set(A::shiftOut, actExecuteShiftOut);
    set(A::shiftIn, actExecuteShiftIn);
    set(A::enterEscape, actEnterEscape);
    set(A::c1Index, actC1Index);
    set(A::c1NextLine, actC1NextLine);
    set(A::c1TabSet, actC1HorizontalTabSet);
    set(A::c1TabJustify, actC1HorizontalTabJustify);
    set(A::c1VerticalTabSet, actC1VerticalTabSet);
    set(A::c1ReverseIndex, actC1ReverseIndex);
    set(A::c1EnterDCS, actC1EnterDCS);
    set(A::c1EnterCSI, actC1EnterCSI);
    set(A::c1EnterOSC, actC1EnterOSC);
    set(A::c1EnterAPC, actC1EnterAPC);
    set(A::c1SingleShift2, actC1SingleShift2);
    set(A::c1SingleShift3, actC1SingleShift3);
    set(A::c1StartGuardedArea, actC1StartGuardedArea);
    set(A::c1EndGuardedArea, actC1EndGuardedArea);
    set(A::c1Identify, actC1Identify);
    set(A::enterCSI, actEnterCSI);
    set(A::enterOSC, actEnterOSC);
    set(A::enterDCS, actEnterDCS);
    set(A::enterAPC, actEnterAPC);
    set(A::enterCharacterSetG0, actEnterCharacterSetG0);
    set(A::enterCharacterSetG1, actEnterCharacterSetG1);
    set(A::enterCharacterSetG2, actEnterCharacterSetG2);
    set(A::enterCharacterSetG3, actEnterCharacterSetG3);
    set(A::enterCharacterSet96G1, actEnterCharacterSet96G1);
    set(A::enterCharacterSet96G2, actEnterCharacterSet96G2);
    set(A::enterCharacterSet96G3, actEnterCharacterSet96G3);
    set(A::escapeDispatch, actEscapeDispatch);
    set(A::csiPrivatePrefix, actCSIPrivatePrefix);
    set(A::csiDigit, actCSIParameterDigit);
    set(A::csiSemicolon, actCSINewParameter);
    set(A::csiColon, actCSINewParameter);
    set(A::csiIntermediate, actCSIIntermediate);
    set(A::csiDispatch, actCSIDispatch);
    set(A::oscPut, actOSCPut);
    set(A::oscEndBell, actOSCEnd);
    set(A::oscEndST, actOSCEnd);
    set(A::oscEscapeOther, actOSCEscapeOther);
    set(A::dcsIntermediate, actDCSHeaderIntermediate);
    set(A::dcsFinal, actDCSHeaderFinal);
    set(A::dcsDigit, actDCSParameterDigit);
    set(A::dcsSemicolon, actDCSParameterSemicolon);
    set(A::dcsPut, actDCSPayloadPut);
    set(A::stringBell, actStringBell);
    set(A::dcsTerminate, actDCSTerminate);
    set(A::dcsEscapeOther, actDCSEscapeOther);
    set(A::apcPut, actAPCPut);
    set(A::apcEnd, actAPCEnd);
    set(A::apcEscapeOther, actAPCEscapeOther);
    set(A::hashByte, actHashByte);
    set(A::characterSetByte, actCharacterSetByte);
    set(A::characterSetIntermediate, actCharacterSetIntermediateByte);
    set(A::escapeSpaceByte, actEscapeSpaceByte);
    set(A::vt52Row, actVT52YRow);
    set(A::vt52Column, actVT52YColumn);
    set(A::vt52Escape, actVT52Escape);
    set(A::enterSOSPM, actEnterSOSPM);
    set(A::stringEscapeOther, actStringEscapeOther);
    set(A::substitute, actExecuteSubstitute);
    set(A::selectCodingSystem, actSelectCodingSystem);
    return table;
}

constexpr ActionTable builtActionTable = buildActionHandlers();
static_assert(std::all_of(builtActionTable.filled.begin(), builtActionTable.filled.end(),
                          [](bool filled) { return filled; }),
              "every parser action has a handler");

} // namespace

// constinit guarantees the table is ready before any dynamic initialiser runs. processByteInner
// calls its entries without a null check, relying on the assertion above.
constinit const std::array<Action, actionCount> actionHandlers = builtActionTable.handlers;

} // namespace Halcyrune::VT
