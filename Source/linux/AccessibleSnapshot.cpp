/*
 * Turns the visible rows of a terminal into a self-contained snapshot and answers text, selection
 * and geometry queries from it. Building starts from a projection of the rows whose positions are
 * UTF-16 offsets; these are converted to code point offsets through a sorted table that exists
 * only while building. The cell tables are filled next, then the caret and the selection, and the
 * text is moved in last. The queries read nothing but the snapshot and their arguments, so they
 * need no terminal; only the break attributes are cached, in a vector the caller owns.
 */
#include "linux/AccessibleSnapshot.h"

#include <pango/pango.h>

#include <algorithm>
#include <cmath>

#include "screen/RowViews.h"
#include "selection/SelectionEngine.h"
#include "selection/TextProjection.h"
#include "text/TextStores.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux::Accessibility {

namespace {

bool onAlternate(const Terminal& terminal)
{
    return terminal.activeMode() != ScreenMode::primary;
}

// A cell that carries on the character begun to its left or above: the right part of a wide
// character, or a cell of a sized block other than its first row.
bool continuesCharacter(const Cell& cell)
{
    return isMulticellContinuation(cell)
        || (PenFields::textSizeSlot.get(cell.pen.sizing) != 0 && PenFields::blockRow.get(cell.pen.face) > 0);
}

// The selection engine reads buffer rows: history first on the primary screen, the screen rows alone
// on the alternate one.
const Cell& bufferCell(const Terminal& terminal, int row, int column)
{
    // On the alternate screen the engine's row 0 is the first screen row, so the history is added
    // back: with 500 history rows, row 3 is read at 503. On the primary screen the two numberings
    // agree.
    const int absolute = onAlternate(terminal) ? Screen::historyRowCount(terminal) + row : row;
    const Cell* cell = Screen::absoluteCell(&terminal, absolute, column);
    return cell ? *cell : defaultBlankCell;
}

std::uint32_t selectionCellAt(void* context, int row, int column)
{
    return bufferCell(*static_cast<const Terminal*>(context), row, column).codePoint;
}

std::uint16_t selectionAttributesAt(void* context, int row, int column)
{
    return bufferCell(*static_cast<const Terminal*>(context), row, column).pen.flags.raw();
}

// The first character whose UTF-16 offset is not below `units`.
std::uint32_t characterAtUnits(const std::vector<std::uint32_t>& characterUnits, std::uint32_t units)
{
    // An offset inside a surrogate pair goes to the character after it: with units 0, 1, 3, the
    // offset 2 gives character 2. An offset past the last entry gives the table's size.
    return static_cast<std::uint32_t>(
        std::lower_bound(characterUnits.begin(), characterUnits.end(), units) - characterUnits.begin());
}

// Which character each cell begins, and which cells each character covers.
void placeCharacters(const Terminal& terminal, int viewOffset, Snapshot& out)
{
    const int columns = out.columns;
    // Each row has one entry more than it has columns, so that first[column + 1] can be read for
    // the last column too.
    const std::size_t stride = static_cast<std::size_t>(columns) + 1;
    // The entry past the last character gets a cell as well, which lets getExtents answer for the
    // offset at the end of the text.
    out.characterCells.assign(out.characterBytes.size(), CharacterCell {});
    const int view = Screen::resolvedViewOffset(&terminal, viewOffset);
    for (int row = 0; row < out.rows; ++row) {
        const Screen::ResolvedRow cells = Screen::resolveVisibleRow(&terminal, view, row);
        const auto cellAt = [&](int column) -> const Cell& {
            // A row may be absent or hold fewer cells than the screen is wide; the rest reads as
            // blank.
            return cells.cells && column < cells.length ? cells.cells[column] : defaultBlankCell;
        };
        const std::uint32_t* const first = &out.cellCharacters[static_cast<std::size_t>(row) * stride];
        int textEnd = 0;
        for (int column = 0; column < columns; ++column) {
            const std::uint32_t begins = first[column];
            const std::uint32_t next = first[column + 1];
            // Equal entries mean that no character begins in this cell. Continuation cells are
            // skipped because the span below already counts them: a wide character at column 4 is
            // stored once, with width 2.
            if (begins >= next || continuesCharacter(cellAt(column)))
                continue;
            int spanEnd = column + 1;
            while (spanEnd < columns && continuesCharacter(cellAt(spanEnd)))
                ++spanEnd;
            // A cell may hold several code points, such as a letter with combining marks; all of
            // them get the same cells.
            for (std::uint32_t character = begins; character < next && character < out.characterCells.size(); ++character)
                out.characterCells[character] = {row, column, spanEnd - column};
            textEnd = spanEnd;
        }
        // The offset at the row's end gets one cell just after the last character placed, or
        // column 0 in a row without any. After a full row that column equals the column count, one
        // past the grid.
        const std::uint32_t rowEnd = first[columns];
        if (rowEnd < out.characterCells.size())
            out.characterCells[rowEnd] = {row, textEnd, 1};
    }
}

void placeSelection(const Terminal& terminal, int viewOffset, const SelectionState& selection,
    const Halcyrune::Accessibility::TextProjection& projection, const std::vector<std::uint32_t>& characterUnits,
    Snapshot& out)
{
    // Must match the numbering of bufferCell: on the alternate screen the engine knows the screen
    // rows alone, so no history is counted.
    const int history = onAlternate(terminal) ? 0 : Screen::historyRowCount(terminal);
    SelectionBounds bounds;
    // The callbacks take a plain void pointer, hence the cast; they turn it back into a const
    // terminal and only read.
    auto* context = const_cast<Terminal*>(&terminal);
    if (!Selection::getBoundsWide(&selection, history + terminal.rows, terminal.columns, selectionCellAt, context,
            selectionAttributesAt, context, &bounds, nullptr, nullptr))
        return;
    // The bounds the engine resolved replace the raw anchor and head in a copy, so that the
    // projection is asked about the resolved range and the caller's selection stays as it was.
    SelectionState widened = selection;
    widened.active = 1;
    widened.anchorRow = bounds.startRow;
    widened.anchorColumn = bounds.startColumn;
    widened.headRow = bounds.endRow;
    widened.headColumn = bounds.endColumn;
    widened.startLetter = bounds.startLetter;
    widened.endLetter = bounds.endLetter;
    const std::optional<Selection::ProjectedSelection> projected = Selection::selectionInProjection(
        projection, widened, history, Screen::resolvedViewOffset(&terminal, viewOffset));
    if (!projected)
        return;
    // Start and length are in UTF-16 units. With characters at units 0, 1 and 3, a start of 1 and
    // a length of 2 select character 1 alone.
    out.selectionStart = characterAtUnits(characterUnits, projected->start);
    out.selectionEnd = characterAtUnits(characterUnits, projected->start + projected->length);
    // A range that covers no whole character is stored as 0 and 0, the one form an empty selection
    // has.
    if (out.selectionEnd <= out.selectionStart)
        out.selectionStart = out.selectionEnd = 0;
}

bool isBoundary(const PangoLogAttr& attribute, Granularity granularity)
{
    switch (granularity) {
    case Granularity::character:
        return attribute.is_cursor_position;
    case Granularity::word:
        return attribute.is_word_start;
    case Granularity::sentence:
        return attribute.is_sentence_start;
    // getContentsAt finds these two by line feeds and does not ask here.
    case Granularity::line:
    case Granularity::paragraph:
        break;
    }
    return false;
}

void computeLogAttributes(const Snapshot& snapshot, std::vector<PangoLogAttr>& attributes)
{
    // Pango wants one attribute for each character and one more for the position after the last.
    attributes.assign(characterCount(snapshot) + 1, PangoLogAttr {});
    pango_get_log_attrs(snapshot.text.data(), static_cast<int>(snapshot.text.size()), -1, pango_language_get_default(),
        attributes.data(), static_cast<int>(attributes.size()));
}

} // namespace

Snapshot snapshot(const Terminal* terminal, int viewOffset, const SelectionState* selection)
{
    Snapshot out;
    if (!terminal || terminal->rows < 1 || terminal->columns < 1)
        return out;
    Halcyrune::Accessibility::TextProjection projection
        = Halcyrune::Accessibility::projectVisibleText(*terminal, viewOffset);
    const std::optional<std::uint32_t> caretUnits
        = Halcyrune::Accessibility::caretInProjection(projection, *terminal, viewOffset);
    out.rows = terminal->rows;
    out.columns = terminal->columns;

    std::vector<std::uint32_t> characterUnits;
    // Bytes plus one is the upper limit, reached when the text is all ASCII.
    out.characterBytes.reserve(projection.text.size() + 1);
    characterUnits.reserve(projection.text.size() + 1);
    std::uint32_t units = 0;
    for (std::size_t i = 0; i < projection.text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(projection.text[i]);
        // UTF-8 continuation bytes begin no character, so both tables get one entry per code
        // point.
        if (byte >= 0x80 && byte <= 0xBF)
            continue;
        out.characterBytes.push_back(i);
        characterUnits.push_back(units);
        // A lead byte from 0xF0 starts a four-byte sequence, which takes two UTF-16 units.
        // Sequences of 2, 4 and 1 bytes give byte offsets 0, 2, 6 and units 0, 1, 3; the closing
        // entries are then 7 and 4.
        units += byte >= 0xF0 ? 2 : 1;
    }
    out.characterBytes.push_back(projection.text.size());
    characterUnits.push_back(units);

    // Boundaries come in order, but under the first row of a run taller than a row: a forward walk
    // finds most, a search the rest.
    out.cellCharacters.resize(projection.cells.size());
    std::uint32_t character = 0;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < projection.cells.size(); ++i) {
        const std::uint32_t boundary = projection.cells[i].units;
        if (boundary < previous)
            character = characterAtUnits(characterUnits, boundary);
        while (character < characterUnits.size() && characterUnits[character] < boundary)
            ++character;
        out.cellCharacters[i] = character;
        previous = boundary;
    }
    // Reads the sizes of characterBytes and the entries of cellCharacters, so both have to be
    // complete by now.
    placeCharacters(*terminal, viewOffset, out);
    if (caretUnits)
        out.caret = characterAtUnits(characterUnits, *caretUnits);
    if (selection)
        placeSelection(*terminal, viewOffset, *selection, projection, characterUnits, out);
    // Moved last, since the selection above is still looked up in the projection.
    out.text = std::move(projection.text);
    return out;
}

std::uint32_t characterCount(const Snapshot& snapshot)
{
    return snapshot.characterBytes.empty() ? 0 : static_cast<std::uint32_t>(snapshot.characterBytes.size() - 1);
}

std::string getContents(const Snapshot& snapshot, std::uint32_t start, std::uint32_t end)
{
    const std::uint32_t count = characterCount(snapshot);
    const std::uint32_t s = std::min(start, count);
    // An end before the start gives an empty range, and an end past the text is cut: of 5
    // characters, 3 to 9 becomes 3 to 5.
    const std::uint32_t e = std::min(count, std::max(s, end));
    if (s == e)
        return {};
    const std::uint64_t from = snapshot.characterBytes[s];
    return snapshot.text.substr(from, snapshot.characterBytes[e] - from);
}

ContentsAt getContentsAt(
    const Snapshot& snapshot, std::vector<PangoLogAttr>& logAttributes, std::uint32_t offset, Granularity granularity)
{
    const std::uint32_t count = characterCount(snapshot);
    if (count == 0)
        return {};
    if (offset >= count)
        return {{}, count, count};
    ContentsAt out;
    if (granularity == Granularity::line || granularity == Granularity::paragraph) {
        const auto isLineFeed = [&](std::uint32_t character) {
            return snapshot.text[snapshot.characterBytes[character]] == '\n';
        };
        out.start = offset;
        // A line feed belongs to the line it ends. In "ab\ncd" offsets 0 to 2 all give 0 to 3,
        // line feed included, and offset 4 gives 3 to 5.
        while (out.start > 0 && !isLineFeed(out.start - 1))
            --out.start;
        out.end = offset;
        while (out.end < count && !isLineFeed(out.end))
            ++out.end;
        out.end = std::min(out.end + 1, count);
    } else {
        // Only the size is compared, so attributes of another text of equal length would be taken
        // as valid; this is why the caller has to empty the cache when the text changes.
        if (logAttributes.size() != count + 1)
            computeLogAttributes(snapshot, logAttributes);
        out.start = offset;
        // A unit runs from one start to the next, so a word keeps the blanks after it: in "cat
        // file" offset 1 gives "cat " as 0 to 4. Without an earlier start the walk ends at 0.
        while (out.start > 0 && !isBoundary(logAttributes[out.start], granularity))
            --out.start;
        // Starting one past the offset keeps the unit from being empty when the offset itself is a
        // boundary.
        out.end = offset + 1;
        while (out.end < count && !isBoundary(logAttributes[out.end], granularity))
            ++out.end;
    }
    out.text = getContents(snapshot, out.start, out.end);
    return out;
}

std::uint32_t getCaretPosition(const Snapshot& snapshot)
{
    return snapshot.caret;
}

std::optional<TextRange> getSelection(const Snapshot& snapshot)
{
    if (snapshot.selectionStart >= snapshot.selectionEnd)
        return std::nullopt;
    return TextRange {snapshot.selectionStart, snapshot.selectionEnd - snapshot.selectionStart};
}

std::optional<Rendering::Rect<float>> getExtents(
    const Snapshot& snapshot, const CellPlacement& placement, std::uint32_t start, std::uint32_t end)
{
    const std::uint32_t count = characterCount(snapshot);
    // A start equal to the count is allowed, because characterCells has an entry for the end of
    // the text.
    if (end < start || start > count || snapshot.characterCells.empty())
        return std::nullopt;
    end = std::min(end, count);
    const CharacterCell& at = snapshot.characterCells[start];
    int left = at.column;
    // Right begins at the left edge, not past the cell, so an empty range keeps zero width.
    int right = at.column;
    int top = at.row;
    int bottom = at.row + 1;
    // The result is one box around all the cells. For characters at row 0, column 3 and row 1,
    // column 0, it spans columns 0 to 3 of both rows, cells outside the range included.
    for (std::uint32_t character = start; character < end; ++character) {
        const CharacterCell& cell = snapshot.characterCells[character];
        left = std::min(left, cell.column);
        right = std::max(right, cell.column + cell.width);
        top = std::min(top, cell.row);
        bottom = std::max(bottom, cell.row + 1);
    }
    const Rendering::Size<float> size = placement.cellSize;
    return Rendering::Rect<float> {placement.origin.x + static_cast<float>(left) * size.width,
        placement.origin.y + static_cast<float>(top) * size.height, static_cast<float>(right - left) * size.width,
        static_cast<float>(bottom - top) * size.height};
}

std::optional<std::uint32_t> getOffset(const Snapshot& snapshot, const CellPlacement& placement, float x, float y)
{
    const float column = (x - placement.origin.x) / placement.cellSize.width;
    const float row = (y - placement.origin.y) / placement.cellSize.height;
    // A cell size of zero yields an infinity or NaN, which is refused here. The range is checked
    // before the casts, so these get only values that fit and round down to the cell.
    if (!std::isfinite(column) || !std::isfinite(row) || column < 0 || row < 0
        || column >= static_cast<float>(snapshot.columns) || row >= static_cast<float>(snapshot.rows))
        return std::nullopt;
    const int c = static_cast<int>(column);
    const int r = static_cast<int>(row);
    // The stride is columns + 1, as in placeCharacters: with 80 columns, row 2, column 5 is entry
    // 167.
    const std::size_t index = static_cast<std::size_t>(r) * (static_cast<std::size_t>(snapshot.columns) + 1)
        + static_cast<std::size_t>(c);
    if (index >= snapshot.cellCharacters.size())
        return std::nullopt;
    std::uint32_t offset = snapshot.cellCharacters[index];
    // A cell under the first row of a character taller than a row begins where the cell above it
    // does: the walk back looks for that character on its own row.
    int ownRow = r;
    if (offset < snapshot.characterCells.size())
        ownRow = std::min(ownRow, snapshot.characterCells[offset].row);
    // Steps back while the character before also covers this column. If character 7 is wide and
    // covers columns 4 and 5, a point in column 5 finds entry 8 and returns to 7. Code points
    // sharing a cell lead to the first of them.
    while (offset > 0 && offset - 1 < snapshot.characterCells.size()) {
        const CharacterCell& previous = snapshot.characterCells[offset - 1];
        if (previous.row != ownRow || c < previous.column || c > previous.column + previous.width - 1)
            break;
        --offset;
    }
    return offset;
}

} // namespace Halcyrune::Linux::Accessibility
