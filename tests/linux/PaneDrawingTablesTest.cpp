// The decisions around a pane's frame that need no window: the hint toast and its timer, the timers of
// the presented cursor and the caret, where a frame sits in a picture another client sizes, the pool of
// pixel vectors behind memory textures, and the statistics line.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "linux/App.h"
#include "linux/CursorPresentation.h"
#include "linux/FramePerfLog.h"
#include "linux/FrameTextures.h"
#include "linux/PaneHints.h"
#include "linux/PresentationTransform.h"
#include "linux/TexturePool.h"
#include "vt/TestTerminal.h"

namespace Halcyrune::Linux {
namespace {

// Sets HALCYRUNE_FAKE_TICKS for its life.
class FakeTicks {
public:
    // The last argument of setenv replaces an existing value. The variable belongs to the whole
    // process, and the destructor unsets it without restoring a former value, so these objects
    // must not overlap.
    explicit FakeTicks(char const* value) { setenv("HALCYRUNE_FAKE_TICKS", value, 1); }
    ~FakeTicks() { unsetenv("HALCYRUNE_FAKE_TICKS"); }
    // A copy's destructor would unset the variable while the first object still relies on it.
    FakeTicks(FakeTicks const&) = delete;
    FakeTicks& operator=(FakeTicks const&) = delete;
};

// A timed hint lasts 180 ticks from its start, at 60 ticks a second. The timer asks for the frame
// that removes the hint, so it runs for the ticks left plus one more.
TEST(PaneHints, TextAndTimerFollowTheTicks)
{
    struct Row {
        char const* ticks;
        HintFacts facts;
        std::string_view text;
        std::optional<std::uint32_t> timer;
    };
    // At tick 179 one tick is left: (1000 + 1000) / 60 gives 33 ms; at 180 the hint is over. In
    // the wrapped case the unsigned difference 5 - 4294967290 is 11, so 169 ticks remain and
    // 170000 / 60 gives 2833 ms. With the first fact true, a second fact of 1, 2 or 3 shows the
    // release hint, and 4 no longer does.
    Row const rows[] = {
        {"100", {false, 0, 1, 0}, pointerReleaseHint, 1350}, // 80 ticks left: (80 × 1000 + 1000) / 60
        {"179", {false, 0, 1, 0}, pointerReleaseHint, 33},
        {"180", {false, 0, 1, 0}, {}, std::nullopt},
        {"200", {false, 0, 2, 10}, {}, std::nullopt},
        {"200", {false, 0, 2, 100}, shiftDragHint, 1350},
        {"200", {false, 0, 0, 100}, {}, std::nullopt},
        {"200", {false, 0, 7, 100}, {}, 1350}, // an unknown kind shows nothing but still ends in a frame
        {"5", {false, 0, 2, 4294967290u}, shiftDragHint, 2833}, // the tick count wrapped since the start
        // A fresh pointer lock explains itself whatever the timed hint says, and needs no timer.
        {"200", {true, 2, 2, 100}, pointerReleaseHint, std::nullopt},
        {"200", {true, 3, 0, 0}, pointerReleaseHint, std::nullopt},
        {"200", {true, 4, 0, 0}, {}, std::nullopt},
        {"200", {false, 2, 0, 0}, {}, std::nullopt},
        // A program asking for the lock the user broke is told how the user gives it back.
        {"200", {false, 0, 2, 100, true}, pointerReclaimHint, std::nullopt},
        {"200", {true, 1, 0, 0, false}, pointerReleaseHint, std::nullopt},
    };
    for (Row const& row : rows) {
        FakeTicks const ticks(row.ticks);
        // A timer armed by the row before would keep this one from arming, so the flag is cleared
        // first.
        app().hintTimerArmed = false;
        ShownHint const shown = showHint(app(), row.facts);
        EXPECT_EQ(shown.text, row.text) << row.ticks << " start " << row.facts.start;
        EXPECT_EQ(shown.armedMilliseconds, row.timer) << row.ticks << " start " << row.facts.start;
        EXPECT_EQ(app().hintTimerArmed, row.timer.has_value());
    }
}

// The pending flag is shared by the hints: while it is set, even a different hint gets no timer of
// its own, and the running timer's callback clears it.
TEST(PaneHints, OneTimerAtATimeUntilItRuns)
{
    FakeTicks const ticks("179");
    app().hintTimerArmed = false;
    HintFacts const facts {false, 0, 1, 0};
    EXPECT_EQ(showHint(app(), facts).armedMilliseconds, 33u);
    EXPECT_EQ(showHint(app(), facts).armedMilliseconds, std::nullopt) << "a second timer while one is pending";
    EXPECT_EQ(showHint(app(), {false, 0, 2, 100}).armedMilliseconds, std::nullopt);

    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The timeout fires just from the main loop, which the test has to turn itself. TRUE lets an
    // iteration sleep until a source is ready instead of spinning.
    while (app().hintTimerArmed && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(app().hintTimerArmed);
    // The ticks are still faked at 179, so the same 33 ms come out again.
    EXPECT_EQ(showHint(app(), facts).armedMilliseconds, 33u) << "the next hint arms again once it ran";
    app().hintTimerArmed = false;
}

TEST(PaneHints, RealTicksWithoutTheVariable)
{
    unsetenv("HALCYRUNE_FAKE_TICKS");
    // Taken before the tested read, so the unsigned difference is small even if the counter wraps
    // in between; 60 ticks allow one second.
    Ticks const before = PAL::monotonicTicks();
    Ticks const read = hintTicks();
    EXPECT_LE(read - before, 60u);
    // The largest 32-bit value must come through whole, which a signed conversion would not
    // manage.
    FakeTicks const fake("4294967295");
    EXPECT_EQ(hintTicks(), 4294967295u);
}

TEST(PaneTimers, PresentationAndCaretDelays)
{
    LinuxPane pane;
    struct Row {
        double hideAt;
        double holdUntil;
        std::optional<std::uint32_t> milliseconds;
    };
    // The time is 10.0 in these rows. A wait of 0.3 ms becomes 1 and not 0, which would fire at
    // once, and 5 s is held to 1000 ms. With both times set, the hide time half a second away wins
    // over the later hold.
    Row const rows[] = {
        {0, 10.0003, 1u},   // 0.3 ms away
        {0, 15.0, 1000u},   // 5 s away
        {10.5, 15.0, 500u}, // hiding comes before holding
        {0, 0, std::nullopt},
    };
    for (Row const& row : rows) {
        pane.cursorHideAt = row.hideAt;
        pane.cursorHoldUntil = row.holdUntil;
        EXPECT_EQ(cursorPresentationDelay(pane, 10.0), row.milliseconds) << row.hideAt << " " << row.holdUntil;
    }
    Testing::TestTerminal terminal(4, 10);
    // 60,500,000 microseconds are 60.5 s; the timer is held to one minute.
    EXPECT_EQ(caretBlinkTimerDelay(&*terminal, 0, true, {60'500'000, 1.0f}), 60'000u);
}

// The picture is exactly half the content in both directions, so a scale of 0.5 fits without a
// margin. Tests change single fields from here.
PresentationInput wideTerminal(NonOwnerPresentation mode)
{
    PresentationInput input;
    input.mode = mode;
    input.cellWidth = 10;
    input.cellHeight = 20;
    input.columns = 80;
    input.rows = 24; // 800 × 480
    input.pictureWidth = 400;
    input.pictureHeight = 240;
    return input;
}

TEST(PresentationTransform, FitShrinksNoFurtherThanSixPointText)
{
    PresentationInput input = wideTerminal(NonOwnerPresentation::fit);
    input.fontSize = 24;
    // Half size turns 24-point text into 12 points, above the limit of 6, so the fit decides
    // alone. The fields are scale, the two offsets and the pan.
    EXPECT_EQ(nonOwnerPresentation(input), (PresentationTransform {0.5f, 0, 0, {}}));

    // A tenth of the content's size: 12-point text stops at half size and overflows, centred.
    input.fontSize = 12;
    input.pictureWidth = 80;
    input.pictureHeight = 48;
    // The limit is 6 / 12 = 0.5, where the content still measures 400 × 240. The offsets halve the
    // difference to the picture: (80 - 400) / 2 = -160 and (48 - 240) / 2 = -96.
    EXPECT_EQ(nonOwnerPresentation(input), (PresentationTransform {0.5f, -160, -96, {}}));

    // Smaller text than 6 points is never enlarged beyond its own size.
    input.fontSize = 4;
    // 6 / 4 would ask for a scale of 1.5, which is capped at 1.
    EXPECT_EQ(nonOwnerPresentation(input).scale, 1.0f);
}

// The offset is half of picture minus content, negative when the content overflows: (400 - 800) /
// 2 = -200, and in the roomy picture (1000 - 800) / 2 = 100.
TEST(PresentationTransform, CentreKeepsTheSizeAndCentres)
{
    EXPECT_EQ(nonOwnerPresentation(wideTerminal(NonOwnerPresentation::centre)),
        (PresentationTransform {1, -200, -120, {}}));
    PresentationInput roomy = wideTerminal(NonOwnerPresentation::centre);
    roomy.pictureWidth = 1000;
    roomy.pictureHeight = 500;
    EXPECT_EQ(nonOwnerPresentation(roomy), (PresentationTransform {1, 100, 10, {}}));
}

// The content is 2000 wide in a picture of 800, so the pan ranges from 0 to 1200; its height of
// 200 just fits and leaves nothing to pan vertically.
TEST(PresentationTransform, PanKeepsTheCursorsCellInView)
{
    PresentationInput input;
    input.mode = NonOwnerPresentation::pan;
    input.cellWidth = 10;
    input.cellHeight = 20;
    input.columns = 200;
    input.rows = 10;
    input.pictureWidth = 800;
    input.pictureHeight = 200;
    input.cursorShown = true;
    input.cursorColumn = 199;
    PresentationTransform const end = nonOwnerPresentation(input);
    // Column 199 ends at 2000, and 2000 - 800 gives 1200. The offset is the negated pan.
    EXPECT_EQ(end.pan[0], 1200.0f) << "the last cell ends at the picture's right edge";
    EXPECT_EQ(end.offsetX, -1200.0f);
    EXPECT_EQ(end.pan[1], 0.0f);

    // The pan stays put while the cursor is in view, and follows it back to the left.
    input.pan = end.pan;
    // Column 150 covers 1500 to 1510, inside the visible 1200 to 2000. Column 30 begins at 300,
    // left of the view, so the pan moves just far enough to put it at the left edge.
    input.cursorColumn = 150;
    EXPECT_EQ(nonOwnerPresentation(input).pan[0], 1200.0f);
    input.cursorColumn = 30;
    EXPECT_EQ(nonOwnerPresentation(input).pan[0], 300.0f);
    // Without a cursor a stored pan beyond the overflow comes back inside it; a broken one starts over.
    input.cursorShown = false;
    input.pan = {5000, 0};
    EXPECT_EQ(nonOwnerPresentation(input).pan[0], 1200.0f);
    // NaN fails comparisons and could pass through a clamp, so it has to be caught apart from a
    // pan that is merely too large.
    input.pan = {std::nanf(""), 0};
    EXPECT_EQ(nonOwnerPresentation(input).pan[0], 0.0f);
}

// A cell size or row count of zero, an unusable font size or an overflowing product must fall back
// to the default transform, so that no infinite or NaN scale or offset reaches the drawing.
TEST(PresentationTransform, NothingToPlaceIsTheIdentity)
{
    PresentationTransform const identity;
    for (NonOwnerPresentation mode : {NonOwnerPresentation::centre, NonOwnerPresentation::pan, NonOwnerPresentation::fit}) {
        PresentationInput input = wideTerminal(mode);
        input.cellWidth = 0;
        EXPECT_EQ(nonOwnerPresentation(input), identity);
        input = wideTerminal(mode);
        input.rows = 0;
        EXPECT_EQ(nonOwnerPresentation(input), identity);
    }
    PresentationInput broken = wideTerminal(NonOwnerPresentation::fit);
    broken.fontSize = -12; // no positive starting scale
    EXPECT_EQ(nonOwnerPresentation(broken), identity);
    broken.fontSize = std::nan("");
    EXPECT_EQ(nonOwnerPresentation(broken), identity);
    PresentationInput huge = wideTerminal(NonOwnerPresentation::centre);
    // The largest float times 80 columns is infinite, which would make the centring offset
    // infinite as well.
    huge.cellWidth = std::numeric_limits<float>::max(); // the content's width overflows
    EXPECT_EQ(nonOwnerPresentation(huge), identity);
}

// The pool belongs to the application, so it is cleared first. Textures own their pixel vectors
// and hand them back when destroyed, unless the pool is already full.
TEST(TexturePool, KeepsAtMostThreeVectors)
{
    App& application = app();
    application.texturePool.clear();
    std::vector<GdkTexture*> textures;
    for (int i = 0; i < 4; ++i) {
        // Two by two pixels of four bytes need 16 bytes.
        auto pixels = std::make_unique<PixelVector>(2 * 2 * 4, std::uint8_t(i));
        textures.push_back(makeMemoryFrameTexture(std::move(pixels), 2, 2));
    }
    std::vector<PixelVector*> waiting;
    for (int i = 0; i < 3; ++i) {
        // Fills the pool to its limit while the four textures still hold their vectors. The raw
        // pointers serve to recognise the vectors later.
        application.texturePool.push_back(std::make_unique<PixelVector>(16));
        waiting.push_back(application.texturePool.back().get());
    }
    // Drops the last references, so the four vectors come back to a full pool. They must be
    // discarded and the three waiting ones keep their places.
    for (GdkTexture* texture : textures)
        g_object_unref(texture);
    ASSERT_EQ(application.texturePool.size(), pixelPoolLimit);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(application.texturePool[std::size_t(i)].get(), waiting[std::size_t(i)]);

    // Taken in turn, the last returned first; then new empty vectors.
    application.texturePool.clear();
    GdkTexture* const texture = makeMemoryFrameTexture(std::make_unique<PixelVector>(16, 7), 2, 2);
    EXPECT_TRUE(application.texturePool.empty()) << "the texture keeps its vector";
    g_object_unref(texture);
    ASSERT_EQ(application.texturePool.size(), 1u);
    std::unique_ptr<PixelVector> const reused = takePixels(application.texturePoolMutex, application.texturePool);
    // A reused vector still has its old size and bytes, so whoever takes one must overwrite it.
    EXPECT_EQ(*reused, PixelVector(16, 7));
    EXPECT_TRUE(takePixels(application.texturePoolMutex, application.texturePool)->empty());
}

// A line is due one second after the window began, which for a fresh window is its first frame.
// Adding frames only collects sums and maxima; the line turns them into averages.
TEST(FramePerfLog, OneLineASecondWithTheFiguresInOrder)
{
    FramePerfWindow window;
    EXPECT_FALSE(perfLineDue(window, 100));
    // After the time come the frame, wait and readback seconds. With the next frame, 4 and 6 ms
    // average 5.000 with a maximum of 6.000, and the waits of 2 and 4 ms average 3.000.
    addFrame(window, 100.0, 0.004, 0.002, 0.001);
    EXPECT_FALSE(perfLineDue(window, 100.5));
    addFrame(window, 100.5, 0.006, 0.004, 0.003);
    ++window.exportedFrames;
    EXPECT_TRUE(perfLineDue(window, 101.0));

    // Hop time is divided by the hops, 3 ms / 2 = 1.500, but hold time by the ticks, 2 ms / 4 =
    // 0.500.
    OutputLoopCounters loop;
    loop.ticks = 4;
    loop.withheld = 1;
    loop.hops = 2;
    loop.hopSeconds = 0.003;
    loop.flagsSeconds = 0.0001;
    loop.holdSeconds = 0.002;
    loop.holdMaxSeconds = 0.0015;
    // Bytes and microseconds go in: 2,500,000 bytes print as 2.5 MB with decimal units, 12,000 as
    // 12 ms.
    IngestCounters const ingest {3, 2'500'000, 12'000, 7'000};
    EXPECT_EQ(perfLine(window, 101.0, loop, ingest, {800, 480, true}),
        "[perf] 1.00s |   2fr     2fps exported=1 | frame(ms) avg= 5.000 max= 6.000 | wait= 3.000/ 4.000 | "
        "readback= 2.000/ 3.000 | ticks=4 withheld=1 | hops=2 avg=1.500ms (flags 0.1 follow 0.0 queues 0.0 "
        "title 0.0 pointer 0.0 ms) | hold(ms) avg=0.500 max=1.500 | ingest: 3 deliveries 2.5 MB 12 ms parse "
        "(longest 7.0 ms) | 800x480 | backend=vulkan");

    // After a restart the second runs from the restart and not from the next frame: the frame at
    // 101.2 makes a line due at 102.0 already.
    restartPerfWindow(window, 101.0);
    EXPECT_EQ(window.frames, 0u);
    EXPECT_EQ(window.exportedFrames, 0u);
    EXPECT_FALSE(perfLineDue(window, 101.9));
    addFrame(window, 101.2, 0.001, 0, 0);
    EXPECT_TRUE(perfLineDue(window, 102.0));
    std::string const line = perfLine(window, 102.0, {}, {}, {10, 20, false});
    EXPECT_NE(line.find("exported=0 "), std::string::npos) << line;
    // With no hops the average must print as zero and not come from a division by zero.
    EXPECT_NE(line.find("hops=0 avg=0.000ms"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("| 10x20 | backend=cpu")) << line;
}

TEST(FramePerfLog, AFrameLineSaysWhereTheFramesTimeWentByClockAndProcessor)
{
    struct Case {
        char const* value;
        bool frames;
    };
    // The exact word "frames" is required; null stands for an unset variable.
    for (Case const& each : {Case {nullptr, false}, Case {"1", false}, Case {"", false}, Case {"frame", false},
             Case {"frames", true}})
        EXPECT_EQ(perfLogAsksForFrames(each.value), each.frames) << (each.value ? each.value : "(unset)");

    // The values are the time, then draw and paint, each by clock and by processor. The time keeps
    // six decimals, and the seconds become milliseconds: 0.00061 prints as 0.610.
    FrameTimeline const frame {1234.5678912, 0.00061, 0.0006, 0.0003, 0.00029};
    EXPECT_EQ(frameLine(frame), "[frame] 1234.567891s | draw 0.610ms (cpu 0.600ms) | paint 0.300ms (cpu 0.290ms)");

    // The main thread's processor time only grows, and not faster than the clock.
    double const before = threadProcessorSeconds();
    double const clockBefore = double(g_get_monotonic_time()) / 1'000'000;
    // volatile keeps the compiler from removing the loop, whose sum is not used, so that processor
    // time is really spent.
    volatile double sink = 0;
    for (int step = 0; step < 2'000'000; ++step)
        sink = sink + step;
    double const used = threadProcessorSeconds() - before;
    EXPECT_GT(used, 0);
    // The clock is read after the processor time at both ends, so the two spans do not match
    // exactly; the 0.01 s allows for that.
    EXPECT_LE(used, double(g_get_monotonic_time()) / 1'000'000 - clockBefore + 0.01);
}

} // namespace
} // namespace Halcyrune::Linux
