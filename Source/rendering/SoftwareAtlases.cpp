/*
 * Keeps the software renderer's glyph sheets: single-width and double-width coverage, colour, and
 * the sheets for ligatures and proportional text. A request becomes a key, the sheet's slot cache
 * turns the key into a slot, and a fresh slot is drawn through a scratch buffer before its
 * rectangle is returned. Different kinds of glyph share a cache, so their keys occupy separate
 * number ranges. The walk reaches all this through a table of callbacks that carry the renderer as
 * their context. Growing a sheet empties it, so rectangles and bindings obtained earlier no longer
 * hold.
 */
#include "rendering/SoftwareRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rendering/GlyphSlotSize.h"
#include "rendering/LigatureRuns.h"
#include "rendering/SizedWindows.h"

namespace Halcyrune::Rendering {

namespace {

constexpr std::int32_t largestSide = 4096;
constexpr std::int32_t mostSlots = 65535;
// 2070 is 46 columns of 45 rows, the full colour grid when the slots are small enough.
constexpr std::int32_t colourSlots = 2070;
constexpr std::int32_t colourColumns = 46;
constexpr std::size_t largestSizedCluster = 16;

// Rounds up, for a value of zero or more and a positive divisor: 4096 by 51 gives 81. The sum is
// made in 64 bits, so it cannot overflow for the 32-bit values passed here.
std::int32_t ceilDivide(std::int64_t value, std::int64_t divisor)
{
    return std::int32_t((value + divisor - 1) / divisor);
}

// Zero and one both give 1. The value must not exceed 2^30, or the doubling would overflow; the
// atlas passes twice a slot count, and 4096 slots give 8192.
std::int32_t smallestPowerOfTwoAtLeast(std::int64_t value)
{
    std::int32_t power = 1;
    while (power < value)
        power *= 2;
    return power;
}

// Two bits, so a face fits the field each key layout reserves for it.
std::uint32_t faceBits(FontFace face) { return std::uint32_t(face) & 3; }

// 32-bit FNV-1a over words fed as their four bytes, lowest first.
struct KeyHash {
    std::uint32_t value = 0x811c9dc5u;
    // The running value carries over from word to word, so the same words in another order hash
    // differently.
    void addWord(std::uint32_t word)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            value ^= std::uint8_t(word >> shift);
            value *= 16777619u;
        }
    }
    void addWords(std::span<const std::uint32_t> words)
    {
        for (std::uint32_t word : words)
            addWord(word);
    }
};

std::uint32_t softwareClusterHash(std::span<const std::uint32_t> codePoints)
{
    KeyHash hash;
    hash.addWords(codePoints);
    return hash.value;
}

} // namespace

std::uint64_t atlasClusterKey(std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t variant)
{
    // The fields do not overlap: variant in bits 0 to 2, face in bits 3 and 4, the hash's low 23
    // bits in bits 5 to 27, and bit 31 set. Keys run from 0x80000000 to 0x8FFFFFFF, above the keys
    // of single code points and below those of sized windows. Different clusters can still share a
    // key, which is why lookups also pass the code points for verification.
    return 0x80000000u + ((softwareClusterHash(codePoints) << 5) & 0x0FFFFFE0u) + faceBits(face) * 8 + (variant & 7);
}

// Starts from the preferred column count and widens the sheet only when the rows run into the side
// limit. For 4096 slots of 40 by 80 at 32 per row, 51 rows fit instead of 128, so the columns
// become 81 and the grid holds 4131. The result can hold fewer slots than wanted when both sides
// are at the limit.
AtlasGrid coverageSheetGrid(std::int32_t perRow, std::int32_t wanted, std::int32_t slotWidth, std::int32_t slotHeight)
{
    if (slotWidth <= 0 || slotHeight <= 0 || slotWidth > largestSide || slotHeight > largestSide || perRow <= 0
        || wanted <= 0)
        return {};
    const std::int32_t fitColumns = largestSide / slotWidth;
    const std::int32_t fitRows = largestSide / slotHeight;
    const std::int32_t firstColumns = std::min(perRow, fitColumns);
    AtlasGrid grid;
    grid.rows = std::min(fitRows, ceilDivide(wanted, firstColumns));
    grid.columns = std::min(fitColumns, ceilDivide(wanted, grid.rows));
    // Slot numbers are 16 bits wide.
    if (std::int64_t(grid.columns) * grid.rows >= 65536)
        grid.rows = mostSlots / grid.columns;
    return grid;
}

ColourAtlasGrid colourAtlasGrid(std::int32_t cellWidth, std::int32_t cellHeight)
{
    ColourAtlasGrid result;
    if (cellWidth > 0 && cellHeight > 0)
        result.side = std::max(1, std::min(2 * cellWidth, cellHeight));
    if (result.side > largestSide) {
        result.grid = {colourColumns, colourSlots / colourColumns};
        return result;
    }
    // A side of 20 leaves room for the whole 46 by 45 grid. With a side of 100 only 40 fit each
    // way, so the sheet holds 1600 slots instead of 2070.
    const std::int32_t fit = largestSide / result.side;
    const std::int32_t firstColumns = std::min(colourColumns, fit);
    result.grid.rows = std::min(fit, ceilDivide(colourSlots, firstColumns));
    result.grid.columns = std::min(fit, ceilDivide(colourSlots, result.grid.rows));
    return result;
}

// Builds an empty sheet: a slot cache with a table at least twice the slot count, zeroed pixels,
// and ink marked as unmeasured for each slot. The margins lie inside the slot, around the glyph.
SoftwareRenderer::Atlas::Atlas(std::int32_t slotCount_, std::int32_t columns, std::int32_t slotWidth,
    std::int32_t slotHeight, std::int32_t glyphWidth, std::int32_t marginX, std::int32_t marginY,
    std::int32_t bytesPerPixel_)
    : slots(slotCount_, smallestPowerOfTwoAtLeast(2 * std::int64_t(slotCount_)), columns)
    , slotCount(slotCount_)
    , bytesPerPixel(bytesPerPixel_ < 2 ? 1 : bytesPerPixel_)
{
    geometry.columns = columns;
    geometry.slotWidth = slotWidth;
    geometry.slotHeight = slotHeight;
    geometry.glyphWidth = glyphWidth <= 0 ? slotWidth : glyphWidth;
    geometry.insetX = marginX;
    geometry.insetY = marginY;
    // Counted in pixels, not bytes; code that addresses the four-byte colour sheet multiplies by
    // the pixel size itself.
    pitch = columns * slotWidth;
    height = columns > 0 ? (slotCount / columns) * slotHeight : 0;
    pixels = ZeroedBytes(std::size_t(std::max(pitch, 0)) * std::size_t(std::max(height, 0)) * std::size_t(bytesPerPixel));
    ink.assign(std::size_t(std::max(slotCount, 0)), unmeasuredSlotInk);
}

// The slot must lie in the sheet and the sheet must have columns, which callers check first. With
// 32 columns of 12 by 24 slots, slot 70 is row 2, column 6, and starts at byte 2 × 24 × 384 + 72 =
// 18504 of a one-byte sheet.
std::uint8_t* SoftwareRenderer::Atlas::slotOrigin(std::int32_t slot)
{
    const std::size_t column = std::size_t(slot % geometry.columns);
    const std::size_t row = std::size_t(slot / geometry.columns);
    return pixels.data()
        + (row * std::size_t(geometry.slotHeight) * std::size_t(pitch) + column * std::size_t(geometry.slotWidth))
        * std::size_t(bytesPerPixel);
}

SoftwareRenderer::SoftwareRenderer(std::int32_t cellWidth_, std::int32_t cellHeight_)
    : SoftwareRenderer(cellWidth_, cellHeight_, nullptr)
{
}

SoftwareRenderer::SoftwareRenderer(std::int32_t cellWidth_, std::int32_t cellHeight_, GlyphRasterizer& source)
    : SoftwareRenderer(cellWidth_, cellHeight_, &source)
{
}

// Cell sizes are rounded to the nearest pixel and kept at 1 or more.
SoftwareRenderer::SoftwareRenderer(GlyphRasterizer& source)
    : SoftwareRenderer(std::max(1, int(source.cellMetrics().cellWidth + 0.5f)),
        std::max(1, int(source.cellMetrics().cellHeight + 0.5f)), &source)
{
}

// The other constructors end here. A null source selects the renderer's own fallback rasterizer,
// while a given one is held by pointer and has to outlive the renderer.
SoftwareRenderer::SoftwareRenderer(std::int32_t cellWidth_, std::int32_t cellHeight_, GlyphRasterizer* source)
    : cellWidth(std::max(1, cellWidth_))
    , cellHeight(std::max(1, cellHeight_))
    , rasterizer(source ? source : &fallbackRasterizer)
{
    // The padding comes from how far the rasterizer's ink can overhang a cell. It must be known
    // before any sheet is cut, since the slot sizes depend on it.
    const GlyphSlotSize overhang = computeGlyphSlot(rasterizer->glyphOverhang());
    const std::int32_t marginX = std::max(0, overhang.horizontalPadding);
    const std::int32_t marginY = std::max(0, overhang.verticalPadding);

    // Padding goes on both sides: a 10 pixel cell with a margin of 2 gives slots 14 wide here and
    // 24 wide in the wide sheet.
    const std::int32_t monoWidth = cellWidth + 2 * marginX;
    const std::int32_t monoHeight = cellHeight + 2 * marginY;
    const AtlasGrid mono = coverageSheetGrid(32, monoWidth, monoHeight);
    monoAtlas = Atlas(mono.columns * mono.rows, mono.columns, monoWidth, monoHeight, cellWidth, marginX, marginY, 1);
    // Wide slots are padded like the mono ones: the walk places a wide slot at its cells less the mono
    // slots' padding, and ink overhanging the two cells has room.
    const std::int32_t wideWidth = 2 * cellWidth + 2 * marginX;
    const AtlasGrid wide = coverageSheetGrid(16, wideWidth, monoHeight);
    wideAtlas
        = Atlas(wide.columns * wide.rows, wide.columns, wideWidth, monoHeight, 2 * cellWidth, marginX, marginY, 1);

    hasColorGlyphs = rasterizer->hasColorGlyphs();
    if (hasColorGlyphs) {
        const ColourAtlasGrid colour = colourAtlasGrid(cellWidth, cellHeight);
        colorSide = colour.side;
        colorAtlas = Atlas(colour.grid.columns * colour.grid.rows, colour.grid.columns, colorSide, colorSide,
            colorSide, 0, 0, 4);
    } else {
        // A one-pixel sheet stands in when there are no colour glyphs, so code that touches the
        // colour cache each frame needs no special case.
        colorAtlas = Atlas(1, 1, 1, 1, 1, 0, 0, 4);
    }
    hasLigatureShaping = rasterizer->hasLigatureShaping();
    hasProportionalFace = rasterizer->hasProportionalFace();
    // A sheet object is made even without ligature shaping, because the start of a frame calls it
    // without a null test. The strip sheet below follows the same rule.
    ligatureRunSheet = hasLigatureShaping
        ? std::make_unique<LigatureSheet>(cellWidth, cellHeight, marginX, marginY, rasterizer)
        : std::make_unique<LigatureSheet>(1, 1, 0, 0, nullptr);
    proportionalGlyphSheet = std::make_unique<ProportionalGlyphSheet>(
        cellWidth, cellHeight, marginX, marginY, rasterizer, ProportionalGlyphSheet::rendererSheetEdge);
    stripSheet = hasProportionalFace ? std::make_unique<LigatureSheet>(cellWidth, cellHeight, marginX, marginY, rasterizer)
                                     : std::make_unique<LigatureSheet>(1, 1, 0, 0, nullptr);
    // Sized for a wide slot, the larger of the two coverage slots, so one buffer serves both
    // sheets.
    glyphScratch.assign(std::size_t(wideWidth) * std::size_t(monoHeight), 0);
}

bool SoftwareRenderer::shapesLigatures() const
{
    return hasLigatureShaping && ligatureRunSheet && ligatureRunSheet->usable();
}

bool SoftwareRenderer::drawsProportionalGlyphs() const
{
    return proportionalGlyphSheet && proportionalGlyphSheet->usable();
}

// Decides whether the strip callback is offered at all; the one-pixel sheet made without a
// proportional face must not be reached through it.
bool SoftwareRenderer::drawsProportionalStrips() const
{
    return hasProportionalFace && stripSheet && stripSheet->usable() && stripSheet->hasProportionalFace();
}

// The mono sheet's geometry with the wide slot size filled in, so one value describes both sheets.
GlyphSlotGeometry SoftwareRenderer::slotGeometry() const
{
    GlyphSlotGeometry geometry = monoAtlas.geometry;
    geometry.wideSlotWidth = wideAtlas.geometry.slotWidth;
    geometry.wideSlotHeight = wideAtlas.geometry.slotHeight;
    return geometry;
}

// Replaces the sheet with an empty one of the same slot size. Cached keys, pixels and measured ink
// all go, so glyphs are drawn again on their next use.
void SoftwareRenderer::recutAtlas(Atlas& atlas, AtlasGrid grid)
{
    const GlyphSlotGeometry old = atlas.geometry;
    atlas = Atlas(grid.columns * grid.rows, grid.columns, old.slotWidth, old.slotHeight, old.glyphWidth, old.insetX,
        old.insetY, atlas.bytesPerPixel);
}

// Makes room for about two slots per cell, within a floor and the 16-bit slot limit. Sheets grow
// and do not shrink here.
void SoftwareRenderer::growAtlases(std::int64_t cells)
{
    const auto wantedSlots = [cells](std::int64_t perCell, std::int32_t floor, std::int32_t multiple) {
        // The count is capped before it is doubled, so a huge cell count cannot overflow.
        std::int64_t wanted = cells <= 0 ? floor : 2 * std::min<std::int64_t>(perCell, mostSlots);
        wanted = std::clamp<std::int64_t>(wanted, floor, mostSlots);
        // Rounded up to whole rows: 10001 cells want 20002 mono slots, which become 20032, and
        // 1920 cells fall under the floor and get 4096.
        return std::int32_t((wanted + multiple - 1) / multiple * multiple);
    };
    const std::int32_t mono = wantedSlots(cells, 4096, 32);
    const AtlasGrid monoGrid = coverageSheetGrid(32, mono, monoAtlas.geometry.slotWidth, monoAtlas.geometry.slotHeight);
    // Compares what the grid can really hold, not what was wanted. A sheet already at its side
    // limit would otherwise be recut, and emptied, on every call. A recut counts as a write
    // because the pixels changed.
    if (monoGrid.columns * monoGrid.rows > monoAtlas.slotCount) {
        recutAtlas(monoAtlas, monoGrid);
        ++monoAtlasWrites;
    }
    // A wide glyph covers two cells, so half the cells, rounded up, is the most that can show at
    // once.
    const std::int32_t wide = wantedSlots((cells + 1) / 2, 2048, 16);
    const AtlasGrid wideGrid = coverageSheetGrid(16, wide, wideAtlas.geometry.slotWidth, wideAtlas.geometry.slotHeight);
    if (wideGrid.columns * wideGrid.rows > wideAtlas.slotCount) {
        recutAtlas(wideAtlas, wideGrid);
        ++wideAtlasWrites;
    }
}

// Copies a tightly packed bitmap of the given width into a slot, cropped to the slot. A null
// bitmap blanks the slot.
void SoftwareRenderer::writeCoverageSlot(Atlas& atlas, std::int32_t slot, const std::uint8_t* coverage,
    std::int32_t width)
{
    const std::int32_t slotWidth = atlas.geometry.slotWidth;
    const std::size_t copied = coverage ? std::size_t(std::min(width, slotWidth)) : 0;
    std::uint8_t* row = atlas.slotOrigin(slot);
    for (std::int32_t y = 0; y < atlas.geometry.slotHeight; ++y, row += atlas.pitch) {
        if (copied)
            std::memcpy(row, coverage + std::size_t(y) * std::size_t(width), copied);
        // Clears what the copy did not cover, so a reused slot shows nothing of its former glyph.
        std::memset(row + copied, 0, std::size_t(slotWidth) - copied);
    }
    // Ink is measured for the mono sheet alone, whose ink table is handed out with its binding. It
    // has to follow the copy, as it reads the slot's new pixels; a blanked slot gets an empty
    // rectangle.
    if (&atlas == &monoAtlas)
        atlas.ink[std::size_t(slot)] = copied
            ? measuredSlotInk(atlas.slotOrigin(slot), slotWidth, atlas.geometry.slotHeight, std::size_t(atlas.pitch))
            : AtlasRect {};
}

// Draws one code point into a slot that has already been assigned. If the rasterizer cannot draw
// it the slot is blanked and its key stays, so the failure is remembered and not retried on each
// use.
void SoftwareRenderer::rasterizeInto(Atlas& atlas, std::int32_t slot, std::uint32_t codePoint, FontFace face)
{
    if (slot < 0 || slot >= atlas.slotCount || atlas.geometry.columns <= 0)
        return;
    // Picks the counter by the sheet's address, so the sheet passed must be the renderer's own
    // member and not a copy.
    ++(&atlas == &wideAtlas ? wideAtlasWrites : monoAtlasWrites);
    const std::int32_t width = atlas.geometry.slotWidth;
    const std::int32_t height = atlas.geometry.slotHeight;
    // The scratch buffer grows when needed and is not shrunk, which spares an allocation per
    // glyph.
    glyphScratch.resize(std::max(glyphScratch.size(), std::size_t(width) * std::size_t(height)));
    const bool drawn = rasterizer->rasterizeGlyph(codePoint, face, 0, width, height, glyphScratch.data());
    writeCoverageSlot(atlas, slot, drawn ? glyphScratch.data() : nullptr, width);
}

// The cluster counterpart of drawing a single code point, with the same blanking on failure. The
// variant is cut to three bits, matching what the key records.
void SoftwareRenderer::rasterizeClusterInto(
    Atlas& atlas, std::int32_t slot, std::span<const std::uint32_t> codePoints, FontFace face, std::uint32_t variant)
{
    if (slot < 0 || slot >= atlas.slotCount || atlas.geometry.columns <= 0)
        return;
    ++(&atlas == &wideAtlas ? wideAtlasWrites : monoAtlasWrites);
    const std::int32_t width = atlas.geometry.slotWidth;
    const std::int32_t height = atlas.geometry.slotHeight;
    glyphScratch.resize(std::max(glyphScratch.size(), std::size_t(width) * std::size_t(height)));
    const bool drawn = rasterizer->rasterizeCluster(
        codePoints.data(), int(codePoints.size()), face, variant & 7, width, height, glyphScratch.data());
    writeCoverageSlot(atlas, slot, drawn ? glyphScratch.data() : nullptr, width);
}

// Looks the key up and draws on a miss. The key has to separate everything that changes the
// picture, since nothing else is compared. Returns an empty glyph when the cache yields no usable
// slot.
AtlasGlyph SoftwareRenderer::faultGlyph(Atlas& atlas, std::uint64_t key, std::uint32_t codePoint, FontFace face)
{
    bool fresh = false;
    const std::int32_t slot = atlas.slots.slotForKey(key, &fresh);
    if (slot < 0 || slot >= atlas.slotCount)
        return {};
    if (fresh)
        rasterizeInto(atlas, slot, codePoint, face);
    return atlasGlyphAt(atlas.geometry.atlasRectForSlot(slot));
}

AtlasGlyph SoftwareRenderer::faultCluster(Atlas& atlas, std::uint64_t key, std::span<const std::uint32_t> codePoints,
    FontFace face, std::uint32_t variant)
{
    // Nothing to draw: no code points, a leading zero, or a lone space. They are turned away
    // before they can take a slot.
    if (codePoints.empty() || codePoints[0] == 0 || (codePoints.size() == 1 && codePoints[0] == 0x20))
        return {};
    bool fresh = false;
    // The code points are compared as well as the key, because the key holds just 23 bits of their
    // hash.
    const std::int32_t slot = atlas.slots.slotForKeyVerified(key, codePoints, &fresh);
    if (slot < 0 || slot >= atlas.slotCount)
        return {};
    if (fresh)
        rasterizeClusterInto(atlas, slot, codePoints, face, variant);
    return atlasGlyphAt(atlas.geometry.atlasRectForSlot(slot));
}

AtlasGlyph SoftwareRenderer::clusterGlyph(std::span<const std::uint32_t> codePoints, FontFace face,
    std::uint32_t variant)
{
    return faultCluster(monoAtlas, atlasClusterKey(codePoints, face, variant), codePoints, face, variant);
}

AtlasGlyph SoftwareRenderer::wideClusterGlyph(std::span<const std::uint32_t> codePoints, FontFace face)
{
    // Wide clusters use variant 0 in both the key and the drawing.
    return faultCluster(wideAtlas, atlasClusterKey(codePoints, face, 0), codePoints, face, 0);
}

bool SoftwareRenderer::stageMonoCoverage(std::int32_t slot, std::span<const std::uint8_t> coverage)
{
    const GlyphSlotGeometry& geometry = monoAtlas.geometry;
    // The bitmap must be exactly one slot in size, padding included. Anything else is refused
    // before the slot or the write counter changes.
    if (geometry.columns <= 0 || slot < 0 || slot >= monoAtlas.slotCount
        || coverage.size() != std::size_t(geometry.slotWidth) * std::size_t(geometry.slotHeight))
        return false;
    ++monoAtlasWrites;
    writeCoverageSlot(monoAtlas, slot, coverage.data(), geometry.slotWidth);
    return true;
}

// Copies the colour scratch buffer into a slot, or clears the slot when nothing was drawn so that
// its former glyph does not show.
void SoftwareRenderer::writeColorSlot(std::int32_t slot, bool fromScratch)
{
    const std::size_t rowBytes = std::size_t(colorSide) * 4;
    std::uint8_t* row = colorAtlas.slotOrigin(slot);
    // The sheet's pitch is in pixels, and colour pixels take four bytes.
    const std::size_t pitch = std::size_t(colorAtlas.pitch) * 4;
    for (std::int32_t y = 0; y < colorSide; ++y, row += pitch) {
        if (fromScratch)
            std::memcpy(row, colorScratch.data() + std::size_t(y) * rowBytes, rowBytes);
        else
            std::memset(row, 0, rowBytes);
    }
}

// Colour slots have no padding, so the rectangle is the whole slot. With a side of 20 and 46
// columns, slot 50 is column 4 of row 1 and gives (80, 20, 100, 40).
AtlasGlyph SoftwareRenderer::colorSlotGlyph(std::int32_t slot) const
{
    const std::int32_t columns = std::max(1, colorAtlas.geometry.columns);
    const float side = float(colorSide);
    const float x = side * float(slot % columns);
    const float y = side * float(slot / columns);
    return atlasGlyphAt({x, y, x + side, y + side});
}

// True means the slot was written, not that a glyph was drawn: a cluster the rasterizer declines
// leaves a cleared slot and still returns true.
bool SoftwareRenderer::rasteriseColorGlyph(std::span<const std::uint32_t> codePoints, std::int32_t slot)
{
    if (slot < 0 || slot >= colorAtlas.slotCount || codePoints.empty())
        return false;
    ++colorAtlasWrites;
    colorScratch.resize(std::size_t(colorSide) * std::size_t(colorSide) * 4);
    const bool drawn
        = rasterizer->rasterizeColorCluster(codePoints.data(), int(codePoints.size()), colorSide, colorScratch.data());
    writeColorSlot(slot, drawn);
    return true;
}

AtlasGlyph SoftwareRenderer::colorGlyph(std::span<const std::uint32_t> codePoints)
{
    if (codePoints.empty() || !hasColorGlyphs)
        return {};
    bool fresh = false;
    std::int32_t slot = -1;
    // A single code point is its own key and needs no verification, since no two share it.
    if (codePoints.size() == 1) {
        slot = colorAtlas.slots.slotForKey(codePoints[0], &fresh);
    } else {
        // The top bit keeps cluster keys clear of code points and of sized glyphs, which share
        // this cache. An all-ones result is moved to 0x80000000, still inside the cluster range.
        std::uint32_t key = softwareClusterHash(codePoints) | 0x80000000u;
        if (key == 0xFFFFFFFFu)
            key = 0x80000000u;
        slot = colorAtlas.slots.slotForKeyVerified(key, codePoints, &fresh);
    }
    if (slot < 0 || slot >= colorAtlas.slotCount)
        return {};
    if (fresh)
        rasteriseColorGlyph(codePoints, slot);
    return colorSlotGlyph(slot);
}

// Draws a colour cluster for one tile of scaled text. Unscaled tiles, empty clusters and clusters
// of more than 16 code points give an empty glyph.
AtlasGlyph SoftwareRenderer::sizedColorGlyph(std::span<const std::uint32_t> codePoints, SizedTile tile)
{
    const bool scaled = tile.scale() > 1 || tile.hasFraction();
    if (codePoints.empty() || codePoints.size() > largestSizedCluster || !hasColorGlyphs || !scaled)
        return {};
    // The tile's 64-bit word follows the code points as two halves, so the same cluster under
    // another tile gets its own slot. The same list feeds both the hash and the verification.
    verificationWords.assign(codePoints.begin(), codePoints.end());
    verificationWords.push_back(std::uint32_t(tile.word));
    verificationWords.push_back(std::uint32_t(tile.word >> 32));
    KeyHash hash;
    hash.addWords(verificationWords);
    // Puts these keys between 0x40000000 and 0x7FFFFFFF, above single code points and below whole
    // clusters.
    const std::uint32_t key = (hash.value & 0x3FFFFFFFu) | 0x40000000u;
    bool fresh = false;
    const std::int32_t slot = colorAtlas.slots.slotForKeyVerified(key, verificationWords, &fresh);
    if (slot < 0 || slot >= colorAtlas.slotCount)
        return {};
    if (fresh) {
        ++colorAtlasWrites;
        colorScratch.resize(std::size_t(colorSide) * std::size_t(colorSide) * 4);
        if (!rasteriseSizedColorWindow(*rasterizer, codePoints, tile, colorSide, sizedWindowScratch, colorScratch)) {
            // Unlike an unscaled colour glyph, a failed window gives up its key, so the next
            // request tries again and the caller gets an empty glyph now.
            colorAtlas.slots.forgetKey(key);
            return {};
        }
        writeColorSlot(slot, true);
    }
    return colorSlotGlyph(slot);
}

// Finds or draws one tile of scaled text in either coverage sheet. Returns an empty glyph when the
// rasterizer cannot scale sharply, for a zero or space, or when the tile does not qualify.
AtlasGlyph SoftwareRenderer::faultSizedWindow(
    Atlas& atlas, std::uint32_t codePoint, FontFace face, std::uint32_t weight, std::uint32_t phase, SizedTile tile)
{
    // A tile qualifies when it is scaled, a proper fraction, or a double-width line's stretch at scale 1.
    const bool qualifies = tile.hasFraction() || tile.scale() > 1 || tile.doubleWidth();
    if (!rasterizer->rasterisesScaledGlyphsSharply() || codePoint == 0 || codePoint == 0x20 || !qualifies)
        return {};
    const bool wide = &atlas == &wideAtlas;
    // Eight bits: face in 0 and 1, weight in 2 to 4, phase in 5 to 7. Face 1, weight 0 and phase 3
    // pack to 0x61, and with code point 0x41 the record's first word is 0x61000041, as code points
    // stay below the top byte.
    const std::uint32_t packed = faceBits(face) | (weight & 7) << 2 | (phase & 7) << 5;
    const std::uint32_t record[] = {codePoint | (packed << 24), std::uint32_t(tile.word), std::uint32_t(tile.word >> 32)};
    KeyHash hash;
    hash.addWords(record);
    // Keys run from 0xA0000000 to 0xBFFFFFFF, clear of this sheet's plain glyphs and clusters. The
    // record settles the cases where two tiles hash alike.
    const std::uint64_t key = (hash.value & 0x1FFFFFFFu) | 0xA0000000u;
    bool fresh = false;
    const std::int32_t slot = atlas.slots.slotForKeyVerified(key, record, &fresh);
    if (slot < 0 || slot >= atlas.slotCount)
        return {};
    if (fresh) {
        ++(wide ? wideAtlasWrites : monoAtlasWrites);
        const GlyphSlotGeometry& geometry = atlas.geometry;
        // Fractional tiles advance by the slot's whole glyph width; the others use the letter
        // cell's own width, doubled in the wide sheet.
        const float cellAdvance = tile.hasFraction() ? float(geometry.glyphWidth)
                                                     : letterCellWidth * (wide ? 2.0f : 1.0f);
        const SizedWindowCanvas canvas {geometry.slotWidth, geometry.slotHeight, geometry.insetX, geometry.insetY,
            letterCellHeight, cellAdvance, false};
        const std::size_t bytes = std::size_t(geometry.slotWidth) * std::size_t(geometry.slotHeight);
        glyphScratch.resize(std::max(glyphScratch.size(), bytes));
        // The walk's variant names the mono sheet, not a weight: windows are drawn at the configured
        // weight, as the cell's own glyph is, so that both renderers draw sized text alike.
        constexpr std::uint32_t configuredWeight = 0;
        const bool drawn = rasteriseSizedWindow(*rasterizer, codePoint, face, configuredWeight, tile, phase & 7, canvas,
            sizedWindowScratch, {glyphScratch.data(), bytes});
        // Has to come before the ink is reset below, because for the mono sheet this call stores a
        // measured rectangle. A failed draw leaves a blank slot under its key.
        writeCoverageSlot(atlas, slot, drawn ? glyphScratch.data() : nullptr, geometry.slotWidth);
        // A window is placed by its own geometry, never cropped to its ink.
        atlas.ink[std::size_t(slot)] = unmeasuredSlotInk;
    }
    return atlasGlyphAt(atlas.geometry.atlasRectForSlot(slot));
}

// The callbacks of the glyph backend: each finds the renderer through the context.
struct SoftwareRenderer::Backend {
    using CodePoints = GlyphBackend::CodePoints;
    // The context must be the renderer that made the backend; the cast does no checking.
    static SoftwareRenderer& self(void* context) { return *static_cast<SoftwareRenderer*>(context); }

    // Closes the previous frame in each slot cache and sheet. The sheets are called without null
    // tests because the constructor makes all of them, in one-pixel form where a feature is
    // missing.
    static void beginFrame(void* context)
    {
        SoftwareRenderer& renderer = self(context);
        renderer.monoAtlas.slots.endFrame();
        renderer.wideAtlas.slots.endFrame();
        renderer.colorAtlas.slots.endFrame();
        renderer.ligatureRunSheet->endFrame();
        renderer.proportionalGlyphSheet->slotCache().endFrame();
        renderer.stripSheet->endFrame();
    }
    static void glyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
        std::uint32_t style, AtlasGlyph* result)
    {
        // Code point from bit 8 up, variant in 5 to 7, face in 3 and 4, style in 0 to 2: code
        // point 0x41 with face 1 gives 0x4108. Variant and style separate slots but are not passed
        // on to the drawing.
        const std::uint64_t key
            = std::uint64_t(codePoint) << 8 | (variant & 7) << 5 | faceBits(face) << 3 | (style & 7);
        *result = self(context).faultGlyph(self(context).monoAtlas, key, codePoint, face);
    }
    // Points into the live cache and ink table but copies the geometry and slot count. A binding
    // must be fetched again after the atlases grow, since all but the cache's address may have
    // changed.
    static MonoAtlasBinding monoAtlasBinding(void* context)
    {
        SoftwareRenderer& renderer = self(context);
        MonoAtlasBinding binding;
        binding.cache = &renderer.monoAtlas.slots;
        binding.geometry = renderer.monoAtlas.geometry;
        binding.slotCount = renderer.monoAtlas.slotCount;
        binding.slotInk = renderer.monoAtlas.ink.data();
        return binding;
    }
    static bool rasterizeIntoSlot(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t,
        std::int32_t slot)
    {
        self(context).rasterizeInto(self(context).monoAtlas, slot, codePoint, face);
        return true;
    }
    static void wideGlyph(void* context, std::uint32_t codePoint, FontFace face, AtlasGlyph* result)
    {
        // No variant or style here, so the code point moves up by just five bits. The layout may
        // overlap the mono one because the wide sheet has its own cache.
        const std::uint64_t key = std::uint64_t(codePoint) << 5 | faceBits(face);
        SoftwareRenderer& renderer = self(context);
        *result = paddedWideSlot(renderer.wideAtlas, renderer.faultGlyph(renderer.wideAtlas, key, codePoint, face));
    }
    // A wide glyph is its whole slot, padding included: the walk places the slot at its two cells less the
    // padding, or takes the padding off again where the glyph is the coverage of its cells.
    static AtlasGlyph paddedWideSlot(const Atlas& atlas, AtlasGlyph glyph)
    {
        if (!glyph.present)
            return glyph;
        const float padX = float(atlas.geometry.insetX);
        const float padY = float(atlas.geometry.insetY);
        // Widens the rectangle by the padding on each side: (26, 1, 46, 21) with insets of 2 and 1
        // becomes (24, 0, 48, 22). An empty glyph is returned unwidened above, or it would turn
        // into a rectangle of padding.
        return {glyph.u0 - padX, glyph.v0 - padY, glyph.u1 + padX, glyph.v1 + padY, 1, 0, {}};
    }
    // Gives an empty glyph for every request; this backend draws no double-size regions.
    static void doubleRegionGlyph(void*, std::uint32_t, FontFace, std::uint32_t, DoubleRegion, AtlasGlyph* result)
    {
        *result = {};
    }
    static void clusterGlyph(void* context, CodePoints codePoints, FontFace face, std::uint32_t variant,
        std::uint32_t, AtlasGlyph* result)
    {
        *result = self(context).clusterGlyph(codePoints, face, variant);
    }
    static void wideClusterGlyph(void* context, CodePoints codePoints, FontFace face, std::uint32_t, std::uint32_t,
        AtlasGlyph* result)
    {
        *result = paddedWideSlot(self(context).wideAtlas, self(context).wideClusterGlyph(codePoints, face));
    }
    static ColorAtlasBinding colorAtlasBinding(void* context)
    {
        SoftwareRenderer& renderer = self(context);
        const Atlas& atlas = renderer.colorAtlas;
        const std::int32_t columns = atlas.geometry.columns;
        // Rows are worked out from the slot count, with a guard against a sheet without columns.
        return {&renderer.colorAtlas.slots, columns, columns > 0 ? atlas.slotCount / columns : 0, renderer.colorSide,
            atlas.slotCount};
    }
    static bool rasteriseColorGlyph(void* context, CodePoints codePoints, std::int32_t slot)
    {
        return self(context).rasteriseColorGlyph(codePoints, slot);
    }
    static void colorGlyph(void* context, CodePoints codePoints, std::uint16_t, AtlasGlyph* result)
    {
        *result = self(context).colorGlyph(codePoints);
    }
    static void fontGlyph(void* context, std::uint32_t codePoint, FontFace face, AtlasGlyph* result)
    {
        // The same layout as an ordinary glyph with variant and style 0, so both requests share
        // one slot.
        const std::uint64_t key = std::uint64_t(codePoint) << 8 | faceBits(face) << 3;
        *result = self(context).faultGlyph(self(context).monoAtlas, key, codePoint, face);
    }
    static bool stageMonoCoverage(void* context, std::int32_t slot, std::span<const std::uint8_t> coverage)
    {
        return self(context).stageMonoCoverage(slot, coverage);
    }
    // The style word arrives as the window's phase, of which the low three bits count. These
    // windows live in the mono sheet.
    static void sizedWindowGlyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
        std::uint32_t style, GlyphPass, SizedTile tile, AtlasGlyph* result)
    {
        *result = self(context).faultSizedWindow(self(context).monoAtlas, codePoint, face, variant, style, tile);
    }
    // The same drawing in the wide sheet, with the phase fixed at 0.
    static void sizedMasterGlyph(void* context, std::uint32_t codePoint, FontFace face, std::uint32_t variant,
        SizedTile tile, AtlasGlyph* result)
    {
        *result = self(context).faultSizedWindow(self(context).wideAtlas, codePoint, face, variant, 0, tile);
    }
    static void sizedColorGlyph(void* context, CodePoints codePoints, SizedTile tile, AtlasGlyph* result)
    {
        *result = self(context).sizedColorGlyph(codePoints, tile);
    }
    static void shapeLigatureRow(void* context, std::span<const LigatureCell> cells, float, float cellWidth,
        GlyphPass, std::span<LigatureRun> runs)
    {
        self(context).ligatureRunSheet->shapeRow(cells, cellWidth, runs);
    }
    static std::int32_t shapePrimaryRun(void* context, CodePoints codePoints, FontFace face, std::uint32_t weight,
        ProportionalShapedGlyph* glyphs, std::int32_t capacity)
    {
        // Tested before the capacity becomes an unsigned size, where a negative number would turn
        // into a huge span.
        if (capacity <= 0 || codePoints.empty() || !glyphs)
            return 0;
        return self(context).rasterizer->shapePrimaryRun(codePoints, face, weight, {glyphs, std::size_t(capacity)});
    }
    // Places the strip by the renderer's whole-pixel cell width and passes the tile through, so
    // scaled text takes the same path.
    static void proportionalStrip(void* context, CodePoints codePoints, std::int32_t cells, std::uint8_t alignment,
        float phase, FontFace face, std::uint32_t selector, std::uint32_t, std::int32_t strip, SizedTile tile,
        ProportionalStrip* result)
    {
        SoftwareRenderer& renderer = self(context);
        *result = renderer.stripSheet->proportionalStrip(
            codePoints, cells, alignment, phase, float(renderer.cellWidth), face, selector, strip, tile);
    }
    static std::int32_t shapeProportionalRun(void* context, CodePoints codePoints, FontFace face, std::uint32_t,
        ProportionalShapedGlyph* glyphs, std::int32_t capacity)
    {
        if (capacity <= 0 || codePoints.empty() || !glyphs)
            return 0;
        return self(context).proportionalGlyphSheet->shapeRun(codePoints, face, {glyphs, std::size_t(capacity)});
    }
    static ProportionalAtlasBinding proportionalAtlasBinding(void* context)
    {
        return self(context).proportionalGlyphSheet->binding();
    }
    static std::int32_t proportionalGlyph(void* context, std::uint32_t codePoint, FontFace face,
        std::uint32_t selector, std::uint32_t phase, std::int32_t slot)
    {
        return self(context).proportionalGlyphSheet->rasteriseGlyph(codePoint, face, selector, phase, slot);
    }
    static std::int32_t proportionalSizedGlyph(void* context, std::uint32_t codePoint, FontFace face,
        std::uint32_t selector, std::uint32_t phase, SizedTile tile, std::int32_t slot)
    {
        return self(context).proportionalGlyphSheet->rasteriseSizedGlyph(codePoint, face, selector, phase, tile, slot);
    }
};

// Fills the callback table. It holds a plain pointer to this renderer, so the renderer must stay
// in place and outlive the table. Optional features are offered by setting their callbacks, and
// those left out keep the table's defaults.
GlyphBackend SoftwareRenderer::glyphBackend()
{
    GlyphBackend backend;
    backend.context = this;
    backend.beginFrame = Backend::beginFrame;
    backend.glyph = Backend::glyph;
    backend.monoAtlasBinding = Backend::monoAtlasBinding;
    backend.rasterizeIntoSlot = Backend::rasterizeIntoSlot;
    backend.wideGlyph = Backend::wideGlyph;
    backend.doubleRegionGlyph = Backend::doubleRegionGlyph;
    backend.clusterGlyph = Backend::clusterGlyph;
    backend.wideClusterGlyph = Backend::wideClusterGlyph;
    // The four colour callbacks go in together, so the colour binding is not offered for the
    // one-pixel sheet.
    if (hasColorGlyphs) {
        backend.colorAtlasBinding = Backend::colorAtlasBinding;
        backend.rasteriseColorGlyph = Backend::rasteriseColorGlyph;
        backend.colorGlyph = Backend::colorGlyph;
        backend.sizedColorGlyph = Backend::sizedColorGlyph;
    }
    backend.fontGlyph = Backend::fontGlyph;
    backend.stageMonoCoverage = Backend::stageMonoCoverage;
    backend.sizedWindowGlyph = Backend::sizedWindowGlyph;
    backend.sizedMasterGlyph = Backend::sizedMasterGlyph;
    if (drawsProportionalStrips())
        backend.proportionalStrip = Backend::proportionalStrip;
    // Shaping, binding and drawing of proportional glyphs depend on the same sheet and are offered
    // as a group.
    if (drawsProportionalGlyphs()) {
        backend.shapeProportionalRun = Backend::shapeProportionalRun;
        backend.proportionalAtlasBinding = Backend::proportionalAtlasBinding;
        backend.proportionalGlyph = Backend::proportionalGlyph;
        backend.proportionalSizedGlyph = Backend::proportionalSizedGlyph;
    }
    // This one is set either way: without usable shaping, a function that declines takes its
    // place.
    backend.shapeLigatureRow = shapesLigatures() ? Backend::shapeLigatureRow : declineLigatureShaping;
    // Read once, here; a backend made earlier keeps the pitch it was given.
    backend.primaryFacePitch = rasterizer->primaryFacePitch();
    backend.shapePrimaryRun = Backend::shapePrimaryRun;
    return backend;
}

} // namespace Halcyrune::Rendering
