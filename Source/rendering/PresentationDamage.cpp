/*
 * Adds to a frame's per-row damage the rows whose look changed through the selection, the link
 * hover, the link decoration or the status row. damageIncludingPresentation compares the new
 * options with the remembered state, copies the caller's damage into m_presentationDamage when
 * something differs, and leaves the selection rows to markBakedSelectionRows. The remembered state
 * is only read here, so it must still describe the earlier frame when the comparison runs.
 * linkRunTextDigest stands apart and hashes the text under a link run.
 */
#include "rendering/FrameCapture.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Halcyrune::Rendering {

namespace {

constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

// Alpha is left out, so two fills that differ only in alpha count as the same colour.
bool sameColor(const RGBA& a, const RGBA& b)
{
    // A NaN channel never compares equal, so it counts as a change.
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool contains(std::span<const SelectionRowSpan> spans, const SelectionRowSpan& span)
{
    return std::find(spans.begin(), spans.end(), span) != spans.end();
}

} // namespace

// Hashes the code points in reading order, one FNV step for each whole code point. With 80
// columns, rows 2 to 4, firstColumn 10, lastColumn 5, rowStartColumn 0 and rowEndColumn -1, it
// reads columns 10 to 79 of row 2, 0 to 79 of row 3 and 0 to 5 of row 4.
std::uint64_t linkRunTextDigest(std::int32_t firstRow, std::int32_t lastRow, std::int32_t firstColumn,
    std::int32_t lastColumn, std::int32_t rowStartColumn, std::int32_t rowEndColumn, std::int32_t columns,
    CodePointAt codePointAt, const void* context)
{
    if (lastRow < firstRow)
        return fnvOffsetBasis;
    std::uint64_t hash = fnvOffsetBasis;
    for (std::int32_t row = firstRow; row <= lastRow; ++row) {
        const std::int32_t start = row == firstRow ? firstColumn : std::max(rowStartColumn, 0);
        const std::int32_t end = row == lastRow ? lastColumn
            : rowEndColumn >= 0 && rowEndColumn < columns ? rowEndColumn
                                                          : columns - 1;
        for (std::int32_t column = std::max(start, 0); column <= end && column < columns; ++column)
            hash = (hash ^ std::uint64_t(codePointAt(row, column, context))) * fnvPrime;
    }
    // Setting the lowest bit keeps the digest from being 0. The basis answered for an empty run is
    // odd as well.
    return hash | 1u;
}

TerminalFrameInputs::HoverRun TerminalFrameInputs::hoverOf(const TerminalSnapshotOptions& options)
{
    return {options.hoverActive, options.hoveredLinkId, options.hoverFirstRow, options.hoverLastRow,
        options.hoverFirstColumn, options.hoverLastColumn, options.hoverRowStartColumn, options.hoverRowEndColumn};
}

// Answers null for null damage, the caller's own pointer when nothing presented differs, and
// otherwise the member buffer, which a later call may overwrite. Non-null damage must hold one
// byte for each row.
const std::uint8_t* TerminalFrameInputs::damageIncludingPresentation(const std::uint8_t* damage,
    const TerminalSnapshotOptions& options, std::int32_t rows, StatusRowPresence statusRow, const SelectionFill& fill,
    std::int32_t scrollDelta)
{
    // Under a fill that is not opaque the new list stays empty, so a selection baked earlier
    // counts as removed and its rows are marked.
    std::span<const SelectionRowSpan> spans;
    if (fill.opaque && options.selectionSpans && options.selectionSpanCount > 0)
        spans = {options.selectionSpans, std::size_t(options.selectionSpanCount)};
    const std::span<const SelectionRowSpan> baked = m_bakedSelection;

    bool selectionChanged = false;
    SelectionRecolor recolor = SelectionRecolor::no;
    if (fill.opaque && !spans.empty() && !baked.empty() && !sameColor(fill.color, m_bakedSelectionFill)) {
        selectionChanged = true;
        recolor = SelectionRecolor::yes;
    } else if (scrollDelta == 0) {
        selectionChanged = !std::equal(spans.begin(), spans.end(), baked.begin(), baked.end());
    } else {
        // After a scroll, equal row numbers no longer mean equal content, so a selection on either
        // side counts as a change.
        selectionChanged = !(spans.empty() && baked.empty());
    }
    const HoverRun hover = hoverOf(options);
    const bool hoverChanged = !(hover == m_lastHover);

    if (!damage)
        return nullptr;
    const bool statusRowGone = m_lastStatusRow && statusRow == StatusRowPresence::absent && rows > 0;
    const bool decorationChanged = options.linkDecoration != m_lastLinkDecoration;
    if (!decorationChanged && !selectionChanged && !statusRowGone && !(hoverChanged && options.linkDecoration != 0))
        return damage;

    const std::size_t count = std::size_t(std::max(rows, 0));
    m_presentationDamage.resize(count);
    if (count && damage != m_presentationDamage.data())
        std::memmove(m_presentationDamage.data(), damage, count);
    const auto markRows = [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t row = std::max(first, 0); row <= std::min(last, rows - 1); ++row)
            m_presentationDamage[std::size_t(row)] = 1;
    };
    // Both the old and the new hover rows are marked, since one has to lose the decoration and the
    // other to gain it.
    if (!decorationChanged) {
        if (m_lastHover.active)
            markRows(m_lastHover.firstRow, m_lastHover.lastRow);
        if (hover.active)
            markRows(hover.firstRow, hover.lastRow);
    } else {
        markRows(0, rows - 1);
    }
    if (statusRowGone)
        markRows(rows - 1, rows - 1);
    if (selectionChanged)
        markBakedSelectionRows(spans, recolor, scrollDelta, rows);
    return m_presentationDamage.data();
}

void TerminalFrameInputs::markBakedSelectionRows(std::span<const SelectionRowSpan> spans, SelectionRecolor recolor,
    std::int32_t scrollDelta, std::int32_t rows)
{
    if (rows <= 0)
        return;
    m_presentationDamage.resize(std::size_t(rows));
    const auto inside = [rows](std::int32_t row) { return row >= 0 && row < rows; };
    const auto mark = [&](std::int32_t row) {
        if (inside(row))
            m_presentationDamage[std::size_t(row)] = 1;
    };
    const std::span<const SelectionRowSpan> baked = m_bakedSelection;

    // A baked row is marked where it was and where the scroll moved it: row 5 with scrollDelta 2
    // marks rows 5 and 3.
    if (recolor == SelectionRecolor::yes || scrollDelta != 0) {
        for (const SelectionRowSpan& span : baked) {
            mark(span.row);
            mark(span.row - scrollDelta);
        }
        for (const SelectionRowSpan& span : spans)
            mark(span.row);
        return;
    }

    constexpr std::size_t values = 6;
    m_bakedRowCounts.assign(std::size_t(rows), 0);
    m_bakedRowRecords.assign(std::size_t(rows) * values, -1);
    // Counts run over both lists together and stop at 2. A row counted once therefore has a span
    // in just one list, while a row counted twice is compared by searching the lists.
    const auto count = [&](std::span<const SelectionRowSpan> list) {
        for (const SelectionRowSpan& span : list)
            if (inside(span.row) && m_bakedRowCounts[std::size_t(span.row)] < 2)
                ++m_bakedRowCounts[std::size_t(span.row)];
    };
    count(baked);
    count(spans);
    const auto fieldsOf = [](const SelectionRowSpan& span) {
        return std::array<std::int32_t, values> {span.firstColumn, span.lastColumn, span.startSubColumn,
            span.endSubColumn, span.codePointStart, span.codePointEnd};
    };
    for (const SelectionRowSpan& span : baked) {
        if (!inside(span.row) || m_bakedRowCounts[std::size_t(span.row)] >= 2)
            continue;
        const auto fields = fieldsOf(span);
        std::copy(fields.begin(), fields.end(), m_bakedRowRecords.begin() + std::ptrdiff_t(span.row * values));
    }
    for (const SelectionRowSpan& span : spans) {
        if (!inside(span.row))
            continue;
        std::int32_t* record = m_bakedRowRecords.data() + std::size_t(span.row) * values;
        if (m_bakedRowCounts[std::size_t(span.row)] < 2) {
            const auto fields = fieldsOf(span);
            if (!std::equal(fields.begin(), fields.end(), record))
                mark(span.row);
            // A last column of -2 tells the final loop that this row has been dealt with.
            record[0] = -1;
            record[1] = -2;
        } else if (!contains(baked, span)) {
            mark(span.row);
        }
    }
    // The opposite direction of the search above: a span that vanished from a row with several
    // must mark it too. Order within a row does not matter.
    for (const SelectionRowSpan& span : baked)
        if (inside(span.row) && m_bakedRowCounts[std::size_t(span.row)] == 2 && !contains(spans, span))
            mark(span.row);
    // A last column still at 0 or more belongs to a baked span that no new span replaced, so the
    // row lost its selection.
    for (std::int32_t row = 0; row < rows; ++row)
        if (m_bakedRowRecords[std::size_t(row) * values + 1] >= 0)
            mark(row);
}

} // namespace Halcyrune::Rendering
