/*
 * Checks how a terminal runtime hands window sizes to its stream and reports grid sizes to the
 * program in the pane. Most tests give the runtime a recording stream, drive it, and compare the
 * sizes, re-assertions and bytes collected there. The calls that depend on elapsed time take it as
 * a microsecond argument, so spacing and repeats are tested without sleeping. setWindowSize takes
 * no time, so tests read lastWindowSizeMicroseconds afterwards and count from it. The last test
 * uses a real child instead, which prints the size it sees.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "vt/BytePipeline.h"

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::TerminalRuntime;

namespace {

// A stream that records the window sizes it is given and the bytes written to it.
class SizeRecordingStream final : public PAL::Stream {
public:
    struct Size {
        std::int32_t columns, rows, width, height, group;
        friend bool operator==(const Size&, const Size&) = default;
    };

    std::int32_t read(std::span<std::uint8_t>) override { return PAL::streamWouldBlock; }
    std::int32_t write(std::span<const std::uint8_t> bytes) override
    {
        written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return static_cast<std::int32_t>(bytes.size());
    }
    std::int32_t writeAll(std::span<const std::uint8_t> bytes) override
    {
        write(bytes);
        return 0;
    }
    bool drainPendingWrite() override { return false; }
    bool hasPendingWrite() override { return false; }
    std::uint64_t pendingWriteBytes() override { return 0; }
    std::int32_t lastError() const override { return 0; }
    void setWindowSize(std::int32_t columns, std::int32_t rows, std::int32_t width, std::int32_t height) override
    {
        // A plain size has no process group, so the last field is 0 here and expected values for
        // sizes end in 0; expected re-assertions end in the group.
        sizes.push_back({columns, rows, width, height, 0});
    }
    void reassertWindowSize(std::int32_t columns, std::int32_t rows, std::int32_t width, std::int32_t height,
                            std::int32_t group) override
    {
        reassertions.push_back({columns, rows, width, height, group});
    }

    std::vector<Size> sizes;
    std::vector<Size> reassertions;
    std::string written;
};

struct SizeFixture {
    SizeFixture()
    {
        auto owned = std::make_unique<SizeRecordingStream>();
        // The pointer has to be taken before the move, which leaves owned empty. From then on the
        // runtime owns the stream and this pointer only borrows it.
        stream = owned.get();
        fixture.runtime.adoptStream(std::move(owned));
    }

    TerminalRuntime& runtime() { return fixture.runtime; }

    RuntimeFixture fixture;
    SizeRecordingStream* stream = nullptr;
};

} // namespace

TEST(WindowSize, PixelOnlyChangesAreSpacedAndCellChangesGoAtOnce)
{
    SizeFixture f;
    TerminalRuntime& runtime = f.runtime();
    runtime.setWindowSize(80, 24, 800, 480);
    ASSERT_EQ(f.stream->sizes.size(), 1u) << "the first size goes at once";

    runtime.setWindowSize(80, 24, 810, 484);
    EXPECT_EQ(f.stream->sizes.size(), 1u) << "a change of pixels alone right after waits";
    EXPECT_TRUE(runtime.windowSizePending);
    const std::uint32_t last = runtime.lastWindowSizeMicroseconds;
    // The spacing is 40,000 microseconds and the wait is rounded up to whole milliseconds: 39,999
    // left gives 40, 1 left gives 1. Rounding down would give 0 for that last microsecond,
    // although the size is not yet applied then, as the call below shows.
    EXPECT_EQ(runtime.pendingWindowSizeDueInMillis(last + 1), 40u);
    EXPECT_EQ(runtime.pendingWindowSizeDueInMillis(last + 39999), 1u);
    EXPECT_EQ(runtime.pendingWindowSizeDueInMillis(last + 40000), 0u);
    runtime.applyPendingWindowSizeIfDue(last + 39999);
    EXPECT_EQ(f.stream->sizes.size(), 1u);

    // A change of cells goes at once, and takes the pending pixels with it.
    runtime.setWindowSize(81, 24, 812, 484);
    ASSERT_EQ(f.stream->sizes.size(), 2u);
    EXPECT_EQ(f.stream->sizes.back(), (SizeRecordingStream::Size {81, 24, 812, 484, 0}));
    EXPECT_FALSE(runtime.windowSizePending);
    // With nothing pending the wait is 0 too, the same answer as for a size that is due, so
    // windowSizePending is what tells the two apart.
    EXPECT_EQ(runtime.pendingWindowSizeDueInMillis(runtime.lastWindowSizeMicroseconds + 1), 0u);

    runtime.setWindowSize(81, 24, 812, 484);
    EXPECT_EQ(f.stream->sizes.size(), 2u) << "the recorded size again calls nothing";
    // Four calls reached the runtime but two sizes were applied: 810x484 was replaced while it
    // waited, and the last call repeated the recorded size.
    EXPECT_EQ(runtime.windowSizesApplied.load(), 2u);
}

TEST(WindowSize, APendingSizeIsAppliedOnceItsSpacingIsOver)
{
    SizeFixture f;
    TerminalRuntime& runtime = f.runtime();
    runtime.setWindowSize(80, 24, 800, 480);
    runtime.setWindowSize(80, 24, 820, 480);
    runtime.setWindowSize(80, 24, 830, 490);
    ASSERT_EQ(f.stream->sizes.size(), 1u);
    const std::uint32_t last = runtime.lastWindowSizeMicroseconds;
    // Exactly 40,000 microseconds after the last size already counts as due. One pending size is
    // held, so 820x480 was overwritten by 830x490 and is never sent.
    runtime.applyPendingWindowSizeIfDue(last + 40000);
    ASSERT_EQ(f.stream->sizes.size(), 2u);
    EXPECT_EQ(f.stream->sizes.back(), (SizeRecordingStream::Size {80, 24, 830, 490, 0})) << "the latest size";
    EXPECT_FALSE(runtime.windowSizePending);
    runtime.applyPendingWindowSizeIfDue(last + 90000);
    EXPECT_EQ(f.stream->sizes.size(), 2u);
}

TEST(WindowSize, GridResizesPublishAndReportInBandOnlyWhenTheSizeChanged)
{
    SizeFixture f;
    TerminalRuntime& runtime = f.runtime();
    // Private mode 2048 turns on in-band size reports. Whatever enabling it writes is flushed and
    // cleared, so that the recorder holds only what the resizes below cause.
    VT::processBytes(runtime.borrowTermForRender(), "\x1b[?2048h");
    runtime.flushReplies();
    f.stream->written.clear();
    const std::uint64_t before = runtime.publishedSnapshot.counter();

    // resizeGrid takes rows first, while setWindowSize takes columns first. A resize to the
    // current size still raises the generation and publishes a snapshot; only the report is left
    // out.
    runtime.resizeGrid(24, 80, Modes::ReflowMode::keepLines);
    EXPECT_EQ(runtime.gridGeneration, 1u);
    EXPECT_NE(runtime.publishedSnapshot.counter(), before);
    EXPECT_EQ(runtime.readSnapshot().gridGeneration, 1u);
    EXPECT_EQ(f.stream->written, "") << "the same size is not reported";

    runtime.resizeGrid(30, 100, Modes::ReflowMode::keepLines);
    const Runtime::RuntimeSnapshot snapshot = runtime.readSnapshot();
    EXPECT_EQ(snapshot.gridGeneration, 2u);
    EXPECT_EQ(snapshot.rows, 30);
    EXPECT_EQ(snapshot.columns, 100);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The report gives rows before columns, and the fields after them are left unchecked.
    EXPECT_EQ(f.stream->written.rfind("\x1b[48;30;100;", 0), 0u) << testing::PrintToString(f.stream->written);
}

TEST(WindowSize, ANewForegroundProgramHasItsSizeReasserted)
{
    SizeFixture f;
    TerminalRuntime& runtime = f.runtime();
    runtime.setWindowSize(100, 30, 1000, 600);
    const std::uint32_t start = 7'000'000;
    runtime.noteForegroundGroup(4242, false, start);
    ASSERT_EQ(f.stream->reassertions.size(), 1u) << "at once";
    EXPECT_EQ(f.stream->reassertions[0], (SizeRecordingStream::Size {100, 30, 1000, 600, 4242}));
    EXPECT_EQ(runtime.windowSizeReassertDueInMillis(start + 1), std::optional<std::uint32_t>(250));

    // The re-assertion at the start is already recorded. The loop adds those at 250, 500 and 750
    // ms, which makes four; at 1,000 ms the period is over, so none follows up to the loop's end
    // at 1,190 ms.
    for (std::uint32_t at = start; at < start + 1'200'000; at += 10'000)
        runtime.reassertWindowSizeIfDue(at);
    EXPECT_EQ(f.stream->reassertions.size(), 4u) << "every 250 ms during the first second";
    EXPECT_EQ(runtime.windowSizeReassertDueInMillis(start + 1'000'000), std::nullopt);

    // The same group sampled again opens nothing.
    runtime.noteForegroundGroup(4242, false, start + 2'000'000);
    EXPECT_EQ(f.stream->reassertions.size(), 4u);

    // The shell back in front records its group and re-asserts nothing.
    runtime.noteForegroundGroup(77, true, start + 3'000'000);
    EXPECT_EQ(f.stream->reassertions.size(), 4u);
    EXPECT_EQ(runtime.windowSizeReassertDueInMillis(start + 3'000'001), std::nullopt);
    EXPECT_EQ(runtime.reassertGroup, 77u);
}

TEST(WindowSize, ASizeRecordedBeforeLaunchReachesTheChild)
{
    RuntimeFixture fixture(80, 24);
    fixture.runtime.setWindowSize(100, 30, 800, 600);
    // The child asks once launch has returned, when the size has been applied.
    ASSERT_TRUE(fixture.runtime.launch(shellCommand("read line; stty size"), {}));
    // The child blocks in read until this newline arrives, so stty runs only after launch has
    // returned.
    fixture.runtime.sendInputBytes("\n");
    ASSERT_TRUE(drainUntilClosed(fixture.runtime, fixture.host).closed);
    bool found = false;
    for (int row = 0; row < 24; ++row)
        found = found || fixture.row(row) == "30 100";
    // stty prints rows before columns. The text may stand on any row, because the echoed newline
    // can move the output down. The grid itself keeps its 24 rows, since only the window size was
    // set.
    EXPECT_TRUE(found) << fixture.row(0) << "|" << fixture.row(1);
    EXPECT_EQ(fixture.runtime.windowSizesApplied.load(), 1u);
}
