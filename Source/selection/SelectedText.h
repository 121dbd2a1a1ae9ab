#pragma once

// Turning a resolved selection into copied text. Both composers walk the selected rows through the
// caller's callbacks only: `appendSelectionText` writes plain UTF-8, `buildStyledRuns` the same text
// split into runs of equal colours and attributes, from which the RTF and HTML flavours are written.
// Rows and columns are those of the grid the bounds were resolved on.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "selection/SelectionEngine.h"
#include "text/Pen.h"

namespace Halcyrune::Selection {

inline constexpr int maxCellCodePoints = 16;

// What one cell contributes to copied text.
struct TextCell {
    std::uint32_t codePoint = 0; // 0 = never written
    // The cell contributes no text of its own: a continuation cell, a cell of a run whose letters lie in
    // other cells, a covered cell, the lower half of a selected double-height line.
    std::uint8_t skip = 0;
    // Held in the cell: code point, pair or cluster. Entries from count on are left unwritten, since a
    // record is made for every copied cell.
    std::array<std::uint32_t, maxCellCodePoints> codePoints;
    std::int32_t count = 0;
    std::span<const std::uint32_t> text; // supplied from elsewhere: a run's or a block's letters
    std::uint8_t useText = 0; // text is the cell's text
    // text is already cut to the selection, so the start and end letters are not applied again.
    std::uint8_t selectionCut = 0;
};

// A cell's text with its resolved colours and attributes.
struct StyledCell {
    std::uint32_t codePoint = 0;
    std::uint8_t skip = 0;
    RGB foreground {};
    RGB background {};
    std::uint8_t bold = 0;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::array<std::uint32_t, maxCellCodePoints> codePoints; // entries from count on are left unwritten
    std::int32_t count = 0;
    std::span<const std::uint32_t> text; // used when not empty
    std::uint8_t selectionCut = 0;
};

using TextCellCallback = TextCell (*)(void* context, int row, int column);
using StyledCellCallback = StyledCell (*)(void* context, int row, int column);
// The row's stored length (a history row may be shorter than the grid).
using RowExtentCallback = int (*)(void* context, int row);

// Reads a row slice at once: the code points of up to count cells from column on, as long as each
// holds one code point of its own (0 when never written), is no continuation cell and has no letters
// supplied from elsewhere; that is, as long as its text cell would be that code point alone. Returns
// how many cells it read (0 when the cell at column is not such a cell).
using PlainCellsCallback = int (*)(void* context, int row, int column, int count, std::uint32_t* codePoints);

// Whether every row but the last ends with a newline even where it continues on the next row; set for
// rectangular selections.
enum class SoftWrapNewline : std::uint8_t { off = 0, on = 1 };

enum class StyleColorMode : std::uint8_t {
    fullColor = 0, // foregrounds, backgrounds that differ from the default, and the default background
    foregroundOnly = 1, // foregrounds only
    noColor = 2, // attributes only
};

struct StyledFont {
    const char* family = nullptr; // NUL-terminated; null or empty means "Menlo"
    double size = 0; // points; not above 0 means 12
};

// A run of code points of one style, or (newline set, all-zero style, length 0) one line break.
struct StyledRun {
    std::uint8_t hasForeground = 0;
    std::uint8_t hasBackground = 0;
    RGB foreground {};
    RGB background {};
    std::uint8_t bold = 0;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint64_t start = 0; // index into StyledRuns::codePoints
    std::uint64_t length = 0;
    std::uint8_t newline = 0;
};

// The eleven style bytes of two runs are equal.
bool sameStyle(const StyledRun& a, const StyledRun& b);

struct StyledRuns {
    std::string text; // plain UTF-8, newlines included
    std::vector<StyledRun> runs;
    std::u32string codePoints; // without the newlines
    std::string fontFamily;
    double fontSize = 12;
    StyleColorMode colorMode = StyleColorMode::fullColor;
    RGB defaultForeground {};
    RGB defaultBackground {};
};

struct ColumnSpan {
    int first = 0;
    int last = 0;
};

// The selected columns of one row: for a linear selection its start and end rows stop at the row's
// text when they lie one to five columns past it, and take the whole rest of the row farther out.
// Nothing for a row outside the bounds or an empty start or end row. The flags callback may be null.
std::optional<ColumnSpan> rowSpan(const SelectionBounds* bounds, SelectionMode mode, int row, int columns,
    CellCallback cell, void* cellContext, FlagsCallback flags, void* flagsContext);

// Appends the selection's text as UTF-8: trailing blanks of each row dropped, rows joined where they
// wrap (unless softWrap), never-written cells inside the text as spaces. rowWrappedAt may be null.
// plainCellsAt, when given, lets runs of plain cells be read a slice at a time instead of cell by
// cell; the text is the same either way.
void appendSelectionText(std::string& out, const SelectionBounds* bounds, SelectionMode mode, int columns,
    CellCallback cellAt, void* cellContext, TextCellCallback textCellAt, void* textContext, SoftWrapNewline softWrap,
    WrappedCallback rowWrappedAt, void* wrappedContext, RowExtentCallback rowExtentAt, void* extentContext,
    PlainCellsCallback plainCellsAt = nullptr, void* plainContext = nullptr);

// The same walk, keeping each cell's colours (as colorMode asks) and attributes.
StyledRuns buildStyledRuns(const SelectionBounds* bounds, SelectionMode mode, int columns, CellCallback cellAt,
    void* cellContext, TextCellCallback textCellAt, void* textContext, StyledCellCallback styledCellAt,
    void* styledContext, SoftWrapNewline softWrap, WrappedCallback rowWrappedAt, void* wrappedContext,
    StyleColorMode colorMode, const StyledFont& font, RGB defaultForeground, RGB defaultBackground,
    RowExtentCallback rowExtentAt, void* extentContext);

// Keeps the order of the lines and reverses the grapheme clusters within each line, each cluster
// keeping its style.
void reverseCopyLines(StyledRuns& runs);

} // namespace Halcyrune::Selection
