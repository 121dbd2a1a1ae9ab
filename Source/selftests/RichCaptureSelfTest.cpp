// "--smoke-rich-capture": when a pane's rich-text layer is captured and what the captures carry. Ordinary
// cursors never force a capture; a block scrolled off the screen forces captures that leave the cursor and
// the pixels to the grid; a visible block is captured with its selection bands and makes a raster; a
// removed block gets exactly one clean-up capture; the alternate screen clears the layer and the primary
// one brings it back.

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/RichTextCapture.h"
#include "media/RichTextTerminal.h"
#include "platform/Clock.h"
#include "rendering/FrameCapture.h"
#include "runtime/TerminalSession.h"
#include "selection/Session.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

constexpr std::string_view richCaptureName = "smoke-rich-capture";

// A two-row block of id 1 at the top-left, the cursor left where it was; the first form then puts the
// cursor on the last row.
constexpr std::string_view richBlock = "\x1b[H\x1b]7404;g=1:C=1:i=1:w=12:h=2;{\\rtf1 rich text}\x1b\\";
// Row 8 is the last row of the test's 8-row pane, so line feeds sent after this scroll the block
// upwards.
constexpr std::string_view richBlockThenLastRow
    = "\x1b[H\x1b]7404;g=1:C=1:i=1:w=12:h=2;{\\rtf1 rich text}\x1b\\\x1b[8;1H";
constexpr std::string_view richBlockRemoval = "\x1b]7404;a=d:i=1;\x1b\\";

// Drives one pane through the steps and keeps the running verdict. It holds references, so the
// pane and the terminal must outlive it.
struct RichCaptureRun {
    Linux::LinuxPane& pane;
    Terminal& terminal;
    std::FILE* out;
    bool passed = true;

    // Dereferences frameInputs unchecked, so the pane must have them. The counts below describe
    // the frame as the latest capture left it, which is why the checks call capture first.
    Rendering::TerminalFrameInputs const& frame() const { return *pane.frameInputs; }
    std::size_t quads() const { return frame().richTextQuads.size(); }
    std::size_t bands() const { return frame().richTextHighlights.size(); }

    // True when a capture was made and false when it was skipped; the checks below rest on that
    // difference.
    bool capture(Linux::CursorOverlay const& overlay)
    {
        return Linux::capturePaneRichText(pane, &overlay, 0, {});
    }

    void feed(std::string_view bytes) { VT::processBytes(&terminal, bytes); }

    // One failed step leaves passed false for good, but the steps after it still run and are
    // printed.
    void report(std::string_view text, bool held)
    {
        fmt::print(out, "{}: {} -- {}\n", richCaptureName, text, verdictWord(held));
        passed = passed && held;
    }

    // Draws the terminal's grid with the given cursor and no selection. The rich-text layer is not
    // part of this call; it is added separately by composite.
    bool draw(Linux::CursorOverlay const& overlay, std::vector<std::uint8_t>& pixels, std::int32_t& width,
        std::int32_t& height)
    {
        return Linux::app().rasterContext.rasterizeTerm(
            &terminal, pixels, width, height, 0, nullptr, &overlay, PAL::monotonicTicks(), nullptr);
    }

    // Composites the captured layer over a copy of the frame; whether the copy came out unchanged.
    bool compositeLeavesUnchanged(std::vector<std::uint8_t> const& pixels, std::int32_t width, std::int32_t height)
    {
        // Works on a copy, so the caller's pixels can serve as the reference again in a later
        // step.
        std::vector<std::uint8_t> copy = pixels;
        pane.richText.composite(frame(), copy, width, height, {}, false);
        return copy == pixels;
    }

    void resetSelection() { Selection::init(pane.selection); }
};

// Counts blocks of the active screen only, so a block on the other screen does not show up; a
// terminal without a record counts as 0.
std::size_t activeBlockCount(Terminal const& terminal)
{
    RichText::TerminalRecord const* const record = RichText::existingRecord(terminal);
    return record ? record->blocks.blocksOf(RichText::activeScreen(terminal)).size() : 0;
}

} // namespace

// The steps form one sequence on a single terminal: each starts from the blocks, cursor and last
// capture left by those before it. Moving or removing one changes what the later ones test.
int runSmokeRichCapture(ModeCall const& call)
{
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(8, 24);
    Linux::LinuxPane* const pane = Linux::activePane();
    if (!terminal || !pane || !pane->session) {
        fmt::print(call.err, "{}: no term\n", richCaptureName);
        return selfTestFailed;
    }
    // Shaping bound as for a window's pane, so that the terminal lays rich text out.
    pane->session->setRichTextShaper(pane->richText.shaper());
    Linux::publishPaneTypography(*pane);

    RichCaptureRun run {*pane, *terminal, call.out};
    // This overlay changes shape and visibility along the way, while the second one never sets
    // visible and serves for drawing the grid without a caret.
    Linux::CursorOverlay overlay;
    overlay.visible = 1;
    overlay.opacity = 1;
    overlay.focused = 1;
    Linux::CursorOverlay hidden;
    hidden.opacity = 1;
    hidden.focused = 1;

    // The escapes 2, 4 and 6 select a steady block, underline and bar. The overlay's shape is set
    // to match each time, so the terminal and the drawn cursor agree.
    run.feed("\x1b[2 q");
    overlay.shape = Rendering::CursorShape::Block;
    run.report("ordinary block skips capture", !run.capture(overlay));
    run.feed("\x1b[4 q");
    overlay.shape = Rendering::CursorShape::Underline;
    run.report("ordinary underline skips capture", !run.capture(overlay));
    run.feed("\x1b[6 q");
    overlay.shape = Rendering::CursorShape::Bar;
    run.report("ordinary bar skips capture", !run.capture(overlay));
    overlay.visible = 0;
    run.report("hidden bar skips capture", !run.capture(overlay));

    // With the cursor on the last row, eight line feeds scroll eight rows, which takes the two-row
    // block from row 0 to row -8.
    run.feed(richBlockThenLastRow);
    for (int line = 0; line < 8; ++line)
        run.feed("\r\n");
    // The escape counts from 1, so this is row 7, column 3 in the zero-based cursor state checked
    // below.
    run.feed("\x1b[8;4H");
    {
        RichText::TerminalRecord const* const record = RichText::existingRecord(*terminal);
        // A count of 1 also proves that the record exists, so it may be dereferenced inside the
        // branch.
        bool held = activeBlockCount(*terminal) == 1;
        if (held) {
            RichText::Block const& block = record->blocks.blocksOf(RichText::activeScreen(*terminal))[0];
            // The row just below the block must be at or above the screen's top: -8 + 2 = -6
            // passes, while a block at row -1 would still show its second row.
            held = block.row + block.height <= 0;
        }
        run.report("active block is offscreen", held);
    }

    overlay.visible = 1;
    {
        bool const captured = run.capture(overlay);
        Rendering::CursorRenderState const& cursor = run.frame().cursorState();
        run.report("offscreen block keeps the ordinary bar the grid's",
            captured && run.quads() == 0 && !run.frame().richTextMovedCursor && cursor.shape == Rendering::CursorShape::Bar
                && cursor.row == 7 && cursor.column == 3 && cursor.columnOffset == 0.0f);
    }
    {
        // Two drawings, without and with the cursor. They must differ, which shows that the grid
        // draws the caret itself, and compositing the captured layer must then change nothing,
        // which shows that the caret is not drawn a second time.
        std::vector<std::uint8_t> withoutCaret;
        std::vector<std::uint8_t> withCaret;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t caretWidth = 0;
        std::int32_t caretHeight = 0;
        bool const drawn = run.draw(hidden, withoutCaret, width, height)
            && run.draw(overlay, withCaret, caretWidth, caretHeight);
        run.report("offscreen block leaves the ordinary caret to the grid",
            drawn && width == caretWidth && height == caretHeight && withoutCaret != withCaret
                && run.compositeLeavesUnchanged(withCaret, caretWidth, caretHeight));
    }
    // The block still forces a capture when the cursor is hidden; a negative row in the captured
    // cursor state means that there is none to draw.
    overlay.visible = 0;
    run.report("offscreen block retains hidden-cursor capture",
        run.capture(overlay) && run.quads() == 0 && run.frame().cursorState().row < 0);
    // The last capture held no quads, so there is nothing on screen to clean up and the removal
    // can be skipped. The removal of a visible block below behaves differently.
    run.feed(richBlockRemoval);
    run.report("removed offscreen block permits skip", !run.capture(overlay));

    // This form homes the cursor and places the block on the visible screen, where the following
    // selection can cross it.
    run.feed(richBlock);
    run.resetSelection();
    constexpr double noPointer = std::numeric_limits<double>::quiet_NaN();
    Selection::beginGesture(pane->selection, *terminal, 0, 0, 1, 0, {}, noPointer, noPointer);
    Selection::dragGesture(pane->selection, *terminal, 2, 0, 0, noPointer, noPointer);
    run.report("visible selected block captures", run.capture(overlay) && run.quads() == 1 && run.bands() >= 1);
    {
        // The band count is tested again before the first band is read, since a failed report
        // above does not stop the run.
        bool held = !run.frame().inputs().selectionFillOpaque && run.bands() >= 1;
        if (held) {
            RichText::HighlightQuad const& band = run.frame().richTextHighlights[0];
            held = band.red == 0.4f && band.alpha == 0.35f;
        }
        run.report("a block's selection bands take the grid's tint", held);
    }
    // Drawn without caret or selection and kept as the reference for the later composites, so it
    // must stay unmodified.
    std::vector<std::uint8_t> grid;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool const gridDrawn = run.draw(hidden, grid, width, height);
    run.report("visible block grid renders", gridDrawn);
    {
        // The count is taken before compositing, because the raster is made there and not by the
        // capture.
        std::uint64_t const before = pane->richText.rasterCount();
        std::vector<std::uint8_t> composited = grid;
        if (gridDrawn)
            pane->richText.composite(run.frame(), composited, width, height, {}, false);
        run.report("visible block creates a retained raster", gridDrawn && pane->richText.rasterCount() > before);
    }
    // The last capture did show a quad and bands, so one more capture has to replace them with
    // empty lists. Only after that may captures be skipped again, so these three checks depend on
    // their order.
    run.feed(richBlockRemoval);
    run.report("removed visible block gets a cleanup capture",
        run.capture(overlay) && run.quads() == 0 && run.bands() == 0);
    run.report("cleanup composites no stale rich text", gridDrawn && run.compositeLeavesUnchanged(grid, width, height));
    run.report("cleaned frame skips subsequent captures", !run.capture(overlay));

    // Clears the selection first, so that the bands from the earlier gesture do not carry over
    // into the screen-switch steps.
    run.resetSelection();
    run.feed(richBlock);
    run.report("primary block captures again", run.capture(overlay) && run.quads() == 1);
    // Switches to the alternate screen. The block stays with the primary one, so the first capture
    // empties the frame and the next is skipped.
    run.feed("\x1b[?1049h");
    run.report("screen switch clears previous rich frame", run.capture(overlay) && run.quads() == 0 && run.bands() == 0);
    if (gridDrawn)
        run.compositeLeavesUnchanged(grid, width, height);
    run.report("inactive-screen block does not force captures", !run.capture(overlay));
    // Back on the primary screen the block is captured again without being sent a second time.
    run.feed("\x1b[?1049l");
    run.report("returning to primary restores rich capture", run.capture(overlay) && run.quads() == 1);
    return run.passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
