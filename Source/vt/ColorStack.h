#pragma once

#include "vt/TermPalette.h"

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The colour state a program can change, as XTPUSHCOLORS saves it: the live palette and the dynamic
// colours beside it (the base palette is never saved).
struct ColorStackSlot {
    TermPalette palette;
    PaletteRGB selectionBackground;
    PaletteRGB selectionForeground;
    PaletteRGB pointerForeground;
    PaletteRGB pointerBackground;
    PaletteRGB tektronixForeground;
    PaletteRGB tektronixBackground;
    PaletteRGB tektronixCursor;
    bool selectionBackgroundSet = false;
    bool selectionForegroundSet = false;
    bool pointerForegroundSet = false;
    bool pointerBackgroundSet = false;
    bool tektronixForegroundSet = false;
    bool tektronixBackgroundSet = false;
    bool tektronixCursorSet = false;
    PaletteRGB cursorTextColor;
    bool cursorTextColorSet = false;

    friend bool operator==(const ColorStackSlot&, const ColorStackSlot&) = default;
};

inline constexpr int colorStackSlots = 10;

// Slot 0 is the next free place on the stack, 1-10 that slot whatever the depth. Both do nothing
// without the permission to change colours; a full stack, an unknown or unwritten slot are ignored.
void pushColors(Terminal& terminal, std::int32_t slot);
void popColors(Terminal& terminal, std::int32_t slot);

} // namespace VT
} // namespace Halcyrune
