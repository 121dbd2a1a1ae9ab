#pragma once

// The highlight of one visible row, as the selection, the search and the highlighted regions hand it to
// the renderers. It lives with the selection, which writes it and comes before the renderers, in the
// renderers' own namespace.

#include <cstdint>

namespace Halcyrune::Rendering {

// One visible row of a selection, search match or highlight.
struct SelectionRowSpan {
    std::int32_t row = 0;         // 0 = top of the frame
    std::int32_t firstColumn = 0; // inclusive
    std::int32_t lastColumn = 0;  // inclusive; a span ending before its first column is empty
    std::int32_t startSubColumn = 0; // where a character selection begins inside its first column
    std::int32_t endSubColumn = 0;   // and ends inside its last
    std::int32_t codePointStart = -1; // selected code points of a proportional run, half open;
    std::int32_t codePointEnd = -1;   // no range when the start is negative
    friend constexpr bool operator==(const SelectionRowSpan&, const SelectionRowSpan&) = default;
};

static_assert(sizeof(SelectionRowSpan) == 7 * sizeof(std::int32_t));

} // namespace Halcyrune::Rendering
