/*
 * Copies a selection out of a cell grid, either as UTF-8 text or as runs of styled text. Walk goes
 * through the selected rows, asks rowSpan for the columns, trims blank ends, cuts letters at the
 * selection's edges and decides where line breaks go. It hands cells and newlines to a sink:
 * PlainSink encodes into a string and StyledSink groups letters by style. The grid is reached only
 * through callbacks, and the text, wrap, extent and plain-cell callbacks may be null.
 */
#include "selection/SelectedText.h"

#include <algorithm>

#include "text/UTF8.h"

namespace Halcyrune::Selection {

namespace {

// Inside text supplied for a cell, this code point stands for a line break and is written as a
// newline.
constexpr std::uint32_t lineSeparator = 0x2028;
// 64 MiB, the most that is reserved ahead for a copy. A longer text still fits, as the string then
// grows by itself.
constexpr std::size_t maxReservedBytes = 64 << 20;

bool isLinear(SelectionMode mode)
{
    return mode == SelectionMode::character || mode == SelectionMode::word;
}

// The last column holding a code point or a continuation cell; -1 when none.
int lastOccupiedColumn(
    int row, int columns, CellCallback cell, void* cellContext, FlagsCallback flags, void* flagsContext)
{
    for (int column = columns - 1; column >= 0; --column) {
        // A continuation cell may have no code point of its own but still counts as occupied.
        // Without a flags callback only code points decide.
        if (flags && (flags(flagsContext, row, column) & continuationFlag))
            return column;
        if (cell && cell(cellContext, row, column) != 0)
            return column;
    }
    return -1;
}

// What the walk needs of either kind of cell: TextCell and StyledCell share these fields.
template <typename Cell> std::span<const std::uint32_t> lettersOf(const Cell& cell)
{
    // Supplied text wins over the cell's own code points, and the single code point is the
    // fallback. The span may point into the cell, so the cell has to outlive it.
    if (!cell.text.empty())
        return cell.text;
    // The count is capped to the array's size, so an oversized count cannot read past it.
    if (cell.count > 0)
        return {cell.codePoints.data(), static_cast<std::size_t>(std::min(cell.count, maxCellCodePoints))};
    return {&cell.codePoint, 1};
}

// Holds the bounds by reference and owns nothing, so the bounds and every callback context must
// outlive the walk. It keeps no state between rows; the one thing carried over, the pending
// newline, lives in run.
struct Walk {
    const SelectionBounds& bounds;
    SelectionMode mode;
    int columns;
    CellCallback cellAt;
    void* cellContext;
    TextCellCallback textCellAt;
    void* textContext;
    SoftWrapNewline softWrap;
    WrappedCallback rowWrappedAt;
    void* wrappedContext;
    RowExtentCallback rowExtentAt;
    void* extentContext;
    PlainCellsCallback plainCellsAt = nullptr;
    void* plainContext = nullptr;

    TextCell textCell(int row, int column) const
    {
        if (textCellAt)
            return textCellAt(textContext, row, column);
        // Without a text callback the cell is just its code point, so it has no supplied text and
        // no further letters.
        TextCell cell;
        cell.codePoint = cellAt(cellContext, row, column);
        return cell;
    }

    // Blank cells are dropped from the right end of a row. On a row that continues on the next, spaces
    // supplied from elsewhere (a run's letters) are kept as content.
    bool isBlank(int row, int column, bool rowContinues) const
    {
        const std::uint32_t shown = cellAt(cellContext, row, column);
        if (shown == 0)
            return true;
        if (shown != U' ')
            return false;
        // A cell that shows a space can still carry content, such as a combining mark on the space
        // or supplied text. Both are checked before the cell may be dropped.
        const TextCell cell = textCell(row, column);
        const int count = std::clamp(cell.count, 0, maxCellCodePoints);
        for (int i = 0; i < count; ++i) {
            if (cell.codePoints[i] != 0 && cell.codePoints[i] != U' ')
                return false;
        }
        for (const std::uint32_t letter : cell.text) {
            if (letter != 0 && (letter != U' ' || rowContinues))
                return false;
        }
        return true;
    }

    // The columns of a row to copy after the row's extent and its trailing blanks; nothing when empty.
    std::optional<ColumnSpan> copiedColumns(int row, bool rowContinues) const
    {
        // No flags are passed, so the end of the row's text is judged by code points alone.
        std::optional<ColumnSpan> span = rowSpan(&bounds, mode, row, columns, cellAt, cellContext, nullptr, nullptr);
        if (!span)
            return std::nullopt;
        const int extent = rowExtentAt ? rowExtentAt(extentContext, row) : columns;
        span->first = std::max(span->first, 0);
        // The row's extent can end before the grid does. With 80 columns and an extent of 60, a
        // span up to column 79 stops at 59 before blanks are trimmed.
        span->last = std::min({span->last, extent - 1, columns - 1});
        // Only the right end is trimmed; blanks at the start or in the middle of the span are
        // copied as spaces.
        while (span->last >= span->first && isBlank(row, span->last, rowContinues))
            --span->last;
        if (span->last < span->first)
            return std::nullopt;
        return span;
    }

    // The cells of a row whose letters a character selection cuts: the start cell when it is the
    // span's first, the end cell when it is the span's last; -1 for none.
    ColumnSpan letterCuts(int row, ColumnSpan span) const
    {
        ColumnSpan cuts {-1, -1};
        if (mode != SelectionMode::character)
            return cuts;
        // If the span was moved or clamped away from the start column, the letter offset belongs
        // to a cell that is no longer copied first, so no cut is made. The end works the same way.
        // In a selection within one cell, both cuts name that cell.
        if (row == bounds.startRow && bounds.startLetter > 0 && bounds.startColumn == span.first)
            cuts.first = span.first;
        if (row == bounds.endRow && bounds.endLetter > 0 && bounds.endColumn == span.last)
            cuts.last = span.last;
        return cuts;
    }

    template <typename Cell>
    std::span<const std::uint32_t> cutLetters(const Cell& cell, int column, ColumnSpan cuts) const
    {
        std::span<const std::uint32_t> letters = lettersOf(cell);
        // The callback has already cut this cell's letters, and cutting again would lose some.
        if (cell.selectionCut)
            return letters;
        std::size_t from = 0;
        std::size_t to = letters.size();
        // endLetter is exclusive. With 5 letters, startLetter 2 and endLetter 4, the letters at 2
        // and 3 remain. An endLetter beyond the cell's letters leaves its end whole.
        if (column == cuts.last && letters.size() >= static_cast<std::size_t>(bounds.endLetter))
            to = static_cast<std::size_t>(bounds.endLetter);
        // Limiting the start to the end keeps the subspan valid when both cuts fall in one cell,
        // and gives an empty span if the start lies at or after the end.
        if (column == cuts.first)
            from = std::min(static_cast<std::size_t>(bounds.startLetter), to);
        return letters.subspan(from, to - from);
    }

    // One cell's letters, cut to the selection where it is the cell a character selection starts or
    // ends in.
    template <typename Sink, typename Cell>
    void emitLetters(Sink& sink, const Cell& cell, int column, ColumnSpan cuts) const
    {
        const bool fromText = !cell.text.empty();
        const bool cut = column == cuts.first || column == cuts.last;
        for (const std::uint32_t letter : cut ? cutLetters(cell, column, cuts) : lettersOf(cell)) {
            // The separator breaks the line only in supplied text. Among a cell's own code points
            // it is written like any other letter.
            if (fromText && letter == lineSeparator)
                sink.newline();
            else
                sink.emit(letter == 0 ? U' ' : letter);
        }
    }

    template <typename Sink> void emitCell(Sink& sink, int row, int column, ColumnSpan cuts, bool& pendingNewline) const
    {
        const auto cell = sink.cellAt(row, column);
        // Returning before the pending newline is written leaves the break for the next cell that
        // does produce output.
        if (cell.skip)
            return;
        if (pendingNewline) {
            sink.newline();
            pendingNewline = false;
        }
        sink.beginCell(cell);
        // Most cells hold one code point of their own and are not cut.
        if (cell.text.empty() && cell.count <= 1 && column != cuts.first && column != cuts.last) [[likely]] {
            // Gives the same letter as lettersOf would, without the span and the loop.
            const std::uint32_t letter = cell.count == 1 ? cell.codePoints[0] : cell.codePoint;
            sink.emit(letter == 0 ? U' ' : letter);
        } else {
            emitLetters(sink, cell, column, cuts);
        }
    }

    template <typename Sink>
    void emitRow(Sink& sink, int row, ColumnSpan span, ColumnSpan cuts, bool& pendingNewline) const
    {
        // Decided at compile time, so a sink that needs more than code points never gets slices,
        // even when the callback is set.
        if constexpr (Sink::readsPlainCells) {
            if (plainCellsAt) {
                emitRowBySlices(sink, row, span, cuts, pendingNewline);
                return;
            }
        }
        for (int column = span.first; column <= span.last; ++column)
            emitCell(sink, row, column, cuts, pendingNewline);
    }

    // Runs of plain cells are read a slice at a time; the cells a character selection cuts, and any
    // cell the grid does not hand out as plain, one by one. Where slices keep coming back empty (a row
    // of clusters), they are asked for ever more rarely.
    template <typename Sink>
    void emitRowBySlices(Sink& sink, int row, ColumnSpan span, ColumnSpan cuts, bool& pendingNewline) const
    {
        constexpr int sliceCells = 128;
        constexpr int maxCellsBetweenTries = 32;
        std::array<std::uint32_t, sliceCells> slice;
        // Slices stop before the cell that holds the end cut. With cuts at columns 0 and 299, cell
        // 0 goes alone, slices cover 1 to 128, 129 to 256 and 257 to 298, and cell 299 goes alone.
        const int plainLast = cuts.last >= 0 ? cuts.last - 1 : span.last;
        int cellsBetweenTries = 0;
        int column = span.first;
        while (column <= span.last) {
            // Zero at either cut cell, which sends it to emitCell, where the cuts are applied.
            const int wanted = column == cuts.first ? 0 : std::min(plainLast - column + 1, sliceCells);
            // The callback's count is clamped to what was asked for, so a bad count can neither
            // read past the slice nor move the column backwards.
            const int read
                = wanted > 0 ? std::clamp(plainCellsAt(plainContext, row, column, wanted, slice.data()), 0, wanted) : 0;
            int byCell = 1; // the cell that ended the slice: not plain, or cut
            if (read > 0) {
                if (pendingNewline) {
                    sink.newline();
                    pendingNewline = false;
                }
                sink.emitPlain({slice.data(), static_cast<std::size_t>(read)});
                column += read;
                cellsBetweenTries = 0;
                // A full slice says nothing about the next cell, so another slice is tried at
                // once. A short one stopped at a cell that is not plain, which is emitted below.
                if (read == wanted)
                    continue;
            } else if (wanted > 0) {
                // Grows 1, 3, 7, 15, 31, 32 over successive empty reads, so 2, 4, 8, 16, 32 and
                // then 33 cells go one by one before the next try. Any slice that returns cells
                // sets it back to 0.
                cellsBetweenTries = std::min(cellsBetweenTries * 2 + 1, maxCellsBetweenTries);
                byCell += cellsBetweenTries;
            }
            // Always advances by at least one cell, which guarantees that the outer loop ends. The
            // stretch may run over a cut cell, as emitCell handles cuts itself.
            for (const int until = std::min(column + byCell, span.last + 1); column < until; ++column)
                emitCell(sink, row, column, cuts, pendingNewline);
        }
    }

    // Sink: cellAt(row, column) -> cell; beginCell(cell); emit(code point); newline().
    template <typename Sink> void run(Sink& sink) const
    {
        if (columns <= 0 || bounds.endRow < bounds.startRow)
            return;
        // A line break is held back until something follows it, so a selection whose last row has
        // text ends without a newline.
        bool pendingNewline = false;
        for (int row = bounds.startRow;; ++row) {
            const bool lastRow = row == bounds.endRow;
            // A wrapped row is joined to the next one only when soft wraps are not to become
            // newlines. The last row never continues, whatever the grid says.
            const bool rowContinues
                = !lastRow && softWrap == SoftWrapNewline::off && rowWrappedAt && rowWrappedAt(wrappedContext, row);
            const std::optional<ColumnSpan> span = copiedColumns(row, rowContinues);
            if (span) {
                emitRow(sink, row, *span, letterCuts(row, *span), pendingNewline);
            } else if (pendingNewline) {
                // An empty row writes the break owed by the row before and then owes its own. Rows
                // "a", empty, "b" give "a\n\nb", and "a" followed by an empty last row gives
                // "a\n".
                sink.newline();
                pendingNewline = false;
            }
            // Tested here rather than in the loop header so that the row is never incremented past
            // endRow.
            if (lastRow)
                break;
            if (!rowContinues)
                pendingNewline = true;
        }
    }
};

// Writes UTF-8 through a small fixed buffer so that the string grows in large steps.
class PlainSink {
public:
    PlainSink(const Walk& walk, std::string& out)
        : walk_(walk)
        , out_(out)
    {
    }
    // Text can sit in the staging area until this runs, so the string is complete only once the
    // sink is destroyed.
    ~PlainSink() { flush(); }
    PlainSink(const PlainSink&) = delete;
    PlainSink& operator=(const PlainSink&) = delete;

    static constexpr bool readsPlainCells = true;

    TextCell cellAt(int row, int column) const { return walk_.textCell(row, column); }
    void beginCell(const TextCell&) { }

    // The code points of plain cells, 0 standing for a never-written cell.
    void emitPlain(std::span<const std::uint32_t> codePoints)
    {
        // Kept in a local so that the stores into the staging area need not reload it.
        std::size_t used = used_;
        for (const std::uint32_t c : codePoints) {
            if (c < 0x80 && c != 0) [[likely]] {
                staging_[used++] = static_cast<char>(c);
                if (used > flushAt) [[unlikely]] {
                    used_ = used;
                    flush();
                    used = 0;
                }
            } else {
                // The member has to be current before emit appends through it, and is read back
                // afterwards because emit may have flushed.
                used_ = used;
                emit(c == 0 ? U' ' : c);
                used = used_;
            }
        }
        used_ = used;
    }

    void emit(std::uint32_t c)
    {
        // Encodes by range: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC. Surrogates and
        // values above 0x10FFFF have no UTF-8 form and are dropped.
        if (c < 0x80) [[likely]] {
            staging_[used_++] = static_cast<char>(c);
        } else if (c < 0x800) {
            staging_[used_++] = static_cast<char>(0xC0 | (c >> 6));
            staging_[used_++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF)
                return;
            staging_[used_++] = static_cast<char>(0xE0 | (c >> 12));
            staging_[used_++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            staging_[used_++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            staging_[used_++] = static_cast<char>(0xF0 | (c >> 18));
            staging_[used_++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            staging_[used_++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            staging_[used_++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        // Every call therefore starts with at most 508 bytes used, and the longest encoding of 4
        // bytes ends exactly at 512.
        if (used_ > flushAt)
            flush();
    }

    void newline() { emit(U'\n'); }

    [[gnu::noinline]] void flush()
    {
        out_.append(staging_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t stagingSize = 512;
    static constexpr std::size_t flushAt = stagingSize - 4; // room for one more code point

    const Walk& walk_;
    std::string& out_;
    char staging_[stagingSize];
    std::size_t used_ = 0;
};

class StyledSink {
public:
    StyledSink(StyledCellCallback styledCellAt, void* context, StyledRuns& runs)
        : styledCellAt_(styledCellAt)
        , context_(context)
        , runs_(runs)
    {
    }

    // Each cell's colours and attributes are needed, and plain slices carry only code points.
    static constexpr bool readsPlainCells = false;

    StyledCell cellAt(int row, int column) const
    {
        if (styledCellAt_)
            return styledCellAt_(context_, row, column);
        StyledCell cell;
        // Without a style callback every cell is skipped, so no letters are written.
        cell.skip = 1;
        return cell;
    }

    void beginCell(const StyledCell& cell)
    {
        style_ = StyledRun {};
        // Sets the style for all letters of the cell. The foreground is recorded in every mode but
        // noColor, the background only in fullColor and only where it differs from the default.
        if (runs_.colorMode != StyleColorMode::noColor) {
            style_.hasForeground = 1;
            style_.foreground = cell.foreground;
            if (runs_.colorMode == StyleColorMode::fullColor && cell.background != runs_.defaultBackground) {
                style_.hasBackground = 1;
                style_.background = cell.background;
            }
        }
        style_.bold = cell.bold;
        style_.italic = cell.italic;
        style_.underline = cell.underline;
    }

    void emit(std::uint32_t c)
    {
        std::vector<StyledRun>& runs = runs_.runs;
        // A newline run is never extended, so text after a break starts a new run even in the same
        // style.
        if (runs.empty() || runs.back().newline || !sameStyle(runs.back(), style_)) {
            StyledRun run = style_;
            // Counts code points written so far, not bytes of the text. Newlines are absent from
            // codePoints, so "ab\ncd" in one style has text runs starting at 0 and 2.
            run.start = runs_.codePoints.size();
            runs.push_back(run);
        }
        ++runs.back().length;
        runs_.codePoints.push_back(c);
        Unicode::appendUTF8(runs_.text, c);
    }

    void newline()
    {
        // The break gets a run of its own at the current position and a byte in the text, but no
        // code point.
        StyledRun run;
        run.start = runs_.codePoints.size();
        run.newline = 1;
        runs_.runs.push_back(run);
        runs_.text.push_back('\n');
    }

private:
    StyledCellCallback styledCellAt_;
    void* context_;
    StyledRuns& runs_;
    StyledRun style_;
};

} // namespace

bool sameStyle(const StyledRun& a, const StyledRun& b)
{
    // Position, length and the newline mark are left out. The colour values are compared even when
    // their has flags are off, so unused colours must be left at their defaults for runs to merge,
    // as beginCell does.
    return a.hasForeground == b.hasForeground && a.hasBackground == b.hasBackground && a.foreground == b.foreground
        && a.background == b.background && a.bold == b.bold && a.italic == b.italic && a.underline == b.underline;
}

std::optional<ColumnSpan> rowSpan(const SelectionBounds* bounds, SelectionMode mode, int row, int columns,
    CellCallback cell, void* cellContext, FlagsCallback flags, void* flagsContext)
{
    if (!bounds || columns <= 0 || row < bounds->startRow || row > bounds->endRow)
        return std::nullopt;
    // A rectangle takes the same columns in each row, whatever text they hold. Clamping to the
    // grid is left to the caller.
    if (mode == SelectionMode::rectangular)
        return ColumnSpan {bounds->startColumn, bounds->endColumn};
    const bool startRow = row == bounds->startRow;
    const bool endRow = row == bounds->endRow;
    ColumnSpan span {startRow ? bounds->startColumn : 0, endRow ? bounds->endColumn : columns - 1};
    // Rows between the first and last are taken whole, and line mode uses its bounds as given, so
    // neither needs the scan for the row's last text.
    if (mode == SelectionMode::line || (!startRow && !endRow))
        return span;
    if (!isLinear(mode))
        mode = SelectionMode::character;

    const int last = lastOccupiedColumn(row, columns, cell, cellContext, flags, flagsContext);
    if (endRow && span.last > last) {
        // One to five columns past the text stop at the text; farther out takes the rest of the row.
        const bool restOfRow = mode == SelectionMode::word || last == -1 || span.last - last >= 6;
        // With text ending at column 10, an end at 15 falls back to 10, while an end at 16 takes
        // the row to its last column. Word mode and an empty row always take the rest.
        span.last = restOfRow ? columns - 1 : last;
    }
    if (startRow) {
        if (last == -1 && span.first >= 0) {
            const bool wholeRow = bounds->explicitRegion || bounds->startRow == bounds->endRow;
            // An empty start row counts from column 0 if the region is explicit or the selection
            // has just this row. Otherwise the start moves past the last column, which makes the
            // span empty.
            span.first = wholeRow ? 0 : columns;
        } else if (span.first > last) {
            // With text ending at 10 in 80 columns, a character selection starting at 14 is pulled
            // back to 11, and one starting at 16 moves to 80, leaving nothing of the row.
            span.first = mode == SelectionMode::word || span.first - last < 6 ? last + 1 : columns;
        }
    }
    // Also reached when a selection within one row lies just past the text: with text ending at
    // 10, columns 12 to 14 become 11 to 10.
    if (span.last < span.first)
        return std::nullopt;
    return span;
}

void appendSelectionText(std::string& out, const SelectionBounds* bounds, SelectionMode mode, int columns,
    CellCallback cellAt, void* cellContext, TextCellCallback textCellAt, void* textContext, SoftWrapNewline softWrap,
    WrappedCallback rowWrappedAt, void* wrappedContext, RowExtentCallback rowExtentAt, void* extentContext,
    PlainCellsCallback plainCellsAt, void* plainContext)
{
    // Text is appended, so leaving here keeps what the caller already had in the string.
    if (!bounds || !cellAt)
        return;
    const Walk walk {*bounds, mode, columns, cellAt, cellContext, textCellAt, textContext, softWrap, rowWrappedAt,
        wrappedContext, rowExtentAt, extentContext, plainCellsAt, plainContext};
    // One byte per selected cell is what most copies need: growing by doubling instead would copy
    // the text several times and touch fresh pages each time.
    const std::size_t before = out.size();
    // Remembered so that room the caller had reserved itself is not given back below.
    const std::size_t capacityBefore = out.capacity();
    // One byte for each column and one for a newline per row: 100 rows of 80 columns reserve 8100
    // bytes. Invalid bounds reserve nothing, and run then writes nothing.
    const std::size_t estimate = columns > 0 && bounds->endRow >= bounds->startRow
        ? std::min<std::size_t>(
            (static_cast<std::size_t>(bounds->endRow) - bounds->startRow + 1) * (columns + 1), maxReservedBytes)
        : 0;
    out.reserve(before + estimate);
    {
        // The inner block destroys the sink, and so flushes its last bytes, before the string's
        // size is examined below.
        PlainSink sink(walk, out);
        walk.run(sink);
    }
    // Give back what a sparse selection left unused of the room reserved here.
    if (out.capacity() > capacityBefore && out.capacity() - out.size() > out.size() - before + 4096)
        out.shrink_to_fit();
}

StyledRuns buildStyledRuns(const SelectionBounds* bounds, SelectionMode mode, int columns, CellCallback cellAt,
    void* cellContext, TextCellCallback textCellAt, void* textContext, StyledCellCallback styledCellAt,
    void* styledContext, SoftWrapNewline softWrap, WrappedCallback rowWrappedAt, void* wrappedContext,
    StyleColorMode colorMode, const StyledFont& font, RGB defaultForeground, RGB defaultBackground,
    RowExtentCallback rowExtentAt, void* extentContext)
{
    // Font, size and default colours are filled in before the bounds are checked, so a call
    // without a selection still returns usable defaults and no runs.
    StyledRuns runs;
    runs.fontFamily = font.family && *font.family ? font.family : "Menlo";
    runs.fontSize = font.size > 0 ? font.size : 12;
    runs.colorMode = colorMode;
    runs.defaultForeground = defaultForeground;
    runs.defaultBackground = defaultBackground;
    if (!bounds || !cellAt)
        return runs;
    // The plain-cell callback stays null, as this sink does not read slices. Blanks and row ends
    // are still judged through cellAt and textCellAt, not through the styled cells.
    const Walk walk {*bounds, mode, columns, cellAt, cellContext, textCellAt, textContext, softWrap, rowWrappedAt,
        wrappedContext, rowExtentAt, extentContext};
    // Writes straight into runs and holds no text back, so the result is complete as soon as run
    // returns.
    StyledSink sink(styledCellAt, styledContext, runs);
    walk.run(sink);
    return runs;
}

} // namespace Halcyrune::Selection
