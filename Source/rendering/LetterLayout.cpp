/*
 * Turns a row of cells into pixel extents, one per column, and maps a horizontal position back to
 * a column. layoutRowLetters moves a single pen from left to right and groups neighbouring letters
 * that sameRun accepts. shapeRun then leaves each run's unscaled left edges in the caller's
 * scratch, where they must be read before the next run overwrites them. A run that shapeRun
 * refuses falls back to the fixed pitch, so the row still gets its extents. The two lookups at the
 * end work only from finished extents.
 */
#include "rendering/LetterLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halcyrune::Rendering {

namespace {

// Keeps every column index of a run within the 16 bits of an owners entry, and the doubled glyph
// capacity within a 32-bit integer.
constexpr std::uint64_t longestRunText = 65535;

// The text of the run being shaped; per thread, so that rows can be laid out on several threads at once.
thread_local FallibleVector<std::uint32_t> runText;

// Only b's kind is tested, because the caller has already found a to be a letter.
bool sameRun(const LetterCell& a, const LetterCell& b)
{
    return b.kind == LetterKind::letter && a.face == b.face && a.weight == b.weight && a.runId == b.runId;
}

// Left edges of the run's columns from its shaped glyphs, with the total advance; false when the run
// cannot be laid out from shaping.
bool shapeRun(std::span<const LetterCell> run, std::span<const std::uint32_t> text, ShapeLettersFunction shape,
    void* context, LetterLayoutScratch& scratch, double& total)
{
    if (run.size() > longestRunText)
        return false;
    runText.clear();
    scratch.owners.clear();
    for (std::size_t column = 0; column < run.size(); ++column) {
        const LetterCell& cell = run[column];
        const std::uint64_t offset = cell.textOffset;
        // The offset is widened to 64 bits so the sum cannot wrap past the bounds test. One cell
        // without text makes the whole run fail.
        if (cell.textLength == 0 || offset + cell.textLength > text.size())
            return false;
        if (runText.size() + cell.textLength > longestRunText)
            return false;
        for (std::uint64_t i = offset; i < offset + cell.textLength; ++i) {
            if (!runText.tryPushBack(text[i]) || !scratch.owners.tryPushBack(std::uint16_t(column)))
                return false;
        }
    }
    if (runText.empty())
        return false;

    const std::uint64_t capacity = 2 * runText.size() + 1;
    if (!scratch.glyphs.tryResize(capacity) || !scratch.edges.tryResize(run.size()))
        return false;
    // The first cell's face and weight stand for the whole run, since sameRun admitted only cells
    // that match it.
    const std::int32_t count = shape(context, {runText.data(), runText.size()}, run.front().face, run.front().weight,
        scratch.glyphs.data(), std::int32_t(capacity));
    if (count < 1 || std::uint64_t(count) > capacity)
        return false;

    // Infinity marks a column no glyph has claimed, and also lets the first std::min against it
    // win.
    constexpr float unowned = std::numeric_limits<float>::infinity();
    std::fill(scratch.edges.begin(), scratch.edges.end(), unowned);
    double sum = 0;
    const std::size_t lastCodePoint = runText.size() - 1;
    for (std::int32_t g = 0; g < count; ++g) {
        const ProportionalShapedGlyph& glyph = scratch.glyphs[std::uint64_t(g)];
        // A cluster beyond the text is clamped to the last code point, so the owner lookup stays
        // in range.
        const std::uint16_t owner = scratch.owners[std::min<std::size_t>(glyph.cluster, lastCodePoint)];
        scratch.edges[owner] = std::min(scratch.edges[owner], float(sum));
        sum += glyph.advance;
    }
    // Written as a negation so that a NaN sum is refused along with zero and negative ones.
    if (!(sum > 0) || !std::isfinite(sum))
        return false;
    total = sum;
    // A column that owns no glyph (the second letter of a ligature) sits where the next one starts.
    float next = float(total);
    // With advances 12 and 8 owned by columns 0 and 2, the edges 0, unowned, 12 become 0, 12, 12,
    // giving widths 12, 0 and 8.
    for (std::size_t column = run.size(); column-- > 0;) {
        if (scratch.edges[column] == unowned)
            scratch.edges[column] = next;
        next = scratch.edges[column];
    }
    // Glyphs may arrive out of column order; the running maximum turns edges 0, 10, 6 into 0, 10,
    // 10, so no width between columns is negative.
    for (std::size_t column = 1; column < run.size(); ++column)
        scratch.edges[column] = std::max(scratch.edges[column], scratch.edges[column - 1]);
    return true;
}

} // namespace

bool layoutRowLetters(std::span<const LetterCell> cells, std::span<const std::uint32_t> text, double cellWidth,
    double scale, ShapeLettersFunction shape, void* context, LetterLayoutScratch& scratch,
    std::span<LetterExtent> extents)
{
    const std::size_t n = std::min(cells.size(), extents.size());
    const double k = scale > 0 ? scale : 1.0;
    const double pitch = k * cellWidth;
    double pen = 0;
    bool shaped = false;
    std::size_t j = 0;
    while (j < n) {
        const LetterCell& cell = cells[j];
        if (cell.kind == LetterKind::letter && shape != nullptr) {
            std::size_t end = j + 1;
            while (end < n && sameRun(cell, cells[end]))
                ++end;
            const std::span<const LetterCell> run = cells.subspan(j, end - j);
            double total = 0;
            if (shapeRun(run, text, shape, context, scratch, total)) {
                for (std::size_t m = 0; m < run.size(); ++m) {
                    const double left = scratch.edges[m];
                    // Advances that run backwards never give the last column a negative width.
                    const double right = m + 1 < run.size() ? scratch.edges[m + 1] : std::max(total, left);
                    // Edges count from the start of the run, so the scale applies to them before
                    // the pen is added.
                    extents[j + m] = {float(pen + k * left), float(k * (right - left))};
                }
                pen += k * total;
                shaped = true;
            } else {
                for (std::size_t m = j; m < end; ++m) {
                    extents[m] = {float(pen), float(pitch)};
                    pen += pitch;
                }
            }
            j = end;
            continue;
        }
        if (cell.kind == LetterKind::spanning) {
            const double span = (cell.widthFactor > 0 ? cell.widthFactor : 1.0) * cellWidth;
            std::size_t followers = 0;
            while (j + 1 + followers < n && cells[j + 1 + followers].kind == LetterKind::continuation)
                ++followers;
            const double shares = double(followers + 1);
            extents[j] = {float(pen), float(span)};
            for (std::size_t i = 1; i <= followers; ++i)
                extents[j + i] = {float(pen + span * double(i) / shares), float(span / shares)};
            pen += span;
            j += followers + 1;
            continue;
        }
        // Letters without a shaping function and continuations with no spanning letter before them
        // also end up here.
        extents[j] = {float(pen), float(pitch)};
        pen += pitch;
        ++j;
    }
    return shaped;
}

int letterColumnAt(std::span<const LetterExtent> extents, double x)
{
    int lastWithWidth = -1;
    for (std::size_t column = 0; column < extents.size(); ++column) {
        const LetterExtent& extent = extents[column];
        // Skips the empty columns inside ligatures, so a hit lands on the column that holds the
        // glyph.
        if (!(extent.width > 0))
            continue;
        lastWithWidth = int(column);
        if (double(extent.x) + double(extent.width) > x)
            return int(column);
    }
    return std::max(lastWithWidth, 0);
}

double letterXInCells(std::span<const LetterExtent> extents, double x)
{
    // letterColumnAt answers 0 for an empty row too, which would index past the end below.
    if (extents.empty())
        return 0;
    const int column = letterColumnAt(extents, x);
    const LetterExtent& extent = extents[std::size_t(column)];
    if (!(extent.width > 0))
        return column;
    // With extents {0, 12} and {12, 8}, x = 16 falls in column 1 and gives 1 + 4 / 8 = 1.5.
    const double position = column + (x - double(extent.x)) / double(extent.width);
    // std::clamp would pass a NaN through, so it is caught first; positions outside the row are
    // clamped to its ends.
    if (std::isnan(position))
        return column;
    return std::clamp(position, 0.0, double(extents.size()));
}

} // namespace Halcyrune::Rendering
