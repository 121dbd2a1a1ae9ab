// The blinking caret's steps: a frame whose only change is what is drawn above the text, over rows the
// grid left alone, is copied from the rows a frame with the same records read back before. A blink cycle
// has a handful of distinct steps (the opacities of the fade), so after the first cycle the caret blinks
// without a draw: on lavapipe each render pass wakes every rasterizer thread, which cost more than the
// rest of such a frame together.

#include <algorithm>
#include <cstring>

#include "gpu/VulkanGridFrame.h"
#include "gpu/VulkanRenderer.h"

namespace Halcyrune::Linux {

namespace {

void appendKeyBytes(std::vector<uint8_t>& key, const void* bytes, size_t size)
{
    // Resized and copied rather than inserted: GCC 12 reads the range insert of a small value as
    // writing past it and refuses the Release build.
    if (size == 0)
        return;
    const size_t at = key.size();
    key.resize(at + size);
    std::memcpy(key.data() + at, bytes, size);
}

template <typename Value>
void appendKeyValue(std::vector<uint8_t>& key, Value value)
{
    appendKeyBytes(key, &value, sizeof value);
}

} // namespace

bool VulkanRenderer::isCaretStep(const GridFrame& frame, const Terminal* terminal, bool pixelsHoldLast,
    const uint8_t* damage, size_t pixelBytes) const
{
    // The rows the records above the text cover now and covered before: those rows alone are copied from
    // the retained image, drawn over and read back.
    const TargetRows rows = spanningRows(spanningRows(frame.overlayRows, frame.upperRows),
        spanningRows(retainedGrid.lastOverlayRows, retainedGrid.lastUpperRows));
    if (!terminal || !pixelsHoldLast || !damage || !frame.partial || !frame.imagesUsable || frame.inFlight
        || frame.foldsUpper || frame.straight || frame.plan.scroll.count > 0 || frame.imageRecordCount > 0
        || frame.drawsBackdrop || lastFrame.drewBackdrop || exportRing.requested || !(frame.refresh == rows)
        || pixelBytes != size_t(frame.width) * size_t(frame.height) * 4)
        return false;
    if (std::any_of(damage, damage + std::max(frame.rows, 0), [](uint8_t marked) { return marked != 0; }))
        return false;
    return std::ranges::none_of(frame.ranges.lower, [](GridFrame::StreamSpan span) { return span.count > 0; });
}

const VulkanRenderer::KeptCaretStep* VulkanRenderer::findCaretStep(const GridFrame& frame, const Terminal* terminal,
    Rendering::FramePixelFormat format)
{
    if (!frame.caretStep || keptCaretSteps.terminal != terminal)
        forgetCaretSteps();
    if (!frame.caretStep)
        return nullptr;
    keptCaretSteps.terminal = terminal;
    // The key: the rows, and everything the passes over them draw with that the retained image does not
    // hold.
    std::vector<uint8_t>& key = keptCaretSteps.key;
    key.clear();
    appendKeyValue(key, frame.refresh.top);
    appendKeyValue(key, frame.refresh.bottom);
    appendKeyValue(key, frame.width);
    appendKeyValue(key, frame.height);
    appendKeyValue(key, cellWidth);
    appendKeyValue(key, cellHeight);
    appendKeyValue(key, lastFrame.crispEdgesInForce);
    appendKeyValue(key, format); // a step's rows are kept in the format they were handed back in
    // The upper lists with the buffers and record sizes they are drawn from.
    using GridList = GridFrame::GridList;
    const struct {
        GridList list;
        InstanceKind kind;
        size_t recordSize;
    } upperLists[] = {
        { GridList::cells, InstanceKind::cells, sizeof(Rendering::CellInstance) },
        { GridList::boxFills, InstanceKind::boxFills, sizeof(Rendering::OverlayInstance) },
        { GridList::glyphs, InstanceKind::glyphs, sizeof(Rendering::GlyphInstance) },
        { GridList::wideGlyphs, InstanceKind::wideGlyphs, sizeof(Rendering::GlyphInstance) },
        { GridList::proportionalGlyphs, InstanceKind::proportionalGlyphs, sizeof(Rendering::GlyphInstance) },
        { GridList::proportionalStrips, InstanceKind::proportionalStrips, sizeof(Rendering::GlyphInstance) },
        { GridList::colorGlyphs, InstanceKind::colorGlyphs, sizeof(Rendering::GlyphInstance) },
        { GridList::ligatureRuns, InstanceKind::ligatureRuns, sizeof(Rendering::GlyphInstance) },
        { GridList::decorations, InstanceKind::decorations, sizeof(Rendering::DecorationInstance) },
    };
    for (const auto& upper : upperLists) {
        const GridFrame::StreamSpan span = frame.ranges.upper[size_t(upper.list)];
        const VulkanInstanceBuffer& instances = instanceBuffer(upper.kind);
        appendKeyValue(key, span.count);
        if (span.count > 0 && instances.mapped)
            appendKeyBytes(key, static_cast<const uint8_t*>(instances.mapped) + span.first * upper.recordSize,
                span.count * upper.recordSize);
    }
    const VulkanInstanceBuffer& overlays = instanceBuffer(InstanceKind::overlays);
    appendKeyValue(key, frame.overlayCount);
    if (frame.overlayCount > 0 && overlays.mapped)
        appendKeyBytes(key, overlays.mapped, frame.overlayCount * sizeof(Rendering::OverlayInstance));
    appendKeyBytes(key, lastFrame.overlayBatches.data(), lastFrame.overlayBatches.size() * sizeof(uint64_t));
    const auto same = std::ranges::find_if(keptCaretSteps.steps, [&](const KeptCaretStep& step) {
        return step.key.size() == key.size() && std::memcmp(step.key.data(), key.data(), key.size()) == 0;
    });
    return same == keptCaretSteps.steps.end() ? nullptr : &*same;
}

bool VulkanRenderer::uploadsRecorded() const
{
    return (caches.monoAtlas && caches.monoAtlas->coverageSheet().uploadPending)
        || (caches.colorAtlas && caches.colorAtlas->uploadPending()) || caches.proportionalGlyphSheetImage.uploadPending
        || caches.proportionalStripSheetImage.uploadPending || caches.ligatureSheetImage.uploadPending;
}

void VulkanRenderer::keepCaretStep(const GridFrame& frame, const std::vector<uint8_t>& pixels)
{
    const TargetRows rows = frame.refresh;
    const size_t rowBytes = size_t(frame.width) * 4;
    if (rows.bottom < rows.top || pixels.size() < rows.bottom * rowBytes)
        return;
    KeptCaretStep step { keptCaretSteps.key, rows,
        std::vector<uint8_t>(pixels.begin() + std::ptrdiff_t(rows.top * rowBytes),
            pixels.begin() + std::ptrdiff_t(rows.bottom * rowBytes)) };
    if (keptCaretSteps.steps.size() < keptCaretStepLimit) {
        keptCaretSteps.steps.push_back(std::move(step));
        return;
    }
    keptCaretSteps.steps[keptCaretSteps.replaced] = std::move(step);
    keptCaretSteps.replaced = (keptCaretSteps.replaced + 1) % keptCaretStepLimit;
}

void VulkanRenderer::showKeptCaretStep(const GridFrame& frame, const KeptCaretStep& kept, std::vector<uint8_t>& pixels,
    const Terminal* terminal, const FrameTarget& into)
{
    if (into.beforeDrawingOver && kept.rows.bottom > kept.rows.top)
        into.beforeDrawingOver({ int32_t(kept.rows.top), int32_t(kept.rows.bottom) });
    // Told of every row, the target may have given the vector other bytes; the step covers them all.
    pixels.resize(size_t(frame.width) * size_t(frame.height) * 4);
    std::copy(kept.pixels.begin(), kept.pixels.end(),
        pixels.begin() + std::ptrdiff_t(size_t(kept.rows.top) * size_t(frame.width) * 4));
    lastFrame.copiedRows = kept.rows;
    // Nothing on the device changed: the retained image and, outside the rows the records above the text
    // covered, the target and the read-back buffer hold what the caller's vector shows. Those rows grow
    // by this frame's, so that the next frame drawn refreshes every row a kept step was copied into.
    lastFrame.handedBackWrites = lastFrame.readbackWrites;
    lastFrame.handedBackTerminal = terminal;
    lastFrame.handedBackFormat = into.format;
    retainedGrid.lastOverlayRows = spanningRows(retainedGrid.lastOverlayRows, frame.overlayRows);
    retainedGrid.lastUpperRows = spanningRows(retainedGrid.lastUpperRows, frame.upperRows);
    retainedGrid.targetHoldsLastFrame = true;
    retainedGrid.baselineValid = true;
    retainedGrid.lastFrameWhole = false;
    retainedGrid.lastRefreshRows = frame.refresh;
    statistics.gpuSeconds = 0;
    statistics.readbackSeconds = 0;
    ++statistics.keptCaretStepCount;
}

void VulkanRenderer::forgetCaretSteps()
{
    keptCaretSteps.steps.clear();
    keptCaretSteps.replaced = 0;
    keptCaretSteps.terminal = nullptr;
}

} // namespace Halcyrune::Linux
