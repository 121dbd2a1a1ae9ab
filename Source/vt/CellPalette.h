#pragma once

#include "text/Pen.h"
#include "vt/TermPalette.h"

#include <cstdint>

namespace Halcyrune {

// Screen-wide reverse video as a pen is resolved under it.
enum class ReverseMode : std::uint8_t {
    normal = 0,
    reversed = 1,
};

// A terminal palette narrowed to 8-bit channels for drawing, and the rule that turns a pen into the
// colours a cell is drawn with.
struct CellPalette {
    struct Packed {
        std::uint8_t red;
        std::uint8_t green;
        std::uint8_t blue;
        std::uint8_t alpha;
    };

    Packed colors[TermPalette::indexedColors];
    Packed defaultForeground;
    Packed defaultBackground;
    Packed cursorColor;
    bool boldAsBright = false; // bold text in colours 0-7 is drawn with 8-15

    // Every channel rounded to 8 bits, alpha opaque; boldAsBright left off for the caller.
    static CellPalette fromTerminalPalette(const TermPalette& palette);

    // Writes red, green and blue of the pen's foreground and background.
    void resolve(const Pen& pen, ReverseMode reverse, std::uint8_t foreground[3], std::uint8_t background[3]) const;
};

} // namespace Halcyrune
