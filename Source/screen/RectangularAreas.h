#pragma once

#include "platform/OptionSet.h"
#include "text/Pen.h"

#include <cstdint>

namespace Halcyrune {

struct Cell;

namespace Screen {

struct Model;

// The rectangle of a DEC rectangular operation: 0-based, inclusive, already clamped to the screen.
struct RectArea {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;
};

// DECFRA: the code point in the whole current pen.
void rectFill(Model& terminal, const RectArea& area, std::uint32_t codePoint);
// DECERA: the erase cell, DECECM notwithstanding.
void rectErase(Model& terminal, const RectArea& area);
// DECSERA: the text of every cell not protected by DECSCA, its colours and style kept.
void rectSelectiveErase(Model& terminal, const RectArea& area);
// DECCRA: copies the rectangle (at most 1024 x 1024) so that its top-left corner lands on the
// 1-based destination; what falls outside the screen is dropped.
void rectCopy(Model& terminal, const RectArea& area, int destTop, int destLeft);
// What DECRARA and DECCARA change (DECSACE).
enum class AttributeExtent : std::uint8_t {
    stream = 0,    // the positions from the first corner to the last, in reading order
    rectangle = 1, // the rectangle itself
};

// DECRARA and DECCARA over the extent.
void rectReverseAttributes(Model& terminal, const RectArea& area, Bits::OptionSet<VT::Attribute> toggles,
                           AttributeExtent extent);
void rectChangeAttributes(Model& terminal, const RectArea& area, std::uint16_t set, std::uint16_t clear,
                          AttributeExtent extent);
// Writes the cell into every position of the rectangle, then repairs the characters it cut.
void rectFillTemplate(Model& terminal, const RectArea& area, const Cell& cell);

} // namespace Screen
} // namespace Halcyrune
