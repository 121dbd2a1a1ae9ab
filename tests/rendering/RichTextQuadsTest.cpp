/*
 * Captures a small terminal holding rich text blocks and checks the quads, cursor and highlights
 * that come out, in pixels. A BlockPane is fed text and block commands, may be given selections,
 * and is then captured; the results are read from its frame, which a further capture replaces.
 * Expected positions come from cells of 10 × 19 pixels and a grid origin of (4, 2).
 */
#include <gtest/gtest.h>

#include "media/RichTextBlockTesting.h"
#include "rendering/FrameCapture.h"

#include <string>
#include <vector>

namespace Halcyrune::Rendering {
namespace {

namespace RT = Halcyrune::RichText;

// A 5 × 20 terminal whose blocks are captured with cells of 10 × 19 pixels.
struct BlockPane {
    RichTextTesting::BlockTerminal terminal {5, 20};
    TerminalFrameInputs frame;
    std::vector<RT::BlockSelection> selections;
    // Zero means as many as there are selections. A smaller value announces less room than the
    // count asks for, which tests the bound on reading the array.
    std::uint64_t selectionCapacity = 0;

    bool capture()
    {
        TerminalSnapshotOptions options;
        options.showCursor = true;
        options.cursorOpacity = 1;
        options.gridOrigin = {4, 2};
        options.blockSelections = selections.empty() ? nullptr : selections.data();
        options.blockSelectionCapacity = selectionCapacity ? selectionCapacity : selections.size();
        options.blockSelectionCount = std::int32_t(selections.size());
        CellMetrics metrics;
        metrics.cellWidth = 10;
        metrics.cellHeight = 19;
        metrics.deviceScale = 1;
        return frame.capture(*terminal, options, metrics, GlyphSlotGeometry {}, {});
    }
};

TEST(RichTextQuads, ABlockAboveTheScreenCountsOnlyWhileARowOfItShows)
{
    struct Case {
        int height;
        std::size_t quads;
    } const cases[] = {{3, 0}, {4, 1}};
    // Three line feeds on the last row move the block from row 0 to row −3. With height 3 it
    // covers rows −3 to −1 and gives no quad; with height 4 it reaches row 0 and gives one.
    for (Case const& c : cases) {
        BlockPane pane;
        // Red text, so that the colour the block takes from the cell under its first visible row shows.
        pane.terminal.feed("\x1b[31m");
        pane.terminal.command("w=12:h=" + std::to_string(c.height) + ":C=1:i=1", "{\\rtf1 abcdefgh}");
        pane.terminal.feed("\x1b[39m\x1b[5;1H\n\n\n");
        ASSERT_EQ(pane.terminal.blocks().size(), 1u) << c.height;
        ASSERT_EQ(pane.terminal.blocks()[0].row, -3) << c.height;
        ASSERT_TRUE(pane.capture());
        ASSERT_EQ(pane.frame.richTextQuads.size(), c.quads) << c.height;
        EXPECT_EQ(pane.frame.richTextDrawings.size(), c.quads);
        // There is no quad to look at in this case.
        if (c.quads == 0)
            continue;
        RT::BlockQuad const& quad = pane.frame.richTextQuads[0];
        EXPECT_EQ(quad.position[0], 4.0f);
        // The quad is not clipped to the screen: it starts at −3 × 19 + 2 = −55 and keeps its full
        // height of 4 × 19 = 76 pixels.
        EXPECT_EQ(quad.position[1], -3 * 19 + 2.0f);
        EXPECT_EQ(quad.size[0], 120.0f);
        EXPECT_EQ(quad.size[1], 4 * 19.0f);
        // Palette components are shifted down by 8 bits to compare with the quad's colour.
        EXPECT_EQ(quad.foreground[0], pane.terminal->palette.colors[1].red >> 8);
        EXPECT_NE(pane.frame.richTextDrawings[0], nullptr);
    }
}

TEST(RichTextQuads, ACaretOnTheCursorsCellDrawsTheCursorAsABarThere)
{
    // A hidden cursor still gets its bar in cursorState(), but it is not passed on to inputs().
    struct Case {
        char const* cursorMode;
        bool intoInputs;
    } const cases[] = {{"\x1b[?25h", true}, {"\x1b[?25l", false}};
    for (Case const& c : cases) {
        BlockPane pane;
        pane.terminal.feed("\x1b[2;3H");
        pane.terminal.command("w=12:h=2:C=1:i=1:k=3", "{\\rtf1 abcdefgh}");
        pane.terminal.feed(c.cursorMode);
        ASSERT_EQ(pane.terminal.blocks().size(), 1u);
        RT::Layout const& layout = *RT::layoutOf(*pane.terminal, pane.terminal.blocks()[0]);
        // The offset is a fraction of cells, so the caret's x is divided by the layout's own cell
        // width.
        float const caret = float(layout.caretX(0, 3)) / float(layout.cellWidth);
        // At 0 the offset would look the same as a cursor that had not moved.
        ASSERT_GT(caret, 0.0f);
        ASSERT_TRUE(pane.capture());
        // The cursor stays on the block's first cell; the bar goes to the caret.
        EXPECT_EQ(pane.frame.cursorState().row, 1);
        EXPECT_EQ(pane.frame.cursorState().column, 2);
        EXPECT_EQ(pane.frame.cursorState().shape, CursorShape::Bar);
        EXPECT_FLOAT_EQ(pane.frame.cursorState().columnOffset, caret);
        EXPECT_EQ(pane.frame.richTextMovedCursor, c.intoInputs);
        EXPECT_EQ(pane.frame.inputs().cursor.shape == CursorShape::Bar, c.intoInputs);
    }
}

TEST(RichTextQuads, HighlightsComeOnlyFromTheBlocksOwnSelections)
{
    BlockPane pane;
    pane.terminal.command("w=12:h=1:C=1", "{\\rtf1 abcdefgh}");
    // Row 3 counted from one puts the second block at row 2, so its highlight is expected from 2 ×
    // 19 + 2 = 40 pixels.
    pane.terminal.feed("\x1b[3;1H");
    pane.terminal.command("w=12:h=1:C=1", "{\\rtf1 ijklmnop}");
    ASSERT_EQ(pane.terminal.blocks().size(), 2u);
    std::uint32_t const first = pane.terminal.blocks()[0].serial;
    std::uint32_t const second = pane.terminal.blocks()[1].serial;
    // Two blocks of id 0 are told apart by their serials: each draws its own text.
    ASSERT_NE(first, second);

    // The first case names a serial that neither block has and yields nothing. The last gives two
    // selections with a capacity of 1, so just the first is used.
    struct Case {
        std::vector<RT::BlockSelection> selections;
        std::uint64_t capacity;
        std::size_t highlights;
        float top; // of the first highlight, pixels
    } const cases[] = {
        {{{first + second + 7, 0, 4, 0, 0}}, 0, 0, 0},
        {{{first, 1, 4, 0, 0}}, 0, 1, 2},
        {{{second, 0, 2, 0, 0}}, 0, 1, 2 * 19 + 2},
        {{{first, 1, 4, 0, 0}, {second, 0, 2, 0, 0}}, 1, 1, 2},
    };
    for (Case const& c : cases) {
        // The pane is shared by the cases, so the highlight count also shows that a capture drops
        // those of the one before.
        pane.selections = c.selections;
        pane.selectionCapacity = c.capacity;
        ASSERT_TRUE(pane.capture());
        ASSERT_EQ(pane.frame.richTextQuads.size(), 2u);
        EXPECT_EQ(pane.frame.richTextQuads[0].blockId, first);
        EXPECT_EQ(pane.frame.richTextQuads[1].blockId, second);
        EXPECT_NE(pane.frame.richTextQuads[0].drawingHash, pane.frame.richTextQuads[1].drawingHash);
        ASSERT_EQ(pane.frame.richTextHighlights.size(), c.highlights);
        if (c.highlights == 0)
            continue;
        RT::HighlightQuad const& highlight = pane.frame.richTextHighlights[0];
        EXPECT_GE(highlight.y, c.top);
        // The highlight has to stay within its block's single row of 19 pixels; 0.001 allows for
        // rounding.
        EXPECT_LT(highlight.y + highlight.height, c.top + 19 + 0.001);
        EXPECT_GT(highlight.width, 0);
        // Without a strong fill the highlight takes the translucent selection colour.
        EXPECT_FLOAT_EQ(highlight.red, 0.40f);
        EXPECT_FLOAT_EQ(highlight.alpha, 0.35f);
    }
}

} // namespace
} // namespace Halcyrune::Rendering
