#pragma once

// The hits a search publishes into its terminal, projected onto the rows that exist now as highlight
// segments for frame building. A publication keeps a slice of at most 256 hits around the active one;
// readers re-project it whenever rows moved, output arrived or the screen changed since the last
// projection. Every call runs under the terminal's model lock.
//
// Placing a history hit decodes its rows, so the search's thread places only the active hit and the
// hits an earlier projection on the same rows placed already; the first reader of the segments places
// the rest.

#include <cstdint>
#include <span>

#include "screen/ScrollSearch.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Screen::ScrollSearch {

using Segment = ResultProjection::Segment;

// Hits in window order (newest first) and the active one's index among them (-1 none). No hits deletes
// the projection.
void publishLogicalHits(Terminal& terminal, std::span<const Search::Hit> hits, int active, std::uint32_t epoch);

// The terminal's projection, re-projected first when stale; null without one.
const ResultProjection* stateOf(const Terminal* terminal);
int segmentCount(const Terminal& terminal);
const Segment* segmentAt(const Terminal& terminal, int index);
// The first segment of the active hit; null when it was not projected.
const Segment* activeMatch(const Terminal& terminal);
// The same as last published, without placing the hits a publication left for readers: for the search,
// which needs only the active hit's row.
const Segment* publishedActiveMatch(const Terminal& terminal);
std::uint32_t activeMatchEpoch(const Terminal& terminal);
void clear(Terminal* terminal);

} // namespace Halcyrune::Screen::ScrollSearch
