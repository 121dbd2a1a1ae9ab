/*
 * Hands out numbered slots to 64-bit keys through three structures kept in step: an open-addressed
 * hash table from key to slot, the key held per slot, and a recency list linked by slot numbers. A
 * lookup hit stamps the slot with the current generation; a miss takes an empty slot at the list's
 * tail, else a slot not yet handed out, else a victim. Between resets, a slot's key changes only
 * in assign and forgetKeyAtSlot, which also update the stamp, code points and ink record. A
 * rollback must come before endFrame, which empties the log it reads.
 */
#include "rendering/GlyphSlotCache.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Rendering {

namespace {

// Both limits bound the cost of one allocation in a full cache: random probes first, then steps
// along the recency list.
constexpr int victimProbes = 8;
constexpr int recencyWalkLimit = 64;

// Twice the largest slot count: a larger table would only cost memory.
constexpr std::uint64_t largestHashCapacity = 131072;

// The slots a new cache has arrays for; they double as slots are handed out, up to the slot count.
constexpr int firstSlotCapacity = 256;

// Rounds up to a power of two, so that a position can be wrapped with a mask. For example, 1000
// requested with 300 slots gives max(1000, 600, 2) and so 1024. A request of zero or less leaves
// the slot count to decide.
std::uint32_t hashCapacityFor(int requested, int slotCount)
{
    std::uint64_t asked = requested > 0 ? std::min<std::uint64_t>(requested, largestHashCapacity) : 1;
    std::uint64_t wanted = std::max<std::uint64_t>({asked, 2 * std::uint64_t(slotCount), 2});
    std::uint32_t capacity = 2;
    while (capacity < wanted)
        capacity *= 2;
    return capacity;
}

void setFresh(bool* fresh, bool value)
{
    if (fresh)
        *fresh = value;
}

// Overwrites the old entries too, unlike growTo, and so suits arrays whose earlier contents no
// longer matter. When the resize fails nothing is filled.
template <typename T>
bool sizeTo(FallibleVector<T>& vector, std::uint64_t count, T value)
{
    if (!vector.tryResize(count))
        return false;
    std::fill(vector.begin(), vector.end(), value);
    return true;
}

// Lengthens a vector to `count`, the new entries holding `value`.
template <typename T>
bool growTo(FallibleVector<T>& vector, std::uint64_t count, T value)
{
    std::uint64_t had = vector.size();
    if (!vector.tryResize(count))
        return false;
    // Only the added tail is filled, so live slots keep their data. Repeating a growth that failed
    // halfway fills nothing in the vectors that already have the length.
    std::fill(vector.begin() + had, vector.end(), value);
    return true;
}

} // namespace

GlyphSlotCache::GlyphSlotCache(int slotCount, int hashCapacity, int columns)
    : m_slotCount(std::clamp(slotCount, 0, maximumSlots))
    , m_columns(std::max(columns, 1))
{
    // The slot count is already clamped here, because the array sizes are derived from it.
    if (!allocateArrays(hashCapacity)) {
        // Without its arrays the cache holds nothing and refuses every key.
        *this = GlyphSlotCache();
        m_columns = std::max(columns, 1);
        return;
    }
    // Writes the values that lookups rely on: emptyKey throughout the table and noSlot in the
    // links and list ends.
    reset();
}

bool GlyphSlotCache::allocateArrays(int hashCapacity)
{
    m_fullHashCapacity = hashCapacityFor(hashCapacity, m_slotCount);
    m_capacity = std::min(m_slotCount, firstSlotCapacity);
    std::uint32_t capacity = hashCapacityFor(0, m_capacity);
    // A table for the first slots alone may be smaller than the final one. It starts at full size
    // when no slot growth will follow, and it must not exceed the full size.
    if (m_capacity == m_slotCount || capacity > m_fullHashCapacity)
        capacity = m_fullHashCapacity;
    m_hashMask = capacity - 1;
    std::uint64_t slots = static_cast<std::uint64_t>(m_capacity);
    return m_hashKeys.tryResize(capacity) && m_hashSlots.tryResize(capacity) && m_slotKeys.tryResize(slots)
        && m_lruNewer.tryResize(slots) && m_lruOlder.tryResize(slots) && m_stamps.tryResize(slots)
        && m_assignmentLog.tryResize(slots) && m_leasePins.tryResize(slots) && m_verifiedCodePoints.tryResize(slots);
}

// Grows every per-slot array before the hash table and raises m_capacity last, so a failure at any
// step leaves the cache working with its former slots. With 1000 slots and no larger hash request,
// the slots go 256, 512, 1000 and the table 512, 1024, 2048.
bool GlyphSlotCache::growSlots()
{
    if (m_capacity >= m_slotCount)
        return false;
    int grown = std::min(m_slotCount, 2 * m_capacity);
    std::uint64_t slots = static_cast<std::uint64_t>(grown);
    bool sized = growTo(m_slotKeys, slots, emptyKey) && growTo(m_lruNewer, slots, noSlot)
        && growTo(m_lruOlder, slots, noSlot) && growTo(m_stamps, slots, 0u)
        && growTo(m_leasePins, slots, std::uint16_t(0)) && m_verifiedCodePoints.tryResize(slots);
    // The ink arrays exist only once records are enabled. A new slot gets top 1 and bottom 0, the
    // pair that means its rows were never measured.
    if (sized && ownedInkEnabled()) {
        std::uint64_t spans = slots * std::uint64_t(m_inkColumns);
        sized = growTo(m_paddedLeft, spans, std::uint16_t(0)) && growTo(m_paddedRight, spans, std::uint16_t(0))
            && growTo(m_exactLeft, spans, std::uint16_t(0)) && growTo(m_exactRight, spans, std::uint16_t(0))
            && growTo(m_hasInk, slots, std::uint8_t(0)) && growTo(m_inkTop, slots, std::int16_t(1))
            && growTo(m_inkBottom, slots, std::int16_t(0));
    }
    // The table keeps at least twice as many entries as there are slots.
    std::uint32_t capacity = hashCapacityFor(0, grown);
    if (grown == m_slotCount || capacity > m_fullHashCapacity)
        capacity = m_fullHashCapacity;
    // The larger table is built in separate vectors, so the old one stays intact if either
    // allocation fails. Positions need no first value, since they are read only beside a key that
    // is not emptyKey.
    if (sized && capacity > m_hashMask + 1) {
        FallibleVector<std::uint64_t> keys;
        FallibleVector<std::uint16_t> positions;
        sized = sizeTo(keys, capacity, emptyKey) && positions.tryResize(capacity);
        if (sized) {
            m_hashKeys = std::move(keys);
            m_hashSlots = std::move(positions);
            // The mask must change before the reinsertion below, because homeOf uses it to place
            // each key.
            m_hashMask = capacity - 1;
            // Entries are rebuilt from the slots' own keys, which also preserves several slots
            // holding the same key. Slots from m_handedOut upwards hold none.
            for (int slot = 0; slot < m_handedOut; ++slot)
                if (m_slotKeys[slot] != emptyKey)
                    hashInsert(m_slotKeys[slot], static_cast<std::uint16_t>(slot));
        }
    }
    // Arrays that did grow stay longer than the slots in use, which is harmless; the slots do not grow.
    if (!sized)
        return false;
    m_capacity = grown;
    return true;
}

// Doubles the log up to the slot count and answers false once it has that length. Taking at least
// 1 as the base lets an empty log grow as well.
bool GlyphSlotCache::growAssignmentLog()
{
    std::uint64_t length = m_assignmentLog.size();
    if (length >= std::uint64_t(m_slotCount))
        return false;
    return bool(m_assignmentLog.tryResize(std::min<std::uint64_t>(2 * std::max<std::uint64_t>(length, 1),
        std::uint64_t(m_slotCount))));
}

// Keeps the arrays at the length they have grown to, and leaves ink records enabled if they were.
// Keys, stamps, pins and the log are all dropped, so slot numbers held by a caller no longer stand
// for anything.
void GlyphSlotCache::reset()
{
    std::fill(m_hashKeys.begin(), m_hashKeys.end(), emptyKey);
    std::fill(m_hashSlots.begin(), m_hashSlots.end(), std::uint16_t(0));
    std::fill(m_slotKeys.begin(), m_slotKeys.end(), emptyKey);
    std::fill(m_lruNewer.begin(), m_lruNewer.end(), noSlot);
    std::fill(m_lruOlder.begin(), m_lruOlder.end(), noSlot);
    m_lruHead = noSlot;
    m_lruTail = noSlot;
    m_handedOut = 0;
    m_generation = 0;
    std::fill(m_stamps.begin(), m_stamps.end(), 0u);
    m_assignmentLogLength = 0;
    std::fill(m_leasePins.begin(), m_leasePins.end(), std::uint16_t(0));
    for (auto& codePoints : m_verifiedCodePoints)
        codePoints.clear();
    m_counters = {};
    if (ownedInkEnabled()) {
        for (auto* spans : {&m_paddedLeft, &m_paddedRight, &m_exactLeft, &m_exactRight})
            std::fill(spans->begin(), spans->end(), std::uint16_t(0));
        std::fill(m_hasInk.begin(), m_hasInk.end(), std::uint8_t(0));
        std::fill(m_inkTop.begin(), m_inkTop.end(), std::int16_t(1));
        std::fill(m_inkBottom.begin(), m_inkBottom.end(), std::int16_t(0));
    }
}

std::uint64_t GlyphSlotCache::keyAtSlot(int slot) const
{
    return validSlot(slot) ? m_slotKeys[slot] : emptyKey;
}

// ---- Hash table: linear probing, backward-shift deletion (no tombstones) ----

std::uint32_t GlyphSlotCache::findEntry(std::uint64_t key) const
{
    std::uint32_t position = homeOf(key);
    // The bound stops the search after one full round of the table.
    for (std::uint32_t probed = 0; probed <= m_hashMask; ++probed) {
        std::uint64_t held = m_hashKeys[position];
        if (held == key)
            return position;
        // An empty entry proves the key absent, because removal closes the gaps it makes in a
        // probe chain.
        if (held == emptyKey)
            return notFound;
        position = (position + 1) & m_hashMask;
    }
    return notFound;
}

// Does not look for the key first, so a key already present gets a second entry.
// slotForKeyVerified depends on this to keep colliding clusters apart.
void GlyphSlotCache::hashInsert(std::uint64_t key, std::uint16_t slot)
{
    // The table has at least twice as many entries as slots, and each slot holds at most one entry,
    // so an empty entry always exists.
    std::uint32_t position = homeOf(key);
    while (m_hashKeys[position] != emptyKey)
        position = (position + 1) & m_hashMask;
    m_hashKeys[position] = key;
    m_hashSlots[position] = slot;
}

// Matches both key and slot, because several entries may hold the same key. Later entries of the
// chain are then moved back into the hole, so that a search stopping at an empty entry still
// reaches them.
void GlyphSlotCache::hashRemoveEntry(std::uint64_t key, std::uint16_t slot)
{
    std::uint32_t hole = homeOf(key);
    for (std::uint32_t probed = 0;; ++probed) {
        if (probed > m_hashMask || m_hashKeys[hole] == emptyKey)
            return;
        if (m_hashKeys[hole] == key && m_hashSlots[hole] == slot)
            break;
        hole = (hole + 1) & m_hashMask;
    }
    m_hashKeys[hole] = emptyKey;
    std::uint32_t position = hole;
    for (std::uint32_t walked = 0; walked < m_hashMask; ++walked) {
        position = (position + 1) & m_hashMask;
        std::uint64_t held = m_hashKeys[position];
        if (held == emptyKey)
            return;
        std::uint32_t home = homeOf(held);
        // An entry whose home lies cyclically at or before the hole would be cut off from it.
        if (((hole - home) & m_hashMask) < ((position - home) & m_hashMask)) {
            m_hashKeys[hole] = held;
            m_hashSlots[hole] = m_hashSlots[position];
            m_hashKeys[position] = emptyKey;
            hole = position;
        }
    }
}

// ---- Recency list ----

void GlyphSlotCache::lruUnlink(std::uint16_t slot)
{
    std::uint16_t newer = m_lruNewer[slot];
    std::uint16_t older = m_lruOlder[slot];
    if (newer != noSlot)
        m_lruOlder[newer] = older;
    else
        m_lruHead = older;
    if (older != noSlot)
        m_lruNewer[older] = newer;
    else
        m_lruTail = newer;
    m_lruNewer[slot] = noSlot;
    m_lruOlder[slot] = noSlot;
}

// Pass linked as false for a slot that has just been handed out and is not in the list yet;
// unlinking it would lose the whole list.
void GlyphSlotCache::lruMoveToHead(std::uint16_t slot, bool linked)
{
    if (m_lruHead == slot)
        return;
    if (linked)
        lruUnlink(slot);
    m_lruOlder[slot] = m_lruHead;
    m_lruNewer[slot] = noSlot;
    if (m_lruHead != noSlot)
        m_lruNewer[m_lruHead] = slot;
    m_lruHead = slot;
    if (m_lruTail == noSlot)
        m_lruTail = slot;
}

// The slot stays in the list while it is empty, since allocateSlot finds slots to reuse by looking
// at the tail.
void GlyphSlotCache::lruEvictToTail(std::uint16_t slot)
{
    if (m_lruTail == slot)
        return;
    lruUnlink(slot);
    m_lruNewer[slot] = m_lruTail;
    m_lruOlder[slot] = noSlot;
    if (m_lruTail != noSlot)
        m_lruOlder[m_lruTail] = slot;
    m_lruTail = slot;
    if (m_lruHead == noSlot)
        m_lruHead = slot;
}

// ---- Lookups ----

void GlyphSlotCache::touchSlot(std::uint16_t slot)
{
    // A slot already claimed by this frame is left where it is: every slot claimed later sits nearer
    // the head, and all of them sit before the slots not used this frame.
    if (m_stamps[slot] == m_generation) {
        // Until the first endFrame every stamp equals the generation, so the stamp says nothing
        // about recency and the slot still has to move.
        if (m_generation != 0)
            return;
    } else {
        m_stamps[slot] = m_generation;
        ++m_counters.slotsStamped;
    }
    lruMoveToHead(slot, true);
}

// Compares keys only and takes the first matching entry. Where clusters may share a key,
// slotForKeyVerified tells them apart.
int GlyphSlotCache::slotForKey(std::uint64_t key, bool* fresh)
{
    if (key == emptyKey || m_slotCount == 0) {
        setFresh(fresh, false);
        return -1;
    }
    std::uint32_t position = findEntry(key);
    if (position == notFound)
        return allocateSlot(key, fresh);
    setFresh(fresh, false);
    std::uint16_t slot = m_hashSlots[position];
    touchSlot(slot);
    return slot;
}

int GlyphSlotCache::slotForKeyVerified(std::uint64_t key, std::span<const std::uint32_t> codePoints, bool* fresh)
{
    if (key == emptyKey || m_slotCount == 0) {
        setFresh(fresh, false);
        return -1;
    }
    // The same key may sit in the table several times, one entry per colliding cluster.
    std::uint32_t position = homeOf(key);
    for (std::uint32_t probed = 0; probed <= m_hashMask; ++probed) {
        std::uint64_t held = m_hashKeys[position];
        if (held == emptyKey)
            break;
        if (held == key) {
            std::uint16_t slot = m_hashSlots[position];
            const auto& stored = m_verifiedCodePoints[slot];
            // The lengths are compared first, so memcmp reads equally long arrays. Empty input
            // skips memcmp, because its pointers may be null. A slot assigned without code points
            // therefore matches only an empty list.
            if (stored.size() == codePoints.size()
                && (codePoints.empty()
                    || std::memcmp(stored.data(), codePoints.data(), codePoints.size_bytes()) == 0)) {
                setFresh(fresh, false);
                touchSlot(slot);
                return slot;
            }
        }
        position = (position + 1) & m_hashMask;
    }
    // No entry matched both key and code points, so a further slot is taken even if the key is
    // already in the table.
    int slot = allocateSlot(key, fresh);
    if (slot < 0)
        return slot;
    // This must follow allocateSlot, whose assign step clears the slot's code points.
    if (!m_verifiedCodePoints[slot].tryAssign(codePoints.begin(), codePoints.end())) {
        // Without its code points the slot could never be found again: give it back.
        forgetKeyAtSlot(key, slot);
        setFresh(fresh, false);
        return -1;
    }
    return slot;
}

// ---- Allocation ----

bool GlyphSlotCache::usableVictim(std::uint16_t slot) const
{
    if (m_leasePins[slot] != 0)
        return false;
    // Before the first frame end every stamp is 0, and nothing is protected by it.
    return m_generation == 0 || m_stamps[slot] != m_generation;
}

// Steps from the least recently used slot towards newer ones and takes the first usable one. It
// gives up after recencyWalkLimit slots, so -1 does not prove that none is usable.
int GlyphSlotCache::walkFromTail() const
{
    std::uint16_t slot = m_lruTail;
    for (int walked = 0; walked < recencyWalkLimit && slot != noSlot; ++walked) {
        if (usableVictim(slot))
            return slot;
        slot = m_lruNewer[slot];
    }
    return -1;
}

// Runs only when every slot within m_capacity has been handed out, so a random number below
// m_capacity is a list member and the tail exists. The order is random probes, then the tail, then
// a walk, and a second walk if stale pins could be released.
int GlyphSlotCache::chooseVictim()
{
    std::uint16_t candidate = m_lruTail;
    if (m_generation != 0) {
        for (int probe = 0; probe < victimProbes; ++probe) {
            // One step of a linear congruential generator, wrapping at 32 bits. The low 8 bits are
            // shifted away because they repeat with short periods in such a generator.
            m_probeState = m_probeState * 1664525u + 1013904223u;
            auto slot = static_cast<std::uint16_t>((m_probeState >> 8) % static_cast<std::uint32_t>(m_capacity));
            if (m_stamps[slot] != m_generation && m_leasePins[slot] == 0)
                return slot;
        }
        // Hits and assignments move their slot to the head, so a tail claimed by this frame means every
        // slot is.
        if (m_stamps[candidate] == m_generation) {
            ++m_counters.frameFullRefusals;
            return -1;
        }
    }
    // The tail is not in use by the frame at this point, so only a pin can rule it out.
    if (m_leasePins[candidate] == 0)
        return candidate;
    int slot = walkFromTail();
    // Reclaiming scans every slot, so it is left until a walk has failed; the second walk runs
    // only if it released something.
    if (slot < 0 && reclaimStaleLeasePins() > 0)
        slot = walkFromTail();
    if (slot < 0)
        ++m_counters.pinnedRefusals;
    return slot;
}

// Does not check whether the key is already held; a caller that wants one slot per key must look
// it up first.
int GlyphSlotCache::allocateSlot(std::uint64_t key, bool* fresh)
{
    setFresh(fresh, false);
    if (key == emptyKey || m_slotCount == 0)
        return -1;
    int slot = -1;
    bool linked = true;
    // Freed slots gather at the tail, so an empty one is reused before a new slot is handed out or
    // a key evicted. A pinned one is passed over.
    if (m_lruTail != noSlot && m_slotKeys[m_lruTail] == emptyKey && m_leasePins[m_lruTail] == 0) {
        slot = m_lruTail;
    } else if (m_handedOut < m_capacity || (m_handedOut < m_slotCount && growSlots())) {
        slot = m_handedOut++;
        linked = false;
    } else {
        slot = chooseVictim();
        if (slot < 0)
            return -1;
    }
    assign(static_cast<std::uint16_t>(slot), key, linked);
    setFresh(fresh, true);
    return slot;
}

void GlyphSlotCache::assign(std::uint16_t slot, std::uint64_t key, bool linked)
{
    // The old entry must go while m_slotKeys still holds the old key, as that key leads to it in
    // the table.
    if (m_slotKeys[slot] != emptyKey)
        hashRemoveEntry(m_slotKeys[slot], slot);
    m_slotKeys[slot] = key;
    hashInsert(key, slot);
    lruMoveToHead(slot, linked);
    m_stamps[slot] = m_generation;
    ++m_counters.slotsStamped;
    // Code points and ink belong to the previous key. Left in place, they would be taken for the
    // new key's.
    m_verifiedCodePoints[slot].clear();
    clearOwnedInkRecord(slot);
    if (m_assignmentLogLength < std::int64_t(m_assignmentLog.size()) || growAssignmentLog())
        m_assignmentLog[m_assignmentLogLength++] = slot;
}

// ---- Freeing and rollback ----

void GlyphSlotCache::forgetKey(std::uint64_t key)
{
    if (key == emptyKey || m_slotCount == 0)
        return;
    std::uint32_t position = findEntry(key);
    if (position != notFound)
        forgetKeyAtSlot(key, m_hashSlots[position]);
}

// Does nothing when the slot holds another key by now, so a caller with outdated knowledge cannot
// free someone else's slot. Pins are left as they are.
void GlyphSlotCache::forgetKeyAtSlot(std::uint64_t key, int slot)
{
    if (key == emptyKey || !validSlot(slot) || m_slotKeys[slot] != key)
        return;
    auto index = static_cast<std::uint16_t>(slot);
    hashRemoveEntry(key, index);
    m_slotKeys[index] = emptyKey;
    m_verifiedCodePoints[index].clear();
    clearOwnedInkRecord(slot);
    // Once a frame has ended, 0 matches no generation. The freed slot is thus not protected by the
    // current frame, and a rollback that meets it in the log skips it.
    m_stamps[index] = 0;
    lruEvictToTail(index);
}

void GlyphSlotCache::forgetSlotsAssignedSince(int mark)
{
    if (mark < 0)
        return;
    // Undoes the newest assignments first. With a mark of 3 and a length of 5, entries 4 and 3 are
    // removed and the first three stay.
    while (m_assignmentLogLength > mark) {
        std::uint16_t slot = m_assignmentLog[--m_assignmentLogLength];
        // A slot assigned twice in the frame is freed once; its earlier entry then finds it empty.
        if (m_stamps[slot] == m_generation)
            forgetKeyAtSlot(m_slotKeys[slot], slot);
    }
}

// Advancing the generation releases every slot of the frame at once, without touching the stamps.
// Marks taken earlier lose their meaning, as the log starts again at 0.
void GlyphSlotCache::endFrame()
{
    // Generation 0 means "no frame has ended yet" and is never reached again.
    if (++m_generation == 0)
        m_generation = 1;
    m_assignmentLogLength = 0;
}

// ---- Lease pins ----

void GlyphSlotCache::pinSlot(int slot)
{
    // The count stops at 65535 instead of wrapping to 0, which would leave the slot unpinned.
    if (validSlot(slot) && m_leasePins[slot] != 0xFFFF)
        ++m_leasePins[slot];
}

void GlyphSlotCache::unpinSlot(int slot)
{
    // A count of 0 stays 0, so an unpin arriving after the pins were reclaimed does not wrap to
    // 65535.
    if (validSlot(slot) && m_leasePins[slot] != 0)
        --m_leasePins[slot];
}

int GlyphSlotCache::reclaimStaleLeasePins()
{
    int released = 0;
    for (int slot = 0; slot < m_capacity; ++slot) {
        if (m_leasePins[slot] == 0)
            continue;
        std::uint32_t stamp = m_stamps[slot];
        // At generation 9, pins on slots stamped 9 or 8 stay and those stamped 7 are dropped. The
        // test for generation 0 keeps the subtraction from wrapping.
        bool recent = stamp == m_generation || (m_generation != 0 && stamp == m_generation - 1);
        if (!recent) {
            m_leasePins[slot] = 0;
            ++released;
        }
    }
    return released;
}

// ---- Owned ink records ----

void GlyphSlotCache::enableOwnedInkRecords(int columns, int width)
{
    if (columns <= 0 || width <= 0 || m_slotCount <= 0)
        return;
    // Records are switched off while the arrays change size, so a failure partway cannot leave
    // them enabled over arrays of unequal length.
    m_inkColumns = 0;
    std::uint64_t spans = std::uint64_t(m_capacity) * std::uint64_t(columns);
    std::uint64_t slots = std::uint64_t(m_capacity);
    bool sized = sizeTo(m_paddedLeft, spans, std::uint16_t(0)) && sizeTo(m_paddedRight, spans, std::uint16_t(0))
        && sizeTo(m_exactLeft, spans, std::uint16_t(0)) && sizeTo(m_exactRight, spans, std::uint16_t(0))
        && sizeTo(m_hasInk, slots, std::uint8_t(0)) && sizeTo(m_inkTop, slots, std::int16_t(1))
        && sizeTo(m_inkBottom, slots, std::int16_t(0));
    if (!sized)
        return; // the records stay off: every query answers "no record"
    m_inkColumns = columns;
    m_inkWidth = std::min(width, 0xFFFF); // spans are stored as 16-bit pixel positions
}

// Must come before recordShapedGlyphInk, which ignores a slot whose record was not begun. It also
// erases the spans of the slot's former record.
void GlyphSlotCache::beginOwnedInkRecord(int slot)
{
    if (!ownedInkEnabled() || !validSlot(slot))
        return;
    // Spans lie slot after slot: with 8 columns, slot 3 owns entries 24 to 31.
    std::uint64_t first = std::uint64_t(slot) * std::uint64_t(m_inkColumns);
    for (auto* spans : {&m_paddedLeft, &m_paddedRight, &m_exactLeft, &m_exactRight})
        std::fill_n(spans->begin() + first, m_inkColumns, std::uint16_t(0));
    m_hasInk[slot] = 1;
}

namespace {

// Widens a stored span [left, right) by [from, to); a stored span is present when left < right.
void mergeSpan(std::uint16_t& left, std::uint16_t& right, std::int64_t from, std::int64_t to)
{
    // The result covers both spans and any gap between them: [4, 9) widened by [7, 12) becomes [4,
    // 12). The caller clamps the bounds to the 16-bit width, so the casts lose nothing.
    if (from >= to)
        return;
    if (left < right) {
        left = static_cast<std::uint16_t>(std::min<std::int64_t>(left, from));
        right = static_cast<std::uint16_t>(std::max<std::int64_t>(right, to));
    } else {
        left = static_cast<std::uint16_t>(from);
        right = static_cast<std::uint16_t>(to);
    }
}

} // namespace

// Adds one glyph's ink to the column of its cell, so several glyphs in one cell build up a common
// span. Ink from -2 to 7 with a pad of 1 and a width of 40 gives exact [0, 7) and padded [0, 8).
void GlyphSlotCache::recordShapedGlyphInk(int slot, int cell, int firstCell, int cellCount, int inkLeft, int inkRight,
                                          int pad)
{
    if (!ownedInkEnabled() || !validSlot(slot) || !m_hasInk[slot])
        return;
    // Cells outside the run or beyond the recorded columns are dropped. The 64-bit subtraction
    // cannot overflow.
    std::int64_t column = std::int64_t(cell) - firstCell;
    if (column < 0 || column >= cellCount || column >= m_inkColumns)
        return;
    std::int64_t width = m_inkWidth;
    std::int64_t padding = std::max(pad, 0);
    std::uint64_t at = std::uint64_t(slot) * std::uint64_t(m_inkColumns) + std::uint64_t(column);
    // Each span is merged only when it holds ink: an empty one would drag a present span towards it.
    mergeSpan(m_exactLeft[at], m_exactRight[at], std::max<std::int64_t>(inkLeft, 0),
              std::min(std::max<std::int64_t>(inkRight, 0), width));
    mergeSpan(m_paddedLeft[at], m_paddedRight[at], std::min(width, std::max<std::int64_t>(inkLeft - padding, 0)),
              std::min(width, std::max<std::int64_t>(inkRight + padding, 0)));
}

// Call it after the run's last glyph is recorded, since later ink could make the spans overlap
// again. Only padded spans change; exact ones may still overlap.
void GlyphSlotCache::finalizeOwnedInkRecord(int slot)
{
    if (!ownedInkEnabled() || !validSlot(slot) || m_inkColumns < 2)
        return;
    std::uint16_t* left = m_paddedLeft.data() + std::uint64_t(slot) * std::uint64_t(m_inkColumns);
    std::uint16_t* right = m_paddedRight.data() + std::uint64_t(slot) * std::uint64_t(m_inkColumns);
    // Neighbouring cells whose padded ink overlaps split the overlap at its middle, so that no pixel
    // is drawn twice.
    for (int i = 0; i + 1 < m_inkColumns; ++i) {
        bool bothPresent = left[i] < right[i] && left[i + 1] < right[i + 1];
        if (!bothPresent || left[i + 1] >= right[i])
            continue;
        // Spans [0, 12) and [8, 20) meet at 10 and become [0, 10) and [10, 20). The max and min
        // below keep a span from ending before it starts; at worst it becomes empty.
        int middle = (left[i + 1] + right[i]) / 2;
        right[i] = static_cast<std::uint16_t>(std::max<int>(middle, left[i]));
        left[i + 1] = static_cast<std::uint16_t>(std::min<int>(right[i + 1], middle));
    }
}

// The span arrays keep their old numbers: m_hasInk hides them from queries, and
// beginOwnedInkRecord zeroes them before they are used again.
void GlyphSlotCache::clearOwnedInkRecord(int slot)
{
    if (!ownedInkEnabled() || !validSlot(slot))
        return;
    m_hasInk[slot] = 0;
    m_inkTop[slot] = 1;
    m_inkBottom[slot] = 0;
}

bool GlyphSlotCache::slotHasOwnedInk(int slot) const
{
    return ownedInkEnabled() && validSlot(slot) && m_hasInk[slot] != 0;
}

OwnedInk GlyphSlotCache::ownedInkForSlot(int slot, int column) const
{
    if (!slotHasOwnedInk(slot) || column < 0 || column >= m_inkColumns)
        return {};
    std::uint64_t at = std::uint64_t(slot) * std::uint64_t(m_inkColumns) + std::uint64_t(column);
    return {float(m_paddedLeft[at]), float(m_paddedRight[at]), float(m_exactLeft[at]), float(m_exactRight[at])};
}

// Expects one byte per pixel, with rows packed at exactly `width` bytes. Input that is too short
// or too tall leaves the stored rows unchanged. This does not depend on beginOwnedInkRecord having
// been called.
void GlyphSlotCache::recordInkRows(int slot, std::span<const std::uint8_t> mask, int width, int height)
{
    if (!ownedInkEnabled() || !validSlot(slot) || width <= 0 || height <= 0 || height > INT16_MAX)
        return;
    if (mask.size() < std::uint64_t(width) * std::uint64_t(height))
        return;
    auto rowHasInk = [&](int row) {
        const std::uint8_t* bytes = mask.data() + std::uint64_t(row) * std::uint64_t(width);
        return std::any_of(bytes, bytes + width, [](std::uint8_t b) { return b != 0; });
    };
    int top = 0;
    while (top < height && !rowHasInk(top))
        ++top;
    // Scans upwards from the last row and stops at the first inked one, so ink in rows 3 to 6 is
    // stored as [3, 7). If no row has ink, top equals height and this loop does not run.
    int bottom = height;
    while (bottom > top && !rowHasInk(bottom - 1))
        --bottom;
    if (top == height)
        top = bottom = 0; // no ink: valid and empty
    m_inkTop[slot] = static_cast<std::int16_t>(top);
    m_inkBottom[slot] = static_cast<std::int16_t>(bottom);
}

InkRows GlyphSlotCache::inkRowsForSlot(int slot) const
{
    if (!ownedInkEnabled() || !validSlot(slot))
        return {};
    std::int16_t top = m_inkTop[slot];
    std::int16_t bottom = m_inkBottom[slot];
    // Only the unmeasured pair 1 and 0 has bottom below top. A measured mask without ink is stored
    // as 0 and 0 and is reported as valid.
    if (bottom < top)
        return {};
    return {true, float(top), float(bottom)};
}

} // namespace Halcyrune::Rendering
