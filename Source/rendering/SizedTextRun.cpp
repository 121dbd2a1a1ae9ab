#include "rendering/SizedTextRun.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "rendering/SizedBlockGeometry.h"
#include "text/FallibleVector.h"
#include "text/GraphemeBreak.h"
#include "text/SizedBlock.h"

namespace Halcyrune::Rendering {

namespace {

using CodePoints = std::span<const std::uint32_t>;

// Per thread, so that frames can be built on several threads at once; it keeps its capacity.
thread_local FallibleVector<std::uint32_t> runTextScratch;

// A scaled glyph is cut into at most this many windows across and down, and a row of the run draws at
// most this many windows of one character; beyond either the glyph is stretched.
constexpr int mostRunWindowsPerSide = 14;
constexpr int mostRunWindowsPerCluster = 28;
// A count of windows computed from floats, never quite an integer.
constexpr double runWindowCountSlack = 0.000001;
// How far a run's advance may be from the scaled glyph's before its windows would not fit the pen.
constexpr float runAdvanceSlack = 0.01f;

Unicode::Width::AmbiguousWidth ambiguousWidthOf(const BuildInputs& inputs)
{
    return inputs.ambiguousWidth == 2 ? Unicode::Width::AmbiguousWidth::Wide : Unicode::Width::AmbiguousWidth::Narrow;
}

// The glyph a cluster is drawn with, and the list it belongs to.
struct ClusterGlyph {
    AtlasGlyph glyph;
    const InstanceList<GlyphInstance>* list = nullptr;
    std::uint64_t* count = nullptr;
};

ClusterGlyph clusterGlyph(const GlyphBackend& backend, const SizedRun& run, CodePoints cluster,
    const Screen::GridGrapheme& presentation, const InstanceBuffers& buffers, InstanceCounts& counts)
{
    ClusterGlyph result;
    const std::uint32_t first = cluster[0];
    const bool several = cluster.size() >= 2;
    // A colour cluster the backend cannot draw in colour draws nothing: its text glyph would be another
    // character's look.
    if (presentation.emoji && backend.colorGlyph && buffers.colorGlyphs.supplied()) {
        backend.colorGlyph(backend.context, cluster, 0, &result.glyph);
        result.list = &buffers.colorGlyphs;
        result.count = &counts.colorGlyphs;
        return result;
    }
    if (presentation.columns == 2 && buffers.secondAtlasGlyphs.supplied()) {
        if (several && backend.wideClusterGlyph)
            backend.wideClusterGlyph(backend.context, cluster, run.face, run.phase, run.style, &result.glyph);
        else if (backend.wideGlyph)
            backend.wideGlyph(backend.context, first, run.face, &result.glyph);
        result.list = &buffers.secondAtlasGlyphs;
        result.count = &counts.secondAtlasGlyphs;
        return result;
    }
    if (several && backend.clusterGlyph)
        backend.clusterGlyph(backend.context, cluster, run.face, run.phase, run.style, &result.glyph);
    else
        backend.glyph(backend.context, first, run.face, run.phase, run.style, &result.glyph);
    result.list = &buffers.primaryGlyphs;
    result.count = &counts.primaryGlyphs;
    return result;
}

// A quad and the atlas rectangle it shows.
struct RunWindowQuad {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    AtlasRect atlas;
};

// Cuts the quad to [left, right) × [top, bottom), its atlas rectangle in proportion; false when nothing is
// left.
bool clipRunWindow(RunWindowQuad& quad, float left, float right, float top, float bottom)
{
    const float x0 = std::max(quad.x, left);
    const float x1 = std::min(quad.x + quad.width, right);
    const float y0 = std::max(quad.y, top);
    const float y1 = std::min(quad.y + quad.height, bottom);
    if (!(x0 < x1 && y0 < y1))
        return false;
    const float across = (quad.atlas.x1 - quad.atlas.x0) / quad.width;
    const float down = (quad.atlas.y1 - quad.atlas.y0) / quad.height;
    quad.atlas = {quad.atlas.x0 + (x0 - quad.x) * across, quad.atlas.y0 + (y0 - quad.y) * down,
        quad.atlas.x0 + (x1 - quad.x) * across, quad.atlas.y0 + (y1 - quad.y) * down};
    quad = {x0, y0, x1 - x0, y1 - y0, quad.atlas};
    return true;
}

// Where one character of the run is drawn: its pen position and glyph top, and the box it is cut to.
struct ClusterBox {
    float x = 0;
    float top = 0;
    float advance = 0; // per column
    float clipLeft = 0;
    float clipRight = 0;
    float clipTop = 0;
    float clipBottom = 0;
};

// The character drawn from windows of its glyph rasterised at the run's scale, whole or not at all.
bool drawScaledCluster(const BuildInputs& inputs, const GlyphBackend& backend, const SizedRun& run,
    std::uint32_t codePoint, const ClusterBox& box, const InstanceBuffers& buffers, InstanceCounts& counts)
{
    const RunWindowGeometry& geometry = run.windows;
    const TextSizeSpec& sizeRecord = *run.sizeRecord;
    if (!backend.sizedWindowGlyph || !buffers.primaryGlyphs.supplied() || !(geometry.windowWidth > 0))
        return false;
    const bool fraction = sizeRecord.numerator != 0 && sizeRecord.numerator < sizeRecord.denominator;
    const SizedTile tile = fractionalSizedTile(
        sizeRecord.scale, fraction ? sizeRecord.numerator : 0, fraction ? sizeRecord.denominator : 0);
    if (tile.scale() == 0)
        return false;
    const double length = tile.hasFraction() ? double(tile.scale()) * tile.numerator() / tile.denominator()
                                             : double(tile.scale());
    const CellMetrics& metrics = inputs.cellMetrics;
    // The windows lie a cell apart; a run whose advance is not the scaled glyph's would part them from
    // the pen.
    if (std::fabs(box.advance - float(length) * metrics.cellWidth) > runAdvanceSlack)
        return false;
    const int side = int(std::ceil(length - runWindowCountSlack));
    if (side < 1 || side > mostRunWindowsPerSide)
        return false;

    const float left0 = std::round(box.x);
    const float top0 = std::round(box.top);
    std::array<RunWindowQuad, mostRunWindowsPerCluster> quads;
    int count = 0;
    for (int row = 0; row < side; ++row) {
        const float rowTop = top0 + float(row) * metrics.cellHeight;
        if (rowTop >= box.clipBottom || rowTop + metrics.cellHeight <= box.clipTop)
            continue;
        for (int column = 0; column < side; ++column) {
            AtlasGlyph window;
            backend.sizedWindowGlyph(backend.context, codePoint, run.face, geometry.variant, run.style,
                GlyphPass::glyphs, tile.at(std::uint8_t(row), std::uint8_t(column)), &window);
            if (!window.present || count == mostRunWindowsPerCluster)
                return false;
            const float raw = window.v1 - window.v0;
            const float height = geometry.heightLimit > 0 ? std::min(raw, geometry.heightLimit) : raw;
            if (!(height > 0))
                continue;
            // The outer windows keep the glyph's padding, where its ink may overhang.
            const float padLeft = column == 0 ? geometry.padX : 0;
            const float padRight = column == side - 1 ? geometry.padX : 0;
            const float padTop = row == 0 ? geometry.padY : 0;
            const float padBottom = row == side - 1 ? geometry.padY : 0;
            const float left = std::round(float(column) * geometry.windowWidth);
            const float right = std::round(float(column + 1) * geometry.windowWidth);
            const float pixelsPerTexel = metrics.cellHeight / height;
            quads[std::size_t(count++)] = {left0 + (left - padLeft) * geometry.rasterScale,
                rowTop - padTop * pixelsPerTexel, (right - left + padLeft + padRight) * geometry.rasterScale,
                (height + padTop + padBottom) * pixelsPerTexel,
                {window.u0 - padLeft, window.v0 - padTop, window.u0 + right - left + padRight,
                    window.v0 + height + padBottom}};
        }
    }
    for (int i = 0; i < count; ++i) {
        RunWindowQuad quad = quads[std::size_t(i)];
        if (!clipRunWindow(quad, box.clipLeft, box.clipRight, box.clipTop, box.clipBottom))
            continue;
        GlyphInstance record;
        record.position = {quad.x, quad.y};
        record.size = {quad.width, quad.height};
        record.inkColor = run.ink;
        record.groundColor = run.ground;
        record.atlasOrigin = {quad.atlas.x0, quad.atlas.y0};
        record.atlasEnd = {quad.atlas.x1, quad.atlas.y1};
        appendInstance(buffers.primaryGlyphs, counts.primaryGlyphs, record);
    }
    return true;
}

} // namespace

RunText resolveRunText(const BuildInputs& inputs, const Cell& anchor)
{
    if (!inputs.clusterResolver || !runTextScratch.tryResize(runTextCapacity))
        return {};
    const std::span<std::uint32_t> buffer {runTextScratch.data(), std::size_t(runTextCapacity)};
    const int count = inputs.clusterResolver(anchor, buffer, inputs.clusterResolverContext);
    return {count, buffer.first(std::size_t(std::clamp(count, 0, runTextCapacity)))};
}

void emitSizedTextRun(const BuildInputs& inputs, const GlyphBackend& backend, const SizedRun& run,
    const InstanceBuffers& buffers, InstanceCounts& counts)
{
    if (!run.anchor || !run.sizeRecord)
        return;
    const RunText text = resolveRunText(inputs, *run.anchor);
    if (text.count <= 0 || text.count > runTextCapacity)
        return;

    const CellMetrics& metrics = inputs.cellMetrics;
    const TextSizeSpec& sizeRecord = *run.sizeRecord;
    const float blockHeight = float(sizeRecord.scale) * metrics.cellHeight;
    const float blockTop = run.y - float(PenFields::blockRow.get(run.anchor->pen.face)) * metrics.cellHeight;
    const float fraction = sizedFraction(sizeRecord);
    // A request without a width draws each cluster as wide as its own cells.
    const float advance = (sizeRecord.width != 0 ? run.width / float(sizeRecord.width) : metrics.cellWidth) * fraction;
    const float glyphHeight = blockHeight * fraction;
    const float top = blockTop + blockHeight * (1 - fraction) * verticalAlignmentFactor(sizeRecord);
    const float runRight = run.x + run.width;
    const float rowBottom = run.y + metrics.cellHeight;
    const Unicode::Width::AmbiguousWidth ambiguous = ambiguousWidthOf(inputs);
    float pen = run.x + run.width * (1 - fraction) * horizontalAlignmentFactor(sizeRecord);

    const auto drawCluster = [&](CodePoints cluster) {
        const Screen::GridGrapheme presentation = Screen::clusterPresentation(cluster, ambiguous);
        const float x0 = pen;
        const float x1 = x0 + float(presentation.columns) * advance;
        const float y1 = top + glyphHeight;
        pen = x1;
        const float left = std::max(x0, run.x);
        const float right = std::min(x1, runRight);
        const float clippedTop = std::max(top, run.y);
        const float clippedBottom = std::min(y1, rowBottom);
        if (!(left < right && clippedTop < clippedBottom))
            return;
        const bool plainText = cluster.size() == 1 && !presentation.emoji && presentation.columns == 1;
        if (plainText
            && drawScaledCluster(inputs, backend, run, cluster[0],
                {x0, top, advance, run.x, runRight, run.y, rowBottom}, buffers, counts))
            return;
        const ClusterGlyph found = clusterGlyph(backend, run, cluster, presentation, buffers, counts);
        const AtlasGlyph& glyph = found.glyph;
        if (!glyph.present)
            return;
        const float texelsAcross = (glyph.u1 - glyph.u0) / (x1 - x0);
        const float texelsDown = (glyph.v1 - glyph.v0) / glyphHeight;
        GlyphInstance record;
        record.position = {left, clippedTop};
        record.size = {right - left, clippedBottom - clippedTop};
        record.inkColor = run.ink;
        record.groundColor = run.ground;
        record.atlasOrigin = {glyph.u0 + (left - x0) * texelsAcross, glyph.v0 + (clippedTop - top) * texelsDown};
        record.atlasEnd = {glyph.u1 - (x1 - right) * texelsAcross, glyph.v1 - (y1 - clippedBottom) * texelsDown};
        appendInstance(*found.list, *found.count, record);
    };

    const CodePoints codePoints = text.codePoints;
    Unicode::GraphemeState state;
    std::size_t start = 0;
    Unicode::graphemeStateReset(state, codePoints[0]);
    for (std::size_t i = 1; i < codePoints.size(); ++i) {
        if (Unicode::graphemeExtends(state, codePoints[i - 1], codePoints[i]))
            continue;
        drawCluster(codePoints.subspan(start, i - start));
        start = i;
        Unicode::graphemeStateReset(state, codePoints[i]);
    }
    drawCluster(codePoints.subspan(start));
}

} // namespace Halcyrune::Rendering
