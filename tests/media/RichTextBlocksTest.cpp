/*
 * Places rich-text blocks by OSC 7404 commands on a real terminal and checks where they lie, how
 * long they live and what is cached for them. A command's status reply tells whether a placement
 * was accepted, while the block list, the cell marks and the scrollback count show its effect.
 * Rows are counted from 0 at the top of the screen, and blocks in the history have negative ones.
 * The last test lays out a block directly, without a terminal.
 */
#include <gtest/gtest.h>

#include "media/RichTextBlocks.h"
#include "media/RichTextCache.h"
#include "media/RichTextTerminal.h"
#include "media/RichTextBlockTesting.h"
#include "media/RichTextTesting.h"
#include "vt/Resize.h"

#include <string>
#include <vector>

namespace RichTextTesting {
namespace {

namespace RT = Halcyrune::RichText;
using Halcyrune::ScreenMode;

constexpr std::string_view someText = "{\\rtf1 some text}";

// Each case moves the cursor, places one block there and expects either a status of ok with the
// block's final row, or a refusal that leaves no block at all.
TEST(RichTextBlocks, PlacementFitsTheScreenAndItsMargins)
{
    struct Case {
        std::string_view name;
        std::string_view setup;
        std::string_view keys;
        std::string_view word;
        int row; // the block's row when placed
    };
    // Column 71 of 80 leaves ten cells, so a width of 10 fits and 11 doesn't. Three rows placed on
    // row 24 need two more than there are: the screen scrolls by two and the block starts at row
    // 21. With a scroll region that starts at row 6 the same placement is refused instead.
    const std::vector<Case> cases = {
        {"as wide as the room right of the cursor", "\x1b[1;71H", "w=10:h=1", "ok", 0},
        {"one cell wider", "\x1b[1;71H", "w=11:h=1", "geometry", 0},
        {"scrolls the excess rows", "\x1b[24;1H", "w=4:h=3", "ok", 21},
        {"no scrolling under a top margin", "\x1b[6;24r\x1b[24;1H", "w=4:h=3", "geometry", 0},
        {"no double-width rows", "\x1b[2;1H\x1b#6\x1b[1;1H", "w=4:h=2", "geometry", 0},
        {"taller than the screen", "", "w=4:h=25", "geometry", 0},
    };
    for (const Case& c : cases) {
        BlockTerminal t;
        t.feed(c.setup);
        EXPECT_EQ(t.command(std::string(c.keys) + ":C=1:i=1:e=1", someText), status(1, c.word)) << c.name;
        if (c.word != "ok") {
            EXPECT_TRUE(t.blocks().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(t.blocks().size(), 1u) << c.name;
        EXPECT_EQ(t.blocks()[0].row, c.row) << c.name;
        // Row 21 marks the case that scrolls, where the two excess rows must have gone into the
        // history; the other accepted placement scrolls nothing.
        EXPECT_EQ(t->scrollbackCount, c.row == 21 ? 2 : 0) << c.name;
    }
}

TEST(RichTextBlocks, ALaterPlacementConflictsOrReplaces)
{
    struct Case {
        std::string_view name;
        std::string_view first;
        std::string_view second;
        std::string_view secondDocument;
        std::string_view word;
        std::size_t blocks;
    };
    // With a tag D, the same id accepts the same document again but refuses another; without a tag
    // the new document simply replaces the old. In the last case the rectangles cover columns 0 to
    // 1 and 6 to 7, and the second block takes columns 3 to 4 between them, so both stay.
    const std::vector<Case> cases = {
        {"same id and tag, another document", "i=7:D=9:w=4:h=1", "i=7:D=9:w=4:h=1:e=1", "{\\rtf1 other}", "conflict", 1},
        {"same id and tag, same document", "i=7:D=9:w=4:h=1", "i=7:D=9:w=4:h=1:e=1", someText, "ok", 1},
        {"same id without a tag", "i=7:w=4:h=1", "i=7:w=4:h=1:e=1", "{\\rtf1 other}", "ok", 1},
        {"another id in a hole of the rectangles", "i=1:w=8:h=2:r=0,0,2,2,6,0,2,2", "i=2:w=2:h=1:e=1:\x1b[1;4H",
            someText, "ok", 2},
    };
    for (const Case& c : cases) {
        BlockTerminal t;
        t.command(std::string(c.first) + ":C=1", someText);
        // The second placement starts where its keys say (a cursor move hidden after the keys), else at
        // the same cell.
        std::string keys(c.second);
        // The separating colon is followed by an escape byte only when a cursor move is appended.
        // The move is fed as ordinary output and cut off, so that it doesn't end up inside the
        // command.
        const std::size_t move = keys.find(":\x1b");
        if (move != std::string::npos) {
            t.feed(keys.substr(move + 1));
            keys.erase(move);
        }
        // A search from position 0 backwards can match only at the start, so this tests for a
        // prefix. The reply carries the second placement's id.
        const int id = c.second.rfind("i=2", 0) == 0 ? 2 : 7;
        EXPECT_EQ(t.command(keys + ":C=1", c.secondDocument), status(id, c.word)) << c.name;
        EXPECT_EQ(t.blocks().size(), c.blocks) << c.name;
    }

    // A placement over a visible rectangle of another block replaces it.
    BlockTerminal t;
    t.command("i=1:w=8:h=2:r=0,0,2,2,6,0,2,2:C=1", someText);
    // Column 7 is index 6, the first column of the right-hand rectangle.
    t.feed("\x1b[1;7H");
    EXPECT_EQ(t.command("i=2:w=2:h=1:C=1:e=1", someText), status(2, "ok"));
    ASSERT_EQ(t.blocks().size(), 1u);
    EXPECT_EQ(t.blocks()[0].id, 2);
    // The old block covered eight cells. Two marks remain, those of the new block, so the old one
    // goes as a whole and not just where it was hit.
    EXPECT_EQ(t.markedCells(0, 23), 2);
}

TEST(RichTextBlocks, BlocksLiveWhileTheirCellsAndRowsDo)
{
    struct Case {
        std::string_view name;
        std::string_view setup;  // before placing at the cursor
        std::string_view after;  // bytes fed after placing
        int rows;                // the terminal's rows after, 0 unchanged
        int columns;             // its columns after, 0 unchanged
        bool survives;
        int row; // the block's row when it survives
    };
    // The block takes four columns and two rows, mostly from row index 2. A character at column 3
    // hits it, one at column 5 lies just beside it. Five line feeds at the bottom move it from row
    // 2 to 2 - 5 = -3, which the history keeps and the alternate screen doesn't. In the resize
    // cases it spans column indexes 69 to 72, which 60 columns can't hold.
    const std::vector<Case> cases = {
        {"a character over a covered cell", "\x1b[3;1H", "\x1b[3;3Hx", 0, 0, false, 0},
        {"a character beside the block", "\x1b[3;1H", "\x1b[3;5Hx", 0, 0, true, 2},
        {"scrolled into the history", "\x1b[3;1H", "\x1b[24;1H\n\n\n\n\n", 0, 0, true, -3},
        {"trimmed out of the history", "\x1b[3;1H", "\x1b[24;1H\n\n\n\n\n\x1b[3J", 0, 0, false, 0},
        {"scrolled off the alternate screen", "\x1b[?1049h\x1b[3;1H", "\x1b[24;1H\n\n\n", 0, 0, false, 0},
        {"a line inserted above", "\x1b[3;1H", "\x1b[1;1H\x1b[L", 0, 0, true, 3},
        {"a line inserted inside", "\x1b[3;1H", "\x1b[4;1H\x1b[L", 0, 0, false, 0},
        {"a line deleted above", "\x1b[3;1H", "\x1b[1;1H\x1b[M", 0, 0, true, 1},
        {"a narrower terminal", "\x1b[3;70H", "", 24, 60, false, 0},
        {"a wider terminal", "\x1b[3;70H", "", 24, 100, true, 2},
    };
    for (const Case& c : cases) {
        BlockTerminal t;
        t.feed(c.setup);
        ASSERT_EQ(t.command("w=4:h=2:C=1:i=1:e=1", someText), status(1, "ok")) << c.name;
        t.feed(c.after);
        if (c.rows)
            Halcyrune::resize(*t, c.rows, c.columns, Halcyrune::Modes::ReflowMode::keepLines,
                Halcyrune::Modes::AnchorMode::plain, Halcyrune::Modes::ResizeUrgency::complete);
        // One case switches to the alternate screen, and each screen has its own block list, so
        // the list of the active one is read.
        const ScreenMode screen = t->activeMode();
        EXPECT_EQ(t.blocks(screen).size(), c.survives ? 1u : 0u) << c.name;
        if (c.survives && !t.blocks(screen).empty()) {
            EXPECT_EQ(t.blocks(screen)[0].row, c.row) << c.name;
        }
        if (!c.survives) {
            EXPECT_EQ(t.markedCells(0, t->rows - 1), 0) << c.name << ": its other cells keep no mark";
        }
    }
}

// The limit is set to exactly what the first block uses, so a second block fits only if the first
// can be given up.
TEST(RichTextBlocks, TheBudgetGivesUpHistoryBlocksButNeverHistoryRows)
{
    BlockTerminal t;
    // Without C=1 the cursor moves below the block, so the next placement doesn't overlap it. An
    // overlap would replace the first block and hide the limit.
    ASSERT_EQ(t.command("w=4:h=1:i=1:e=1", someText), status(1, "ok"));
    EXPECT_FALSE(RT::setStorageLimit(*t, RT::largestStorageLimit + 1));
    EXPECT_FALSE(RT::setStorageLimit(*t, 100));
    ASSERT_TRUE(RT::setStorageLimit(*t, static_cast<std::uint32_t>(RT::existingRecord(*t)->blocks.storageBytes())));

    // Only a block on the screen: nothing may go.
    EXPECT_EQ(t.command("w=4:h=1:i=2:e=1", someText), status(2, "limit"));

    // Once the first block lies in the history it is given up, and the history keeps its lines.
    t.feed("\x1b[24;1H\n\n\n");
    const int history = t->scrollbackCount;
    ASSERT_GT(history, 0);
    EXPECT_EQ(t.command("w=4:h=1:C=1:i=2:e=1", someText), status(2, "ok"));
    ASSERT_EQ(t.blocks().size(), 1u);
    EXPECT_EQ(t.blocks()[0].id, 2);
    EXPECT_EQ(t->scrollbackCount, history);
}

// Counts the layouts and drawings built to show when the cache answers. Repeated calls return the
// same object, new typography makes both outdated, and removing a block drops what was cached for
// it.
TEST(RichTextBlocks, LayoutsAreCachedPerTypographyAndHighlightsFollowCarets)
{
    BlockTerminal t;
    t.command("w=12:h=1:C=1:i=1", "{\\rtf1 abcdefgh}");
    ASSERT_EQ(t.blocks().size(), 1u);
    const RT::Block& block = t.blocks()[0];
    RT::TerminalRecord& record = *RT::existingRecord(*t);
    const RT::Layout* first = RT::layoutOf(*t, block);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RT::layoutOf(*t, block), first);
    EXPECT_EQ(record.layouts.layoutsBuilt(), 1u);
    EXPECT_EQ(RT::copyableLength(*t, block), 8u);

    const auto drawing = RT::drawingOf(*t, block);
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(RT::drawingOf(*t, block), drawing);
    EXPECT_EQ(drawing->clusters.size(), 8u);
    RT::adoptTypography(*t, facts(1), RT::TypographyAuthority::differentPointer);
    // One call rebuilds both: the drawing needs a layout under the new typography, so each count
    // goes from 1 to 2.
    const auto redrawn = RT::drawingOf(*t, block);
    EXPECT_NE(redrawn, drawing);
    EXPECT_EQ(record.layouts.layoutsBuilt(), 2u);
    EXPECT_EQ(record.layouts.drawingsBuilt(), 2u);

    // The layout is fetched again because the pointer in first belongs to the earlier typography.
    const RT::Layout& layout = *RT::layoutOf(*t, block);
    Halcyrune::FallibleVector<RT::HighlightQuad> quads;
    // The range from 2 to 5 takes in the characters c, d and e. The empty quad puts the block at
    // the origin, so the highlight's x is the caret position itself.
    RT::appendHighlights(layout, RT::BlockSelection {block.serial, 2, 5, 0, 0}, RT::BlockQuad {}, quads);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].x, static_cast<double>(layout.caretX(0, 2)));
    EXPECT_EQ(quads[0].width, static_cast<double>(layout.caretX(0, 5) - layout.caretX(0, 2)));

    // Removing the block removes its entry.
    t.command("a=d:i=1");
    EXPECT_TRUE(t.blocks().empty());
    t.command("w=12:h=1:C=1:i=1", "{\\rtf1 abcdefgh}");
    // The earlier reference named the removed block, so the new one is taken from the list. It has
    // the same id and text, yet a third layout is built.
    RT::layoutOf(*t, t.blocks()[0]);
    EXPECT_EQ(record.layouts.layoutsBuilt(), 3u);
}

// The offsets are a 0, b 1, the break 2 and c 3, so the range from 1 to 5 covers b, the break, c
// and d. It yields one quad per line.
TEST(RichTextBlocks, AHighlightOverAHardBreakReachesTheLineEnd)
{
    RT::Block block;
    block.width = 10;
    block.height = 2;
    block.document = document("{\\rtf1 ab\\par cdef}");
    auto laid = RT::Layout::lay(block, nullptr, {});
    ASSERT_TRUE(laid.has_value());
    Halcyrune::FallibleVector<RT::HighlightQuad> quads;
    RT::appendHighlights(*laid, RT::BlockSelection {0, 1, 5, 0, 0}, RT::BlockQuad {}, quads);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].x, static_cast<double>(laid->caretX(0, 1)));
    // The selected break lets the first quad reach the end of the line or beyond, so the check
    // sets a lower bound and not an exact width.
    EXPECT_GE(quads[0].x + quads[0].width, static_cast<double>(laid->line(0).x + laid->line(0).width));
    EXPECT_EQ(quads[1].x, static_cast<double>(laid->caretX(1, 3)));
    EXPECT_EQ(quads[1].width, static_cast<double>(laid->caretX(1, 5) - laid->caretX(1, 3)));
}

} // namespace
} // namespace RichTextTesting
