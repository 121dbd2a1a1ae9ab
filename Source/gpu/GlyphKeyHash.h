#pragma once

#include <cstdint>
#include <span>

namespace Halcyrune::Linux {

// The 32-bit FNV-1a hash that glyph keys of clusters and sized windows are made from; words enter as their
// four bytes, lowest first.
struct GlyphKeyHash {
    static constexpr uint32_t offsetBasis = 0x811C9DC5u;
    static constexpr uint32_t prime = 16777619u;

    uint32_t value = offsetBasis;

    constexpr void addByte(uint8_t byte)
    {
        value ^= byte;
        value *= prime;
    }
    constexpr void addWord(uint32_t word)
    {
        for (int shift = 0; shift < 32; shift += 8)
            addByte(uint8_t(word >> shift));
    }
    constexpr void addWords(std::span<const uint32_t> words)
    {
        for (uint32_t word : words)
            addWord(word);
    }
};

} // namespace Halcyrune::Linux
