#pragma once

// The visible screen (or the scrolled-back view) as one text for screen readers: the rows joined by
// line feeds, where each cell's text begins, and the cursor and a selection as offsets into it.
// Offsets are counted in UTF-16 code units, as assistive technology counts them; every boundary also
// carries its byte offset into the UTF-8 text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/SelectionState.h"

namespace Halcyrune {
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::Accessibility {

struct LineRange {
    std::uint32_t start = 0; // UTF-16 offset of the row's first unit in the text
    std::uint32_t length = 0; // the row's UTF-16 length without its line feed
};

// Where a cell's text begins.
struct CellTextBoundary {
    std::uint32_t units = 0;
    std::uint64_t bytes = 0;
};

// The characters of a rich-text block shown on one screen row inside one covered rectangle.
struct RichTextRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::int32_t row = 0; // visible row
    std::int32_t column = 0; // the rectangle's first column on screen
    std::uint32_t unitStart = 0; // where those characters were placed in the text
};

struct CellRectangle {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

inline constexpr std::uint32_t noBlockCaret = 0xFFFF;

// A visible rich-text block as the projection placed it.
struct RichTextProjection {
    std::uint32_t serial = 0;
    std::int32_t row = 0; // anchor, buffer row
    std::int32_t column = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<CellRectangle> visibleRects; // the whole rectangle when the block lists none
    std::vector<std::uint32_t> characters;
    std::uint32_t caret = noBlockCaret; // character index
    std::vector<RichTextRange> ranges;
};

struct TextProjection {
    std::string text; // UTF-8, no line feed after the last row
    std::vector<LineRange> lines; // one per visible row
    std::int32_t columns = 0;
    // rows × (columns + 1): for each row one per column, then the row's end.
    std::vector<CellTextBoundary> cells;
    std::vector<RichTextProjection> blocks; // ordered by anchor row, then anchor column
};

// Empty when the terminal has no rows or columns.
TextProjection projectVisibleText(const Terminal& terminal, int viewOffset);
// The caret before cell (row, column) moved `letters` code points into the cell's text; none for a row
// outside the projection.
std::optional<std::uint32_t> positionInProjection(
    const TextProjection& projection, int row, int column, int letters);
// The cursor's offset (or a rich-text block's caret under it); none while the view is scrolled back.
std::optional<std::uint32_t> caretInProjection(const TextProjection& projection, const Terminal& terminal, int viewOffset);

} // namespace Halcyrune::Accessibility

namespace Halcyrune::Selection {

struct ProjectedSelection {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// The selection's start and length in UTF-16 units; rows are buffer rows, `historyRows` above the
// screen, `viewOffset` the view's (resolved) offset. None without an active selection or when the
// selection lies wholly outside the view.
std::optional<ProjectedSelection> selectionInProjection(const Accessibility::TextProjection& projection,
    const SelectionState& selection, int historyRows, int viewOffset);

} // namespace Halcyrune::Selection
