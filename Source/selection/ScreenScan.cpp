/*
 * Turns the screen's cells into text one logical line at a time, runs the regex over it and maps
 * byte offsets back to positions in the line. begin and capturePrefix fill flat arrays of rows,
 * cells and code points, so step needs no terminal. step works from the bottom line upwards, and
 * visitMatch counts each match and decides whether to store it. begin must come first, then
 * capturePrefix until prefixCopied holds, then step until it returns false. replay and locate
 * rewind only the matching state, so the same copies serve another run of step.
 */
#include "selection/ScreenScan.h"

#include <algorithm>

#include "screen/CellText.h"
#include "screen/HistoryClearing.h"
#include "screen/LineStore.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::Search {

using Screen::LogicalPosition;

// The line store fields stay 0 unless screen 0 is active and has a store, so history changes do
// not alter a stamp read on the other screen.
ScreenStamp ScreenStamp::read(const Terminal& terminal)
{
    ScreenStamp stamp;
    stamp.contentSerial = terminal.grid ? terminal.grid->writeCount : 0;
    if (terminal.activeScreenIndex == 0 && terminal.lineStore) {
        const Screen::LineStore& store = *terminal.lineStore;
        stamp.lineEnd = store.nextNumber;
        stamp.oldestSerial = store.oldestIndex();
        stamp.serialEnd = store.endIndex;
    }
    stamp.layoutRevision = terminal.bufferRowEpoch;
    stamp.historyEpoch = terminal.historyEpoch;
    stamp.rows = terminal.rows;
    stamp.columns = terminal.columns;
    stamp.screenIndex = terminal.activeScreenIndex;
    return stamp;
}

// Returns a position whose line is left at its default when the row cannot be captured, a scope
// end no longer resolves exactly, the ends are reversed, or the row is out of scope. visitMatch
// drops the matches of such lines.
LogicalPosition ScreenScan::scopedPosition(const Terminal& terminal, int absoluteRow) const
{
    LogicalPosition none;
    none.buffer = Screen::activeBuffer(terminal);
    const Screen::PositionResult captured = Screen::capturePosition(terminal, absoluteRow, 0, 0);
    if (!captured)
        return none;
    if (!m_scope)
        return *captured;
    const Screen::LocationResult start = Screen::resolvePosition(terminal, m_scope->start, Screen::RevisionCheck::exact);
    const Screen::LocationResult end = Screen::resolvePosition(terminal, m_scope->end, Screen::RevisionCheck::exact);
    if (!start || !end || end->row < start->row)
        return none;
    // A scope can begin partway through a line whose first row lies above it. With a scope from
    // row 12 and a line starting at row 10, the row test fails for row 10, but the line equals the
    // scope's start line and is kept.
    const bool namedLine = captured->line == m_scope->start.line || captured->line == m_scope->end.line;
    if (namedLine || (absoluteRow >= start->row && absoluteRow <= end->row))
        return *captured;
    return none;
}

void ScreenScan::begin(
    const Terminal& terminal, const std::optional<Scope>& scope, const std::optional<LogicalPosition>& origin)
{
    m_stamp = ScreenStamp::read(terminal);
    m_prefixRows.clear();
    m_screenRows.clear();
    m_cells.clear();
    m_textRefs.clear();
    m_codePoints.clear();
    // Cached clusters point into m_codePoints, which was just emptied. Raising the generation
    // makes every older entry stale without clearing the map; when the counter wraps to 0 the map
    // is cleared, since an old entry could otherwise carry a reused number.
    if (++m_generation == 0) {
        m_storedText.clear();
        m_generation = 1;
    }
    m_scope = scope;
    m_prefixNext = m_prefixEnd = m_prefixStart = 0;
    m_prefixPosition = {};
    m_hasOrigin = false;
    m_originRow = -1;
    m_originOffset = 0;
    m_replay = false;
    m_windowFirst = m_windowEnd = 0;
    m_firstPassCounts.clear();
    m_target.reset();
    m_targetOrdinal = -1;
    m_targetFound = false;
    restart();
    if (!terminal.grid)
        return;
    const CellGrid& grid = *terminal.grid;

    const bool primary = terminal.activeScreenIndex == 0;
    const int history = primary ? Screen::historyRowCount(terminal) : 0;
    m_firstRow = history;
    bool hasPrefix = false;
    if (primary && terminal.lineStore && history > 0) {
        const std::optional<Screen::LineStore::LineRun> open = terminal.lineStore->openLine();
        if (open && open->count > 0) {
            // Held as store indices, not row numbers, because rows may be dropped from the front
            // of the history between batches, which shifts row numbers.
            m_prefixStart = m_prefixNext = terminal.lineStore->oldestIndex() + std::uint64_t(open->first);
            m_prefixEnd = m_prefixNext + std::uint64_t(open->count);
            m_firstRow = open->first;
            // Taken now rather than in capturePrefix, so that all line positions come from the
            // same state of the terminal.
            m_prefixPosition = scopedPosition(terminal, open->first);
            hasPrefix = true;
        }
    }

    const int rows = std::min(terminal.rows, grid.rowCount);
    const int columns = std::min(terminal.columns, grid.columnCount);
    m_screenRows.reserve(std::size_t(std::max(rows, 0)));
    // With a prefix, the first screen row continues a history line and must not get a position of
    // its own; the line's position sits on the first prefix row.
    bool previousContinues = hasPrefix;
    for (int r = 0; r < rows; ++r) {
        const std::span<const Cell> cells = grid.rowCells(r);
        const int width = cells.empty() ? 0 : std::clamp(grid.rowContentWidth(r), 0, columns);
        LogicalPosition position;
        position.buffer = Screen::activeBuffer(terminal);
        if (!previousContinues)
            position = scopedPosition(terminal, history + r);
        Row row;
        copyRow(row, terminal, cells.data(), width, position);
        row.continues = (grid.rowMetaAt(r).flags & RowFlag::wrapped) != 0 ? 1 : 0;
        previousContinues = row.continues != 0;
        m_screenRows.push_back(row);
    }
    if (!m_screenRows.empty())
        m_screenRows.back().continues = 0;

    if (origin) {
        m_hasOrigin = true;
        m_originOffset = origin->offset;
        const Screen::LocationResult at = Screen::resolvePosition(terminal, *origin, Screen::RevisionCheck::exact);
        // Made relative to the first copied row so that it compares directly with rowAt indices.
        // If the open line starts at row 97 and has 3 history rows, an origin at row 102 becomes
        // 5, which is screen row 2. An origin that does not resolve gives -1, which puts every
        // line below it.
        m_originRow = at ? std::int64_t(at->row) - m_firstRow : -1;
    }
}

// Appends the row's cells to m_cells and one TextRef per cell to m_textRefs, so both share an
// index. Trailing unwritten cells are trimmed first; a null cell pointer gives an empty row.
void ScreenScan::copyRow(
    Row& row, const Terminal& terminal, const Cell* cells, int count, const LogicalPosition& position)
{
    int n = cells ? std::max(count, 0) : 0;
    while (n > 0 && Screen::isUnwrittenCell(cells[n - 1]))
        --n;
    row.firstCell = m_cells.size();
    row.cellCount = n;
    row.position = position;
    for (int i = 0; i < n; ++i) {
        const Cell& cell = cells[i];
        TextRef text;
        const bool sized = PenFields::textSizeSlot.get(cell.pen.sizing) != 0;
        const std::uint16_t id = textRefID(cell);
        // Cells that merely repeat a glyph placed elsewhere add no text, or a match would see the
        // same letters several times.
        if (isMulticellContinuation(cell) || (sized && PenFields::blockRow.get(cell.pen.face) != 0)) {
            text.noText = 1;
        } else if (sized || id != 0) {
            // Resolved now, while the terminal's stores can be read; a cluster met again reuses its copy.
            const bool anchor = isRunTextAnchor(&terminal, cell);
            // The anchor bit is part of the key because a cell's run text is looked up by cell,
            // and the same id may be met on anchor and other cells. Id 5 gives 5 on an ordinary
            // cell and 65541 on an anchor.
            const std::uint32_t key = (std::uint32_t(anchor) << 16) | id;
            const auto cached = id != 0 ? m_storedText.find(key) : m_storedText.end();
            if (cached != m_storedText.end() && cached->second.generation == m_generation) {
                text = cached->second.text;
            } else {
                text.start = std::uint32_t(m_codePoints.size());
                text.stored = 1;
                const std::span<const std::uint32_t> run = runTextCodePoints(&terminal, cell);
                if (!run.empty()) {
                    m_codePoints.insert(m_codePoints.end(), run.begin(), run.end());
                } else {
                    // Run text is preferred, then the stored cluster, up to 16 code points; a
                    // count of -1 falls back to the code points held in the cell itself.
                    std::uint32_t gathered[16];
                    int gatheredCount = id != 0 ? cellStoredClusterCodePoints(terminal, cell, gathered, 16) : -1;
                    if (gatheredCount < 0) {
                        gatheredCount = 0;
                        if (cell.codePoint != 0)
                            gathered[gatheredCount++] = cell.codePoint;
                        if (hasExtraCodePoint(cell) && cell.extraCodePoint != 0)
                            gathered[gatheredCount++] = cell.extraCodePoint;
                    }
                    m_codePoints.insert(m_codePoints.end(), gathered, gathered + gatheredCount);
                }
                text.count = std::uint32_t(m_codePoints.size()) - text.start;
                if (id != 0)
                    m_storedText[key] = StoredEntry {text, m_generation};
            }
        }
        m_cells.push_back(cell);
        m_textRefs.push_back(text);
    }
}

// Copies whole lines until about prefixBatchCells cells are done, so a call may overshoot by one
// line. True means the copy is still good, not that it is complete; false means the terminal has
// changed too much to go on.
bool ScreenScan::capturePrefix(const Terminal& terminal)
{
    if (m_prefixNext >= m_prefixEnd)
        return true;
    const Screen::LineStore* store = terminal.lineStore.get();
    // The lock may have been released since begin, so the layout, the screen and the remaining
    // index range are checked again before the store is read. Rows added after m_prefixEnd do no
    // harm.
    if (!store || terminal.bufferRowEpoch != m_stamp.layoutRevision || terminal.activeScreenIndex != 0
        || terminal.rows != m_stamp.rows || terminal.columns != m_stamp.columns || store->endIndex < m_prefixEnd
        || m_prefixNext < store->oldestIndex())
        return false;
    int copied = 0;
    while (m_prefixNext < m_prefixEnd && copied < prefixBatchCells) {
        const Screen::ScrollLine* line = Screen::scrollbackLine(&terminal, int(m_prefixNext - store->oldestIndex()));
        if (!line || (line->length > 0 && !line->cells))
            return false;
        LogicalPosition position;
        if (m_prefixNext == m_prefixStart)
            position = m_prefixPosition;
        Row row;
        copyRow(row, terminal, line->cells, line->length, position);
        row.continues = 1;
        m_prefixRows.push_back(row);
        // An empty line counts as one cell, so a long run of empty lines still ends the batch.
        copied += std::max(line->length, 1);
        ++m_prefixNext;
    }
    return true;
}

void ScreenScan::restart()
{
    m_hits.clear();
    m_lineResults.clear();
    m_lineStarts.clear();
    m_linesCollected = false;
    m_line = -1;
    m_lineOpen = false;
    m_matchesSoFar = 0;
    m_skipped = 0;
    m_skippedInLine = 0;
}

// Needs a finished pass: its match count per line is saved before restart clears m_lineResults,
// and visitMatch uses the counts to number matches from the bottom.
void ScreenScan::replay(std::uint64_t firstOrdinal, std::uint64_t endOrdinal)
{
    m_firstPassCounts.clear();
    for (const LineResult& line : m_lineResults)
        m_firstPassCounts.push_back(line.matches);
    m_replay = true;
    m_windowFirst = firstOrdinal;
    m_windowEnd = endOrdinal;
    m_target.reset();
    m_targetOrdinal = -1;
    m_targetFound = false;
    restart();
}

void ScreenScan::locate(const Hit& target)
{
    // The empty window stores no hits, while visitMatch still compares each match with the target.
    // The target is set afterwards because replay resets it.
    replay(0, 0);
    m_target = target;
}

void ScreenScan::startLine()
{
    m_text.clear();
    m_ordinals.clear();
    m_blankRuns.clear();
    m_nonBlank.clear();
    m_nonBlankCount = 0;
    m_blankRun = 0;
    m_storeAttempts = 0;
    m_nextRow = m_lineStarts[std::size_t(m_line)];
    m_nextColumn = 0;
    LineResult result;
    result.position = rowAt(m_nextRow).position;
    result.firstHit = m_hits.size();
    m_lineResults.push_back(result);
    m_lineOpen = true;
}

void ScreenScan::finishLine()
{
    LineResult& line = m_lineResults.back();
    const auto first = std::ptrdiff_t(line.firstHit);
    const auto stored = std::ptrdiff_t(line.storedHits);
    // The store is a ring once the line overflowed it: bring the oldest kept hit to the front, then put the
    // line's last match first.
    if (stored > 0 && m_storeAttempts > line.storedHits)
        std::rotate(m_hits.begin() + first, m_hits.begin() + first + std::ptrdiff_t(m_storeAttempts % line.storedHits),
            m_hits.begin() + first + stored);
    // With room for 4 and 6 matches, the slots hold 5, 6, 3, 4. Rotating by 6 % 4 = 2 gives 3, 4,
    // 5, 6, and reversing gives 6, 5, 4, 3.
    std::reverse(m_hits.begin() + first, m_hits.begin() + first + stored);
    m_matchesSoFar += line.matches;
    m_lineOpen = false;
    --m_line;
}

// Returns true while work remains, including when the prefix is not yet copied, and false once the
// top line is done. The budget bounds the cells read per call, not the time the regex takes on a
// line.
bool ScreenScan::step(const Screen::ScrollSearch::CompiledRegex& program, Unicode::NormalizationForm form)
{
    if (m_prefixNext < m_prefixEnd)
        return true;
    if (!m_linesCollected) {
        m_linesCollected = true;
        m_lineStarts.clear();
        const std::uint64_t rows = rowCount();
        for (std::uint64_t i = 0; i < rows; ++i)
            if (i == 0 || !rowAt(i - 1).continues)
                m_lineStarts.push_back(i);
        m_line = std::int64_t(m_lineStarts.size()) - 1;
    }
    if (m_line < 0)
        return false;

    int budget = stepCells;
    for (;;) {
        if (!m_lineOpen)
            startLine();
        const std::uint64_t end
            = std::size_t(m_line) + 1 < m_lineStarts.size() ? m_lineStarts[std::size_t(m_line) + 1] : rowCount();
        while (m_nextRow < end) {
            const Row& row = rowAt(m_nextRow);
            while (m_nextColumn < row.cellCount) {
                // m_nextRow, m_nextColumn and the text gathered so far are kept, so the next call
                // resumes at this cell.
                if (budget == 0)
                    return true;
                --budget;
                const std::size_t index = std::size_t(row.firstCell) + std::size_t(m_nextColumn);
                const Cell& cell = m_cells[index];
                const TextRef& ref = m_textRefs[index];
                std::string_view text;
                if (ref.stored)
                    text = Screen::ScrollSearch::codePointSearchText(
                        std::span<const std::uint32_t>(m_codePoints.data() + ref.start, ref.count), form, m_scratch);
                else if (!ref.noText)
                    text = Screen::ScrollSearch::cellSearchText(nullptr, &cell, form, m_scratch)
                               .value_or(std::string_view());
                const bool nonBlank = !Screen::isUnwrittenCell(cell);
                for (const char byte : text) {
                    m_text += byte;
                    // The three arrays run parallel to the bytes of m_text, so a multi-byte
                    // character repeats its cell's values and any match offset finds its cell.
                    m_ordinals.push_back(m_nonBlankCount);
                    // A written cell is where it is: only a blank cell lies some way into a gap.
                    m_blankRuns.push_back(nonBlank ? 0 : m_blankRun);
                    m_nonBlank.push_back(nonBlank ? 1 : 0);
                }
                if (nonBlank) {
                    ++m_nonBlankCount;
                    // The run length restarts at each written cell and stops at 0xFFFF instead of
                    // wrapping in its 16 bits.
                    m_blankRun = 0;
                } else if (m_blankRun < 0xFFFF) {
                    ++m_blankRun;
                }
                ++m_nextColumn;
            }
            ++m_nextRow;
            m_nextColumn = 0;
        }
        Screen::ScrollSearch::forEachLineMatch(program, m_text, visitMatch, this);
        finishLine();
        if (m_line < 0)
            return false;
        if (budget == 0)
            return true;
    }
}

bool ScreenScan::visitMatch(void* context, std::size_t offset, std::size_t length)
{
    ScreenScan& scan = *static_cast<ScreenScan*>(context);
    if (length == 0 || offset + length > scan.m_text.size())
        return true;
    LineResult& line = scan.m_lineResults.back();
    if (line.position.line == 0)
        return true;
    const std::size_t last = offset + length - 1;
    const std::int32_t start = scan.m_ordinals[offset];
    // Positions count written cells only. For "ab", two blank cells read as spaces, then "cd", the
    // ordinals are 0, 1, 2, 2, 2, 3. A match of "b  c" spans 1 to 3 (end exclusive), while one of
    // the blanks alone gives 2 and 2 and is dropped.
    const std::int32_t end = scan.m_ordinals[last] + scan.m_nonBlank[last];
    if (start >= end)
        return true;
    ++line.matches;
    Hit hit;
    hit.position = line.position;
    hit.position.offset = line.position.offset + std::uint32_t(start);
    hit.position.excess = scan.m_blankRuns[offset];
    hit.end = std::int32_t(line.position.offset) + end;

    if (scan.m_replay) {
        const std::size_t lineIndex = scan.m_lineResults.size() - 1;
        const std::uint64_t firstPass
            = lineIndex < scan.m_firstPassCounts.size() ? scan.m_firstPassCounts[lineIndex] : line.matches;
        // Matches arrive left to right but are numbered from the bottom right. With 10 matches in
        // lower lines and 3 in this one, they get 12, 11 and 10; line.matches already includes the
        // current one.
        const std::uint64_t ordinal = scan.m_matchesSoFar + firstPass - line.matches;
        if (scan.m_target && *scan.m_target == hit) {
            scan.m_targetOrdinal = std::int64_t(ordinal);
            scan.m_targetFound = true;
        }
        if (ordinal < scan.m_windowFirst) {
            ++scan.m_skipped;
            // True when the window begins inside this line. A window from 11 over ordinals 10 to
            // 12 skips 10 and counts it as straddling.
            if (scan.m_windowFirst < scan.m_matchesSoFar + firstPass)
                ++scan.m_skippedInLine;
            return true;
        }
        if (ordinal >= scan.m_windowEnd)
            return true;
    } else if (scan.m_hasOrigin) {
        const std::uint64_t lineFirst = scan.m_lineStarts[std::size_t(scan.m_line)];
        const std::uint64_t lineEnd = std::size_t(scan.m_line) + 1 < scan.m_lineStarts.size()
            ? scan.m_lineStarts[std::size_t(scan.m_line) + 1]
            : scan.rowCount();
        // Lines starting below the origin's row are counted but not stored. In the origin's own
        // line, only matches starting after the origin are passed over; one starting exactly there
        // is kept.
        if (std::int64_t(lineFirst) > scan.m_originRow) {
            ++scan.m_skipped;
            return true;
        }
        if (std::int64_t(lineEnd) > scan.m_originRow && hit.position.offset > scan.m_originOffset) {
            ++scan.m_skipped;
            ++scan.m_skippedInLine;
            return true;
        }
    }

    if (line.firstHit >= hitLimit)
        return true;
    // Each line may use only what lower lines left over. With 16380 hits stored, 4 slots remain,
    // and later matches of the line overwrite its earliest, keeping those nearest the bottom.
    // finishLine restores the order.
    const std::uint64_t room = hitLimit - line.firstHit;
    if (line.storedHits < room) {
        scan.m_hits.push_back(hit);
        ++line.storedHits;
    } else {
        scan.m_hits[std::size_t(line.firstHit + scan.m_storeAttempts % room)] = hit;
    }
    ++scan.m_storeAttempts;
    return true;
}

} // namespace Halcyrune::Search
