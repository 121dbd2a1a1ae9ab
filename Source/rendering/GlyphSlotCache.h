#pragma once

#include "text/FallibleVector.h"

#include <cstdint>
#include <span>

namespace Halcyrune::Rendering {

// Where a ligature run's ink lies within one cell column of its slot, in pixels from the slot's left
// edge: padded (widened for anti-aliasing and overhang) and exact. All zero when there is no record.
struct OwnedInk {
    float paddedLeft = 0;
    float paddedRight = 0;
    float exactLeft = 0;
    float exactRight = 0;
    friend bool operator==(const OwnedInk&, const OwnedInk&) = default;
};

// The rows of a slot's mask that hold ink: [top, bottom). Not valid for a slot never measured.
struct InkRows {
    bool valid = false;
    float top = 0;
    float bottom = 0;
    friend bool operator==(const InkRows&, const InkRows&) = default;
};

// Why allocations were refused, and how often slots were claimed for a frame.
struct GlyphSlotCounters {
    std::uint64_t slotsStamped = 0;      // assignments, and hits that claim a slot for a new frame
    std::uint64_t pinnedRefusals = 0;    // every candidate was pinned
    std::uint64_t frameFullRefusals = 0; // every slot is in use by the frame being built
    friend bool operator==(const GlyphSlotCounters&, const GlyphSlotCounters&) = default;
};

// Maps 64-bit glyph keys to the slots of one atlas. Slots used by the frame being built are stamped
// with the frame's generation and never evicted during it; a full atlas evicts a random older slot
// (eight probes at most), falling back to the least recently used one. The cache never touches pixels.
//
// The constructor allocates arrays for the first few hundred slots; they double as slots are handed
// out, so an atlas that stays nearly empty costs little. A cache whose first arrays could not be
// allocated has no slots and refuses every key; one whose arrays cannot grow further evicts among the
// slots it has.
class GlyphSlotCache {
public:
    static constexpr std::uint64_t emptyKey = ~std::uint64_t(0);
    static constexpr std::uint16_t noSlot = 0xFFFF;
    static constexpr int maximumSlots = 0xFFFF; // slot numbers are 16-bit with 0xFFFF for none

    // The slot count is clamped to [0, 65535] and the columns to at least 1 (the owner's slots per atlas
    // row, kept for it). The hash capacity is raised to a power of two of at least twice the slot count,
    // so the table always keeps empty entries.
    GlyphSlotCache(int slotCount, int hashCapacity, int columns);

    // The slot holding the key, or a newly assigned one that the caller must fill (fresh true); -1 when
    // no slot can be had this frame (and for the all-ones key, which marks empty entries).
    int slotForKey(std::uint64_t key, bool* fresh = nullptr);
    // As slotForKey, but a hit also needs the slot's stored code points to equal the given ones, so two
    // clusters whose keys collide get a slot each.
    int slotForKeyVerified(std::uint64_t key, std::span<const std::uint32_t> codePoints, bool* fresh = nullptr);
    // Gives a slot to a key that the hash does not hold, evicting an older key when the atlas is full.
    int allocateSlot(std::uint64_t key, bool* fresh = nullptr);

    // Frees the slot of the first entry holding the key, if any.
    void forgetKey(std::uint64_t key);
    // Frees the slot when it holds the key; it becomes the first slot to be reused.
    void forgetKeyAtSlot(std::uint64_t key, int slot);
    // Frees the slots assigned in this frame after the assignment log had `mark` entries.
    void forgetSlotsAssignedSince(int mark);
    // The mark to take before a pass that may have to be rolled back.
    int assignmentLogLength() const { return m_assignmentLogLength; }

    // Ends the frame being built: its slots become evictable again and the assignment log empties.
    void endFrame();
    // Back to the state right after construction, except that the probe generator keeps its state.
    void reset();

    // Lease pins keep a slot from eviction across frames; pins are counted.
    void pinSlot(int slot);
    void unpinSlot(int slot);
    // Drops every pin of a slot used neither in this frame nor in the previous one, so that a lease
    // its holder forgot cannot block the atlas for good. Answers how many slots it released.
    int reclaimStaleLeasePins();

    // Owned ink records of ligature runs: per slot, one span pair per cell column of the run.
    void enableOwnedInkRecords(int columns, int width);
    void beginOwnedInkRecord(int slot);
    void recordShapedGlyphInk(int slot, int cell, int firstCell, int cellCount, int inkLeft, int inkRight, int pad);
    void finalizeOwnedInkRecord(int slot);
    void clearOwnedInkRecord(int slot);
    bool slotHasOwnedInk(int slot) const;
    OwnedInk ownedInkForSlot(int slot, int column) const;
    void recordInkRows(int slot, std::span<const std::uint8_t> mask, int width, int height);
    InkRows inkRowsForSlot(int slot) const;

    int slotCount() const { return m_slotCount; }
    int columns() const { return m_columns; }
    // The hash table's capacity once every slot has been handed out; it grows to that with the slots.
    int hashCapacity() const { return static_cast<int>(m_fullHashCapacity); }
    std::uint32_t generation() const { return m_generation; }
    const GlyphSlotCounters& counters() const { return m_counters; }
    // The key a slot holds; all-ones for an empty slot or an index out of range.
    std::uint64_t keyAtSlot(int slot) const;
    // The hash table's keys by position (all-ones for an empty entry), for inspection.
    std::span<const std::uint64_t> hashKeys() const { return {m_hashKeys.data(), m_hashKeys.size()}; }
    // The mixed hash of a key; its home position is this masked by the capacity − 1.
    static std::uint32_t keyHash(std::uint64_t key)
    {
        std::uint32_t h = (static_cast<std::uint32_t>(key >> 32) * 0x9E3779B1u ^ static_cast<std::uint32_t>(key))
            * 0x9E3779B1u;
        return h ^ (h >> 16);
    }

private:
    GlyphSlotCache() = default;

    static constexpr std::uint32_t notFound = ~std::uint32_t(0);

    bool allocateArrays(int hashCapacity);
    std::uint32_t homeOf(std::uint64_t key) const { return keyHash(key) & m_hashMask; }
    std::uint32_t findEntry(std::uint64_t key) const;
    void hashInsert(std::uint64_t key, std::uint16_t slot);
    void hashRemoveEntry(std::uint64_t key, std::uint16_t slot);
    void touchSlot(std::uint16_t slot);
    int chooseVictim();
    int walkFromTail() const;
    bool usableVictim(std::uint16_t slot) const;
    void assign(std::uint16_t slot, std::uint64_t key, bool linked);
    void lruUnlink(std::uint16_t slot);
    void lruMoveToHead(std::uint16_t slot, bool linked);
    void lruEvictToTail(std::uint16_t slot);
    bool ownedInkEnabled() const { return m_inkColumns > 0; }
    bool validSlot(int slot) const { return slot >= 0 && slot < m_capacity; }
    // Doubles the slots the arrays hold (up to the slot count) and the hash table with them.
    bool growSlots();
    bool growAssignmentLog();

    int m_slotCount = 0;
    int m_capacity = 0; // slots the arrays hold: those handed out and room for more
    std::uint32_t m_fullHashCapacity = 2;
    int m_columns = 1;
    std::uint32_t m_hashMask = 0;
    FallibleVector<std::uint64_t> m_hashKeys;
    FallibleVector<std::uint16_t> m_hashSlots;
    FallibleVector<std::uint64_t> m_slotKeys;
    FallibleVector<std::uint16_t> m_lruNewer; // towards the most recently used end
    FallibleVector<std::uint16_t> m_lruOlder; // towards the least recently used end
    std::uint16_t m_lruHead = noSlot;
    std::uint16_t m_lruTail = noSlot;
    std::uint32_t m_probeState = 0x9E3779B9u;
    int m_handedOut = 0; // slots below this were handed out and sit in the recency list
    std::uint32_t m_generation = 0;
    FallibleVector<std::uint32_t> m_stamps;
    FallibleVector<std::uint16_t> m_assignmentLog; // grows with the assignments of a frame, up to the slot count
    int m_assignmentLogLength = 0;
    FallibleVector<std::uint16_t> m_leasePins;
    FallibleVector<FallibleVector<std::uint32_t>> m_verifiedCodePoints;
    GlyphSlotCounters m_counters;

    int m_inkColumns = 0;
    int m_inkWidth = 0;
    FallibleVector<std::uint16_t> m_paddedLeft; // slot count × ink columns each
    FallibleVector<std::uint16_t> m_paddedRight;
    FallibleVector<std::uint16_t> m_exactLeft;
    FallibleVector<std::uint16_t> m_exactRight;
    FallibleVector<std::uint8_t> m_hasInk;
    FallibleVector<std::int16_t> m_inkTop;
    FallibleVector<std::int16_t> m_inkBottom;
};

} // namespace Halcyrune::Rendering
