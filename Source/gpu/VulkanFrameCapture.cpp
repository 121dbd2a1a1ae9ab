// The first half of a GPU frame: the terminal captured into frame inputs (by the same routine the
// processor path captures with), the instance buffers kept large enough, and the cell walk run straight
// into their mapped memory. Also the hit tests and counters over the last frame walked.

#include <algorithm>
#include <cmath>

#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/LetterLayout.h"

namespace Halcyrune::Linux {

namespace {

// Indexed by InstanceKind, in the same order as the parameters of ensureInstanceBuffers and the
// counts in walkFrame. Index 4, for instance, is decorations in all of them; a new or moved kind
// has to change in each place, or buffers get the wrong size.
constexpr std::array<uint64_t, instanceKindCount> recordSizes { sizeof(Rendering::CellInstance),
    sizeof(Rendering::GlyphInstance), sizeof(Rendering::GlyphInstance), sizeof(Rendering::GlyphInstance),
    sizeof(Rendering::DecorationInstance), sizeof(Rendering::OverlayInstance), sizeof(Rendering::GlyphInstance),
    sizeof(Rendering::GlyphInstance), sizeof(Rendering::GlyphInstance), sizeof(Rendering::OverlayInstance) };

// Makes a buffer that stays mapped for the CPU to write records into. The size must not be 0,
// which Vulkan forbids. On failure the pieces already made stay in the struct, and the caller sets
// no capacity.
bool createInstanceBuffer(VulkanRenderer& renderer, VulkanInstanceBuffer& instances, uint64_t bytes)
{
    VkBufferCreateInfo info { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(renderer.device.handle, &info, nullptr, &instances.buffer) != VK_SUCCESS) {
        instances.buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(renderer.device.handle, instances.buffer, &needs);
    // Coherent memory is required, not just preferred, because the walk writes through the mapping
    // and nothing here flushes it before the draw.
    constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Cached memory first: the walk reads back some of what it wrote (the decoration ink lookups).
    std::optional<uint32_t> type
        = findMemoryType(renderer.device.physical, needs.memoryTypeBits, coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (!type)
        type = findMemoryType(renderer.device.physical, needs.memoryTypeBits, coherent);
    if (!type)
        return false;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *type;
    if (vkAllocateMemory(renderer.device.handle, &allocation, nullptr, &instances.memory) != VK_SUCCESS) {
        instances.memory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindBufferMemory(renderer.device.handle, instances.buffer, instances.memory, 0) != VK_SUCCESS)
        return false;
    if (vkMapMemory(renderer.device.handle, instances.memory, 0, VK_WHOLE_SIZE, 0, &instances.mapped) != VK_SUCCESS) {
        instances.mapped = nullptr;
        return false;
    }
    return true;
}

template <typename Record>
Rendering::InstanceList<Record> listOver(const VulkanInstanceBuffer& instances)
{
    // Capacity counts records, not bytes. A kind without a buffer yields an empty list, so the
    // walk has nowhere to write for it.
    if (!instances.mapped || instances.capacity == 0)
        return {};
    return { static_cast<Record*>(instances.mapped), size_t(instances.capacity) };
}

template <typename Record>
Rendering::InstanceList<Record> listOver(std::vector<Record>& records)
{
    // The list points into the vector, so the vector must not be resized while a walk uses it.
    return { records.empty() ? nullptr : records.data(), records.size() };
}

// Whether row `row` of the last frame was laid out letter by letter, with its extents.
std::span<const Rendering::LetterExtent> rowLetters(const VulkanRenderer& renderer, int row)
{
    if (row < 0 || size_t(row) >= renderer.scratch.rowHasLetters.size() || !renderer.scratch.rowHasLetters[size_t(row)]
        || renderer.scratch.letterColumns <= 0)
        return {};
    // Extents lie row after row: with 80 columns, row 3 covers entries 240 to 319. The check below
    // keeps a row from running past the stored extents.
    const size_t first = size_t(row) * size_t(renderer.scratch.letterColumns);
    if (first + size_t(renderer.scratch.letterColumns) > renderer.scratch.letterExtents.size())
        return {};
    return std::span<const Rendering::LetterExtent>(renderer.scratch.letterExtents).subspan(first,
        size_t(renderer.scratch.letterColumns));
}

} // namespace

VulkanRenderer::VulkanRenderer() = default;
VulkanRenderer::~VulkanRenderer() = default;

// Does nothing while each buffer is large enough; if one is short, all are destroyed and made
// again at exactly the requested sizes. That loses the records written so far and can shrink a
// buffer that had more room. The GPU must be done with the old buffers, which renderGrid ensures
// by settling the frame in flight first.
bool VulkanRenderer::ensureInstanceBuffers(uint64_t cells, uint64_t glyphs, uint64_t proportionalGlyphs,
    uint64_t proportionalStrips, uint64_t decorations, uint64_t overlays, uint64_t colorGlyphs, uint64_t ligatureRuns,
    uint64_t wideGlyphs, uint64_t boxFills)
{
    const InstanceRequests requests { cells, glyphs, proportionalGlyphs, proportionalStrips, decorations, overlays,
        colorGlyphs, ligatureRuns, wideGlyphs, boxFills };
    bool enough = true;
    for (size_t kind = 0; kind < instanceKindCount; ++kind)
        enough = enough && instanceBuffers[kind].capacity >= requests[kind];
    if (enough)
        return true;
    if (device.handle == VK_NULL_HANDLE)
        return false;
    destroyInstanceBuffers();
    for (size_t kind = 0; kind < instanceKindCount; ++kind) {
        // A request of 0 makes no buffer, which leaves that kind unmapped.
        if (requests[kind] > 0
            && !createInstanceBuffer(*this, instanceBuffers[kind], requests[kind] * recordSizes[kind]))
            return false;
    }
    // Capacities are set only after all wanted buffers exist, so a failure part way records no new
    // room.
    for (size_t kind = 0; kind < instanceKindCount; ++kind)
        instanceBuffers[kind].capacity = requests[kind];
    return true;
}

// The lists hold raw pointers into mapped memory and the scratch vectors, so they must be fetched
// again after either is rebuilt, as walkFrame does for its second walk.
Rendering::InstanceBuffers VulkanRenderer::walkBuffers(const InstanceRequests& requested)
{
    Rendering::InstanceBuffers buffers;
    buffers.cells = listOver<Rendering::CellInstance>(instanceBuffer(InstanceKind::cells));
    buffers.decorations = listOver<Rendering::DecorationInstance>(instanceBuffer(InstanceKind::decorations));
    buffers.overlays = listOver<Rendering::OverlayInstance>(instanceBuffer(InstanceKind::overlays));
    buffers.primaryGlyphs = listOver<Rendering::GlyphInstance>(instanceBuffer(InstanceKind::glyphs));
    buffers.secondAtlasGlyphs = listOver<Rendering::GlyphInstance>(instanceBuffer(InstanceKind::wideGlyphs));
    // A buffer from an earlier frame can outlive the need for it. Checking the request keeps the
    // walk from filling a sheet kind that this frame does not draw; the strips and ligature runs
    // below do the same.
    if (requested[size_t(InstanceKind::proportionalGlyphs)] > 0)
        buffers.proportionalGlyphs
            = listOver<Rendering::GlyphInstance>(instanceBuffer(InstanceKind::proportionalGlyphs));
    if (requested[size_t(InstanceKind::proportionalStrips)] > 0)
        buffers.firstLigatureGlyphs
            = listOver<Rendering::GlyphInstance>(instanceBuffer(InstanceKind::proportionalStrips));
    buffers.colorGlyphs = listOver<Rendering::GlyphInstance>(instanceBuffer(InstanceKind::colorGlyphs));
    if (requested[size_t(InstanceKind::ligatureRuns)] > 0)
        buffers.secondLigatureGlyphs = listOver<Rendering::GlyphInstance>(instanceBuffer(InstanceKind::ligatureRuns));
    buffers.boxFills = listOver<Rendering::OverlayInstance>(instanceBuffer(InstanceKind::boxFills));
    buffers.rowInk = listOver(scratch.inkRows);
    buffers.letterExtents = listOver(scratch.letterExtents);
    buffers.letterRowFlags = listOver(scratch.rowHasLetters);
    return buffers;
}

bool VulkanRenderer::ensureRequested(const InstanceRequests& requests)
{
    return ensureInstanceBuffers(requests[0], requests[1], requests[2], requests[3], requests[4], requests[5],
        requests[6], requests[7], requests[8], requests[9]);
}

// Needs the mono atlas, so ensureGlyphCaches must have run. The TermFrame is made once and reused,
// and walkFrame later reads its inputs. The last-frame values change only when the capture
// succeeds.
bool VulkanRenderer::captureFrame(RasterContext& context, Terminal& terminal, int viewOffset,
    const Selection::Session* session, const CursorOverlay* overlay, Ticks now, const KeptRows* kept)
{
    if (!capture)
        capture = std::make_unique<TermFrame>();
    CaptureGlyphs glyphs;
    glyphs.metrics = caches.monoAtlas->glyphRasterizer().cellMetrics();
    glyphs.geometry = caches.monoAtlas->geometry();
    glyphs.cellWidth = cellWidth;
    glyphs.cellHeight = cellHeight;
    if (!context.captureFrame(&terminal, viewOffset, session, overlay, now, nullptr, glyphs, kept, *capture))
        return false;
    lastFrame.focusedMatchBounce = capture->inputs.focusedMatchAge;
    lastFrame.crispEdgesInForce = context.embeddedBitmapScale() > 0;
    return true;
}

// Estimates the room for a first walk from the grid's size. With 24 rows of 80 columns, perRow is
// 24 * 81 = 1944, so n is 1945, decorations get 8 * 1944 + 8 = 15560, and overlays get 8 * 24 + 5
// = 197 plus the listed spans. Negative sizes and counts become 0 before the cast, which would
// otherwise turn them into huge numbers.
InstanceRequests VulkanRenderer::firstRequests(const Rendering::BuildInputs& inputs) const
{
    const uint64_t rows = uint64_t(std::max(inputs.rows, 0));
    const uint64_t perRow = rows * (uint64_t(std::max(inputs.columns, 0)) + 1);
    const uint64_t n = perRow + 1;
    const auto listed = [](int32_t count) { return uint64_t(std::max(count, 0)); };
    InstanceRequests requests {};
    requests[size_t(InstanceKind::cells)] = n;
    requests[size_t(InstanceKind::glyphs)] = n;
    requests[size_t(InstanceKind::decorations)] = 8 * perRow + 8;
    requests[size_t(InstanceKind::overlays)] = listed(inputs.otherSearchMatchSpanCount)
        + listed(inputs.triggerHighlightSpanCount) + listed(inputs.hiliteRegionSpanCount) + 8 * rows + 5;
    requests[size_t(InstanceKind::colorGlyphs)] = caches.colorAtlas && caches.colorAtlas->hasColor() ? n : 0;
    requests[size_t(InstanceKind::wideGlyphs)] = n;
    // Asks for at least the present capacity, since a rebuild caused by another kind would
    // otherwise shrink this buffer to n and force a second walk again on the same text.
    requests[size_t(InstanceKind::proportionalGlyphs)]
        = drawsProportionalGlyphs() ? std::max(instanceBuffer(InstanceKind::proportionalGlyphs).capacity, n) : 0;
    requests[size_t(InstanceKind::proportionalStrips)]
        = drawsProportionalStrips() ? std::max(instanceBuffer(InstanceKind::proportionalStrips).capacity, n) : 0;
    requests[size_t(InstanceKind::ligatureRuns)]
        = drawsLigatureRuns() ? std::max(instanceBuffer(InstanceKind::ligatureRuns).capacity, n) : 0;
    requests[size_t(InstanceKind::boxFills)] = std::max(instanceBuffer(InstanceKind::boxFills).capacity, n);
    return requests;
}

// Walks the captured frame into the mapped buffers, and once more if they prove too small. The
// counts report what the frame needs, even beyond the room given, and the second walk's sizes come
// from them.
bool VulkanRenderer::walkFrame(Rendering::BuildInputs& inputs)
{
    InstanceRequests requests = firstRequests(inputs);
    if (!ensureRequested(requests))
        return false;
    if (!instanceBuffer(InstanceKind::cells).mapped || !instanceBuffer(InstanceKind::glyphs).mapped
        || !instanceBuffer(InstanceKind::decorations).mapped || !instanceBuffer(InstanceKind::overlays).mapped
        || !instanceBuffer(InstanceKind::boxFills).mapped)
        return false;

    // Attached anew for each frame, with null where a sheet is not drawn from, so that a sheet
    // used earlier does not linger. This comes before the backend is fetched.
    caches.monoAtlas->attachColorAtlas(caches.colorAtlas ? &*caches.colorAtlas : nullptr);
    caches.monoAtlas->attachLigatureSheet(drawsLigatureRuns() ? &*caches.ligatureSheet : nullptr);
    caches.monoAtlas->attachStripSheet(drawsProportionalStrips() ? &*caches.proportionalStripSheet : nullptr);
    caches.monoAtlas->attachProportionalSheet(drawsProportionalGlyphs() ? &*caches.proportionalGlyphSheet : nullptr);
    const Rendering::GlyphBackend backend = caches.monoAtlas->glyphBackend();
    const size_t rows = size_t(inputs.rows);
    const size_t cells = rows * size_t(inputs.columns);
    scratch.inkRows.assign(rows + 1, 0);
    // Cleared only when the grid changes shape, so rows a partial walk skips keep their extents
    // for the hit tests. Both sizes are compared: 24x80 and 48x40 both have 1920 cells but differ
    // in rows.
    if (scratch.letterExtents.size() != cells || scratch.rowHasLetters.size() != rows) {
        scratch.letterExtents.assign(cells, Rendering::LetterExtent {});
        scratch.rowHasLetters.assign(rows, 0);
    }
    scratch.letterColumns = inputs.columns;

    statistics.lastWalkCount = 1;
    lastFrame.frameCounts = Rendering::buildCellInstances(inputs, backend, walkBuffers(requests));
    // Only the kinds whose counts follow the text (wide glyphs, box fills, the sheets' kinds) should ever
    // come up short; any wanted kind that does is grown too, rather than drawn with records missing.
    const InstanceRequests counts { lastFrame.frameCounts.cells, lastFrame.frameCounts.primaryGlyphs,
        lastFrame.frameCounts.proportionalGlyphs, lastFrame.frameCounts.firstLigatureGlyphs,
        lastFrame.frameCounts.decorations, lastFrame.frameCounts.overlays, lastFrame.frameCounts.colorGlyphs,
        lastFrame.frameCounts.secondLigatureGlyphs, lastFrame.frameCounts.secondAtlasGlyphs,
        lastFrame.frameCounts.boxFills };
    bool short_ = false;
    // A kind with a request of 0 is not wanted in this frame, so its count does not force a second
    // walk.
    for (size_t kind = 0; kind < counts.size(); ++kind)
        short_ = short_ || (requests[kind] > 0 && counts[kind] > instanceBuffers[kind].capacity);
    if (!short_)
        return true;
    const auto followsText = [](size_t kind) {
        const auto which = InstanceKind(kind);
        return which == InstanceKind::proportionalGlyphs || which == InstanceKind::proportionalStrips
            || which == InstanceKind::ligatureRuns || which == InstanceKind::wideGlyphs
            || which == InstanceKind::boxFills;
    };
    for (size_t kind = 0; kind < counts.size(); ++kind) {
        // Compared with the request, not the capacity, because the rebuild shrinks buffers to
        // their requests. With a capacity of 5000, a request of 2001 and a count of 3000, the
        // records fit now but would lose 999 after the rebuild.
        if (requests[kind] > 0 && (followsText(kind) || counts[kind] > requests[kind]))
            requests[kind] = std::max(instanceBuffers[kind].capacity, counts[kind]);
    }
    if (!ensureRequested(requests))
        return false;
    statistics.lastWalkCount = 2;
    // The rebuild threw away the first walk's records, so everything is walked again and the ink
    // rows start from zero.
    scratch.inkRows.assign(rows + 1, 0);
    lastFrame.frameCounts = Rendering::buildCellInstances(inputs, backend, walkBuffers(requests));
    return true;
}

// Rows laid out letter by letter use their extents, others the cell width. With 8-pixel cells and
// 80 columns, x = 100 gives column 12 and x = 9999 gives 79. Before any walk there are no columns
// and the answer is 0.
int VulkanRenderer::columnAt(int row, double x) const
{
    const std::span<const Rendering::LetterExtent> letters = rowLetters(*this, row);
    if (!letters.empty())
        return Rendering::letterColumnAt(letters, x);
    if (cellWidth > 0 && scratch.letterColumns > 0) {
        const double column = std::floor(x / double(cellWidth));
        // Written as a negation so that NaN lands here too. The upper limit is tested as a double,
        // before the cast, because a huge x would not fit an int.
        if (!(column > 0))
            return 0;
        return column >= double(scratch.letterColumns - 1) ? scratch.letterColumns - 1 : int(column);
    }
    return 0;
}

// Keeps the fraction that columnAt drops: x = 100 over 8-pixel cells is 12.5. The result may equal
// the column count, the right edge of the grid, where columnAt stops one lower.
double VulkanRenderer::xInCellsAt(int row, double x) const
{
    const std::span<const Rendering::LetterExtent> letters = rowLetters(*this, row);
    if (!letters.empty())
        return Rendering::letterXInCells(letters, x);
    if (cellWidth < 1)
        return 0;
    const double cells = x / double(cellWidth);
    if (!(cells > 0))
        return 0;
    return std::min(cells, double(std::max(0, scratch.letterColumns)));
}

uint32_t VulkanRenderer::lastFrameScaledGlyphInstanceCount() const
{
    if (!instanceBuffer(InstanceKind::glyphs).mapped || lastFrame.lastGlyphCount <= 0)
        return 0;
    const auto* glyphs = static_cast<const Rendering::GlyphInstance*>(instanceBuffer(InstanceKind::glyphs).mapped);
    uint32_t scaled = 0;
    // settleCounts has already limited the count to the buffer's capacity, so the loop stays
    // inside the mapping.
    for (int32_t i = 0; i < lastFrame.lastGlyphCount; ++i) {
        const Rendering::GlyphInstance& glyph = glyphs[i];
        // A glyph counts once if either axis differs by 0.001 or more: a rectangle 8 texels wide
        // drawn 8 wide is unscaled, drawn 8.01 wide it is scaled.
        if (std::fabs((glyph.atlasEnd.x - glyph.atlasOrigin.x) - glyph.size.x) >= 0.001f
            || std::fabs((glyph.atlasEnd.y - glyph.atlasOrigin.y) - glyph.size.y) >= 0.001f)
            ++scaled;
    }
    return scaled;
}

uint32_t VulkanRenderer::lastFrameStretchedProportionalInstanceCount() const
{
    const auto stretched = [](const VulkanInstanceBuffer& instances, int32_t count) {
        if (!instances.mapped || count <= 0)
            return uint32_t { 0 };
        const auto* glyphs = static_cast<const Rendering::GlyphInstance*>(instances.mapped);
        uint32_t found = 0;
        // Only width matters, and the limit is strict: 10 texels drawn 15 wide do not count, drawn
        // 16 wide they do.
        for (int32_t i = 0; i < count; ++i)
            found += glyphs[i].size.x > 1.5f * (glyphs[i].atlasEnd.x - glyphs[i].atlasOrigin.x) ? 1 : 0;
        return found;
    };
    return stretched(instanceBuffer(InstanceKind::proportionalGlyphs), lastFrame.lastProportionalGlyphCount)
        + stretched(instanceBuffer(InstanceKind::proportionalStrips), lastFrame.lastProportionalStripCount);
}

} // namespace Halcyrune::Linux
