#pragma once

// The rich-text layer of a pane's frame: the documents placed over cells are captured with the frame so
// that they can be composited over the drawn grid.

#include "gpu/RasterContext.h"

#include <cstdint>
#include <span>

namespace Halcyrune::Linux {

struct LinuxPane;

// A point in frame pixels.
struct FramePoint {
    float x = 0;
    float y = 0;
};

// Captures the pane's rich-text layer into its `frameInputs` for a frame drawn with the overlay at the
// view offset, its grid at the origin; returns the capture's result. False, capturing nothing, while the
// active screen holds no block and the last capture carried none: a capture that drew blocks is followed
// by one that carries none once they are gone, so that the layer is cleared.
bool capturePaneRichText(LinuxPane& pane, CursorOverlay const* overlay, int viewOffset, FramePoint origin);

// Whether the pane's last rich-text capture put the cursor in a block as a caret: the grid then leaves
// the cursor to the rich-text layer.
bool richTextDrawsCaret(LinuxPane const& pane);

// The overlay with no cursor, for a grid whose cursor the rich-text layer draws.
CursorOverlay withoutCursor(CursorOverlay overlay);

// Composites the pane's captured rich-text layer into a frame of width × height RGBA pixels; with the
// terminal given, the chrome and preedit areas of its frame at the view offset stay untouched.
void compositePaneRichText(LinuxPane& pane, Terminal const* terminal, int viewOffset, std::span<std::uint8_t> pixels,
    int width, int height);

} // namespace Halcyrune::Linux
