// The retained grid: the previous frame's grid pixels kept in one of two images, so that a frame which
// changed a few rows, or scrolled, walks and draws only those rows over the old pixels (moved first by
// image copies when the screen scrolled). The planning is frame building's; this is the renderer's side.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "gpu/VulkanGridFrame.h"
#include "gpu/VulkanRenderer.h"
#include "media/ImageStore.h"
#include "media/KittyPlaceholders.h"
#include "rendering/FrameCapture.h"
#include "rendering/GridCacheSetting.h"
#include "screen/RowViews.h"
#include "selection/SearchProjection.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// Damage maps longer than this are never checked row by row: such frames are drawn whole.
constexpr int32_t inkCheckRowLimit = 1024;

// The focused search match is baked into its cells' colours: the planner redraws the rows it leaves and
// the rows it reaches, which it learns from the published projection.
int32_t activeMatchSegmentCount(const Terminal& terminal)
{
    namespace Projection = Screen::ScrollSearch;
    // `first` must point into `state->segments`, because the loop below walks from it to that
    // array's end.
    const Projection::Segment* const first = Projection::activeMatch(terminal);
    const Screen::ScrollSearch::ResultProjection* const state = Projection::stateOf(&terminal);
    if (!first || !state)
        return 0;
    const Projection::Segment* const end = state->segments.data() + state->segmentCount;
    int32_t count = 0;
    // Counts the adjacent segments that share the focused match's `hit`, so a match split into
    // three consecutive segments gives 3. Segments of one hit that did not lie next to each other
    // would be missed.
    for (const Projection::Segment* segment = first; segment < end && segment->hit == first->hit; ++segment)
        ++count;
    return count;
}

// The index counts from the focused match's first segment, not from the start of the projection.
// It isn't range checked, so it must stay below what activeMatchSegmentCount returned for the same
// projection; with no focused match the result is an empty segment.
Rendering::SearchMatchSegment activeMatchSegmentAt(const Terminal& terminal, int32_t index)
{
    const Screen::ScrollSearch::Segment* const first = Screen::ScrollSearch::activeMatch(terminal);
    if (!first)
        return {};
    const Screen::ScrollSearch::Segment& segment = first[index];
    return {segment.row, segment.column, segment.width};
}

// Lives at namespace scope because planRetainedGrid hands the planner a pointer to it rather than
// a copy.
constexpr Rendering::RetainedFrameHooks searchMatchHooks {
    .imagesOnViewport = picturesInView,
    .activeMatchSegmentCount = activeMatchSegmentCount,
    .activeMatchSegmentAt = activeMatchSegmentAt,
};

} // namespace

// Placeholder cells show pictures as much as placements do.
bool picturesInView(const Terminal& terminal, int viewOffset)
{
    return Image::hasPlacementOnViewport(terminal, viewOffset) || Kitty::hasPlaceholders(&terminal, viewOffset);
}

namespace {

// Builds the image, its memory, its view and its framebuffer in that order, since each step needs
// the one before. On failure it destroys nothing: the handles already made stay in `retained`, and
// releasing them is left to the caller.
bool createRetainedImage(VulkanRenderer& renderer, VulkanRetainedImage& retained, uint32_t width, uint32_t height)
{
    // The transfer usages serve both copies: scrolling reads one retained image and writes the
    // other, and recordRetainedToTarget reads the current one. The attachment usages let the
    // grid's render pass draw into it.
    VkImageCreateInfo const imageInfo = colorImageInfo(VK_FORMAT_R8G8B8A8_UNORM, width, height,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
            | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    if (vkCreateImage(renderer.device.handle, &imageInfo, nullptr, &retained.image) != VK_SUCCESS) {
        // Vulkan leaves the output handle undefined after a failed call, so it is reset here and
        // in the branches below; otherwise later cleanup could destroy a garbage handle.
        retained.image = VK_NULL_HANDLE;
        return false;
    }
    // Size and permitted memory types depend on the driver's layout of this image, so they can be
    // asked for only once it exists.
    VkMemoryRequirements needs;
    vkGetImageMemoryRequirements(renderer.device.handle, retained.image, &needs);
    const std::optional<uint32_t> type
        = findMemoryType(renderer.device.physical, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        return false;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *type;
    if (vkAllocateMemory(renderer.device.handle, &allocation, nullptr, &retained.memory) != VK_SUCCESS) {
        retained.memory = VK_NULL_HANDLE;
        return false;
    }
    // Memory has to be bound before a view of the image may be created.
    if (vkBindImageMemory(renderer.device.handle, retained.image, retained.memory, 0) != VK_SUCCESS)
        return false;
    VkImageViewCreateInfo viewInfo { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
    viewInfo.image = retained.image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    viewInfo.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    if (vkCreateImageView(renderer.device.handle, &viewInfo, nullptr, &retained.view) != VK_SUCCESS) {
        retained.view = VK_NULL_HANDLE;
        return false;
    }
    // The framebuffer is tied to this size and to the grid's render pass, one reason a resize has
    // to rebuild the images instead of reusing them.
    VkFramebufferCreateInfo framebufferInfo { VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO };
    framebufferInfo.renderPass = renderer.grid.renderPass;
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &retained.view;
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    if (vkCreateFramebuffer(renderer.device.handle, &framebufferInfo, nullptr, &retained.framebuffer) != VK_SUCCESS) {
        retained.framebuffer = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Describes a full-width strip of pixel rows copied without scaling. Source and destination differ
// in y alone, and both offsets are pixels, not cell rows.
VkImageCopy band(int32_t sourceY, int32_t destinationY, uint32_t width, uint32_t height)
{
    VkImageCopy region {};
    region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.srcOffset = { 0, sourceY, 0 };
    region.dstOffset = { 0, destinationY, 0 };
    region.extent = { width, height, 1 };
    return region;
}

} // namespace

// A single visible row that needs shaping rules out the whole frame. The null test matters beyond
// this method, as planRetainedGrid dereferences `terminal.grid` without checking it.
bool VulkanRenderer::retainedGridEligible(const RasterContext& context, const Terminal& terminal, int viewOffset) const
{
    if (!terminal.grid || context.snapshotCompositesOverlay())
        return false;
    for (int row = 0; row < terminal.rows; ++row) {
        if (Screen::resolveVisibleRow(&terminal, viewOffset, row).needsShaping)
            return false;
    }
    return true;
}

// Makes both images available at the given size. If the current one already fits, its pixels and
// the baseline are kept and at most the other image is created; otherwise both are rebuilt and the
// baseline is dropped.
bool VulkanRenderer::ensureRetainedImages(uint32_t width, uint32_t height)
{
    const size_t current = size_t(retainedGrid.currentRetained);
    if (retainedGrid.retainedImages[current].image != VK_NULL_HANDLE && retainedGrid.retainedWidth == int32_t(width)
        && retainedGrid.retainedHeight == int32_t(height)) {
        // A scroll opens the other image with its contents undefined, so it holds nothing a frame reads:
        // an idle window lets it go, and it is made again here.
        VulkanRetainedImage& other = retainedGrid.retainedImages[1 - current];
        // If the spare image can't be made, control falls through to the full rebuild, which also
        // gives up the current image.
        if (other.image != VK_NULL_HANDLE || createRetainedImage(*this, other, width, height))
            return true;
    }
    destroyRetainedGridImages();
    for (VulkanRetainedImage& retained : retainedGrid.retainedImages) {
        if (!createRetainedImage(*this, retained, width, height))
            return false;
    }
    // Recorded after both images exist, so the size describes a complete pair.
    retainedGrid.retainedWidth = int32_t(width);
    retainedGrid.retainedHeight = int32_t(height);
    retainedGrid.currentRetained = 0;
    // New images have undefined contents, so no frame may be drawn partially over them until a
    // whole one has filled them.
    retainedGrid.baselineValid = false;
    return true;
}

// Decides how much of the frame can reuse old pixels, then refreshes the captured rows to match.
// The result is split between `frame`, which carries the plan and its flags, and `kept`, which
// points at the rows to draw.
void VulkanRenderer::planRetainedGrid(Terminal& terminal, int viewOffset, GridFrame& frame, KeptRows& kept)
{
    // Must run before `request.trust` is computed, because a rebuild clears `baselineValid`.
    frame.imagesUsable = ensureRetainedImages(frame.width, frame.height);
    const size_t rows = size_t(frame.rows);
    retainedGrid.damageRows.resize(rows);
    Rendering::RetainedFrameRequest request;
    request.rows = frame.rows;
    request.columns = frame.columns;
    request.viewOffset = viewOffset;
    request.cacheEnabled = Rendering::isRetainedGridCacheEnabled();
    request.trust = frame.imagesUsable && retainedGrid.baselineValid;
    // Offsets are planned in pixel rows: a text row counts as `cellHeight` units and the limit is
    // the frame height. That is why recordRetainedBands can use the planned copies directly as y
    // offsets.
    request.rowBytes = cellHeight;
    request.baseOffset = 0;
    request.limit = int32_t(frame.height);
    request.hooks = &searchMatchHooks;
    // Until this frame ends well, the images show nothing the plan below may rely on.
    retainedGrid.baselineValid = false;
    frame.plan = Rendering::planRetainedFrame(
        *terminal.grid, terminal, retainedGrid.retainedBaseline, request, retainedGrid.damageRows);
    // Taken from the request, since `baselineValid` itself has already been cleared above.
    frame.trusted = request.trust;
    // A partial plan isn't enough: if the last whole frame bypassed the retained image, the pixels
    // under the unchanged rows would be older than the baseline the plan was compared with.
    frame.partial = frame.plan.partialEncode && frame.imagesUsable && !retainedGrid.retainedStale;
    // The pixels the last frame drew above the text into the retained image go with a redraw of their rows.
    retainedGrid.changedRows.clear();
    if (frame.partial) {
        // Copied before markHeldRows adds to the damage, so `changedRows` keeps just the rows the
        // planner found changed, while `damageRows` also holds those redrawn to remove old
        // overdraw.
        retainedGrid.changedRows = retainedGrid.damageRows;
        markHeldRows(retainedGrid.foldedRows, frame.plan.damage, retainedGrid.damageRows);
    }

    // Resizing keeps existing cells and blanks only added ones, so an incremental refresh still
    // finds the rows it reuses.
    retainedGrid.retainedCells.resize(rows * size_t(frame.columns), defaultBlankCell);
    retainedGrid.retainedLineAttributes.resize(rows);
    retainedGrid.refreshedRows.resize(rows);
    Rendering::CapturedRowRefresh refresh = frame.plan.refresh;
    // Reused rows are only worth keeping when they are drawn over the old pixels.
    if (!frame.partial)
        refresh.incremental = false;
    Rendering::refreshCapturedRows(
        terminal, refresh, retainedGrid.retainedCells, retainedGrid.retainedLineAttributes, retainedGrid.refreshedRows);
    // These pointers borrow the renderer's vectors and hold until those are next resized. Null
    // damage with a zero delta stands for a whole frame.
    kept.cells = retainedGrid.retainedCells.data();
    kept.lineAttributes = retainedGrid.retainedLineAttributes.data();
    kept.damage = frame.partial ? retainedGrid.damageRows.data() : nullptr;
    kept.scrollDelta = frame.partial ? frame.plan.damage.delta : 0;
}

// With three whole frames in a row after a partial one, the first goes into the retained image and
// the second and third can go straight. When a partial plan is refused because the image is stale,
// `partialEncode` is still set, so that frame is not straight and can fill the image again.
void VulkanRenderer::chooseStraightFrame(GridFrame& frame)
{
    // Only the second whole frame in a row goes straight, so a lone whole frame among partial ones (a
    // clear, say) leaves the retained image usable for the next keystroke.
    frame.straight = switches.drawsWholeRunsStraight && frame.imagesUsable && frame.trusted && !frame.plan.partialEncode
        && !frame.partial && retainedGrid.lastFrameWhole;
    // Until a whole frame is drawn into it again, the retained image shows an older frame.
    retainedGrid.retainedStale = retainedGrid.retainedStale || frame.straight;
}

// Checks that no glyph ink crosses the edge of a redrawn row, where redrawing one row would cut or
// double the part in its neighbour. Entry k of an ink map is the boundary above row k, hence rows
// + 1 entries. False means the partial frame can't be kept, and `previousInkRows` is then left as
// it was.
bool VulkanRenderer::keepsPartialFrame(const GridFrame& frame, const uint8_t* damage)
{
    const int32_t rows = frame.rows;
    if (!damage || rows <= 0 || rows > inkCheckRowLimit || retainedGrid.previousInkRows.size() != size_t(rows) + 1
        || scratch.inkRows.size() != size_t(rows) + 1)
        return false;
    // The moved map is built in a second buffer, so an early return leaves the previous one intact
    // and success needs just a swap.
    std::vector<uint8_t>& shifted = retainedGrid.shiftedInkRows;
    shifted.assign(retainedGrid.previousInkRows.begin(), retainedGrid.previousInkRows.end());
    const Rendering::FrameDamage& scroll = frame.plan.damage;
    const int32_t distance = scroll.delta;
    if (distance != 0) {
        const int32_t first = scroll.top;
        const int32_t last = scroll.bottom;
        // `last` must be below `rows` because boundary `last + 1` is read and cleared below.
        if (last >= rows || first < 0 || last < first)
            return false;
        // A positive delta moves rows up, a negative one down. For region 2 to 9 and delta 3,
        // boundaries 2 to 5 and 10 must be free of ink; for delta -3, they are 2 and 7 to 10.
        const int32_t up = std::max(distance, 0);
        const int32_t down = std::max(-distance, 0);
        // No ink may cross a boundary that scrolls out of the region or into it.
        for (int32_t k = first; k <= last + 1; ++k)
            if ((k <= first + up || k > last - down) && retainedGrid.previousInkRows[size_t(k)] != 0)
                return false;
        std::fill(shifted.begin() + first, shifted.begin() + last + 2, 0);
        // Moves the boundaries between surviving rows. With region 2 to 9 and delta 3, the four
        // entries 6 to 9 land on 3 to 6, and the cleared entries 2 and 7 to 10 stay zero. If the
        // scroll is as long as the region, nothing survives and nothing is copied.
        if (first + up < last - down) {
            const int32_t count = last - up - first - down;
            std::memmove(shifted.data() + first + up + 1 - distance,
                retainedGrid.previousInkRows.data() + first + up + 1, size_t(count));
        }
    }
    // Both maps count: old ink would leave remains in a neighbour that isn't redrawn, and new ink
    // would need that neighbour drawn too.
    for (int32_t row = 0; row < rows; ++row) {
        if (damage[row] && (shifted[size_t(row)] || shifted[size_t(row) + 1] || scratch.inkRows[size_t(row)]
                               || scratch.inkRows[size_t(row) + 1]))
            return false;
    }
    // The new map needn't be merged in: both boundaries of a damaged row have just been found
    // empty in both maps, and the others keep their moved ink.
    retainedGrid.previousInkRows.swap(shifted);
    return true;
}

// Scrolls by copying strips from the current retained image into the other one, which then becomes
// current. Two images are used because source and destination strips may overlap, which a copy
// within one image doesn't allow. It has to be recorded outside a render pass and before
// recordRetainedToTarget.
void VulkanRenderer::recordRetainedBands(const GridFrame& frame)
{
    const Rendering::ScrollBlitPlan& scroll = frame.plan.scroll;
    if (!frame.partial || scroll.count <= 0)
        return;
    const int32_t current = retainedGrid.currentRetained;
    const int32_t other = 1 - current;
    const VkImage target = retainedGrid.retainedImages[size_t(other)].image;
    // The undefined old layout discards what the image held; rows not covered by a strip have no
    // usable pixels until they are drawn.
    const VkImageMemoryBarrier opening = colorImageBarrier(target, VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &opening);
    for (int32_t i = 0; i < scroll.count && i < 3; ++i) {
        const Rendering::ScrollBlitCopy& copy = scroll.copies[i];
        const VkImageCopy region = band(copy.source, copy.destination, frame.width, uint32_t(copy.length));
        vkCmdCopyImage(device.commandBuffer, retainedGrid.retainedImages[size_t(current)].image,
            VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    // Ends in the transfer source layout, which the next copy out of this image expects, and makes
    // the strips visible to drawing as well as to copying.
    const VkImageMemoryBarrier closing = colorImageBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT);
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
        &closing);
    // Switched while recording, so later commands that look up the current image already get the
    // scrolled one.
    retainedGrid.currentRetained = other;
}

// Copies the refreshed pixel rows from the current retained image to the same height in the
// target. An empty refresh records nothing at all, not even a layout change.
void VulkanRenderer::recordRetainedToTarget(const GridFrame& frame)
{
    const TargetRows rows = frame.refresh;
    if (rows.bottom <= rows.top)
        return;
    // Rows outside the refresh keep the frame before, so its contents must survive the transition.
    const bool whole = rows.top == 0 && rows.bottom >= frame.height;
    // A partial refresh expects the target in the transfer source layout, the one the closing
    // barrier below leaves it in. A whole refresh overwrites everything and may drop the old
    // contents.
    const VkImageMemoryBarrier opening = colorImageBarrier(target.image,
        whole ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        whole ? 0 : VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdPipelineBarrier(device.commandBuffer,
        whole ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &opening);
    const VkImageCopy region = band(int32_t(rows.top), int32_t(rows.top), frame.width, rows.bottom - rows.top);
    vkCmdCopyImage(device.commandBuffer, retainedGrid.retainedImages[size_t(retainedGrid.currentRetained)].image,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    const VkImageMemoryBarrier closing = colorImageBarrier(target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT
            | VK_ACCESS_TRANSFER_READ_BIT);
    // The fragment shader stage is included because the target may next be read as an input
    // attachment, besides being drawn to or copied from.
    vkCmdPipelineBarrier(device.commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT
            | VK_PIPELINE_STAGE_TRANSFER_BIT,
        0, 0, nullptr, 0, nullptr, 1, &closing);
}

namespace {

// The rows of a `height`-row target that the pixel rectangles [top, bottom) of `records` may touch, with a
// pixel of margin for their edges; none when every rectangle is empty.
template <typename Record, typename Extent>
TargetRows rowsTouched(std::span<const Record> records, uint32_t height, Extent extent)
{
    // Starts as an inverted, empty range, so the first rectangle that counts sets both ends.
    float top = float(height);
    float bottom = 0;
    for (const Record& record : records) {
        const auto [left, right, upper, lower] = extent(record);
        // Written as negated comparisons so that a rectangle with a NaN edge is skipped along with
        // empty ones.
        if (!(right > left) || !(lower > upper))
            continue;
        top = std::min(top, upper - 1);
        bottom = std::max(bottom, lower + 1);
    }
    if (!(bottom > top))
        return {};
    // Clamps before converting, as casting a negative float to unsigned is undefined. A rectangle
    // from 10.4 to 20.2 widens to 9.4 and 21.2 and gives rows 9 to 22, end exclusive; one wholly
    // outside the target collapses to an empty range.
    const auto row = [&](float value) { return uint32_t(std::clamp(value, 0.0f, float(height))); };
    return { row(std::floor(top)), row(std::ceil(bottom)) };
}

// The structured binding in rowsTouched reads these fields by position, so their order matters.
struct Extent {
    float left;
    float right;
    float top;
    float bottom;
};

} // namespace

TargetRows overlayTargetRows(std::span<const Rendering::OverlayInstance> overlays, uint32_t height)
{
    return rowsTouched(overlays, height, [](const Rendering::OverlayInstance& overlay) {
        return Extent { overlay.rectMin.x, overlay.rectMax.x, overlay.rectMin.y, overlay.rectMax.y };
    });
}

// Columns stay in cell units because they serve only to detect zero-width cells. The fraction of
// `cell.row` is dropped: row 3.7 with 20-pixel cells covers 60 to 80, which the margin turns into
// 59 to 81.
TargetRows cellTargetRows(std::span<const Rendering::CellInstance> cells, uint32_t cellHeight, uint32_t height)
{
    return rowsTouched(cells, height, [&](const Rendering::CellInstance& cell) {
        const float top = std::trunc(cell.row) * float(cellHeight);
        return Extent { cell.column, cell.column + cell.widthInCells, top, top + float(cellHeight) };
    });
}

TargetRows glyphTargetRows(std::span<const Rendering::GlyphInstance> glyphs, uint32_t height)
{
    return rowsTouched(glyphs, height, [](const Rendering::GlyphInstance& glyph) {
        return Extent { glyph.position.x, glyph.position.x + glyph.size.x, glyph.position.y,
            glyph.position.y + glyph.size.y };
    });
}

TargetRows decorationTargetRows(std::span<const Rendering::DecorationInstance> decorations, uint32_t height)
{
    return rowsTouched(decorations, height, [](const Rendering::DecorationInstance& decoration) {
        return Extent { decoration.bandMin.x, decoration.bandMax.x, decoration.bandMin.y, decoration.bandMax.y };
    });
}

// Unlike the ranges above, these get no pixel margin, and a region's width is not looked at.
TargetRows compositedTargetRows(std::span<const PixelRect> regions, uint32_t height)
{
    TargetRows rows;
    for (const PixelRect& region : regions) {
        const int64_t top = std::clamp<int64_t>(region.y, 0, height);
        // Added in 64 bits so that a large y plus height can't overflow before the clamp. A region
        // outside the target ends up empty, and spanningRows ignores it.
        const int64_t bottom = std::clamp<int64_t>(int64_t(region.y) + region.height, 0, height);
        rows = spanningRows(rows, { uint32_t(top), uint32_t(bottom) });
    }
    return rows;
}

// Covers the gap between the ranges too: 10 to 20 and 50 to 60 give 10 to 60. Empty ranges are
// passed over first, as a default 0 to 0 would otherwise pull the top up to 0.
TargetRows spanningRows(TargetRows a, TargetRows b)
{
    if (a.bottom <= a.top)
        return b;
    if (b.bottom <= b.top)
        return a;
    return { std::min(a.top, b.top), std::max(a.bottom, b.bottom) };
}

// Turns a pixel range with rowsTouched's margin back into cell rows, end exclusive. For 59 to 81
// and 20-pixel cells, removing the margin gives 60 to 80, hence row 3 alone; with the margin left
// on, rows 2 and 4 would be included as well.
CellRows cellRowsUnder(TargetRows upper, uint32_t cellHeight, uint32_t height)
{
    if (upper.bottom <= upper.top || cellHeight == 0)
        return {};
    // The margin is gone wherever it was cut off at the frame's edge.
    const uint32_t top = upper.top == 0 ? 0 : upper.top + 1;
    const uint32_t bottom = upper.bottom >= height ? height : upper.bottom - 1;
    if (bottom <= top)
        return {};
    return { int32_t(top / cellHeight), int32_t((bottom + cellHeight - 1) / cellHeight) };
}

// Marks the held rows, and also where the scroll carries their pixels. With region 2 to 9 and
// delta 3, held row 6 marks 6 and 3, while held row 3 marks only itself because its pixels leave
// the region.
void markHeldRows(CellRows held, const Rendering::FrameDamage& scroll, std::span<uint8_t> damage)
{
    const auto rows = int32_t(std::min<size_t>(damage.size(), INT32_MAX));
    const auto mark = [&](int32_t row) {
        if (row >= 0 && row < rows)
            damage[size_t(row)] = 1;
    };
    for (int32_t row = std::max(held.first, 0); row < std::min(held.end, rows); ++row) {
        mark(row);
        if (scroll.delta != 0 && row >= scroll.top && row <= scroll.bottom && row - scroll.delta >= scroll.top
            && row - scroll.delta <= scroll.bottom)
            mark(row - scroll.delta);
    }
}

// Finds one pixel range covering the damaged rows and the overlays of both frames; the earlier
// overlays count because the places they have left must be refreshed too. Damaged rows 2 and 5
// with 20-pixel cells give 40 to 120, including the unchanged rows between.
TargetRows changedTargetRows(std::span<const uint8_t> damage, uint32_t cellHeight, TargetRows overlaysNow,
    TargetRows overlaysBefore, uint32_t height)
{
    // Top at the height and bottom at 0 mean nothing is included yet; if that remains so, the
    // final test returns the plain empty range.
    TargetRows changed { height, 0 };
    const auto include = [&](TargetRows rows) {
        if (rows.bottom <= rows.top)
            return;
        changed.top = std::min(changed.top, rows.top);
        changed.bottom = std::max(changed.bottom, std::min(rows.bottom, height));
    };
    for (size_t row = 0; row < damage.size(); ++row)
        if (damage[row])
            include({ uint32_t(row) * cellHeight, uint32_t(row + 1) * cellHeight });
    include(overlaysNow);
    include(overlaysBefore);
    return changed.bottom > changed.top ? changed : TargetRows {};
}

} // namespace Halcyrune::Linux
