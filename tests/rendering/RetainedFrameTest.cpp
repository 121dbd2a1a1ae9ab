/*
 * Plans frames for a small terminal and checks which rows get marked for drawing, whether the
 * previous image may be kept, and which bytes of it move after a scroll. A Pane carries its
 * baseline and damage map from one frame() to the next, so the order matters: feed or change the
 * state, call frame(), then read the plan and marked(). The hooks answer from two file-wide
 * variables that a new HooksInstalled resets and that tests then set between frames. Some tests
 * also call the capture or encode planner directly, without planning a whole frame.
 */
#include <gtest/gtest.h>

#include "rendering/RetainedFrame.h"
#include "screen/RowViews.h"
#include "text/GridFixture.h"
#include "vt/TestTerminal.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;
using namespace Halcyrune::Testing;

namespace {

// What the hooks of HooksInstalled answer.
std::vector<SearchMatchSegment> activeMatch;
bool imagesShown = false;

// A hook table answering from activeMatch and imagesShown, which it empties; a pane built with it
// plans its frames through it.
struct HooksInstalled {
    RetainedFrameHooks table;

    // Runs before the first frame of a test or table case, so a match or image left by an earlier
    // one cannot leak in.
    HooksInstalled()
    {
        activeMatch.clear();
        imagesShown = false;
        // The lambdas capture nothing and read the variables when called, so assigning to them
        // between two frames changes the next answer without touching the table.
        table.imagesOnViewport = [](const Terminal&, int) { return imagesShown; };
        table.activeMatchSegmentCount = [](const Terminal&) { return std::int32_t(activeMatch.size()); };
        table.activeMatchSegmentAt = [](const Terminal&, std::int32_t i) { return activeMatch.at(std::size_t(i)); };
    }
    HooksInstalled(const HooksInstalled&) = delete;
    HooksInstalled& operator=(const HooksInstalled&) = delete;
};

// One pane of 24 × 80 cells whose renderer keeps an image of 3,200 bytes a row.
struct Pane {
    TestTerminal t {24, 80};
    // The planner's memory of the last planned frame: a call compares the terminal with it and
    // then brings it up to date.
    RetainedFrameBaseline baseline;
    // One byte per row, nonzero for a row to be drawn. Its length has to equal request.rows, or
    // the plan comes back empty.
    std::vector<std::uint8_t> damage = std::vector<std::uint8_t>(24);
    // The limit is exactly the whole image, 24 × 3,200 = 76,800 bytes.
    RetainedFrameRequest request {
        .rows = 24, .columns = 80, .cacheEnabled = true, .rowBytes = 3200, .limit = 76800, .trust = true};

    Pane() = default;
    // Keeps the address of the table, not a copy, so the HooksInstalled has to be declared first
    // and outlive the pane.
    explicit Pane(const HooksInstalled& hooks) { request.hooks = &hooks.table; }

    // Rewrites damage and moves the baseline on, so a call counts as a drawn frame; read marked()
    // before calling it again.
    RetainedFramePlan frame() { return planRetainedFrame(*t->grid, *t, baseline, request, damage); }

    // Every row written, the cursor on the last one, and two frames drawn: the next frame starts
    // from a settled baseline.
    void fillAndSettle()
    {
        for (int row = 0; row < 24; ++row)
            t.feed("line " + std::to_string(row) + (row < 23 ? "\r\n" : ""));
        settle();
    }
    void settle()
    {
        // The first frame takes up pending writes; the second is compared with a baseline that
        // already includes them.
        frame();
        frame();
    }

    std::vector<int> marked() const
    {
        std::vector<int> rows;
        for (std::size_t row = 0; row < damage.size(); ++row)
            if (damage[row])
                rows.push_back(int(row));
        return rows;
    }
    // Asked afresh on each use because scrolling makes it grow. With the view at the bottom,
    // history() + r is the line number of visible row r.
    int history() { return Screen::historyRowCount(*t); }
};

// A frame whose old image is not reusable has to be refused all the way down: neither the encoding
// nor the refresh may build on that image. The name tells which table case failed.
void expectFullFrame(const RetainedFramePlan& plan, const std::string& name)
{
    EXPECT_FALSE(plan.damage.reusable) << name;
    EXPECT_FALSE(plan.partialEncode) << name;
    EXPECT_FALSE(plan.refresh.incremental) << name;
}

} // namespace

TEST(RetainedFrame, FirstFrameIsDrawnInFullAndAnUnchangedOneNotAtAll)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.t.feed("hello");
    const RetainedFramePlan first = pane.frame();
    expectFullFrame(first, "first");
    // The plan points into the caller's map and does not own it, so the map has to live as long as
    // the refresh is used.
    EXPECT_EQ(first.refresh.damage, pane.damage.data());
    EXPECT_EQ(first.refresh.rows, 24u);
    EXPECT_TRUE(pane.baseline.initialised);
    EXPECT_EQ(pane.baseline.grid, pane.t->grid.get());

    const RetainedFramePlan second = pane.frame();
    EXPECT_TRUE(second.damage.reusable);
    EXPECT_TRUE(second.partialEncode);
    EXPECT_TRUE(second.refresh.incremental);
    EXPECT_TRUE(pane.marked().empty());
    EXPECT_EQ(second.scroll.count, 0);
    EXPECT_EQ(second.refresh.token, first.refresh.token); // nothing acknowledged, the epoch stays
    EXPECT_EQ(second.refresh.baseToken, first.refresh.token);

    // The escape counts from one, so the x lands on row 2 of the map. Row 0, where the cursor
    // stood after hello, is not marked: the cursor leaving a row does not damage it.
    pane.t.feed("\x1b[3;5Hx");
    const RetainedFramePlan third = pane.frame();
    EXPECT_TRUE(third.partialEncode);
    EXPECT_EQ(pane.marked(), std::vector<int> {2});
    // A marked row makes the token go up by one, and the base is the token of the frame before,
    // which an idle frame had left unchanged.
    EXPECT_EQ(third.refresh.token, second.refresh.token + 1);
    EXPECT_EQ(third.refresh.baseToken, second.refresh.token);
}

TEST(RetainedFrame, OneLineScrolledUpIsCopiedAndOnlyTheNewLineDrawn)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.fillAndSettle();
    // The cursor is on row 23, so the line break scrolls the whole screen by one and the new text
    // lands on row 23.
    pane.t.feed("\r\nnext");
    const RetainedFramePlan plan = pane.frame();
    EXPECT_EQ(pane.marked(), std::vector<int> {23});
    EXPECT_TRUE(plan.partialEncode);
    EXPECT_TRUE(plan.refresh.incremental);
    EXPECT_EQ(plan.refresh.top, 0);
    EXPECT_EQ(plan.refresh.bottom, 23);
    EXPECT_EQ(plan.refresh.delta, 1);
    EXPECT_EQ(plan.refresh.firstLine, pane.history());
    ASSERT_EQ(plan.scroll.count, 1);
    // Rows 1 to 23 move to rows 0 to 22: the source starts one row in, at byte 3,200, and 23 ×
    // 3,200 = 73,600 bytes move. The two ranges overlap, so the copy has to be carried out as
    // memmove does it.
    EXPECT_EQ(plan.scroll.copies[0].source, 3200);
    EXPECT_EQ(plan.scroll.copies[0].destination, 0);
    EXPECT_EQ(plan.scroll.copies[0].length, 73600);
}

TEST(RetainedFrame, ScrollThatCannotBeCopiedDrawsTheFrameInFull)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.fillAndSettle();
    // Thirty lines over a region of 24 rows leave no old row to copy.
    pane.t->grid->recordPendingScroll(0, 23, 30);
    const RetainedFramePlan plan = pane.frame();
    // Nothing around the cells changed, so reusable stays true; it is the impossible copy that
    // makes the frame a full one and marks all 24 rows.
    EXPECT_TRUE(plan.damage.reusable);
    EXPECT_EQ(plan.scroll.count, 0);
    EXPECT_FALSE(plan.partialEncode);
    EXPECT_FALSE(plan.refresh.incremental);
    EXPECT_EQ(pane.marked().size(), 24u);
}

TEST(RetainedFrame, PreviousImageIsNeverReusedAcrossAChangeAroundTheCells)
{
    struct Case {
        const char* name;
        std::function<void(Pane&)> change;
    };
    // Now and before are separate cases because both frames count: once the view is back at 0 or
    // the images are gone, the current state looks ordinary, but the retained image was made under
    // the other one.
    const Case cases[] = {
        {"scrolled back now", [](Pane& p) { p.request.viewOffset = 2; }},
        {"scrolled back before",
         [](Pane& p) {
             p.request.viewOffset = 2;
             p.frame();
             p.request.viewOffset = 0;
         }},
        {"images now", [](Pane&) { imagesShown = true; }},
        {"images before",
         [](Pane& p) {
             imagesShown = true;
             p.frame();
             imagesShown = false;
         }},
        {"palette", [](Pane& p) { ++p.t->paletteGeneration; }},
        {"reverse video", [](Pane& p) { p.t.feed("\x1b[?5h"); }},
        {"size", [](Pane& p) { p.request.columns = 81; }},
        {"no previous frame", [](Pane& p) { p.baseline = {}; }},
        {"no trust", [](Pane& p) { p.request.trust = false; }},
        {"another grid",
         [](Pane& p) {
             // Static, so the address kept in the baseline stays valid after the lambda returns.
             static CellGrid other;
             p.baseline.grid = &other;
         }},
        {"painted by someone else",
         [](Pane& p) {
             // A cell is written and the grid then painted outside the planner, so the baseline no
             // longer describes the grid although it is still initialised.
             p.t.feed("\x1b[1;1Hz");
             paintAll(*p.t->grid);
         }},
    };
    for (const Case& c : cases) {
        // New hooks for each case, since "images now" leaves imagesShown set.
        HooksInstalled hooks;
        Pane pane {hooks};
        pane.fillAndSettle();
        c.change(pane);
        expectFullFrame(pane.frame(), c.name);
    }
}

namespace {

// In a fresh process (HZY_REUSEWHY is read once): a first frame, a reusable one, a scrolled-back one.
[[noreturn]] void framesWithReasonsShown()
{
    // Has to come before the first frame: once the variable has been read, setting it changes
    // nothing.
    setenv("HZY_REUSEWHY", "1", 1);
    Pane pane;
    pane.frame();
    pane.frame();
    pane.request.viewOffset = 1;
    pane.frame();
    // _Exit does not flush stdio buffers or run destructors, so the output is flushed by hand
    // first.
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

// Three frames give two lines: the first has no baseline, the second is reusable and stays silent,
// the third is refused for view=1/0, the value now before the value of the previous frame. The
// anchors at both ends make a line from the second frame fail the match.
TEST(RetainedFrameDeathTest, OnlyRefusedFramesSayWhy)
{
    // The threadsafe style runs the test binary anew for the child, so no earlier test there has
    // already read the variable; a plain fork would inherit what was read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(framesWithReasonsShown(), testing::ExitedWithCode(0),
                "^\\[reusewhy\\] trust=true init=false gen=[0-9]+/0 view=0/0 rows=24/0 cols=80/0 rev=0/0 pal=0/0 img=0/0\n"
                "\\[reusewhy\\] trust=true init=true gen=[0-9]+/[0-9]+ view=1/0 rows=24/24 cols=80/80 rev=0/0 pal=0/0 "
                "img=0/0\n$");
}

TEST(RetainedFrame, BlinkPhaseFlipRedrawsTheBlinkingRowsAtTheBottomOnly)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.fillAndSettle();
    pane.t.feed("\x1b[3;1H\x1b[5mA\x1b[m\x1b[8;10H\x1b[5mB\x1b[m");
    // Takes up the writes themselves, so that the marks after the flip come from blinking alone.
    pane.frame();
    EXPECT_EQ(pane.marked(), (std::vector<int> {2, 7}));

    // Set by hand in place of a timer. At the bottom the flip is settled by marking rows 2 and 7,
    // so the plan no longer reports it and the rest of the image is kept.
    pane.t->grid->blinkPhaseChanged = 1;
    RetainedFramePlan plan = pane.frame();
    EXPECT_EQ(pane.marked(), (std::vector<int> {2, 7}));
    EXPECT_FALSE(plan.damage.blinkPhaseChanged);
    EXPECT_TRUE(plan.partialEncode);

    // Scrolled back into history the whole frame is drawn again.
    pane.t.feed("\x1b[24;1H\r\n\r\n\r\n");
    // The three line breaks on the last row scrolled lines into the history, which gives an offset
    // of 2 something to show.
    pane.request.viewOffset = 2;
    pane.frame();
    pane.t->grid->blinkPhaseChanged = 1;
    plan = pane.frame();
    EXPECT_TRUE(plan.damage.blinkPhaseChanged);
    EXPECT_FALSE(plan.partialEncode);
    EXPECT_FALSE(plan.refresh.incremental);
}

TEST(RetainedFrame, ActiveMatchRowsAreRedrawnWhereItWasAndWhereItIs)
{
    struct Case {
        const char* name;
        int before; // visible row of the match in the previous frame, -1 none
        int after;
        bool scrollUp; // one line scrolled up between the frames
        std::vector<int> marked;
    };
    // With a scroll, the old place moves too: a match on row 3 is on row 2 after one line, so 2 is
    // cleared, 5 is drawn and 23 holds the new line. In the last case line h + 5 becomes row 4
    // under a history of h + 1; it is the same text, yet row 4 is still redrawn.
    const Case cases[] = {
        {"moved down", 3, 5, false, {3, 5}},
        {"stayed", 3, 3, false, {}},
        {"appeared", -1, 4, false, {4}},
        {"went away", 4, -1, false, {4}},
        {"moved with a scroll", 3, 5, true, {2, 5, 23}},
        {"carried off by the scroll, a new one in its place", 5, 5, true, {4, 5, 23}},
        {"followed its line up", 5, 4, true, {4, 23}},
    };
    for (const Case& c : cases) {
        HooksInstalled hooks;
        Pane pane {hooks};
        pane.fillAndSettle();
        // Turns a visible row into a line number with the history as it is now, so it has to be
        // called after the feed that scrolls.
        auto showMatchAt = [&](int row) {
            activeMatch.clear();
            if (row >= 0)
                activeMatch.push_back({pane.history() + row, 10, 4});
        };
        showMatchAt(c.before);
        // Puts the old place of the match into the baseline; without this frame there would be
        // nothing to clear.
        pane.frame();
        if (c.scrollUp)
            pane.t.feed("\r\nnext");
        showMatchAt(c.after);
        pane.frame();
        EXPECT_EQ(pane.marked(), c.marked) << c.name;
    }
}

TEST(RetainedFrame, ActiveMatchExtentRunsFromItsFirstStartToItsLastEnd)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.t.feed(std::string(40, '\n')); // 17 lines of history
    const int history = pane.history();
    // Keeps the line numbers below from going negative, the lowest being history − 4.
    ASSERT_GT(history, 5);
    pane.request.viewOffset = 3; // visible row r shows line history − 3 + r
    // Segments are line, start column and length, in no column order. Row 4 starts at the smaller
    // of 70 and 60; row 5 ends at the larger of 0 + 4 − 1 = 3 and 2 + 1 − 1 = 2.
    activeMatch = {
        {history - 3 + 4, 70, 10}, {history - 3 + 4, 60, 5}, {history - 3 + 5, 0, 4}, {history - 3 + 5, 2, 1},
        {history - 3 + 9, 0, 0},   // empty: ignored
        {history - 3 + 24, 0, 5},  // below the view: ignored
        {history - 3 - 1, 0, 5},   // above it: ignored
    };
    pane.frame();
    EXPECT_EQ(pane.baseline.matchFirstRow, 4);
    EXPECT_EQ(pane.baseline.matchFirstColumn, 60);
    EXPECT_EQ(pane.baseline.matchLastRow, 5);
    EXPECT_EQ(pane.baseline.matchLastColumn, 3);
    EXPECT_EQ(pane.frame().refresh.firstLine, history - 3);
}

TEST(RetainedFrame, StatusLineRowIsRedrawnInEveryFrame)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    // Selects the host-writable status line, which takes the bottom row. Nothing is written
    // afterwards, yet row 23 is marked in both frames, while the other rows keep their image.
    pane.t.feed("\x1b[2$~");
    pane.settle();
    for (int frame = 0; frame < 2; ++frame) {
        const RetainedFramePlan plan = pane.frame();
        EXPECT_EQ(pane.marked(), std::vector<int> {23});
        EXPECT_TRUE(plan.partialEncode);
    }
}

TEST(RetainedFrame, DamageMapOfTheWrongLengthGivesAnEmptyPlan)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.t.feed("x");
    for (std::size_t length : {std::size_t(0), std::size_t(23), std::size_t(25)}) {
        // Filled with 7, a value that would show both a cleared and a newly marked row.
        std::vector<std::uint8_t> damage(length, 7);
        const RetainedFramePlan plan = planRetainedFrame(*pane.t->grid, *pane.t, pane.baseline, pane.request, damage);
        EXPECT_FALSE(plan.damage.reusable);
        EXPECT_EQ(plan.damage.bottom, -1);
        EXPECT_FALSE(plan.partialEncode);
        EXPECT_EQ(plan.scroll.count, 0);
        EXPECT_EQ(plan.refresh.damage, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(length, 7), damage) << "nothing marked";

        const RetainedCaptureRequest request {.rows = 24, .columns = 80, .trustGiven = true, .trust = true, .hooks = &hooks.table};
        const RetainedCapture capture = planRetainedCapture(*pane.t->grid, *pane.t, pane.baseline, request, damage);
        EXPECT_EQ(capture.damageLength, 0u);
        EXPECT_EQ(capture.refresh.damage, nullptr);
    }
    // The refused calls consumed nothing: the baseline is still unset and the x still waits to be
    // painted, so a later call with a proper map can pick it up.
    EXPECT_FALSE(pane.baseline.initialised);
    EXPECT_TRUE(pane.t->grid->hasUnpaintedWork());
}

TEST(RetainedFrame, CaptureStaysIncrementalOnlyWhenTheFrameIsDrawnPartly)
{
    HooksInstalled hooks;
    Pane pane {hooks};
    pane.fillAndSettle();
    // Without a cache there is no image to keep. The cells alone would allow reuse, but the
    // frame's refresh follows the encoding and turns full as well.
    pane.request.cacheEnabled = false;
    const RetainedFramePlan plan = pane.frame();
    EXPECT_TRUE(plan.damage.reusable);
    EXPECT_FALSE(plan.partialEncode);
    EXPECT_FALSE(plan.refresh.incremental);

    // Asked directly, the capture's own plan follows reusability alone.
    std::vector<std::uint8_t> damage(24);
    const RetainedCaptureRequest request {.rows = 24, .columns = 80, .trustGiven = true, .trust = true, .hooks = &hooks.table};
    EXPECT_TRUE(planRetainedCapture(*pane.t->grid, *pane.t, pane.baseline, request, damage).refresh.incremental);
    // Trust that is not given is no trust.
    const RetainedCaptureRequest untrusted {.rows = 24, .columns = 80, .trustGiven = false, .trust = true, .hooks = &hooks.table};
    EXPECT_FALSE(planRetainedCapture(*pane.t->grid, *pane.t, pane.baseline, untrusted, damage).refresh.incremental);
}

TEST(RetainedEncode, PartialOnlyWhenTheOldImageCanBeKept)
{
    struct Case {
        const char* name;
        std::function<void(RetainedCapture&, RetainedEncodeRequest&)> change;
        bool partial;
        int copies;
    };
    // The starting point, set up in the loop, allows a partial encode, and a case spoils or adds
    // one thing. Of the scrolls, only the one by 1 leaves rows to move; 30 exceeds the 24 rows,
    // and rows of 0 bytes give nothing to copy, so both fall back to a full encode.
    const Case cases[] = {
        {"nothing changed around the cells", [](RetainedCapture&, RetainedEncodeRequest&) {}, true, 0},
        {"not reusable", [](RetainedCapture& c, RetainedEncodeRequest&) { c.damage.reusable = false; }, false, 0},
        {"no retained image", [](RetainedCapture&, RetainedEncodeRequest& r) { r.enabled = false; }, false, 0},
        {"blink phase changed", [](RetainedCapture& c, RetainedEncodeRequest&) { c.damage.blinkPhaseChanged = true; },
         false, 0},
        {"forced full", [](RetainedCapture&, RetainedEncodeRequest& r) { r.forceFull = true; }, false, 0},
        {"no rows", [](RetainedCapture&, RetainedEncodeRequest& r) { r.rows = 0; }, false, 0},
        {"map of another length", [](RetainedCapture& c, RetainedEncodeRequest&) { c.damageLength = 23; }, false, 0},
        {"scrolled",
         [](RetainedCapture& c, RetainedEncodeRequest&) {
             c.damage.bottom = 23;
             c.damage.delta = 1;
         },
         true, 1},
        {"scrolled past the region",
         [](RetainedCapture& c, RetainedEncodeRequest&) {
             c.damage.bottom = 23;
             c.damage.delta = 30;
         },
         false, 0},
        {"scroll over no row bytes",
         [](RetainedCapture& c, RetainedEncodeRequest& r) {
             c.damage.bottom = 23;
             c.damage.delta = 1;
             r.rowBytes = 0;
         },
         false, 0},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a change cannot carry over to the next.
        RetainedCapture capture;
        capture.damage.reusable = true;
        capture.damageLength = 24;
        RetainedEncodeRequest request {.enabled = true, .rows = 24, .rowBytes = 3200, .limit = 76800};
        c.change(capture, request);
        const RetainedEncodePlan plan = planRetainedEncode(capture, request);
        EXPECT_EQ(plan.partialEncode, c.partial) << c.name;
        EXPECT_EQ(plan.scroll.count, c.copies) << c.name;
    }
}
