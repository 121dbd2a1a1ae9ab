/*
 * Flattens the visible rows into one text and records where each cell's text begins, then answers
 * position queries from that record. The Projector collects a row with offsets relative to the
 * row, and only at the row's end trims it, moves its offsets to their place in the whole text and
 * appends it. Rows must therefore be handled top to bottom. Caret and selection lookups both rest
 * on positionInProjection, except for a caret inside a rich-text block, which is counted from the
 * block's own characters. The cursor is read from the terminal at the time of the query, so the
 * projection should come from the same terminal state.
 */
#include "selection/TextProjection.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "osc/TextSizing.h"
#include "screen/CellText.h"
#include "screen/RowViews.h"
#include "selection/RichTextSeam.h"
#include "selection/SelectedText.h"
#include "text/TextStores.h"
#include "text/UTF8.h"
#include "vt/Terminal.h"

namespace Halcyrune::Accessibility {

namespace {

bool isScalar(std::uint32_t codePoint)
{
    return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

// Units must match what RowText::append writes: none for a code point it refuses, two for U+1F600,
// one for U+00E9.
std::uint32_t unitsOf(std::uint32_t codePoint)
{
    if (!isScalar(codePoint))
        return 0;
    return codePoint > 0xFFFF ? 2 : 1;
}

unsigned slotOf(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing);
}

// One visible row's text as it is built: its UTF-8 bytes and its length in UTF-16 units.
struct RowText {
    std::string bytes;
    std::uint32_t units = 0;

    // A code point that cannot be written as UTF-8 adds nothing, so that units and bytes agree.
    void append(std::uint32_t codePoint)
    {
        if (!isScalar(codePoint))
            return;
        Unicode::appendUTF8(bytes, codePoint);
        units += unitsOf(codePoint);
    }
    // The position is relative to the row being built; finishRow turns it into an offset into the
    // whole text.
    CellTextBoundary here() const { return {units, bytes.size()}; }
};

// Builds the projection row by row.
class Projector {
public:
    Projector(const Terminal& terminal, int viewOffset, TextProjection& out)
        : m_terminal(terminal), m_view(Screen::resolvedViewOffset(&terminal, viewOffset)), m_out(out),
          m_columns(terminal.columns)
    {
    }

    void run()
    {
        m_out.columns = m_columns;
        m_out.cells.assign(static_cast<std::size_t>(m_terminal.rows) * static_cast<std::size_t>(m_columns + 1), {});
        m_out.lines.reserve(static_cast<std::size_t>(m_terminal.rows));
        m_out.text.reserve(static_cast<std::size_t>(m_terminal.rows) * static_cast<std::size_t>(m_columns + 1));
        // Blocks are gathered and sorted before any row is walked, because projectRow fills in
        // their ranges, and their order decides whose text comes first when two ranges start at
        // the same cell.
        m_out.blocks = Selection::projectedBlocks(m_terminal, m_view);
        std::sort(m_out.blocks.begin(), m_out.blocks.end(), [](const auto& a, const auto& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        std::uint32_t rowStart = 0;
        for (int row = 0; row < m_terminal.rows; ++row) {
            projectRow(row, rowStart);
            // The length is the trimmed one that finishRow has just stored, and the line feed adds
            // one unit. Rows "ab", "" and "c" start at 0, 3 and 4.
            rowStart += m_out.lines.back().length;
            if (row + 1 < m_terminal.rows) {
                m_out.text.push_back('\n');
                ++rowStart;
            }
        }
    }

private:
    CellTextBoundary& boundary(int row, int column)
    {
        // A row takes columns + 1 entries, the last being its end: with 80 columns, row 2 column 5
        // is entry 167.
        return m_out.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns + 1)
            + static_cast<std::size_t>(column)];
    }

    const Cell& cellAt(int column) const
    {
        // A row may hold fewer cells than the screen has columns, or none; the rest read as blank,
        // so callers need not check the length.
        return column < m_row.length && m_row.cells ? m_row.cells[column] : defaultBlankCell;
    }

    void projectRow(int row, std::uint32_t rowStart)
    {
        m_row = Screen::resolveVisibleRow(&m_terminal, m_view, row);
        m_text.bytes.clear();
        m_text.units = 0;
        m_lowerRunCells.clear();
        // Translates a visible row to a buffer row: with 100 history rows and the view scrolled
        // back by 10, visible row 0 is buffer row 90.
        const int bufferRow = Screen::historyRowCount(m_terminal) - m_view + row;
        for (int column = 0; column < m_columns; ++column) {
            // Recorded before the cell is examined, so a cell that adds no text still has a
            // boundary: the place where the next text begins. A wide character in columns 0 and 1
            // followed by "x" gives boundaries 0, 1, 1.
            boundary(row, column) = m_text.here();
            const Cell& cell = cellAt(column);
            // Tested first, so text stored beneath a block is not read. The cell's flag alone does
            // not decide; when no block is found there, the cell is treated as ordinary text.
            if (PenFields::richTextCovered.get(cell.pen.face) && Selection::blockCovering(m_terminal, bufferRow, column)) {
                appendBlockRanges(row, column, rowStart);
                continue;
            }
            // The text of a tall run is taken on its first row. Cells of its lower rows add
            // nothing here and are set aside for finishRow.
            if (slotOf(cell) != 0 && PenFields::blockRow.get(cell.pen.face) > 0) {
                m_lowerRunCells.push_back(column);
                continue;
            }
            if (isMulticellContinuation(cell))
                continue;
            if (slotOf(cell) != 0 && m_terminal.textSizes.specOf(slotOf(cell))) {
                // The loop's increment follows, hence the minus one: a run at column 4 returning
                // 10 makes 10 the next column examined. appendRun has already set the boundaries
                // of the columns skipped.
                column = appendRun(row, column) - 1;
                continue;
            }
            appendCellText(cell);
        }
        boundary(row, m_columns) = m_text.here();
        finishRow(row, rowStart);
    }

    void appendCellText(const Cell& cell)
    {
        // An empty cell becomes a space so that gaps between words survive; those at the end of
        // the row are trimmed later.
        if (cell.codePoint == 0) {
            m_text.append(U' ');
            return;
        }
        std::array<std::uint32_t, Selection::maxCellCodePoints> cluster;
        const int stored = cellStoredClusterCodePoints(m_terminal, cell, cluster.data(), static_cast<int>(cluster.size()));
        // A stored cluster replaces the cell's own code points; they are used only when there is
        // none.
        if (stored > 0) {
            for (int i = 0; i < stored; ++i)
                m_text.append(cluster[static_cast<std::size_t>(i)]);
            return;
        }
        m_text.append(cell.codePoint);
        if (hasExtraCodePoint(cell))
            m_text.append(cell.extraCodePoint);
    }

    // A sized or proportional run anchored at the column: its letters spread over its cells, each
    // cell's boundary where its letters begin. Returns the column after the run.
    int appendRun(int row, int column)
    {
        const Cell& anchor = cellAt(column);
        const unsigned slot = slotOf(anchor);
        const TextSizeSpec& size = *m_terminal.textSizes.specOf(slot);
        int width = 1;
        // Stopping at the first cell that is not a continuation keeps two neighbouring runs with
        // the same slot apart, as the second starts with an anchor.
        while (column + width < m_columns && slotOf(cellAt(column + width)) == slot
            && isMulticellContinuation(cellAt(column + width)))
            ++width;
        std::span<const std::uint32_t> letters = runTextCodePoints(&m_terminal, anchor);
        // Declared outside the branch because letters may point into it until the end of the
        // method.
        std::array<std::uint32_t, Selection::maxCellCodePoints> own;
        if (letters.empty()) {
            int count = cellStoredClusterCodePoints(m_terminal, anchor, own.data(), static_cast<int>(own.size()));
            if (count < 0) {
                count = 0;
                own[static_cast<std::size_t>(count++)] = anchor.codePoint == 0 ? U' ' : anchor.codePoint;
                if (hasExtraCodePoint(anchor))
                    own[static_cast<std::size_t>(count++)] = anchor.extraCodePoint;
            }
            letters = std::span<const std::uint32_t>(own.data(), static_cast<std::size_t>(count));
        }
        const int scale = std::max<int>(size.scale, 1);
        // Zero puts every letter in the run's first cell. This is the result for runs that are not
        // proportional, and the fallback when the owners cannot be computed.
        m_owners.assign(letters.size(), 0);
        std::int32_t textCells = 0;
        if (size.proportional
            && !OSC::TextSizing::proportionalRunCellOwners(m_terminal, letters, std::max(width / scale, 1),
                size.horizontalAlign, OSC::TextSizing::runStyleOf(anchor.pen), m_owners, &textCells))
            std::fill(m_owners.begin(), m_owners.end(), 0);
        for (std::size_t i = 0; i < m_owners.size(); ++i) {
            // Owners are counted in text cells and are scaled to screen cells here: at scale 2,
            // owners 0, 1, 2 become offsets 0, 2, 4. The loop below passes over the letters once,
            // so owners that step backwards are dropped in favour of the first cell.
            m_owners[i] = static_cast<std::uint16_t>(m_owners[i] * scale);
            if (i > 0 && m_owners[i] < m_owners[i - 1]) {
                std::fill(m_owners.begin(), m_owners.end(), 0);
                break;
            }
        }
        std::size_t next = 0;
        for (int offset = 0; offset < width; ++offset) {
            boundary(row, column + offset) = m_text.here();
            // With letters "abc" at offsets 0, 2, 4 in six cells, the boundaries are 0, 1, 1, 2,
            // 2, 3 from the run's start. The last cell takes all the letters left, so none is lost
            // when its owner lies past the run.
            while (next < letters.size() && (m_owners[next] <= offset || offset + 1 == width))
                m_text.append(letters[next++]);
        }
        return column + width;
    }

    // Places the block ranges that start at this cell; other covered cells add nothing.
    void appendBlockRanges(int row, int column, std::uint32_t rowStart)
    {
        for (RichTextProjection& block : m_out.blocks) {
            for (RichTextRange& range : block.ranges) {
                if (range.row != row || range.column != column)
                    continue;
                // Unlike the cell boundaries, this is already an offset into the whole text, and
                // finishRow does not adjust it.
                range.unitStart = rowStart + m_text.units;
                for (std::uint32_t i = range.first; i < range.end && i < block.characters.size(); ++i) {
                    const std::uint32_t character = block.characters[i];
                    // Line breaks inside a block are left out, so the only line feeds in the text
                    // are those between rows. blockCaret skips the same two characters and must
                    // stay in step.
                    if (character != 0x0A && character != 0x2028)
                        m_text.append(character);
                }
            }
        }
    }

    // Drops the trailing spaces, limits every boundary to the trimmed text and rebases it on the row's
    // start; cells under the first row of a run taller than one row take that row's boundaries.
    void finishRow(int row, std::uint32_t rowStart)
    {
        std::size_t bytes = m_text.bytes.size();
        std::uint32_t units = m_text.units;
        // A space is one byte and one unit, so both counts drop together: "ab" and three spaces go
        // from 5 to 2, and a boundary at 4 is pulled back to 2.
        while (bytes > 0 && m_text.bytes[bytes - 1] == ' ') {
            --bytes;
            --units;
        }
        // Read before the row is appended below, so it is the row's first byte.
        const std::uint64_t byteStart = m_out.text.size();
        for (int column = 0; column <= m_columns; ++column) {
            CellTextBoundary& at = boundary(row, column);
            at.units = std::min(at.units, units) + rowStart;
            at.bytes = std::min<std::uint64_t>(at.bytes, bytes) + byteStart;
        }
        // Runs after the loop above because the boundaries copied from the run's first row are
        // already final and must not be moved again. When that row lies above the view, the cell
        // keeps the boundary of its own row.
        for (int column : m_lowerRunCells) {
            const int band = PenFields::blockRow.get(cellAt(column).pen.face);
            if (row - band >= 0)
                boundary(row, column) = boundary(row - band, column);
        }
        // Added even for an empty row, since lines is indexed by visible row and run reads the
        // last entry.
        m_out.lines.push_back({rowStart, units});
        m_out.text.append(m_text.bytes, 0, bytes);
    }

    const Terminal& m_terminal;
    const int m_view;
    TextProjection& m_out;
    const int m_columns;
    // The row being projected; cellAt reads it, so it has to be resolved before any cell is asked
    // for.
    Screen::ResolvedRow m_row;
    RowText m_text;
    std::vector<int> m_lowerRunCells;
    // For each letter of the current run, the cell where it begins, counted from the run's anchor.
    std::vector<std::uint16_t> m_owners;
};

// The UTF-16 units of the first `letters` code points of the UTF-8 bytes.
std::uint32_t unitsOfLetters(std::string_view bytes, int letters)
{
    std::uint32_t units = 0;
    Unicode::UTF8Decoder decoder;
    // Stops at the end of the bytes too, so asking for more letters than the cell holds gives the
    // whole cell. For "e" with a combining accent, one letter is 1 unit and two or more are 2.
    for (std::size_t i = 0; i < bytes.size() && letters > 0; ++i) {
        std::uint32_t codePoint = 0;
        const std::uint8_t state = Unicode::utf8Feed(decoder, static_cast<std::uint8_t>(bytes[i]), codePoint);
        if (state == 1) {
            units += unitsOf(codePoint);
            --letters;
        } else if (state == 2) {
            --letters; // an ill-formed sequence counts as a letter of no units
        }
    }
    return units;
}

// The block that holds a caret and covers the cell, and the offset of its caret.
std::optional<std::uint32_t> blockCaret(const TextProjection& projection, int row, int column)
{
    for (const RichTextProjection& block : projection.blocks) {
        if (block.caret == noBlockCaret)
            continue;
        // Coverage is judged over the block's whole width on any row where it has a range, not
        // only from the column where that range starts.
        const bool covers = std::any_of(block.ranges.begin(), block.ranges.end(), [&](const RichTextRange& range) {
            return range.row == row && column >= block.column && column < block.column + block.width;
        });
        if (!covers)
            continue;
        for (const RichTextRange& range : block.ranges) {
            // The end is included so that a caret after the last character has a place. With
            // ranges 0 to 5 and 5 to 9, caret 5 is found in the first, at its end.
            if (block.caret < range.first || block.caret > range.end)
                continue;
            std::uint32_t units = range.unitStart;
            for (std::uint32_t i = range.first; i < block.caret && i < block.characters.size(); ++i)
                if (block.characters[i] != 0x0A && block.characters[i] != 0x2028)
                    units += unitsOf(block.characters[i]);
            if (range.row >= 0 && static_cast<std::size_t>(range.row) < projection.lines.size()) {
                const LineRange& line = projection.lines[static_cast<std::size_t>(range.row)];
                // The range was placed before the row's trailing spaces were trimmed, so the caret
                // is limited to what is left of the line.
                units = std::min(units, line.start + line.length);
            }
            return units;
        }
    }
    return std::nullopt;
}

} // namespace

TextProjection projectVisibleText(const Terminal& terminal, int viewOffset)
{
    TextProjection projection;
    if (terminal.rows <= 0 || terminal.columns <= 0)
        return projection;
    Projector(terminal, viewOffset, projection).run();
    return projection;
}

std::optional<std::uint32_t> positionInProjection(const TextProjection& projection, int row, int column, int letters)
{
    if (row < 0 || static_cast<std::size_t>(row) >= projection.lines.size() || projection.columns <= 0)
        return std::nullopt;
    // A column past the last one means the row's end, and a negative one the row's start.
    column = std::clamp(column, 0, projection.columns);
    const std::size_t index
        = static_cast<std::size_t>(row) * static_cast<std::size_t>(projection.columns + 1) + static_cast<std::size_t>(column);
    if (index >= projection.cells.size())
        return std::nullopt;
    std::uint32_t units = projection.cells[index].units;
    // The cell's text lies between its boundary and the next. The row's end has no text of its
    // own, so letters are ignored there. The limits keep the range valid for clamp and substr.
    if (column < projection.columns && letters > 0 && index + 1 < projection.cells.size()) {
        const std::uint64_t from = std::min<std::uint64_t>(projection.cells[index].bytes, projection.text.size());
        const std::uint64_t to
            = std::clamp<std::uint64_t>(projection.cells[index + 1].bytes, from, projection.text.size());
        units += unitsOfLetters(std::string_view(projection.text).substr(from, to - from), letters);
    }
    return units;
}

std::optional<std::uint32_t> caretInProjection(const TextProjection& projection, const Terminal& terminal, int viewOffset)
{
    // Only at offset 0 does the cursor's screen row equal the visible row used below.
    if (Screen::resolvedViewOffset(&terminal, viewOffset) != 0)
        return std::nullopt;
    const Screen::State& screen = *terminal.activeScreen();
    if (screen.cursorRow < 0 || static_cast<std::size_t>(screen.cursorRow) >= projection.lines.size())
        return std::nullopt;
    // The block's caret comes first, as it can point between characters inside the block, which
    // cell boundaries cannot express.
    if (std::optional<std::uint32_t> inBlock = blockCaret(projection, screen.cursorRow, screen.cursorColumn))
        return inBlock;
    return positionInProjection(projection, screen.cursorRow, screen.cursorColumn, 0);
}

} // namespace Halcyrune::Accessibility

namespace Halcyrune::Selection {

std::optional<ProjectedSelection> selectionInProjection(const Accessibility::TextProjection& projection,
    const SelectionState& selection, int historyRows, int viewOffset)
{
    if (!selection.active || projection.lines.empty())
        return std::nullopt;
    int startRow = selection.anchorRow;
    int startColumn = selection.anchorColumn;
    int startLetter = selection.startLetter;
    int endRow = selection.headRow;
    int endColumn = selection.headColumn;
    int endLetter = selection.endLetter;
    // Puts a selection made backwards into reading order. Its letter offsets are dropped, so it is
    // measured in whole cells.
    if (endRow < startRow || (endRow == startRow && endColumn < startColumn)) {
        std::swap(startRow, endRow);
        std::swap(startColumn, endColumn);
        startLetter = endLetter = 0;
    }
    const int rows = static_cast<int>(projection.lines.size());
    // The reverse of the projector's row conversion: with 100 history rows and offset 10, buffer
    // row 95 is visible row 5.
    const int first = startRow + viewOffset - historyRows;
    const int last = endRow + viewOffset - historyRows;
    if (last < 0 || first >= rows)
        return std::nullopt;
    // A selection starting above the view begins at the text's start, and one ending below it
    // stops at the end of the last row.
    const std::optional<std::uint32_t> start = first < 0
        ? Accessibility::positionInProjection(projection, 0, 0, 0)
        : Accessibility::positionInProjection(projection, first, startColumn, startLetter);
    std::optional<std::uint32_t> end;
    if (last >= rows)
        end = Accessibility::positionInProjection(projection, rows - 1, projection.columns, 0);
    else if (endLetter > 0)
        end = Accessibility::positionInProjection(projection, last, endColumn, endLetter);
    else
        end = Accessibility::positionInProjection(projection, last, std::min(endColumn, projection.columns - 1) + 1, 0);
    if (!start || !end || *end < *start)
        return std::nullopt;
    // The length may be 0, for instance when only blank cells past the trimmed text are selected.
    return ProjectedSelection {*start, *end - *start};
}

} // namespace Halcyrune::Selection
