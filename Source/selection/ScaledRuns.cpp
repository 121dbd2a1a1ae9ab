// A proportional run drawn at a scale above 1 covers scale rows, and every row repeats the run's
// anchor. Copying gives its letters once: those whose columns any of the run's rows selects, in order,
// as the text of the first of the run's cells that the copy reaches.

#include <algorithm>

#include "selection/BoundContext.h"
#include "text/TextStores.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

const TextSizeSpec* scaledRunSpec(BoundContext& bound, int row, int column)
{
    const Cell& cell = bound.cell(row, column);
    const TextSizeSpec* textSize = bound.terminal->textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
    if (!textSize || !textSize->proportional || textSize->scale < 2 || !bound.loadRun(row, column))
        return nullptr;
    return textSize;
}

ScaledRunCell scaledRunOrigin(BoundContext& bound, int row, int column)
{
    const int band = PenFields::blockRow.get(bound.cell(row, column).pen.face);
    bound.loadRun(row, column);
    return {row - band, std::max(bound.runOrigin, 0)};
}

std::pair<int, int> scaledRunLetterColumns(const BoundContext& bound, int letter)
{
    const auto& columns = bound.letterColumns;
    const int offset = columns[static_cast<std::size_t>(letter)];
    const int next = static_cast<std::size_t>(letter) + 1 < columns.size() ? columns[static_cast<std::size_t>(letter) + 1]
                                                                          : offset;
    return {offset, std::max(offset + bound.runScale, next) - 1};
}

namespace {

// The letters and their columns of the run memoised now, kept while other rows are read.
struct RunLetters {
    std::vector<std::uint32_t> letters;
    std::vector<std::pair<int, int>> columns;

    explicit RunLetters(const BoundContext& bound)
        : letters(bound.runLetters.begin(), bound.runLetters.end())
    {
        for (std::size_t i = 0; i < letters.size(); ++i)
            columns.push_back(scaledRunLetterColumns(bound, static_cast<int>(i)));
    }

    // The index of the first letter placed at or after the offset.
    int firstAt(int offset) const
    {
        const auto at = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first >= offset; });
        return static_cast<int>(at - columns.begin());
    }
};

// Marks the run's letters selected on the rows of the run; the cell where the first selected letter is
// met in reading order is where the run's text goes.
ScaledRunCell markLetters(
    BoundContext& bound, ScaledRunCell origin, int scale, const RunLetters& run, std::vector<std::uint8_t>& marked)
{
    ScaledRunCell textCell {-1, -1};
    marked.assign(run.letters.size(), 0);
    const SelectionBounds* bounds = bound.bounds;
    if (!bounds)
        return textCell;
    for (int row = std::max(origin.row, bounds->startRow); row < origin.row + scale && row <= bounds->endRow; ++row) {
        // The columns the composers copy on the row.
        const std::optional<ColumnSpan> span
            = rowSpan(bounds, bound.mode, row, bound.terminal->columns, cellAt, &bound, nullptr, nullptr);
        if (!span)
            continue;
        const int low = span->first - origin.column;
        const int high = span->last - origin.column;
        // A character selection starting or ending inside the run's cells starts or ends between letters.
        int from = 0;
        int to = static_cast<int>(run.letters.size());
        if (bound.mode == SelectionMode::character) {
            if (row == bounds->startRow && bounds->startLetter > 0)
                from = run.firstAt(bounds->startColumn - origin.column) + bounds->startLetter;
            if (row == bounds->endRow && bounds->endLetter > 0)
                to = std::min(to, run.firstAt(bounds->endColumn - origin.column) + bounds->endLetter);
        }
        for (int letter = std::max(from, 0); letter < to; ++letter) {
            const auto [first, last] = run.columns[static_cast<std::size_t>(letter)];
            if (last < low || first > high)
                continue;
            if (textCell.row < 0)
                textCell = {row, origin.column + std::max(first, low)};
            marked[static_cast<std::size_t>(letter)] = 1;
        }
    }
    return textCell;
}

} // namespace

void scaledRunLettersAt(BoundContext& bound, ScaledRunCell origin, std::vector<std::uint8_t>& marked)
{
    if (!scaledRunSpec(bound, origin.row, origin.column)) {
        marked.clear();
        return;
    }
    const RunLetters run(bound);
    markLetters(bound, origin, bound.runScale, run, marked);
}

TextCell scaledRunCopyText(BoundContext& bound, int row, int column)
{
    TextCell out;
    out.codePoint = bound.cell(row, column).codePoint;
    out.useText = 1;
    out.selectionCut = 1;
    const ScaledRunCell origin = scaledRunOrigin(bound, row, column);
    if (origin.row != bound.scaledOriginRow || origin.column != bound.scaledOriginColumn) {
        bound.scaledOriginRow = origin.row;
        bound.scaledOriginColumn = origin.column;
        bound.scaledText.clear();
        bound.scaledTextRow = bound.scaledTextColumn = -1;
        if (scaledRunSpec(bound, origin.row, origin.column)) {
            const RunLetters run(bound);
            std::vector<std::uint8_t> marked;
            const ScaledRunCell textCell = markLetters(bound, origin, bound.runScale, run, marked);
            if (!bound.bounds && origin.row >= 0)
                marked.assign(run.letters.size(), 1); // no selection: the whole run at its origin
            for (std::size_t i = 0; i < marked.size(); ++i)
                if (marked[i])
                    bound.scaledText.push_back(run.letters[i]);
            bound.scaledTextRow = bound.bounds ? textCell.row : origin.row;
            bound.scaledTextColumn = bound.bounds ? textCell.column : origin.column;
        }
    }
    if (row == bound.scaledTextRow && column == bound.scaledTextColumn && !bound.scaledText.empty())
        out.text = bound.scaledText;
    else
        out.skip = 1;
    return out;
}

} // namespace Halcyrune::Selection
