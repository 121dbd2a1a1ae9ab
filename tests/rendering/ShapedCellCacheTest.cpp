#include <gtest/gtest.h>

#include "rendering/ShapedCellCache.h"
#include "text/AllocationRefusal.h"

#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Rendering;

namespace {

using Words = std::vector<std::uint32_t>;
using Answers = std::vector<ShapedCell>;

// The key of run n: its text with a word of context.
Words run(std::uint32_t n)
{
    return {'-', '>', n, 0x20};
}

// Answers that tell their run apart.
Answers answersFor(std::uint32_t n, int count = 2)
{
    Answers answers;
    for (int cell = 0; cell < count; ++cell)
        answers.push_back({1000 * n + std::uint32_t(cell), 0.25f * float(cell), std::uint8_t(cell == 0)});
    return answers;
}

Answers copy(std::span<const ShapedCell> cells)
{
    return {cells.begin(), cells.end()};
}

// Single-word keys whose hashes share their low 13 bits: the same home in the long-term store.
std::vector<std::uint32_t> wordsWithKeptHome(std::uint32_t home, int count)
{
    std::vector<std::uint32_t> words;
    for (std::uint32_t word = 1; int(words.size()) < count; ++word) {
        const std::uint32_t key[] = {word};
        if ((ShapedCellCache::hashKey(key, 0) & (ShapedCellCache::keptIndexLength - 1)) == home)
            words.push_back(word);
    }
    return words;
}

} // namespace

TEST(ShapedCellCache, AnswersAreCarriedForwardWhileUsedAndParkedWhenAFramePassesWithoutThem)
{
    ShapedCellCache cache;
    EXPECT_TRUE(cache.lookup(run(1), 0).empty());
    EXPECT_EQ(cache.lookup(run(1), 0).data(), nullptr);
    cache.publish(run(1), 0, answersFor(1));
    EXPECT_EQ(copy(cache.lookup(run(1), 0)), answersFor(1));

    for (int frame = 2; frame <= 4; ++frame) {
        cache.endFrame();
        // Found in the previous frame and copied into this one, which then answers on its own.
        EXPECT_EQ(copy(cache.lookup(run(1), 0)), answersFor(1)) << "frame " << frame;
        EXPECT_EQ(copy(cache.publish(run(1), 0, answersFor(9))), answersFor(1)) << "frame " << frame;
        EXPECT_EQ(cache.keptLive(), 0u);
    }

    cache.endFrame(); // a frame without the run
    cache.endFrame();
    EXPECT_EQ(cache.keptLive(), 1u);
    EXPECT_EQ(copy(cache.lookup(run(1), 0)), answersFor(1));
    EXPECT_EQ(cache.keptLive(), 0u);
    EXPECT_EQ(copy(cache.publish(run(1), 0, answersFor(9))), answersFor(1));
}

TEST(ShapedCellCache, KeysDifferByEveryWordTheirLengthAndTheExtraKey)
{
    ShapedCellCache cache;
    struct Case {
        Words words;
        std::uint32_t extra;
    };
    const Case cases[] = {
        {{'=', '='}, 0}, {{'=', '=', '='}, 0}, {{'=', '='}, 1}, {{'=', '!'}, 0}, {{'!', '='}, 0}, {{}, 0}, {{}, 7},
    };
    for (std::uint32_t n = 0; n < std::size(cases); ++n)
        cache.publish(cases[n].words, cases[n].extra, answersFor(n + 1, int(n % 3) + 1));
    for (int frame = 0; frame < 3; ++frame) {
        for (std::uint32_t n = 0; n < std::size(cases); ++n)
            EXPECT_EQ(copy(cache.lookup(cases[n].words, cases[n].extra)), answersFor(n + 1, int(n % 3) + 1))
                << "case " << n << ", frame " << frame;
        cache.endFrame();
        cache.endFrame(); // parked, then brought back by the next round of lookups
    }
}

TEST(ShapedCellCache, AnEmptyAnswerRecordsThatTheRunWasShaped)
{
    ShapedCellCache cache;
    EXPECT_FALSE(cache.holdsNoAnswer(run(3), 0));
    auto stored = cache.publish(run(3), 0, {});
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(cache.holdsNoAnswer(run(3), 0));
    EXPECT_FALSE(cache.holdsNoAnswer(run(3), 1));
    EXPECT_TRUE(cache.lookup(run(3), 0).empty());
    // A later non-empty answer does not replace it within the frame.
    EXPECT_TRUE(cache.publish(run(3), 0, answersFor(3)).empty());

    cache.publish(run(4), 0, answersFor(4));
    EXPECT_FALSE(cache.holdsNoAnswer(run(4), 0));

    // Only the current frame counts, until a lookup brings the entry into it.
    cache.endFrame();
    EXPECT_FALSE(cache.holdsNoAnswer(run(3), 0));
    EXPECT_TRUE(cache.lookup(run(3), 0).empty());
    EXPECT_TRUE(cache.holdsNoAnswer(run(3), 0));
    cache.endFrame();
    cache.endFrame();
    cache.lookup(run(3), 0); // from the long-term store
    EXPECT_TRUE(cache.holdsNoAnswer(run(3), 0));
}

TEST(ShapedCellCache, AnswersTakenFromTheCacheCanBePublishedUnderAnotherKey)
{
    // The answer list is full to its capacity, so storing the copy moves the list it is read from.
    ShapedCellCache cache;
    cache.publish(run(1), 0, answersFor(1, 16));
    auto held = cache.lookup(run(1), 0);
    EXPECT_EQ(copy(cache.publish(run(2), 0, held)), answersFor(1, 16));
    EXPECT_EQ(copy(cache.lookup(run(1), 0)), answersFor(1, 16));
}

TEST(ShapedCellCache, TwoFrameEndsWithoutLookupsParkEveryAnswerOfTheOlderFrame)
{
    // More entries than the smallest index holds, so the index is rebuilt as it fills.
    ShapedCellCache cache;
    for (std::uint32_t n = 0; n < 1500; ++n)
        cache.publish(run(n), 0, answersFor(n, 1 + int(n % 16)));
    for (std::uint32_t n = 0; n < 1500; ++n)
        ASSERT_EQ(copy(cache.lookup(run(n), 0)), answersFor(n, 1 + int(n % 16))) << n;
    cache.endFrame();
    cache.endFrame();
    EXPECT_EQ(cache.keptLive(), 1500u);
    for (std::uint32_t n = 0; n < 1500; ++n)
        ASSERT_EQ(copy(cache.lookup(run(n), 0)), answersFor(n, 1 + int(n % 16))) << n;
    EXPECT_EQ(cache.keptLive(), 0u);
}

TEST(ShapedCellCache, TheLongTermStoreDropsItsOldestAnswerWhenFull)
{
    ShapedCellCache cache;
    const std::uint32_t parked = ShapedCellCache::keptCapacity + 1;
    for (std::uint32_t n = 0; n < parked; ++n)
        cache.publish(run(n), 0, answersFor(n));
    cache.endFrame();
    cache.endFrame();
    EXPECT_EQ(cache.keptLive(), ShapedCellCache::keptCapacity);
    EXPECT_TRUE(cache.lookup(run(0), 0).empty());
    EXPECT_EQ(copy(cache.lookup(run(1), 0)), answersFor(1));
    EXPECT_EQ(copy(cache.lookup(run(parked - 1), 0)), answersFor(parked - 1));
    EXPECT_EQ(cache.keptLive(), ShapedCellCache::keptCapacity - 2);
}

TEST(ShapedCellCache, AnswersTooLargeForTheLongTermStoreAreShapedAgain)
{
    struct Case {
        std::size_t words;
        int answers;
        bool kept;
    };
    const Case cases[] = {
        {ShapedCellCache::keptKeyWords, int(ShapedCellCache::keptAnswers), true},
        {ShapedCellCache::keptKeyWords + 1, 1, false},
        {4, int(ShapedCellCache::keptAnswers) + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.words << " words, " << c.answers << " answers");
        ShapedCellCache cache;
        Words words(c.words, 'x');
        cache.publish(words, 0, answersFor(5, c.answers));
        cache.endFrame();
        EXPECT_EQ(copy(cache.lookup(words, 0)), answersFor(5, c.answers)); // the previous frame holds any size
        cache.endFrame();
        cache.endFrame();
        EXPECT_EQ(cache.lookup(words, 0).size(), c.kept ? std::size_t(c.answers) : 0u);
    }
}

TEST(ShapedCellCache, LeavingTheLongTermStoreKeepsTheRestOfAProbeChainFindable)
{
    ShapedCellCache cache;
    const std::vector<std::uint32_t> words = wordsWithKeptHome(ShapedCellCache::keptIndexLength - 2, 5);
    for (std::uint32_t word : words) {
        const std::uint32_t key[] = {word};
        cache.publish(key, 0, answersFor(word));
    }
    cache.endFrame();
    cache.endFrame();
    ASSERT_EQ(cache.keptLive(), 5u);
    for (int n : {2, 0, 4, 1, 3}) {
        const std::uint32_t key[] = {words[n]};
        EXPECT_EQ(copy(cache.lookup(key, 0)), answersFor(words[n])) << "word " << words[n];
    }
    EXPECT_EQ(cache.keptLive(), 0u);

    // Records freed by those lookups are taken again.
    cache.endFrame();
    cache.endFrame();
    EXPECT_EQ(cache.keptLive(), 5u);
    for (std::uint32_t word : words) {
        const std::uint32_t key[] = {word};
        EXPECT_EQ(copy(cache.lookup(key, 0)), answersFor(word));
    }
}

TEST(ShapedCellCache, SteadyFramesAllocateNothingAndRefusedStorageLosesNoAnswer)
{
    ShapedCellCache cache;
    for (std::uint32_t n = 0; n < 300; ++n)
        cache.publish(run(n), 0, answersFor(n, 3));
    cache.endFrame();
    for (int frame = 0; frame < 2; ++frame) {
        for (std::uint32_t n = 0; n < 300; ++n)
            cache.lookup(run(n), 0);
        cache.endFrame();
    }
    // Park one run, so that the long-term store exists before the refusal starts.
    cache.endFrame();
    cache.lookup(run(0), 0);

    Halcyrune::Testing::AllocationRefusal refuse;
    for (int frame = 0; frame < 3; ++frame) {
        for (std::uint32_t n = 0; n < 300; ++n)
            ASSERT_EQ(copy(cache.lookup(run(n), 0)), answersFor(n, 3)) << "frame " << frame << ", run " << n;
        cache.endFrame();
        // An answer that could not be carried forward would have been parked by the frame end.
        EXPECT_EQ(cache.keptLive(), 0u) << "frame " << frame;
    }
    // The lists are full to their capacity by now: a new run cannot be stored, but its answers come back.
    Answers more = answersFor(7000, 16);
    for (std::uint32_t n = 7000; n < 7400; ++n)
        EXPECT_EQ(copy(cache.publish(run(n), 0, more)), more);
}
