#pragma once

#include <cstddef>
#include <cstdint>

namespace Halcyrune::Unicode {

// Grapheme break classes (bits 3-6 of a unicodeProps byte).
enum GraphemeClass : std::uint8_t {
    GraphemeOther = 0,
    GraphemeExtend = 1,
    GraphemeZWJ = 2,
    GraphemeSpacingMark = 3,
    GraphemePrepend = 4,
    GraphemeRegionalIndicator = 5,
    GraphemeL = 6,
    GraphemeV = 7,
    GraphemeT = 8,
    GraphemeHangulSyllable = 9,
    GraphemeIncbConsonant = 10,
};

namespace detail {
// One byte per code point U+0000..U+10FFFF: bits 0-1 width class, bit 2 default emoji presentation, bits 3-6
// grapheme break class, bit 7 Extended_Pictographic. Kept as 256-byte blocks, each stored once however
// many ranges of 256 code points share it (a flat table would take a megabyte of every process), and
// the block of each range. Filled before main, read without locks; until then every byte reads 0.
extern std::uint16_t unicodePropsBlockOf[0x110000 >> 8];
extern std::uint8_t const* unicodePropsBlocks;
int unicodePropsBlockCount();

// The raw break byte (class in bits 0-3, Extended_Pictographic in bit 7) and, for checking the two-stage
// table, the same by binary search alone and the number of blocks in use.
std::uint8_t graphemeBreakRawByteTrie(std::uint32_t codePoint);
std::uint8_t graphemeBreakRawByteBySearch(std::uint32_t codePoint);
int graphemeTrieBlockCount();
int graphemeClassRangeCount();
} // namespace detail

inline std::uint8_t unicodePropsOf(std::uint32_t codePoint)
{
    if (codePoint > 0x10FFFF)
        return 0;
    return detail::unicodePropsBlocks[std::size_t(detail::unicodePropsBlockOf[codePoint >> 8]) << 8 | (codePoint & 0xFF)];
}

// Segmentation state carried from code point to code point within one cluster.
struct GraphemeState {
    std::uint8_t riCount = 0;       // regional indicators in the current run
    std::uint8_t pictographic = 0;  // an Extended_Pictographic base followed only by Extend so far
    std::uint8_t zwjArmed = 0;      // right after a ZWJ that followed such a pictographic sequence
    std::uint8_t lastProps = 0;     // unicodeProps byte of the previous code point
    std::uint8_t incb = 0;          // 0 none, 1 conjunct consonant seen, 2 consonant then linker seen
};

// Starts a cluster with its first code point.
void graphemeStateReset(GraphemeState& state, std::uint32_t first);

// True when next continues the cluster that ends with previous; the state then describes the cluster ending
// with next (and when false, the new cluster that next starts).
bool graphemeExtends(GraphemeState& state, std::uint32_t previous, std::uint32_t next);

// Advances the Indic conjunct state over a code point of class Extend.
void graphemeIncbAdvance(GraphemeState& state, std::uint32_t codePoint);

} // namespace Halcyrune::Unicode
