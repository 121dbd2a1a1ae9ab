#pragma once

#include <cstdint>

namespace Halcyrune::VT {

namespace Parser {

enum class State : std::int32_t {
    Ground = 0,
    Escape = 1,
    EscapeSpace = 2,
    EscapeIgnore = 3,
    EscapeHash = 4,
    Designate = 5,
    DesignateIntermediate = 6,
    CSISequence = 7,
    OSCString = 8,
    OSCEscape = 9,
    DCSHeader = 10,
    DCSPayload = 11,
    DCSEscape = 12,
    APCString = 13,
    APCEscape = 14,
    VT52Row = 15,
    VT52Column = 16,
    PMString = 17,
    PMEscape = 18,
    SOSString = 19,
    SOSEscape = 20,
    VT52Ground = 21,
    VT52Escape = 22,
    EscapePercent = 23,
};

inline constexpr int stateCount = 24;

} // namespace Parser

// Whether a printed character arms the snapshot that CCH undoes, or discards any snapshot instead.
enum class GraphicCapture : std::uint8_t {
    Capture = 0,
    Skip = 1,
};

// What the byte pipeline follows: the VT parser (with string payloads taken byte by byte in the
// second form), or one of the legacy video terminals, whose parser takes every byte.
enum class Emulation : std::uint8_t {
    vt = 0,
    vtStringsByteByByte = 1,
    legacy3 = 3, // 3 and 4 take the ESC G attribute byte
    legacy4 = 4,
    legacy5 = 5,
    legacy6 = 6,
    legacy7 = 7,
};

constexpr bool isLegacy(Emulation emulation)
{
    return emulation >= Emulation::legacy3 && emulation <= Emulation::legacy7;
}

// DECSET 7400: never touched since the last reset, or last set or reset.
enum class Mode7400State : std::uint8_t {
    untouched = 0,
    set = 1,
    reset = 2,
};

// The parser's actions, numbered as the transition function reports them and as actionHandlers
// holds their handlers.
enum class ParserAction : std::uint8_t {
    noop = 0,
    print = 1,
    bell = 2,
    answerback = 3,
    backspace = 4,
    horizontalTab = 5,
    lineFeed = 6,
    carriageReturn = 7,
    shiftOut = 8,
    shiftIn = 9,
    enterEscape = 10,
    c1Index = 11,
    c1NextLine = 12,
    c1TabSet = 13,
    c1TabJustify = 14,
    c1VerticalTabSet = 15,
    c1ReverseIndex = 16,
    c1EnterDCS = 17,
    c1EnterCSI = 18,
    c1EnterOSC = 19,
    c1EnterAPC = 20,
    c1SingleShift2 = 21,
    c1SingleShift3 = 22,
    c1StartGuardedArea = 23,
    c1EndGuardedArea = 24,
    c1Identify = 25,
    enterCSI = 26,
    enterOSC = 27,
    enterDCS = 28,
    enterAPC = 29,
    enterCharacterSetG0 = 30,
    enterCharacterSetG1 = 31,
    enterCharacterSetG2 = 32,
    enterCharacterSetG3 = 33,
    enterCharacterSet96G1 = 34,
    enterCharacterSet96G2 = 35,
    enterCharacterSet96G3 = 36,
    escapeDispatch = 37,
    csiPrivatePrefix = 38,
    csiDigit = 39,
    csiSemicolon = 40,
    csiColon = 41,
    csiIntermediate = 42,
    csiDispatch = 43,
    oscPut = 44,
    oscEndBell = 45,
    oscEndST = 46,
    oscEscapeOther = 47,
    dcsIntermediate = 48,
    dcsFinal = 49,
    dcsDigit = 50,
    dcsSemicolon = 51,
    dcsPut = 52,
    stringBell = 53,
    dcsTerminate = 54,
    dcsEscapeOther = 55,
    apcPut = 56,
    apcEnd = 57,
    apcEscapeOther = 58,
    hashByte = 59,
    characterSetByte = 60,
    characterSetIntermediate = 61,
    escapeSpaceByte = 62,
    vt52Row = 63,
    vt52Column = 64,
    vt52Escape = 65,
    enterSOSPM = 66,
    stringEscapeOther = 67,
    substitute = 68,
    selectCodingSystem = 69,
};

inline constexpr int actionCount = 70;

constexpr int actionIndex(ParserAction action) { return static_cast<int>(action); }
static_assert(actionIndex(ParserAction::selectCodingSystem) + 1 == actionCount);

inline constexpr int maximumCSIParameters = 30;
inline constexpr std::int32_t maximumCSIParameterValue = 99999;
inline constexpr std::int32_t maximumDCSParameterValue = 65535;
inline constexpr std::int32_t invalidPrefix = 127;

} // namespace Halcyrune::VT
