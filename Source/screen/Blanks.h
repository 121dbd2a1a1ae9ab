#pragma once

#include "text/Cell.h"

namespace Halcyrune::Screen {

// The blank that erases, shifts and scrolls leave behind: the pen's colours and style bytes with
// an empty flag word, semantic role and guard cleared, no text and no link.
Cell eraseCell(const Pen& pen);

// The blank of a scroll up and of the scroll lanes: the default blank while the pen's colours are
// the defaults (whatever else it holds), else the erase cell.
Cell scrollBlank(const Pen& pen);

} // namespace Halcyrune::Screen
