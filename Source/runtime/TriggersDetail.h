#pragma once

#include "runtime/Triggers.h"

namespace Halcyrune::Triggers::Detail {

struct Found {
    std::int32_t start = 0;
    std::int32_t length = 0;
};

// The end index of a match that starts exactly at start (ending at the line's end when the program
// is anchored there), or -1.
std::int32_t matchFrom(const Program& program, std::string_view line, std::int32_t start, std::int64_t& budget);
// The first start at which the program matches, with the match's true length.
std::optional<Found> findMatch(const Program& program, std::string_view line, std::int64_t& budget);

} // namespace Halcyrune::Triggers::Detail
