/*
 * Decides what one input byte means in the parser's current state, as a pure function of the two
 * that touches no Terminal and remembers nothing between calls. transition picks the rule set for
 * the state, and the rule set packs a next state and an action through to. The caller unpacks them
 * with nextState and actionOf, and must pass the state back in with the following byte. The
 * control codes that act in the middle of a sequence are shared through execute, and control
 * strings share stringBody and stringEscape, so a change in one of these affects several states.
 */
#include "vt/Parser.h"

namespace Halcyrune::VT::Parser {

namespace {

using enum ParserAction;


// Packs the pair that nextState and actionOf take apart, so both sides must keep the same layout.
// For example, CSISequence (7) with csiDigit (39) gives 0x0000000700000027. The casts through
// 32-bit unsigned types keep a sign bit from spreading into the other half.
constexpr std::uint64_t to(State next, ParserAction action)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(next)) << 32)
        | static_cast<std::uint32_t>(actionIndex(action));
}

// The controls that act inside escape, CSI and designation sequences without ending them; CAN and
// SUB end the sequence, ESC starts a new one, every other C0 byte and DEL are ignored.
constexpr std::uint64_t execute(State state, std::uint8_t byte)
{
    switch (byte) {
    case 0x07: return to(state, bell);
    case 0x08: return to(state, backspace);
    case 0x09: return to(state, horizontalTab);
    case 0x0A:
    case 0x0B:
    case 0x0C: return to(state, lineFeed);
    case 0x0D: return to(state, carriageReturn);
    case 0x0E: return to(state, shiftOut);
    case 0x0F: return to(state, shiftIn);
    case 0x18: return to(State::Ground, noop);
    case 0x1A: return to(State::Ground, substitute);
    case 0x1B: return to(State::Escape, enterEscape);
    // The state is kept, so the sequence goes on with the next byte. ENQ (0x05) also lands here:
    // it is answered only from Ground.
    default: return to(state, noop);
    }
}

// DEL counts as a control, so callers that test this first need no case of their own for 0x7F.
constexpr bool isExecuted(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }
constexpr bool isIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }

constexpr std::uint64_t ground(std::uint8_t byte)
{
    constexpr State g = State::Ground;
    if (byte >= 0x20 && byte <= 0x7E)
        return to(g, print);
    // No UTF-8 state is known here: a lead byte such as 0xC3 is reported as print, but a
    // continuation byte from 0x80 to 0x9F would be read as a C1 control, 0x9B for instance as the
    // start of a CSI.
    if (byte >= 0xA0)
        return to(g, print);
    switch (byte) {
    case 0x05: return to(g, answerback);
    case 0x07: return to(g, bell);
    case 0x08: return to(g, backspace);
    case 0x09: return to(g, horizontalTab);
    case 0x0A:
    case 0x0B:
    case 0x0C: return to(g, lineFeed);
    case 0x0D: return to(g, carriageReturn);
    case 0x0E: return to(g, shiftOut);
    case 0x0F: return to(g, shiftIn);
    case 0x1A: return to(g, substitute);
    case 0x1B: return to(State::Escape, enterEscape);
    case 0x84: return to(g, c1Index);
    case 0x85: return to(g, c1NextLine);
    case 0x88: return to(g, c1TabSet);
    case 0x89: return to(g, c1TabJustify);
    case 0x8A: return to(g, c1VerticalTabSet);
    case 0x8D: return to(g, c1ReverseIndex);
    case 0x8E: return to(g, c1SingleShift2);
    case 0x8F: return to(g, c1SingleShift3);
    case 0x90: return to(State::DCSHeader, c1EnterDCS);
    case 0x94: return to(g, escapeDispatch);
    case 0x96: return to(g, c1StartGuardedArea);
    case 0x97: return to(g, c1EndGuardedArea);
    case 0x98: return to(State::SOSString, enterSOSPM);
    case 0x9A: return to(g, c1Identify);
    case 0x9B: return to(State::CSISequence, c1EnterCSI);
    case 0x9D: return to(State::OSCString, c1EnterOSC);
    case 0x9E: return to(State::PMString, enterSOSPM);
    case 0x9F: return to(State::APCString, c1EnterAPC);
    default: return to(g, noop);
    }
}

// Bytes from 0x80 up fall to the default and are dispatched as escape finals. They are not read as
// C1 controls here, so 0x9B after ESC does not open a CSI.
constexpr std::uint64_t escape(std::uint8_t byte)
{
    if (isExecuted(byte))
        return execute(State::Escape, byte);
    switch (byte) {
    case 0x20: return to(State::EscapeSpace, noop);
    case 0x21:
    case 0x22:
    case 0x24:
    case 0x26:
    case 0x27:
    case 0x2C: return to(State::EscapeIgnore, noop);
    case 0x23: return to(State::EscapeHash, noop);
    case 0x25: return to(State::EscapePercent, noop);
    case 0x28: return to(State::Designate, enterCharacterSetG0);
    case 0x29: return to(State::Designate, enterCharacterSetG1);
    case 0x2A: return to(State::Designate, enterCharacterSetG2);
    case 0x2B: return to(State::Designate, enterCharacterSetG3);
    case 0x2D: return to(State::Designate, enterCharacterSet96G1);
    case 0x2E: return to(State::Designate, enterCharacterSet96G2);
    case 0x2F: return to(State::Designate, enterCharacterSet96G3);
    case 0x50: return to(State::DCSHeader, enterDCS);
    case 0x58: return to(State::SOSString, enterSOSPM);
    case 0x5B: return to(State::CSISequence, enterCSI);
    case 0x5D: return to(State::OSCString, enterOSC);
    case 0x5E: return to(State::PMString, enterSOSPM);
    case 0x5F: return to(State::APCString, enterAPC);
    default: return to(State::Ground, escapeDispatch);
    }
}

// ESC SP, ESC #, ESC %: one further intermediate makes the sequence one to ignore.
constexpr std::uint64_t escapeWithIntermediate(State state, std::uint8_t byte, ParserAction finalAction)
{
    if (isExecuted(byte))
        return execute(state, byte);
    if (isIntermediate(byte))
        return to(State::EscapeIgnore, noop);
    return to(State::Ground, finalAction);
}

// The range tests depend on their order: controls, DEL and intermediates are gone before the digit
// test, so `byte <= 0x39` means 0x30 to 0x39. ESC [ ? 2 5 h gives csiPrivatePrefix, csiDigit
// twice, then csiDispatch on h and a return to Ground. The order of the parts within a sequence is
// not checked here; a digit after an intermediate is still csiDigit.
constexpr std::uint64_t csi(std::uint8_t byte)
{
    constexpr State c = State::CSISequence;
    if (isExecuted(byte))
        return execute(c, byte);
    if (isIntermediate(byte))
        return to(c, csiIntermediate);
    if (byte <= 0x39)
        return to(c, csiDigit);
    if (byte == 0x3A)
        return to(c, csiColon);
    if (byte == 0x3B)
        return to(c, csiSemicolon);
    if (byte <= 0x3F)
        return to(c, csiPrivatePrefix);
    if (byte <= 0x7E)
        return to(State::Ground, csiDispatch);
    return to(State::Ground, noop); // a byte from 0x80 up abandons the sequence
}

// Unlike csi, this does not use execute: a line feed or backspace inside the header is dropped
// instead of acting. DCS $ q gives dcsIntermediate for $, then dcsFinal for q, which opens the
// payload.
constexpr std::uint64_t dcsHeader(std::uint8_t byte)
{
    constexpr State d = State::DCSHeader;
    switch (byte) {
    case 0x07: return to(d, stringBell);
    case 0x18: return to(State::Ground, noop);
    case 0x1A: return to(State::Ground, substitute);
    case 0x1B: return to(State::DCSEscape, noop);
    default: break;
    }
    if (isIntermediate(byte) || byte == 0x3A || (byte >= 0x3C && byte <= 0x3F))
        return to(d, dcsIntermediate);
    if (byte >= 0x30 && byte <= 0x39)
        return to(d, dcsDigit);
    if (byte == 0x3B)
        return to(d, dcsSemicolon);
    if (byte >= 0x40 && byte <= 0x7E)
        return to(State::DCSPayload, dcsFinal);
    return to(d, noop);
}

// The strings share their endings: CAN abandons, SUB abandons and prints, ESC may start ST.
constexpr std::uint64_t stringBody(State state, State escapeState, std::uint8_t byte, ParserAction bellAction,
                                   ParserAction putAction)
{
    switch (byte) {
    // BEL ends only an OSC; in the other strings it reports bellAction and the string goes on.
    case 0x07: return to(state == State::OSCString ? State::Ground : state, bellAction);
    case 0x18: return to(State::Ground, noop);
    case 0x1A: return to(State::Ground, substitute);
    case 0x1B: return to(escapeState, noop);
    // Takes the remaining controls and the whole upper half too. 0x9C is therefore reported as
    // putAction with the state still inside the string.
    default: return to(state, putAction);
    }
}

constexpr std::uint64_t stringEscape(std::uint8_t byte, ParserAction terminateAction, ParserAction otherAction)
{
    switch (byte) {
    case 0x5C: return to(State::Ground, terminateAction);
    case 0x18: return to(State::Ground, noop);
    case 0x1A: return to(State::Ground, substitute);
    // Any other byte shows that the ESC was not the start of ST, so the string is over and that
    // ESC counts as one opening a new sequence. The result names Escape itself, not the state the
    // byte would lead to from there; otherAction receives the byte.
    default: return to(State::Escape, otherAction);
    }
}

// There are no C1 controls here: everything from 0x80 up prints. ENQ, CAN and SUB do nothing.
constexpr std::uint64_t vt52Ground(std::uint8_t byte)
{
    constexpr State v = State::VT52Ground;
    if ((byte >= 0x20 && byte <= 0x7E) || byte >= 0x80)
        return to(v, print);
    switch (byte) {
    case 0x07: return to(v, bell);
    case 0x08: return to(v, backspace);
    case 0x09: return to(v, horizontalTab);
    case 0x0A:
    case 0x0B:
    case 0x0C: return to(v, lineFeed);
    case 0x0D: return to(v, carriageReturn);
    case 0x0E: return to(v, shiftOut);
    case 0x0F: return to(v, shiftIn);
    case 0x1B: return to(State::VT52Escape, enterEscape);
    default: return to(v, noop);
    }
}

} // namespace

// No case leads into VT52Row, nor from the VT states into VT52Ground, so those states have to be
// set by something other than this function's result.
std::uint64_t transition(State state, std::uint8_t byte)
{
    switch (state) {
    case State::Ground: return ground(byte);
    case State::Escape: return escape(byte);
    case State::EscapeSpace: return escapeWithIntermediate(state, byte, escapeSpaceByte);
    case State::EscapeIgnore:
        if (isExecuted(byte))
            return execute(state, byte);
        // Swallows the sequence through its final byte, so that the final is not printed as text:
        // in ESC $ B, the $ leads here and the B returns to Ground with no action.
        return isIntermediate(byte) ? to(state, noop) : to(State::Ground, noop);
    case State::EscapeHash: return escapeWithIntermediate(state, byte, hashByte);
    // Both states follow the same rules, so any number of intermediates may come before the final.
    // ESC ( B goes to Designate on the parenthesis and reports characterSetByte on B.
    case State::Designate:
    case State::DesignateIntermediate:
        if (isExecuted(byte))
            return execute(state, byte);
        if (isIntermediate(byte))
            return to(State::DesignateIntermediate, characterSetIntermediate);
        return to(State::Ground, characterSetByte);
    case State::CSISequence: return csi(byte);
    case State::OSCString: return stringBody(state, State::OSCEscape, byte, oscEndBell, oscPut);
    case State::OSCEscape: return stringEscape(byte, oscEndST, oscEscapeOther);
    case State::DCSHeader: return dcsHeader(byte);
    case State::DCSPayload: return stringBody(state, State::DCSEscape, byte, stringBell, dcsPut);
    case State::DCSEscape:
        // Must come before stringEscape, which would leave the string: a doubled ESC returns to
        // the payload instead.
        if (byte == 0x1B)
            return to(State::DCSPayload, dcsEscapeOther);
        return stringEscape(byte, dcsTerminate, dcsEscapeOther);
    case State::APCString: return stringBody(state, State::APCEscape, byte, noop, apcPut);
    case State::APCEscape: return stringEscape(byte, apcEnd, apcEscapeOther);
    // The two bytes after the cursor-address escape are taken whatever their value, so even ESC or
    // a line feed counts as a coordinate here.
    case State::VT52Row: return to(State::VT52Column, vt52Row);
    case State::VT52Column: return to(State::VT52Ground, vt52Column);
    case State::PMString: return stringBody(state, State::PMEscape, byte, stringBell, noop);
    case State::PMEscape: return stringEscape(byte, noop, stringEscapeOther);
    case State::SOSString: return byte == 0x1B ? to(State::SOSEscape, noop) : to(state, noop);
    case State::SOSEscape:
        if (byte == 0x5C)
            return to(State::Ground, noop);
        return byte == 0x1B ? to(state, noop) : to(State::SOSString, noop);
    case State::VT52Ground: return vt52Ground(byte);
    case State::VT52Escape: return to(State::VT52Ground, vt52Escape);
    case State::EscapePercent: return escapeWithIntermediate(state, byte, selectCodingSystem);
    }
    // Reached only for a value that names no State, since the switch handles every enumerator; the
    // parser then falls back to Ground.
    return to(State::Ground, noop);
}

} // namespace Halcyrune::VT::Parser
