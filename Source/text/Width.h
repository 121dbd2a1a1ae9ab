#pragma once

#include <cstdint>

namespace Halcyrune::Unicode {

namespace Width {

// Columns given to East Asian Ambiguous characters: 1 (narrow) or 2 (wide).
enum class AmbiguousWidth : std::uint8_t { Narrow = 1, Wide = 2 };

// Width-class byte: bits 0-1 the class (0 zero width, 1 narrow, 2 wide, 3 East Asian Ambiguous), bit 2 default
// emoji presentation (always with class 2).
std::uint8_t widthByte(std::uint32_t codePoint);
inline std::uint8_t propertyByte(std::uint32_t codePoint) { return widthByte(codePoint); }

// The width table's block number for the code point's 256-code-point block; 0xFFFFFFFF above U+10FFFF or when
// the table could not be built.
std::uint32_t propertyBlockIndex(std::uint32_t codePoint);

// Column count 0, 1 or 2.
inline std::uint8_t forCodePoint(std::uint32_t codePoint, AmbiguousWidth ambiguous)
{
    if (codePoint < 0xA1)
        return 1;
    std::uint8_t widthClass = widthByte(codePoint) & 3;
    if (widthClass == 3)
        return ambiguous == AmbiguousWidth::Wide ? 2 : 1;
    return widthClass;
}

inline bool isEmojiPresentation(std::uint32_t codePoint)
{
    return codePoint >= 0x231A && (widthByte(codePoint) & 4) != 0;
}

} // namespace Width

namespace detail {
// For checking the two-stage width table: the lookup by binary search alone, and the number of blocks in use.
std::uint8_t widthByteBySearch(std::uint32_t codePoint);
int widthTrieBlockCount();
} // namespace detail

using Width::widthByte;

// '#', '*' and '0'..'9': the characters that can begin a keycap sequence.
inline bool isKeycapBase(std::uint32_t codePoint)
{
    return codePoint == '#' || codePoint == '*' || (codePoint >= '0' && codePoint <= '9');
}

} // namespace Halcyrune::Unicode
