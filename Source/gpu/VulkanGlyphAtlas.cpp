/*
 * Keeps 8-bit glyph coverage in one host image cut into equal slots, and copies the changed rows
 * to a Vulkan sheet. The constructor fixes the layout: rasterizer overhang gives the margins,
 * margins and cell give the slot size, and the slot size with the device limit gives the grid. A
 * lookup builds a 32-bit key, asks the cache for a slot, draws into it only when the slot comes
 * back fresh, and returns its placement. Each draw widens a dirty range, which recordUpload turns
 * into a copy and didUpload empties, so the two must run as a pair around the frame's submission.
 */
#include "gpu/VulkanGlyphAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/GlyphKeyHash.h"
#include "rendering/GlyphSlotSize.h"

namespace Halcyrune::Linux {

namespace {

constexpr uint32_t slotsPerWantedRow = 32;
constexpr int32_t mostSlots = 65535;
// Larger cells could overflow the slot arithmetic; no device takes their atlas anyway.
constexpr int32_t largestCell = 1 << 16;

// Needs a non-zero divisor; monoAtlasGrid ensures one by turning away slots larger than the device
// side before dividing.
uint32_t ceilDivide(uint32_t value, uint32_t divisor) { return (value + divisor - 1) / divisor; }

// Two bits only, so a face can never spill into the neighbouring fields of a key.
uint32_t faceBits(Rendering::FontFace face) { return static_cast<uint32_t>(face) & 3; }

int32_t roundedCellSide(float value)
{
    // Written as a negation so that NaN lands here too; converting NaN to an integer would be
    // undefined.
    if (!(value >= 1.0f))
        return 1;
    // Rounds halves up, so 7.5 becomes 8. The cap is applied while the value is still a float,
    // because converting one too large for int32_t is undefined.
    return static_cast<int32_t>(std::min(value + 0.5f, float(largestCell)));
}

int32_t smallestPowerOfTwoAtLeast(int64_t value)
{
    // A value of 0 or less gives 1. The doubling stays in range for values up to 2^30; the
    // constructor asks for at most 2 × 65535, which gives 131072.
    int32_t power = 1;
    while (power < value)
        power *= 2;
    return power;
}

} // namespace

uint32_t monoAtlasWantedRows(int32_t requestedSlots)
{
    if (requestedSlots <= 0)
        return 128;
    // The cap comes before the doubling, so a huge request cannot wrap.
    uint32_t wanted = 2 * uint32_t(std::min(requestedSlots, mostSlots));
    wanted = std::clamp<uint32_t>(wanted, 4096, mostSlots);
    // An 80 × 24 screen asks for 1920 slots, doubles to 3840, is raised to 4096 and gets 128 rows.
    // The upper limit of 65535 rounds up to 2048 rows, or 65536 slots, one too many; monoAtlasGrid
    // trims that.
    return (wanted + slotsPerWantedRow - 1) / slotsPerWantedRow;
}

MonoAtlasGrid monoAtlasGrid(int32_t slotWidth, int32_t slotHeight, int32_t maxDimension, int32_t requestedSlots)
{
    MonoAtlasGrid grid;
    grid.rows = monoAtlasWantedRows(requestedSlots);
    // Past this test both column and row limits are at least 1, so none of the divisions below can
    // be by zero.
    if (slotWidth < 1 || slotHeight < 1 || maxDimension < slotWidth || maxDimension < slotHeight)
        return grid;
    const uint32_t total = grid.rows * slotsPerWantedRow;
    const uint32_t maxColumns = uint32_t(maxDimension) / uint32_t(slotWidth);
    const uint32_t maxRows = uint32_t(maxDimension) / uint32_t(slotHeight);
    const uint32_t firstColumns = std::min(maxColumns, slotsPerWantedRow);
    // Rows are settled first with up to 32 columns, then columns grow to make up for rows the
    // device cannot hold. With 20 × 40 slots, a limit of 4096 and 4096 slots wanted, 128 rows are
    // cut to 102 and the columns rise to 41, giving 4182 slots.
    grid.rows = std::min(ceilDivide(total, firstColumns), maxRows);
    grid.columns = std::min(ceilDivide(total, grid.rows), maxColumns);
    grid.fitsDevice = true;
    // Slot numbers are 16 bits wide, with one value kept for "none".
    if (grid.columns != 0 && uint64_t { grid.columns } * grid.rows > uint64_t(mostSlots))
        grid.rows = uint32_t(mostSlots) / grid.columns;
    return grid;
}

uint32_t monoGlyphKey(uint32_t codePoint, Rendering::FontFace face, uint32_t variant, uint32_t style)
{
    // From the low end: style in bits 0–2, face in 3–4, variant in 5–7, code point above. U+0041
    // with variant 1, face 2 and style 1 gives 0x4131. The largest code point, U+10FFFF, stays
    // below 0x11000000.
    return codePoint << 8 | (variant & 7) << 5 | faceBits(face) << 3 | (style & 7);
}

uint32_t monoFontGlyphKey(uint32_t codePoint, Rendering::FontFace face)
{
    // Equal to monoGlyphKey with variant and style 0, so both name the same slot.
    return codePoint << 8 | faceBits(face) << 3;
}

uint32_t monoWideGlyphKey(uint32_t codePoint, Rendering::FontFace face)
{
    // A 21-bit code point shifted by 5 ends at bit 25 and leaves the 011 prefix intact, which
    // faultGlyph relies on to recognise wide glyphs. U+4E00 with face 0 gives 0x6009C000.
    return 0x60000000u | codePoint << 5 | faceBits(face);
}

uint32_t monoClusterKey(std::span<const uint32_t> codePoints, Rendering::FontFace face, uint32_t style)
{
    GlyphKeyHash hash;
    hash.addWords(codePoints);
    // The mask keeps bits 5 to 27, leaving the low five for face and style and the top four for
    // the prefix. Different clusters can hash alike, so a lookup must also compare the code
    // points, as faultCluster does.
    const uint32_t spread = codePoints.empty() ? 0x0393B8A0u : (hash.value * 12896u) & 0x0FFFFFE0u;
    return 0x80000000u | spread | faceBits(face) << 3 | (style & 7);
}

// Only the rasterizer's address is kept, so it must outlive the atlas.
VulkanGlyphAtlas::VulkanGlyphAtlas(int32_t cellWidth, int32_t cellHeight, Rendering::GlyphRasterizer& source,
    int32_t maxDimension, int32_t requestedSlots)
    : VulkanGlyphAtlas(cellWidth, cellHeight, &source, maxDimension, requestedSlots)
{
}

VulkanGlyphAtlas::VulkanGlyphAtlas(Rendering::GlyphRasterizer& source, int32_t maxDimension, int32_t requestedSlots)
    : VulkanGlyphAtlas(roundedCellSide(source.cellMetrics().cellWidth),
        roundedCellSide(source.cellMetrics().cellHeight), &source, maxDimension, requestedSlots)
{
}

VulkanGlyphAtlas::VulkanGlyphAtlas(int32_t cellWidth, int32_t cellHeight, int32_t maxDimension,
    int32_t requestedSlots)
    : VulkanGlyphAtlas(cellWidth, cellHeight, nullptr, maxDimension, requestedSlots)
{
}

// A null source selects the built-in face, a member of this object. The rasterizer pointer then
// points into the atlas itself, so a memberwise copy would point into the original.
VulkanGlyphAtlas::VulkanGlyphAtlas(int32_t cellWidth, int32_t cellHeight, Rendering::GlyphRasterizer* source,
    int32_t maxDimension, int32_t requestedSlots)
    : cellSize { std::clamp(cellWidth, 0, largestCell), std::clamp(cellHeight, 0, largestCell) }
    , builtinFace(1, 0, 0)
    , rasterizer(source ? source : &builtinFace)
{
    const Rendering::GlyphSlotSize overhang = Rendering::computeGlyphSlot(rasterizer->glyphOverhang());
    margin = { std::clamp(overhang.horizontalPadding, 0, largestCell),
        std::clamp(overhang.verticalPadding, 0, largestCell) };
    narrowWidth = cellSize.width + 2 * margin.width;
    // A slot must hold either a narrow glyph with both margins or a bare two-cell glyph. An
    // 8-pixel cell with margin 1 needs max(10, 16) = 16; with margin 5 it needs max(18, 16) = 18.
    slotSize = { std::max(narrowWidth, 2 * cellSize.width), cellSize.height + 2 * margin.height };

    grid = monoAtlasGrid(slotSize.width, slotSize.height, maxDimension, requestedSlots);
    if (grid.fitsDevice) {
        slots = int32_t(grid.columns * grid.rows);
        atlasSize = { slotSize.width * int32_t(grid.columns), slotSize.height * int32_t(grid.rows) };
    }
    // The second argument is the power of two at or above twice the slot count: 4182 slots give
    // 8364, hence 16384.
    cache = Rendering::GlyphSlotCache(slots, smallestPowerOfTwoAtLeast(2 * int64_t { slots }), int32_t(grid.columns));
    slotGeometry.columns = int32_t(grid.columns);
    slotGeometry.slotWidth = slotSize.width;
    slotGeometry.slotHeight = slotSize.height;
    slotGeometry.glyphWidth = cellSize.width;
    slotGeometry.insetX = margin.width;
    slotGeometry.insetY = margin.height;
    // Both sides are widened before multiplying, so the product is not formed in 32 bits.
    image = Rendering::ZeroedBytes(size_t(atlasSize.width) * size_t(atlasSize.height));
    // One slot's worth of bytes, shared by the drawing paths; its size is also the exact length
    // stageMonoCoverage accepts.
    scratch.assign(size_t(slotSize.width) * size_t(slotSize.height), 0);
    ink.assign(size_t(slots), Rendering::unmeasuredSlotInk);
}

bool VulkanGlyphAtlas::holdsScreen(int32_t requestedSlots, int32_t maxDimension) const
{
    const MonoAtlasGrid wanted = monoAtlasGrid(slotSize.width, slotSize.height, maxDimension, requestedSlots);
    // Compares slot counts, not shapes, so an atlas larger than the screen needs is kept.
    return !wanted.fitsDevice || uint64_t(slots) >= uint64_t { wanted.columns } * wanted.rows;
}

bool VulkanGlyphAtlas::create(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue, uint32_t, VkCommandPool)
{
    if (!grid.fitsDevice)
        return false;
    return sheet.create(device, physicalDevice, atlasSize.width, atlasSize.height);
}

void VulkanGlyphAtlas::destroy(VkDevice device)
{
    sheet.destroy(device);
}

size_t VulkanGlyphAtlas::slotOffset(int32_t slot) const
{
    const size_t column = size_t(slot) % grid.columns;
    const size_t row = size_t(slot) / grid.columns;
    // Slots run left to right, then down, and one slot row covers slot height × atlas width bytes.
    // With 41 columns of 20 × 40 slots, slot 43 is column 2 of row 1: 40 × 820 + 40 = 32840.
    return row * size_t(slotSize.height) * size_t(atlasSize.width) + column * size_t(slotSize.width);
}

// The source is tightly packed at `width` bytes a row, while the image advances by the atlas
// width. The width must lie between 0 and the slot width, or the length of the clearing below
// would wrap.
void VulkanGlyphAtlas::writeSlot(int32_t slot, const uint8_t* source, int32_t width)
{
    // Bytes right of the glyph are cleared too, so a narrow glyph never shows what a wide one left behind.
    const size_t copied = source ? size_t(width) : 0;
    uint8_t* row = image.data() + slotOffset(slot);
    for (int32_t y = 0; y < slotSize.height; ++y, row += atlasSize.width) {
        if (copied)
            std::memcpy(row, source + size_t(y) * copied, copied);
        std::memset(row + copied, 0, size_t(slotSize.width) - copied);
    }
}

void VulkanGlyphAtlas::measureInk(int32_t slot, const uint8_t* coverage, int32_t width)
{
    ink[size_t(slot)] = Rendering::measuredSlotInk(coverage, width, slotSize.height, size_t(width));
}

void VulkanGlyphAtlas::rasterizeInto(int32_t slot, int32_t width, uint32_t codePoint, Rendering::FontFace face)
{
    if (!holdsSlot(slot))
        return;
    noteWritten(slot);
    if (width <= 0 || width > slotSize.width || slotSize.height <= 0) {
        // The pixels are left as they were, so the ink box must stop describing them.
        ink[size_t(slot)] = Rendering::unmeasuredSlotInk;
        return;
    }
    if (!rasterizer->rasterizeGlyph(codePoint, face, 0, width, slotSize.height, scratch.data())) {
        writeSlot(slot, nullptr, 0);
        // An empty box, not the unmeasured one: the slot is known to be blank.
        ink[size_t(slot)] = {};
        return;
    }
    writeSlot(slot, scratch.data(), width);
    measureInk(slot, scratch.data(), width);
}

bool VulkanGlyphAtlas::stageMonoCoverage(int32_t slot, std::span<const uint8_t> coverage)
{
    // A refusal happens before anything is touched, leaving pixels, ink and dirty range as they
    // were.
    if (grid.columns == 0 || !holdsSlot(slot) || coverage.size() != scratch.size())
        return false;
    writeSlot(slot, coverage.data(), slotSize.width);
    noteWritten(slot);
    measureInk(slot, coverage.data(), slotSize.width);
    return true;
}

void VulkanGlyphAtlas::rasteriseSizedWindowInto(SizedWindowCanvas canvas, int32_t slot, uint32_t codePoint,
    Rendering::FontFace face, uint32_t weight, uint32_t phase, Rendering::SizedTile tile)
{
    if (!holdsSlot(slot))
        return;
    const Rendering::CellMetrics metrics = rasterizer->cellMetrics();
    const bool narrow = canvas == SizedWindowCanvas::narrow;
    const int32_t width = narrow ? narrowWidth : 2 * cellSize.width;
    const int32_t originX = narrow ? margin.width : 0;
    const int32_t advance = narrow ? cellSize.width : 2 * cellSize.width;
    // The advance is either the canvas's whole-pixel one or the rasterizer's fractional one. With
    // a metric width of 7.6 and an 8-pixel cell, a double-width window gets 16 or 15.2.
    const float targetAdvance = tile.byte(6) == 1 ? float(advance) : metrics.cellWidth * (narrow ? 1.0f : 2.0f);
    noteWritten(slot);
    const Rendering::SizedWindowCanvas window { width, slotSize.height, originX, margin.height, metrics.cellHeight,
        targetAdvance, false };
    const bool drawn = Rendering::rasteriseSizedWindow(*rasterizer, codePoint, face, weight, tile, phase, window,
        sizedScratch, { scratch.data(), size_t(width) * size_t(slotSize.height) });
    writeSlot(slot, drawn ? scratch.data() : nullptr, width);
    // The slot may have held another glyph whose ink no longer applies.
    ink[size_t(slot)] = Rendering::unmeasuredSlotInk;
}

Rendering::AtlasGlyph VulkanGlyphAtlas::narrowPlacement(int32_t slot) const
{
    return Rendering::atlasGlyphAt(slotGeometry.atlasRectForSlot(slot));
}

Rendering::AtlasGlyph VulkanGlyphAtlas::widePlacement(int32_t slot) const
{
    Rendering::AtlasRect rect = slotGeometry.atlasRectForSlot(slot);
    // Wide glyphs are drawn from the slot's left edge without a margin, so the left side steps
    // back over the inset before two cells are measured off.
    rect.x0 -= float(margin.width);
    rect.x1 = rect.x0 + float(2 * cellSize.width);
    return Rendering::atlasGlyphAt(rect);
}

Rendering::AtlasGlyph VulkanGlyphAtlas::faultGlyph(uint32_t key, uint32_t codePoint, Rendering::FontFace face)
{
    bool fresh = false;
    // A hit is not checked against the code point or face, so the key must have been built from
    // the same ones.
    const int32_t slot = cache.slotForKey(key, &fresh);
    if (slot < 0)
        return {};
    const bool wide = (key & 0xE0000000u) == 0x60000000u;
    if (fresh)
        rasterizeInto(slot, wide ? 2 * cellSize.width : narrowWidth, codePoint, face);
    return wide ? widePlacement(slot) : narrowPlacement(slot);
}

Rendering::AtlasGlyph VulkanGlyphAtlas::faultCluster(std::span<const uint32_t> codePoints, Rendering::FontFace face,
    uint32_t variant, uint32_t style)
{
    const uint32_t key = monoClusterKey(codePoints, face, style);
    // The variant (its low three bits, as everywhere in the backend) reaches the rasterizer but not the
    // key: it joins the verification, marked so that it can never be mistaken for a code point.
    verificationWords.assign(codePoints.begin(), codePoints.end());
    verificationWords.push_back(0xFFFF0000u | (variant & 7));
    bool fresh = false;
    // Two variants of one cluster have the same key and differ only in the last word, so the plain
    // lookup would confuse them.
    const int32_t slot = cache.slotForKeyVerified(key, verificationWords, &fresh);
    if (slot < 0)
        return {};
    if (fresh) {
        noteWritten(slot);
        if (rasterizer->rasterizeCluster(codePoints.data(), int(codePoints.size()), face, variant & 7,
                narrowWidth, slotSize.height, scratch.data())) {
            writeSlot(slot, scratch.data(), narrowWidth);
            measureInk(slot, scratch.data(), narrowWidth);
        } else {
            writeSlot(slot, nullptr, 0);
            ink[size_t(slot)] = {};
        }
    }
    return narrowPlacement(slot);
}

Rendering::AtlasGlyph VulkanGlyphAtlas::faultSizedWindow(SizedWindowCanvas canvas, uint32_t codePoint,
    Rendering::FontFace face, uint32_t weight, uint32_t phase, Rendering::SizedTile tile)
{
    if (!rasterizer->rasterisesScaledGlyphsSharply() || codePoint == 0 || codePoint == 0x20)
        return {};
    const bool qualifies = tile.hasFraction()
        ? tile.widthMode() == 1
        : tile.scale() > 1 || (tile.effectiveScale() == 1 && tile.widthMode() == 2);
    if (!qualifies)
        return {};

    const bool narrow = canvas == SizedWindowCanvas::narrow;
    // Face in bits 0–1, weight in 2–4, phase in 5–7, filling exactly one byte: face 1, weight 1
    // and phase 2 give 0x45.
    const uint32_t packed = faceBits(face) | (weight & 7) << 2 | (phase & 7) << 5;
    GlyphKeyHash hash;
    hash.addWord(codePoint);
    hash.addByte(uint8_t(packed));
    hash.addWord(uint32_t(tile.word));
    hash.addWord(uint32_t(tile.word >> 32));
    // The canvases finish the hash differently, so one tile's narrow and double-width windows tend
    // towards separate keys.
    if (narrow) {
        hash.value *= GlyphKeyHash::prime;
    } else {
        hash.value ^= 2;
        hash.value *= 271335185u;
    }
    const uint32_t key = 0xA0000000u | (hash.value & 0x1FFFFFFFu);
    // Everything the window is drawn from, the canvas included, so a colliding key never shares a slot.
    const uint32_t words[] = { codePoint, packed | uint32_t(canvas) << 8, uint32_t(tile.word),
        uint32_t(tile.word >> 32) };
    bool fresh = false;
    const int32_t slot = cache.slotForKeyVerified(key, words, &fresh);
    if (slot < 0)
        return {};
    // The walk's variant names the mono sheet (1 here), not a weight: windows are drawn at the configured
    // weight, as the cell's own glyph is, so that both renderers draw sized text alike.
    constexpr uint32_t configuredWeight = 0;
    // Only the three phase bits that went into the key are drawn with, so a cached window matches
    // every phase that maps to it.
    if (fresh)
        rasteriseSizedWindowInto(canvas, slot, codePoint, face, configuredWeight, phase & 7, tile);
    return narrow ? narrowPlacement(slot) : widePlacement(slot);
}

Rendering::MonoAtlasBinding VulkanGlyphAtlas::bindMonoAtlas()
{
    // The binding points at this atlas's own cache and ink boxes, so it must not be used after the
    // atlas is gone.
    return { &cache, slotGeometry, nullptr, 1, ink.data(), slots, 0 };
}

VulkanGlyphAtlas::Band VulkanGlyphAtlas::dirtyBand() const
{
    return dirty.band(sheet.uploaded, slotSize.height, int32_t(grid.columns), atlasSize.height);
}

// Must accompany every write to the image, since later uploads copy only the dirty range. The
// highest slot is never lowered, not even by didUpload.
void VulkanGlyphAtlas::noteWritten(int32_t slot)
{
    dirty.widen(slot);
    highestWritten = std::max(highestWritten, slot);
}

bool VulkanGlyphAtlas::recordUpload(VkDevice device, VkCommandBuffer commandBuffer)
{
    // The host image starts zeroed and slots fill from the top: under the row of the highest slot ever
    // written there is nothing to copy, and nothing is sampled there before a band has filled it.
    if (!sheet.uploaded && grid.columns > 0) {
        // With 41 columns, highest slot 43 gives 43 / 41 + 1 = 2 slot rows. The untouched case
        // needs its own branch, as -1 / 41 truncates to 0 and would yield one row.
        const int32_t slotRows = highestWritten < 0 ? 0 : highestWritten / int32_t(grid.columns) + 1;
        return sheet.recordFirstUpload(device, commandBuffer, image, slotRows * slotSize.height);
    }
    const Band band = dirtyBand();
    return sheet.recordUpload(device, commandBuffer, image, band.firstRow, band.rowCount);
}

// No slot may be written between recordUpload and this call: the range is emptied whole, and such
// a write would drop out of the next copy.
void VulkanGlyphAtlas::didUpload()
{
    sheet.didUpload();
    dirty.clear();
}

} // namespace Halcyrune::Linux
