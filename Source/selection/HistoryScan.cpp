/*
 * Searches a snapshot of the scrollback for regex matches, from the newest row back to the oldest.
 * After begin(), repeated calls of step() read regions from the back of the snapshot and hand
 * their rows to takeRow(), which turns cells into text plus per-byte offsets. A row that does not
 * wrap ends an older line, so its arrival sends the collected rows through flushLine() and
 * matchLine() to the callbacks. Lines this path cannot spell out are queued in m_deferred, and
 * scanHistoryLine() matches one such line against the live terminal with the same hit conversion.
 */
#include "selection/HistoryScan.h"

#include <algorithm>
#include <span>

#include "screen/HistoryClearing.h"
#include "screen/RowViews.h"
#include "vt/Terminal.h"

namespace Halcyrune::Search {

using Screen::formEntryLength;
using Screen::formEntryOffset;
using Screen::LineStore;

namespace {

// One assembled line as both paths match it.
struct LineMatch {
    std::string_view text;
    const std::int32_t* ordinals = nullptr;
    const std::uint8_t* nonBlank = nullptr;
    std::uint64_t line = 0;
    HistoryHitCallback onHit = nullptr;
    void* context = nullptr;
    bool stopped = false;
};

// Turns a byte match into cell offsets; returning false ends the matching. The end is exclusive:
// the last byte's ordinal, plus one if its cell was written. For the cells a, blank, blank, b the
// ordinals are 0 1 1 1, so a match on the two blanks gives start 1 and end 1 and is passed over,
// while a match on all four gives 0 to 2.
bool visitHistoryMatch(void* context, std::size_t offset, std::size_t length)
{
    LineMatch& match = *static_cast<LineMatch*>(context);
    if (length == 0 || offset + length > match.text.size())
        return true;
    const std::size_t last = offset + length - 1;
    const std::int32_t start = match.ordinals[offset];
    const std::int32_t end = match.ordinals[last] + match.nonBlank[last];
    if (start >= end)
        return true;
    if (!match.onHit(match.context, HistoryHit {match.line, start, end})) {
        match.stopped = true;
        return false;
    }
    return true;
}

// Never written: what trailing cells of a row are, and what offsets do not count.
inline bool isDefaultBlank(const Cell& cell)
{
    return cell.codePoint == 0 && cell.pen.flags.isEmpty() && cell.pen.foreground == defaultColor
        && cell.pen.background == defaultColor;
}

bool isSized(const Cell& cell)
{
    return PenFields::textSizeSlot.get(cell.pen.sizing) != 0;
}

// Bit 48 of the entry moves to bit 16 of the facts, directly above the length, so the length has
// to fit in the low 16 bits.
LineStore::RowFacts factsOfEntry(LineStore::FormEntry entry)
{
    return LineStore::RowFacts {std::uint32_t(formEntryLength(entry)) | (std::uint32_t((entry >> 48) & 1) << 16)};
}

} // namespace

// Keeps only a pointer to the snapshot, which must therefore outlive the scan. The row and text
// buffers are left as they are so that a new search reuses their capacity.
void HistoryScan::begin(const LineStore::Snapshot& snapshot, Screen::ScrollSearch::CompiledRegex program,
    Unicode::NormalizationForm form)
{
    m_snapshot = &snapshot;
    m_program = std::move(program);
    m_form = form;
    m_regionsRemaining = snapshot.regions.size();
    m_rowCount = 0;
    m_line = snapshot.endNumber;
    m_firstRowSeen = false;
    m_stopped = false;
    m_deferred.clear();
}

// Decodes a folded region into m_decoded and fills m_spans, oldest row first. It must run while
// the region's read gate is held. False means the entries do not add up or a row did not decode.
bool HistoryScan::readFoldedRegion(const LineStore::SnapshotRegion& region)
{
    const std::uint64_t rows = region.endIndex - region.firstIndex;
    if (region.firstIndex < region.blockFirstIndex || region.endIndex - region.blockFirstIndex > region.formEntryCount)
        return false;
    // The cells are summed first so that m_decoded grows at most once, before any span points into
    // it; growing it in the second loop would leave earlier spans dangling.
    std::size_t cells = 0;
    for (std::uint64_t k = 0; k < rows; ++k)
        cells += std::size_t(formEntryLength(region.formEntries[region.firstIndex - region.blockFirstIndex + k]));
    if (m_decoded.size() < cells)
        m_decoded.resize(cells);
    m_spans.clear();
    std::size_t at = 0;
    for (std::uint64_t k = 0; k < rows; ++k) {
        const std::uint64_t entryIndex = region.firstIndex - region.blockFirstIndex + k;
        const LineStore::FormEntry entry = region.formEntries[entryIndex];
        const std::size_t from = formEntryOffset(entry);
        // An entry stores only where its bytes start, so they end at the next entry's offset, or
        // at formBytesSize for the block's last entry. With offsets 0, 40, 90 and a size of 120
        // the rows take 0-40, 40-90 and 90-120.
        const std::size_t to = entryIndex + 1 < region.formEntryCount ? formEntryOffset(region.formEntries[entryIndex + 1])
                                                                       : region.formBytesSize;
        const auto length = std::size_t(formEntryLength(entry));
        if (from > to || to > region.formBytesSize)
            return false;
        const std::span<Cell> out(m_decoded.data() + at, length);
        if (length > 0
            && !LineStore::decodeRowForm(std::span<const std::uint8_t>(region.formBytes + from, to - from),
                std::span<const Pen>(region.pens, region.penCount), out))
            return false;
        m_spans.push_back(RowSpan {length > 0 ? out.data() : nullptr, factsOfEntry(entry)});
        at += length;
    }
    return true;
}

// Resumable: m_regionsRemaining and the half-collected line survive between calls, so a logical
// line may span regions read in different steps. needsFacts and unreadable return before the
// region is counted off, so the next call meets the same region again.
HistoryScan::StepResult HistoryScan::step(
    int regionBudget, HistoryHitCallback onHit, void* context, HistoryLineCallback onLine)
{
    m_onHit = onHit;
    m_onLine = onLine;
    m_context = context;
    if (!onHit || !m_snapshot || m_stopped)
        return StepResult::finished;
    const LineStore::Snapshot& snapshot = *m_snapshot;
    while (m_regionsRemaining > 0) {
        if (regionBudget <= 0)
            return StepResult::budgetSpent;
        const LineStore::SnapshotRegion& region = snapshot.regions[m_regionsRemaining - 1];
        const std::uint64_t rows = region.endIndex - region.firstIndex;
        if (region.folded) {
            {
                // The gate is needed only while decoding. The spans then point into m_decoded, so
                // the rows are matched after it is released.
                const LineStore::RegionRead read(snapshot, region);
                if (!read.valid || !readFoldedRegion(region))
                    return StepResult::unreadable;
            }
            for (std::size_t k = m_spans.size(); k > 0 && !m_stopped; --k)
                takeRow(m_spans[k - 1].cells, m_spans[k - 1].facts);
        } else {
            if (!region.factsCaptured)
                return StepResult::needsFacts;
            // The region's facts are a slice of one shared array; the bound is checked before the
            // pointer is formed.
            if (std::uint64_t(region.factsIndex) + rows > snapshot.facts.size())
                return StepResult::unreadable;
            const LineStore::RowFacts* facts = snapshot.facts.begin() + region.factsIndex;
            if (region.cells == nullptr) {
                // Every row empty: nothing to read, and no budget spent.
                for (std::uint64_t k = rows; k > 0 && !m_stopped; --k)
                    takeRow(nullptr, facts[k - 1]);
                --m_regionsRemaining;
                if (m_stopped)
                    return StepResult::finished;
                continue;
            }
            const LineStore::RegionRead read(snapshot, region);
            if (!read.valid)
                return StepResult::unreadable;
            m_spans.clear();
            const Cell* cells = region.cells;
            // Cells of consecutive rows are packed without gaps, so each row starts where the
            // previous length ends. Lengths 3, 0, 5 put the rows at 0, nowhere and 3. The starts
            // are only known going forward, hence the spans, which are then walked backward.
            for (std::uint64_t k = 0; k < rows; ++k) {
                const int length = facts[k].length();
                m_spans.push_back(RowSpan {length > 0 ? cells : nullptr, facts[k]});
                cells += length;
            }
            // Rows are matched while the gate is held: the writer may retire this block meanwhile.
            for (std::size_t k = m_spans.size(); k > 0 && !m_stopped; --k)
                takeRow(m_spans[k - 1].cells, m_spans[k - 1].facts);
        }
        --m_regionsRemaining;
        --regionBudget;
        if (m_stopped)
            return StepResult::finished;
    }
    // The oldest line has no older row to flush it, so it is closed here. A further call is
    // harmless: the row count is already zero and nothing is matched twice.
    finishLine(snapshot.frontContinues ? LineStart::continues : LineStart::begins);
    return StepResult::finished;
}

void HistoryScan::takeRow(const Cell* cells, LineStore::RowFacts facts)
{
    if (m_stopped || !m_snapshot)
        return;
    const std::uint64_t lineEnd = m_snapshot->endNumber;
    if (!m_firstRowSeen) {
        m_firstRowSeen = true;
        m_line = facts.wrapped() ? lineEnd : lineEnd - 1;
    } else if (!facts.wrapped()) {
        // Must come before the decrement, because the collected rows are reported under the
        // current m_line.
        flushLine();
        --m_line;
    }
    if (m_line == lineEnd)
        return; // the line goes on onto the screen: the screen scan's

    // Slots past m_rowCount keep their buffers from earlier lines, so the vector grows only for a
    // line with more rows than any before it.
    if (m_rows.size() <= m_rowCount)
        m_rows.resize(m_rowCount + 1);
    RowText& row = m_rows[m_rowCount++];
    row.needsTerminal = 0;
    int n = cells ? facts.length() : 0;
    while (n > 0 && isDefaultBlank(cells[n - 1]))
        --n;
    // Written through pointers into buffers sized for one byte a cell, grown only for longer texts.
    std::size_t room = std::max<std::size_t>(std::size_t(n), 16);
    row.text.resize(room);
    row.ordinals.resize(room);
    row.nonBlank.resize(room);
    std::size_t length = 0;
    std::int32_t count = 0;
    // Local pointers: stores through a char pointer would otherwise reload every buffer's address per cell.
    char* text = row.text.data();
    std::int32_t* ordinals = row.ordinals.data();
    std::uint8_t* flags = row.nonBlank.data();
    // Growing can move the buffers, so the local pointers are fetched again. With room 16, 15
    // bytes used and 3 more to come, room becomes max(32, 18) = 32.
    const auto makeRoom = [&](std::size_t bytes) {
        if (length + bytes <= room)
            return;
        room = std::max(room * 2, length + bytes);
        row.text.resize(room);
        row.ordinals.resize(room);
        row.nonBlank.resize(room);
        text = row.text.data();
        ordinals = row.ordinals.data();
        flags = row.nonBlank.data();
    };
    // Every byte of a cell gets the same ordinal, since count moves on only after the whole cell.
    const auto put = [&](char byte, bool nonBlank) {
        text[length] = byte;
        ordinals[length] = count;
        flags[length] = nonBlank ? 1 : 0;
        ++length;
    };
    for (int i = 0; i < n; ++i) {
        const Cell& cell = cells[i];
        const bool nonBlank = !isDefaultBlank(cell);
        const std::uint32_t codePoint = cell.codePoint;
        // Plain ASCII skips normalization. Control codes, DEL and code point 0 become a space, so
        // a gap between words still matches as one.
        if (codePoint < 0x80 && cell.textRef == 0 && !isMulticellContinuation(cell) && !isSized(cell)) {
            makeRoom(1);
            put(codePoint >= 0x20 && codePoint < 0x7F ? char(codePoint) : ' ', nonBlank);
        } else if (isMulticellContinuation(cell) || (isSized(cell) && PenFields::blockRow.get(cell.pen.face) != 0)) {
            // The lead cell carries the text.
        } else if (isSized(cell) || textRefID(cell) != 0) {
            // The text so far and the count stay incomplete, which is harmless because flushLine()
            // defers the line before reading either.
            row.needsTerminal = 1;
            break;
        } else {
            std::uint32_t codePoints[2];
            std::size_t gathered = 0;
            if (codePoint != 0)
                codePoints[gathered++] = codePoint;
            if (hasExtraCodePoint(cell) && cell.extraCodePoint != 0)
                codePoints[gathered++] = cell.extraCodePoint;
            const std::string_view cellText = Screen::ScrollSearch::codePointSearchText(
                std::span<const std::uint32_t>(codePoints, gathered), m_form, m_scratch);
            makeRoom(cellText.size());
            for (const char byte : cellText)
                put(byte, nonBlank);
        }
        // Continuation cells add no bytes but count when written: after a lead cell and one
        // written continuation, the next cell's ordinal is 2.
        count += nonBlank ? 1 : 0;
    }
    // Cuts the buffers back to the bytes written; flushLine() walks their whole length when
    // joining rows.
    row.text.resize(length);
    row.ordinals.resize(length);
    row.nonBlank.resize(length);
    row.nonBlankCount = count;
}

void HistoryScan::flushLine()
{
    const std::size_t rows = m_rowCount;
    // Cleared ahead of the early returns, so that the next line starts empty whichever way this
    // one leaves.
    m_rowCount = 0;
    if (rows == 0 || m_stopped)
        return;
    // One such row defers the whole line, because a match may cross from row to row. The line
    // callback is not called for it here.
    for (std::size_t i = 0; i < rows; ++i) {
        if (m_rows[i].needsTerminal) {
            m_deferred.push_back(m_line);
            return;
        }
    }
    if (rows == 1) {
        const RowText& row = m_rows[0];
        matchLine(row.text, row.ordinals.data(), row.nonBlank.data());
        return;
    }
    m_text.clear();
    m_ordinals.clear();
    m_nonBlank.clear();
    std::int32_t before = 0;
    // Rows were stored newest first, so walking backward restores reading order. Ordinals are per
    // row and are shifted by the written cells before them: after a row with 80, ordinal 3 becomes
    // 83.
    for (std::size_t i = rows; i > 0; --i) {
        const RowText& row = m_rows[i - 1];
        m_text += row.text;
        for (const std::int32_t ordinal : row.ordinals)
            m_ordinals.push_back(before + ordinal);
        m_nonBlank.insert(m_nonBlank.end(), row.nonBlank.begin(), row.nonBlank.end());
        before += row.nonBlankCount;
    }
    matchLine(m_text, m_ordinals.data(), m_nonBlank.data());
}

void HistoryScan::matchLine(std::string_view text, const std::int32_t* ordinals, const std::uint8_t* nonBlank)
{
    LineMatch match {text, ordinals, nonBlank, m_line, m_onHit, m_context};
    if (m_onHit)
        Screen::ScrollSearch::forEachLineMatch(m_program, text, visitHistoryMatch, &match);
    // A hit callback that stops the scan also suppresses the line callback, so the line is not
    // reported as finished.
    if (match.stopped) {
        m_stopped = true;
        return;
    }
    if (m_onLine && !m_onLine(m_context, m_line))
        m_stopped = true;
}

void HistoryScan::finishLine(LineStart start)
{
    if (start == LineStart::begins)
        flushLine();
    m_rowCount = 0; // a line that began before the snapshot is not all there
}

// Gives up the collected rows without matching them and makes later steps answer finished. Lines
// already deferred stay listed.
void HistoryScan::finishAtEvictedFront()
{
    m_regionsRemaining = 0;
    m_rowCount = 0;
    m_stopped = true;
}

void scanHistoryLine(const Terminal& terminal, std::uint64_t line, const Screen::ScrollSearch::CompiledRegex& program,
    Unicode::NormalizationForm form, HistoryHitCallback onHit, void* context, HistoryLineCallback onLine)
{
    const std::optional<LineStore::LineRun> rows = Screen::logicalLineRows(terminal, line);
    if (!rows || rows->count <= 0 || !onHit)
        return;
    std::string text;
    std::vector<std::int32_t> ordinals;
    std::vector<std::uint8_t> nonBlank;
    Screen::ScrollSearch::CellTextScratch scratch;
    std::int32_t count = 0;
    for (int r = 0; r < rows->count; ++r) {
        const Screen::ScrollLine* row = Screen::scrollbackLine(&terminal, rows->first + r);
        // A missing row abandons the line with neither callback called, rather than matching part
        // of it.
        if (!row || (row->length > 0 && !row->cells))
            return;
        const int n = row->cells ? Screen::writtenLength(*row) : 0;
        for (int i = 0; i < n; ++i) {
            const Cell& cell = row->cells[i];
            const bool written = !Screen::isUnwrittenCell(cell);
            // A cell without search text adds no bytes yet still counts below if written, which
            // keeps offsets in the same unit as takeRow().
            const std::string_view cellText
                = Screen::ScrollSearch::cellSearchText(&terminal, &cell, form, scratch).value_or(std::string_view());
            for (const char byte : cellText) {
                text += byte;
                ordinals.push_back(count);
                nonBlank.push_back(written ? 1 : 0);
            }
            if (written)
                ++count;
        }
    }
    LineMatch match {text, ordinals.data(), nonBlank.data(), line, onHit, context};
    Screen::ScrollSearch::forEachLineMatch(program, text, visitHistoryMatch, &match);
    // The answer is not needed: there is no further line to go on to.
    if (!match.stopped && onLine)
        onLine(context, line);
}

} // namespace Halcyrune::Search
