#pragma once

// The 128-bit identities of the Sync protocol (panes, attachments, secrets): two 64-bit halves,
// written low half first, each little-endian.

#include "codec/Wire.h"

#include <array>
#include <cstdint>

namespace Halcyrune::Protocol::Sync {

struct ID128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    constexpr bool isZero() const { return low == 0 && high == 0; }
    friend constexpr bool operator==(const ID128&, const ID128&) = default;
};

inline void putID128(WireWriter& writer, ID128 id)
{
    writer.u64(id.low);
    writer.u64(id.high);
}

inline ID128 readID128(WireReader& reader)
{
    const std::uint64_t low = reader.u64();
    const std::uint64_t high = reader.u64();
    return {low, high};
}

inline std::array<std::uint8_t, 16> bytesOfID128(ID128 id)
{
    std::array<std::uint8_t, 16> bytes {};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(id.low >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(id.high >> (8 * i));
    }
    return bytes;
}

} // namespace Halcyrune::Protocol::Sync
