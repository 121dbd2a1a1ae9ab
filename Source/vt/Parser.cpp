#include "vt/Parser.h"

#include "screen/Scrolling.h"
#include "vt/AlignedTab.h"
#include "vt/Dispatch.h"
#include "vt/CharacterCancellation.h"
#include "vt/Charsets.h"
#include "vt/Print.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

using Parser::State;

bool isStringState(State state)
{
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
    return terminal.utf8Decoder.remaining != 0;
}

// An ST byte (0x9C) in legacy input ends the open string, whatever its kind.
bool terminateStringBy8BitST(Terminal& terminal)
{
    const State state = terminal.parserState;
    if (!isStringState(state))
        return false;
    terminal.parserState = State::Ground;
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
    switch (terminal.invalidUTF8Policy) {
    case 1: return;
    case 2: emitCharacter(terminal, lead, resolveCodePoint(terminal, lead), 0, GraphicCapture::Capture); return;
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
    const std::uint8_t result = Unicode::utf8Feed(decoder, byte, codePoint);
    resetUTF8Decoder(terminal);
    return result == 1 && codePoint >= 0x80 && codePoint <= 0x9F;
}

} // namespace

void resetUTF8Decoder(Terminal& terminal)
{
    Unicode::utf8Reset(terminal.utf8Decoder);
}

void flushPendingLanes(Terminal& terminal)
{
    if (terminal.scrollLaneActive)
        Screen::scrollLaneFlushActive(terminal);
    if (terminal.bandLaneActive)
        Screen::bandLaneFlushActive(terminal);
}

void processByteInner(Terminal& terminal, std::uint8_t byte, GraphicCapture capture)
{
    flushPendingLanes(terminal);
    if (terminal.tektronixMode) {
        if (auto tektronix = terminal.services().tektronixByte)
            tektronix(terminal, byte);
        return;
    }
    if (terminal.emulation >= 3 && terminal.emulation <= 7) {
        legacyProcessByte(terminal, byte);
        return;
    }

    const State state = terminal.parserState;
    if ((state == State::Ground || state == State::VT52Ground) && byte >= 0x80) {
        if (decoderBusy(terminal) || (byte <= 0x9F && terminal.utf8Mode)) {
            putCharacter(terminal, byte, capture);
            return;
        }
    }
    if (terminal.utf8Mode && isSequenceState(state) && swallowEncodedC1(terminal, byte))
        return;
    if (byte < 0x80 && decoderBusy(terminal))
        showInterruptedSequence(terminal);
    if (byte == 0x9C && !terminal.utf8Mode && terminal.inputDecoder.encoding != Unicode::Encoding::UTF8
        && terminateStringBy8BitST(terminal))
        return;

    // The state is stored before the action runs, so an action may change it again or feed a byte back.
    const std::uint64_t step = Parser::transition(terminal.parserState, byte);
    terminal.parserState = Parser::nextState(step);
    actionHandlers[Parser::actionOf(step)](terminal, byte);
}

// Parameters --------------------------------------------------------------------------------------

std::int32_t parameterOr(const Terminal& terminal, std::int32_t index, std::int32_t fallback)
{
    if (index < 0 || index >= terminal.csiParameterCount)
        return fallback;
    const std::int32_t value = terminal.csiParameters[index];
    return value != 0 ? value : fallback;
}

bool parameterOmitted(const Terminal& terminal, std::int32_t index)
{
    if (index < 0 || index >= terminal.csiParameterCount)
        return true;
    return (terminal.csiOmittedMask >> index) & 1u;
}

bool isParserAtGround(const Terminal* terminal)
{
    if (!terminal)
        return false;
    return terminal->parserState == State::Ground || terminal->parserState == State::VT52Ground;
}

// REP record ----------------------------------------------------------------------------------------

void recordControlForRepeat(Terminal& terminal, std::uint8_t byte)
{
    terminal.lastGraphicKind = 2;
    terminal.lastGraphicUnit = 1;
    terminal.lastControlByte = byte;
}

void recordEscapeForRepeat(Terminal& terminal, std::uint8_t final, std::uint8_t intermediate)
{
    terminal.lastGraphicKind = 3;
    terminal.lastGraphicUnit = 1;
    terminal.lastControlByte = final;
    terminal.lastEscapeIntermediate = intermediate;
}

void cancelRepeat(Terminal& terminal)
{
    terminal.lastGraphicKind = 0;
    terminal.lastGraphicUnit = 1;
}

// Actions -------------------------------------------------------------------------------------------

void actNoop(Terminal&, std::uint8_t) {}

void actPrint(Terminal& terminal, std::uint8_t byte)
{
    putCharacter(terminal, byte, GraphicCapture::Capture);
}

void actEnterEscape(Terminal& terminal, std::uint8_t)
{
    resetUTF8Decoder(terminal);
}

void actEnterCSI(Terminal& terminal, std::uint8_t)
{
    std::fill(std::begin(terminal.csiParameters), std::end(terminal.csiParameters), 0);
    std::fill(std::begin(terminal.csiSubParameterFlags), std::end(terminal.csiSubParameterFlags), 0);
    terminal.csiParameterCount = 0;
    terminal.csiPrefix = 0;
    terminal.csiIntermediate = 0;
    terminal.csiOverflow = 0;
    terminal.csiOmittedMask = ~0u;
}

void actC1EnterCSI(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    actEnterCSI(terminal, byte);
}

void actEscapeDispatch(Terminal& terminal, std::uint8_t byte)
{
    escDispatch(terminal, static_cast<char>(byte == 0x94 ? 'T' : byte));
}

void actCSIPrivatePrefix(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.csiParameterCount != 0 || terminal.csiIntermediate != 0 || terminal.csiPrefix != 0)
        terminal.csiPrefix = invalidPrefix;
    else
        terminal.csiPrefix = byte;
}

void actCSIParameterDigit(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.csiIntermediate != 0)
        terminal.csiPrefix = invalidPrefix;
    if (terminal.csiOverflow)
        return;
    if (terminal.csiParameterCount == 0)
        terminal.csiParameterCount = 1;
    const int index = terminal.csiParameterCount - 1;
    terminal.csiOmittedMask &= ~(1u << index);
    const std::int32_t value = terminal.csiParameters[index] * 10 + (byte - '0');
    terminal.csiParameters[index] = std::min(value, maximumCSIParameterValue);
}

void actCSINewParameter(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.csiIntermediate != 0)
        terminal.csiPrefix = invalidPrefix;
    if (terminal.csiParameterCount >= maximumCSIParameters) {
        terminal.csiOverflow = 1;
        return;
    }
    const int index = terminal.csiParameterCount == 0 ? 1 : terminal.csiParameterCount;
    terminal.csiParameterCount = index + 1;
    terminal.csiParameters[index] = 0;
    terminal.csiSubParameterFlags[index] = byte == ':' ? 1 : 0;
}

void actCSIIntermediate(Terminal& terminal, std::uint8_t byte)
{
    if (terminal.csiIntermediate != 0)
        terminal.csiPrefix = invalidPrefix;
    terminal.csiIntermediate = byte;
}

namespace {

// Sub-parameters are accepted only by SGR and by DECPS.
bool subParametersRefused(const Terminal& terminal, std::uint8_t final)
{
    if (final == 'm' || terminal.csiParameterCount <= 1)
        return false;
    const int count = std::min(terminal.csiParameterCount, maximumCSIParameters);
    const bool any = std::any_of(terminal.csiSubParameterFlags + 1, terminal.csiSubParameterFlags + count,
                                 [](std::uint8_t flag) { return flag != 0; });
    if (!any)
        return false;
    return !(terminal.csiPrefix == 0 && terminal.csiIntermediate == ',' && final == '~');
}

} // namespace

bool csiSequenceAccepted(const Terminal& terminal, std::uint8_t final)
{
    return terminal.csiPrefix != invalidPrefix && !subParametersRefused(terminal, final);
}

CSIHandler csiHandlerFor(const Terminal& terminal, std::uint8_t final)
{
    if (!csiSequenceAccepted(terminal, final))
        return nullptr;
    if (terminal.csiPrefix == 0 && terminal.csiIntermediate == 0)
        return cSIJumpTable[final];
    const std::uint32_t key = csiKey(static_cast<std::uint8_t>(terminal.csiPrefix),
                                     static_cast<std::uint8_t>(terminal.csiIntermediate), final);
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
    if (terminal.csiPrefix == 0 && terminal.csiIntermediate == 0)
        return final == 'b' || final == 'c' || final == 'm' || final == 'n' || final == 'x';
    return terminal.csiIntermediate == '$' && (final == 'p' || final == 'w');
}

} // namespace

void actCSIDispatch(Terminal& terminal, std::uint8_t final)
{
    // CCH never reaches across a control sequence.
    discardGraphicCancellation(terminal);
    if (terminal.alignedTabPending && csiSequenceAccepted(terminal, final) && !keepsAlignedTabString(terminal, final))
        finishAlignedTabString(terminal);
    const CSIHandler handler = csiHandlerFor(terminal, final);
    if (!handler)
        return;
    handler(terminal, final);
    discardGraphicCancellation(terminal);
}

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
    if (final != 'T')
        discardGraphicCancellation(terminal);
    if (const EscapeHandler handler = escapeHandlerFor(static_cast<std::uint8_t>(final)))
        handler(terminal, static_cast<std::uint8_t>(final));
}

void actEnterSOSPM(Terminal& terminal, std::uint8_t)
{
    cancelRepeat(terminal);
}

const Action actionHandlers[actionCount] = {
    actNoop,                    // 0
    actPrint,                   // 1
    actExecuteBell,             // 2
    actExecuteAnswerback,       // 3
    actExecuteBackspace,        // 4
    actExecuteHorizontalTab,    // 5
    actExecuteLineFeed,         // 6
    actExecuteCarriageReturn,   // 7
    actExecuteShiftOut,         // 8
    actExecuteShiftIn,          // 9
    actEnterEscape,             // 10
    actC1Index,                 // 11
    actC1NextLine,              // 12
    actC1HorizontalTabSet,      // 13
    actC1HorizontalTabJustify,  // 14
    actC1VerticalTabSet,        // 15
    actC1ReverseIndex,          // 16
    actC1EnterDCS,              // 17
    actC1EnterCSI,              // 18
    actC1EnterOSC,              // 19
    actC1EnterAPC,              // 20
    actC1SingleShift2,          // 21
    actC1SingleShift3,          // 22
    actC1StartGuardedArea,      // 23
    actC1EndGuardedArea,        // 24
    actC1Identify,              // 25
    actEnterCSI,                // 26
    actEnterOSC,                // 27
    actEnterDCS,                // 28
    actEnterAPC,                // 29
    actEnterCharacterSetG0,     // 30
    actEnterCharacterSetG1,     // 31
    actEnterCharacterSetG2,     // 32
    actEnterCharacterSetG3,     // 33
    actEnterCharacterSet96G1,   // 34
    actEnterCharacterSet96G2,   // 35
    actEnterCharacterSet96G3,   // 36
    actEscapeDispatch,          // 37
    actCSIPrivatePrefix,        // 38
    actCSIParameterDigit,       // 39
    actCSINewParameter,         // 40
    actCSINewParameter,         // 41
    actCSIIntermediate,         // 42
    actCSIDispatch,             // 43
    actOSCPut,                  // 44
    actOSCEnd,                  // 45
    actOSCEnd,                  // 46
    actOSCEscapeOther,          // 47
    actDCSHeaderIntermediate,   // 48
    actDCSHeaderFinal,          // 49
    actDCSParameterDigit,       // 50
    actDCSParameterSemicolon,   // 51
    actDCSPayloadPut,           // 52
    actStringBell,              // 53
    actDCSTerminate,            // 54
    actDCSEscapeOther,          // 55
    actAPCPut,                  // 56
    actAPCEnd,                  // 57
    actAPCEscapeOther,          // 58
    actHashByte,                // 59
    actCharacterSetByte,        // 60
    actCharacterSetIntermediateByte, // 61
    actEscapeSpaceByte,         // 62
    actVT52YRow,                // 63
    actVT52YColumn,             // 64
    actVT52Escape,              // 65
    actEnterSOSPM,              // 66
    actStringEscapeOther,       // 67
    actExecuteSubstitute,       // 68
    actSelectCodingSystem,      // 69
};

} // namespace Halcyrune::VT
