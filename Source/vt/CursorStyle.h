#pragma once

#include <cstdint>

namespace Halcyrune::VT {

// The cursor's shape, as the user configures it and as a DECSCUSR style draws it.
enum class CursorShape : std::uint8_t { Block = 0, Underline = 1, Bar = 2 };

// The DECSCUSR code of the user's configured cursor: 2, 4 or 6, one less when it blinks. DECSCUSR 0 and 7
// and a frame whose style is 0 follow it.
constexpr int configuredCursorCode(CursorShape shape, bool blinks)
{
    const int steady = shape == CursorShape::Underline ? 4 : shape == CursorShape::Bar ? 6 : 2;
    return blinks ? steady - 1 : steady;
}

// The shape DECSCUSR style 1-6 draws (blinking and steady alike); any other style draws a block.
constexpr CursorShape cursorShapeOfStyle(int style)
{
    switch (style) {
    case 3:
    case 4: return CursorShape::Underline;
    case 5:
    case 6: return CursorShape::Bar;
    default: return CursorShape::Block;
    }
}

} // namespace Halcyrune::VT
