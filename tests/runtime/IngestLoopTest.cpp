#include <gtest/gtest.h>

#include "SessionTestSupport.h"

#include "runtime/IngestDuties.h"
#include "runtime/IngestLoop.h"
#include "runtime/TerminalAccess.h"
#include "screen/RowSpace.h"
#include "vt/BytePipeline.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace Halcyrune;
using namespace Halcyrune::Testing;
using Runtime::DutyDue;
using Runtime::IdleSampling;
using Runtime::TerminalSession;

namespace {

// Every history and screen row of the primary buffer, with its wrap mark.
std::vector<std::string> primaryRows(Terminal& terminal)
{
    std::vector<std::string> rows;
    const Screen::RowSpace space = Screen::makeRowSpace(terminal, Screen::Buffer::primary);
    for (int row = 0; row < space.size(); ++row) {
        const Screen::RowSpace::Row cells = space.cellsOf(row);
        std::string text;
        for (int column = 0; column < cells.extent; ++column)
            Unicode::appendUTF8(text, cells.cells[column].codePoint == 0 ? U' ' : cells.cells[column].codePoint);
        if (space.isWrapped(row))
            text += '\\';
        rows.push_back(std::move(text));
    }
    return rows;
}

// Numbered words without a line end, about size bytes.
std::string numberedWords(std::size_t size)
{
    std::string text;
    text.reserve(size + 16);
    for (std::uint64_t word = 0; text.size() < size; ++word)
        text += "word" + std::to_string(word) + ' ';
    text.resize(size);
    return text;
}

class FloodTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            ::unsetenv("HALCYRUNE_SWIFT_FLOOD");
        else
            ::setenv("HALCYRUNE_SWIFT_FLOOD", "0", 1);
    }
    void TearDown() override { ::unsetenv("HALCYRUNE_SWIFT_FLOOD"); }
};

} // namespace

// A child that writes megabytes at once: every byte is parsed once and in order, through the flood
// pipeline when it is on and by repeated passes when it is off.
TEST_P(FloodTest, EveryByteOfAFloodIsParsedOnceInOrder)
{
    const bool flood = GetParam();
    char pattern[] = "/tmp/halcyrune-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/words";
    const std::string words = numberedWords(8u << 20);
    std::ofstream(path, std::ios::binary) << words;

    // Whether a pass fills its budget, and so hands over to the flood reader, depends on how fast the
    // child is scheduled: with the flood on, a few runs make sure one of them took that road.
    const auto run = [&]() -> std::uint64_t {
        constexpr std::uint32_t columns = 80;
        constexpr std::uint32_t rows = 24;
        SessionHarness harness(columns, rows);
        harness.listen();
        if (!harness.launch("exec cat " + path)) {
            ADD_FAILURE() << "harness.launch(\"exec cat \" + path) failed";
            return 0;
        }
        if (!harness.session->startIngest()) {
            ADD_FAILURE() << "harness.session->startIngest() failed";
            return 0;
        }
        if (!harness.waitForBits(TerminalSession::closedBit)) {
            ADD_FAILURE() << "harness.waitForBits(TerminalSession::closedBit) failed";
            return 0;
        }
        EXPECT_EQ(harness.session->bytesParsed(), words.size());
        const std::uint64_t pipelines = harness.session->ingest().floodPipelines.load();
        if (!flood) {
            EXPECT_EQ(pipelines, 0u);
        }

        std::unique_ptr<Terminal> fresh =
            Runtime::TerminalAccess::makeTerminal(columns, rows, Modes::ReflowMode::keepLines, false);
        VT::processBytes(fresh.get(), words);
        VT::processBytes(fresh.get(), "\r\n[Process exited]\r\n");
        const std::vector<std::string> expected = primaryRows(*fresh);
        std::vector<std::string> got;
        {
            TerminalSession::ModelReadScope scope(*harness.session);
            got = primaryRows(*harness.session->terminal());
        }
        EXPECT_EQ(got.size(), expected.size());
        if (got.size() != expected.size())
            return pipelines;
        std::size_t differing = 0;
        for (std::size_t row = 0; row < got.size(); ++row)
            if (got[row] != expected[row] && differing++ < 3)
                ADD_FAILURE() << "row " << row << ": " << got[row] << " instead of " << expected[row];
        EXPECT_EQ(differing, 0u);
        return pipelines;
    };
    std::uint64_t pipelines = run();
    for (int attempt = 1; flood && pipelines == 0 && attempt < 5 && !HasFailure(); ++attempt)
        pipelines = run();
    if (flood) {
        EXPECT_GT(pipelines, 0u);
    }
    std::remove(path.c_str());
    ::rmdir(pattern);
}

INSTANTIATE_TEST_SUITE_P(SwiftFlood, FloodTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

namespace {

// An ingest loop of its own over a runtime that `cat`s a file, counting what reaches the main loop.
struct CountingIngest final : Runtime::IngestListener {
    void passOutcome(const Runtime::DrainOutcome& outcome, std::uint32_t) override
    {
        ++reports;
        if (outcome.bytes > 0)
            ++outputReports;
        if (outcome.closed)
            closed = true;
    }
    void outputArrived() override
    {
        if (signals == 1)
            reportsAtSecondSignal = outputReports.load();
        ++signals;
    }

    std::atomic<int> reports {0};
    std::atomic<int> outputReports {0}; // reports of passes that read something
    std::atomic<int> signals {0};
    std::atomic<int> reportsAtSecondSignal {-1}; // output reports heard before the second signal
    std::atomic<bool> closed {false};
};

} // namespace

// While the reader keeps the ring full, a flood pass runs on past the observer's spacing: the main
// loop is woken from inside it, not only by the report at its end. The spacing is cut to a microsecond
// so that every pass outlasts it, however fast the machine parses.
TEST(IngestLoop, AFloodPassWakesTheMainLoopBeforeItEnds)
{
    ::unsetenv("HALCYRUNE_SWIFT_FLOOD");
    char pattern[] = "/tmp/halcyrune-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/words";
    std::ofstream(path, std::ios::binary) << numberedWords(8u << 20);

    std::uint64_t pipelines = 0;
    for (int attempt = 0; attempt < 5 && pipelines == 0 && !HasFailure(); ++attempt) {
        RuntimeFixture fixture;
        ASSERT_TRUE(fixture.runtime.launch(shellCommand("exec cat " + path), {}));
        CountingIngest counts;
        Runtime::IngestLoop loop;
        loop.runtime = &fixture.runtime;
        loop.host = &fixture.host;
        loop.observerIntervalMicroseconds = 1;
        loop.listener = &counts;
        ASSERT_TRUE(loop.start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!counts.closed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        loop.stop();
        ASSERT_TRUE(counts.closed);
        pipelines = loop.floodPipelines.load();
        if (pipelines == 0)
            continue;
        EXPECT_GT(loop.floodOffers.load(), 0u);
        // Each offer is a wake-up of its own; the reports wake the main loop through the observer.
        EXPECT_GE(std::uint64_t(counts.signals.load()), loop.floodOffers.load());
    }
    EXPECT_GT(pipelines, 0u);
    std::remove(path.c_str());
    ::rmdir(pattern);
}

// A short echo wakes the main loop as it is parsed, and again once output has been quiet long enough
// for its frame: the pass's report comes with that frame, not at a wake of its own after it.
TEST(IngestLoop, AnEchoIsReportedWithItsFrame)
{
    RuntimeFixture fixture;
    ASSERT_TRUE(fixture.runtime.launch(shellCommand("printf ab; read line"), {}));
    CountingIngest counts;
    Runtime::IngestLoop loop;
    loop.runtime = &fixture.runtime;
    loop.host = &fixture.host;
    loop.listener = &counts;
    // A spacing that outlasts the test: no report can come from the observer's own schedule.
    loop.observerIntervalMicroseconds = 100'000'000;
    ASSERT_TRUE(loop.start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counts.signals < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.stop();
    ASSERT_GE(counts.signals.load(), 2);
    EXPECT_GE(counts.reportsAtSecondSignal.load(), 1);
}

// A file transfer that starts in the middle of a flood: reading stops at its preamble, and once the
// transfer is dealt with, what followed it is shown exactly once.
TEST(IngestLoop, OutputAfterATransferStartIsKeptUntilItIsResumed)
{
    ::unsetenv("HALCYRUNE_SWIFT_FLOOD");
    char pattern[] = "/tmp/halcyrune-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/output";
    const std::string output = numberedWords(3u << 20) + "**\x18" "B00" + numberedWords(1u << 20) + "the end";
    std::ofstream(path, std::ios::binary) << output;

    constexpr std::uint32_t columns = 80;
    constexpr std::uint32_t rows = 24;
    SessionHarness harness(columns, rows);
    harness.listen();
    ASSERT_TRUE(harness.launch("exec cat " + path));
    harness.session->runtime().setTransferDetection(true);
    ASSERT_TRUE(harness.session->startIngest());
    ASSERT_TRUE(harness.waitForBits(TerminalSession::transferBit));
    EXPECT_TRUE(harness.session->runtime().transferPending);
    EXPECT_EQ(harness.seen & TerminalSession::closedBit, 0u);
    {
        TerminalSession::ModelReadScope scope(*harness.session);
        for (const std::string& row : primaryRows(*harness.session->terminal()))
            EXPECT_EQ(row.find("the end"), std::string::npos);
    }

    harness.session->runtime().resumeAfterTransfer();
    ASSERT_TRUE(harness.waitForBits(TerminalSession::closedBit));
    std::unique_ptr<Terminal> fresh =
        Runtime::TerminalAccess::makeTerminal(columns, rows, Modes::ReflowMode::keepLines, false);
    VT::processBytes(fresh.get(), output);
    VT::processBytes(fresh.get(), "\r\n[Process exited]\r\n");
    TerminalSession::ModelReadScope scope(*harness.session);
    EXPECT_EQ(primaryRows(*harness.session->terminal()), primaryRows(*fresh));
    std::remove(path.c_str());
    ::rmdir(pattern);
}

// The duties' timing, apart from the thread.

namespace {

// A start close to the wrap of the 32-bit microsecond clock: every span below crosses it.
constexpr std::uint32_t dutyClockStart = 0xFFFFFFFFu - 50000u;

constexpr std::uint32_t afterMillis(std::uint32_t millis)
{
    return dutyClockStart + millis * 1000u;
}

} // namespace

TEST(IngestDuties, TheDeadlineIsTheNearestBoundClampedToAWait)
{
    struct Case {
        std::int32_t initial;
        std::vector<DutyDue> bounds;
        std::int32_t timeout;
    };
    const Case cases[] = {
        {-1, {}, -1},
        {-1, {std::nullopt}, -1},
        {-1, {40}, 40},
        {-1, {40, std::nullopt, 7, 30}, 7},
        {25, {40}, 25},
        {25, {3}, 3},
        {-1, {-5}, 0},
        {-1, {std::int64_t {1} << 40}, 1 << 30},
    };
    for (const Case& c : cases) {
        Runtime::DutyDeadline deadline(c.initial);
        for (const DutyDue& bound : c.bounds)
            deadline.lower(bound);
        EXPECT_EQ(deadline.timeout(), c.timeout) << "initial " << c.initial << ", " << c.bounds.size() << " bounds";
    }
}

TEST(IngestDuties, RuntimeDutiesAreDueWhenTheRuntimeSays)
{
    // Cold folding and the quiet look-again.
    EXPECT_EQ(Runtime::coldFoldingDue(false), std::nullopt);
    EXPECT_EQ(Runtime::coldFoldingDue(true), DutyDue {1});
    EXPECT_EQ(Runtime::quietDue(false), std::nullopt);
    EXPECT_EQ(Runtime::quietDue(true), DutyDue {25});

    // A held frame: rounded up to a millisecond, at least 1 and at most 25.
    const std::pair<std::optional<std::uint64_t>, DutyDue> held[] = {
        {std::nullopt, std::nullopt}, {0, 1}, {1, 1}, {1000, 1}, {1001, 2}, {16667, 17}, {24001, 25}, {5000000, 25},
    };
    for (const auto& [micros, due] : held)
        EXPECT_EQ(Runtime::heldFrameDue(micros), due) << (micros ? *micros : -1);

    // The display-idle timer, from sixtieths of a second, rounded up.
    const std::pair<std::optional<Ticks>, DutyDue> idle[] = {
        {std::nullopt, std::nullopt}, {0, 0}, {1, 17}, {3, 50}, {60, 1000}, {600, 10000},
    };
    for (const auto& [ticks, due] : idle)
        EXPECT_EQ(Runtime::displayIdleDue(ticks), due) << (ticks ? static_cast<std::int64_t>(*ticks) : -1);

    // The window size: the nearer of a pending size and a re-assertion.
    EXPECT_EQ(Runtime::windowSizeDue(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(Runtime::windowSizeDue(40, std::nullopt), DutyDue {40});
    EXPECT_EQ(Runtime::windowSizeDue(std::nullopt, 250), DutyDue {250});
    EXPECT_EQ(Runtime::windowSizeDue(40, 12), DutyDue {12});
}

TEST(IngestDuties, TheObserverHearsOfPendingPassesOnceItsSpacingPassed)
{
    constexpr std::uint32_t interval = 4166;
    struct Case {
        bool pending;
        std::uint32_t since;
        DutyDue due;
    };
    const Case cases[] = {
        {false, 0, std::nullopt}, {false, 100000, std::nullopt}, {true, 0, 5},       {true, 166, 5},
        {true, 167, 4},           {true, 4000, 1},              {true, 4165, 1},    {true, 4166, 0},
        {true, 1000000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Runtime::observerReportDue(c.pending, c.since, interval), c.due) << c.pending << " " << c.since;
}

// A burst that begins on an even microsecond is as young as one that begins on an odd one.
TEST(IngestDuties, ABurstIsYoungWhicheverMicrosecondItBeginsOn)
{
    for (std::uint32_t const offset : {0u, 1u}) {
        IdleSampling sampling(dutyClockStart, 7);
        std::uint32_t const now = afterMillis(200) + offset;
        sampling.prepare(8, true, 0, true, now);
        EXPECT_EQ(sampling.treeSettleDue(now), DutyDue {120}) << offset;
        EXPECT_EQ(sampling.dueSample(now), IdleSampling::Sample::none) << offset;
    }
}

TEST(IngestDuties, ATreeBurstIsSampledOnceItSettlesOrHasLastedLongEnough)
{
    IdleSampling sampling(dutyClockStart, 7);
    // Nothing changes: no sample waits.
    sampling.prepare(7, false, 0, true, afterMillis(10));
    EXPECT_EQ(sampling.treeSettleDue(afterMillis(10)), std::nullopt);
    EXPECT_EQ(sampling.dueSample(afterMillis(5000)), IdleSampling::Sample::none);

    // A change at 200 ms: due 120 ms after it, unless the tree changes again.
    sampling.prepare(8, true, 0, true, afterMillis(200));
    EXPECT_EQ(sampling.treeSettleDue(afterMillis(200)), DutyDue {120});
    EXPECT_EQ(sampling.treeSettleDue(afterMillis(300)), DutyDue {20});
    EXPECT_EQ(sampling.dueSample(afterMillis(319)), IdleSampling::Sample::none);
    EXPECT_EQ(sampling.dueSample(afterMillis(320)), IdleSampling::Sample::processes);

    // The tree keeps changing every 100 ms: the burst is sampled 500 ms after it began.
    for (std::uint32_t at = 300; at < 700; at += 100) {
        sampling.prepare(8 + at / 100, true, 0, true, afterMillis(at));
        EXPECT_EQ(sampling.dueSample(afterMillis(at + 99)), IdleSampling::Sample::none) << at;
    }
    sampling.prepare(20, true, 0, true, afterMillis(690));
    EXPECT_EQ(sampling.treeSettleDue(afterMillis(690)), DutyDue {10});
    EXPECT_EQ(sampling.dueSample(afterMillis(700)), IdleSampling::Sample::processes);

    // A sample ends the burst (it takes the change); the next change starts a new one.
    sampling.processesSampled(afterMillis(700));
    sampling.prepare(20, false, 0, true, afterMillis(800));
    sampling.prepare(21, true, 0, true, afterMillis(1000));
    EXPECT_EQ(sampling.treeSettleDue(afterMillis(1000)), DutyDue {120});

    // Right after a sample the spacing holds the next one back, however settled the tree is.
    sampling.processesSampled(afterMillis(1150));
    sampling.prepare(21, true, 0, true, afterMillis(1160));
    EXPECT_EQ(sampling.treeSettleDue(afterMillis(1160)), DutyDue {90});
    EXPECT_EQ(sampling.dueSample(afterMillis(1249)), IdleSampling::Sample::none);
    EXPECT_EQ(sampling.dueSample(afterMillis(1250)), IdleSampling::Sample::processes);

    // The burst ends with the changes: a new one starts afresh.
    sampling.prepare(21, false, 0, true, afterMillis(1400));
    EXPECT_EQ(sampling.dueSample(afterMillis(9000)), IdleSampling::Sample::none);
}

TEST(IngestDuties, TheWalkAndTheDirectoryAreSampledAfterTheirPeriods)
{
    IdleSampling sampling(dutyClockStart, 0);
    // The walk counts from the last sample.
    sampling.prepare(0, false, 2000, false, afterMillis(500));
    EXPECT_EQ(sampling.walkFallbackDue(afterMillis(500)), DutyDue {1500});
    EXPECT_EQ(sampling.dueSample(afterMillis(1999)), IdleSampling::Sample::none);
    EXPECT_EQ(sampling.dueSample(afterMillis(2000)), IdleSampling::Sample::processes);
    sampling.processesSampled(afterMillis(2100));
    EXPECT_EQ(sampling.walkFallbackDue(afterMillis(2600)), DutyDue {1500});
    sampling.prepare(0, false, 0, false, afterMillis(2600));
    EXPECT_EQ(sampling.walkFallbackDue(afterMillis(2600)), std::nullopt);

    // The directory waits for output, then for the output to rest a second.
    sampling.prepare(0, false, 0, true, afterMillis(3000));
    EXPECT_EQ(sampling.directoryIdleDue(afterMillis(3000)), std::nullopt);
    sampling.noteOutput(afterMillis(3000));
    sampling.prepare(0, false, 0, false, afterMillis(3200));
    EXPECT_EQ(sampling.directoryIdleDue(afterMillis(3200)), std::nullopt) << "the directory is not sampled";
    sampling.prepare(0, false, 0, true, afterMillis(3200));
    EXPECT_EQ(sampling.directoryIdleDue(afterMillis(3200)), DutyDue {800});
    EXPECT_EQ(sampling.dueSample(afterMillis(3999)), IdleSampling::Sample::none);
    EXPECT_EQ(sampling.dueSample(afterMillis(4000)), IdleSampling::Sample::directory);
    // A sample that found the directory changed is followed by another at once; one that did not
    // waits for more output.
    sampling.directorySampled(true);
    sampling.prepare(0, false, 0, true, afterMillis(4000));
    EXPECT_EQ(sampling.directoryIdleDue(afterMillis(4000)), DutyDue {0});
    sampling.directorySampled(false);
    sampling.prepare(0, false, 0, true, afterMillis(4000));
    EXPECT_EQ(sampling.directoryIdleDue(afterMillis(4000)), std::nullopt);

    // A due walk goes before a due directory sample.
    sampling.noteOutput(afterMillis(4000));
    sampling.prepare(0, false, 1000, true, afterMillis(4000));
    EXPECT_EQ(sampling.dueSample(afterMillis(5100)), IdleSampling::Sample::processes);
}
