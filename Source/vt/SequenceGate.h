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
    std::uint8_t oscDenyOverflowed = 0;
    std::uint8_t dcsDenyOverflowed = 0;
    std::uint8_t apcDenyOverflowed = 0;
};

// Which kinds of operation programs may perform; all allowed until a configuration says otherwise.
struct OperationPermissions {
    std::uint8_t allowTitleOps = 1;  // titles and labels
    std::uint8_t allowFontOps = 1;   // font requests
    std::uint8_t allowColorOps = 1;  // colour changes and reports, the colour stack
    std::uint8_t allowWindowOps = 1; // XTWINOPS and the other window requests
    std::uint8_t allowTcapOps = 1;   // XTGETTCAP, XTSETTCAP, XTGETXRES
};

// The clipboard settings that OSC 52 and the extended clipboard obey.
struct ClipboardPolicy {
    std::uint8_t osc52Enabled = 1;
    std::uint8_t osc52ReadPolicy = 0; // 0 ask, 1 allow, 2 deny
    std::uint8_t osc52WriteDenied = 0;
};

// The gate's class of a DCS with this intermediate (0 none) and final byte.
OSC::DCSKind dcsKindOf(std::uint8_t intermediate, std::uint8_t final);

} // namespace VT
} // namespace Halcyrune
