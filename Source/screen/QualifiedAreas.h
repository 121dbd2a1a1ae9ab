#pragma once

#include "text/RowMeta.h"

#include <cstdint>

namespace Halcyrune::Screen {

struct Model;

struct AreaStart {
    std::int32_t row = 0;
    std::int32_t column = 0;
};

enum class AreaProtection : std::uint8_t {
    unprotected = 0,
    protected_ = 1, // DAQ 1 or 8
};

// The boundaries of the qualified areas of both screens, each screen's sorted by position. An area
// runs in reading order from its boundary to the next boundary of its screen, or to the end of the
// screen for the last one.
struct QualifiedAreaStore {
    static constexpr int capacity = 64;
    static constexpr std::uint32_t protectedBit = 0x80000000u;

    // Per screen, primary first: the boundaries in use. Others test them to see whether areas exist.
    std::uint32_t counts[2] = {};
    // Bit 31 protected, bits 16-30 the row, bits 0-15 the column.
    std::uint32_t entries[2][capacity] = {};

    // A boundary at start: replaces the protection of one already there; when the screen holds 64
    // the earliest is dropped to make room.
    void define(ScreenMode screen, AreaStart start, AreaProtection protection);
    // Boundaries on rows top..bottom follow rows moving up by delta (negative: down); those that
    // leave the rows are dropped.
    void shiftRows(ScreenMode screen, int top, int bottom, int delta);

    static constexpr std::uint32_t pack(int row, int column, bool isProtected)
    {
        return (isProtected ? protectedBit : 0u) | ((static_cast<std::uint32_t>(row) & 0x7FFFu) << 16)
            | (static_cast<std::uint32_t>(column) & 0xFFFFu);
    }
    static constexpr int rowOf(std::uint32_t entry) { return static_cast<int>((entry >> 16) & 0x7FFFu); }
    static constexpr int columnOf(std::uint32_t entry) { return static_cast<int>(entry & 0xFFFFu); }
    static constexpr bool isProtected(std::uint32_t entry) { return (entry & protectedBit) != 0; }
    // Row then column: the order boundaries are kept in.
    static constexpr std::uint32_t positionKey(std::uint32_t entry) { return entry & ~protectedBit; }
};

// DAQ: a boundary at the cursor on the active screen (column 0 of the next row while a wrap is
// pending). The handler sets the pen's guard and records the protection kind itself.
void defineQualifiedArea(Model& terminal, AreaProtection protection);
// The active screen's boundaries follow rows top..bottom moving up by delta.
void noteAreaRowsShifted(Model& terminal, int top, int bottom, int delta);
// The primary screen's boundaries follow n rows into history; those pushed off the top are dropped.
void scrollAreasIntoHistory(Model& terminal, int n);
// Both screens' boundaries are forgotten.
void forgetQualifiedAreas(Model& terminal);
// EA 0, 1, 2 inside the area that holds the cursor.
void eraseInArea(Model& terminal, int mode);

} // namespace Halcyrune::Screen
