#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Halcyrune::Network::Transfer {

// A detection result: the low byte names the protocol, the high byte a variant; 0 is none.
inline constexpr std::uint16_t noTransfer = 0;
inline constexpr std::uint16_t zmodemAfterCommand = 0x0101; // "rz" and a line end came before the header
inline constexpr std::uint16_t zmodem = 0x0201;
inline constexpr std::uint16_t kermitSendInit = 0x0104;

struct Preamble {
    std::uint16_t result = noTransfer;
    std::uint32_t index = 0; // where the preamble begins in the searched text
};

// Looks for a ZMODEM header ("**", CAN, then A, B or C) or a Kermit Send-Init packet (SOH, two
// printable bytes, "S") in a text.
Preamble detectPreambleIn(std::string_view text);

// Watches a pane's output for the start of a file transfer. A preamble may be split across reads,
// so the tail of earlier output is kept and searched together with the next chunk.
class Detector {
public:
    static constexpr std::size_t carryCapacity = 64;

    // The detection result for this chunk, 0 when nothing was found. On a detection
    // preambleOffset says where in the chunk the preamble begins (0 when in earlier output).
    std::uint16_t feed(std::span<const std::uint8_t> chunk);

    std::uint32_t preambleOffset = 0;
    std::size_t carryLength() const { return m_carryLength; }
    std::string_view carry() const { return {m_carry, m_carryLength}; }

private:
    std::uint16_t detected(const Preamble& preamble);
    // Keeps the last carryCapacity bytes of the carry followed by text.
    void keepTail(std::string_view text);

    char m_carry[carryCapacity] = {};
    std::uint8_t m_carryLength = 0;
    char m_window[2 * carryCapacity] = {}; // the carry and the start of a chunk without candidates
    std::string m_joined;                  // the carry and a whole chunk with candidates
};

} // namespace Halcyrune::Network::Transfer
