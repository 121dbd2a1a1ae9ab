#pragma once

#include <cstdint>

namespace Halcyrune::VT {

// A font downloaded by DECDLD. Glyph i stands for the character 0x20 + i; the character sets map a
// defined character to U+F5000 + i, which the glyph rasterizer draws from here.
struct SoftFont {
    std::uint8_t loaded = 0;      // 1 once a font was downloaded
    std::uint8_t is96 = 0;        // a 96-character set
    std::uint8_t intermediate = 0; // designation intermediate, 0 none
    std::uint8_t final = 0;        // designation final
    std::uint8_t cellWidth = 0;    // 1-16
    std::uint8_t cellHeight = 0;   // 1-24
    std::int32_t serial = 0;       // new on every download, never 0
    std::uint16_t glyphs[96][24] = {}; // bit c of row r: the pixel at column c, row r
    std::uint8_t defined[96] = {};
};

} // namespace Halcyrune::VT
