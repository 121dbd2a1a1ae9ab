/*
 * Gives each distinct code point sequence a 16-bit id and turns ids back into sequences. intern()
 * hashes the input, walks one bucket chain for an equal entry and appends a new entry when there
 * is none; sequence() goes the other way. Chains are indices into the parallel arrays entries and
 * chainLinks, so slot i of both must describe the same cluster. Id 0 is the answer for empty input
 * and also for a full pool or a refused allocation.
 */
#include "text/FallibleAllocation.h"
#include "text/TextStores.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Halcyrune {

namespace {

template <typename T>
T* allocatePoolArray(std::uint64_t n)
{
    return static_cast<T*>(allocateBlock(static_cast<std::size_t>(n) * sizeof(T)));
}

} // namespace

ClusterPool::~ClusterPool()
{
    release();
}

void ClusterPool::release()
{
    // Leaves count and the capacity fields alone, so a caller that keeps using the pool must set
    // them; reserve() relies on count surviving.
    releaseBlock(entries);
    releaseBlock(bucketHeads);
    releaseBlock(chainLinks);
    entries = nullptr;
    bucketHeads = nullptr;
    chainLinks = nullptr;
}

ClusterPool& ClusterPool::operator=(ClusterPool&& other) noexcept
{
    if (this == &other)
        return *this;
    release();
    entries = std::exchange(other.entries, nullptr);
    bucketHeads = std::exchange(other.bucketHeads, nullptr);
    chainLinks = std::exchange(other.chainLinks, nullptr);
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
    bucketCount = std::exchange(other.bucketCount, 0);
    bucketMask = std::exchange(other.bucketMask, 0);
    nextId = std::exchange(other.nextId, 1);
    return *this;
}

std::uint64_t ClusterPool::hash(std::span<const std::uint32_t> codePoints)
{
    // Code points past maximumLength are ignored here and in intern(), so longer sequences with
    // the same leading part share one id.
    const std::size_t length = std::min<std::size_t>(codePoints.size(), maximumLength);
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ codePoints[i]) * 0x100000001B3ull;
    return h;
}

std::uint16_t ClusterPool::intern(std::span<const std::uint32_t> codePoints)
{
    if (codePoints.empty())
        return 0;
    const auto length = static_cast<std::uint8_t>(std::min<std::size_t>(codePoints.size(), maximumLength));
    const std::uint64_t h = hash(codePoints);

    if (bucketCount != 0) {
        for (std::uint32_t index = bucketHeads[h & bucketMask]; index != endOfChain; index = chainLinks[index].next) {
            const ClusterPoolEntry& entry = entries[index];
            // Different hashes can share a bucket and equal hashes can come from different text,
            // so only the byte comparison settles a match.
            if (chainLinks[index].hash == h && entry.length == length
                && std::memcmp(entry.codePoints, codePoints.data(), length * sizeof(std::uint32_t)) == 0)
                return entry.id;
        }
    }

    if (count >= maximumEntries)
        return 0;
    // The copy is taken before reserve() frees the old block, because the caller's span may point
    // into entries.
    ClusterPoolEntry entry {};
    entry.length = length;
    std::memcpy(entry.codePoints, codePoints.data(), length * sizeof(std::uint32_t));

    if (capacity == 0) {
        if (!reserve(16))
            return 0;
    } else if (count == capacity) {
        if (!reserve(capacity < 16384 ? 2 * capacity : maximumEntries))
            return 0;
    }

    entry.id = nextId;
    nextId = nextId >= maximumEntries ? 1 : static_cast<std::uint16_t>(nextId + 1);
    const auto index = static_cast<std::uint32_t>(count);
    entries[index] = entry;
    std::uint32_t& head = bucketHeads[h & bucketMask];
    chainLinks[index] = ChainLink {h, head};
    head = index;
    ++count;
    return entry.id;
}

std::span<const std::uint32_t> ClusterPool::sequence(std::uint16_t id) const
{
    if (id == 0)
        return {};
    // Ids are handed out in slot order from 1, so id 5 is normally found in slot 4 without the
    // scan below.
    if (id <= count && entries[id - 1].id == id)
        return {entries[id - 1].codePoints, entries[id - 1].length};
    for (std::uint64_t i = 0; i < count; ++i)
        if (entries[i].id == id)
            return {entries[i].codePoints, entries[i].length};
    return {};
}

StorageResult<void> ClusterPool::reserve(std::uint64_t n)
{
    if (n > maximumEntries)
        return storageFailure(StorageError::sizeLimit);
    if (n <= capacity)
        return {};

    // Keeps at most 0.7 entries per bucket: for n = 16, 16 * 7 = 112 is below 160, so 32 buckets
    // are used. A power of two is required for the mask.
    std::uint64_t buckets = 16;
    while (buckets * 7 < n * 10)
        buckets *= 2;
    auto* newEntries = allocatePoolArray<ClusterPoolEntry>(n);
    auto* newLinks = allocatePoolArray<ChainLink>(n);
    auto* newHeads = allocatePoolArray<std::uint32_t>(buckets);
    if (!newEntries || !newLinks || !newHeads) {
        releaseBlock(newEntries);
        releaseBlock(newLinks);
        releaseBlock(newHeads);
        return storageFailure(StorageError::allocationRefused);
    }

    std::fill_n(newHeads, buckets, endOfChain);
    const std::uint64_t mask = buckets - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        newEntries[i] = entries[i];
        // The stored hash lets the chains be rebuilt without reading the code points again.
        const std::uint64_t h = chainLinks[i].hash;
        std::uint32_t& head = newHeads[h & mask];
        newLinks[i] = ChainLink {h, head};
        head = static_cast<std::uint32_t>(i);
    }

    release();
    entries = newEntries;
    chainLinks = newLinks;
    bucketHeads = newHeads;
    capacity = n;
    bucketCount = buckets;
    bucketMask = mask;
    return {};
}

} // namespace Halcyrune
