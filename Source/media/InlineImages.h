#pragma once

// OSC 1337 File=: a whole image file (PNG, baseline TIFF, or whatever the platform decoder reads) sent
// as base64, sized in cells from its width, height and preserveAspectRatio arguments, stored and
// placed at the cursor, the cursor moved past it. Nothing is ever answered; failures drop the image.

#include "media/ImageDraw.h"
#include "media/ImageStore.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace Image {

enum class AxisKind : std::uint8_t { automatic = 0, cells = 1, pixels = 2, percent = 3 };

struct InlineImageAxis {
    AxisKind kind = AxisKind::automatic;
    std::int32_t value = 0;
};

struct InlineImageExtent {
    Extent cells;     // the cells the image covers, for the cursor
    Extent placement; // columns and rows of the placement; 0 in one derives it from the aspect
    Extent pixels;    // the explicit pixel size; 0, 0 none
};

// Null, empty or not starting with a digit: automatic ("auto"). Digits then "%": percent (at most
// 100); then "px": pixels; anything else: cells.
InlineImageAxis parseInlineImageAxis(const char* text);
InlineImageAxis parseInlineImageAxis(std::string_view text);

// preserveAspectRatio is null when the argument was absent.
InlineImageExtent inlineImageExtent(std::string_view width, std::string_view height, const char* preserveAspectRatio,
                                    Extent image, Extent cellPixels, GridSize grid, std::int32_t cursorColumn);

namespace Inline {

// RGBA pixels, 4 bytes a pixel, the caller's afterwards; false when the file does not decode.
bool decodeImageContainer(std::span<const std::uint8_t> bytes, std::unique_ptr<std::uint8_t[]>& pixels,
                          std::int32_t& width, std::int32_t& height);

// The text after "File=": arguments, ":" and the base64 file.
void handleInlineImage(Terminal& terminal, std::string_view text);

} // namespace Inline
} // namespace Image
} // namespace Halcyrune
