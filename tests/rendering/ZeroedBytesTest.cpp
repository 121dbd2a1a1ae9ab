#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "rendering/ZeroedBytes.h"

namespace {

using Halcyrune::Rendering::ZeroedBytes;

// How many pages of the block are in memory; -1 when the system cannot say.
long residentPages(ZeroedBytes const& block)
{
    long const page = sysconf(_SC_PAGESIZE);
    auto const start = reinterpret_cast<std::uintptr_t>(block.data()) & ~std::uintptr_t(page - 1);
    std::size_t const length = reinterpret_cast<std::uintptr_t>(block.data()) + block.size() - start;
    std::vector<unsigned char> pages((length + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), length, pages.data()) != 0)
        return -1;
    return long(std::count_if(pages.begin(), pages.end(), [](unsigned char flags) { return flags & 1; }));
}

TEST(ZeroedBytesTest, ABlockReadsAsZerosAndTakesMemoryOnlyWhereWritten)
{
    // An atlas of 4 MiB replaced by another of the same size, as when the font changes: each new block is
    // all zeros, and the pages never written stay out of memory however often blocks come and go.
    constexpr std::size_t size = 4u << 20;
    for (int round = 0; round < 3; ++round) {
        ZeroedBytes block(size);
        ASSERT_EQ(block.size(), size);
        EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 4096, [](std::uint8_t byte) { return byte == 0; }));
        block[size / 2] = 0xAB;
        long const resident = residentPages(block);
        if (resident < 0)
            GTEST_SKIP() << "mincore cannot tell which pages are in memory";
        EXPECT_LE(resident, 3) << "round " << round;
        ZeroedBytes kept = std::move(block);
        EXPECT_EQ(kept[size / 2], 0xAB);
        EXPECT_EQ(kept[size - 1], 0);
    }
    for (std::size_t const small : {std::size_t(1), std::size_t(4096)}) {
        ZeroedBytes block(small);
        EXPECT_EQ(block[small - 1], 0);
    }
    EXPECT_TRUE(ZeroedBytes(0).empty());
}

} // namespace
