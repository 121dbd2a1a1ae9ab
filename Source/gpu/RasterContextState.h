#pragma once

// The render context's state, shared by its files.

#include <optional>
#include <vector>

#include "gpu/RasterContext.h"
#include "preferences/Values.h"
#include "rendering/FrameCapture.h"
#include "rendering/HighlightSpans.h"

namespace Halcyrune::Linux {

struct RasterContext::State {
    Rendering::GlyphRasterizer* rasterizer = nullptr;
    std::optional<Rendering::SoftwareRenderer> softwareRenderer;
    std::vector<std::uint32_t> preedit;
    LinkHover linkHover;
    Rendering::BeamGeometry beamChrome;
    Rendering::HintToastGeometry hintChrome;
    Rendering::RenderConfiguration configuration = Preferences::Effective::renderConfiguration(Preferences::Values {});
    std::int32_t deviceScale = 1;
    std::int32_t embeddedBitmapScale = 0;
    Rendering::BackgroundImagePixels backgroundImage;
    std::uint64_t backgroundImageGeneration = 0;
    double toolkitCaretAspectRatio = 0.04;
    float focusedMatchBounce = -1;
    // The rasterizer's measured box-drawing strokes, kept until the rasterizer or the renderer changes.
    std::optional<Rendering::BoxDrawing::BoxStrokeProfile> boxStrokeProfile;
    std::vector<std::uint8_t> rowBand; // the rows `rasterizeTermRows` draws, before they go into the frame
};

// Everything one processor frame gathers between its capture and its drawing.
struct TermFrame {
    const Terminal* terminal = nullptr; // null until a capture succeeded
    const PagePadding* padding = nullptr;
    std::vector<Cell> cells;
    std::vector<Rendering::SelectionRowSpan> selection;
    Rendering::RowSpanList focusedMatch;
    Rendering::RowSpanList otherMatches;
    Rendering::RowSpanList triggerHighlights;
    Rendering::RowSpanList hiliteRegions;
    std::vector<LineAttribute> lineAttributes;
    std::vector<std::uint8_t> rowMarks;
    std::vector<std::uint8_t> rowFlags;
    std::vector<Cell> statusRow = std::vector<Cell>(1024, defaultBlankCell);
    Rendering::TerminalSnapshotOptions options;
    Rendering::TerminalFrameInputs frame;
    Rendering::BuildInputs inputs;
};

} // namespace Halcyrune::Linux
