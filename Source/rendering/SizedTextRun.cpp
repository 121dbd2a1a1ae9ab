#include "rendering/SizedTextRun.h"

#include <algorithm>

#include "rendering/SizedBlockGeometry.h"
#include "text/FallibleVector.h"
#include "text/GraphemeBreak.h"
#include "text/SizedBlock.h"

namespace Halcyrune::Rendering {

namespace {

using CodePoints = std::span<const std::uint32_t>;

// Per thread, so that frames can be built on several threads at once; it keeps its capacity.
thread_local FallibleVector<std::uint32_t> runTextScratch;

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
