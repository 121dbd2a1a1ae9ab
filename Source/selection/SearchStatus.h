#pragma once

#include <cstdint>

namespace Halcyrune::Search {

// The state of a search as the user interface shows it.
struct Status {
    std::uint64_t generation = 0;   // the query generation it describes
    std::uint64_t publications = 0; // screen results or refills published into the result window
    std::int64_t matchCount = 0;    // every match known, screen and history
    std::int64_t activeOrdinal = -1; // the active match (0 the bottom-most), -1 none
    std::uint32_t activeMatchEpoch = 0; // changes whenever the active match changes
    std::uint32_t revealEpoch = 0;      // changes when the active match should be scrolled into view
    std::int32_t revealOffset = -1;     // the view offset that shows the active match, -1 none
    std::uint8_t complete = 0;
    std::uint8_t invalidPattern = 0;
    std::uint8_t truncated = 0; // the result window holds fewer hits than the match count

    friend bool operator==(const Status&, const Status&) = default;
};

// Told, on the thread that runs the search, each time a controller's status changes.
class SearchListener {
public:
    virtual ~SearchListener() = default;
    virtual void searchChanged() = 0;
};

} // namespace Halcyrune::Search
