/*
 * Captures a pane's rich-text blocks together with the frame they belong to, then lays them over
 * the drawn pixels. capturePaneRichText resolves the cursor, the selection and the cell metrics
 * into one set of options and leaves the result in the pane's frameInputs; richTextDrawsCaret and
 * compositePaneRichText read it from there, so a capture has to come before either is of use. The
 * model is read under a ModelScope whenever the session is ingesting output.
 */
#include "linux/RichTextCapture.h"

#include "linux/App.h"
#include "linux/Fonts.h"
#include "media/RichTextTerminal.h"
#include "rendering/FrameCapture.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "selection/RichTextSeam.h"
#include "vt/Terminal.h"

#include <array>
#include <vector>

namespace Halcyrune::Linux {

namespace {

bool activeScreenHoldsBlocks(Terminal const& terminal)
{
    RichText::TerminalRecord const* const record = RichText::existingRecord(terminal);
    return record && !record->blocks.blocksOf(RichText::activeScreen(terminal)).empty();
}

} // namespace

bool capturePaneRichText(LinuxPane& pane, CursorOverlay const* overlay, int viewOffset, FramePoint origin)
{
    Runtime::TerminalSession* const session = pane.session;
    Terminal* const terminal = session ? session->paneLink().view().terminal : nullptr;
    if (!terminal)
        return false;
    // Starts empty and is filled only while ingest runs. Declared at function level, it lasts
    // until the return and so covers the cursor, the block test, the selection and the capture
    // alike.
    ModelScope scope;
    if (session->ingestRunning())
        scope.emplace(*session);
    App& application = app();
    RasterContext& context = application.rasterContext;
    Rendering::CursorRenderState cursor;
    context.fillCursorState(terminal, viewOffset, overlay, cursor);
    Rendering::TerminalFrameInputs& frame = *pane.frameInputs;
    if (!activeScreenHoldsBlocks(*terminal) && frame.richTextQuads.empty())
        return false;
    Rendering::RenderConfiguration const& configuration = context.renderConfiguration();
    Rendering::TerminalSnapshotOptions options;
    options.scrollOffset = viewOffset;
    options.gridOrigin = {origin.x, origin.y};
    // A negative row means there is no cursor to draw at this view offset.
    options.showCursor = cursor.row >= 0;
    options.cursorFocused = cursor.focused;
    options.cursorOpacity = cursor.opacity;
    std::array<RichText::BlockSelection, 256> selections;
    // At most 256 block selections fit; the options point into this local array, which outlives
    // the capture call below.
    int const selected = Selection::blockSelections(pane.selection, *terminal, selections);
    options.blockSelections = selections.data();
    options.blockSelectionCapacity = selections.size();
    options.blockSelectionCount = selected;
    options.cursorStyleFlag = configuration.cursorInvertText ? 1 : 0;
    options.cursorAlpha = float(configuration.cursorAlpha);
    options.selectionIgnoresTheme = configuration.selectionTint;
    auto const [deviceScale, caretAspect] = context.toolkitCaret();
    options.caretAspect = caretAspect;
    options.caretGridPixels = deviceScale;
    options.deviceScale = float(deviceScale);
    Rendering::CellMetrics const metrics = currentRasterizer().cellMetrics();
    // Rich text is laid out in points: the cell's height at scale 1, and the line's added spacing.
    if (metrics.cellHeight > 0) {
        options.logicalCellHeight = double(metrics.cellHeight) / fontScale(application.deviceScale, application.dpi);
        options.fontSize = configuration.lineSpacing;
    }
    return frame.capture(*terminal, options, metrics, Rendering::GlyphSlotGeometry {}, {});
}

bool richTextDrawsCaret(LinuxPane const& pane)
{
    return pane.frameInputs && pane.frameInputs->richTextMovedCursor;
}

// Needs frameInputs to be set, as it is dereferenced untested. Without a terminal the overlay list
// stays empty and no area is held back from the rich text.
void compositePaneRichText(LinuxPane& pane, Terminal const* terminal, int viewOffset, std::span<std::uint8_t> pixels,
    int width, int height)
{
    ModelScope scope;
    if (pane.session && pane.session->ingestRunning())
        scope.emplace(*pane.session);
    std::vector<Rendering::Rect<int>> overlays;
    if (terminal)
        for (PixelRect const& region : app().rasterContext.snapshotOverlayRegions(terminal, viewOffset))
            overlays.push_back({region.x, region.y, region.width, region.height});
    pane.richText.composite(*pane.frameInputs, pixels, width, height, overlays, richTextDrawsCaret(pane));
}

// Works on its own copy, so the caller's overlay keeps its cursor.
CursorOverlay withoutCursor(CursorOverlay overlay)
{
    overlay.visible = 0;
    overlay.hasState = 1;
    overlay.state = Rendering::CursorRenderState {};
    return overlay;
}

} // namespace Halcyrune::Linux
