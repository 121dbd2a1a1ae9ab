#pragma once

// What the configuration lets programs send: the sequence gate over OSC numbers, DCS kinds and APC
// commands, the operation permissions, and the clipboard policy. Plain data that the session runtime
// fills and a hard reset keeps; the OSC component reads and parses it.

#include <cstdint>

namespace Halcyrune {

namespace OSC {

// The classes of device control string the gate names, with their configuration words.
enum class DCSKind : std::uint8_t {
    sixel = 0,     // "sixel"
    decudk = 1,    // "decudk"
    decrqss = 2,   // "decrqss"
    xtgettcap = 3, // "xtgettcap"
    tmux = 4,      // "tmux": every DCS without a kind of its own
    decdld = 5,    // "decdld"
    decrsts = 6,   // "decrsts"
    sample = 7,    // "sample"
};

} // namespace OSC

namespace VT {

// Empty lists let everything through; a deny list that overflowed refuses its whole class.
struct SequenceGate {
    static constexpr int oscCapacity = 64;
    static constexpr int dcsCapacity = 8;
    static constexpr int apcCapacity = 16;

    std::int32_t oscAllow[oscCapacity] = {};
    std::int32_t oscAllowCount = 0;
    std::int32_t oscDeny[oscCapacity] = {};
    std::int32_t oscDenyCount = 0;
    std::uint8_t dcsAllow[dcsCapacity] = {};
    std::int32_t dcsAllowCount = 0;
    std::uint8_t dcsDeny[dcsCapacity] = {};
    std::int32_t dcsDenyCount = 0;
    std::uint8_t apcAllow[apcCapacity] = {};
    std::int32_t apcAllowCount = 0;
    std::uint8_t apcDeny[apcCapacity] = {};
    std::int32_t apcDenyCount = 0;
    bool oscDenyOverflowed = false;
    bool dcsDenyOverflowed = false;
    bool apcDenyOverflowed = false;
};

// Which kinds of operation programs may perform; all allowed until a configuration says otherwise.
struct OperationPermissions {
    bool allowTitleOps = true;  // titles and labels
    bool allowFontOps = true;   // font requests
    bool allowColorOps = true;  // colour changes and reports, the colour stack
    bool allowWindowOps = true; // XTWINOPS and the other window requests
    bool allowTcapOps = true;   // XTGETTCAP, XTSETTCAP, XTGETXRES
};

enum class ClipboardReadPolicy : std::uint8_t {
    ask = 0,
    allow = 1,
    deny = 2,
};

// The clipboard settings that OSC 52 and the extended clipboard obey.
struct ClipboardPolicy {
    bool osc52Enabled = true;
    ClipboardReadPolicy osc52ReadPolicy = ClipboardReadPolicy::ask;
    bool osc52WriteDenied = false;
};

// The gate's class of a DCS with this intermediate (0 none) and final byte.
OSC::DCSKind dcsKindOf(std::uint8_t intermediate, std::uint8_t final);

} // namespace VT
} // namespace Halcyrune
