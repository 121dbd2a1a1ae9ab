#pragma once

// The state one GPU frame carries between the steps of renderGrid, shared by the files of those steps.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "gpu/VulkanRenderer.h"
#include "rendering/RetainedFrame.h"

namespace Halcyrune::Linux {

// The frame's own state between its steps, so that the steps can be functions of their own.
struct VulkanRenderer::GridFrame {
    // A range of one instance list: the first instance and the count.
    struct StreamSpan {
        uint32_t first = 0;
        uint32_t count = 0;
    };

    // Which variant of the cell and glyph pipelines a grid pass draws with.
    enum class GridPaint : uint8_t {
        normal = 0, // GridPipeline::cell, GridPipeline::glyph
        baseBeneath = 1, // backgrounds beneath images: GridPipeline::cellBaseOnly
        overImages = 2, // GridPipeline::cellInkOnly, GridPipeline::glyphOverDestination
    };

    // The nine lists a grid pass draws, in drawing order.
    enum class GridList : uint8_t {
        cells,
        boxFills,
        glyphs,
        wideGlyphs,
        proportionalGlyphs,
        proportionalStrips,
        colorGlyphs,
        ligatureRuns,
        decorations,
    };
    static constexpr size_t gridListCount = 9;
    using GridSpans = std::array<StreamSpan, gridListCount>;

    // The lower and upper ranges of every list of the frame.
    struct FrameRanges {
        GridSpans lower {};
        GridSpans upper {};
        bool anyUpper = false;
    };

    static StreamSpan rangeOf(uint64_t total, uint64_t capacity, uint64_t tail, bool upper)
    {
        const uint64_t usable = std::min(total, capacity);
        const uint64_t upperCount = std::min(tail, usable);
        const uint64_t split = usable - upperCount;
        return upper ? StreamSpan { uint32_t(split), uint32_t(upperCount) } : StreamSpan { 0, uint32_t(split) };
    }

    std::chrono::steady_clock::time_point started; // when renderGrid was called
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    FrameRanges ranges;
    uint64_t cellRecords = 0; // the cell records to draw once their runs are joined
    uint64_t overlayCount = 0;
    // The retained grid: whether this frame goes through it, whether its images could be made, whether only
    // the damaged rows are drawn, and the plan that said so.
    bool retained = false;
    bool imagesUsable = false;
    bool partial = false;
    // Whether the plan could rely on the retained image, and whether this whole frame is drawn straight into
    // the target, leaving the retained image behind.
    bool trusted = false;
    bool straight = false;
    bool inFlight = false; // submitted without a wait; the call hands back the frame before
    Rendering::RetainedFramePlan plan;
    // The target rows the frame copies from the retained image and reads back: all of them unless the
    // target holds the frame before and only damaged rows were drawn.
    TargetRows refresh;
    TargetRows overlayRows;
    // The rows of what the window lays over the cells (the palette, a hint toast, the preedit): a frame
    // with them is drawn into the target alone, and the next one wipes them off from the retained image.
    TargetRows compositedRows;
    TargetRows upperRows; // what the records above the text may touch
    bool foldsUpper = false; // those records are drawn into the retained image after the grid's
    bool foldsOverlays = false; // and the overlays after them, in the same pass
    bool caretStep = false; // only those records differ from the frame shown before (see keptCaretSteps)
    // The image pieces: quads resolved and those under the text; then the draw records and those under.
    int32_t imageQuadCount = 0;
    int32_t imageQuadsBelow = 0;
    uint32_t imageRecordCount = 0;
    uint32_t imageRecordsBelow = 0;
    const VulkanImageTextures* imageTextures = nullptr; // the textures of the frame's terminal
    // The background picture: whether it is drawn and what its program receives.
    bool drawsBackdrop = false;
    BackdropPushConstants backdrop;
};

} // namespace Halcyrune::Linux
