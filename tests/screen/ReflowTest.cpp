/*
 * Tests how resizing re-lays text: wrapped rows are joined into logical lines and broken again at
 * the new width, in history and on the primary screen alike. Most tests type text at 80 columns,
 * resize, and compare row texts, wrap flags and cursor with positions worked out by hand. Others
 * use random text and compare logical lines before and after, or a resize done in two stages with
 * one done at once. The rest cover proportional runs that split and merge, history limits,
 * anchoring, and marks or saved positions that must follow their text.
 */
#include "screen/CellText.h"
#include "screen/ResizeFixture.h"
#include "screen/ScreenState.h"

#include <gtest/gtest.h>

#include <random>

using namespace Halcyrune;
using Halcyrune::Testing::ResizeTest;

namespace {

std::u32string repeated(char32_t character, int count)
{
    return std::u32string(static_cast<std::size_t>(count), character);
}

std::u32string letters(int count)
{
    // The letters cycle, so the character at offset k is always 'a' plus k modulo 26. Tests use
    // this to work out which letter belongs at a given row and column.
    std::u32string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char32_t>(U'a' + i % 26);
    return text;
}

class Reflow : public ResizeTest {};

// Makes the fixture's typing helpers public, so that free functions such as typeLines can call
// them without being part of a test.
struct ResizeTestAccess : ResizeTest {
    using ResizeTest::newline;
    using ResizeTest::type;
};

} // namespace

TEST_F(Reflow, LongLineRewrapsToEachWidth)
{
    // At 80 columns the 120 letters take 80 and 40 cells, at 100 they take 100 and 20. Either way
    // the prompt stays on row 2.
    type(letters(120));
    newline(terminal);
    type(U"$ ");
    EXPECT_EQ(screenTexts()[0].size(), 80u);
    EXPECT_TRUE(screenWrapped(0));

    ASSERT_EQ(resizeTo(24, 100), Screen::ResizeResult::resized);
    std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[0].size(), 100u);
    EXPECT_TRUE(screenWrapped(0));
    EXPECT_EQ(rows[1].size(), 20u);
    EXPECT_FALSE(screenWrapped(1));
    EXPECT_EQ(rows[2], "$ ");
    EXPECT_EQ(state().cursorRow, 2);
    EXPECT_EQ(state().cursorColumn, 2);

    ASSERT_EQ(resizeTo(24, 80), Screen::ResizeResult::resized);
    rows = screenTexts();
    EXPECT_EQ(rows[0].size(), 80u);
    EXPECT_EQ(rows[1].size(), 40u);
    // Row 1 starts at offset 80, and 80 modulo 26 is 2, the letter 'c'.
    EXPECT_EQ(rows[1].substr(0, 3), "cde");
    EXPECT_EQ(rows[2], "$ ");
}

TEST_F(Reflow, WideCharacterThatNoLongerFitsStartsTheNextRow)
{
    // After 98 letters a row of 99 columns has a single cell left, too small for the two cells of
    // the wide character. It moves down whole, and the unused cell must not turn up as text in row
    // 0.
    type(repeated(U'a', 98) + U"中b");
    ASSERT_EQ(resizeTo(24, 99), Screen::ResizeResult::resized);
    const std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[0], std::string(98, 'a'));
    EXPECT_TRUE(screenWrapped(0));
    // In these row texts W stands for the lead cell of a wide character and # for its
    // continuation.
    EXPECT_EQ(rows[1], "W#b");
    EXPECT_FALSE(screenWrapped(1));
}

namespace {

// Random lines of letters, spaces, wide characters and right-to-left letters in a few pens.
std::vector<std::pair<std::u32string, Pen>> randomText(std::mt19937& random, int lineCount, int maximumLength)
{
    static constexpr char32_t alphabet[] = U"abcdefghij klmnop 中文字한글あい אבג";
    // The length leaves out the terminating zero, so a null character is never picked.
    const std::size_t alphabetSize = std::char_traits<char32_t>::length(alphabet);
    std::vector<std::pair<std::u32string, Pen>> lines;
    for (int i = 0; i < lineCount; ++i) {
        // A length of zero is possible, which puts blank lines among the others.
        const int length = std::uniform_int_distribution<int>(0, maximumLength)(random);
        std::u32string line;
        for (int k = 0; k < length; ++k)
            line += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabetSize - 1)(random)];
        Pen pen = defaultPen;
        // About one line in three gets a palette colour, so pens must survive the rewrap along
        // with the text.
        if (random() % 3 == 0)
            pen.foreground = static_cast<std::uint16_t>(random() % 16);
        lines.emplace_back(line, pen);
    }
    return lines;
}

void typeLines(Terminal& terminal, const std::vector<std::pair<std::u32string, Pen>>& lines)
{
    for (const auto& [line, pen] : lines) {
        ResizeTestAccess::type(terminal, line, pen);
        ResizeTestAccess::newline(terminal);
    }
}

} // namespace

TEST_F(Reflow, ReflowingBackRestoresTheLogicalLines)
{
    // The generator runs on across trials, so each gets different text, and the fixed seed makes a
    // failure repeatable.
    std::mt19937 random(20261212);
    for (int trial = 0; trial < 12; ++trial) {
        Terminal subject;
        // No row may be lost to the limit here. A trial types at most 40 lines of 260 characters,
        // 10,400 in all, and even a row of two columns holds at least one of them.
        subject.scrollbackLimit = 100000;
        typeLines(subject, randomText(random, 40, 260));
        const std::vector<Line> original = logicalLines(subject);
        // The steps build on each other: every detour starts from the result of the one before, so
        // a small loss would add up instead of staying hidden.
        for (int step = 0; step < 3; ++step) {
            const int width = std::uniform_int_distribution<int>(2, 300)(random);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " width " << width);
            ASSERT_EQ(resizeTo(subject, 24, width), Screen::ResizeResult::resized);
            ASSERT_EQ(resizeTo(subject, 24, 80), Screen::ResizeResult::resized);
            ASSERT_EQ(logicalLines(subject), original);
        }
    }
}

TEST_F(Reflow, CompletedDeferredReflowEqualsDirectReflow)
{
    std::mt19937 random(7);
    // Both terminals receive the same lines, so any difference at the end comes from the way the
    // resize was done.
    const auto lines = randomText(random, 300, 200);
    for (const int width : {100, 57, 80 + 1, 23}) {
        SCOPED_TRACE(width);
        Terminal deferred;
        Terminal direct;
        deferred.scrollbackLimit = direct.scrollbackLimit = 2000;
        typeLines(deferred, lines);
        typeLines(direct, lines);
        type(deferred, U"prompt$ ");
        type(direct, U"prompt$ ");

        // A live resize changes the size at once but leaves part of the rewrap for later;
        // pendingReflowColumns holds the width still owed.
        ASSERT_EQ(resizeTo(deferred, 24, width, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                           Modes::ResizeUrgency::live), Screen::ResizeResult::resized);
        EXPECT_EQ(deferred.pendingReflowColumns, width);
        // Asking for the same size again without live urgency is what finishes the job and sets
        // the pending width back to 0.
        ASSERT_EQ(resizeTo(deferred, 24, width), Screen::ResizeResult::resized);
        EXPECT_EQ(deferred.pendingReflowColumns, 0);
        // The direct terminal does everything in one call. Rows, wrap flags, history count and
        // cursor must then match exactly, not just the logical lines.
        ASSERT_EQ(resizeTo(direct, 24, width), Screen::ResizeResult::resized);

        std::vector<bool> deferredWrapped;
        std::vector<bool> directWrapped;
        EXPECT_EQ(allRows(deferred, &deferredWrapped), allRows(direct, &directWrapped));
        EXPECT_EQ(deferredWrapped, directWrapped);
        EXPECT_EQ(deferred.scrollbackCount, direct.scrollbackCount);
        EXPECT_EQ(deferred.screens[0].cursorRow, direct.screens[0].cursorRow);
        EXPECT_EQ(deferred.screens[0].cursorColumn, direct.screens[0].cursorColumn);
        // Nothing left to do at this size.
        EXPECT_EQ(resizeTo(deferred, 24, width), Screen::ResizeResult::unchanged);
    }
}

TEST_F(Reflow, CursorStaysOnItsCharacter)
{
    type(letters(120));
    newline(terminal);
    type(U"next");
    // On 'z' of the first line's second row, then just past the end of "next".
    state().cursorRow = 1;
    // Row 1, column 5 is offset 80 + 5 = 85 of the line. At 50 columns, 85 = 50 + 35, so the
    // cursor belongs on row 1, column 35.
    state().cursorColumn = 5; // letters(120)[85] = 'h'
    ASSERT_EQ(resizeTo(24, 50), Screen::ResizeResult::resized);
    EXPECT_EQ(state().cursorRow, 1);
    EXPECT_EQ(state().cursorColumn, 35);
    EXPECT_EQ(screenTexts()[1][35], 'h');

    // At 50 columns the letters fill rows 0 to 2 and "next" is on row 3. At 100 they need only two
    // rows, so the cursor moves up to row 2 and keeps column 4, one past the word.
    state().cursorRow = 3;
    state().cursorColumn = 4;
    ASSERT_EQ(resizeTo(24, 100), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[2], "next");
    EXPECT_EQ(state().cursorRow, 2);
    EXPECT_EQ(state().cursorColumn, 4);
}

TEST_F(Reflow, MarksCoverEveryRowAndAttributesTheFirst)
{
    // The mark and the line attribute are set on row 0 only. Resizing spreads the mark over all
    // rows of the line, while the attribute stays with the first row.
    state().markView[0] = RowMark::promptStart;
    type(letters(90));
    state().lineAttributeView[0] = LineAttribute::doubleWidth;
    newline(terminal);
    newline(terminal);
    type(U"after a blank line");
    newline(terminal);
    ASSERT_EQ(resizeTo(24, 40), Screen::ResizeResult::resized);
    // The 90 letters occupy rows 0 to 2 at 40 columns; the blank line follows on row 3 as a row of
    // its own.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(grid().rowMetaOf(ScreenMode::primary, row).mark, RowMark::promptStart) << row;
    EXPECT_EQ(grid().rowMetaOf(ScreenMode::primary, 0).lineAttribute, LineAttribute::doubleWidth);
    EXPECT_EQ(grid().rowMetaOf(ScreenMode::primary, 1).lineAttribute, LineAttribute::single);
    const std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[3], "");
    EXPECT_FALSE(screenWrapped(3));
    EXPECT_EQ(rows[4], "after a blank line");
    EXPECT_EQ(grid().rowMetaOf(ScreenMode::primary, 4).mark, 0);
    // The cursor's empty row stays; the rows after it are dropped and come back blank.
    EXPECT_EQ(state().cursorRow, 5);
    EXPECT_EQ(rows[6], "");
}

TEST_F(Reflow, WideCharacterOnADoubleWidthRowOfTwoColumnsIsDropped)
{
    type(U"a中b");
    state().lineAttributeView[0] = LineAttribute::doubleWidth;
    // Dropping the wide character removes two cells, so the cursor's offset goes from 4 to 2. With
    // two columns per row, offset 2 is row 1, column 0.
    ASSERT_EQ(resizeTo(24, 2), Screen::ResizeResult::resized);
    const std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[0], "ab");
    EXPECT_EQ(grid().rowMetaOf(ScreenMode::primary, 0).lineAttribute, LineAttribute::doubleWidth);
    // The cursor was after 'b': it follows the dropped cells.
    EXPECT_EQ(state().cursorRow, 1);
    EXPECT_EQ(state().cursorColumn, 0);
}

TEST_F(Reflow, TopAnchorKeepsTheTopRowOnTop)
{
    using Modes::AnchorMode;
    using Modes::ReflowMode;
    for (int line = 0; line < 40; ++line) {
        type(std::u32string(10, static_cast<char32_t>(U'A' + line % 26)));
        newline(terminal);
    }
    // Rows 0..22 hold the lines from 'R' on; a taller screen leaves room below them.
    ASSERT_EQ(resizeTo(40, 80, ReflowMode::keepLines), Screen::ResizeResult::resized);
    type(std::u32string(30, U'z'));
    // The saved cursor sits above the text that is about to wrap, so it must not move.
    state().savedRow = 2;
    state().savedColumn = 3;
    state().hasSavedCursor = 1;
    ASSERT_EQ(screenTexts()[0], std::string(10, 'R'));

    // The 30 letters on row 23 break into 20 and 10, which puts the cursor on row 24, column 10.
    // With the top row anchored, the extra row grows downwards and history stays at 17.
    ASSERT_EQ(resizeTo(40, 20, ReflowMode::rewrap, AnchorMode::topRow), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[0], std::string(10, 'R'));
    EXPECT_EQ(terminal.scrollbackCount, 17);
    EXPECT_EQ(state().cursorRow, 24);
    EXPECT_EQ(state().cursorColumn, 10);
    EXPECT_EQ(state().savedRow, 2);
    EXPECT_EQ(state().savedColumn, 3);

    // Without the anchor the end of the text decides, and history comes down to fill the screen.
    ASSERT_EQ(resizeTo(40, 80, ReflowMode::rewrap, AnchorMode::topRow), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[0], std::string(10, 'R'));
    ASSERT_EQ(resizeTo(40, 20), Screen::ResizeResult::resized);
    EXPECT_EQ(screenTexts()[0], std::string(10, 'C'));
    EXPECT_EQ(state().cursorRow, 39);
}

TEST_F(Reflow, PositionsAndThePromptRowFollowTheirText)
{
    for (int line = 0; line < 30; ++line) {
        type(letters(100));
        newline(terminal);
    }
    type(U"$ ");
    // The prompt began on the last row; a position sits on 'm' of the line above (its second row).
    const int history = terminal.scrollbackCount;
    // Both rows count from the start of history, so history + 23 is the last screen row. Column 10
    // on the row above is offset 80 + 10 = 90 of its line, and 90 modulo 26 is 12, the letter 'm'.
    terminal.promptMarkRow = history + 23;
    const auto position = Screen::capturePosition(terminal, history + 22, 10, 0);
    ASSERT_TRUE(position);

    // At 50 columns each line of 100 letters still takes two rows, and offset 90 falls on the
    // second one at column 40. The position has to be resolved through the text, as its old column
    // no longer fits.
    ASSERT_EQ(resizeTo(24, 50), Screen::ResizeResult::resized);
    const int newHistory = terminal.scrollbackCount;
    EXPECT_EQ(terminal.promptMarkRow, newHistory + 23);
    const auto location = Screen::resolvePosition(terminal, *position, Screen::RevisionCheck::ignore);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->row, newHistory + 22);
    EXPECT_EQ(location->column, 40);
    EXPECT_EQ(screenTexts()[22][40], 'm');
}

namespace {

// One run as found on a row: where its anchor sits, its size record and its full text.
struct RunView {
    int column = 0;
    TextSizeSpec sizeSpec;
    std::u32string text;
};

// The run anchors of a screen row, left to right.
std::vector<RunView> runsOnRow(Terminal& terminal, int row)
{
    std::vector<RunView> runs;
    const std::span<const Cell> cells = terminal.grid->rowCells(ScreenMode::primary, row);
    for (std::size_t column = 0; column < cells.size(); ++column) {
        const Cell& cell = cells[column];
        const TextSizeSpec* sizeSpec = terminal.textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
        // Cells without a size record are ordinary text, and continuations belong to an anchor
        // already listed, so each run is reported once.
        if (!sizeSpec || cell.pen.flags.contains(VT::Attribute::multicellContinuation))
            continue;
        const std::span<const std::uint32_t> text = Halcyrune::runTextCodePoints(&terminal, cell);
        runs.push_back({static_cast<int>(column), *sizeSpec, std::u32string(text.begin(), text.end())});
    }
    return runs;
}

// A proportional run of `cells` cells at the start of the row, as the placement writes it.
TextSizeSpec placeRun(Terminal& terminal, int row, std::u32string_view text, int cells)
{
    // Needs a text that is not empty and at least one cell, because the first character and the
    // first cell become the anchor.
    TextSizeSpec sizeSpec;
    sizeSpec.proportional = 1;
    sizeSpec.cells = static_cast<std::uint16_t>(cells);
    const std::uint32_t slot = terminal.textSizes.intern(sizeSpec);
    const std::uint16_t runID =
        terminal.runText.intern({reinterpret_cast<const std::uint32_t*>(text.data()), text.size()});
    // A zero from either table would leave the cells without a usable record, so it is reported
    // here rather than as a puzzling failure later.
    EXPECT_NE(slot, 0u);
    EXPECT_NE(runID, 0u);
    Cell anchor = defaultBlankCell;
    anchor.codePoint = text[0];
    anchor.pen.flags.insert(VT::Attribute::multicellLead);
    PenFields::textSizeSlot.set(anchor.pen.sizing, slot);
    anchor.textRef = static_cast<std::uint16_t>(runID << 1);
    // Continuations share the anchor's pen and size slot but carry neither a character nor a text
    // reference, so the text is held in one place only.
    Cell continuation = anchor;
    continuation.codePoint = 0;
    continuation.textRef = 0;
    continuation.pen.flags.remove(VT::Attribute::multicellLead);
    continuation.pen.flags.insert(VT::Attribute::multicellContinuation);
    std::vector<Cell> run(static_cast<std::size_t>(cells), continuation);
    run[0] = anchor;
    terminal.grid->setRowSpan(row, 0, RowView(run.data(), run.size()));
    return sizeSpec;
}

} // namespace

TEST_F(Reflow, ProportionalRunSplitsAtSpacesAndMergesBack)
{
    // keepLines changes the width without rewrapping anything.
    ASSERT_EQ(resizeTo(24, 40, Modes::ReflowMode::keepLines), Screen::ResizeResult::resized);
    // The text has 30 characters and gets 30 cells, so one character corresponds to one cell when
    // the expected pieces are worked out.
    const std::u32string text = U"hello world this is a test run";
    const TextSizeSpec sizeSpec = placeRun(terminal, 0, text, 30);
    type(U"\n");

    ASSERT_EQ(resizeTo(24, 20), Screen::ResizeResult::resized);
    std::vector<RunView> first = runsOnRow(terminal, 0);
    std::vector<RunView> second = runsOnRow(terminal, 1);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    // This piece has 20 characters but only 19 cells: the space at a break stays in the text
    // without taking a cell. "a " therefore fits into the one cell left at column 19, and 19 + 1
    // makes the row full.
    EXPECT_EQ(first[0].text, U"hello world this is ");
    EXPECT_EQ(first[0].sizeSpec.cells, 19);
    // placedCells remembers the original width of 30 and continues says that another piece
    // follows. The last piece, "test run", has continues at 0 and so ends the run.
    EXPECT_EQ(first[0].sizeSpec.placedCells, 30);
    EXPECT_EQ(first[0].sizeSpec.continues, 1);
    EXPECT_EQ(first[1].column, 19);
    EXPECT_EQ(first[1].text, U"a ");
    EXPECT_EQ(first[1].sizeSpec.cells, 1);
    EXPECT_EQ(second[0].text, U"test run");
    EXPECT_EQ(second[0].sizeSpec.cells, 8);
    EXPECT_EQ(second[0].sizeSpec.continues, 0);
    EXPECT_TRUE(screenWrapped(0));
    EXPECT_TRUE(grid().rowMetaOf(ScreenMode::primary, 0).flags & RowFlag::holdsFlowedRun);
    EXPECT_EQ(state().cursorRow, 2);

    // The same width again keeps the pieces as they are.
    ASSERT_EQ(resizeTo(24, 21), Screen::ResizeResult::resized);
    ASSERT_EQ(resizeTo(24, 20), Screen::ResizeResult::resized);
    EXPECT_EQ(runsOnRow(terminal, 0).size(), 2u);

    ASSERT_EQ(resizeTo(24, 40), Screen::ResizeResult::resized);
    first = runsOnRow(terminal, 0);
    // At 40 columns the three pieces fit on one row again and must become one run with the
    // original text, including the spaces at the breaks, and the very same size record.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, text);
    EXPECT_EQ(first[0].sizeSpec, sizeSpec);
    EXPECT_EQ(screenTexts()[0].size(), 30u);
    EXPECT_FALSE(screenWrapped(0));
    EXPECT_EQ(state().cursorRow, 1);
}

TEST_F(Reflow, HistoryBeyondItsLimitIsLostOldestFirst)
{
    terminal.scrollbackLimit = 40;
    for (int line = 0; line < 64; ++line) {
        type(std::u32string(60, static_cast<char32_t>(U'A' + line % 26)));
        newline(terminal);
    }
    ASSERT_EQ(terminal.scrollbackCount, 40);
    const std::uint64_t firstNumber = terminal.lineStore->frontLineNumber();
    // Every line takes two rows at 30 columns: the ring keeps the newest 64 rows, the cursor's row and
    // 63 rows of text, so the oldest line kept has lost its first row.
    ASSERT_EQ(resizeTo(24, 30), Screen::ResizeResult::resized);
    EXPECT_EQ(terminal.scrollbackCount, 40);
    const std::vector<Line> lines = logicalLines(terminal);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(text(lines[0]), std::string(30, static_cast<char>('A' + 32 % 26)));
    EXPECT_EQ(text(lines[31]), std::string(60, static_cast<char>('A' + 63 % 26)));
    EXPECT_EQ(terminal.lineStore->at(0)->wrapped, 0);
    // The numbering continues after the lines lost: the first whole line is line 33.
    EXPECT_EQ(terminal.lineStore->frontLineNumber(), firstNumber + 32);
    EXPECT_EQ(state().cursorRow, 23);
}

TEST_F(Reflow, ALiveResizeRewrapsAtMostFourScreensOfHistory)
{
    terminal.scrollbackLimit = 1000;
    for (int line = 0; line < 300; ++line) {
        type(std::u32string(100, U'x'));
        newline(terminal);
    }
    // 577 history rows of two-row lines, the last one open; the window takes that line and whole
    // lines before it until it has 24 rows: 25 rows from row 552. Their 13 lines take one row each.
    ASSERT_EQ(resizeTo(24, 120, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain, Modes::ResizeUrgency::live), Screen::ResizeResult::resized);
    const int history = terminal.scrollbackCount;
    ASSERT_EQ(history, 552 + 1);
    // The last history row is a rewrapped line of 100 cells in one row. The row before it lies
    // outside the window and is still the 20-cell second half of a line broken at 80 columns, with
    // its wrapped first half above it.
    EXPECT_EQ(terminal.lineStore->at(history - 1)->length, 100);
    EXPECT_EQ(terminal.lineStore->at(history - 2)->length, 20);
    EXPECT_TRUE(terminal.lineStore->at(history - 3)->wrapped);

    // A line longer than four screens is still taken whole when it is open at the end of history.
    Terminal longLine;
    longLine.scrollbackLimit = 1000;
    // The line fills exactly 150 rows of 80, of which 150 - 24 = 126 are in history.
    type(longLine, std::u32string(80 * 150, U'y'));
    ASSERT_EQ(longLine.scrollbackCount, 126);
    ASSERT_EQ(resizeTo(longLine, 24, 120, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                       Modes::ResizeUrgency::live), Screen::ResizeResult::resized);
    // The 12,000 letters need 100 rows at 120 columns, 24 of them on the screen. Had the line been
    // cut at the window, its older rows would still be 80 cells long.
    EXPECT_EQ(longLine.scrollbackCount, 100 - 24);
    EXPECT_EQ(longLine.lineStore->at(0)->length, 120);
}

TEST_F(Reflow, ThePrimaryScreenRewrapsBehindTheAlternateScreen)
{
    type(letters(120));
    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    // Text on the alternate screen must come through the resize unchanged and not be rewrapped;
    // its 21 characters fit both widths.
    writeText(0, "alternate screen text");
    ASSERT_EQ(resizeTo(24, 60), Screen::ResizeResult::resized);
    EXPECT_EQ(grid().activeScreen, 1);
    EXPECT_EQ(rowText(0).substr(0, 21), "alternate screen text");
    Screen::applyAlternateScreenChange(terminal, Modes::ScreenChoice::primary);
    const std::vector<std::string> rows = screenTexts();
    EXPECT_EQ(rows[0].size(), 60u);
    EXPECT_EQ(rows[1].size(), 60u);
    // Row 1 starts at offset 60, and 60 modulo 26 is 8, the letter 'i'.
    EXPECT_EQ(rows[1].substr(0, 2), "ij");
    // The primary cursor stood after the text: it is still there, on the next row.
    EXPECT_EQ(terminal.screens[0].cursorRow, 2);
    EXPECT_EQ(terminal.screens[0].cursorColumn, 0);
}

TEST_F(Reflow, FullTextSizeTableIsReclaimedBeforeRunsAreReLaid)
{
    ASSERT_EQ(resizeTo(24, 40, Modes::ReflowMode::keepLines), Screen::ResizeResult::resized);
    placeRun(terminal, 0, U"hello world this is a test run", 30);
    type(U"\n");
    // Width and vertical alignment together differ for every i, so each record takes a new slot
    // until the table is full. No cell refers to these records, which is what allows their slots
    // to be reclaimed.
    for (int i = 2; terminal.textSizes.slotsInUse() < TextSizeTable::slotCount; ++i) {
        TextSizeSpec unused;
        unused.scale = 2;
        unused.width = static_cast<std::uint8_t>(i % 8);
        unused.verticalAlign = static_cast<std::uint8_t>(i / 8);
        ASSERT_NE(terminal.textSizes.intern(unused), 0u);
    }
    // Splitting the run needs new size records for its pieces, and there is no free slot for them
    // unless the unused ones are released first.
    ASSERT_EQ(resizeTo(24, 20), Screen::ResizeResult::resized);
    EXPECT_EQ(runsOnRow(terminal, 0).size(), 2u);
    EXPECT_EQ(runsOnRow(terminal, 1).size(), 1u);
}

TEST_F(Reflow, ArbitraryCellsSurviveRandomResizes)
{
    // The cells written here are often inconsistent on purpose: leads without continuations, runs
    // cut short, wrap flags on arbitrary rows. Nothing is expected of the text; the test asks that
    // sizes, cursors, margins and history stay within bounds after every resize.
    std::mt19937 random(424242);
    // A few proportional and sized text-size records, some of them pieces of split runs.
    for (int i = 0; i < 6; ++i) {
        TextSizeSpec sizeSpec;
        sizeSpec.proportional = static_cast<std::uint8_t>(i % 3 != 2);
        sizeSpec.scale = static_cast<std::uint8_t>(i == 5 ? 2 : 1);
        sizeSpec.cells = static_cast<std::uint16_t>(1 + random() % 40);
        // Odd records look like pieces of a split run, with a placed width at least as large as
        // their own and more to follow. Even ones look like whole runs.
        sizeSpec.placedCells = static_cast<std::uint16_t>(i % 2 ? sizeSpec.cells + random() % 20 : 0);
        sizeSpec.continues = static_cast<std::uint8_t>(i % 2);
        terminal.textSizes.intern(sizeSpec);
    }
    const std::u32string text = U"run text with spaces";
    const std::uint16_t runID =
        terminal.runText.intern({reinterpret_cast<const std::uint32_t*>(text.data()), text.size()});
    terminal.scrollbackLimit = 300;
    for (int round = 0; round < 40; ++round) {
        for (int k = 0; k < 30; ++k) {
            const int row = static_cast<int>(random() % static_cast<unsigned>(terminal.rows));
            const int column = static_cast<int>(random() % static_cast<unsigned>(terminal.columns));
            Cell cell = defaultBlankCell;
            cell.codePoint = U'a' + random() % 26;
            switch (random() % 5) {
            case 0: cell.pen.flags.insert(VT::Attribute::multicellLead); break;
            case 1: cell.pen.flags.insert(VT::Attribute::multicellContinuation); break;
            default: break;
            }
            if (random() % 3 == 0) {
                // Slots 1 to 7 are drawn although the loop above stores at most six records, so
                // some cells can name a slot without one.
                PenFields::textSizeSlot.set(cell.pen.sizing, 1 + random() % 7);
                cell.textRef = static_cast<std::uint16_t>(runID << 1);
            }
            grid().setCell(RowIndex(row), ColumnIndex(column), cell);
            if (random() % 4 == 0)
                grid().rowMetaOf(ScreenMode::primary, row).flags |= RowFlag::wrapped;
            if (random() % 16 == 0)
                grid().rowMetaOf(ScreenMode::primary, row).lineAttribute = static_cast<LineAttribute>(random() % 4);
        }
        for (int k = 0; k < 5; ++k)
            Screen::scrollRegionUp(terminal, 1);
        // Switching screens now and then means that resizes also happen while the primary screen
        // is in the background.
        if (random() % 7 == 0)
            Screen::applyAlternateScreenChange(terminal, random() % 2 ? Modes::ScreenChoice::alternate
                                                                      : Modes::ScreenChoice::primary);
        state().cursorColumn = static_cast<int>(random() % static_cast<unsigned>(terminal.columns));
        state().cursorRow = static_cast<int>(random() % static_cast<unsigned>(terminal.rows));
        state().pendingWrap = static_cast<std::uint8_t>(random() % 2);
        // The saved cursor is set on the primary screen whichever one is active, so the resize
        // also has to carry it along from behind the alternate screen.
        terminal.screens[0].hasSavedCursor = static_cast<std::uint8_t>(random() % 2);
        terminal.screens[0].savedRow = static_cast<int>(random() % static_cast<unsigned>(terminal.rows));
        terminal.screens[0].savedColumn = static_cast<int>(random() % static_cast<unsigned>(terminal.columns));

        // Rows range from 2 to 61 and columns from 2 to 201, so the screen both grows and shrinks
        // a lot from one round to the next.
        const int rows = 2 + static_cast<int>(random() % 60);
        const int columns = 2 + static_cast<int>(random() % 200);
        const auto reflow = static_cast<Modes::ReflowMode>(random() % 2);
        const auto anchor = static_cast<Modes::AnchorMode>(random() % 3);
        const auto urgency = static_cast<Modes::ResizeUrgency>(random() % 2);
        // The result is ignored, since a draw may repeat the current size; the checks below hold
        // either way.
        resizeTo(rows, columns, reflow, anchor, urgency);
        ASSERT_EQ(terminal.rows, rows);
        ASSERT_EQ(terminal.columns, columns);
        ASSERT_EQ(grid().rowCount, rows);
        ASSERT_EQ(grid().columnCount, columns);
        // Both screens are checked, as the inactive one must fit the new size too.
        for (const Screen::State& screen : terminal.screens) {
            ASSERT_GE(screen.cursorRow, 0);
            ASSERT_LT(screen.cursorRow, rows);
            ASSERT_GE(screen.cursorColumn, 0);
            ASSERT_LT(screen.cursorColumn, columns);
            ASSERT_LE(screen.marginBottom, rows - 1);
            ASSERT_LE(screen.marginRight, columns - 1);
        }
        ASSERT_LE(terminal.scrollbackCount, terminal.scrollbackLimit);
        // The rows themselves are not compared; reading all of them back is the test.
        static_cast<void>(allRows(terminal));
    }
}

TEST_F(Reflow, RewrappedRowsKeepEveryCellAndKnowWhichNeedShaping)
{
    // Long lines of narrow letters broken by wide characters, coloured stretches and letters that
    // need shaping: every width keeps the lines cell for cell, and a row needs shaping exactly when
    // one of its cells does.
    terminal.scrollbackLimit = 500;
    std::mt19937 random(2024);
    Pen coloured = defaultPen;
    coloured.foreground = 3;
    for (int line = 0; line < 60; ++line) {
        std::u32string text;
        // Lines end up at 150 characters or slightly more, so each one wraps at every width used
        // below.
        while (text.size() < 150) {
            switch (random() % 6) {
            case 0: text += U"\u4E00"; break;
            // These two Arabic letters need shaping, and they are rare enough that some rows
            // contain none.
            case 1: text += U"\u0627\u0644"; break;
            default: text += letters(1 + static_cast<int>(random() % 30)); break;
            }
        }
        type(text, line % 3 == 0 ? coloured : defaultPen);
        newline(terminal);
    }
    const std::vector<Line> before = logicalLines(terminal);
    // Makes sure that plenty of rows are in history, so the loop below tests stored rows as well
    // as the screen.
    ASSERT_GT(terminal.scrollbackCount, 60);
    // The widths are visited in turn without starting over, so each result is the input of the
    // next rewrap; the last one returns to the original 80 columns.
    for (const int columns : {37, 53, 120, 80}) {
        ASSERT_EQ(resizeTo(24, columns), Screen::ResizeResult::resized);
        ASSERT_EQ(logicalLines(terminal), before) << columns << " columns";
        // Works out the expected flag from the cells themselves, independently of the one the
        // rewrap stored.
        const auto needsShaping = [](std::span<const Cell> cells) {
            return std::any_of(cells.begin(), cells.end(),
                               [](const Cell& cell) { return isShapingCodePoint(cell.codePoint); });
        };
        for (int p = 0; p < terminal.lineStore->count; ++p) {
            const Screen::ScrollLine* row = terminal.lineStore->at(p);
            // Comparing for equality catches both mistakes: a row with shaping letters that is not
            // flagged, and a flag left on a row whose shaping letters moved elsewhere.
            EXPECT_EQ(row->needsShaping != 0, needsShaping({row->cells, static_cast<std::size_t>(row->length)}))
                << columns << " columns, history row " << p;
        }
        for (int row = 0; row < terminal.rows; ++row)
            EXPECT_EQ((grid().rowMetaOf(ScreenMode::primary, row).flags & RowFlag::needsShaping) != 0,
                      needsShaping(grid().rowCells(ScreenMode::primary, row)))
                << columns << " columns, screen row " << row;
    }
}
