#pragma once

#include <array>
#include <cstdint>

namespace Halcyrune::VT {

// The keys a program defined with DECUDK: per key its DEC key number and the string it sends.
struct UserDefinedKeys {
    static constexpr int capacity = 64;
    static constexpr int longestString = 64;

    struct Entry {
        std::uint16_t key = 0;    // the DEC key number
        std::uint16_t length = 0; // bytes of text in use
        std::array<std::uint8_t, longestString> text {};
    };

    std::array<Entry, capacity> entries {};
    std::uint32_t count = 0;
    bool locked = false; // DECUDK locked the table: only a hard reset, which drops it, unlocks it
};

} // namespace Halcyrune::VT
