/*
 * Keeps proportional glyphs in one 8-bit sheet divided into equal slots, and tracks which part of
 * it has to be uploaded. A glyph is rasterised into a scratch image, and placeScratch then records
 * its ink extent, copies it into its slot and widens the dirty range. The owner uploads what
 * dirtyRows answers and then calls didUpload. If the plan or an allocation fails, the sheet stays
 * unusable and its methods refuse to draw or answer empty results.
 */
#include "rendering/ProportionalGlyphSheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Halcyrune::Rendering {

namespace {

// An unusable plan still counts as one slot, so the slot table is never built with a count of
// zero.
int slotsOf(const ProportionalGlyphSheet::Plan& plan) { return plan.usable ? plan.columns * plan.rows : 1; }

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

} // namespace

ProportionalGlyphSheet::Plan ProportionalGlyphSheet::makePlan(int cellWidth, int cellHeight, int paddingX,
                                                              int paddingY, GlyphRasterizer* rasterizer,
                                                              int sheetEdge)
{
    // Sums are made in 64 bits, so large cells or paddings cannot overflow before the comparison
    // with sheetEdge. Past that check, the slot sizes fit an int.
    const Plan unusable;
    if (rasterizer == nullptr || !rasterizer->hasProportionalFace() || sheetEdge <= 0 || cellWidth <= 0
        || cellHeight <= 0)
        return unusable;
    const std::int64_t h = std::max(paddingX, 0);
    // Two cells, so that wide glyphs fit, and a column for the subpixel phase.
    const std::int64_t slotWidth = 2 * std::int64_t(cellWidth) + 2 * h + 1;
    const std::int64_t v = std::int64_t(std::max(paddingY, 0)) + std::max(rasterizer->proportionalStripOverhangInPixels(), 0);
    const std::int64_t slotHeight = std::int64_t(cellHeight) + 2 * v;
    if (slotWidth > sheetEdge || slotHeight > sheetEdge)
        return unusable;
    // Columns are worked out twice to trim spare slots. If 100 were wanted and 40 fitted across, 3
    // rows would be needed, and then 34 columns are enough: 102 slots rather than 120. A small
    // sheet may end up with fewer slots than wanted.
    const int firstColumns = std::min(int(sheetEdge / slotWidth), 128);
    const int rows = std::min(ceilDiv(wantedSlots, firstColumns), int(sheetEdge / slotHeight));
    const int columns = std::min(ceilDiv(wantedSlots, rows), int(sheetEdge / slotWidth));
    return {columns, rows, true, int(slotWidth), int(slotHeight), int(h), int(v)};
}

// The later initialisers read m_plan, so it must stay declared ahead of m_slots and m_slotCount in
// the class.
ProportionalGlyphSheet::ProportionalGlyphSheet(int cellWidth, int cellHeight, int paddingX, int paddingY,
                                               GlyphRasterizer* rasterizer, int sheetEdge)
    : m_plan(makePlan(cellWidth, cellHeight, paddingX, paddingY, rasterizer, sheetEdge))
    , m_rasterizer(rasterizer)
    , m_slots(slotsOf(m_plan), 2 * slotsOf(m_plan), m_plan.columns)
    , m_slotCount(slotsOf(m_plan))
{
    if (!m_plan.usable || rasterizer == nullptr)
        return;
    const std::uint64_t width = std::uint64_t(m_plan.columns) * std::uint64_t(m_plan.slotWidth);
    const std::uint64_t height = std::uint64_t(m_plan.rows) * std::uint64_t(m_plan.slotHeight);
    const std::uint64_t slotPixels = std::uint64_t(m_plan.slotWidth) * std::uint64_t(m_plan.slotHeight);
    // A sheet whose memory is refused stays unusable: its runs are then drawn as strips or not at all.
    if (width * height <= SIZE_MAX)
        m_pixels.reset(static_cast<std::uint8_t*>(std::calloc(std::size_t(width * height), 1)));
    if (!m_pixels || !m_scratch.tryResize(slotPixels) || m_slots.slotCount() != m_slotCount) {
        m_pixels.reset();
        m_scratch = {};
        return;
    }
    m_pixelCount = std::size_t(width * height);
    m_slots.enableOwnedInkRecords(1, m_plan.slotWidth);
    m_sheetWidth = int(width);
    m_sheetHeight = int(height);
    // Set last, once every buffer exists, because the other methods take this flag as leave to use
    // them.
    m_usable = true;
}

// Expects a full slot image of slotWidth × slotHeight bytes, and a slot number its callers have
// already checked.
bool ProportionalGlyphSheet::placeScratch(int slot, std::span<const std::uint8_t> image)
{
    const int width = m_plan.slotWidth;
    const int height = m_plan.slotHeight;
    int left = width;
    int right = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The ink end is exclusive: ink in columns 3 to 9 is recorded as 3 and 10. A blank image
    // leaves right below left, and its record is opened and closed without ink.
    m_slots.beginOwnedInkRecord(slot);
    if (right >= left)
        m_slots.recordShapedGlyphInk(slot, 0, 0, 1, left, right + 1, 0);
    m_slots.finalizeOwnedInkRecord(slot);

    // Slots run along the rows: with 40 columns of 25 × 22 pixels, slot 45 starts at x 125, y 22.
    // Whole lines are copied, zeros included, so nothing of the slot's former glyph remains.
    const std::size_t x0 = std::size_t(slot % m_plan.columns) * std::size_t(width);
    const std::size_t y0 = std::size_t(slot / m_plan.columns) * std::size_t(height);
    for (int y = 0; y < height; ++y)
        std::memcpy(m_pixels.get() + (y0 + std::size_t(y)) * std::size_t(m_sheetWidth) + x0,
                    image.data() + std::size_t(y) * std::size_t(width), std::size_t(width));
    if (!m_allDirty) {
        m_dirtyLow = m_dirtyLow < 0 ? slot : std::min(m_dirtyLow, slot);
        m_dirtyHigh = std::max(m_dirtyHigh, slot);
    }
    ++m_glyphsDrawn;
    return true;
}

bool ProportionalGlyphSheet::rasteriseGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t,
                                            std::uint32_t phase, int slot)
{
    if (codePoint == 0 || !m_usable || slot < 0 || slot >= m_slotCount)
        return false;
    const std::span<std::uint8_t> scratch(m_scratch.data(), m_scratch.size());
    // The scratch is reused from glyph to glyph, and placeScratch copies all of it.
    std::fill(scratch.begin(), scratch.end(), std::uint8_t(0));
    ProportionalShapedGlyph glyph;
    glyph.glyph = codePoint;
    // The low three bits of the phase shift the glyph right by that many steps of 1 / phaseCount.
    // If rasterising then fails, the slot in the sheet keeps its former pixels.
    glyph.xOffset = float(m_plan.paddingX) + float(phase & 7u) / float(phaseCount);
    if (!m_rasterizer->rasteriseProportionalRun({&glyph, 1}, face, m_plan.slotWidth, m_plan.slotHeight, scratch))
        return false;
    return placeScratch(slot, scratch);
}

bool ProportionalGlyphSheet::rasteriseSizedGlyph(std::uint32_t codePoint, FontFace face, std::uint32_t,
                                                 std::uint32_t phase, SizedTile tile, int slot)
{
    const int scale = tile.scale();
    const int row = tile.row();
    // Fractional sizes are refused, and so is scale 1 without double width, which is just the
    // ordinary glyph.
    if (codePoint == 0 || !m_usable || slot < 0 || slot >= m_slotCount || scale <= 0 || row >= scale
        || tile.hasFraction() || (scale == 1 && !tile.doubleWidth()))
        return false;
    SizedMaster master;
    master.numerator = scale;
    master.denominator = 1;
    master.widthFactor = tile.doubleWidth() ? 2 : 1;
    master.horizontalStretch = tile.doubleWidth() ? 2 : 1;
    const std::uint64_t pixels = std::uint64_t(m_plan.slotWidth) * std::uint64_t(m_plan.slotHeight) * std::uint64_t(scale);
    if (m_sizedScratch.size() != pixels && !m_sizedScratch.tryResize(pixels))
        return false;
    const std::span<std::uint8_t> image(m_sizedScratch.data(), m_sizedScratch.size());
    std::fill(image.begin(), image.end(), std::uint8_t(0));
    ProportionalShapedGlyph glyph;
    glyph.glyph = codePoint;
    // Padding grows with the glyph, twice as much across for double width, so it keeps its
    // proportion to the enlarged cell.
    const double padding = double(m_plan.paddingX) * scale * (tile.doubleWidth() ? 2 : 1);
    glyph.xOffset = float(double(phase & 7u) / phaseCount + padding - double(tile.column()) * m_plan.slotWidth);
    if (!m_rasterizer->rasteriseSizedProportionalRun({&glyph, 1}, face, master, m_plan.slotWidth,
                                                     m_plan.slotHeight * scale, image))
        return false;
    const std::size_t slotPixels = std::size_t(m_plan.slotWidth) * std::size_t(m_plan.slotHeight);
    return placeScratch(slot, image.subspan(std::size_t(row) * slotPixels, slotPixels));
}

int ProportionalGlyphSheet::shapeRun(std::span<const std::uint32_t> codePoints, FontFace face,
                                     std::span<ProportionalShapedGlyph> glyphs)
{
    if (!m_usable || codePoints.empty() || glyphs.empty())
        return 0;
    return m_rasterizer->shapeProportionalRun(codePoints, face, glyphs);
}

ProportionalGlyphSheet::DirtyRows ProportionalGlyphSheet::dirtyRows() const
{
    if (!m_usable)
        return {};
    if (m_allDirty)
        return {0, m_sheetHeight};
    if (m_dirtyLow < 0)
        return {};
    const int first = m_plan.slotHeight * (m_dirtyLow / m_plan.columns);
    const int end = std::min(m_plan.slotHeight * (m_dirtyHigh / m_plan.columns + 1), m_sheetHeight);
    return {first, end - first};
}

// Call this only after the rows have been uploaded, since it forgets them. Clearing m_allDirty
// also lets placeScratch track single slots again.
void ProportionalGlyphSheet::didUpload()
{
    m_allDirty = false;
    m_dirtyLow = -1;
    m_dirtyHigh = -1;
}

// The binding points at this sheet's own slot table, so it must not outlive the sheet.
ProportionalAtlasBinding ProportionalGlyphSheet::binding()
{
    if (!m_usable)
        return {};
    return {&m_slots, m_plan.columns, m_plan.rows, m_plan.slotWidth, m_plan.slotHeight, m_slotCount,
            m_plan.paddingX, m_plan.paddingY, phaseCount};
}

// Answers 0 when there is nothing to measure with or no text, and otherwise at least 1, even if
// shaping fails.
int proportionalRunCellsInFace(GlyphRasterizer* rasterizer, std::span<const std::uint32_t> codePoints,
                               float cellWidth)
{
    if (rasterizer == nullptr || codePoints.empty() || !(cellWidth > 0))
        return 0;
    std::vector<ProportionalShapedGlyph> glyphs(2 * codePoints.size());
    const int count = rasterizer->shapeProportionalRun(codePoints, FontFace::regular, glyphs);
    if (count <= 0 || std::size_t(count) > glyphs.size())
        return 1;
    std::vector<ProportionalGlyphPlacement> placements(static_cast<std::size_t>(count));
    const ProportionalRunLayout layout = layoutProportionalRun({glyphs.data(), std::size_t(count)}, codePoints, 1, 0,
                                                               cellWidth, placements);
    // The small allowance stops rounding noise from adding a cell: a quotient of 3.0000005 still
    // gives 3, while 3.1 gives 4.
    return std::max(1, int(std::ceil(layout.naturalWidth / cellWidth - 0.000001)));
}

} // namespace Halcyrune::Rendering
