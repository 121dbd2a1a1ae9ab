/*
 * Turns the inputs of a frame into four-byte pixels in memory. render sizes the instance lists,
 * has buildCellInstances fill them, and builds again if a count came back larger than its list;
 * then it paints from back to front. The lists other than the overlays are split into a lower part
 * and an upper tail, with pictures and the block layer between the two passes. Padding, the
 * background image and the overlays follow in that order. The lists are members that keep their
 * storage between frames until releaseFrameScratch frees them.
 */
#include "rendering/SoftwareRenderer.h"

#include <algorithm>
#include <cmath>

#include "platform/LargePages.h"
#include "rendering/BackgroundImage.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/ImageQuads.h"

namespace Halcyrune::Rendering {

namespace {

// A view of the vector's current storage, null when empty. It does not follow the vector, so it
// must be taken again after a resize.
template <typename Record, typename Allocator>
InstanceList<Record> listOver(std::vector<Record, Allocator>& records)
{
    return {records.empty() ? nullptr : records.data(), records.size()};
}

// Only lengthens, so a list can be longer than the current frame needs; readers have to stop at
// the count from the build, not at size().
template <typename Record, typename Allocator>
void growTo(std::vector<Record, Allocator>& records, std::uint64_t count)
{
    if (records.size() < count)
        PAL::resizeWithLargePages(records, count);
}

// The records of one stream layer of a list: the ones before its upper tail, or the tail.
struct LayerRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// A count of 100 in a list of 120 with a tail of 10 gives 0 to 90 for the lower layer and 90 to
// 100 for the upper. The count is first cut to the list's length, so drawing stays in bounds; a
// tail longer than what remains puts everything in the upper layer instead of letting the
// subtraction wrap.
LayerRange layerRange(std::uint64_t count, std::size_t length, std::uint64_t tail, bool upper)
{
    const std::uint64_t usable = std::min<std::uint64_t>(count, length);
    const std::uint64_t split = tail > usable ? 0 : usable - tail;
    return upper ? LayerRange {split, usable} : LayerRange {0, split};
}

} // namespace

// Lists of features that are off stay as InstanceBuffers starts them. Two names carry something
// else than they suggest: firstLigatureGlyphs holds the proportional strips and
// secondLigatureGlyphs the ligature runs, and the counts and tails in render follow the same
// pairing.
InstanceBuffers SoftwareRenderer::instanceBuffers()
{
    InstanceBuffers buffers;
    buffers.cells = listOver(cellInstances);
    buffers.decorations = listOver(decorationInstances);
    buffers.overlays = listOver(overlayInstances);
    buffers.primaryGlyphs = listOver(glyphInstances);
    buffers.secondAtlasGlyphs = listOver(wideGlyphInstances);
    if (hasColorGlyphs)
        buffers.colorGlyphs = listOver(colorGlyphInstances);
    if (shapesLigatures())
        buffers.secondLigatureGlyphs = listOver(ligatureGlyphInstances);
    if (drawsProportionalGlyphs())
        buffers.proportionalGlyphs = listOver(proportionalGlyphInstances);
    if (drawsProportionalStrips())
        buffers.firstLigatureGlyphs = listOver(proportionalStripInstances);
    buffers.boxFills = listOver(boxFillInstances);
    buffers.rowInk = listOver(rowInk);
    buffers.letterExtents = listOver(letterExtents);
    buffers.letterRowFlags = listOver(rowHasLetters);
    return buffers;
}

void SoftwareRenderer::releaseFrameScratch()
{
    // Swapping with a fresh list gives the memory back, where clear would keep the capacity.
    // letterExtents and rowHasLetters are left alone: render keeps their contents from frame to
    // frame while the grid has the same shape.
    const auto release = [](auto& list) { std::decay_t<decltype(list)>().swap(list); };
    release(cellInstances);
    release(glyphInstances);
    release(wideGlyphInstances);
    release(decorationInstances);
    release(overlayInstances);
    release(boxFillInstances);
    release(colorGlyphInstances);
    release(ligatureGlyphInstances);
    release(proportionalGlyphInstances);
    release(proportionalStripInstances);
    release(glyphScratch);
    release(colorScratch);
    release(sizedWindowScratch);
    release(rowInk);
}

// Returns false with pixels, width and height untouched when there are no cells, no palette or no
// grid.
bool SoftwareRenderer::render(const BuildInputs& inputs, std::vector<std::uint8_t>& pixels, std::int32_t& width,
    std::int32_t& height, const std::uint8_t (&padColor)[4], BlockLayer* blockLayer)
{
    if (!inputs.cells || !inputs.palette || inputs.rows <= 0 || inputs.columns <= 0)
        return false;
    const std::int32_t rows = inputs.rows;
    const std::int32_t columns = inputs.columns;
    const std::int64_t gridWidth = std::int64_t(columns) * cellWidth;
    const std::int64_t gridHeight = std::int64_t(rows) * cellHeight;
    // A frame size above 0 is capped at 65536 and loses its fraction, so 800.7 becomes 800; zero,
    // negative and NaN fall back to the size of the grid.
    const std::int32_t frameWidth
        = inputs.frameSize.x > 0 ? std::int32_t(std::min(inputs.frameSize.x, 65536.0f)) : std::int32_t(gridWidth);
    const std::int32_t frameHeight
        = inputs.frameSize.y > 0 ? std::int32_t(std::min(inputs.frameSize.y, 65536.0f)) : std::int32_t(gridHeight);
    // The clamp keeps the rounding inside the integer range; NaN and infinity count as no padding.
    // Negative values pass, which moves the grid past the left or top edge.
    const auto paddingOf = [](float value) {
        return std::isfinite(value) ? std::int32_t(std::lround(std::clamp(value, -65536.0f, 65536.0f))) : 0;
    };
    const std::int32_t padX = paddingOf(inputs.gridOrigin.x);
    const std::int32_t padY = paddingOf(inputs.gridOrigin.y);

    const std::int64_t cells = std::int64_t(rows) * columns;
    growAtlases(cells);

    // A copy, so that missing cell metrics can be filled in without changing the caller's inputs.
    BuildInputs frame = inputs;
    if (frame.cellMetrics.cellWidth <= 0 || frame.cellMetrics.cellHeight <= 0)
        frame.cellMetrics = rasterizer->cellMetrics();
    letterCellWidth = frame.cellMetrics.cellWidth;
    letterCellHeight = frame.cellMetrics.cellHeight;

    // One slot more than the columns in each row, so 24 rows of 80 give 1944. These sizes are
    // first estimates; the counts from the build decide whether more is needed.
    const std::size_t perRow = std::size_t(rows) * (std::size_t(columns) + 1);
    PAL::resizeWithLargePages(cellInstances, perRow);
    PAL::resizeWithLargePages(glyphInstances, perRow);
    growTo(decorationInstances, perRow);
    growTo(boxFillInstances, perRow);
    const auto listed = [](std::int32_t count) { return std::size_t(std::max(0, count)); };
    // Eight a row, one for each listed span and five more: 24 rows with 3 spans make 200. Negative
    // span counts are taken as 0.
    overlayInstances.resize(8 * std::size_t(rows) + listed(inputs.searchMatchSpanCount)
        + listed(inputs.otherSearchMatchSpanCount) + listed(inputs.triggerHighlightSpanCount) + 5);
    growTo(wideGlyphInstances, std::size_t(std::max(1, rows)));
    if (hasColorGlyphs)
        growTo(colorGlyphInstances, glyphInstances.size());
    if (shapesLigatures())
        growTo(ligatureGlyphInstances, glyphInstances.size());
    if (drawsProportionalGlyphs())
        growTo(proportionalGlyphInstances, perRow);
    if (drawsProportionalStrips())
        growTo(proportionalStripInstances, glyphInstances.size());
    rowInk.resize(std::size_t(rows) + 1);
    // Both sizes are tested because grids of 10 by 20 and 20 by 10 have the same number of cells
    // and differ only in their rows.
    if (letterExtents.size() != std::size_t(cells) || rowHasLetters.size() != std::size_t(rows)) {
        letterExtents.assign(std::size_t(cells), LetterExtent {});
        rowHasLetters.assign(std::size_t(rows), 0);
    }
    letterColumns = columns;

    const GlyphBackend backend = glyphBackend();
    InstanceCounts counts = buildCellInstances(frame, backend, instanceBuffers());
    // A count above its list's size means the build wanted more records than it had room for. The
    // lists then grow to their counts and the whole build runs again, with the buffers fetched
    // anew because growing can move the storage. There is no third try; layerRange and the overlay
    // loop cut a count that is still too high.
    const bool short_ = counts.cells > cellInstances.size() || counts.decorations > decorationInstances.size()
        || counts.overlays > overlayInstances.size() || counts.primaryGlyphs > glyphInstances.size()
        || counts.secondAtlasGlyphs > wideGlyphInstances.size() || counts.boxFills > boxFillInstances.size()
        || (hasColorGlyphs && counts.colorGlyphs > colorGlyphInstances.size())
        || (shapesLigatures() && counts.secondLigatureGlyphs > ligatureGlyphInstances.size())
        || (drawsProportionalGlyphs() && counts.proportionalGlyphs > proportionalGlyphInstances.size())
        || (drawsProportionalStrips() && counts.firstLigatureGlyphs > proportionalStripInstances.size());
    if (short_) {
        growTo(cellInstances, counts.cells);
        growTo(decorationInstances, counts.decorations);
        growTo(overlayInstances, counts.overlays);
        growTo(glyphInstances, counts.primaryGlyphs);
        growTo(wideGlyphInstances, counts.secondAtlasGlyphs);
        growTo(boxFillInstances, counts.boxFills);
        if (hasColorGlyphs) {
            growTo(colorGlyphInstances, counts.colorGlyphs);
            // Keeps this list no shorter than glyphInstances, as in the first sizing, now that
            // glyphInstances may have grown.
            growTo(colorGlyphInstances, glyphInstances.size());
        }
        if (shapesLigatures()) {
            growTo(ligatureGlyphInstances, counts.secondLigatureGlyphs);
            growTo(ligatureGlyphInstances, glyphInstances.size());
        }
        if (drawsProportionalGlyphs())
            growTo(proportionalGlyphInstances, counts.proportionalGlyphs);
        if (drawsProportionalStrips())
            growTo(proportionalStripInstances, counts.firstLigatureGlyphs);
        counts = buildCellInstances(frame, backend, instanceBuffers());
    }

    // Sheet pointers and sizes are taken after the last build, so they match the sheets as it left
    // them. A feature that is off gets a count of 0, so a view kept from an earlier frame is not
    // drawn from.
    if (shapesLigatures()) {
        const std::span<const std::uint8_t> sheet = ligatureRunSheet->pixels();
        ligatureSheet = {sheet.data(), ligatureRunSheet->sheetWidth(), ligatureRunSheet->sheetHeight()};
    }
    const std::uint64_t ligatureRuns = shapesLigatures() ? counts.secondLigatureGlyphs : 0;
    if (drawsProportionalGlyphs()) {
        const std::span<const std::uint8_t> sheet = proportionalGlyphSheet->pixels();
        proportionalSheet = {sheet.data(), proportionalGlyphSheet->sheetWidth(), proportionalGlyphSheet->sheetHeight()};
    }
    if (drawsProportionalStrips()) {
        const std::span<const std::uint8_t> sheet = stripSheet->pixels();
        proportionalStripSheet = {sheet.data(), stripSheet->sheetWidth(), stripSheet->sheetHeight()};
    }
    const std::uint64_t proportionalGlyphs = drawsProportionalGlyphs() ? counts.proportionalGlyphs : 0;
    const std::uint64_t proportionalStrips = drawsProportionalStrips() ? counts.firstLigatureGlyphs : 0;

    PAL::resizeWithLargePages(pixels, std::size_t(std::max(frameWidth, 0)) * std::size_t(std::max(frameHeight, 0)) * 4);

    // Mip chains live while their image is drawn filtered at least once a frame.
    std::erase_if(imageMipChains, [](const ImageMipChain& chain) { return !chain.used; });
    // Cleared only after the purge, which reads the marks of the previous frame; the other way
    // round every chain would be dropped and rebuilt each frame.
    for (ImageMipChain& chain : imageMipChains)
        chain.used = false;
    imageQuads.clear();
    imageQuadsBelowText = 0;
    if (inputs.images && inputs.imageCount > 0) {
        // Opened to full capacity for the resolver to write into, then cut to the number it
        // returned, with a negative result taken as none.
        imageQuads.resize(Image::placementCapacity);
        const int resolved = resolveCapturedImageQuads(inputs, {float(cellWidth), float(cellHeight)},
            {float(padX), float(padY)}, imageQuads);
        imageQuads.resize(std::size_t(std::max(resolved, 0)));
        imageQuadsBelowText = Image::orderImageQuadsForDrawing(imageQuads);
    }
    const bool imagesBelowText = imageQuadsBelowText > 0;
    const std::span<std::uint8_t> image = pixels;
    const Point origin {padX, padY};
    const UpperBandTails& tails = counts.tails;
    // Rows outside the grid, and all rows when there are no line attributes, keep scale 1. The row
    // is a float, so it is bounded before the conversion to int.
    const auto rowScaleOf = [&](const CellInstance& instance) {
        const int row = int(std::clamp(instance.row, -1.0f, float(rows)));
        if (!frame.lineAttributes || row < 0 || row >= rows)
            return 1;
        return isDoubleSized(frame.lineAttributes[row]) ? 2 : 1;
    };
    // Paints the lower part of each list or its upper tail, later lists over earlier ones. With
    // pictures below the text the lower pass draws its cells twice, BaseOnly before the pictures
    // and InkOnly after, since ink drawn in a single pass would end up under them.
    const auto drawLayer = [&](bool upper) {
        // Pictures under the text go between the cell grounds and the cells' ink, which is then drawn
        // over whatever lies there.
        const bool underText = !upper && imagesBelowText;
        const InkGround ground = underText ? InkGround::Destination : InkGround::InstanceColor;
        const LayerRange cellRange = layerRange(counts.cells, cellInstances.size(), tails.cells, upper);
        for (std::uint64_t i = cellRange.first; i < cellRange.end; ++i)
            composite(cellInstances[i], origin, image, frameWidth, frameHeight, rowScaleOf(cellInstances[i]),
                underText ? CellPaint::BaseOnly : CellPaint::Masked);
        const LayerRange boxRange = layerRange(counts.boxFills, boxFillInstances.size(), tails.boxFills, upper);
        for (std::uint64_t i = boxRange.first; i < boxRange.end; ++i)
            compositeBoxFill(boxFillInstances[i], image, frameWidth, frameHeight);
        if (!upper)
            compositeImages(frame, ImageBand::BelowText, image, frameWidth, frameHeight);
        if (underText)
            for (std::uint64_t i = cellRange.first; i < cellRange.end; ++i)
                composite(cellInstances[i], origin, image, frameWidth, frameHeight, rowScaleOf(cellInstances[i]),
                    CellPaint::InkOnly);
        const LayerRange glyphRange
            = layerRange(counts.primaryGlyphs, glyphInstances.size(), tails.primaryGlyphs, upper);
        for (std::uint64_t i = glyphRange.first; i < glyphRange.end; ++i)
            compositeGlyph(glyphInstances[i], monoAtlas, image, frameWidth, frameHeight, ground);
        const LayerRange wideRange
            = layerRange(counts.secondAtlasGlyphs, wideGlyphInstances.size(), tails.secondAtlasGlyphs, upper);
        for (std::uint64_t i = wideRange.first; i < wideRange.end; ++i)
            compositeGlyph(wideGlyphInstances[i], wideAtlas, image, frameWidth, frameHeight, ground);
        const LayerRange proportionalRange = layerRange(
            proportionalGlyphs, proportionalGlyphInstances.size(), tails.proportionalGlyphs, upper);
        for (std::uint64_t i = proportionalRange.first; i < proportionalRange.end; ++i)
            compositeProportionalGlyph(
                proportionalGlyphInstances[i], proportionalSheet, image, frameWidth, frameHeight, ground);
        const LayerRange stripRange = layerRange(
            proportionalStrips, proportionalStripInstances.size(), tails.firstLigatureGlyphs, upper);
        for (std::uint64_t i = stripRange.first; i < stripRange.end; ++i)
            compositeLigatureGlyph(
                proportionalStripInstances[i], proportionalStripSheet, image, frameWidth, frameHeight, ground);
        const LayerRange ligatureRange
            = layerRange(ligatureRuns, ligatureGlyphInstances.size(), tails.secondLigatureGlyphs, upper);
        for (std::uint64_t i = ligatureRange.first; i < ligatureRange.end; ++i)
            compositeLigatureGlyph(
                ligatureGlyphInstances[i], ligatureSheet, image, frameWidth, frameHeight, ground);
        if (hasColorGlyphs) {
            const LayerRange colorRange
                = layerRange(counts.colorGlyphs, colorGlyphInstances.size(), tails.colorGlyphs, upper);
            for (std::uint64_t i = colorRange.first; i < colorRange.end; ++i)
                compositeColorGlyph(colorGlyphInstances[i], image, frameWidth, frameHeight);
        }
        const LayerRange decorationRange
            = layerRange(counts.decorations, decorationInstances.size(), tails.decorations, upper);
        for (std::uint64_t i = decorationRange.first; i < decorationRange.end; ++i)
            compositeDecoration(decorationInstances[i], image, frameWidth, frameHeight);
    };
    // Pictures above the text cover the lower layer, the block layer goes over those, and the
    // upper tails come last, so neither can hide them.
    drawLayer(false);
    compositeImages(frame, ImageBand::AboveText, image, frameWidth, frameHeight);
    if (blockLayer)
        blockLayer->draw(image, frameWidth, frameHeight);
    drawLayer(true);

    // Filled after both layers, so that anything spilling out of the grid is covered. With a frame
    // 100 wide, padX 10 and a grid 80 wide, columns 0 to 9 and 90 to 99 are filled; with padX -5
    // the left strip is empty and the right one starts at 75. right is never below left, so the
    // strips cannot overlap.
    if (frameWidth > 0 && frameHeight > 0 && pixels.size() >= std::size_t(frameWidth) * 4 * std::size_t(frameHeight)) {
        const std::int64_t left = std::min<std::int64_t>(frameWidth, std::max(0, padX));
        const std::int64_t top = std::min<std::int64_t>(frameHeight, std::max(0, padY));
        const std::int64_t right = std::min<std::int64_t>(frameWidth, std::max<std::int64_t>(left, padX + gridWidth));
        const std::int64_t bottom
            = std::min<std::int64_t>(frameHeight, std::max<std::int64_t>(top, padY + gridHeight));
        const auto fill = [&](std::int64_t y, std::int64_t from, std::int64_t to) {
            std::uint8_t* pixel = pixels.data() + (std::size_t(y) * std::size_t(frameWidth) + std::size_t(from)) * 4;
            for (std::int64_t x = from; x < to; ++x, pixel += 4)
                std::copy(padColor, padColor + 4, pixel);
        };
        for (std::int64_t y = 0; y < frameHeight; ++y) {
            if (y < top || y >= bottom) {
                fill(y, 0, frameWidth);
            } else {
                fill(y, 0, left);
                fill(y, right, frameWidth);
            }
        }
    }
    // Comes after the padding, so it is handed the whole frame, and before the overlays, which it
    // therefore cannot cover.
    const BackgroundImageLayer background {inputs.backgroundImage, inputs.backgroundImageMode,
        inputs.backgroundImageOpacity};
    compositeBackgroundImage(background, image, frameWidth, frameHeight);

    // Overlays are not split into layers: they are drawn once, in list order, over everything
    // else, padding included.
    const std::uint64_t overlays = std::min<std::uint64_t>(counts.overlays, overlayInstances.size());
    for (std::uint64_t i = 0; i < overlays; ++i)
        compositeOverlay(overlayInstances[i], image, frameWidth, frameHeight);
    width = frameWidth;
    height = frameHeight;
    return true;
}

} // namespace Halcyrune::Rendering
