// `renderGrid`: one frame of a pane on the graphics processor. The glyph caches, target and pipelines are
// built when missing; the frame is captured and walked into the mapped instance buffers; the model read
// scope is handed back; then one command buffer records the uploads, the grid passes, the overlay pass and
// the output copy, and is submitted and waited for.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "gpu/VulkanGridFrame.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Log.h"
#include "rendering/GlyphSlotSize.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

constexpr uint64_t overlayBatchLimit = 256;

bool rectanglesConflict(const Rendering::OverlayInstance& a, const Rendering::OverlayInstance& b)
{
    return a.rectMax.x >= b.rectMin.x && b.rectMax.x >= a.rectMin.x && a.rectMax.y >= b.rectMin.y
        && b.rectMax.y >= a.rectMin.y;
}

// Whether a record may go to a pipeline specialised to its kind: not at all, yes, or either way (a record
// that draws nothing).
enum class RecordFit : uint8_t { general, special, either };

struct DrawRun {
    uint32_t first = 0;
    uint32_t count = 0;
    bool special = false;
};

// More runs than this and a list is drawn by its general pipeline in one draw.
constexpr size_t drawRunLimit = 32;
using DrawRuns = std::array<DrawRun, drawRunLimit>;

// Splits records [first, first + count) into runs in their order, each drawn by one pipeline. Returns the
// number of runs, or 0 when they would be more than the limit.
template <typename Record, typename Fit>
size_t splitDrawRuns(const void* mapped, uint32_t first, uint32_t count, Fit fit, DrawRuns& runs)
{
    const Record* records = static_cast<const Record*>(mapped);
    size_t used = 0;
    for (uint32_t i = first; i < first + count; ++i) {
        const RecordFit kind = fit(records[i]);
        if (used > 0 && (kind == RecordFit::either || (kind == RecordFit::special) == runs[used - 1].special)) {
            ++runs[used - 1].count;
            continue;
        }
        if (used == runs.size())
            return 0;
        runs[used++] = { i, 1, kind != RecordFit::general };
    }
    return used;
}

RecordFit cellFit(const Rendering::CellInstance& record)
{
    return record.coverageEnd.x > record.coverageOrigin.x ? RecordFit::general : RecordFit::special;
}

// The glyph program copies a quad texel for texel when its atlas rectangle is its size within 0.001; only
// quads well inside that go to the one-to-one pipeline, so that rounding can never send a quad there that
// the program would have scaled.
RecordFit glyphFit(const Rendering::GlyphInstance& record)
{
    if (!(record.atlasOrigin.x < record.atlasEnd.x))
        return RecordFit::either;
    const float across = std::fabs((record.atlasEnd.x - record.atlasOrigin.x) - record.size.x);
    const float down = std::fabs((record.atlasEnd.y - record.atlasOrigin.y) - record.size.y);
    return across < 0.0005f && down < 0.0005f ? RecordFit::special : RecordFit::general;
}

// Sheet code 0 for all three sources is the mono atlas; a band without skip ink reads no source.
RecordFit decorationFit(const Rendering::DecorationInstance& record)
{
    return !(record.skipInk > 0.5f) || record.inkSheets == 0.0f ? RecordFit::special : RecordFit::general;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return double(elapsed.count()) / 1000000.0;
}

} // namespace

void formOverlayBatches(std::span<const Rendering::OverlayInstance> overlays, std::vector<uint64_t>& batches)
{
    batches.clear();
    size_t first = 0;
    while (first < overlays.size()) {
        size_t end = first + 1;
        while (end < overlays.size() && end - first < overlayBatchLimit) {
            bool conflict = false;
            for (size_t i = first; i < end && !conflict; ++i)
                conflict = rectanglesConflict(overlays[i], overlays[end]);
            if (conflict)
                break;
            ++end;
        }
        batches.push_back(end - first);
        first = end;
    }
}

bool VulkanRenderer::fitsTarget(int32_t columns, int32_t rows)
{
    const int64_t width = int64_t { columns } * cellWidth;
    const int64_t height = int64_t { rows } * cellHeight;
    if (cellWidth >= 1 && cellHeight >= 1 && width <= int64_t { device.maxTargetWidth }
        && height <= int64_t { device.maxTargetHeight })
        return true;
    lastFrame.gridDeclined = true;
    exportRing.requested = false;
    if (width != lastFrame.declinedWidth || height != lastFrame.declinedHeight) {
        lastFrame.declinedWidth = int32_t(std::min<int64_t>(width, INT32_MAX));
        lastFrame.declinedHeight = int32_t(std::min<int64_t>(height, INT32_MAX));
        PAL::logLine(stderr, "vulkan: declined a {}x{} grid: its {}x{} frame is past this device's {}x{}", columns,
            rows, width, height, device.maxTargetWidth, device.maxTargetHeight);
    }
    return false;
}

bool VulkanRenderer::ensureGlyphCaches(int32_t columns, int32_t rows, int32_t maxDimension)
{
    const int32_t requested = int32_t(std::min<int64_t>(int64_t { rows } * columns, INT32_MAX));
    if (caches.monoAtlas) {
        if (!fitsTarget(columns, rows))
            return false;
        // A grown screen whose glyphs no longer fit the atlas's slots gets an atlas of its size.
        if (!caches.monoAtlas->holdsScreen(requested, maxDimension))
            rebuildAtlas();
    }
    if (!caches.monoAtlas) {
        if (rasterizer) {
            const Rendering::CellMetrics metrics = rasterizer->cellMetrics();
            const auto whole = [](float value) {
                const int32_t rounded = int32_t(std::min(value + 0.5f, 65536.0f));
                return rounded < 2 ? 1 : rounded;
            };
            caches.monoAtlas.emplace(whole(metrics.cellWidth), whole(metrics.cellHeight), *rasterizer, maxDimension,
                requested);
        } else {
            caches.monoAtlas.emplace(8, 16, maxDimension, requested);
        }
        cellWidth = caches.monoAtlas->cellWidth();
        cellHeight = caches.monoAtlas->cellHeight();
        if (!fitsTarget(columns, rows))
            return false;
    }
    if (!caches.colorAtlas) {
        Rendering::GlyphRasterizer& source = rasterizer ? *rasterizer : caches.monoAtlas->glyphRasterizer();
        const Rendering::CellMetrics metrics = source.cellMetrics();
        const int32_t slot = metrics.cellWidth > 0 && metrics.cellHeight > 0
            ? int32_t(std::floor(std::min(2 * metrics.cellWidth, metrics.cellHeight)))
            : 0;
        caches.colorAtlas.emplace(source, slot);
    }
    if (!caches.ligatureSheet && sheetRasterizer && sheetRasterizer->hasLigatureShaping()) {
        const Rendering::GlyphSlotSize slot = Rendering::computeGlyphSlot(sheetRasterizer->glyphOverhang());
        caches.ligatureSheet.emplace(cellWidth, cellHeight, std::max(0, slot.horizontalPadding),
            std::max(0, slot.verticalPadding), sheetRasterizer);
    }
    buildProportionalSheets(maxDimension);
    return true;
}

bool VulkanRenderer::ensureGridTarget(uint32_t width, uint32_t height)
{
    if (!ensureTarget(width, height)) {
        PAL::logLine(stderr, "vulkan: renderGrid could not build the {}x{} target", width, height);
        return false;
    }
    if (!buildGridPipelines())
        return false;
    if (target.gridFramebuffer != VK_NULL_HANDLE && target.gridFramebufferWidth == width
        && target.gridFramebufferHeight == height)
        return true;
    destroyTargetViews();
    VkImageViewCreateInfo viewInfo { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
    viewInfo.image = target.image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    viewInfo.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    bool made = vkCreateImageView(device.handle, &viewInfo, nullptr, &target.gridView) == VK_SUCCESS;
    if (!made)
        target.gridView = VK_NULL_HANDLE;
    if (made) {
        VkFramebufferCreateInfo framebufferInfo { VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO };
        framebufferInfo.renderPass = grid.renderPass;
        framebufferInfo.attachmentCount = 1;
        framebufferInfo.pAttachments = &target.gridView;
        framebufferInfo.width = width;
        framebufferInfo.height = height;
        framebufferInfo.layers = 1;
        made = vkCreateFramebuffer(device.handle, &framebufferInfo, nullptr, &target.gridFramebuffer) == VK_SUCCESS;
        if (!made)
            target.gridFramebuffer = VK_NULL_HANDLE;
    }
    if (!made) {
        PAL::logLine(stderr, "vulkan: renderGrid could not build the {}x{} grid target", width, height);
        return false;
    }
    target.gridFramebufferWidth = width;
    target.gridFramebufferHeight = height;
    return true;
}

bool VulkanRenderer::createLigatureSheetImage()
{
    if (!caches.ligatureSheet || !caches.ligatureSheet->usable())
        return true;
    if (caches.ligatureSheetImage.create(device.handle, device.physical, caches.ligatureSheet->sheetWidth(),
        caches.ligatureSheet->sheetHeight()))
        return true;
    PAL::logLine(stderr, "vulkan: the ligature strip sheet's image could not be created");
    return false;
}

bool VulkanRenderer::drawsLigatureRuns() const
{
    return caches.ligatureSheet && caches.ligatureSheet->usable() && caches.ligatureSheetImage.view() != VK_NULL_HANDLE;
}

bool VulkanRenderer::ensureSheets()
{
    if (caches.sheetsCreated)
        return true;
    if (!caches.monoAtlas->fitsDevice())
        return false;
    if (!caches.monoAtlas->create(device.handle, device.physical, device.queue, device.queueFamily, device.commandPool)
        || !caches.colorAtlas->create(device.handle, device.physical) || !createProportionalSheetImages()
        || !createLigatureSheetImage()) {
        caches.proportionalGlyphSheetImage.destroy(device.handle);
        caches.proportionalStripSheetImage.destroy(device.handle);
        caches.ligatureSheetImage.destroy(device.handle);
        caches.colorAtlas->destroy(device.handle);
        caches.monoAtlas->destroy(device.handle);
        return false;
    }
    caches.sheetsCreated = true;
    return true;
}

void VulkanRenderer::settleCounts(GridFrame& frame)
{
    using GridList = GridFrame::GridList;
    const Rendering::InstanceCounts& counts = lastFrame.frameCounts;
    const Rendering::UpperBandTails& tails = counts.tails;
    const struct {
        GridList list;
        uint64_t total;
        const VulkanInstanceBuffer& buffer;
        uint64_t tail;
    } lists[] = {
        { GridList::cells, frame.cellRecords, instanceBuffer(InstanceKind::cells), tails.cells },
        { GridList::boxFills, counts.boxFills, instanceBuffer(InstanceKind::boxFills), tails.boxFills },
        { GridList::glyphs, counts.primaryGlyphs, instanceBuffer(InstanceKind::glyphs), tails.primaryGlyphs },
        { GridList::wideGlyphs, counts.secondAtlasGlyphs, instanceBuffer(InstanceKind::wideGlyphs),
            tails.secondAtlasGlyphs },
        { GridList::proportionalGlyphs, counts.proportionalGlyphs, instanceBuffer(InstanceKind::proportionalGlyphs),
            tails.proportionalGlyphs },
        { GridList::proportionalStrips, counts.firstLigatureGlyphs, instanceBuffer(InstanceKind::proportionalStrips),
            tails.firstLigatureGlyphs },
        { GridList::colorGlyphs, counts.colorGlyphs, instanceBuffer(InstanceKind::colorGlyphs), tails.colorGlyphs },
        { GridList::ligatureRuns, counts.secondLigatureGlyphs, instanceBuffer(InstanceKind::ligatureRuns),
            tails.secondLigatureGlyphs },
        { GridList::decorations, counts.decorations, instanceBuffer(InstanceKind::decorations), tails.decorations },
    };
    frame.ranges = {};
    for (const auto& entry : lists) {
        // A list whose buffer was not made draws nothing, whatever the walk counted.
        const uint64_t capacity = entry.buffer.mapped ? entry.buffer.capacity : 0;
        frame.ranges.lower[size_t(entry.list)] = GridFrame::rangeOf(entry.total, capacity, entry.tail, false);
        frame.ranges.upper[size_t(entry.list)] = GridFrame::rangeOf(entry.total, capacity, entry.tail, true);
        frame.ranges.anyUpper = frame.ranges.anyUpper || frame.ranges.upper[size_t(entry.list)].count > 0;
    }
    lastFrame.lastGlyphCount
        = int32_t(std::min<uint64_t>(counts.primaryGlyphs, instanceBuffer(InstanceKind::glyphs).capacity));
    lastFrame.lastProportionalGlyphCount = int32_t(
        std::min<uint64_t>(counts.proportionalGlyphs, instanceBuffer(InstanceKind::proportionalGlyphs).capacity));
    lastFrame.lastProportionalStripCount = int32_t(
        std::min<uint64_t>(counts.firstLigatureGlyphs, instanceBuffer(InstanceKind::proportionalStrips).capacity));
    lastFrame.lastLigatureCount
        = int32_t(std::min<uint64_t>(counts.secondLigatureGlyphs, instanceBuffer(InstanceKind::ligatureRuns).capacity));
    frame.overlayCount = instanceBuffer(InstanceKind::overlays).mapped
        ? std::min<uint64_t>(counts.overlays, instanceBuffer(InstanceKind::overlays).capacity)
        : 0;
}

void VulkanRenderer::joinFrameCellRuns(GridFrame& frame)
{
    const uint64_t cells = lastFrame.frameCounts.cells;
    const uint64_t upper = lastFrame.frameCounts.tails.cells;
    frame.cellRecords = cells;
    statistics.lastCellRecordsDrawn = std::min(cells, instanceBuffer(InstanceKind::cells).capacity);
    if (!switches.joinsCellRuns || !instanceBuffer(InstanceKind::cells).mapped
        || cells > instanceBuffer(InstanceKind::cells).capacity || upper > cells)
        return;
    // The records above the text (the cursor's cell) stay apart, moved down behind the joined ones.
    auto* records = static_cast<Rendering::CellInstance*>(instanceBuffer(InstanceKind::cells).mapped);
    const size_t lower = joinCellRuns({ records, size_t(cells - upper) });
    std::copy(records + (cells - upper), records + cells, records + lower);
    frame.cellRecords = lower + upper;
    statistics.lastCellRecordsDrawn = frame.cellRecords;
}

void VulkanRenderer::pushGridConstants(VkPipelineLayout layout, const GridFrame& frame)
{
    GridPushConstants constants;
    constants.viewportWidth = float(frame.width);
    constants.viewportHeight = float(frame.height);
    constants.cellWidth = float(cellWidth);
    constants.cellHeight = float(cellHeight);
    constants.crispEdges = lastFrame.crispEdgesInForce ? 1.0f : 0.0f;
    vkCmdPushConstants(device.commandBuffer, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof constants, &constants);
}

void VulkanRenderer::beginPass(VkRenderPass pass, VkFramebuffer framebuffer, const GridFrame& frame)
{
    const VkClearValue clear { { { 0.0f, 0.0f, 0.0f, 1.0f } } };
    VkRenderPassBeginInfo begin { VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO };
    begin.renderPass = pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = { { 0, 0 }, { frame.width, frame.height } };
    begin.clearValueCount = pass == grid.renderPass ? 1 : 0;
    begin.pClearValues = pass == grid.renderPass ? &clear : nullptr;
    vkCmdBeginRenderPass(device.commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport { 0, 0, float(frame.width), float(frame.height), 0, 1 };
    const VkRect2D scissor { { 0, 0 }, { frame.width, frame.height } };
    vkCmdSetViewport(device.commandBuffer, 0, 1, &viewport);
    vkCmdSetScissor(device.commandBuffer, 0, 1, &scissor);
}

void VulkanRenderer::recordGridPass(VkRenderPass pass, VkFramebuffer framebuffer, uint8_t paint,
    const GridFrame& frame, GridLayers layers, const VulkanRetainedImage* overlaysInto)
{
    beginPass(pass, framebuffer, frame);
    pushGridConstants(grid.layout, frame);
    vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, grid.layout, 0, 1, &grid.mainSet, 0,
        nullptr);
    if (layers != GridLayers::upper)
        drawGridLists(paint, frame, false);
    if (layers != GridLayers::lower)
        drawGridLists(paint, frame, true);
    if (overlaysInto) {
        // Overlays that read what the grid just wrote beneath them wait for it; lavapipe ends its scene at
        // the barrier, and rasterizes the rest as a second one.
        if (overlaysReadBeneath(frame))
            recordReadAfterWrite(overlaysInto->image);
        drawOverlays(frame, overlaysInto->image, overlaysInto->inputSet);
    }
    vkCmdEndRenderPass(device.commandBuffer);
}

void VulkanRenderer::drawGridLists(uint8_t paintCode, const GridFrame& frame, bool upper)
{
    using GridList = GridFrame::GridList;
    using GridPaint = GridFrame::GridPaint;
    using StreamSpan = GridFrame::StreamSpan;
    const auto paint = GridPaint(paintCode);
    const GridFrame::GridSpans& spans = upper ? frame.ranges.upper : frame.ranges.lower;
    // Pipelines are named, not made, until a list draws with them (see `gridPipeline`).
    const auto draw = [&](GridList list, GridPipeline which, const VulkanInstanceBuffer& instances) {
        const StreamSpan span = spans[size_t(list)];
        if (span.count == 0 || instances.buffer == VK_NULL_HANDLE)
            return;
        const VkPipeline pipeline = gridPipeline(which);
        if (pipeline == VK_NULL_HANDLE)
            return;
        vkCmdBindPipeline(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(device.commandBuffer, 0, 1, &instances.buffer, &offset);
        vkCmdDraw(device.commandBuffer, 6, span.count, 0, span.first);
    };
    // A list whose records mostly fit a specialised pipeline is drawn in runs, each by the pipeline it fits.
    DrawRuns runs;
    const auto drawInRuns = [&](GridList list, GridPipeline general, GridPipeline special,
                                const VulkanInstanceBuffer& instances, size_t used) {
        if (used == 0) {
            draw(list, general, instances);
            return;
        }
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(device.commandBuffer, 0, 1, &instances.buffer, &offset);
        VkPipeline bound = VK_NULL_HANDLE;
        for (size_t i = 0; i < used; ++i) {
            const VkPipeline pipeline = gridPipeline(runs[i].special ? special : general);
            if (pipeline == VK_NULL_HANDLE)
                continue;
            if (pipeline != bound)
                vkCmdBindPipeline(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            bound = pipeline;
            vkCmdDraw(device.commandBuffer, 6, runs[i].count, 0, runs[i].first);
        }
    };
    const auto runsOf = [&]<typename Record, typename Fit>(GridList list, const VulkanInstanceBuffer& instances,
                            Fit fit) -> size_t {
        const StreamSpan span = spans[size_t(list)];
        if (paint != GridPaint::normal || span.count == 0 || instances.buffer == VK_NULL_HANDLE || !instances.mapped)
            return 0;
        return splitDrawRuns<Record>(instances.mapped, span.first, span.count, fit, runs);
    };
    const auto drawFromSheet = [&](GridList list, VkDescriptorSet set, const VulkanInstanceBuffer& instances,
                                   GridPipeline pipeline) {
        if (spans[size_t(list)].count == 0)
            return;
        vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, grid.layout, 0, 1, &set, 0,
            nullptr);
        draw(list, pipeline, instances);
        vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, grid.layout, 0, 1,
            &grid.mainSet, 0, nullptr);
    };
    const GridPipeline cells = paint == GridPaint::normal ? GridPipeline::cell
        : paint == GridPaint::baseBeneath                 ? GridPipeline::cellBaseOnly
                                                          : GridPipeline::cellInkOnly;
    const GridPipeline glyphs
        = paint == GridPaint::overImages ? GridPipeline::glyphOverDestination : GridPipeline::glyph;
    drawInRuns(GridList::cells, cells, GridPipeline::cellPlain, instanceBuffer(InstanceKind::cells),
        runsOf.operator()<Rendering::CellInstance>(GridList::cells, instanceBuffer(InstanceKind::cells), cellFit));
    // Beneath images only the grounds and box fills; over them everything but the box fills, drawn before.
    if (paint != GridPaint::overImages)
        draw(GridList::boxFills, GridPipeline::boxFill, instanceBuffer(InstanceKind::boxFills));
    if (paint == GridPaint::baseBeneath)
        return;
    drawInRuns(GridList::glyphs, glyphs, GridPipeline::glyphOneToOne,
        instanceBuffer(InstanceKind::glyphs),
        runsOf.operator()<Rendering::GlyphInstance>(GridList::glyphs, instanceBuffer(InstanceKind::glyphs), glyphFit));
    drawInRuns(GridList::wideGlyphs, glyphs, GridPipeline::glyphOneToOne,
        instanceBuffer(InstanceKind::wideGlyphs),
        runsOf.operator()<Rendering::GlyphInstance>(
            GridList::wideGlyphs, instanceBuffer(InstanceKind::wideGlyphs), glyphFit));
    const bool fromSheets = spans[size_t(GridList::proportionalGlyphs)].count > 0
        || spans[size_t(GridList::proportionalStrips)].count > 0 || spans[size_t(GridList::ligatureRuns)].count > 0;
    const auto pushSheetSampling = [&](float value) {
        vkCmdPushConstants(device.commandBuffer, grid.layout, VK_SHADER_STAGE_VERTEX_BIT,
            offsetof(GridPushConstants, sheetSampling), sizeof(float), &value);
    };
    if (fromSheets)
        pushSheetSampling(1.0f);
    // With sheet sampling on, every quad the glyph program draws takes the sheet's path.
    const GridPipeline sheetGlyphs = paint == GridPaint::normal ? GridPipeline::glyphSheet : glyphs;
    drawFromSheet(GridList::proportionalGlyphs, grid.proportionalGlyphSet,
        instanceBuffer(InstanceKind::proportionalGlyphs), sheetGlyphs);
    drawFromSheet(GridList::proportionalStrips, grid.proportionalStripSet,
        instanceBuffer(InstanceKind::proportionalStrips), sheetGlyphs);
    draw(GridList::colorGlyphs, GridPipeline::colorGlyph, instanceBuffer(InstanceKind::colorGlyphs));
    drawFromSheet(GridList::ligatureRuns, grid.ligatureSet, instanceBuffer(InstanceKind::ligatureRuns), sheetGlyphs);
    if (fromSheets)
        pushSheetSampling(0.0f);
    drawInRuns(GridList::decorations, GridPipeline::decoration,
        GridPipeline::decorationMono, instanceBuffer(InstanceKind::decorations),
        runsOf.operator()<Rendering::DecorationInstance>(
            GridList::decorations, instanceBuffer(InstanceKind::decorations), decorationFit));
}

bool VulkanRenderer::prepareImagePass(const GridFrame& frame)
{
    if (frame.overlayCount == 0 && frame.imageRecordCount == 0 && !frame.drawsBackdrop)
        return true;
    if (!ensureImagePipeline() || (frame.overlayCount > 0 && !ensureOverlayPipeline()))
        return false;
    if (target.imageFramebuffer == VK_NULL_HANDLE) {
        VkFramebufferCreateInfo info { VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO };
        info.renderPass = imagePass.renderPass;
        info.attachmentCount = 1;
        info.pAttachments = &target.gridView;
        info.width = frame.width;
        info.height = frame.height;
        info.layers = 1;
        if (vkCreateFramebuffer(device.handle, &info, nullptr, &target.imageFramebuffer) != VK_SUCCESS) {
            target.imageFramebuffer = VK_NULL_HANDLE;
            return false;
        }
    }
    if (!target.inputAttachmentWritten) {
        writeInputAttachmentSet(device.handle, imagePass.inputAttachmentSet, target.gridView);
        target.inputAttachmentWritten = true;
    }
    return true;
}

void VulkanRenderer::recordOverlayPass(const GridFrame& frame)
{
    if (frame.overlayCount == 0 || frame.foldsOverlays)
        return;
    beginTargetPass(frame);
    drawOverlays(frame, target.image, imagePass.inputAttachmentSet);
    endTargetPass();
}

bool VulkanRenderer::overlaysReadBeneath(const GridFrame& frame) const
{
    const auto* overlays = static_cast<const Rendering::OverlayInstance*>(instanceBuffer(InstanceKind::overlays).mapped);
    if (!overlays)
        return true;
    const uint64_t first = lastFrame.overlayBatches.empty()
        ? frame.overlayCount
        : std::min(lastFrame.overlayBatches.front(), frame.overlayCount);
    // The caret's opacity as its program rounds it: 255 covers.
    const auto opaqueCaret = [](const Rendering::OverlayInstance& overlay) {
        return overlay.shape == Rendering::shapeCode(Rendering::OverlayShape::toolkitCaret)
            && std::min(255.0f, std::round(std::min(overlay.color.alpha, 2.0f) * 255.0f)) >= 255.0f;
    };
    return !std::all_of(overlays, overlays + first, opaqueCaret);
}

void VulkanRenderer::drawOverlays(const GridFrame& frame, VkImage image, VkDescriptorSet frameSet)
{
    pushGridConstants(grid.overlayLayout, frame);
    vkCmdBindPipeline(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, grid.overlayPipeline);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(device.commandBuffer, 0, 1, &instanceBuffer(InstanceKind::overlays).buffer, &offset);
    vkCmdBindDescriptorSets(device.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, grid.overlayLayout, 0, 1,
        &frameSet, 0, nullptr);
    uint64_t first = 0;
    for (size_t batch = 0; batch < lastFrame.overlayBatches.size() && first < frame.overlayCount; ++batch) {
        // Each batch blends over what the one before it wrote.
        if (batch > 0)
            recordReadAfterWrite(image);
        const uint64_t count = std::min(lastFrame.overlayBatches[batch], frame.overlayCount - first);
        vkCmdDraw(device.commandBuffer, 6, uint32_t(count), 0, uint32_t(first));
        first += count;
    }
}

void VulkanRenderer::planTargetRefresh(GridFrame& frame, const uint8_t* damage)
{
    const bool holdsLastFrame = retainedGrid.targetHoldsLastFrame && retainedGrid.lastFrameWidth == frame.width
        && retainedGrid.lastFrameHeight == frame.height;
    // Whatever this frame does, until it is read back the target no longer holds the one before.
    retainedGrid.targetHoldsLastFrame = false;
    const auto* overlays
        = static_cast<const Rendering::OverlayInstance*>(instanceBuffer(InstanceKind::overlays).mapped);
    frame.overlayRows = overlayTargetRows({ overlays, overlays ? size_t(frame.overlayCount) : 0 }, frame.height);
    frame.upperRows = upperTargetRows(frame);
    frame.refresh = { 0, frame.height };
    // A scroll moves rows of the retained image. What is drawn over the grid on the target alone (the
    // cursor's cell, the overlays) is redrawn where it is and wiped where it was.
    const bool onlyDamage = holdsLastFrame && damage && frame.partial && frame.imagesUsable
        && frame.plan.scroll.count <= 0;
    if (onlyDamage)
        frame.refresh = changedTargetRows({ damage, size_t(std::max(frame.rows, 0)) }, uint32_t(cellHeight),
            spanningRows(frame.overlayRows, frame.upperRows),
            spanningRows(spanningRows(retainedGrid.lastOverlayRows, retainedGrid.lastUpperRows),
                retainedGrid.lastCompositedRows),
            frame.height);
}

void VulkanRenderer::planUpperFold(GridFrame& frame, const uint8_t* damage)
{
    frame.foldsUpper = false;
    frame.foldsOverlays = false;
    const bool overlays = frame.overlayCount > 0;
    if (!switches.foldsUpperRecords || !frame.partial || !damage || !(frame.ranges.anyUpper || overlays))
        return;
    // Only over rows the frame redraws anyway: elsewhere the fold would cost a row's redraw now and again
    // in the next frame, more than the pass it saves when the row is dense.
    const auto redrawn = [&](const uint8_t* marks, TargetRows above) {
        const CellRows rows = cellRowsUnder(above, uint32_t(cellHeight), frame.height);
        return rows.end > rows.first && rows.first >= 0 && rows.end <= frame.rows
            && std::all_of(marks + rows.first, marks + rows.end, [](uint8_t marked) { return marked != 0; });
    };
    if (!overlays) {
        frame.foldsUpper = redrawn(damage, frame.upperRows);
        return;
    }
    // The overlays (the caret of a keystroke's echo) fold only over rows the terminal itself changed: rows
    // marked for the last fold alone would fold again and again, and the caret's blink would never be a
    // kept step. They read the retained image as they draw, so a scroll, which swaps it, keeps them apart.
    const std::span<const uint8_t> changed = retainedGrid.changedRows;
    if (frame.plan.scroll.count > 0 || changed.size() != size_t(std::max(frame.rows, 0))
        || !redrawn(changed.data(), spanningRows(frame.upperRows, frame.overlayRows))
        || !ensureRetainedInputSet(retainedGrid.retainedImages[size_t(retainedGrid.currentRetained)]))
        return;
    frame.foldsUpper = true;
    frame.foldsOverlays = true;
}

TargetRows VulkanRenderer::upperTargetRows(const GridFrame& frame) const
{
    using GridList = GridFrame::GridList;
    const GridFrame::GridSpans& spans = frame.ranges.upper;
    const auto records = [&]<typename Record>(GridList list, const VulkanInstanceBuffer& instances) {
        const GridFrame::StreamSpan span = spans[size_t(list)];
        const auto* mapped = static_cast<const Record*>(instances.mapped);
        return std::span<const Record>(mapped ? mapped + span.first : nullptr, mapped ? span.count : 0);
    };
    const auto glyphs = [&](GridList list, const VulkanInstanceBuffer& instances) {
        return glyphTargetRows(records.operator()<Rendering::GlyphInstance>(list, instances), frame.height);
    };
    TargetRows rows = cellTargetRows(
        records.operator()<Rendering::CellInstance>(GridList::cells, instanceBuffer(InstanceKind::cells)),
        uint32_t(cellHeight), frame.height);
    rows = spanningRows(rows,
        overlayTargetRows(
            records.operator()<Rendering::OverlayInstance>(GridList::boxFills, instanceBuffer(InstanceKind::boxFills)),
            frame.height));
    rows = spanningRows(rows, glyphs(GridList::glyphs, instanceBuffer(InstanceKind::glyphs)));
    rows = spanningRows(rows, glyphs(GridList::wideGlyphs, instanceBuffer(InstanceKind::wideGlyphs)));
    rows = spanningRows(rows, glyphs(GridList::proportionalGlyphs, instanceBuffer(InstanceKind::proportionalGlyphs)));
    rows = spanningRows(rows, glyphs(GridList::proportionalStrips, instanceBuffer(InstanceKind::proportionalStrips)));
    rows = spanningRows(rows, glyphs(GridList::colorGlyphs, instanceBuffer(InstanceKind::colorGlyphs)));
    rows = spanningRows(rows, glyphs(GridList::ligatureRuns, instanceBuffer(InstanceKind::ligatureRuns)));
    return spanningRows(rows,
        decorationTargetRows(records.operator()<Rendering::DecorationInstance>(
                                 GridList::decorations, instanceBuffer(InstanceKind::decorations)),
            frame.height));
}

bool VulkanRenderer::recordUploads()
{
    if (!caches.monoAtlas->recordUpload(device.handle, device.commandBuffer)
        || !caches.colorAtlas->recordUpload(device.handle, device.commandBuffer)
        || !recordProportionalUploads())
        return false;
    // The ligature sheet goes up whole: once with the first frame, since the frame's descriptors name its
    // image whether or not a run is drawn, and again only in a frame that draws from it after it changed.
    // Until a run is drawn into it the sheet has no pixels, and no draw reads the image: it only changes
    // layout, and neither its memory nor the staging memory is touched.
    if (drawsLigatureRuns()
        && (!caches.ligatureSheetImage.uploaded || (lastFrame.lastLigatureCount > 0
            && caches.ligatureSheet->dirty()))) {
        const std::span<const uint8_t> pixels = caches.ligatureSheet->pixels();
        if (pixels.empty())
            return caches.ligatureSheetImage.uploaded || caches.ligatureSheetImage.recordUnfilled(device.commandBuffer);
        if (!caches.ligatureSheetImage.recordUpload(device.handle, device.commandBuffer, pixels, 0,
            caches.ligatureSheet->sheetHeight()))
            return false;
    }
    return true;
}

void VulkanRenderer::recordWholeGrid(const GridFrame& frame)
{
    constexpr auto normal = uint8_t(GridFrame::GridPaint::normal);
    if (frame.imageRecordCount > 0) {
        recordGridWithImages(frame);
        return;
    }
    if (!frame.imagesUsable || frame.straight) {
        // Within one pass draws land in their order, so the upper records still cover the lower ones; a pass
        // of their own would cost lavapipe a scene and a sync of its rasterizer threads.
        recordGridPass(grid.renderPass, target.gridFramebuffer, normal, frame, GridLayers::lowerThenUpper);
        return;
    }
    recordGridPass(grid.renderPass, retainedGrid.retainedImages[size_t(retainedGrid.currentRetained)].framebuffer,
        normal, frame, GridLayers::lower);
    recordRetainedToTarget(frame);
    if (frame.ranges.anyUpper)
        recordGridPass(grid.loadRenderPass, target.gridFramebuffer, normal, frame, GridLayers::upper);
}

// lavapipe pays a sync of its rasterizer threads for every render pass, so a partial frame draws in one
// pass where it can, and in none when it has nothing to draw.
void VulkanRenderer::recordPartialGrid(const GridFrame& frame)
{
    constexpr auto normal = uint8_t(GridFrame::GridPaint::normal);
    recordRetainedBands(frame);
    const VkFramebuffer retained = retainedGrid.retainedImages[size_t(retainedGrid.currentRetained)].framebuffer;
    const bool anyLower
        = std::ranges::any_of(frame.ranges.lower, [](GridFrame::StreamSpan span) { return span.count > 0; });
    if (frame.foldsUpper) {
        const VulkanRetainedImage& image = retainedGrid.retainedImages[size_t(retainedGrid.currentRetained)];
        recordGridPass(grid.loadRenderPass, retained, normal, frame, GridLayers::lowerThenUpper,
            frame.foldsOverlays ? &image : nullptr);
        recordRetainedToTarget(frame);
        return;
    }
    if (anyLower)
        recordGridPass(grid.loadRenderPass, retained, normal, frame, GridLayers::lower);
    recordRetainedToTarget(frame);
    if (frame.ranges.anyUpper)
        recordGridPass(grid.loadRenderPass, target.gridFramebuffer, normal, frame, GridLayers::upper);
}

bool VulkanRenderer::recordAndSubmit(const GridFrame& frame, FrameOutput& output, const KeptCaretStep* kept)
{
    if (vkResetCommandBuffer(device.commandBuffer, 0) != VK_SUCCESS)
        return false;
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(device.commandBuffer, &begin) != VK_SUCCESS)
        return false;
    if (!recordUploads())
        return false;
    // A kept step holds the glyphs as they were: a frame that uploads glyphs is drawn. Unsubmitted, the
    // uploads stay due for the next frame.
    if (kept && !uploadsRecorded()) {
        output.keptCaretStep = true;
        return vkEndCommandBuffer(device.commandBuffer) == VK_SUCCESS;
    }
    if (!prepareImagePass(frame))
        return false;
    if (frame.partial)
        recordPartialGrid(frame);
    else
        recordWholeGrid(frame);
    recordBackdropPass(frame);
    recordOverlayPass(frame);
    output = recordFrameOutput(frame.width, frame.height, frame.refresh);
    if (vkEndCommandBuffer(device.commandBuffer) != VK_SUCCESS)
        return false;
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &device.commandBuffer;
    const auto submitted = std::chrono::steady_clock::now();
    statistics.prepareSeconds = std::chrono::duration<double>(submitted - frame.started).count();
    if (vkQueueSubmit(device.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS)
        return false;
    statistics.gpuSeconds = pacing.settleSeconds;
    if (frame.inFlight) {
        pacing.frameInFlight = true;
        return true;
    }
    if (vkQueueWaitIdle(device.queue) != VK_SUCCESS)
        return false;
    const double waited = secondsSince(submitted);
    statistics.gpuSeconds += waited;
    // Only a frame the plan itself wanted whole starts a run of frames in flight: see choosesFrameInFlight.
    pacing.lastFrameHeavy = !frame.partial && !frame.plan.partialEncode && waited >= pacing.heavyFrameSeconds;
    return true;
}

bool VulkanRenderer::renderGrid(RasterContext& context, Terminal* terminal, std::vector<uint8_t>& pixels, int& width,
    int& height, int viewOffset, const Selection::Session* session, const CursorOverlay* overlay, Ticks now,
    ModelCaptureHandoff handoff)
{
    const auto started = std::chrono::steady_clock::now();
    lastFrame.gridDeclined = false;
    const FrameTarget into = std::exchange(lastFrame.nextTarget, {});
    // Whether the caller's vector and the read-back buffer still hold the same frame of this terminal.
    const bool pixelsHoldLast = lastFrame.pixelsHoldLast && lastFrame.handedBackTerminal == terminal
        && lastFrame.handedBackWrites == lastFrame.readbackWrites && lastFrame.handedBackFormat == into.format;
    lastFrame.pixelsHoldLast = false;
    lastFrame.handedBackTerminal = nullptr;
    lastFrame.copiedRows = {};
    if (!settleFrameInFlight())
        return false;
    if (!terminal || terminal->columns < 1 || terminal->rows < 1 || device.handle == VK_NULL_HANDLE)
        return false;
    const int32_t rows = terminal->rows;
    const int32_t columns = terminal->columns;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device.physical, &properties);
    const int32_t maxDimension = int32_t(std::min<uint32_t>(properties.limits.maxImageDimension2D, INT32_MAX));

    if (!ensureGlyphCaches(columns, rows, maxDimension))
        return false;
    GridFrame frame;
    frame.started = started;
    frame.rows = rows;
    frame.columns = columns;
    frame.width = uint32_t(columns) * uint32_t(cellWidth);
    frame.height = uint32_t(rows) * uint32_t(cellHeight);
    if (!ensureGridTarget(frame.width, frame.height) || !ensureSheets())
        return false;

    KeptRows kept;
    frame.retained = retainedGridEligible(context, *terminal, viewOffset);
    frame.compositedRows = compositedTargetRows(context.snapshotOverlayRegions(terminal, viewOffset), frame.height);
    if (frame.retained)
        planRetainedGrid(*terminal, viewOffset, frame, kept);
    if (!captureFrame(context, *terminal, viewOffset, session, overlay, now, frame.retained ? &kept : nullptr))
        return false;
    Rendering::BuildInputs& inputs = capture->inputs;
    if (!walkFrame(inputs))
        return false;
    if (frame.partial && !keepsPartialFrame(frame, inputs.damageRows)) {
        // Ink crossing a redrawn row's edge would be cut off, or left behind: draw every row.
        frame.partial = false;
        inputs.damageRows = nullptr;
        if (!walkFrame(inputs))
            return false;
    }
    // Images are drawn over whole frames only: the retained image holds the grid without them.
    resolveFrameImages(frame, inputs);
    // So is the background picture, which the frame's own pixels cover through their alpha, and the first
    // frame without it, whose rows all still show it.
    placeBackdrop(frame, context);
    if (frame.partial && (frame.imageQuadCount > 0 || frame.drawsBackdrop || lastFrame.drewBackdrop)) {
        frame.partial = false;
        inputs.damageRows = nullptr;
        if (!walkFrame(inputs))
            return false;
    }
    if (frame.imagesUsable && !frame.partial)
        retainedGrid.previousInkRows = scratch.inkRows;
    chooseStraightFrame(frame);

    // Nothing more is read of the terminal or the selection from here on.
    if (handoff.release)
        handoff.release(handoff.context);
    // The images come from the capture's own copies of the slots.
    if (!prepareImageRecords(frame, terminal, inputs) || !prepareBackdrop(frame, context))
        return false;

    const uint64_t overlays = instanceBuffer(InstanceKind::overlays).mapped
        ? std::min(lastFrame.frameCounts.overlays, instanceBuffer(InstanceKind::overlays).capacity)
        : 0;
    formOverlayBatches({ static_cast<const Rendering::OverlayInstance*>(instanceBuffer(InstanceKind::overlays).mapped),
                           size_t(overlays) },
        lastFrame.overlayBatches);
    joinFrameCellRuns(frame);
    settleCounts(frame);
    frame.inFlight = choosesFrameInFlight(frame, terminal);
    planTargetRefresh(frame, inputs.damageRows);
    planUpperFold(frame, inputs.damageRows);
    frame.caretStep = isCaretStep(frame, terminal, pixelsHoldLast, inputs.damageRows, pixels.size());
    const KeptCaretStep* const keptStep = findCaretStep(frame, terminal, into.format);
    if (!grid.mainSetWritten && !writeGridSet(GridSet::main))
        return false;
    if (drawsLigatureRuns() && !grid.ligatureSetWritten && !writeGridSet(GridSet::ligature))
        return false;
    if (!writeProportionalGridSets())
        return false;

    // The frame before, which this call hands back, leaves the buffer before this one is copied into it.
    const auto copyStart = std::chrono::steady_clock::now();
    if (frame.inFlight && !copyReadback(pixels, into))
        return false;
    statistics.readbackSeconds = secondsSince(copyStart);
    FrameOutput output;
    if (!recordAndSubmit(frame, output, keptStep))
        return false;
    if (output.keptCaretStep) {
        showKeptCaretStep(frame, *keptStep, pixels, terminal, into);
        width = int(frame.width);
        height = int(frame.height);
        pacing.lastTerminal = terminal;
        return true;
    }
    // Glyphs going up may change what the kept steps show; this frame's own rows show them as they are.
    if (uploadsRecorded()) {
        keptCaretSteps.steps.clear();
        keptCaretSteps.replaced = 0;
    }
    if (frame.imagesUsable) {
        // Under images the retained image holds only the cell grounds: the next frame is drawn whole.
        retainedGrid.baselineValid = frame.imageRecordsBelow == 0;
        statistics.partialFrameCount += frame.partial ? 1 : 0;
        statistics.straightFrameCount += frame.straight ? 1 : 0;
        retainedGrid.retainedStale = frame.straight;
        retainedGrid.lastFrameWhole = !frame.partial;
        statistics.foldedFrameCount += frame.foldsUpper ? 1 : 0;
        const TargetRows folded
            = frame.foldsOverlays ? spanningRows(frame.upperRows, frame.overlayRows) : frame.upperRows;
        retainedGrid.foldedRows
            = frame.foldsUpper ? cellRowsUnder(folded, uint32_t(cellHeight), frame.height) : CellRows {};
    }
    caches.monoAtlas->didUpload();
    caches.colorAtlas->didUpload();
    confirmProportionalUploads();
    const bool ligaturesWentUp = caches.ligatureSheetImage.uploadPending;
    caches.ligatureSheetImage.didUpload();
    if (ligaturesWentUp)
        caches.ligatureSheet->markUploaded();
    width = int(frame.width);
    height = int(frame.height);
    pacing.lastTerminal = terminal;
    lastFrame.drewBackdrop = frame.drawsBackdrop;
    if (frame.inFlight) {
        // Until it is waited for, neither the target nor the buffer holds this frame.
        pacing.lastFrameHeavy = true;
        retainedGrid.targetHoldsLastFrame = false;
    } else {
        const auto finishStart = std::chrono::steady_clock::now();
        // Outside the refreshed rows the read-back buffer holds what the caller's vector holds.
        const TargetRows changed = pixelsHoldLast ? frame.refresh : TargetRows { 0, frame.height };
        const bool finished = finishFrameOutput(output, frame.width, frame.height, pixels, changed, into);
        statistics.readbackSeconds = output.exportSlot ? 0.0 : secondsSince(finishStart);
        if (finished && !output.exportSlot) {
            lastFrame.handedBackWrites = lastFrame.readbackWrites;
            lastFrame.handedBackTerminal = terminal;
            lastFrame.handedBackFormat = into.format;
        }
        // An exported frame leaves the read-back buffer behind the target.
        retainedGrid.targetHoldsLastFrame = finished && !output.exportSlot;
        if (!finished)
            return false;
        if (frame.caretStep && !output.exportSlot)
            keepCaretStep(frame, pixels);
    }
    retainedGrid.lastFrameWidth = frame.width;
    retainedGrid.lastFrameHeight = frame.height;
    retainedGrid.lastOverlayRows = frame.overlayRows;
    retainedGrid.lastUpperRows = frame.upperRows;
    retainedGrid.lastCompositedRows = frame.compositedRows;
    retainedGrid.lastRefreshRows = frame.refresh;
    return true;
}

} // namespace Halcyrune::Linux
