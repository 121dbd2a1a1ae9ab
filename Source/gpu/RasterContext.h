#pragma once

// The window-wide render state both renderers read (the glyph rasterizer in force, the render
// configuration, scales, the background image, the input method's preedit, the palette and hint chrome)
// and the per-frame reads they share: the visible cells with preedit and chrome drawn in, the rectangles
// chrome covers, the selection spans, the cursor of a frame and its blink. Also the processor frame path,
// `rasterizeTerm`, which draws a whole frame of a terminal with the software renderer.
//
// Everything runs on the GTK main thread (or the command-line thread that owns the terminal); reads of a
// terminal happen while the caller holds the pane's model read scope.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "preferences/RenderConfiguration.h"
#include "rendering/CairoPixels.h"
#include "rendering/ChromeGeometry.h"
#include "rendering/FrameRecords.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/RetainedFrame.h"
#include "rendering/SoftwareRenderer.h"
#include "selection/SelectionRowSpan.h"
#include "text/Cell.h"

namespace Halcyrune {
struct Terminal;
namespace Selection {
struct Session;
}
} // namespace Halcyrune

namespace Halcyrune::Cursor {

// How the cursor looks at one moment.
struct Appearance {
    Rendering::CursorShape shape = Rendering::CursorShape::Block;
    bool visible = false;
    float opacity = 0;
};

// The cursor's shape and blink opacity at `now` (ticks, 60 a second).
Appearance resolveAppearance(const Terminal* terminal, Ticks now);

} // namespace Halcyrune::Cursor

namespace Halcyrune::Linux {

// The cursor the front end resolved for a pane in one frame.
struct CursorOverlay {
    std::uint8_t visible = 0;
    Rendering::CursorShape shape = Rendering::CursorShape::Block;
    float opacity = 0;
    std::uint8_t focused = 0;
    Rendering::CursorRenderState state;
    std::uint8_t hasState = 0; // 1: `state` is taken whole
};

// Margins around the grid of a processor frame; each side rounded, below 1 none.
struct PagePadding {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
    std::uint8_t fillColor[4] = {};
};

struct TermFrame; // what a frame gathers between its capture and its drawing; RasterContextState.h
struct ShownTermFrame;

// Pixel rows [top, bottom) of a frame; none when bottom is not below top.
struct PixelRows {
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    friend constexpr bool operator==(const PixelRows&, const PixelRows&) = default;
};

// What a pane's frame is drawn over: the format its pixels are kept in, and whom to tell which rows are
// about to be drawn over, before they are, where something else still draws from them.
struct FrameTarget {
    Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba;
    std::function<void(PixelRows)> beforeDrawingOver;
};

// What the renderer that draws a frame brings to its capture: the measures of its glyphs and, when it keeps
// the visible rows itself, those rows with the damage it will redraw.
struct CaptureGlyphs {
    Rendering::CellMetrics metrics;
    Rendering::GlyphSlotGeometry geometry;
    std::int32_t cellWidth = 0; // whole pixels
    std::int32_t cellHeight = 0;
};
struct KeptRows {
    const Cell* cells = nullptr;                 // rows × columns
    const LineAttribute* lineAttributes = nullptr; // one a row
    const std::uint8_t* damage = nullptr;        // one a row; null redraws every row
    std::int32_t scrollDelta = 0;                // rows the kept image moved up since the last frame
};

// A pixel rectangle.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The selection highlight spans of the visible rows, as the session's selection shows in the view.
void selectionRowSpans(const Terminal* terminal, int viewOffset, const Selection::Session* session,
    std::vector<Rendering::SelectionRowSpan>& out);

// The colour the focused search match is highlighted with.
Rendering::RGBA focusedSearchMatchHighlightColor();

class RasterContext {
public:
    struct State;

    RasterContext();
    ~RasterContext();
    RasterContext(const RasterContext&) = delete;
    RasterContext& operator=(const RasterContext&) = delete;

    // Settings.
    void setGlyphRasterizer(Rendering::GlyphRasterizer* rasterizer); // not owned
    void setRenderConfiguration(const Rendering::RenderConfiguration& configuration);
    const Rendering::RenderConfiguration& renderConfiguration() const;
    void setDeviceScale(int scale); // below 2 becomes 1
    int deviceScale() const;
    void setEmbeddedBitmapScale(int scale); // below 1 becomes 0
    int embeddedBitmapScale() const;
    void setToolkitCaretAspectRatio(double ratio);
    std::pair<int, double> toolkitCaret() const; // device scale and caret aspect ratio
    // Null or a count of 0 or less clears the preedit.
    void setPreedit(const std::uint32_t* codePoints, int count);
    // The link under the pointer, shown hovered in the frames of its terminal: the cells of the link id in
    // the span (any cell of it for id 0, a link found in the text), in visible rows and columns.
    struct LinkHover {
        const Terminal* terminal = nullptr; // null: nothing is hovered
        std::uint16_t linkId = 0;
        std::int32_t firstRow = 0;
        std::int32_t lastRow = -1;
        std::int32_t firstColumn = 0; // on the first row
        std::int32_t lastColumn = -1; // on the last row; the rows between run the whole width
        friend bool operator==(const LinkHover&, const LinkHover&) = default;
    };
    void setLinkHover(const LinkHover& hover);
    const LinkHover& linkHover() const;
    void setBeamChrome(const Rendering::BeamGeometry* geometry);         // null: none
    void setHintChrome(const Rendering::HintToastGeometry* geometry);    // null: none
    void setBackgroundImage(Rendering::BackgroundImagePixels image);
    std::uint64_t backgroundImageGeneration() const;
    Rendering::BackgroundImageLayer backgroundImageLayer() const;
    float backgroundOpacity() const;
    bool isFocusedMatchBouncing() const;
    void resetSoftwareRenderer();
    bool hasSoftwareRenderer() const; // it is built on first use
    // Lets go of what only drawing a frame needs, for an idle window; the next frame makes it again.
    void releaseFrameScratch();

    // Per-frame reads.
    void snapshotVisibleGrid(const Terminal* terminal, int viewOffset, std::vector<Cell>& out) const;
    // As snapshotVisibleGrid, reading again only the rows flagged in `rowsToRead` (one flag a row) and
    // keeping the others of `out`, a snapshot of the same terminal and view; all of them where `out` is
    // not of the screen's size or `rowsToRead` is null.
    void snapshotVisibleRows(const Terminal* terminal, int viewOffset, const std::uint8_t* rowsToRead,
        std::vector<Cell>& out) const;
    std::vector<PixelRect> snapshotOverlayRegions(const Terminal* terminal, int viewOffset) const;
    bool snapshotCompositesOverlay() const;
    void fillCursorState(const Terminal* terminal, int viewOffset, const CursorOverlay* overlay,
        Rendering::CursorRenderState& out) const;
    bool softwareBackendIsLossy();
    int cellWidth() const;
    int cellHeight() const;
    std::int32_t columnAt(std::int32_t row, double x) const;
    double xInCellsAt(std::int32_t row, double x) const;

    // Draws one frame of the terminal into RGBA8 pixels (rows top to bottom); false, with the outputs
    // untouched, when there is nothing to draw or the capture or render is refused.
    // With shownRows above 0 and below the terminal's rows (a program made its screen taller than the pane
    // that shows it), the frame holds those top rows alone.
    bool rasterizeTerm(const Terminal* terminal, std::vector<std::uint8_t>& pixels, std::int32_t& width,
        std::int32_t& height, int viewOffset, const Selection::Session* session, const CursorOverlay* overlay,
        Ticks now, const PagePadding* padding, int shownRows = 0);

    // Draws the frame rasterizeTerm would draw (no padding, every row shown) and remembers in `shown` what
    // it showed. With `overShown`, `pixels` hold the frame `shown` remembers, and where since then only a
    // few rows changed (the cells the grid marks, the caret's rows: a key's echo), those rows alone are
    // drawn over it. `changed` gets the pixel rows that differ from the pixels before (all of them for a
    // frame drawn whole). False, with `shown` forgotten, where rasterizeTerm would fail. The pixels come in
    // `target`'s format.
    bool rasterizeTermOver(Terminal& terminal, std::vector<std::uint8_t>& pixels, std::int32_t& width,
        std::int32_t& height, int viewOffset, const Selection::Session* session, const CursorOverlay* overlay,
        Ticks now, bool overShown, ShownTermFrame& shown, PixelRows& changed, const FrameTarget& target = {});

    // Draws the frame rasterizeTerm would draw (shownRows aside) a band of `bandHeight` pixel rows at a time,
    // top to bottom, and hands each band to `band` (RGBA8 rows of the frame's width, `top` its first row);
    // no buffer of the whole frame is made, so a screen a thousand rows tall costs a band's memory. False,
    // with nothing handed on, where rasterizeTerm would fail or where something is laid over the frame
    // whole (a background picture, Tektronix); false too once `band` returns false.
    using FrameBand = std::function<bool(
        std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t top, std::int32_t frameHeight)>;
    bool rasterizeTermInBands(const Terminal* terminal, int viewOffset, const Selection::Session* session,
        const CursorOverlay* overlay, Ticks now, const PagePadding* padding, std::int32_t bandHeight,
        const FrameBand& band);

    // The two halves of rasterizeTerm, for callers that time them apart. The capture fails (and the frame
    // stays unrendered) where rasterizeTerm would; the frame must not outlive the terminal or the padding.
    bool captureTerm(const Terminal* terminal, int viewOffset, const Selection::Session* session,
        const CursorOverlay* overlay, Ticks now, const PagePadding* padding, TermFrame& frame);
    bool renderTerm(TermFrame& frame, std::vector<std::uint8_t>& pixels, std::int32_t& width, std::int32_t& height);
    // The capture both renderers share: the processor path passes its software renderer's measures, the
    // graphics renderer its mono atlas's and, for a frame over its retained rows, those rows.
    bool captureFrame(const Terminal* terminal, int viewOffset, const Selection::Session* session,
        const CursorOverlay* overlay, Ticks now, const PagePadding* padding, const CaptureGlyphs& glyphs,
        const KeptRows* kept, TermFrame& frame);

    // The software renderer, built on first use.
    Rendering::SoftwareRenderer& softwareRenderer();

private:
    std::unique_ptr<State> m_state;
};

// What a processor frame of a pane showed besides its cells, and the grid's damage since, so that the
// next frame can tell which rows it must draw again.
struct ShownTermFrame {
    const Terminal* terminal = nullptr; // null: nothing is remembered
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t cursorRow = -1;
    bool cursorBetweenRows = false;
    bool statusRow = false;
    // The selection, the focused and the other search matches, the trigger highlights, the regions.
    std::array<std::vector<Rendering::SelectionRowSpan>, 5> highlights;
    std::vector<LineAttribute> lineAttributes;
    std::vector<std::uint8_t> rowMarks;
    std::vector<std::uint8_t> rowFlags;
    RasterContext::LinkHover hover;
    bool overlaid = false; // the preedit or chrome drawn into the cells
    Rendering::RetainedFrameBaseline baseline;
    std::vector<std::uint8_t> damage; // one a row, of the last frame
};

} // namespace Halcyrune::Linux
