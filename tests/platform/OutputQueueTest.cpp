/*
 * Drives the output queue with a scripted sink and checks which bytes were written, which stay
 * queued, and how they are split into runs. A run is an owner and a byte count, and owner 0 stands
 * for bytes without an owner. Most tests first fill a queue behind a sink that takes nothing, then
 * write, discard, repair or copy, and compare both the remaining text and the runs. The two must
 * agree: the run lengths add up to the unwritten bytes, and neighbouring runs have different
 * owners.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ByteSpans.h"
#include "platform/OutputQueue.h"

using namespace Halcyrune::PAL;
using PlatformTesting::bytesOf;

namespace {

std::string textOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A sink that takes at most `budget` bytes per call (-1: everything) and records what it took.
struct RecordingSink {
    // The budget is used up across calls. With 3, a 10-byte write takes 3 and the next takes 0,
    // until a test sets it again; a negative budget is never reduced.
    std::int64_t budget = -1;
    // Only a negative value has an effect: it is returned as the error before any byte is taken,
    // though the call is still counted.
    std::int32_t failWith = 0;
    std::string taken;
    int calls = 0;

    static std::int32_t write(void* context, std::span<const std::uint8_t> bytes)
    {
        auto& sink = *static_cast<RecordingSink*>(context);
        ++sink.calls;
        if (sink.failWith < 0)
            return sink.failWith;
        std::size_t count = bytes.size();
        if (sink.budget >= 0) {
            count = std::min<std::size_t>(count, static_cast<std::size_t>(sink.budget));
            sink.budget -= static_cast<std::int64_t>(count);
        }
        sink.taken.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        return static_cast<std::int32_t>(count);
    }
};

std::vector<std::pair<std::uint64_t, std::uint64_t>> runsOf(const OutputQueue& queue)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result;
    for (std::uint64_t i = 0; i < queue.runCount; ++i)
        result.emplace_back(queue.runs[i].owner, queue.runs[i].length);
    return result;
}

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Owners are nonzero because the queue refuses 0 as an owner.
constexpr std::uint64_t A = 0xA, B = 0xB, C = 0xC;

// Queues owned bytes behind a blocked sink.
void queueOwned(OutputQueue& queue, std::uint64_t owner, std::string_view text)
{
    // A budget of 0 makes the sink return 0, which is no error, so the whole text stays queued. A
    // failed assertion here leaves only this helper, and the calling test goes on.
    RecordingSink blocked{0};
    ASSERT_EQ(queue.submitOwned(owner, bytesOf(text), &RecordingSink::write, &blocked), 0);
}

} // namespace

// With nothing queued, the bytes go straight to the sink, and the buffer is allocated only when
// something is left over.
TEST(OutputQueue, SubmitThatIsTakenWholeQueuesAndAllocatesNothing)
{
    OutputQueue queue;
    RecordingSink sink;
    EXPECT_EQ(queue.submit(bytesOf("hello"), &RecordingSink::write, &sink), 0);
    EXPECT_EQ(sink.taken, "hello");
    EXPECT_EQ(queue.buffer, nullptr);
    EXPECT_EQ(queue.capacity, 0u);
    EXPECT_EQ(queue.runCount, 0u);
}

TEST(OutputQueue, PartialSinkQueuesRemainderAndLaterSubmitsFollowInOrder)
{
    OutputQueue queue;
    // The sink takes 3 of 10 bytes, which leaves an unowned run of 7. The next 2 bytes have to
    // wait behind them and join that run, giving 9.
    RecordingSink sink{3};
    EXPECT_EQ(queue.submit(bytesOf("0123456789"), &RecordingSink::write, &sink), 0);
    EXPECT_EQ(sink.taken, "012");
    EXPECT_EQ(runsOf(queue), (Runs{{0, 7}}));

    EXPECT_EQ(queue.submit(bytesOf("ab"), &RecordingSink::write, &sink), 0);
    EXPECT_EQ(sink.taken, "012");
    EXPECT_EQ(textOf(queue.unwritten()), "3456789ab");

    // Draining with a budget of 4 leaves 9 - 4 = 5 bytes in the run.
    sink.budget = 4;
    EXPECT_EQ(queue.drain(&RecordingSink::write, &sink), 0);
    EXPECT_EQ(runsOf(queue), (Runs{{0, 5}}));
    sink.budget = -1;
    EXPECT_EQ(queue.flush(&RecordingSink::write, &sink), 0);
    EXPECT_EQ(sink.taken, "0123456789ab");
    EXPECT_EQ(queue.unwrittenBytes(), 0u);
    // Once everything is written the positions go back to the start of the buffer.
    EXPECT_EQ(queue.writePosition, 0u);
    EXPECT_EQ(queue.runCount, 0u);
}

TEST(OutputQueue, OwnedRunsMergeForOneOwnerAndAlternateOtherwise)
{
    OutputQueue queue;
    queueOwned(queue, A, "aa");
    queueOwned(queue, A, "aaa");
    EXPECT_EQ(runsOf(queue), (Runs{{A, 5}}));
    queueOwned(queue, B, "b");
    // Only neighbouring runs merge. This byte comes after B's, so it opens a second run for A,
    // because joining it to the first would change the output order. The pending count for A adds
    // both runs, 5 + 1 = 6.
    queueOwned(queue, A, "a");
    EXPECT_EQ(runsOf(queue), (Runs{{A, 5}, {B, 1}, {A, 1}}));
    EXPECT_EQ(queue.pendingBytes(A), 6u);
    EXPECT_EQ(queue.pendingBytes(B), 1u);
    EXPECT_EQ(queue.pendingBytes(0), 0u);
}

TEST(OutputQueue, OwnedSubmitsAlwaysGoThroughTheQueue)
{
    OutputQueue queue;
    RecordingSink sink{4};
    // The sink takes 4 of the 6 bytes at once, and the remaining 2 keep their owner.
    EXPECT_EQ(queue.submitOwned(A, bytesOf("abcdef"), &RecordingSink::write, &sink), 0);
    EXPECT_EQ(sink.taken, "abcd");
    EXPECT_EQ(runsOf(queue), (Runs{{A, 2}}));
    EXPECT_EQ(queue.submitOwned(0, bytesOf("x"), &RecordingSink::write, &sink), OutputQueue::OutputQueueNoOwner);
    EXPECT_EQ(queue.reserveOwned(0, 1), OutputQueue::OutputQueueNoOwner);
    EXPECT_EQ(queue.reserveOwned(A, 1), 0);
}

TEST(OutputQueue, RunLimitRefusesOnlyANewRun)
{
    OutputQueue queue;
    // Alternating owners stop the runs from merging, so each one-byte submit uses up a run.
    for (std::size_t i = 0; i < OutputQueue::maximumRuns; ++i)
        queueOwned(queue, i % 2 ? B : A, "x");
    ASSERT_EQ(queue.runCount, 128u);
    const std::uint64_t lastOwner = queue.runs[127].owner;
    RecordingSink blocked{0};
    // The last run belongs to B, as 127 is odd, so these 2 bytes extend it from 1 to 3 and need no
    // new run. Bytes for C or without an owner would need run 129 and are refused without changing
    // the queue, which leaves 128 + 2 = 130 bytes.
    EXPECT_EQ(queue.submitOwned(lastOwner, bytesOf("yy"), &RecordingSink::write, &blocked), 0);
    EXPECT_EQ(queue.runs[127].length, 3u);
    EXPECT_EQ(queue.submitOwned(C, bytesOf("z"), &RecordingSink::write, &blocked), OutputQueue::OutputQueueFull);
    EXPECT_EQ(queue.submit(bytesOf("z"), &RecordingSink::write, &blocked), OutputQueue::OutputQueueFull);
    EXPECT_EQ(queue.runCount, 128u);
    EXPECT_EQ(queue.unwrittenBytes(), 130u);
}

TEST(OutputQueue, SizeLimitIsThirtyTwoMebibytesOfUnwrittenBytes)
{
    OutputQueue queue;
    EXPECT_FALSE(queue.reserve(OutputQueue::maximumBytes + 1, 0));
    EXPECT_EQ(queue.buffer, nullptr);
    // Filling to 10 bytes below the limit tests the exact edge: 10 more still fit and 11 do not.
    // The capacity ends at the limit itself, not beyond it.
    std::vector<std::uint8_t> big(OutputQueue::maximumBytes - 10, 'x');
    ASSERT_TRUE(queue.append(big, 0));
    EXPECT_TRUE(queue.reserve(10, 0));
    EXPECT_FALSE(queue.reserve(11, 0));
    EXPECT_EQ(queue.capacity, OutputQueue::maximumBytes);
}

TEST(OutputQueue, SinkErrorKeepsBytesQueued)
{
    OutputQueue queue;
    queueOwned(queue, A, "abc");
    RecordingSink failing;
    failing.failWith = -7;
    EXPECT_EQ(queue.flush(&RecordingSink::write, &failing), -7);
    EXPECT_EQ(textOf(queue.unwritten()), "abc");
    // With older bytes waiting, the new byte is queued first and the error comes from writing the
    // queue. The caller sees -7 although the byte was kept, so sending it again would duplicate
    // it.
    EXPECT_EQ(queue.submit(bytesOf("d"), &RecordingSink::write, &failing), -7);
    EXPECT_EQ(textOf(queue.unwritten()), "abcd");

    OutputQueue idle;
    // With an empty queue the write is tried directly, and on an error nothing is kept. The same
    // return value therefore means here that the bytes were not queued.
    EXPECT_EQ(idle.submit(bytesOf("abc"), &RecordingSink::write, &failing), -7);
    EXPECT_EQ(idle.unwrittenBytes(), 0u);
}

TEST(OutputQueue, DiscardPendingKeepsOtherOwnersInOrder)
{
    OutputQueue queue;
    queueOwned(queue, A, "aaa");
    queueOwned(queue, B, "bbbb");
    queueOwned(queue, A, "AAAAA");
    // Removing B's 4 bytes makes the two runs of A neighbours, so they merge into 3 + 5 = 8. Owner
    // 0 and an owner with nothing queued both give 0.
    EXPECT_EQ(queue.discardPending(B), 4u);
    EXPECT_EQ(runsOf(queue), (Runs{{A, 8}}));
    EXPECT_EQ(textOf(queue.unwritten()), "aaaAAAAA");
    EXPECT_EQ(queue.readPosition, 0u);
    EXPECT_EQ(queue.discardPending(0), 0u);
    EXPECT_EQ(queue.discardPending(C), 0u);
}

TEST(OutputQueue, DiscardAfterPartialWriteMovesBytesDown)
{
    OutputQueue queue;
    queueOwned(queue, A, "aaaa");
    queueOwned(queue, B, "bb");
    queueOwned(queue, C, "cc");
    // Writing 3 of A's 4 bytes shortens the first run to 1, so a discard has to work from the
    // unwritten part and not from the start of the buffer.
    RecordingSink sink{3};
    queue.flush(&RecordingSink::write, &sink);
    EXPECT_EQ(runsOf(queue), (Runs{{A, 1}, {B, 2}, {C, 2}}));
    EXPECT_EQ(queue.discardPending(B), 2u);
    EXPECT_EQ(textOf(queue.unwritten()), "acc");
    EXPECT_EQ(runsOf(queue), (Runs{{A, 1}, {C, 2}}));
}

TEST(OutputQueue, RepairPendingReplacesAtTheOwnersFirstRun)
{
    OutputQueue queue;
    queueOwned(queue, A, "aaa");
    queueOwned(queue, B, "bbbb");
    queueOwned(queue, C, "c");
    queueOwned(queue, B, "BB");
    // Both runs of B go, 4 and 2 bytes, and the replacement stands where the first one was. It is
    // queued without an owner, so a later discard or repair for B does not touch it.
    EXPECT_TRUE(queue.repairPending(B, bytesOf("rr")));
    EXPECT_EQ(runsOf(queue), (Runs{{A, 3}, {0, 2}, {C, 1}}));
    EXPECT_EQ(textOf(queue.unwritten()), "aaarrc");
    EXPECT_EQ(queue.pendingBytes(B), 0u);

    // A refused repair leaves the queue as it was. This replacement has 13 bytes, while the cases
    // of the next test include an accepted one of 12.
    EXPECT_FALSE(queue.repairPending(A, bytesOf("0123456789abc")));
    EXPECT_FALSE(queue.repairPending(0, bytesOf("x")));
    EXPECT_EQ(textOf(queue.unwritten()), "aaarrc");
}

TEST(OutputQueue, RepairPendingCases)
{
    struct Case {
        const char* name;
        std::uint64_t owner;
        std::string replacement;
        std::string expectedBytes;
        Runs expectedRuns;
    };
    const Case cases[] = {
        {"owner with nothing queued appends", C, "xy", "aaabbxy", {{A, 3}, {B, 2}, {0, 2}}},
        {"empty replacement just drops", A, "", "bb", {{B, 2}}},
        {"replacement grows the queue", B, "0123456789ab", "aaa0123456789ab", {{A, 3}, {0, 12}}},
        {"owner with nothing and empty replacement", C, "", "aaabb", {{A, 3}, {B, 2}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs a new queue, as a repair changes the runs. It starts with 3 bytes of A
        // followed by 2 of B.
        OutputQueue queue;
        queueOwned(queue, A, "aaa");
        queueOwned(queue, B, "bb");
        EXPECT_TRUE(queue.repairPending(testCase.owner, bytesOf(testCase.replacement)));
        EXPECT_EQ(textOf(queue.unwritten()), testCase.expectedBytes);
        EXPECT_EQ(runsOf(queue), testCase.expectedRuns);
    }
}

TEST(OutputQueue, RepairMergesNeighboursOfTheDroppedRun)
{
    OutputQueue queue;
    queueOwned(queue, A, "aa");
    queueOwned(queue, B, "b");
    queueOwned(queue, A, "AA");
    // An empty replacement leaves a gap between two runs of A, which must close into one run of 4.
    EXPECT_TRUE(queue.repairPending(B, {}));
    EXPECT_EQ(runsOf(queue), (Runs{{A, 4}}));

    OutputQueue unowned;
    RecordingSink blocked{0};
    unowned.submit(bytesOf("uu"), &RecordingSink::write, &blocked);
    queueOwned(unowned, B, "b");
    // The replacement has no owner, so it joins the unowned run before it: 2 + 1 = 3.
    EXPECT_TRUE(unowned.repairPending(B, bytesOf("r")));
    EXPECT_EQ(runsOf(unowned), (Runs{{0, 3}}));
    EXPECT_EQ(textOf(unowned.unwritten()), "uur");
}

TEST(OutputQueue, CopyAndRestoreUnwritten)
{
    OutputQueue queue;
    queueOwned(queue, A, "aaa");
    queueOwned(queue, B, "bb");
    auto copy = queue.copyUnwritten();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->length, 5u);
    EXPECT_EQ(copy->runCount, 2u);

    // Restoring works only into an empty queue. The refusal must leave the copy intact so that it
    // can still be used elsewhere.
    EXPECT_FALSE(queue.restoreUnwritten(*copy));
    EXPECT_EQ(copy->length, 5u);
    EXPECT_EQ(queue.unwrittenBytes(), 5u);

    OutputQueue fresh;
    OutputQueue::Unwritten moved = std::move(*copy);
    // Moving hands over the bytes and resets the source to empty, so it is valid to read it here.
    // A successful restore empties its argument in the same way.
    EXPECT_EQ(copy->length, 0u);
    EXPECT_EQ(copy->bytes, nullptr);
    EXPECT_TRUE(fresh.restoreUnwritten(moved));
    EXPECT_EQ(moved.length, 0u);
    EXPECT_EQ(moved.bytes, nullptr);
    EXPECT_EQ(textOf(fresh.unwritten()), "aaabb");
    EXPECT_EQ(runsOf(fresh), (Runs{{A, 3}, {B, 2}}));
    // The discard shows that the owners came back along with the bytes.
    EXPECT_EQ(fresh.discardPending(A), 3u);
    EXPECT_EQ(textOf(fresh.unwritten()), "bb");
}

TEST(OutputQueue, CopyOfRefusesRunsThatDoNotDescribeTheBytes)
{
    using Run = OutputQueue::Run;
    const auto bytes = bytesOf("abcdef");
    struct Case {
        const char* name;
        std::vector<Run> runs;
        bool valid;
    };
    // The runs must add up to exactly 6 bytes, none may be empty, and neighbours must differ in
    // owner.
    const Case cases[] = {
        {"exact", {{A, 2}, {B, 4}}, true},
        {"short", {{A, 2}, {B, 3}}, false},
        {"long", {{A, 2}, {B, 5}}, false},
        {"same owner adjacent", {{A, 2}, {A, 4}}, false},
        {"empty run", {{A, 0}, {B, 6}}, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(OutputQueue::Unwritten::copyOf(bytes, testCase.runs).has_value(), testCase.valid);
    }
    auto empty = OutputQueue::Unwritten::copyOf({}, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->bytes, nullptr);

    // 129 one-byte runs with alternating owners match the 129 bytes, so only the limit of 128 runs
    // can cause the refusal.
    std::vector<Run> tooMany(129, Run{0, 1});
    for (std::size_t i = 0; i < tooMany.size(); ++i)
        tooMany[i].owner = i % 2;
    std::vector<std::uint8_t> many(129, 'x');
    EXPECT_FALSE(OutputQueue::Unwritten::copyOf(many, tooMany).has_value());
}

TEST(OutputQueue, RestoreRefusesAHandMadeCopyThatLies)
{
    OutputQueue::Unwritten lying;
    lying.length = 4;
    lying.runCount = 1;
    // The run claims 9 bytes while the copy's length is 4. Restoring checks the two against each
    // other and leaves the queue empty.
    lying.runs[0] = {A, 9};
    OutputQueue queue;
    EXPECT_FALSE(queue.restoreUnwritten(lying));
    EXPECT_EQ(queue.unwrittenBytes(), 0u);
}
