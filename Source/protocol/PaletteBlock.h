#pragma once

// A terminal palette on the Sync wire, as its differences from a reference palette: the indexed colours
// and per-index flags as sparse lists, the special colours and their bytes whole.

#include "codec/Wire.h"
#include "vt/TermPalette.h"

namespace Halcyrune::Protocol::Sync {

void putPalette(WireWriter& writer, const TermPalette& palette, const TermPalette& reference);
// Reads the differences that putPalette wrote over `palette`, which holds the reference. False (with
// the reader's ok flag cleared) for an index beyond the table or out of order.
bool readPalette(WireReader& reader, TermPalette& palette);

// The first palette against the default palette, then the second against the first.
void putPaletteBlock(WireWriter& writer, const TermPalette& palette, const TermPalette& second);

} // namespace Halcyrune::Protocol::Sync
