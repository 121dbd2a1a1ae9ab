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

// 0 the VT parser; 3-7 the legacy video-terminal parser.
enum class Emulation : std::uint8_t {
    vt = 0,
};

inline constexpr int maximumCSIParameters = 30;
inline constexpr std::int32_t maximumCSIParameterValue = 99999;
inline constexpr std::int32_t maximumDCSParameterValue = 65535;
inline constexpr std::int32_t invalidPrefix = 127;

} // namespace Halcyrune::VT
