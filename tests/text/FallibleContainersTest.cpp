/*
 * Exercises a vector, a string and a byte buffer that report a failed allocation or an excessive
 * size as a result the caller can test. The cases fix the growth steps, since callers can see the
 * capacities, and check arguments that point into the container's own storage. AllocationRefusal
 * makes allocations fail for the length of a scope, after which the container must still hold its
 * old contents.
 */
#include <gtest/gtest.h>

#include "text/AllocationRefusal.h"
#include "text/ByteBuffer.h"
#include "text/Cell.h"
#include "text/FallibleString.h"
#include "text/FallibleVector.h"

#include <climits>
#include <string>
#include <vector>

using namespace Halcyrune;
using Testing::AllocationRefusal;

namespace {

// An element that owns memory, like the records with strings that the vector relocates by moving.
struct Owning {
    FallibleString name;
    FallibleVector<unsigned> values;
    // Compares by content, so two records with separate storage are equal when their names and
    // values match.
    friend bool operator==(const Owning&, const Owning&) = default;
};

Owning owning(std::string_view name)
{
    Owning record;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(record.name.tryAssign(name));
    // The length of the name is stored as the one value, which lets a test check that both members
    // moved together: "epsilon" goes with 7.
    EXPECT_TRUE(record.values.tryPushBack(static_cast<unsigned>(name.size())));
    return record;
}

struct Big {
    char bytes[16];
};

} // namespace

TEST(FallibleVector, AppendsDoubleFromOneAndResizeIsExact)
{
    FallibleVector<int> vector;
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(vector.tryPushBack(i));
        capacities.push_back(vector.capacity());
    }
    // The capacity after each push: a full vector doubles, so pushes 1, 2, 3, 5 and 9 allocate and
    // the others do not.
    EXPECT_EQ(capacities, (std::vector<std::uint64_t> {1, 2, 4, 4, 8, 8, 8, 8, 16}));

    FallibleVector<int> resized;
    ASSERT_TRUE(resized.tryResize(5));
    EXPECT_EQ(resized.capacity(), 5u);
    for (int value : resized)
        EXPECT_EQ(value, 0);
    ASSERT_TRUE(resized.tryReserve(7));
    EXPECT_EQ(resized.capacity(), 7u);
    // The capacity of 7 leaves room for a sixth element, and the result points at the new element
    // in place.
    auto element = resized.tryEmplaceBack();
    ASSERT_TRUE(element);
    EXPECT_EQ(*element, &resized[5]);
}

TEST(FallibleVector, SelfAppendWhenFullCopiesBeforeTheBlockMoves)
{
    FallibleVector<Cell> cells;
    Cell first = defaultBlankCell;
    first.codePoint = 'A';
    ASSERT_TRUE(cells.tryPushBack(first));
    Cell second = defaultBlankCell;
    second.codePoint = 'B';
    ASSERT_TRUE(cells.tryPushBack(second));
    // The vector must be full here, as otherwise the next push would not move the block and the
    // case would prove nothing.
    ASSERT_EQ(cells.size(), cells.capacity());
    ASSERT_TRUE(cells.tryPushBack(cells[0]));
    EXPECT_EQ(cells[2].codePoint, 'A');

    FallibleVector<Owning> records;
    ASSERT_TRUE(records.tryPushBack(owning("one")));
    ASSERT_TRUE(records.tryPushBack(owning("two")));
    ASSERT_EQ(records.size(), records.capacity());
    ASSERT_TRUE(records.tryPushBack(records[1]));
    EXPECT_EQ(records[2].name.view(), "two");
    ASSERT_TRUE(records.tryPushBack(owning("four")));
    ASSERT_EQ(records.size(), records.capacity());
    // The argument is moved out of the very block being replaced. Its value has to reach index 4
    // before the old storage goes, and the neighbours have to arrive intact.
    ASSERT_TRUE(records.tryPushBack(std::move(records[0])));
    EXPECT_EQ(records[4].name.view(), "one");
    EXPECT_EQ(records[1].name.view(), "two");
    EXPECT_EQ(records[3].name.view(), "four");
}

TEST(FallibleVector, AssignAndErase)
{
    FallibleVector<int> vector;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(vector.tryPushBack(i));
    const auto capacity = vector.capacity();
    // The source range overlaps the destination: elements 2 to 4 move down to the front of the
    // same block.
    ASSERT_TRUE(vector.tryAssign(vector.begin() + 2, vector.begin() + 5));
    EXPECT_EQ(std::vector<int>(vector.begin(), vector.end()), (std::vector<int> {2, 3, 4}));
    ASSERT_TRUE(vector.tryAssign(vector.begin(), vector.begin()));
    EXPECT_EQ(vector.size(), 0u);
    // Assigning an empty range drops the elements and keeps the block.
    EXPECT_EQ(vector.capacity(), capacity);

    const std::vector<int> source {7, 8};
    ASSERT_TRUE(vector.tryAssign(source.begin(), source.end()));
    EXPECT_EQ(vector[0], 7);
    // An empty range removes nothing and returns its own position.
    EXPECT_EQ(vector.erase(vector.begin() + 1, vector.begin() + 1), vector.begin() + 1);
    EXPECT_EQ(vector.size(), 2u);

    FallibleVector<Owning> records;
    for (std::string_view name : {"alpha", "beta", "gamma", "delta", "epsilon"})
        ASSERT_TRUE(records.tryPushBack(owning(name)));
    // The three records behind the gap move down to the front, and the result points at the first
    // one after those erased.
    Owning* next = records.erase(records.begin(), records.begin() + 2);
    EXPECT_EQ(next, records.begin());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name.view(), "gamma");
    EXPECT_EQ(records[1].name.view(), "delta");
    EXPECT_EQ(records[2].name.view(), "epsilon");
    EXPECT_EQ(records[2].values[0], 7u);

    FallibleVector<Owning> copy = records;
    EXPECT_TRUE(copy == records);
    // Changing the copy must leave the original alone, which shows that the strings are copied and
    // not shared.
    ASSERT_TRUE(copy[0].name.tryAssign("other"));
    EXPECT_FALSE(copy == records);
}

TEST(FallibleVector, FailuresLeaveTheVectorAsItWas)
{
    FallibleVector<int> vector;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(vector.tryPushBack(i));
    const int* block = vector.data();
    {
        // The vector is full at 4 of 4, so each call below has to allocate and therefore fails.
        // The refusal ends with this block.
        AllocationRefusal refuse;
        auto pushed = vector.tryPushBack(4);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error(), StorageError::allocationRefused);
        EXPECT_FALSE(vector.tryResize(100));
        const std::vector<int> longer(10, 9);
        EXPECT_FALSE(vector.tryAssign(longer.begin(), longer.end()));
        EXPECT_FALSE(vector.tryEmplaceBack());
    }
    EXPECT_EQ(vector.size(), 4u);
    EXPECT_EQ(vector.capacity(), 4u);
    // The same address shows that the old block was never given up.
    EXPECT_EQ(vector.data(), block);
    EXPECT_EQ(std::vector<int>(vector.begin(), vector.end()), (std::vector<int> {0, 1, 2, 3}));

    FallibleVector<Owning> records;
    ASSERT_TRUE(records.tryPushBack(owning("kept")));
    FallibleVector<Owning> others;
    ASSERT_TRUE(others.tryPushBack(owning("a")));
    ASSERT_TRUE(others.tryPushBack(owning("b")));
    {
        AllocationRefusal refuse;
        // Two records do not fit a capacity of one. The new block has to be obtained before the
        // old record is let go, or "kept" would be lost.
        EXPECT_FALSE(records.tryAssign(others.begin(), others.end()).has_value());
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name.view(), "kept");

    FallibleVector<Big> big;
    // One element above the maximum is reported as a size error, distinct from a refused
    // allocation, and no storage is taken.
    auto tooMany = big.tryReserve(FallibleVector<Big>::maximumSize + 1);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error(), StorageError::sizeLimit);
    EXPECT_EQ(big.capacity(), 0u);
}

TEST(FallibleString, AssignResizeAndCompare)
{
    FallibleString text;
    // An untouched string has no characters, not even a terminator, yet data() still gives a valid
    // empty C string. Once there is text the terminator is counted, so "hello" has 6.
    EXPECT_EQ(text.chars().size(), 0u);
    EXPECT_STREQ(text.data(), "");
    ASSERT_TRUE(text.tryAssign("hello"));
    EXPECT_EQ(text.chars().size(), 6u);
    EXPECT_STREQ(text.data(), "hello");

    ASSERT_TRUE(text.tryResize(3));
    EXPECT_EQ(text.view(), "hel");
    EXPECT_EQ(text.chars().size(), 4u);
    ASSERT_TRUE(text.tryAssign("hello"));
    // Growing fills with NUL bytes: the two added ones belong to the text, and a terminator
    // follows as the eighth character.
    ASSERT_TRUE(text.tryResize(7));
    EXPECT_EQ(text.view(), std::string_view("hello\0\0", 7));
    EXPECT_EQ(text.chars().size(), 8u);

    // A view of the string's own bytes can be assigned back to it.
    ASSERT_TRUE(text.tryAssign(text.view().substr(1, 3)));
    EXPECT_EQ(text.view(), "ell");

    ASSERT_TRUE(text.tryAssign(""));
    EXPECT_EQ(text.chars().size(), 0u);
    EXPECT_EQ(text.copyToString(), "");
    FallibleString cut;
    ASSERT_TRUE(cut.tryAssign("x"));
    // Strings emptied by different routes, by assigning "" or by cutting to 0, must compare equal
    // whatever they held before.
    ASSERT_TRUE(cut.tryResize(0));
    ASSERT_TRUE(cut.tryAssign("y"));
    ASSERT_TRUE(cut.tryResize(0));
    EXPECT_TRUE(text == cut);
    // Room for the terminator would take the size past SIZE_MAX, so the request is rejected as too
    // large.
    EXPECT_EQ(text.tryResize(SIZE_MAX).error(), StorageError::sizeLimit);

    ASSERT_TRUE(text.tryAssign("kept"));
    {
        AllocationRefusal refuse;
        EXPECT_EQ(text.tryAssign("a much longer text than before").error(), StorageError::allocationRefused);
    }
    EXPECT_EQ(text.view(), "kept");
    FallibleString copy = text;
    EXPECT_TRUE(copy == text);
    FallibleString moved = std::move(copy);
    EXPECT_EQ(moved.view(), "kept");
    // Moving takes the text away and leaves the source empty.
    EXPECT_TRUE(copy.empty());
}

TEST(ByteBuffer, AppendStaysWithinItsMaximum)
{
    ByteBuffer buffer;
    EXPECT_TRUE(buffer.append("0123456789", 10));
    // The capacity is held to the maximum plus one byte for the terminator, 10 + 1 = 11.
    EXPECT_EQ(buffer.capacity, 11);
    // An append that would exceed the maximum adds nothing at all, and the text stays terminated.
    EXPECT_FALSE(buffer.append("x", 10));
    EXPECT_EQ(buffer.view(), "0123456789");
    EXPECT_EQ(buffer.data[buffer.length], 0);
    // A negative maximum is refused even when there is nothing to append.
    EXPECT_FALSE(buffer.append("", -1));

    ByteBuffer large;
    EXPECT_TRUE(large.append(std::string(1500, 'a'), 1 << 20));
    // Capacities go up by doubling: 1500 bytes fit 2048, and 1500 + 600 = 2100 need 4096.
    EXPECT_EQ(large.capacity, 2048);
    EXPECT_TRUE(large.append(std::string(600, 'b'), 1 << 20));
    EXPECT_EQ(large.capacity, 4096);
    EXPECT_EQ(large.length, 2100);

    ByteBuffer refused;
    ASSERT_TRUE(refused.append("abc", 100));
    {
        AllocationRefusal refuse;
        // The text would reach 203 bytes, more than the small block made under a maximum of 100
        // can hold, so this append has to allocate and fails.
        EXPECT_FALSE(refused.append(std::string(200, 'z'), 1 << 20));
    }
    EXPECT_EQ(refused.view(), "abc");
}

TEST(ByteBuffer, MaximumOfIntMaxDoesNotOverflow)
{
    // maximum + 1 wraps to a negative size in 32 bits; the buffer must still grow normally.
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.append("reply", INT_MAX));
    EXPECT_EQ(buffer.capacity, 1024);
    ASSERT_TRUE(buffer.append(std::string(3000, 'r'), INT_MAX));
    // With 5 + 3000 = 3005 bytes, 2048 is too small and the next doubling is 4096.
    EXPECT_EQ(buffer.capacity, 4096);
    EXPECT_EQ(buffer.length, 3005);
}
