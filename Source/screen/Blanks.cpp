/*
 * Derives the blank cells left by erasing and scrolling from the current pen.
 */
#include "screen/Blanks.h"

namespace Halcyrune::Screen {

Cell eraseCell(const Pen& pen)
{
    Cell cell = defaultBlankCell;
    // The whole pen is taken over first, so the lines below only clear what a blank must not
    // inherit.
    cell.pen = pen;
    cell.pen.flags = AttributeSet::fromRaw(0);
    cell.pen.underline = static_cast<std::uint16_t>(pen.underline & ~PenFields::semanticRole.mask());
    cell.pen.face = static_cast<std::uint8_t>(pen.face & ~PenFields::guarded.mask());
    return cell;
}

Cell scrollBlank(const Pen& pen)
{
    if (pen.foreground == defaultColor && pen.background == defaultColor)
        return defaultBlankCell;
    return eraseCell(pen);
}

} // namespace Halcyrune::Screen
