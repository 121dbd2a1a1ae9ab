#pragma once

// Kitty's Unicode placeholders: a program that cannot position pictures prints U+10EEEE in the cells an
// image with a virtual placement (U=1) should cover. A cell names its image by its foreground colour
// (and a third mark for the id's top byte), the placement by its underline colour, and the image's row
// and column by combining marks from kitty's list of diacritics; a bare placeholder after another of
// the same colours continues its row. Each such cell becomes one cell-sized tile of the image, so the
// picture scrolls, rewraps and is erased with the text.

#include "media/ImageDraw.h"
#include "vt/ImageRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Halcyrune {

struct Cell;
struct Terminal;

namespace Kitty {

inline constexpr std::uint32_t placeholderCodePoint = 0x10EEEE;

// The marks that number rows, columns and the id's top byte, ascending; a mark's position is its number.
inline constexpr int rowColumnDiacriticCount = 297;
extern const std::uint32_t rowColumnDiacritics[rowColumnDiacriticCount];

// The number a mark stands for, -1 when it is none of the diacritics.
int rowColumnDiacriticNumber(std::uint32_t codePoint);

// Writes a cell's stored cluster (base first) and answers how many code points (0 or less: none).
using ClusterCodePoints = int (*)(const Cell& cell, std::span<std::uint32_t> codePoints, const void* context);

// The cells of a captured frame, row after row.
struct PlaceholderGrid {
    const Cell* cells = nullptr;
    std::size_t cellCount = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    ClusterCodePoints clusterCodePoints = nullptr; // null: cells with a stored cluster are not placeholders
    const void* clusterContext = nullptr;
};

// Whether the view can show a placeholder tile: some image has a virtual placement and a visible cell
// holds U+10EEEE.
bool hasPlaceholders(const Terminal* terminal, int viewOffset);

// The tiles of the placeholder cells in view, appended to quads; answers how many. The scale is not used.
int resolvePlaceholders(const Terminal* terminal, Image::CellSize cellSize, Image::PixelPoint origin, float scale,
                        int viewOffset, std::span<Image::ImageQuad> quads);
// The same over a captured grid and its copies of the image slots.
int resolvePlaceholders(const PlaceholderGrid& grid, std::span<const Image::TerminalImage> images,
                        Image::CellSize cellSize, Image::PixelPoint origin, std::span<Image::ImageQuad> quads);

// The first drawable image with that id and a virtual placement (with that placement id when given).
const Image::TerminalImage* findVirtualImage(std::span<const Image::TerminalImage> images, std::uint32_t imageId,
                                             std::optional<std::uint32_t> placementId);

} // namespace Kitty
} // namespace Halcyrune
