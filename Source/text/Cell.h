#pragma once

#include "text/Pen.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Halcyrune {

// One grid position. Cells are compared byte for byte, so writers leave every unused bit zero.
struct Cell {
    std::uint32_t codePoint;      // 0: never written, drawn blank
    Pen pen;                      // flag bits 0x0100, 0x0200 and 0x0800 have cell meanings
    std::uint32_t extraCodePoint; // the first appended code point, valid while textRef bit 0 is set
    std::uint16_t linkID;         // hyperlink id, 0 none
    std::uint16_t textRef;        // bit 0: extraCodePoint valid; bits 1-15: cluster or run-text id

    friend bool operator==(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }
};

static_assert(sizeof(Cell) == 32);
static_assert(std::is_trivially_copyable_v<Cell> && std::has_unique_object_representations_v<Cell>);

inline constexpr std::uint16_t textRefExtraCodePoint = 0x0001;
inline constexpr int textRefIDShift = 1;

constexpr bool hasExtraCodePoint(const Cell& cell) { return (cell.textRef & textRefExtraCodePoint) != 0; }
constexpr std::uint16_t textRefID(const Cell& cell) { return static_cast<std::uint16_t>(cell.textRef >> textRefIDShift); }
// Stores a cluster or run-text id, keeping bit 0.
constexpr void setTextRefID(Cell& cell, std::uint16_t id)
{
    cell.textRef = static_cast<std::uint16_t>((id << textRefIDShift) | (cell.textRef & textRefExtraCodePoint));
}

// The blank of every fresh row and of every erase to the default.
inline constexpr Cell defaultBlankCell {0, defaultPen, 0, 0, 0};

// Right-to-left and joining scripts, and the joiners: rows holding them are shaped before drawing.
constexpr bool isShapingCodePoint(std::uint32_t codePoint)
{
    return (codePoint >= 0x0590 && codePoint <= 0x08FF) || (codePoint >= 0xFB1D && codePoint <= 0xFEFF)
        || codePoint == 0x200C || codePoint == 0x200D;
}

// Lead or continuation cell of a wide or sized character.
constexpr bool isMulticellCell(const Cell& cell)
{
    return cell.pen.flags.containsAny(static_cast<std::uint16_t>(VT::Attribute::multicellLead)
                                      | static_cast<std::uint16_t>(VT::Attribute::multicellContinuation));
}

// A cell that a wide or sized character to its left covers.
constexpr bool isMulticellContinuation(const Cell& cell)
{
    return cell.pen.flags.contains(VT::Attribute::multicellContinuation);
}

// Whether the 28 bytes after the code point equal the template's: such cells can live in a compact row.
inline bool sameBesidesCodePoint(const Cell& a, const Cell& b)
{
    return std::memcmp(&a.pen, &b.pen, sizeof(Cell) - sizeof(Cell::codePoint)) == 0;
}

} // namespace Halcyrune
