#pragma once

// What the terminal keeps of a scrollback search: the hits it was handed and their projection onto
// the rows that exist now, as highlight segments for drawing. The search publishes into it; readers
// re-project it whenever rows moved since. Removing history rows destroys it, since the rows it names
// are gone.

#include <array>
#include <cstdint>

#include "screen/LineIdentity.h"

namespace Halcyrune::Search {

// One match: where its first cell is and the offset just past its last written cell on the same logical
// line (offsets count written cells from the start of the line).
struct Hit {
    Screen::LogicalPosition position;
    std::int32_t end = 0;

    friend bool operator==(const Hit&, const Hit&) = default;
};

} // namespace Halcyrune::Search

namespace Halcyrune::Screen::ScrollSearch {

// Hits as the search handed them (newest first) and the stamp of the layout they were last projected on.
struct LogicalProjection {
    static constexpr int hitLimit = 256;

    std::array<Search::Hit, hitLimit> hits {};
    std::int32_t count = 0;
    std::int32_t active = -1; // index into hits, -1 none
    std::int32_t layoutRevision = -1;
    std::uint64_t outputSerial = 0;
    std::int32_t scrollbackLines = -1;
    std::uint8_t screenIndex = 0;
};

struct ResultProjection {
    static constexpr int segmentLimit = 1024;

    // A run of highlighted cells on one absolute row (history rows first, then the screen's).
    struct Segment {
        std::int32_t row = 0;
        std::int32_t column = 0;
        std::int32_t width = 0;
        std::int32_t hit = 0; // hits numbered from the topmost projected one

        friend bool operator==(const Segment&, const Segment&) = default;
    };

    std::array<Segment, segmentLimit> segments {};
    std::int32_t segmentCount = 0;
    std::array<std::int32_t, LogicalProjection::hitLimit> firstSegment {};
    std::int32_t projectedHits = 0;
    std::int32_t activeHit = -1; // among the projected hits counted from the newest, -1 not projected
    std::uint32_t activeMatchEpoch = 0;
    std::uint8_t valid = 0;
    std::uint8_t partial = 0; // some hits of the slice were left for the first reader to project
    // Per hit of the slice: its first segment and how many it has; a count of -1 when not projected yet.
    std::array<std::int32_t, LogicalProjection::hitLimit> hitFirstSegment {};
    std::array<std::int32_t, LogicalProjection::hitLimit> hitSegments {};
    LogicalProjection slice;
};

} // namespace Halcyrune::Screen::ScrollSearch
