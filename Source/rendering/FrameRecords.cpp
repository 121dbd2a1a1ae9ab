/*
 * Turns optional cursor and selection colours and a cursor style number into the flag, colour and
 * shape values that frame records hold.
 */
#include "rendering/FrameRecords.h"

#include "vt/CursorStyle.h"
#include "vt/Terminal.h"

namespace Halcyrune::Rendering {

void setCursorTextColor(CursorRenderState& cursor, std::optional<PaletteRGB> color)
{
    cursor.textColorSet = color.has_value();
    // Channels are narrowed to 8 bits first, so 100 becomes 0. Without a colour, black replaces
    // any earlier one.
    cursor.textColor = color ? RGBA {cursorChannel(color->red), cursorChannel(color->green),
                                     cursorChannel(color->blue), 1}
                             : opaqueBlack;
}

std::optional<PaletteRGB> cursorTextColor(const FrameSource& source)
{
    if (!source.cursorTextColorSet)
        return std::nullopt;
    return source.cursorTextColor;
}

CursorShape cursorShapeForStyle(int style, CursorShape configured, bool configuredBlinks)
{
    // Swapped first, so the lookup below handles configured and explicit styles alike.
    if (style == 0)
        style = VT::configuredCursorCode(configured, configuredBlinks);
    return VT::cursorShapeOfStyle(style);
}

CursorShape cursorShape(const Terminal& terminal)
{
    return cursorShapeForStyle(terminal.cursorStyle, terminal.configuredCursorShape,
                               terminal.configuredCursorBlinks != 0);
}

SelectionForeground resolveSelectionForeground(const FrameSource& source, const TerminalSnapshotOptions& options)
{
    // The theme's flag comes along, so the result can still be unset.
    if (!source.selectionForegroundSet)
        return {options.themeSelectionForegroundSet, options.themeSelectionForeground};
    const PaletteRGB& color = source.selectionForeground;
    // Divided directly, without the cursor's 8-bit step: 100 stays about 0.0015.
    return {true, {color.red / 65535.0f, color.green / 65535.0f, color.blue / 65535.0f, 1}};
}

} // namespace Halcyrune::Rendering
