#pragma once

// The render context's state, shared by its files.

#include <memory>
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
    std::vector<std::uint8_t> rowBand; // the rows drawn over a frame shown, or a band, before they go where they belong
    std::unique_ptr<TermFrame> paneFrame; // what `rasterizeTermOver` captures, kept for the next frame's capture
    std::vector<std::uint8_t> walkedRows; // the rows a frame drawn over the shown one walks, one flag a row
};

// Everything one processor frame gathers between its capture and its drawing.
struct TermFrame {
    const Terminal* terminal = nullptr; // null until a capture succeeded
    const PagePadding* padding = nullptr;
    std::vector<Cell> cells;
    // The rows of `cells` the next capture reads again from the terminal, one flag a row; null reads them
    // all. Only a capture of the same terminal and view, with nothing drawn into its cells since, may keep
    // the rows not flagged.
    const std::uint8_t* rowsToRead = nullptr;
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

// Rows of cells a glyph's ink may reach beyond its own row, above or below.
inline constexpr int inkReachRows = 2;

// Limits the frame to its pixel rows [top, top + height): the grid moves up by `top`, and the cell rows
// reaching into the slice are walked, with inkReachRows more either side. `walked` holds a flag a row of
// the screen.
void limitToSlice(Rendering::BuildInputs& inputs, std::vector<std::uint8_t>& walked, std::int32_t cellHeight,
    std::int32_t frameWidth, std::int64_t top, std::int64_t height);

// Whether pictures show in the view: placements, or the cells that stand for them.
bool picturesInView(const Terminal& terminal, int viewOffset);

} // namespace Halcyrune::Linux
