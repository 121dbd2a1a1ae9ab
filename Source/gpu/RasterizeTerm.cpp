// The processor frame path: everything a frame of a terminal shows is gathered from the terminal and the
// render context, captured into frame inputs and drawn by the software renderer. It draws panes when the
// graphics renderer is unavailable, the PNG output of the command-line modes and the reference image of
// the self-tests.

#include <algorithm>
#include <cmath>

#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "rendering/BoxStrokeProfile.h"
#include "rendering/FrameCapture.h"
#include "rendering/HighlightSpans.h"
#include "rendering/LinkSettings.h"
#include "rendering/StatusRow.h"
#include "rendering/TektronixFrame.h"
#include "screen/RowViews.h"
#include "vt/BlinkScan.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// A padding side in whole pixels: rounded, and none below 1.
std::int32_t paddingPixels(float side)
{
    // Written as a negated comparison so that a NaN side fails it and gives 0 too. 0.5 is the
    // least side that rounds up to a whole pixel: 0.5 gives 1, 0.49 gives 0.
    if (!(side >= 0.5f))
        return 0;
    // The cap comes before the rounding, so a huge or infinite side becomes 65536 and still fits
    // the 32-bit result.
    const long rounded = std::lround(std::min(side, 65536.0f));
    return rounded < 1 ? 0 : std::int32_t(rounded);
}

} // namespace

// A descender or a tall glyph crosses its row's edge, so the rows either side are walked too.
void limitToSlice(Rendering::BuildInputs& inputs, std::vector<std::uint8_t>& walked, std::int32_t cellHeight,
    std::int32_t frameWidth, std::int64_t top, std::int64_t height)
{
    // The row bounds are worked out and clamped as doubles, so a slice far above or below the grid
    // is brought within 0 to the row count before it turns into an index.
    const double rows = double(walked.size());
    const double gridTop = inputs.gridOrigin.y;
    // With cells 20 pixels high, the grid at 0 and a slice of 60 rows from 100, the slice covers
    // rows 5 to 7. The reach widens that to first 3 and end 10, so rows 3 to 9 are walked.
    const double first = std::floor((double(top) - gridTop) / cellHeight) - inkReachRows;
    const double end = std::ceil((double(top + height) - gridTop) / cellHeight) + inkReachRows;
    // The flags of the slice before are cleared first, since callers use one vector for many
    // slices.
    std::fill(walked.begin(), walked.end(), 0);
    std::fill(walked.begin() + std::ptrdiff_t(std::clamp(first, 0.0, rows)),
        walked.begin() + std::ptrdiff_t(std::clamp(end, 0.0, rows)), 1);
    // The inputs only point into `walked`, so it must neither be resized nor go away before the
    // slice is drawn.
    inputs.damageRows = walked.data();
    // Moved only after the row bounds were taken from the old origin. A grid at 10 and a slice
    // from 100 give -90, which puts the frame's pixel row 100 on the slice's row 0.
    inputs.gridOrigin.y -= float(top);
    inputs.frameSize = {float(frameWidth), float(height)};
}

// A capture followed by a render. The TermFrame is made anew for each call, so no row flags or
// cells come over from an earlier frame and every visible row is read from the terminal.
bool RasterContext::rasterizeTerm(const Terminal* terminal, std::vector<std::uint8_t>& pixels, std::int32_t& width,
    std::int32_t& height, int viewOffset, const Selection::Session* session, const CursorOverlay* overlay, Ticks now,
    const PagePadding* padding, int shownRows)
{
    if (!terminal || terminal->rows <= 0 || terminal->columns <= 0)
        return false;
    auto frame = std::make_unique<TermFrame>();
    if (!captureTerm(terminal, viewOffset, session, overlay, now, padding, *frame))
        return false;
    Rendering::BuildInputs& inputs = frame->inputs;
    // Only the frame size shrinks; the whole screen has been captured all the same. With 80
    // columns of 9 pixels and 24 shown rows of 18, the frame becomes 720 by 432. Padded and
    // Tektronix frames keep their full size.
    if (shownRows > 0 && shownRows < terminal->rows && !padding && !terminal->tektronixMode) {
        const Rendering::SoftwareRenderer& renderer = softwareRenderer();
        // The products are taken in 64 bits, so a large grid cannot overflow before the conversion
        // to float.
        inputs.frameSize = {float(std::int64_t(terminal->columns) * renderer.cellWidth),
            float(std::int64_t(shownRows) * renderer.cellHeight)};
    }
    return renderTerm(*frame, pixels, width, height);
}

// The terminal is captured once and that capture is rendered once a band, so every band shows the
// same moment, and the cost of gathering cells and spans is paid a single time.
bool RasterContext::rasterizeTermInBands(const Terminal* terminal, int viewOffset, const Selection::Session* session,
    const CursorOverlay* overlay, Ticks now, const PagePadding* padding, std::int32_t bandHeight, const FrameBand& band)
{
    if (!terminal || terminal->rows <= 0 || terminal->columns <= 0 || terminal->tektronixMode || bandHeight <= 0)
        return false;
    auto frame = std::make_unique<TermFrame>();
    if (!captureTerm(terminal, viewOffset, session, overlay, now, padding, *frame))
        return false;
    // An untouched copy to start each band from. limitToSlice subtracts from the grid origin, so
    // bands of 64 applied to the same inputs would be off by 64 + 128 at the third band instead of
    // 128.
    const Rendering::BuildInputs whole = frame->inputs;
    if (whole.backgroundImage)
        return false;
    // The frame's size as the renderer takes it.
    const Rendering::SoftwareRenderer& renderer = softwareRenderer();
    const std::int32_t rows = terminal->rows;
    // A frame size above 0, such as the padded one set by captureFrame, is taken and capped at
    // 65536; otherwise the grid's own size in cells counts. The result must agree with what the
    // renderer draws, as each band is checked against it below.
    const std::int32_t frameWidth = whole.frameSize.x > 0
        ? std::int32_t(std::min(whole.frameSize.x, 65536.0f))
        : std::int32_t(std::int64_t(terminal->columns) * renderer.cellWidth);
    const std::int32_t frameHeight = whole.frameSize.y > 0
        ? std::int32_t(std::min(whole.frameSize.y, 65536.0f))
        : std::int32_t(std::int64_t(rows) * renderer.cellHeight);
    // limitToSlice divides by the cell height, so a height of 0 has to be turned away here.
    if (frameWidth <= 0 || frameHeight <= 0 || renderer.cellHeight <= 0)
        return false;

    std::vector<std::uint8_t> walked(std::size_t(rows), 0);
    std::vector<std::uint8_t>& pixels = m_state->rowBand;
    // The last band takes what is left: a frame of 1000 rows in bands of 300 gives bands at 0,
    // 300, 600 and 900, the last one 100 high.
    for (std::int32_t top = 0; top < frameHeight; top += bandHeight) {
        const std::int32_t height = std::min(bandHeight, frameHeight - top);
        Rendering::BuildInputs& inputs = frame->inputs;
        inputs = whole;
        // A band that holds the whole frame is drawn from the inputs as captured, with no rows
        // left out.
        if (height < frameHeight)
            limitToSlice(inputs, walked, renderer.cellHeight, frameWidth, top, height);
        std::int32_t drawnWidth = 0;
        std::int32_t drawnHeight = 0;
        // The callback is told `frameWidth` and `top`, so a band drawn at another size would put
        // its rows in the wrong place; the loop stops instead.
        if (!renderTerm(*frame, pixels, drawnWidth, drawnHeight) || drawnWidth != frameWidth || drawnHeight != height)
            return false;
        // The span looks into the shared row buffer, which the next band overwrites, so the
        // callback has to use or copy the pixels before it returns.
        if (!band(pixels, frameWidth, top, frameHeight))
            return false;
    }
    return true;
}

// Hands captureFrame the software renderer's own cell measures and no kept rows, so the cells are
// read from the terminal and no row is left out of the drawing.
bool RasterContext::captureTerm(const Terminal* terminal, int viewOffset, const Selection::Session* session,
    const CursorOverlay* overlay, Ticks now, const PagePadding* padding, TermFrame& scratch)
{
    if (!terminal || terminal->rows <= 0 || terminal->columns <= 0)
        return false;
    Rendering::SoftwareRenderer& renderer = softwareRenderer();
    CaptureGlyphs glyphs;
    glyphs.metrics = renderer.rasterizer->cellMetrics();
    glyphs.geometry = renderer.slotGeometry();
    glyphs.cellWidth = renderer.cellWidth;
    glyphs.cellHeight = renderer.cellHeight;
    return captureFrame(terminal, viewOffset, session, overlay, now, padding, glyphs, nullptr, scratch);
}

// Gathers cells, highlight spans and row attributes into `scratch`, describes them in a source and
// options that point at them, and lets `scratch.frame` capture the two. `scratch` may be used
// again for the next frame; its buffers are refilled, and its last capture is what partial reads
// and damage build on.
bool RasterContext::captureFrame(const Terminal* terminal, int viewOffset, const Selection::Session* session,
    const CursorOverlay* overlay, Ticks now, const PagePadding* padding, const CaptureGlyphs& glyphs,
    const KeptRows* kept, TermFrame& scratch)
{
    if (!terminal || terminal->rows <= 0 || terminal->columns <= 0)
        return false;
    const Terminal& term = *terminal;
    const std::int32_t rows = term.rows;
    const std::int32_t columns = term.columns;
    const bool alternate = term.activeMode() != ScreenMode::primary;
    const int history = Screen::historyRowCount(term);
    // The alternate screen is taken without scrollback. Elsewhere the offset stays within the
    // history: with 500 lines, 700 becomes 500 and -1 becomes 0.
    const int offset = alternate || viewOffset < 0 ? 0 : std::min(viewOffset, history);
    const Rendering::RenderConfiguration& configuration = m_state->configuration;
    scratch.padding = padding;

    // Decided before the snapshot can resize `cells`. A partial read is allowed only when the
    // buffer already has the screen's size: after going from 80 to 100 columns on 24 rows it holds
    // 1920 cells instead of 2400, so all rows are read.
    const std::uint8_t* const rowsToRead = kept || scratch.cells.size() != std::size_t(rows) * std::size_t(columns)
        ? nullptr
        : scratch.rowsToRead;
    if (!kept)
        snapshotVisibleRows(terminal, viewOffset, rowsToRead, scratch.cells);
    selectionRowSpans(terminal, viewOffset, session, scratch.selection);
    Rendering::collectSearchMatchRowSpans(term, viewOffset, scratch.focusedMatch);
    Rendering::collectOtherSearchMatchRowSpans(term, viewOffset, scratch.otherMatches);
    Rendering::collectTriggerHighlightRowSpans(term, viewOffset, scratch.triggerHighlights);
    Rendering::collectHiliteRegionRowSpans(term, viewOffset, scratch.hiliteRegions);

    scratch.lineAttributes.assign(std::size_t(rows), LineAttribute::single);
    scratch.rowMarks.assign(std::size_t(rows), 0);
    scratch.rowFlags.assign(std::size_t(rows), 0);
    for (int i = 0; i < rows; ++i) {
        const int line = history - offset + i;
        // The attributes come from the same place as the cells, so kept rows are not paired with
        // attributes read at another moment.
        scratch.lineAttributes[std::size_t(i)]
            = kept ? kept->lineAttributes[i] : Screen::rowLineAttribute(terminal, line);
        scratch.rowMarks[std::size_t(i)] = Screen::rowMark(terminal, line);
        scratch.rowFlags[std::size_t(i)] = Screen::rowFlags(terminal, line);
    }

    Rendering::FrameSource source = Rendering::frameSourceOf(term);
    source.cells = kept ? kept->cells : scratch.cells.data();
    source.lineAttributes = scratch.lineAttributes.data();
    source.rowFlags = scratch.rowFlags.data();
    source.rowMarks = alternate ? nullptr : scratch.rowMarks.data();
    source.rows = rows;
    source.columns = columns;
    source.historyLines = history;
    source.cursorShape = Cursor::resolveAppearance(terminal, now).shape;
    source.clusterCodePoints = Rendering::terminalClusterCodePoints;
    source.clusterContext = terminal;
    // Fields only the live capture fills.
    source.blankFrame = false;
    source.selectionForegroundSet = false;
    source.fullscreenContent = false;

    Rendering::TerminalSnapshotOptions options;
    options.scrollOffset = viewOffset;
    options.nowTicks = now;
    options.textBlink = Rendering::anyCellBlinks(term);
    options.cursorStyleFlag = configuration.cursorInvertText ? 1 : 0;
    options.cursorAlpha = float(configuration.cursorAlpha);
    options.boldIsBright = configuration.brightenBold;
    options.effectFlags[0] = configuration.textContrast ? 1 : 0;
    options.backgroundOpacity = backgroundOpacity();
    options.backgroundOpacityScale = 1;
    options.defaultColorAlpha = 255;
    options.subpixelPhases = 1;
    // A proportional primary face lays its letters out at their own advances instead of one a cell.
    options.letterLayoutWanted = m_state->rasterizer
        && m_state->rasterizer->primaryFacePitch() == Rendering::FontMetrics::FacePitch::proportional;
    options.skipInkEnabled = configuration.underlineSkipInk;
    options.extendUnderlineUnderInk = configuration.underlineFollowsInk;
    // The pad is scaled to device pixels: 2 at a device scale of 2 becomes 4.
    options.skipInkRadius = float(configuration.underlineSkipInkPad * m_state->deviceScale);
    options.shadeStyle = configuration.shadeFill ? 1 : 0;
    options.brailleDots = configuration.brailleGrid;
    options.brailleStyle = static_cast<Rendering::BrailleStyle>(configuration.brailleStyle);
    options.selectionIgnoresTheme = configuration.selectionTint;
    Preferences::Effective::applyLinkSettings(options, configuration, terminal, configuration.linkStylePerKind);
    // A hover belongs to one terminal, so other panes drawn with this context skip it. The default
    // last row of -1 lies before the first and counts as no hover.
    if (const LinkHover& hover = m_state->linkHover; hover.terminal == terminal && hover.lastRow >= hover.firstRow) {
        options.hoverActive = true;
        options.hoveredLinkId = hover.linkId;
        options.hoverFirstRow = hover.firstRow;
        options.hoverLastRow = hover.lastRow;
        options.hoverFirstColumn = hover.firstColumn;
        options.hoverLastColumn = hover.lastColumn;
        options.hoverRowStartColumn = 0;
        options.hoverRowEndColumn = -1;
    }
    // The options hold pointers to the span vectors of `scratch` and are stored there for
    // renderTerm, so the vectors must stay as they are until the frame is drawn.
    options.selectionSpans = scratch.selection.empty() ? nullptr : scratch.selection.data();
    options.selectionSpanCount = std::int32_t(scratch.selection.size());
    options.searchMatchSpans = scratch.focusedMatch.data();
    options.searchMatchSpanCount = std::int32_t(scratch.focusedMatch.size());
    options.searchMatchColor = focusedSearchMatchHighlightColor();
    options.otherSearchMatchSpans = scratch.otherMatches.data();
    options.otherSearchMatchSpanCount = std::int32_t(scratch.otherMatches.size());
    options.triggerHighlightSpans = scratch.triggerHighlights.data();
    options.triggerHighlightSpanCount = std::int32_t(scratch.triggerHighlights.size());
    options.hiliteRegionSpans = scratch.hiliteRegions.data();
    options.hiliteRegionSpanCount = std::int32_t(scratch.hiliteRegions.size());
    const Rendering::BackgroundImageLayer background = backgroundImageLayer();
    options.backgroundImage = background.pixels;
    options.backgroundImageMode = background.mode;
    options.backgroundImageOpacity = background.opacity;
    options.caretAspect = m_state->toolkitCaretAspectRatio;
    options.caretGridPixels = m_state->deviceScale;
    options.unifontScale = m_state->embeddedBitmapScale;
    options.tekColorMode = configuration.tekColorMode;
    options.tekBeamColor = configuration.tekBeamColor;
    options.tekBackgroundColor = configuration.tekBackgroundColor;
    options.tekGlowVectors = configuration.tekGlowVectors;
    options.deviceScale = float(m_state->deviceScale);
    if (m_state->deviceScale > 0) {
        // Back from device pixels to logical ones: a cell 36 pixels high at scale 2 is 18.
        options.logicalCellHeight = double(glyphs.cellHeight) / m_state->deviceScale;
        // The line's added spacing, which bars and underlines stay inside of.
        options.fontSize = renderConfiguration().lineSpacing;
    }

    if (padding) {
        const std::int32_t left = paddingPixels(padding->left);
        const std::int32_t right = paddingPixels(padding->right);
        const std::int32_t top = paddingPixels(padding->top);
        const std::int32_t bottom = paddingPixels(padding->bottom);
        options.gridOrigin = {float(left), float(top)};
        // Each side is rounded by itself before the sum, so the grid starts on a whole pixel. With
        // 80 columns of 9 pixels, 4.6 on the left and 0.3 on the right, the width is 5 + 0 + 720 =
        // 725.
        options.frameSize = {float(std::int64_t(left) + right + std::int64_t(columns) * glyphs.cellWidth),
            float(std::int64_t(top) + bottom + std::int64_t(rows) * glyphs.cellHeight)};
    }
    if (Rendering::fillStatusRow(terminal, rows, columns, viewOffset, scratch.statusRow)) {
        options.statusRowCells = scratch.statusRow.data();
        options.statusRowColumns = columns;
    }

    Rendering::GlyphSlotGeometry geometry = glyphs.geometry;
    if (m_state->rasterizer) {
        // Measured by the first capture that needs it and reused after that; a context without a
        // rasterizer leaves the profile the caller passed.
        if (!m_state->boxStrokeProfile)
            m_state->boxStrokeProfile
                = Rendering::BoxDrawing::measureBoxStrokeProfile(*m_state->rasterizer, cellWidth(), cellHeight());
        geometry.boxStrokeProfile = *m_state->boxStrokeProfile;
    }
    // The kept rows are copied whole (their unchanged rows may have moved with a scroll); the walk still
    // draws only what changed, with the rows whose highlights changed since the last capture added.
    const std::uint8_t* damage = nullptr;
    // Has to run before captureSource, while `scratch.frame` still holds the last capture to
    // compare the highlights with. Without kept damage the pointer stays null and every row is
    // drawn.
    if (kept && kept->damage) {
        const bool statusRow = options.statusRowCells && options.statusRowColumns == columns;
        damage = scratch.frame.damageIncludingPresentation(kept->damage, options, rows,
            statusRow ? Rendering::TerminalFrameInputs::StatusRowPresence::present
                      : Rendering::TerminalFrameInputs::StatusRowPresence::absent,
            Rendering::selectionFillFor(source, options), kept->scrollDelta);
    }
    // Link cells learn their URI's scheme from the terminal while the capture runs.
    scratch.frame.readLinkSchemesFrom(terminal);
    // The capture copies only the rows read again; the others it holds from the last capture.
    options.damageRows = rowsToRead;
    const bool captured = scratch.frame.captureSource(
        source, options, glyphs.metrics, geometry, Rendering::TerminalFrameInputs::SourceRowStorage::copy, {});
    // Both resets come before the result is looked at, so a refused capture also leaves no pointer
    // to the caller's flags or to the terminal behind.
    options.damageRows = nullptr;
    scratch.frame.readLinkSchemesFrom(nullptr);
    if (!captured)
        return false;

    scratch.inputs = scratch.frame.inputs();
    // Which rows were read again and which are drawn again are separate matters: a partial read on
    // the processor path still draws every row, unless the caller limits the inputs afterwards.
    scratch.inputs.damageRows = damage;
    m_state->focusedMatchBounce = scratch.inputs.focusedMatchAge;
    // The cursor goes in after the assignment from `inputs()`, which replaces the whole structure
    // and would wipe it.
    fillCursorState(terminal, viewOffset, overlay, scratch.inputs.cursor);
    scratch.inputs.scrollOffset = offset;
    scratch.options = options;
    // Set last, so a new frame whose capture failed keeps a null terminal and renderTerm refuses
    // it.
    scratch.terminal = terminal;
    return true;
}

// Draws whatever `scratch.inputs` say at the time, so a caller may change the frame size, origin
// or rows between the capture and this call, and may render one capture several times.
bool RasterContext::renderTerm(TermFrame& scratch, std::vector<std::uint8_t>& pixels, std::int32_t& width,
    std::int32_t& height)
{
    if (!scratch.terminal)
        return false;
    // Without padding the fill is transparent black. With it the colour is read through the
    // caller's pointer, so the padding must still exist here.
    const std::uint8_t none[4] = {0, 0, 0, 0};
    const bool drawn = softwareRenderer().render(
        scratch.inputs, pixels, width, height, scratch.padding ? scratch.padding->fillColor : none);
    // Laid over the finished pixels, so it runs only after a successful render and needs the
    // terminal alive; the return value tells of the render alone.
    if (drawn)
        Rendering::compositeTektronixFrame(*scratch.terminal, scratch.options, pixels, width, height);
    return drawn;
}

} // namespace Halcyrune::Linux
