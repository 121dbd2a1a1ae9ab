#pragma once

// What a screen reader is given of the active pane: the visible rows as one text, the caret and the
// selection as character offsets, and for every character the cells it covers, so that offsets become
// rectangles on screen and points become offsets. Offsets count Unicode code points, as the toolkit's
// accessible text does. The queries are plain functions over a snapshot, so that they are the same
// whichever toolkit interface serves them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rendering/PixelGeometry.h"
#include "screen/SelectionState.h"

typedef struct _PangoLogAttr PangoLogAttr;

namespace Halcyrune {
struct Terminal;
} // namespace Halcyrune

namespace Halcyrune::Linux::Accessibility {

struct CharacterCell {
    std::int32_t row = 0; // 0 = top visible row
    std::int32_t column = 0;
    std::int32_t width = 1; // cells
    friend bool operator==(const CharacterCell&, const CharacterCell&) = default;
};

struct Snapshot {
    std::string text; // UTF-8, rows separated by line feeds
    // The byte offset of each character, then the text's length: characters = size - 1.
    std::vector<std::uint64_t> characterBytes;
    // rows × (columns + 1): for each cell, then the row's end, the first character beginning there.
    std::vector<std::uint32_t> cellCharacters;
    std::vector<CharacterCell> characterCells; // one per entry of characterBytes
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::uint32_t caret = 0;
    std::uint32_t selectionStart = 0;
    std::uint32_t selectionEnd = 0; // equal to selectionStart (both 0) when nothing is selected
};

// The terminal's visible rows; the empty snapshot without a terminal or with no rows or columns.
// Called with the pane's model held.
Snapshot snapshot(const Terminal* terminal, int viewOffset, const SelectionState* selection);

// The number of characters; 0 for the empty snapshot.
std::uint32_t characterCount(const Snapshot& snapshot);

// The toolkit's units of text.
enum class Granularity : std::uint8_t { character, word, sentence, line, paragraph };

struct ContentsAt {
    std::string text;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const ContentsAt&, const ContentsAt&) = default;
};

struct TextRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Where offsets meet the screen: the widget-space corner of cell (0, 0) and a cell's size.
struct CellPlacement {
    Rendering::Point<float> origin {0, 0};
    Rendering::Size<float> cellSize {1, 1};
};

// Characters start to end - 1, both limited to the text.
std::string getContents(const Snapshot& snapshot, std::uint32_t start, std::uint32_t end);
// The unit of text around the offset. `logAttributes` caches the text's break attributes: filled on
// first need, to be emptied by the caller whenever the text changes.
ContentsAt getContentsAt(
    const Snapshot& snapshot, std::vector<PangoLogAttr>& logAttributes, std::uint32_t offset, Granularity granularity);
std::uint32_t getCaretPosition(const Snapshot& snapshot);
// Nothing for an empty selection.
std::optional<TextRange> getSelection(const Snapshot& snapshot);
// The rectangle covering characters start to end - 1; at end == start a zero-width one at start.
std::optional<Rendering::Rect<float>> getExtents(
    const Snapshot& snapshot, const CellPlacement& placement, std::uint32_t start, std::uint32_t end);
// The character under a point; the right half of a wide character names the character.
std::optional<std::uint32_t> getOffset(const Snapshot& snapshot, const CellPlacement& placement, float x, float y);

} // namespace Halcyrune::Linux::Accessibility
