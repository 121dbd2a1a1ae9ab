#pragma once

#include "text/RowMeta.h"

namespace Halcyrune {

struct Cell;

namespace Screen {

struct Model;

// Repairs of sized characters (stacks of bands over several rows) after rows first..last of a
// screen changed. The downward pass erases bands that lost the band above, the upward pass bands
// that lost the band below; each spreads beyond the range only while rows keep changing. Nothing
// happens while no text-size slot is in use.
void scrubScreenRange(Model& terminal, ScreenMode screen, int first, int last);
// The same on the active screen.
void scrubBlockDamage(Model& terminal, int first, int last);
// Both screens, whole, after a resize rearranged them.
void scrubRearrangedScreens(Model& terminal);
// Broken chains (orphan continuations, chains of the wrong length) on the rows first..last of the
// active screen that hold wide or sized characters, replaced by the blank.
void scrubOrphansInRows(Model& terminal, int first, int last, const Cell& blank);
// The same after a rectangle operation: the default blank under DECECM, else the erase blank.
void scrubRectangleOrphans(Model& terminal, int first, int last);

} // namespace Screen
} // namespace Halcyrune
