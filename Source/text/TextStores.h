#pragma once

#include "text/FallibleVector.h"

#include <cstdint>
#include <span>

namespace Halcyrune {

// One text-size request: how large a character or run is drawn and how many cells it covers.
struct TextSizeSpec {
    std::uint8_t scale = 1;           // 1..7: rows of the sized block and multiplier of its width
    std::uint8_t width = 0;           // 0..7 columns per scale unit; 0 the character's own width
    std::uint8_t numerator = 0;       // fractional scale, drawing only
    std::uint8_t denominator = 0;
    std::uint8_t verticalAlign = 0;   // 0..2
    std::uint8_t horizontalAlign = 0; // 0..3; for a proportional run in grid cells: 1 right, 2 centre
    std::uint8_t proportional = 0;    // the size record describes a proportional run
    std::uint8_t textRun = 0;         // one sized block holding several clusters
    std::uint16_t cells = 0;          // width of a proportional run, 1..1024 (0 not given)
    std::uint16_t placedCells = 0;    // the run's width when placed, once reflow re-laid or split it
    std::uint8_t continues = 0;       // a split piece whose run goes on in the next piece

    friend bool operator==(const TextSizeSpec&, const TextSizeSpec&) = default;
};

// The fifteen text-size requests in use; a cell names one by the 4-bit slot in its pen (0 normal).
struct TextSizeTable {
    static constexpr int slotCount = 15;

    TextSizeSpec entries[slotCount];
    std::uint8_t inUse[slotCount] = {};

    // The slot (1..15) of an equal size record, storing it in the lowest free slot when new; 0 when
    // every slot holds another one.
    std::uint32_t intern(const TextSizeSpec& sizeSpec);
    // The size record of an in-use slot, null for 0, a free slot or a value above 15.
    const TextSizeSpec* specOf(std::uint32_t slot) const;
    int slotsInUse() const;
};

// The code points of sized and proportional runs, named from the run's anchor cell by an id 1..32767.
struct RunTextStore {
    static constexpr std::uint32_t maximumRuns = 32767;
    static constexpr std::uint64_t maximumCodePoints = 0x40000;
    static constexpr std::uint64_t initialSweepThreshold = 65536;
    static constexpr std::size_t keepSetWords = 32768 / 64;

    FallibleVector<FallibleVector<std::uint32_t>> runs; // entry i is run id i+1; empty = free
    FallibleVector<std::uint16_t> freeIds;              // reused last freed first
    std::uint64_t totalCodePoints = 0;
    std::uint64_t sweepThreshold = initialSweepThreshold;

    // 0 when refused (empty text, over the limits, memory refused); the store is then unchanged.
    std::uint16_t intern(std::span<const std::uint32_t> codePoints);
    // Frees every run whose id has no bit in keep (bit i of the 32,768-bit set = id i).
    void retainOnly(std::span<const std::uint64_t> keep);
    // The run's code points; empty for 0, an unknown id or a freed run.
    std::span<const std::uint32_t> codePointsOf(std::uint16_t id) const;
};

struct ClusterPoolEntry {
    std::uint16_t id;
    std::uint8_t length; // 1..16
    std::uint8_t zero;
    std::uint32_t codePoints[16]; // beyond the length: 0
};

// Grapheme clusters of three or more code points, interned under ids 1..32767 that cells keep in
// their text reference. Entries are never removed; only rebuilding the terminal empties the pool.
struct ClusterPool {
    static constexpr std::uint64_t maximumEntries = 32767;
    static constexpr int maximumLength = 16;
    static constexpr std::uint32_t endOfChain = 0xFFFFFFFF;

    struct ChainLink {
        std::uint64_t hash;
        std::uint32_t next;
    };

    ClusterPoolEntry* entries = nullptr;
    std::uint32_t* bucketHeads = nullptr;
    ChainLink* chainLinks = nullptr;
    std::uint64_t count = 0;
    std::uint64_t capacity = 0;
    std::uint64_t bucketCount = 0;
    std::uint64_t bucketMask = 0;
    std::uint16_t nextId = 1;

    ClusterPool() = default;
    ~ClusterPool();
    ClusterPool(const ClusterPool&) = delete;
    ClusterPool& operator=(const ClusterPool&) = delete;
    ClusterPool(ClusterPool&& other) noexcept { *this = static_cast<ClusterPool&&>(other); }
    ClusterPool& operator=(ClusterPool&& other) noexcept;

    // The id of the cluster (of its first 16 code points); 0 for an empty cluster, a full pool or
    // refused memory.
    std::uint16_t intern(std::span<const std::uint32_t> codePoints);
    std::span<const std::uint32_t> sequence(std::uint16_t id) const;
    StorageResult<void> reserve(std::uint64_t n);

    static std::uint64_t hash(std::span<const std::uint32_t> codePoints);

private:
    void release();
};

struct Cell;

// Whether the cell anchors a sized or proportional run: not a continuation cell, and its text-size
// slot is in use with a proportional or run size record. Its text reference then names run text, not a
// cluster.
bool isRunTextAnchor(const TextSizeTable& table, const Cell& cell);

} // namespace Halcyrune
