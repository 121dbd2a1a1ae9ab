#pragma once

// Copying FreeType's rendered glyphs into coverage masks, shared by the cell, run and proportional paths.

#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace Halcyrune::Linux {

enum class Combine : std::uint8_t { overwrite, maximum };

// Copies a rendered glyph with its top-left pixel at (left, top), dropping what falls outside the mask.
// Answers whether any ink landed.
bool copyBitmap(
    const FT_Bitmap& bitmap, long left, long top, int width, int height, std::uint8_t* mask, Combine combine);

// The modes the coverage paths read; colour bitmaps come through the colour path.
bool isCoverageBitmap(const FT_Bitmap& bitmap);

} // namespace Halcyrune::Linux
