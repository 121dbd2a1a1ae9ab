#pragma once

// The rich-text layer of a pane's frame: the documents placed over cells are captured with the frame so
// that they can be composited over the drawn grid.

#include "linux/RasterContext.h"

namespace Halcyrune::Linux {

struct LinuxPane;

// A point in frame pixels.
struct FramePoint {
    float x = 0;
    float y = 0;
};

// Captures the pane's rich-text layer for a frame drawn with the overlay at the view offset, its grid at
// the origin. False when there is nothing to composite: this build lays out no rich text yet, so no
// pane ever has any.
bool capturePaneRichText(LinuxPane& pane, CursorOverlay const* overlay, int viewOffset, FramePoint origin);

} // namespace Halcyrune::Linux
