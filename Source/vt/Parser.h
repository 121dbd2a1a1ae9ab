#pragma once

#include "vt/ParserState.h"

#include <array>
#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

namespace Parser {

// The next state in the high 32 bits, the action (its number, 0-69) in the low 32 bits.
std::uint64_t transition(State state, std::uint8_t byte);

constexpr State nextState(std::uint64_t step) { return static_cast<State>(static_cast<std::int32_t>(step >> 32)); }
constexpr ParserAction actionOf(std::uint64_t step) { return static_cast<ParserAction>(step & 0xFFFFFFFFu); }

} // namespace Parser

using Action = void (*)(Terminal& terminal, std::uint8_t byte);

// Indexed by actionIndex; every slot holds a handler.
extern const std::array<Action, actionCount> actionHandlers;

// Feeds one byte through the parser: the per-byte path of the pipeline, and the way actions hand a
// byte back to the parser.
void processByteInner(Terminal& terminal, std::uint8_t byte, GraphicCapture capture);

// The CSI as the byte pipeline walks it in bulk: entered after ESC [, its digits and separators from
// data[index] on (returning the index of the first other byte), and its final byte.
void enterCSI(Terminal& terminal);
std::int32_t collectCSIParameters(Terminal& terminal, const std::uint8_t* data, std::int32_t index, std::int32_t end);
void finishCSI(Terminal& terminal, std::uint8_t final);

// The parameter, unless it is absent or 0.
std::int32_t parameterOr(const Terminal& terminal, std::int32_t index, std::int32_t fallback);
bool parameterOmitted(const Terminal& terminal, std::int32_t index);
// The count of a movement or an edit, the first parameter: absent or 0 counts one.
std::int32_t countParameter(const Terminal& terminal);
bool isParserAtGround(const Terminal* terminal);
// OSC, DCS, APC, PM and SOS, with their escape states.
bool isStringState(Parser::State state);

// Commits deferred scrolls (scroll lane first, then the band lane) so the grid is exact.
void flushPendingLanes(Terminal& terminal);
// Forgets a UTF-8 sequence in progress.
void resetUTF8Decoder(Terminal& terminal);

// Records what REP repeats after a control (kind 2) or an escape sequence (kind 3).
void recordControlForRepeat(Terminal& terminal, std::uint8_t byte);
void recordEscapeForRepeat(Terminal& terminal, std::uint8_t final, std::uint8_t intermediate);
void cancelRepeat(Terminal& terminal);
// What every C0/C1 control that acts at once does first: drop a UTF-8 sequence in progress and record
// the control for REP.
inline void beginControl(Terminal& terminal, std::uint8_t byte)
{
    resetUTF8Decoder(terminal);
    recordControlForRepeat(terminal, byte);
}

void escDispatch(Terminal& terminal, char final);
void vt52EscapeDispatch(Terminal& terminal, std::uint8_t byte);
void legacyProcessByte(Terminal& terminal, std::uint8_t byte);

// Actions the parser owns.
void actNoop(Terminal& terminal, std::uint8_t byte);
void actPrint(Terminal& terminal, std::uint8_t byte);
void actEnterEscape(Terminal& terminal, std::uint8_t byte);
void actEnterCSI(Terminal& terminal, std::uint8_t byte);
void actC1EnterCSI(Terminal& terminal, std::uint8_t byte);
void actEscapeDispatch(Terminal& terminal, std::uint8_t byte);
void actCSIPrivatePrefix(Terminal& terminal, std::uint8_t byte);
void actCSIParameterDigit(Terminal& terminal, std::uint8_t byte);
void actCSINewParameter(Terminal& terminal, std::uint8_t byte);
void actCSIIntermediate(Terminal& terminal, std::uint8_t byte);
void actCSIDispatch(Terminal& terminal, std::uint8_t byte);
void actDCSHeaderIntermediate(Terminal& terminal, std::uint8_t byte);
void actDCSHeaderFinal(Terminal& terminal, std::uint8_t byte);
void actDCSParameterDigit(Terminal& terminal, std::uint8_t byte);
void actDCSParameterSemicolon(Terminal& terminal, std::uint8_t byte);
void actVT52YRow(Terminal& terminal, std::uint8_t byte);
void actVT52YColumn(Terminal& terminal, std::uint8_t byte);
void actVT52Escape(Terminal& terminal, std::uint8_t byte);
void actEnterSOSPM(Terminal& terminal, std::uint8_t byte);

// Control strings: collection, and the hand-off at their end.
void actEnterOSC(Terminal& terminal, std::uint8_t byte);
void actC1EnterOSC(Terminal& terminal, std::uint8_t byte);
void actOSCPut(Terminal& terminal, std::uint8_t byte);
void actOSCEnd(Terminal& terminal, std::uint8_t byte);
void actOSCEscapeOther(Terminal& terminal, std::uint8_t byte);
void actEnterDCS(Terminal& terminal, std::uint8_t byte);
void actC1EnterDCS(Terminal& terminal, std::uint8_t byte);
void actDCSPayloadPut(Terminal& terminal, std::uint8_t byte);
void actDCSTerminate(Terminal& terminal, std::uint8_t byte);
void actDCSEscapeOther(Terminal& terminal, std::uint8_t byte);
void actEnterAPC(Terminal& terminal, std::uint8_t byte);
void actC1EnterAPC(Terminal& terminal, std::uint8_t byte);
void actAPCPut(Terminal& terminal, std::uint8_t byte);
void actAPCEnd(Terminal& terminal, std::uint8_t byte);
void actAPCEscapeOther(Terminal& terminal, std::uint8_t byte);
void actStringEscapeOther(Terminal& terminal, std::uint8_t byte);
// An OSC ended by ST (0x9C) where that byte is a terminator, or by BEL.
void endOSC(Terminal& terminal, bool terminatedByBell);
// The DCS has ended: its handler runs and its header is cleared.
void dcsTerminate(Terminal& terminal);
void clearDCSHeader(Terminal& terminal);

// Controls and escape finals whose effects live with the functions they serve.
void actExecuteBell(Terminal& terminal, std::uint8_t byte);
void actStringBell(Terminal& terminal, std::uint8_t byte);
void actExecuteAnswerback(Terminal& terminal, std::uint8_t byte);
void actExecuteBackspace(Terminal& terminal, std::uint8_t byte);
void actExecuteHorizontalTab(Terminal& terminal, std::uint8_t byte);
void actExecuteLineFeed(Terminal& terminal, std::uint8_t byte);
// The body of LF, VT and FF around a line step: the shared one, or the byte pipeline's deferred scroll.
void executeLineFeed(Terminal& terminal, std::uint8_t byte, void (*lineStep)(Terminal& terminal));
void actExecuteCarriageReturn(Terminal& terminal, std::uint8_t byte);
void actExecuteShiftOut(Terminal& terminal, std::uint8_t byte);
void actExecuteShiftIn(Terminal& terminal, std::uint8_t byte);
void actExecuteSubstitute(Terminal& terminal, std::uint8_t byte);
void actC1Index(Terminal& terminal, std::uint8_t byte);
void actC1NextLine(Terminal& terminal, std::uint8_t byte);
void actC1HorizontalTabSet(Terminal& terminal, std::uint8_t byte);
void actC1HorizontalTabJustify(Terminal& terminal, std::uint8_t byte);
void actC1VerticalTabSet(Terminal& terminal, std::uint8_t byte);
void actC1ReverseIndex(Terminal& terminal, std::uint8_t byte);
void actC1SingleShift2(Terminal& terminal, std::uint8_t byte);
void actC1SingleShift3(Terminal& terminal, std::uint8_t byte);
void actC1StartGuardedArea(Terminal& terminal, std::uint8_t byte);
void actC1EndGuardedArea(Terminal& terminal, std::uint8_t byte);
void actC1Identify(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSetG0(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSetG1(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSetG2(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSetG3(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSet96G1(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSet96G2(Terminal& terminal, std::uint8_t byte);
void actEnterCharacterSet96G3(Terminal& terminal, std::uint8_t byte);
void actCharacterSetByte(Terminal& terminal, std::uint8_t byte);
void actCharacterSetIntermediateByte(Terminal& terminal, std::uint8_t byte);
void actHashByte(Terminal& terminal, std::uint8_t byte);
void actEscapeSpaceByte(Terminal& terminal, std::uint8_t byte);
void actSelectCodingSystem(Terminal& terminal, std::uint8_t byte);

} // namespace VT
} // namespace Halcyrune
