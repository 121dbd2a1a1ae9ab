#pragma once

#include "text/Width.h"

namespace Halcyrune {

struct Cell;
struct TextSizeTable;

namespace Screen {

// Repairs of wide and sized characters that an edit of one row cut in two. A character is a chain
// (a lead cell and its continuation cells on one row); a sized character is a stack of chains, one
// band per row. Every broken remainder becomes the blank: a character is never shortened into a
// smaller valid one. Each function widens lo..hi over every cell it blanked; callers start with
// (count, -1) and write back lo..hi when hi >= lo.

// Continuation cells without their lead, and chains longer or shorter than their character's
// width. Without a table every chain is expected to be two cells long.
void scrubMulticellOrphans(Cell* cells, int count, const Cell& blank, const TextSizeTable* table,
                           Unicode::Width::AmbiguousWidth ambiguous, int& lo, int& hi);
// Whether scrubMulticellOrphans would blank anything in the cells.
bool hasMulticellOrphans(const Cell* cells, int count, const TextSizeTable* table,
                         Unicode::Width::AmbiguousWidth ambiguous);
// Lower bands of sized characters whose band above is missing (every one without a row above).
void scrubUnbackedBands(const Cell* above, Cell* cells, int count, const Cell& blank, int& lo, int& hi);
// Bands of sized characters whose band below is missing, and bands past the character's scale.
void scrubShortenedBlocks(Cell* cells, const Cell* below, int count, const TextSizeTable* table, const Cell& blank,
                          int& lo, int& hi);

} // namespace Screen
} // namespace Halcyrune
