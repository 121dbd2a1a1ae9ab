/*
 * Lays out short RTF documents and compares lines, edges and hit tests with values worked out by
 * hand. Positions are in units of 4096 to the point, so a twip is 1024/5 units and a half-point
 * 2048; the "+ 2" before a division by 5 rounds to the nearest unit. Without faces a character
 * takes whole cells of 4096 units, while with faces its advance is a table value times the font
 * size in half-points. Block sizes that a test leaves out come from the shared helper, and the
 * expected numbers count on 10 columns.
 */
#include "RichTextTesting.h"

#include <climits>

// Layouts built here from cell widths or published advances: breaks, heights, alignment, overflow, the
// hit tests, and sizes that would overflow 32 bits.

namespace {

namespace RT = Halcyrune::RichText;
using RichTextTesting::document;
using RichTextTesting::facts;
using RichTextTesting::lay;
using RichTextTesting::lineText;
constexpr std::int64_t cell = 4096; // a cell without typography

TEST(RichTextLayout, BreaksWithoutTypography)
{
    // The space stays in the first line's text but not in its width, so "abc " is 3 cells wide.
    const RT::Document words = document("{\\rtf1 abc def}");
    const RT::Layout wrapped = lay(words, {.columns = 5});
    ASSERT_EQ(wrapped.lineCount, 2u);
    EXPECT_EQ(lineText(words, wrapped, 0), U"abc ");
    EXPECT_EQ(wrapped.line(0).width, 3 * cell);
    EXPECT_EQ(lineText(words, wrapped, 1), U"def");
    EXPECT_EQ(wrapped.line(1).top, cell);
    EXPECT_EQ(wrapped.contentHeight, 2 * cell);
    EXPECT_EQ(wrapped.complete, 1);
    EXPECT_EQ(wrapped.exact, 0);

    // A word without a place to break is split at the box: 12 letters in 5 columns give 5, 5 and
    // 2.
    const RT::Document word = document("{\\rtf1 abcdefghijkl}");
    const RT::Layout split = lay(word, {.columns = 5});
    ASSERT_EQ(split.lineCount, 3u);
    EXPECT_EQ(lineText(word, split, 0), U"abcde");
    EXPECT_EQ(lineText(word, split, 1), U"fghij");
    EXPECT_EQ(lineText(word, split, 2), U"kl");

    // Clipping does not wrap: the line keeps its 12 cells in a box of 5, and the layout counts as
    // incomplete.
    const RT::Layout clipped = lay(word, {.columns = 5, .overflow = RT::Overflow::clip});
    EXPECT_EQ(clipped.lineCount, 1u);
    EXPECT_EQ(clipped.complete, 0);
    EXPECT_EQ(clipped.widest, 12 * cell);

    const RT::Document paragraphs = document("{\\rtf1 a\\par b\\line c}");
    const RT::Layout hard = lay(paragraphs, {});
    ASSERT_EQ(hard.lineCount, 3u);
    EXPECT_EQ(hard.line(0).hardBreak, 1u);
    EXPECT_EQ(hard.line(1).hardBreak, 1u);
    EXPECT_EQ(hard.line(2).hardBreak, 0u);

    // A break is a character of the text, so two visible lines hold "a", a break, "b" and a break,
    // 4 in all.
    const RT::Layout tall = lay(paragraphs, {.rows = 2});
    EXPECT_EQ(tall.visibleLines, 2u);
    EXPECT_EQ(tall.visibleLength, 4u);
    EXPECT_EQ(tall.complete, 0);
}

TEST(RichTextLayout, AlignmentTabsAndIndents)
{
    struct Case {
        const char* rtf;
        RT::Alignment block;
        std::int64_t x;
    };
    // In 10 columns, 3 letters set right start at 7 and 4 letters centered start at 3. An
    // alignment in the paragraph wins over the block's, which applies only where the paragraph
    // names none. The indent of 400 twips is 20 points, or 81920 units.
    const Case cases[] = {
        {"{\\rtf1\\qr abc}", RT::Alignment::left, 7 * cell},
        {"{\\rtf1\\qc abcd}", RT::Alignment::left, 3 * cell},
        {"{\\rtf1 abc}", RT::Alignment::right, 7 * cell},
        {"{\\rtf1\\ql abc}", RT::Alignment::right, 0},
        {"{\\rtf1\\li400 abc}", RT::Alignment::left, (1024 * 400 + 2) / 5},
    };
    for (const Case& c : cases) {
        const RT::Layout layout = lay(document(c.rtf), {.alignment = c.block});
        EXPECT_EQ(layout.line(0).x, c.x) << c.rtf;
    }

    // An edge is the right side of a character, measured from the start of its line. The tab
    // begins at 3 cells and runs to the stop at 8, so "d" ends at 9.
    const RT::Layout tab = lay(document("{\\rtf1 abc\\tab d}"), {.columns = 20});
    EXPECT_EQ(tab.edge(3), 8 * cell);
    EXPECT_EQ(tab.edge(4), 9 * cell);
    // A hanging indent: the first tab of the paragraph's first line stops at the left indent.
    const RT::Layout hanging = lay(document("{\\rtf1\\li200\\fi-200 a\\tab b}"), {.columns = 20});
    EXPECT_EQ(hanging.line(0).x, 0);
    EXPECT_EQ(hanging.edge(1), (1024 * 200 + 2) / 5);
}

TEST(RichTextLayout, EllipsisCutsTheLastVisibleLine)
{
    // Five letters and one cell of ellipsis fill the 6 columns. The space and "world" are dropped,
    // and the line's end moves back to the cut.
    const RT::Document hello = document("{\\rtf1 Hello world}");
    const RT::Layout cut = lay(hello, {.columns = 6, .rows = 1, .overflow = RT::Overflow::ellipsis});
    EXPECT_EQ(cut.visibleLength, 5u);
    EXPECT_EQ(cut.line(0).end, 5u);
    EXPECT_EQ(cut.line(0).width, 6 * cell);
    EXPECT_EQ(cut.line(0).ellipsisWidth, cell);
    EXPECT_EQ(cut.complete, 0);

    // Clusters go whole until the text and the ellipsis fit.
    const RT::Layout narrow = lay(document("{\\rtf1 abcdefgh ij}"), {.columns = 4, .rows = 1,
        .overflow = RT::Overflow::ellipsis});
    EXPECT_EQ(narrow.visibleLength, 3u);
    EXPECT_EQ(narrow.line(0).width, 4 * cell);

    const RT::Layout fits = lay(hello, {.columns = 20, .rows = 1, .overflow = RT::Overflow::ellipsis});
    EXPECT_EQ(fits.visibleLength, 11u);
    EXPECT_EQ(fits.line(0).ellipsisWidth, 0);
}

TEST(RichTextLayout, TopIndexScrollsTheGrid)
{
    const RT::Document lines = document("{\\rtf1 a\\par b\\par c\\par d\\par e}");
    const RT::Layout scrolled = lay(lines, {.rows = 2, .mode = RT::LineMode::grid, .topIndex = 4});
    EXPECT_EQ(scrolled.firstLine, 2u);
    EXPECT_EQ(scrolled.scrollY, 2 * cell);
    EXPECT_EQ(scrolled.characterAt(0, 0), 4u);
    EXPECT_EQ(scrolled.characterAt(0, cell), 6u);
    EXPECT_EQ(scrolled.visibleLines, 4u);
}

TEST(RichTextLayout, HitTests)
{
    // The indices are a 0, b 1, the break 2, x 3, the wide character 4 and y 5. The right
    // alignment carries over to the second paragraph.
    const RT::Document words = document("{\\rtf1\\qr ab\\par x\xE4\xB8\x80y}");
    const RT::Layout layout = lay(words, {.columns = 10, .rows = 2});
    // Line 0: "ab\n" right-aligned at 8 cells; line 1: x, a wide character and y at 6 cells.
    EXPECT_EQ(layout.characterAt(0, 0), 0u);
    EXPECT_EQ(layout.characterAt(9 * cell + 10, 10), 1u);
    EXPECT_EQ(layout.characterAt(20 * cell, 10), 1u); // right of the line: not its hard break
    EXPECT_EQ(layout.characterAt(0, 50 * cell), 3u);  // below the last line: a character of it
    // The wide character covers two cells from here. A point in its second half still hits
    // character 4, but the caret goes to the nearer side: 5 just right of the middle, 4 just left
    // of it.
    const std::int64_t wideLeft = layout.line(1).x + cell;
    EXPECT_EQ(layout.characterAt(wideLeft + cell + 100, cell), 4u);
    EXPECT_EQ(layout.caretAt(wideLeft + cell + 100, cell), 5u);
    EXPECT_EQ(layout.caretAt(wideLeft + cell - 100, cell), 4u);
    EXPECT_EQ(layout.caretX(1, 5), wideLeft + 2 * cell);
    EXPECT_EQ(layout.caretX(1, 3), layout.line(1).x);
    EXPECT_EQ(layout.graphemeEnd(3), 4u);

    // A combining mark stays in its cluster.
    const RT::Document marked = document("{\\rtf1 ae\xCC\x81z}");
    const RT::Layout cluster = lay(marked, {});
    EXPECT_TRUE(cluster.continuesCluster(2));
    EXPECT_EQ(cluster.graphemeEnd(1), 3u);
    EXPECT_EQ(cluster.characterAt(cell + 10, 0), 1u);
    EXPECT_EQ(cluster.caretAt(cell + cell / 2 + 10, 0), 3u);

    EXPECT_EQ(lay(document("{\\rtf1}"), {}).characterAt(0, 0), 0u);
}

TEST(RichTextLayout, LineHeightsFollowTheParagraph)
{
    const auto faces = facts(4);
    // The size defaults to 24 half-points, and the face's line height of 1100 is multiplied by it.
    const std::int64_t natural = 24 * 1100;
    const RT::Layout plain = lay(document("{\\rtf1 a\\par b}"), {.facts = faces.get()});
    EXPECT_EQ(plain.line(0).height, natural);
    EXPECT_EQ(plain.line(0).baseline, 24 * 800);
    EXPECT_EQ(plain.exact, 1);

    // A negative \sl sets an exact height, and 480 twips are 24 points. The second document shows
    // that neither larger nor smaller text changes it.
    const std::int64_t points24 = 24 * 4096;
    for (const char* rtf : {"{\\rtf1\\sl-480 a\\par b}", "{\\rtf1\\sl-480\\fs96 a\\par\\fs8 b}"}) {
        const RT::Layout exactly = lay(document(rtf), {.facts = faces.get()});
        EXPECT_EQ(exactly.line(0).height, points24) << rtf;
        EXPECT_EQ(exactly.line(1).height, points24) << rtf;
        EXPECT_EQ(exactly.line(1).top, points24) << rtf;
    }
    // With \slmult1 the value counts in 240ths of a line, so 480 doubles the height, and the
    // baseline moves down in proportion.
    const RT::Layout doubled = lay(document("{\\rtf1\\slmult1\\sl480 a\\par b}"), {.facts = faces.get()});
    EXPECT_EQ(doubled.line(1).height, 2 * natural);
    EXPECT_EQ(doubled.line(1).baseline, 2 * 24 * 800);

    // A \line does not end the paragraph, so the space before goes to the first line and the space
    // after to the last.
    const RT::Layout spaced = lay(document("{\\rtf1\\sb100\\sa200 a\\line b}"), {.facts = faces.get()});
    EXPECT_EQ(spaced.line(0).height, natural + (1024 * 100 + 2) / 5);
    EXPECT_EQ(spaced.line(1).height, natural + (1024 * 200 + 2) / 5);

    // In grid mode a line is one cell high with its baseline at four fifths, whatever the spacing
    // and font size ask for.
    const RT::Layout grid = lay(document("{\\rtf1\\sl-480\\fs96 a}"), {.facts = faces.get(), .mode = RT::LineMode::grid});
    EXPECT_EQ(grid.line(0).height, 20 * 64 * 64);
    EXPECT_EQ(grid.line(0).baseline, 20 * 64 * 64 * 4 / 5);

    RT::Paragraph paragraph;
    paragraph.lineRule = RT::LineRule::atLeast;
    paragraph.lineSpacing = 480;
    const RT::LineBox box = RT::lineBox(paragraph, 1000, 800, 0, RT::LineMode::natural);
    EXPECT_EQ(box.height, points24);
    // The height fills the low 32 bits and the baseline the high ones. Going through 32-bit
    // unsigned values first keeps a sign from spreading into the other half.
    EXPECT_EQ(RT::packedLineBox(paragraph, 1000, 800, 0, RT::LineMode::natural),
        std::uint64_t(std::uint32_t(box.height)) | std::uint64_t(std::uint32_t(box.baseline)) << 32);
}

TEST(RichTextLayout, AdvancesFromTheFaces)
{
    const auto faces = facts(12);
    // The advance tables begin at the space, 0x20, so a character's slot is its code minus that.
    faces->faces[8].advances['m' - 0x20] = 2000;
    faces->gridFactors[1] = 384; // monospace faces at half their advance in grid mode
    const RT::Document mono = document("{\\rtf1{\\fonttbl{\\f0\\fmodern;}}\\fs10 am\xE4\xB8\x80\xE2\x82\xAC}");
    // At 10 half-points, a takes 1000 and m 2000 for each. The wide character takes 2048, a full
    // em, and the euro sign, which lies outside the table, the default of 1500. Characters without
    // a table entry make the layout inexact.
    const RT::Layout natural = lay(mono, {.facts = faces.get()});
    EXPECT_EQ(natural.edge(0), 10 * 1000);
    EXPECT_EQ(natural.edge(1), 10 * 1000 + 10 * 2000);
    EXPECT_EQ(natural.edge(2), 30000 + 10 * 2048);
    EXPECT_EQ(natural.edge(3), 30000 + 20480 + 10 * 1500);
    EXPECT_EQ(natural.exact, 0);
    const RT::Layout grid = lay(mono, {.facts = faces.get(), .mode = RT::LineMode::grid});
    EXPECT_EQ(grid.edge(1), 5000 + 10000);

    const RT::Layout table = lay(document("{\\rtf1 ab}"), {.facts = faces.get()});
    EXPECT_EQ(table.exact, 1);
    // Capacity divides the box by the default advance and line height at 24 half-points and rounds
    // down: 409600 / 36000 gives 11 columns, and 819200 / 26400 gives 31 lines.
    EXPECT_EQ(table.capacityColumns, static_cast<std::uint32_t>(10 * 640 * 64 / (24 * 1500)));
    EXPECT_EQ(table.capacityLines, static_cast<std::uint32_t>(10 * 20 * 64 * 64 / (24 * 1100)));

    // Insets count with faces: the content box shrinks and the lines move by the left and top insets.
    const RT::Layout inset = lay(document("{\\rtf1 ab}"), {.facts = faces.get(), .insets = {1, 2, 3, 4}});
    EXPECT_EQ(inset.line(0).x, 4 * 4096);
    EXPECT_EQ(inset.line(0).top, 4096);
    EXPECT_EQ(inset.boxWidth, 10 * 640 * 64);
}

TEST(RichTextLayout, HugeLinesSaturate)
{
    const auto faces = facts(12);
    std::string rtf = "{\\rtf1\\fs1000 ";
    // Each character is 1000 × 2048 = 2,048,000 units wide, so the sum passes the 31-bit limit at
    // the 1049th of 4096. From there on the edges must stay at the limit instead of wrapping.
    for (int i = 0; i < 4096; ++i)
        rtf += "\xE4\xB8\x80";
    rtf += "}";
    const RT::Document wide = document(rtf);
    const RT::Layout clipped = lay(wide, {.columns = 1024, .rows = 5120, .overflow = RT::Overflow::clip,
        .facts = faces.get()});
    ASSERT_EQ(clipped.lineCount, 1u);
    for (std::uint32_t i = 0; i < clipped.textLength; ++i)
        ASSERT_LE(clipped.words[i], std::uint32_t {INT32_MAX}) << i;
    EXPECT_EQ(clipped.edge(4095), INT32_MAX);
    EXPECT_EQ(clipped.widest, INT32_MAX);
    EXPECT_EQ(clipped.complete, 0);

    // Each line is about 6.7 million units high, so 500 of them pass the limit, and the top of the
    // last line stops there too. The 5120 rows have room for only about 62 lines.
    std::string tall = "{\\rtf1\\fs1000\\sl-32767 ";
    for (int i = 0; i < 500; ++i)
        tall += "\\line ";
    tall += "x}";
    const RT::Layout stacked = lay(document(tall), {.columns = 4, .rows = 5120, .facts = faces.get()});
    EXPECT_EQ(stacked.lineCount, 501u);
    EXPECT_EQ(stacked.contentHeight, INT32_MAX);
    EXPECT_EQ(stacked.line(500).top, INT32_MAX);
    EXPECT_LT(stacked.visibleLines, 501u);
}

} // namespace
