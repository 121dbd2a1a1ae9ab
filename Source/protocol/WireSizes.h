#pragma once

// How many bytes a value takes on the Sync wire, for encoders that check a body's size before
// writing it.

#include <cstdint>
#include <string_view>

namespace Halcyrune::Protocol::Sync {

inline std::uint64_t varintSize(std::uint64_t value)
{
    std::uint64_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// A text: its varint length, then its bytes.
inline std::uint64_t textWireSize(std::string_view text) { return varintSize(text.size()) + text.size(); }

} // namespace Halcyrune::Protocol::Sync
