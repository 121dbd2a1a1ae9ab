/*
 * Checks the state each of a terminal's two screens keeps, and the operations that read or change
 * it: saving and restoring the cursor, clamping it, remembering margin pairs, finding the carriage
 * return column, switching screens and recolouring default text. A test sets fields directly on
 * the fixture's terminal, calls one operation and compares the fields left behind. Cursor,
 * margins, pen and saved cursor belong to a screen, while origin mode, autowrap, charsets and
 * margin mode belong to the terminal, so a restore has to write to both. Steps within a test build
 * on each other: a later block often relies on margins, modes or a save from an earlier one.
 */
#include "screen/ScreenState.h"
#include "screen/Scrolling.h"
#include "screen/TerminalFixture.h"
#include "vt/ScreenState.h"

using namespace Halcyrune;
using Halcyrune::Testing::HookRecorder;

namespace {

// googletest builds a new fixture object for each test. The numbers expected below assume a
// terminal of 24 rows and 80 columns, hence the bottom margin 23 and right margin 79.
class ScreenState : public Testing::TerminalTest {};

// The raw bit, so that it can be combined with other raw bits in AttributeSet::fromRaw.
constexpr std::uint16_t protectedFlag = static_cast<std::uint16_t>(VT::Attribute::protected_);

} // namespace

// Both screens start with full margins and the default pen. Their row views all lead into one
// shared grid, so each view must carry the screen it belongs to, or the two screens would
// overwrite each other's row data.
TEST_F(ScreenState, FreshScreensHaveFullMarginsAndViewsOverTheirOwnScreen)
{
    for (int i = 0; i < 2; ++i) {
        const Screen::State& s = terminal.screens[i];
        EXPECT_EQ(s.marginBottom, 23);
        EXPECT_EQ(s.marginRight, 79);
        // A byte comparison covers the whole pen, so a field added to Pen later is checked too.
        EXPECT_EQ(std::memcmp(&s.pen, &defaultPen, sizeof(Pen)), 0);
        EXPECT_EQ(s.wrappedView.grid, terminal.grid.get());
        EXPECT_EQ(s.markView.screen, static_cast<ScreenMode>(i));
    }
    EXPECT_EQ(terminal.activeScreen(), &terminal.screens[0]);

    // Row 3 of the alternate screen is written through three separate views and then read back
    // from the grid as one RowMeta. The same row of the primary screen must stay untouched.
    terminal.screens[1].lineAttributeView[3] = LineAttribute::doubleWidth;
    terminal.screens[1].markView[3] |= RowMark::promptStart;
    terminal.screens[1].wrappedView[3] = true;
    EXPECT_EQ(terminal.screens[0].lineAttributeView[3], LineAttribute::single);
    const RowMeta expected {LineAttribute::doubleWidth, RowMark::promptStart, RowFlag::wrapped, 0};
    EXPECT_EQ(terminal.grid->rowMetaOf(ScreenMode::alternate, 3), expected);
}

// A restore with nothing saved falls back to defaults. Every field is first moved off its default,
// so that a field the reset forgets shows up as a difference.
TEST_F(ScreenState, RestoreWithoutSaveHomesAndResetsThePenButKeepsProtectionGuardAndRole)
{
    Screen::State& s = state();
    s.cursorColumn = 40;
    s.cursorRow = 10;
    s.pendingWrap = 1;
    // The protected bit is set together with two other bits. The reset has to drop those two and
    // keep the first.
    s.pen.flags = AttributeSet::fromRaw(protectedFlag | 0x0001 | 0x0020);
    s.pen.foreground = 3;
    s.pen.background = directColor;
    s.pen.backgroundRGB = {1, 2, 3};
    s.pen.underline = 5;
    // The role lives inside the underline word, so it is set after the plain assignment above,
    // which would otherwise overwrite it.
    PenFields::semanticRole.set(s.pen.underline, 2);
    s.pen.decoration = 0x0B;
    s.pen.sizing = 0xE2;
    // Setting all bits of the face shows that the reset masks the field: just the guarded bits may
    // remain.
    s.pen.face = 0xFF;
    terminal.originMode = 1;
    terminal.charsets[2] = 7;
    terminal.glSet = 1;
    terminal.singleShift = 3;

    VT::restoreCursor(terminal);

    EXPECT_EQ(s.cursorColumn, 0);
    EXPECT_EQ(s.cursorRow, 0);
    EXPECT_EQ(s.pendingWrap, 0);
    // The expected pen is the default plus the three things that survive: the protected flag, the
    // semantic role 2 and the guard. Comparing it whole also proves that colours, decoration and
    // sizing went back to their defaults.
    Pen expected = defaultPen;
    expected.flags = AttributeSet::fromRaw(protectedFlag);
    PenFields::semanticRole.set(expected.underline, 2);
    expected.face = PenFields::guarded.mask();
    EXPECT_EQ(std::memcmp(&s.pen, &expected, sizeof(Pen)), 0);
    EXPECT_EQ(terminal.originMode, 0);
    EXPECT_EQ(terminal.charsets[2], 0);
    EXPECT_EQ(terminal.glSet, 0);
    EXPECT_EQ(terminal.singleShift, 0);

    // With DECAC normal-text colours assigned, the reset pen takes them, marked.
    terminal.normalTextColors[0] = 3;
    // Index 0 is the foreground and index 1 the background. There is still no saved cursor, so the
    // next restore takes the same reset path, this time with colours assigned.
    terminal.normalTextColors[1] = 5;
    VT::restoreCursor(terminal);
    EXPECT_EQ(s.pen.foreground, 3);
    EXPECT_EQ(s.pen.background, 5);
    // The marks record that 3 and 5 came from the normal-text assignment and were not chosen
    // explicitly. They share the underline word with the role, which must survive the marking.
    EXPECT_EQ(PenFields::foregroundIsNormalText.get(s.pen.underline), 1u);
    EXPECT_EQ(PenFields::backgroundIsNormalText.get(s.pen.underline), 1u);
    EXPECT_EQ(PenFields::semanticRole.get(s.pen.underline), 2u);
}

// The save records more than the restore applies. Autowrap and the bottom margin are stored, yet
// after the restore both keep their current values, and so does the pen's semantic role.
TEST_F(ScreenState, RestoreBringsBackWhatWasSavedButNotMarginsOrAutowrap)
{
    Screen::State& s = state();
    // Column 79 is the last one, where a pending wrap belongs. It also puts the restored cursor
    // right at the limit of the clamp.
    s.cursorColumn = 79;
    s.cursorRow = 5;
    s.pendingWrap = 1;
    s.pen.foreground = 4;
    PenFields::semanticRole.set(s.pen.underline, 1);
    terminal.charsets[0] = 2;
    terminal.grSet = 2;
    terminal.autowrapMode = 1;
    VT::saveCursor(terminal);
    EXPECT_EQ(s.hasSavedCursor, 1);
    EXPECT_EQ(s.savedAutowrap, 1);
    EXPECT_EQ(s.savedMarginBottom, 23);

    // Everything saved is now changed to a different value, so each check after the restore tells
    // a restored field from one left alone.
    s.cursorColumn = 3;
    s.cursorRow = 20;
    s.pendingWrap = 0;
    s.pen.foreground = 9;
    PenFields::semanticRole.set(s.pen.underline, 2);
    s.marginTop = 2;
    s.marginBottom = 10;
    terminal.autowrapMode = 0;
    terminal.charsets[0] = 0;
    terminal.grSet = 0;

    VT::restoreCursor(terminal);
    EXPECT_EQ(s.cursorColumn, 79);
    EXPECT_EQ(s.cursorRow, 5);
    EXPECT_EQ(s.pendingWrap, 1) << "a restored pending wrap survives the clamp";
    EXPECT_EQ(s.pen.foreground, 4);
    EXPECT_EQ(PenFields::semanticRole.get(s.pen.underline), 2u) << "the role keeps its current value";
    EXPECT_EQ(terminal.charsets[0], 2);
    EXPECT_EQ(terminal.grSet, 2);
    EXPECT_EQ(s.marginTop, 2);
    EXPECT_EQ(s.marginBottom, 10);
    EXPECT_EQ(terminal.autowrapMode, 0);

    // The restore does not use up the save: moving the cursor away and restoring again gives row 5
    // once more.
    s.cursorRow = 0;
    VT::restoreCursor(terminal);
    EXPECT_EQ(s.cursorRow, 5) << "a second DECRC restores the same values";

    // Origin mode saved on: the restored row is clamped into the new margins.
    terminal.originMode = 1;
    // Row 12 lies below the current margins 2 to 10 and is saved as it stands. When it is restored
    // the margins are 14 to 20, so the clamp lifts it to 14.
    s.cursorRow = 12;
    VT::saveCursor(terminal);
    s.marginTop = 14;
    s.marginBottom = 20;
    VT::restoreCursor(terminal);
    EXPECT_EQ(s.cursorRow, 14);
}

// The list runs from the most recent pair to the oldest and holds no pair twice.
TEST_F(ScreenState, RememberedMarginsKeepTheEightMostRecentPairs)
{
    Screen::State& s = state();
    for (int i = 0; i < 9; ++i)
        Screen::rememberMargins(s, i, 10 + i);
    // Nine pairs from (0, 10) to (8, 18) go into eight places. The newest, with left margin 8,
    // stands first, and the oldest, with left margin 0, has been pushed out, which leaves 1 at the
    // end.
    ASSERT_EQ(s.rememberedMarginCount, 8);
    EXPECT_EQ(s.rememberedMargins[0][0], 8);
    EXPECT_EQ(s.rememberedMargins[7][0], 1);

    // The pair (4, 14) is already in the list, so it moves to the front and the count stays at 8.
    // The pairs that stood before it each move back one place.
    Screen::rememberMargins(s, 4, 14);
    EXPECT_EQ(s.rememberedMarginCount, 8);
    const int lefts[] = {4, 8, 7, 6, 5, 3, 2, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.rememberedMargins[i][0], lefts[i]) << i;

    Screen::forgetMargins(s);
    EXPECT_EQ(s.rememberedMarginCount, 0);
    // The same pair twice in a row, starting from an empty list, makes one entry.
    Screen::rememberMargins(s, 2, 5);
    Screen::rememberMargins(s, 2, 5);
    EXPECT_EQ(s.rememberedMarginCount, 1);
}

// The clamp picks its limits from the modes: the margins in origin mode, otherwise the whole
// screen. The width of the cursor's row then limits the column further.
TEST_F(ScreenState, ClampingFollowsOriginModeAndDoubleWidthRows)
{
    Screen::State& s = state();
    s.marginTop = 5;
    s.marginBottom = 15;
    s.marginLeft = 10;
    s.marginRight = 20;
    terminal.originMode = 1;
    s.cursorColumn = 70;
    s.cursorRow = 22;
    Screen::cursorClampOrigin(terminal);
    // Row 22 is pulled up to the bottom margin 15, but column 70 stays, although the right margin
    // is 20, because the left and right margins do not count until their mode is on.
    EXPECT_EQ(s.cursorColumn, 70) << "without left/right margin mode the whole row counts";
    EXPECT_EQ(s.cursorRow, 15);

    terminal.leftRightMarginMode = 1;
    Screen::cursorClampOrigin(terminal);
    EXPECT_EQ(s.cursorColumn, 20);

    // With origin mode off the margins are ignored even though left/right margin mode is still on,
    // so 100 becomes 79 and -3 becomes 0.
    terminal.originMode = 0;
    s.cursorColumn = 100;
    s.cursorRow = -3;
    Screen::cursorClampOrigin(terminal);
    EXPECT_EQ(s.cursorColumn, 79);
    EXPECT_EQ(s.cursorRow, 0);

    // A double-width row holds half as many columns, 80 / 2 = 40, so the last is 39. Moving the
    // cursor there must not clear the pending wrap.
    s.lineAttributeView[0] = LineAttribute::doubleWidth;
    s.cursorColumn = 60;
    s.pendingWrap = 1;
    Screen::cursorClampOrigin(terminal);
    EXPECT_EQ(s.cursorColumn, 39);
    EXPECT_EQ(s.pendingWrap, 1);
}

// The column a carriage return goes to depends on the margins, the direction, the line home and
// limit, and the width of the row. Each row of the table varies a few of these and names the
// column expected.
TEST_F(ScreenState, ReturnColumn)
{
    Screen::State& s = state();
    // The field `column` is where the cursor stands before the return, which decides whether the
    // margins apply. `attribute` is the raw LineAttribute value; both 1 and 2 halve the row.
    struct Case {
        const char* name;
        std::uint8_t lrmm, rtl, simd;
        int left, right, lineHome, lineLimit, column, attribute, expected;
    };
    // A line limit of 30 counts columns, so the last one is 29, and mirrored from the right edge
    // it is 79 - 29 = 50. Inside the margins the limit gives way to the right margin, 20. A line
    // limit of 0 leaves the whole row in use. A line home of 60 is cut to 39 on a double-width
    // row.
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 79, 0, 0, 50, 0, 0},
        {"line home", 0, 0, 0, 0, 79, 12, 0, 50, 0, 12},
        {"line home beyond a double-width row", 0, 0, 0, 0, 79, 60, 0, 50, 1, 39},
        {"left margin", 1, 0, 0, 10, 20, 0, 0, 15, 0, 10},
        {"left of the left margin", 1, 0, 0, 10, 20, 0, 0, 5, 0, 0},
        {"DECRLM without margins", 0, 1, 0, 0, 79, 0, 0, 5, 0, 79},
        {"DECRLM inside margins", 1, 1, 0, 10, 20, 0, 0, 15, 0, 20},
        {"DECRLM right of the margins", 1, 1, 0, 10, 20, 0, 0, 30, 0, 79},
        {"SIMD to the last column", 0, 0, 1, 0, 79, 0, 0, 5, 0, 79},
        {"SIMD to the line limit", 0, 0, 1, 0, 79, 0, 30, 5, 0, 29},
        {"SIMD line limit mirrored", 0, 1, 1, 0, 79, 0, 30, 5, 0, 50},
        {"SIMD inside margins", 1, 0, 1, 10, 20, 0, 30, 15, 0, 20},
        {"SIMD on a double-width row", 0, 0, 1, 0, 79, 0, 0, 5, 2, 39},
    };
    // Every input is assigned anew for each case, so no case depends on the one before it.
    for (const Case& c : cases) {
        terminal.leftRightMarginMode = c.lrmm;
        terminal.rightToLeftMode = c.rtl;
        terminal.reversedImplicitMovement = c.simd;
        terminal.lineHome = c.lineHome;
        terminal.lineLimit = c.lineLimit;
        s.marginLeft = c.left;
        s.marginRight = c.right;
        s.cursorColumn = c.column;
        s.lineAttributeView[s.cursorRow] = static_cast<LineAttribute>(c.attribute);
        EXPECT_EQ(VT::returnColumn(terminal), c.expected) << c.name;
    }
}

// A switch changes the active index in both the terminal and the grid, which must agree. The
// repeat state is reset so that REP cannot repeat a character from the other screen.
TEST_F(ScreenState, SwitchingScreens)
{
    terminal.screens[0].cursorRow = 7;
    terminal.lastGraphicKind = RepeatKind::character;
    VT::applyAlternateScreenChange(terminal, Modes::ScreenChoice::primary);
    EXPECT_EQ(terminal.lastGraphicKind, RepeatKind::character);
    EXPECT_TRUE(HookRecorder::calls.empty()) << "switching to the active screen does nothing";

    terminal.lastGraphicKind = RepeatKind::character;
    terminal.lastGraphicUnit = 3;
    VT::applyAlternateScreenChange(terminal, Modes::ScreenChoice::alternate);
    EXPECT_EQ(terminal.lastGraphicKind, RepeatKind::nothing) << "REP after a switch repeats nothing";
    EXPECT_EQ(terminal.lastGraphicUnit, 1);
    EXPECT_EQ(terminal.activeScreenIndex, 1);
    EXPECT_EQ(terminal.activeScreen(), &terminal.screens[1]);
    EXPECT_EQ(terminal.grid->activeScreen, 1);
    EXPECT_EQ(terminal.activeScreen()->cursorRow, 0) << "the cursor is not carried over here";
    EXPECT_EQ(screenIndex(terminal), 1);
    // The recorder keeps calls in order, so the comparison fixes the order of the hooks as well as
    // their arguments.
    const std::vector<std::string> entering {"dropMeasurements", "pointerShape 1"};
    EXPECT_EQ(HookRecorder::calls, entering);

    // The calls of the first switch are dropped, or they would appear in front of those expected
    // below.
    HookRecorder::calls.clear();
    HookRecorder::richTextBlocks = true;
    // A value that is not a named choice leads to the primary screen. Row 7, set at the start, is
    // still there, since each screen keeps its own cursor.
    Screen::applyAlternateScreenChange(terminal, static_cast<Modes::ScreenChoice>(7));
    EXPECT_EQ(terminal.activeScreenIndex, 0);
    EXPECT_EQ(terminal.grid->activeScreen, 0);
    EXPECT_EQ(terminal.activeScreen()->cursorRow, 7);
    const std::vector<std::string> leaving {"dropMeasurements", "removeOverlays 1", "pointerShape 0"};
    EXPECT_EQ(HookRecorder::calls, leaving);
}

// A null terminal counts as not reversed.
TEST_F(ScreenState, ReverseVideoQuery)
{
    EXPECT_FALSE(isReverseVideo(nullptr));
    EXPECT_FALSE(isReverseVideo(&terminal));
    terminal.reverseVideoMode = 1;
    EXPECT_TRUE(isReverseVideo(&terminal));
}

// Assigning normal-text colours recolours existing cells on both screens, for each colour that is
// still the default or was set by an earlier assignment.
TEST_F(ScreenState, NormalTextColoursFollowDefaultColouredCells)
{
    Cell plain = defaultBlankCell;
    plain.codePoint = 'a';
    Cell red = plain;
    red.pen.foreground = 1;
    terminal.grid->setCell(RowIndex(0), ColumnIndex(0), plain);
    terminal.grid->setCell(RowIndex(0), ColumnIndex(1), red);
    // setCell writes to the grid's active screen, so the grid is switched for one write and
    // switched back afterwards.
    terminal.grid->setAlternateActive(ScreenMode::alternate);
    terminal.grid->setCell(RowIndex(5), ColumnIndex(3), plain);
    terminal.grid->setAlternateActive(ScreenMode::primary);

    // The foreground 16 is out of range, and the whole pair is dropped: the valid background 4 is
    // not applied either.
    const std::uint16_t outOfRange[2] = {16, 4};
    Screen::applyNormalTextColors(terminal, outOfRange);
    EXPECT_EQ(*terminal.grid->cellAt(0, 0), plain);

    // The second pair is the real test. After the first, the cells hold 2 and 4 and no longer the
    // default colours, so the marks must identify them as normal text for 3 and 5 to replace them.
    const std::uint16_t first[2] = {2, 4};
    const std::uint16_t second[2] = {3, 5};
    Screen::applyNormalTextColors(terminal, first);
    Screen::applyNormalTextColors(terminal, second);
    // The cell at row 10, column 70 was never written, which shows that blank cells are recoloured
    // too.
    for (const Cell* cell : {terminal.grid->cellAt(ScreenMode::primary, 0, 0),
                             terminal.grid->cellAt(ScreenMode::primary, 10, 70),
                             terminal.grid->cellAt(ScreenMode::alternate, 5, 3)}) {
        EXPECT_EQ(cell->pen.foreground, 3);
        EXPECT_EQ(cell->pen.background, 5);
        EXPECT_EQ(PenFields::foregroundIsNormalText.get(cell->pen.underline), 1u);
    }
    // Foreground and background are decided separately: the explicit foreground 1 stays unmarked,
    // while the default background of the same cell becomes 5.
    const Cell* explicitColour = terminal.grid->cellAt(0, 1);
    EXPECT_EQ(explicitColour->pen.foreground, 1);
    EXPECT_EQ(explicitColour->pen.background, 5);
    EXPECT_EQ(PenFields::foregroundIsNormalText.get(explicitColour->pen.underline), 0u);
}

// Recolouring reaches into the grid's cells, so a scroll still held by the lane has to be
// committed first. The one line feed then shows up in the grid's pending count.
TEST_F(ScreenState, NormalTextColoursCommitPendingLanes)
{
    terminal.scrollLaneEnabled = 1;
    terminal.activeScreen()->cursorRow = 23;
    Screen::scrollLaneLinefeed(terminal);
    const std::uint16_t colours[2] = {2, 4};
    Screen::applyNormalTextColors(terminal, colours);
    EXPECT_EQ(terminal.scrollLaneActive, 0);
    EXPECT_EQ(terminal.grid->pendingScrollCount, 1);
}
