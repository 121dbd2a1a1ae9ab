#pragma once

#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

#include "gpu/RasterContext.h"
#include "gpu/VulkanColorGlyphAtlas.h"
#include "gpu/VulkanCoverageSheet.h"
#include "gpu/VulkanGlyphAtlas.h"
#include "gpu/VulkanImageTextures.h"
#include "media/ImageDraw.h"
#include "platform/Clock.h"
#include "rendering/FrameRecords.h"
#include "rendering/InstanceRecords.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"
#include "rendering/RetainedFrame.h"
#include "text/Cell.h"

namespace Halcyrune {
struct Terminal;
namespace Selection {
struct Session;
}
} // namespace Halcyrune

namespace Halcyrune::Linux {

struct PixelRect;

// The rows [top, bottom) of a frame's target image.
struct TargetRows {
    uint32_t top = 0;
    uint32_t bottom = 0;
    friend bool operator==(const TargetRows&, const TargetRows&) = default;
};

// The rows of a `height`-row target that the overlays cover, with a pixel of margin for their edges;
// none when there are no overlays.
TargetRows overlayTargetRows(std::span<const Rendering::OverlayInstance> overlays, uint32_t height);

// The rows of a target that the records drawn above the text may touch, with the same margin; none when
// they draw nothing. A cell's rows come from its row and the cell height.
TargetRows cellTargetRows(std::span<const Rendering::CellInstance> cells, uint32_t cellHeight, uint32_t height);
TargetRows glyphTargetRows(std::span<const Rendering::GlyphInstance> glyphs, uint32_t height);
TargetRows decorationTargetRows(std::span<const Rendering::DecorationInstance> decorations, uint32_t height);

// The rows from the first of either span to the last of either; an empty span adds none.
TargetRows spanningRows(TargetRows a, TargetRows b);

// The rows of a `height`-row target that the regions cover.
TargetRows compositedTargetRows(std::span<const PixelRect> regions, uint32_t height);

// The target rows a frame that redrew only its damaged grid rows changes: those rows, the rows its
// overlays cover and the rows the frame before had overlays on, which go back to the grid beneath.
TargetRows changedTargetRows(std::span<const uint8_t> damage, uint32_t cellHeight, TargetRows overlaysNow,
    TargetRows overlaysBefore, uint32_t height);

// The cell rows [first, end) of a frame's grid.
struct CellRows {
    int32_t first = 0;
    int32_t end = 0;
    friend bool operator==(const CellRows&, const CellRows&) = default;
};

// The cell rows of a `height`-pixel frame that records within the target rows `upper` may have drawn on.
// `upper` carries a pixel of margin on each side that the records' own pixels never reach.
CellRows cellRowsUnder(TargetRows upper, uint32_t cellHeight, uint32_t height);

// Marks in `damage` (a row each) the rows `held` of the frame before, where this frame's scroll moved them
// and where they were: the scroll copies of the retained image take their pixels along.
void markHeldRows(CellRows held, const Rendering::FrameDamage& scroll, std::span<uint8_t> damage);

// Joins each run of consecutive cell records that fill whole cells side by side on one row in one colour
// into its first record, in place, keeping the order; returns how many records are left. The records left
// draw the same pixels as the ones given.
size_t joinCellRuns(std::span<Rendering::CellInstance> records);

class RasterContext;
struct CursorOverlay;
struct KeptRows;
struct TermFrame;

// The ten kinds of instances, in the order of their buffers and of the requests for them.
enum class InstanceKind : uint8_t {
    cells,
    glyphs,
    proportionalGlyphs,
    proportionalStrips,
    decorations,
    overlays,
    colorGlyphs,
    ligatureRuns,
    wideGlyphs,
    boxFills,
};
inline constexpr size_t instanceKindCount = size_t(InstanceKind::boxFills) + 1;
using InstanceRequests = std::array<uint64_t, instanceKindCount>;

// The grid's pipelines, each drawing one kind of record in one way.
enum class GridPipeline : uint8_t {
    cell,
    glyph,
    cellBaseOnly, // backgrounds beneath images
    cellInkOnly, // cells over images
    glyphOverDestination, // glyphs over images
    decoration,
    colorGlyph,
    boxFill,
    // The same programs specialised to one kind of record each, so that the rasteriser, which runs every
    // branch of a fragment program for every pixel, runs only the one those records take: cell runs
    // without a cut glyph, glyph quads copied texel for texel, glyph quads from a coverage sheet, and
    // decorations whose ink all comes from the mono atlas.
    cellPlain,
    glyphOneToOne,
    glyphSheet,
    decorationMono,
};
inline constexpr size_t gridPipelineCount = size_t(GridPipeline::decorationMono) + 1;
// The grid programs' shader files: a vertex and a fragment stage for each of five programs.
inline constexpr size_t gridShaderCount = 10;

// Splits overlays into draw batches, each of which may be drawn without a barrier: a batch takes the next
// overlay while its rectangle neither touches nor overlaps any rectangle already in the batch and the
// batch holds fewer than 256. The batch sizes go into `batches` (cleared first).
void formOverlayBatches(std::span<const Rendering::OverlayInstance> overlays, std::vector<uint64_t>& batches);

// How a frame gives the pane's model read scope back once it has read all it needs of the terminal: the
// function (may be null) is called once with its context, before any GPU command is recorded.
struct ModelCaptureHandoff {
    void (*release)(void* context) = nullptr;
    void* context = nullptr;
};

// What the device level makes of dma-buf presentation: whether frames may be exported, and the state
// word of the "dma-buf presentation {}" line.
struct DmabufDecision {
    bool presentation = false;
    std::string_view state;
};

// bothExtensions: the device offers the external-memory fd and dma-buf extensions and was created
// with them. noDmabufSet: HALCYRUNE_LINUX_NO_DMABUF is present in the environment, whatever its value.
DmabufDecision decideDmabufPresentation(bool bothExtensions, bool noDmabufSet, bool getMemoryFdFound);

// A device that can draw, as a look at the machine sees it.
struct DrawingDeviceSummary {
    std::string name;
    bool onProcessor = false; // VK_PHYSICAL_DEVICE_TYPE_CPU: lavapipe, llvmpipe
};
// The devices with a graphics queue, from an instance of its own made and destroyed here; empty without
// a driver or a device.
std::vector<DrawingDeviceSummary> drawingDevices();

// Where a shader file named `name` is read from: beside the executable whose link text is given, or
// in the working directory when the link could not be read or holds no "/".
std::string shaderPath(std::optional<std::string_view> executableLink, std::string_view name);

// The first memory type, in index order, that `allowedTypes` permits and whose flags include `wanted`.
std::optional<uint32_t> findMemoryType(VkPhysicalDevice physicalDevice, uint32_t allowedTypes,
    VkMemoryPropertyFlags wanted);

// A two-dimensional colour image of one level and one layer, optimal tiling unless asked otherwise,
// starting undefined.
VkImageCreateInfo colorImageInfo(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL);

// Points `set` (one input-attachment descriptor at binding 0) at a frame image's view, in GENERAL layout.
void writeInputAttachmentSet(VkDevice device, VkDescriptorSet set, VkImageView view);

// The image of a frame export slot: RGBA, linear so that its rows can be handed out, written by copies.
VkImageCreateInfo exportSlotImageInfo(uint32_t width, uint32_t height);

// A layout change of a whole colour image made by `colorImageInfo`, ordering the two accesses.
VkImageMemoryBarrier colorImageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags source,
    VkAccessFlags destination);

// The vertex push constants of the grid, overlay and image pipelines: pushed whole at the start of every
// pass, and `sheetSampling` alone again around the draws that read a coverage sheet.
struct GridPushConstants {
    float viewportWidth = 0;  // frame size in pixels
    float viewportHeight = 0;
    float cellWidth = 0;      // cell size in pixels
    float cellHeight = 0;
    float crispEdges = 0;     // 1.0 when the frame asks for crisp edges
    float sheetSampling = 0;  // 1.0 while glyphs come from a coverage sheet
    float reserved[2] = {};   // always 0.0
};
static_assert(sizeof(GridPushConstants) == 32);
static_assert(offsetof(GridPushConstants, crispEdges) == 16 && offsetof(GridPushConstants, sheetSampling) == 20);

// What the background picture's program receives in both stages: the frame's size, the rectangle the
// picture covers, the picture coordinate at its top-left corner and the step per frame pixel, the
// picture's size, its opacity, and 1.0 when it repeats.
struct BackdropPushConstants {
    float frameWidth = 0;
    float frameHeight = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float originU = 0, originV = 0;
    float stepU = 0, stepV = 0;
    float imageWidth = 0;
    float imageHeight = 0;
    float opacity = 0;
    float repeats = 0;
};
static_assert(sizeof(BackdropPushConstants) == 56);

// The four descriptor sets of the grid, in the order they are allocated.
enum class GridSet : uint8_t { main = 0, proportionalGlyph = 1, proportionalStrip = 2, ligature = 3 };

// One persistently mapped, host-visible vertex buffer of instance records.
struct VulkanInstanceBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    uint64_t capacity = 0; // in records
};

// One of the two images that keep the previous frame's grid pixels.
struct VulkanRetainedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    // The image as the overlays read it when they are drawn into it with the grid; the set outlives the
    // image and names its view once written (see `ensureRetainedInputSet`).
    VkDescriptorSet inputSet = VK_NULL_HANDLE;
    bool inputSetWritten = false;
};

// The GPU renderer of the front end: one per process, used on the GTK main thread. Vulkan objects are
// plain handles destroyed only by `shutdown` (and the destroy operations it calls); the destructor frees
// host memory only. Fields are public: the frame recording works on them directly.
struct VulkanRenderer {
    // One entry of the export ring: a linear image whose memory is handed out as a dma-buf.
    struct ExportSlot {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        int fd = -1; // owned by the slot until the ring is torn down; the compositor holds duplicates
        uint32_t rowPitch = 0;
        uint32_t offset = 0;
    };

    // A finished frame handed over as a dma-buf. The taker owns `fd` and applies
    // `releaseExportedFrame(releaseToken)` once the compositor lets go of the picture.
    struct ExportedFrame {
        int32_t fd = -1;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;
        uint32_t offset = 0;
        uint64_t releaseToken = 0; // slot in the low 32 bits, ring generation in the high 32 bits
    };

    // Builds a slot of a new ring: its image, memory and descriptor, and its row pitch and offset.
    // Whatever it made stays in the slot for `destroyExportSlots` even when it fails. Returns the
    // label of the failing step, or nothing; `allocationSize` receives the size of the slot's memory.
    using ExportSlotBuilder = std::optional<std::string_view> (*)(VulkanRenderer&, ExportSlot&,
        uint32_t width, uint32_t height, VkDeviceSize& allocationSize);

    // The driver call that makes render passes; a test puts a refusing one in its place.
    using RenderPassMaker = VkResult (*)(VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*,
        VkRenderPass*);

    // May the new slot's descriptor be mapped (context, fd, allocation size)?
    using ImportProbe = bool (*)(void* context, int32_t fd, uint64_t size);

    // What the recording half of the frame output decided: the claimed export slot, or a read-back.
    struct FrameOutput {
        std::optional<uint32_t> exportSlot;
        bool keptCaretStep = false; // nothing was submitted: the frame's rows are copied from a kept step
    };

    static constexpr uint32_t exportSlotCount = 3;

    VulkanRenderer();
    VulkanRenderer(const VulkanRenderer&) = delete;
    VulkanRenderer& operator=(const VulkanRenderer&) = delete;
    ~VulkanRenderer();

    // What the front end sets and reads around a frame.
    // The glyph sources of the atlases and of the sheets, both `rasterizer` (not owned).
    void useRasterizer(Rendering::GlyphRasterizer& rasterizer);
    // Whether heavy frames are handed back one call late instead of waited for (the window's choice).
    void keepHeavyFramesInFlight(bool keep) { pacing.keepsHeavyFramesInFlight = keep; }
    // Asks that the next frame leave as a dma-buf; nothing when the device cannot export frames.
    void requestExport()
    {
        if (device.dmabufPresentation)
            exportRing.requested = true;
    }
    // The frame the last call left as a dma-buf, handed over once.
    std::optional<ExportedFrame> takeExportedFrame();
    // No frame is exported from now on (the toolkit cannot import them).
    void stopExporting() { device.dmabufPresentation = false; }
    bool exportsFrames() const { return device.dmabufPresentation; }
    // Whether the last refused grid was merely too large for the device.
    bool declinedGrid() const { return lastFrame.gridDeclined; }
    // Whether the last frame was submitted without a wait: its pixels come with the next call.
    bool hasFrameInFlight() const { return pacing.frameInFlight; }
    // A picture is still arriving on the device in bands: another frame should follow to draw it.
    bool imageUploadsPending() const { return imageTextures.uploading(); }
    // Lets go of what only drawing needs, made again by the next frame: the read-back buffer and the
    // caret's kept steps; and of the pages of the shader compiler and of drivers not drawing, which only a
    // new pipeline or another device runs. False when there was nothing to let go, or a frame is in flight.
    bool releaseIdleMemory();
    // Says that the vector the next call is given holds the pixels the last call handed back: a frame of
    // the same terminal then copies into it only the rows it drew again.
    void pixelsHoldLastFrame() { lastFrame.pixelsHoldLast = true; }
    // What the vector the next call is given is drawn into: the format its pixels are kept in, and whom
    // to tell which rows are about to be written over. Otherwise RGBA bytes, telling no one.
    void drawNextFrameInto(FrameTarget target) { lastFrame.nextTarget = std::move(target); }
    // The pixel rows the last call wrote into the caller's vector.
    TargetRows copiedRows() const { return lastFrame.copiedRows; }
    double frameGpuSeconds() const { return statistics.gpuSeconds; }
    double frameReadbackSeconds() const { return statistics.readbackSeconds; }
    // Seconds since the focused search match changed in the last frame; -1 without one.
    float matchBounce() const { return lastFrame.focusedMatchBounce; }

    // Device level.
    bool init();
    // The name of the processor's device `init` turned down (switches.declinesProcessorDevice); empty when
    // it turned none down.
    std::string const& declinedProcessorDevice() const { return device.declinedProcessorDevice; }
    // Turns the processor's device `name` down without opening it: a look from elsewhere found no other.
    void declineProcessorDevice(std::string name) { device.declinedProcessorDevice = std::move(name); }
    void shutdown();
    void rebuildAtlas();
    bool renderClear(uint32_t width, uint32_t height, float red, float green, float blue,
        std::vector<uint8_t>& pixels);
    VkShaderModule loadShader(const char* name) const;
    void destroyInstanceBuffers();

    // Grid pipelines. `buildGridPipelines` runs the whole build sequence (render passes, set layout,
    // pipeline layout, pool and sets, the shader modules and the pipelines of plain text) and writes its
    // failure lines; it does nothing while the pipelines stand. `writeGridSet` writes a set's bindings from the sheets as they stand (the
    // mono atlas and colour atlas must exist); the first write of a sheet's set also points the main set's
    // binding for that sheet at it.
    bool buildGridPipelines();
    // The grid pipeline, made from the kept shader modules the first time it is asked for; null when the
    // grid is not built or the driver refuses it.
    VkPipeline gridPipeline(GridPipeline which);
    bool writeGridSet(GridSet set);
    void destroyGridPipelines();
    // The image render pass with the frame as its input attachment, the input-attachment set layout, and
    // the pool with that set; what exists is kept.
    bool ensureImagePipeline();
    // The overlay pipeline, on the first frame with overlays; needs `ensureImagePipeline`.
    bool ensureOverlayPipeline();
    // Both of the above ahead of the first frame. They make nothing `buildGridPipelines` makes or
    // destroys, so the two may run at once on two threads before any frame.
    bool buildOverlayPipelines() { return ensureImagePipeline() && ensureOverlayPipeline(); }
    void destroyImagePipeline();

    // Frame rendering. `renderGrid` draws one frame of the terminal (rows scrolled back by `viewOffset`)
    // into `pixels` or `exportRing.frame`; false when it could not, with `gridDeclined` telling a grid that
    // is merely too large for the device.
    bool renderGrid(RasterContext& context, Terminal* terminal, std::vector<uint8_t>& pixels, int& width,
        int& height, int viewOffset, const Selection::Session* session, const CursorOverlay* overlay, Ticks now,
        ModelCaptureHandoff handoff);
    // Rebuilds every instance buffer at these requests when any capacity falls short of its request.
    bool ensureInstanceBuffers(uint64_t cells, uint64_t glyphs, uint64_t proportionalGlyphs,
        uint64_t proportionalStrips, uint64_t decorations, uint64_t overlays, uint64_t colorGlyphs,
        uint64_t ligatureRuns, uint64_t wideGlyphs, uint64_t boxFills);
    // Hit tests over the last frame drawn: the column under x (pixels from the grid's left edge) and x in
    // cells, following the letters of rows laid out letter by letter.
    int columnAt(int row, double x) const;
    double xInCellsAt(int row, double x) const;
    // Over the last frame's mapped instances: glyphs drawn at another size than their atlas rectangle, and
    // proportional glyphs and strips stretched beyond one and a half times theirs.
    uint32_t lastFrameScaledGlyphInstanceCount() const;
    uint32_t lastFrameStretchedProportionalInstanceCount() const;
    // The proportional strip sheet, once a frame has built it over a rasterizer with a proportional face;
    // null before. Text measurers shape runs with it so that runs are laid out as they are drawn.
    Rendering::LigatureSheet* proportionalStripSheet()
    {
        return caches.proportionalStripSheet ? &*caches.proportionalStripSheet : nullptr;
    }

    // Target and export ring.
    bool ensureTarget(uint32_t width, uint32_t height);
    bool ensureReadbackBuffer();
    void destroyTarget();
    void destroyReadbackBuffer();
    void releaseIdleLibraryPages() const;
    void destroyRetainedGridImages();
    void destroyExportSlots();
    void releaseExportedFrame(uint64_t token);
    bool exportSlotHeld(uint32_t slot) const;

    // The frame output stage. The recording half runs once the frame's passes have left
    // `target.image` in TRANSFER_SRC_OPTIMAL and before `device.commandBuffer` is ended; the finishing half
    // after the submit and the queue wait. Together they leave the frame in `exportRing.frame` or in
    // `pixels` (width × height × 4 bytes: R8G8B8A8, or cairo's words where the frame's target keeps those).
    // The whole target, written by someone other than renderGrid's partial frames.
    FrameOutput recordFrameOutput(uint32_t width, uint32_t height);
    FrameOutput recordFrameOutput(uint32_t width, uint32_t height, TargetRows rows);
    bool finishFrameOutput(const FrameOutput& output, uint32_t width, uint32_t height,
        std::vector<uint8_t>& pixels)
    {
        return finishFrameOutput(output, width, height, pixels, TargetRows { 0, height });
    }
    // As above, where `pixels` already holds the read-back buffer's rows outside `changed`, in the
    // target's format.
    bool finishFrameOutput(const FrameOutput& output, uint32_t width, uint32_t height,
        std::vector<uint8_t>& pixels, TargetRows changed, const FrameTarget& into = {});

    // What `init` makes once and `shutdown` destroys: the device, its queue and command buffer, and what
    // the device allows.
    struct Device {
        VkInstance instance = VK_NULL_HANDLE;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        VkDevice handle = VK_NULL_HANDLE;
        VkQueue queue = VK_NULL_HANDLE;
        uint32_t queueFamily = 0;
        VkCommandPool commandPool = VK_NULL_HANDLE;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        bool dmabufPresentation = false; // cleared for good when the toolkit cannot import frames
        PFN_vkGetMemoryFdKHR getMemoryFd = nullptr;
        uint32_t maxTargetWidth = 0;
        uint32_t maxTargetHeight = 0;
        std::string declinedProcessorDevice; // the device's name when `init` turned it down
    };
    Device device;

    // What is made at the frame's size and remade when it changes: the render target, its read-back
    // buffer, and the views and framebuffers the passes draw into it through.
    struct Target {
        uint32_t width = 0;
        uint32_t height = 0;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkBuffer readbackBuffer = VK_NULL_HANDLE;
        VkDeviceMemory readbackMemory = VK_NULL_HANDLE;
        uint64_t readbackSize = 0;
        uint8_t* readbackMapped = nullptr;
        bool readbackCoherent = false;
        bool readbackWhole = false; // every row was copied into the buffer since it was made
        VkImageView gridView = VK_NULL_HANDLE;
        VkFramebuffer gridFramebuffer = VK_NULL_HANDLE;
        uint32_t gridFramebufferWidth = 0;
        uint32_t gridFramebufferHeight = 0;
        bool inputAttachmentWritten = false; // the input-attachment set points at `gridView`
        // The same view in a framebuffer of the image render pass: a framebuffer serves only passes
        // compatible with the one it was made for, and the image pass reads its attachment as an input.
        VkFramebuffer imageFramebuffer = VK_NULL_HANDLE;
    };
    Target target;

    // The export ring, made at the frame's size. A busy flag is 0 while its slot is free; a claim stores
    // the ring generation it was made in (with bit 32 set, so that no generation reads as free). A release
    // clears the flag only while it still holds the generation of the release's token, so a release racing
    // a rebuild can never free a slot that the new ring has claimed since.
    struct ExportRing {
        std::array<ExportSlot, exportSlotCount> slots {};
        std::array<std::atomic<uint64_t>, exportSlotCount> busy {};
        std::atomic<uint32_t> generation { 1 };
        uint32_t width = 0;
        uint32_t height = 0;
        bool requested = false; // the next frame leaves as a dma-buf
        bool fullLogged = false; // the line for a ring with no free slot is written once
        std::optional<ExportedFrame> frame; // the last frame left as a dma-buf, until it is taken
    };
    ExportRing exportRing;

    // The instance and image-record buffers, rebuilt larger when a frame asks for more.
    std::array<VulkanInstanceBuffer, instanceKindCount> instanceBuffers {};
    VulkanInstanceBuffer& instanceBuffer(InstanceKind kind) { return instanceBuffers[size_t(kind)]; }
    const VulkanInstanceBuffer& instanceBuffer(InstanceKind kind) const { return instanceBuffers[size_t(kind)]; }
    VkBuffer imageRecordBuffer = VK_NULL_HANDLE;
    VkDeviceMemory imageRecordMemory = VK_NULL_HANDLE;
    uint64_t imageRecordCapacity = 0;

    // What the retained grid keeps from one frame to the next: its two images at one size, and the
    // capture and planning state of the frame they show.
    struct RetainedGrid {
        std::array<VulkanRetainedImage, 2> retainedImages {};
        int32_t retainedWidth = 0;
        int32_t retainedHeight = 0;
        int32_t currentRetained = 0;
        bool baselineValid = false; // the current retained image shows the last successful frame whole
        // Whether the target and the read-back buffer hold the last frame whole, at which size, and the rows
        // its overlays covered: a partial frame then copies and reads back only the rows it changes.
        bool targetHoldsLastFrame = false;
        uint32_t lastFrameWidth = 0;
        uint32_t lastFrameHeight = 0;
        TargetRows lastOverlayRows;
        TargetRows lastUpperRows; // the rows the last frame's records above the text covered
        TargetRows lastCompositedRows;
        TargetRows lastRefreshRows; // the rows the last frame copied to the target and read back
        // The persistent capture and planning state.
        std::vector<Cell> retainedCells;
        std::vector<LineAttribute> retainedLineAttributes;
        std::vector<uint8_t> refreshedRows;
        std::vector<uint8_t> damageRows;
        std::vector<uint8_t> changedRows; // of a partial frame: its damage before the folded rows were added
        Rendering::RetainedFrameBaseline retainedBaseline;
        std::vector<uint8_t> previousInkRows; // the ink boundaries of the frame the retained image shows
        std::vector<uint8_t> shiftedInkRows; // those boundaries moved by this frame's scroll
        // The rows of the current retained image that hold the last frame's records above the text, drawn
        // there with its grid: the next partial frame redraws them.
        CellRows foldedRows;
        // In a run of whole frames (a flood scrolls more than a screen per frame) the grid is drawn straight
        // into the target, sparing the retained image and its copy; that image is then stale, and the next
        // frame that could be partial is drawn whole into it instead.
        bool lastFrameWhole = false; // the last retained frame drew every row
        bool retainedStale = false;
    };
    RetainedGrid retainedGrid;

    // The blinking caret's steps. A frame that differs from the one shown before only in the records drawn
    // above the text (the caret, the cursor's cell), over rows nothing else touched since, reads back rows
    // that depend on those records alone: they are kept, by the records, and a frame with the same records
    // again is copied from here without drawing. A frame of any other kind forgets them all.
    struct KeptCaretStep {
        std::vector<uint8_t> key;
        TargetRows rows; // the rows the frame refreshed
        std::vector<uint8_t> pixels; // and their pixels
    };
    struct KeptCaretSteps {
        const Terminal* terminal = nullptr;
        std::vector<KeptCaretStep> steps;
        size_t replaced = 0; // the step a new one takes the place of once all places are taken
        std::vector<uint8_t> key; // the frame being drawn's
    };
    static constexpr size_t keptCaretStepLimit = 12;
    KeptCaretSteps keptCaretSteps;

    // One heavy frame in flight: while one pane's whole frames keep taking longer than `heavyFrameSeconds`
    // to draw, each is submitted without a wait and renderGrid hands back the frame before it. The front
    // end turns it on and shows the frame in flight at the next tick; tests and tools read each frame back.
    struct FramePacing {
        bool keepsHeavyFramesInFlight = false;
        double heavyFrameSeconds = 0.004;
        bool frameInFlight = false; // submitted, not waited for: its pixels come with the next call
        bool lastFrameHeavy = false;
        const Terminal* lastTerminal = nullptr; // whose frame the target and the read-back buffer hold
        double settleSeconds = 0; // the wait of this call for the frame in flight
    };
    FramePacing pacing;
    // Waits for the frame in flight, if any; every use of the queue, the command buffer or the images
    // comes after it.
    bool settleFrameInFlight();

    // The grid pipelines and their descriptors, built once by `buildGridPipelines` (the pipelines of plain
    // text; the others by `gridPipeline` for the first frame that draws with them, the overlay pipeline by
    // the first frame with overlays) and destroyed by `destroyGridPipelines`. A set's written flag
    // tells that its bindings point at the sheets as they stand; dropping the sheets clears it.
    struct GridPipelines {
        VkRenderPass renderPass = VK_NULL_HANDLE; // clears the target first
        VkRenderPass loadRenderPass = VK_NULL_HANDLE; // draws over what the target holds
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        std::array<VkPipeline, gridPipelineCount> pipelines {};
        std::array<VkShaderModule, gridShaderCount> modules {}; // kept for the pipelines made later
        VkPipeline& pipeline(GridPipeline which) { return pipelines[size_t(which)]; }
        VkPipeline pipeline(GridPipeline which) const { return pipelines[size_t(which)]; }
        VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
        VkDescriptorSet mainSet = VK_NULL_HANDLE;
        VkDescriptorSet proportionalGlyphSet = VK_NULL_HANDLE;
        VkDescriptorSet proportionalStripSet = VK_NULL_HANDLE;
        VkDescriptorSet ligatureSet = VK_NULL_HANDLE;
        bool mainSetWritten = false;
        bool proportionalGlyphSetWritten = false;
        bool proportionalStripSetWritten = false;
        bool ligatureSetWritten = false;
        VkPipelineLayout overlayLayout = VK_NULL_HANDLE;
        VkPipeline overlayPipeline = VK_NULL_HANDLE;
    };
    GridPipelines grid;

    // The image render pass with the frame's input-attachment set, and the image pipeline (set 0 an image's
    // texture, set 1 the frame as input attachment), made by the first frame that needs them and destroyed
    // by `destroyImagePipeline`.
    struct ImagePass {
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkDescriptorSetLayout targetSetLayout = VK_NULL_HANDLE;
        VkDescriptorPool inputAttachmentPool = VK_NULL_HANDLE;
        VkDescriptorSet inputAttachmentSet = VK_NULL_HANDLE;
        VkDescriptorPool retainedInputPool = VK_NULL_HANDLE; // the retained images' input sets
        VkDescriptorSetLayout samplerSetLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    ImagePass imagePass;

    // The terminals' image textures.
    VulkanTerminalTextures imageTextures;

    // The background picture: its texture, the sRGB tables its shader encodes with, and its pipeline,
    // all made by the first frame that shows a picture.
    struct Backdrop {
        VulkanImageTextures textures;
        VkBuffer srgbTableBuffer = VK_NULL_HANDLE;
        VkDeviceMemory srgbTableMemory = VK_NULL_HANDLE;
        VkDescriptorSetLayout srgbTableSetLayout = VK_NULL_HANDLE;
        VkDescriptorPool srgbTablePool = VK_NULL_HANDLE;
        VkDescriptorSet srgbTableSet = VK_NULL_HANDLE;
        VkPipelineLayout backdropPipelineLayout = VK_NULL_HANDLE;
        VkPipeline backdropPipeline = VK_NULL_HANDLE;
    };
    Backdrop backdrop;
    // Needs `ensureImagePipeline`; what was made before a failure stays for `destroyBackdrop`.
    bool ensureBackdropPipeline();
    void destroyBackdrop();

    // What tests, benchmarks and tools put in place of the usual ways; the defaults are the program's.
    struct Switches {
        // Where shaders are read from instead of the executable's directory; tests point it at a copy.
        std::optional<std::string> shaderDirectory;
        RenderPassMaker createRenderPass = vkCreateRenderPass;
        ImportProbe importProbe = nullptr;
        void* importProbeContext = nullptr;
        ExportSlotBuilder exportSlotBuilder = buildDmabufExportSlot;
        // Whether whole frames in a run are drawn straight into the target (a benchmark turns it off to
        // measure the path through the retained image).
        bool drawsWholeRunsStraight = true;
        // Whether cell records are joined into runs before they are drawn (tests turn it off to compare).
        bool joinsCellRuns = true;
        // Whether a partial frame without overlays draws its records above the text into the retained image
        // in the grid's pass (tests and benchmarks turn it off to compare).
        bool foldsUpperRecords = true;
        // Whether `init` turns down a machine whose only devices draw on the processor (lavapipe): the
        // window's software renderer draws the same pixels sooner and in less memory there.
        bool declinesProcessorDevice = false;
    };
    Switches switches;

    // The glyph sources set by the front end (not owned): the mono and colour atlases' (null: the built-in
    // bitmap face) and the sheets'.
    Rendering::GlyphRasterizer* rasterizer = nullptr;
    Rendering::GlyphRasterizer* sheetRasterizer = nullptr;
    int32_t cellWidth = 0; // the mono atlas's cell size
    int32_t cellHeight = 0;

    // What the last call made of its frame.
    struct LastFrame {
        bool gridDeclined = false; // the last call refused a grid larger than the device allows
        int32_t declinedWidth = 0; // the last declined grid's pixel size, so its line is written once
        int32_t declinedHeight = 0;
        std::vector<uint64_t> overlayBatches;
        // The usable counts and flags.
        int32_t lastGlyphCount = 0;
        int32_t lastProportionalGlyphCount = 0;
        int32_t lastProportionalStripCount = 0;
        int32_t lastLigatureCount = 0;
        bool crispEdgesInForce = false;
        float focusedMatchBounce = -1; // seconds since the focused search match changed; -1 without one
        bool drewBackdrop = false;      // the background picture lies under every row of the last frame
        // The last walk's counts.
        Rendering::InstanceCounts frameCounts;
        // Copies into the read-back buffer so far, and their count when the buffer's pixels were last
        // handed back whole for `handedBackTerminal`: while they are equal the buffer holds those pixels.
        uint64_t readbackWrites = 0;
        uint64_t handedBackWrites = 0;
        const Terminal* handedBackTerminal = nullptr;
        bool pixelsHoldLast = false;
        Rendering::FramePixelFormat handedBackFormat = Rendering::FramePixelFormat::rgba;
        FrameTarget nextTarget;
        TargetRows copiedRows;
    };
    LastFrame lastFrame;

    // Times of the last frame and counts over the renderer's life.
    struct Statistics {
        double gpuSeconds = 0; // submit to the end of the queue wait
        double readbackSeconds = 0; // copying read-back pixels into the caller's vector
        double prepareSeconds = 0; // processor time of the frame up to its submit: capture, walk, recording
        uint32_t lastWalkCount = 0; // walks the last frame needed: 1, or 2 when the first ran out of room
        uint64_t lastCellRecordsDrawn = 0; // cell records the last frame drew, joined into runs
        uint64_t partialFrameCount = 0;
        uint64_t straightFrameCount = 0;
        uint64_t foldedFrameCount = 0; // partial frames that drew their records above the text with the grid
        uint64_t keptCaretStepCount = 0; // frames copied from a kept caret step instead of drawn
    };
    Statistics statistics;

    // Each frame's scratch, kept for its storage. The walk's part describes the last frame walked (the hit
    // tests read it); the image pieces are the quads resolved from the capture, then the draw records (with
    // each one's image id) of those whose texture stands.
    struct FrameScratch {
        std::vector<uint8_t> inkRows;
        std::vector<Rendering::LetterExtent> letterExtents;
        std::vector<uint8_t> rowHasLetters;
        int32_t letterColumns = 0;
        std::vector<Image::ImageQuad> imageQuads;
        std::vector<ImageDrawRecord> imageRecords;
        std::vector<uint32_t> imageRecordIds;
    };
    FrameScratch scratch;

    // What the capture keeps from frame to frame (the same working set the processor path captures into).
    std::unique_ptr<TermFrame> capture;

    // Glyph caches, built by the first frame that needs them at the cell size of the font in force and
    // dropped by `rebuildAtlas`; their GPU objects go with them. The three sheet images mirror the
    // proportional glyph, proportional strip and ligature strip sheets.
    struct GlyphCaches {
        std::optional<VulkanGlyphAtlas> monoAtlas;
        std::optional<VulkanColorGlyphAtlas> colorAtlas;
        VulkanCoverageSheet proportionalGlyphSheetImage;
        VulkanCoverageSheet proportionalStripSheetImage;
        VulkanCoverageSheet ligatureSheetImage;
        // The sheet of shaped ligature runs, over `sheetRasterizer` when it shapes ligatures.
        std::optional<Rendering::LigatureSheet> ligatureSheet;
        // The proportional face's sheets: strips of whole runs, over `sheetRasterizer` when it has a
        // proportional face, and single glyphs at subpixel phases, over it or else the mono atlas's
        // rasterizer.
        std::optional<Rendering::LigatureSheet> proportionalStripSheet;
        std::optional<Rendering::ProportionalGlyphSheet> proportionalGlyphSheet;
        bool sheetsCreated = false; // the mono atlas's sheet, the colour atlas and the sheet images exist
    };
    GlyphCaches caches;

    // The builder of real slots: exportable linear images whose memory leaves as a dma-buf.
    static std::optional<std::string_view> buildDmabufExportSlot(VulkanRenderer& renderer, ExportSlot& slot,
        uint32_t width, uint32_t height, VkDeviceSize& allocationSize);

private:
    // The capture and walk of a frame.
    bool captureFrame(RasterContext& context, Terminal& terminal, int viewOffset, const Selection::Session* session,
        const CursorOverlay* overlay, Ticks now, const KeptRows* kept);
    InstanceRequests firstRequests(const Rendering::BuildInputs& inputs) const;
    bool ensureRequested(const InstanceRequests& requests);
    Rendering::InstanceBuffers walkBuffers(const InstanceRequests& requested);
    bool walkFrame(Rendering::BuildInputs& inputs);
    // The steps of renderGrid around the capture.
    struct GridFrame; // one frame's state between the steps
    bool fitsTarget(int32_t columns, int32_t rows);
    bool ensureGlyphCaches(int32_t columns, int32_t rows, int32_t maxDimension);
    bool ensureGridTarget(uint32_t width, uint32_t height);
    bool ensureSheets();
    // The ligature sheet's image, when the sheet is usable; false (with its line written) when refused.
    bool createLigatureSheetImage();
    // The proportional sheets (VulkanProportionalSheets.cpp): built beside the atlases, their images made
    // with the other sheets', uploaded in the frames that draw from them and confirmed after the wait.
    void buildProportionalSheets(int32_t maxDimension);
    bool createProportionalSheetImages();
    bool drawsProportionalGlyphs() const;
    bool drawsProportionalStrips() const;
    bool writeProportionalGridSets();
    bool recordProportionalUploads();
    void confirmProportionalUploads();
    void joinFrameCellRuns(GridFrame& frame);
    void settleCounts(GridFrame& frame);
    void pushGridConstants(VkPipelineLayout layout, const GridFrame& frame);
    void beginPass(VkRenderPass pass, VkFramebuffer framebuffer, const GridFrame& frame);
    // Which of a frame's records a grid pass draws: the grid's, those above the text (the cursor's cell), or
    // both in that order.
    enum class GridLayers : uint8_t { lower, upper, lowerThenUpper };
    void recordGridPass(VkRenderPass pass, VkFramebuffer framebuffer, uint8_t paint, const GridFrame& frame,
        GridLayers layers, const VulkanRetainedImage* overlaysInto = nullptr);
    void drawGridLists(uint8_t paint, const GridFrame& frame, bool upper);
    bool prepareImagePass(const GridFrame& frame);
    // The frame's images: the quads (before the hand-off), then the textures and the draw records.
    void resolveFrameImages(GridFrame& frame, const Rendering::BuildInputs& inputs);
    bool prepareImageRecords(GridFrame& frame, const Terminal* terminal, const Rendering::BuildInputs& inputs);
    void recordImagePass(const GridFrame& frame, uint32_t first, uint32_t end);
    // The passes that read the target back through the input attachment (images, overlays): the target
    // moved to GENERAL and the image render pass begun; the barrier between two draws that overlap on a
    // frame image; the pass ended and the target handed to the transfers.
    void beginTargetPass(const GridFrame& frame);
    void recordReadAfterWrite(VkImage image);
    void endTargetPass();
    // The frame's overlays, in the pass begun over `image`, which they read through `frameSet`.
    void drawOverlays(const GridFrame& frame, VkImage image, VkDescriptorSet frameSet);
    // Whether the first batch of the frame's overlays reads the pixels beneath it: all but an opaque caret.
    bool overlaysReadBeneath(const GridFrame& frame) const;
    bool ensureRetainedInputSet(VulkanRetainedImage& retained);
    void recordGridWithImages(const GridFrame& frame);
    void recordOverlayPass(const GridFrame& frame);
    // The background picture: whether the frame shows one (before the hand-off, so that such a frame is
    // drawn whole), then its pipeline, texture and constants, then its pass beneath the finished grid.
    void placeBackdrop(GridFrame& frame, const RasterContext& context);
    bool prepareBackdrop(GridFrame& frame, const RasterContext& context);
    void recordBackdropPass(const GridFrame& frame);
    bool recordUploads();
    // Whether the walk may shape rows into ligature runs: the sheet is usable and its image exists.
    bool drawsLigatureRuns() const;
    void recordWholeGrid(const GridFrame& frame);
    void recordPartialGrid(const GridFrame& frame);
    bool recordAndSubmit(const GridFrame& frame, FrameOutput& output, const KeptCaretStep* kept);
    // The caret's steps (VulkanCaretSteps.cpp): whether the frame is one, and the step kept for its
    // records; whether the frame's recording uploads glyphs; keeping the frame's rows, and handing back a
    // kept step's.
    bool isCaretStep(const GridFrame& frame, const Terminal* terminal, bool pixelsHoldLast, const uint8_t* damage,
        size_t pixelBytes) const;
    const KeptCaretStep* findCaretStep(const GridFrame& frame, const Terminal* terminal,
        Rendering::FramePixelFormat format);
    bool uploadsRecorded() const;
    void keepCaretStep(const GridFrame& frame, const std::vector<uint8_t>& pixels);
    void showKeptCaretStep(const GridFrame& frame, const KeptCaretStep& kept, std::vector<uint8_t>& pixels,
        const Terminal* terminal, const FrameTarget& into);
    void forgetCaretSteps();
    // The retained grid's steps.
    bool retainedGridEligible(const RasterContext& context, const Terminal& terminal, int viewOffset) const;
    bool ensureRetainedImages(uint32_t width, uint32_t height);
    void planRetainedGrid(Terminal& terminal, int viewOffset, GridFrame& frame, KeptRows& kept);
    bool keepsPartialFrame(const GridFrame& frame, const uint8_t* damage);
    void chooseStraightFrame(GridFrame& frame);
    bool choosesFrameInFlight(const GridFrame& frame, const Terminal* terminal) const;
    void recordRetainedBands(const GridFrame& frame);
    void recordRetainedToTarget(const GridFrame& frame);
    // Which target rows the frame copies from the retained image and reads back.
    void planTargetRefresh(GridFrame& frame, const uint8_t* damage);
    TargetRows upperTargetRows(const GridFrame& frame) const;
    // Whether the frame draws its records above the text into the retained image with the grid.
    void planUpperFold(GridFrame& frame, const uint8_t* damage);
    void dropGlyphCaches();
    void destroyTargetViews();
    bool rebuildExportRing(uint32_t width, uint32_t height);
    std::optional<uint32_t> claimExportSlot();
    void recordExportCopy(const ExportSlot& slot, uint32_t width, uint32_t height);
    void recordReadbackCopy(uint32_t width, uint32_t height);
    void recordReadbackCopy(uint32_t width, TargetRows rows);
    bool submitAndWait();
    bool readBackTarget(uint32_t width, uint32_t height);
    // The read-back buffer's pixels, in the format `into` keeps.
    bool copyReadback(std::vector<uint8_t>& pixels, const FrameTarget& into = {});
    // Copies only `rows` of a `width`-pixel frame when `pixels` holds the buffer's other rows already.
    bool copyReadback(std::vector<uint8_t>& pixels, uint32_t width, TargetRows rows, const FrameTarget& into);
};

} // namespace Halcyrune::Linux
