/*
 * Caches shaped cells under a key of words plus one extra word, in three levels: the current
 * frame, the previous frame and a fixed-size long-term store. A lookup tries them in that order
 * and copies a hit into the current frame, which marks it as in use. After a miss the caller
 * publishes its own answers. Ending the frame moves what went unused out of the previous frame
 * into the long-term store and then swaps the two frames. All levels find entries by linear
 * probing in an index of entry numbers, where noSlot marks a free position.
 */
#include "rendering/ShapedCellCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Halcyrune::Rendering {

namespace {

// A power of two, as positions are found by masking with the length less one; growth by doubling
// keeps it so.
constexpr std::uint64_t minimumIndexLength = 512;
// Works as a mask only while keptIndexLength is a power of two.
constexpr std::uint32_t keptIndexMask = ShapedCellCache::keptIndexLength - 1;

// Room for `more` further elements, growing geometrically so that appends stay amortised.
template <typename T>
bool makeRoom(FallibleVector<T>& vector, std::uint64_t more)
{
    std::uint64_t wanted = vector.size() + more;
    if (wanted <= vector.capacity())
        return true;
    // A full list of 100 that needs one more place reserves 200, not 101.
    return bool(vector.tryReserve(std::max<std::uint64_t>({wanted, 2 * vector.capacity(), 16})));
}

template <typename T>
void appendAll(FallibleVector<T>& vector, std::span<const T> values)
{
    // Room was made beforehand: these appends do not allocate and cannot fail.
    for (const T& value : values)
        (void)vector.tryPushBack(value);
}

// The empty test comes first because memcmp may not be given a null pointer, even for zero bytes,
// and an empty span may hold one.
bool sameWords(const std::uint32_t* stored, std::span<const std::uint32_t> keyWords)
{
    return keyWords.empty() || std::memcmp(stored, keyWords.data(), keyWords.size_bytes()) == 0;
}

// Needs at least one free position, or the loop would not end; reserveIndex sees to that. Equal
// keys are not looked for, so the caller checks first.
void insertIntoIndex(FallibleVector<std::uint32_t>& index, std::uint64_t hash, std::uint32_t entry)
{
    std::uint64_t mask = index.size() - 1;
    std::uint64_t position = hash & mask;
    while (index[position] != ShapedCellCache::noSlot)
        position = (position + 1) & mask;
    index[position] = entry;
}

} // namespace

std::uint64_t ShapedCellCache::hashKey(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey)
{
    // FNV-1a's basis and prime, but fed two key words per step: a byte at a time, hashing a run's key
    // (up to 40 words) cost more than the rest of a lookup together. The multiply carries input bits only
    // upwards, so a final fold brings the high half down into the low bits that the indexes use.
    constexpr std::uint64_t prime = 0x100000001B3ull;
    std::uint64_t hash = 0x14650FB0739D0383ull;
    std::size_t n = 0;
    for (; n + 2 <= keyWords.size(); n += 2)
        hash = (hash ^ (keyWords[n] | std::uint64_t(keyWords[n + 1]) << 32)) * prime;
    // An odd last word is mixed in alone. It hashes like a pair whose second word is 0, so the
    // lookups also compare the key's length.
    if (n < keyWords.size())
        hash = (hash ^ keyWords[n]) * prime;
    hash = (hash ^ extraKey) * prime;
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ull;
    return hash ^ (hash >> 32);
}

// ---- Frame stores ----

std::uint32_t ShapedCellCache::find(const Frame& frame, std::uint64_t hash, std::span<const std::uint32_t> keyWords,
                                    std::uint32_t extraKey)
{
    std::uint64_t length = frame.index.size();
    // The index is empty until the first append, and a mask made from length 0 would be useless.
    if (length == 0)
        return noSlot;
    std::uint64_t mask = length - 1;
    std::uint64_t position = hash & mask;
    for (std::uint64_t probed = 0; probed < length; ++probed) {
        std::uint32_t number = frame.index[position];
        // A free position ends the search, which is right because a frame's entries are not
        // removed singly, only all together in endFrame.
        if (number == noSlot)
            return noSlot;
        const Entry& entry = frame.entries[number];
        // The hash rejects nearly all other entries cheaply; the words are still compared because
        // different keys can share a hash.
        if (entry.hash == hash && entry.extraKey == extraKey && entry.keyCount == keyWords.size()
            && sameWords(frame.keyWords.data() + entry.keyOffset, keyWords))
            return number;
        position = (position + 1) & mask;
    }
    return noSlot;
}

bool ShapedCellCache::reserveIndex(Frame& frame, std::uint64_t entryCount)
{
    // At most three entries for every four index positions, so probes stay short and end.
    std::uint64_t needed = 4 * entryCount + 4;
    std::uint64_t length = frame.index.size();
    // A length of 512 serves up to 383 entries, as 4 × 383 + 4 = 1536 = 3 × 512. The 384th makes
    // it 1024.
    if (3 * length >= needed)
        return true;
    length = std::max(length, minimumIndexLength);
    while (3 * length < needed)
        length *= 2;
    // The new index is built aside, so a failed allocation leaves the old one usable. Entries are
    // placed again from their stored hashes, since their positions depend on the length.
    FallibleVector<std::uint32_t> index;
    if (!index.tryResize(length))
        return false;
    std::fill(index.begin(), index.end(), noSlot);
    for (std::uint64_t number = 0; number < frame.entries.size(); ++number)
        insertIntoIndex(index, frame.entries[number].hash, static_cast<std::uint32_t>(number));
    frame.index = std::move(index);
    return true;
}

// Adds an entry without looking for an equal one, so callers first make sure that the key is
// absent. The span returned points into the frame's answer list and holds until that list grows or
// is cleared.
std::optional<std::span<const ShapedCell>> ShapedCellCache::append(Frame& frame, std::uint64_t hash,
                                                                   std::span<const std::uint32_t> keyWords,
                                                                   std::uint32_t extraKey,
                                                                   std::span<const ShapedCell> answers)
{
    // Entry numbers and list offsets are 32-bit, with all-ones kept for "none".
    constexpr std::uint64_t limit = noSlot - 1;
    if (frame.entries.size() + 1 > limit || frame.keyWords.size() + keyWords.size() > limit
        || frame.answers.size() + answers.size() > limit)
        return std::nullopt;
    // Answers that a caller got from this very store move with it when the list grows.
    auto address = [](const ShapedCell* cell) { return reinterpret_cast<std::uintptr_t>(cell); };
    // The addresses are compared as integers because ordering pointers into unrelated arrays is
    // unspecified in C++.
    std::uintptr_t base = address(frame.answers.data());
    std::uintptr_t given = address(answers.data());
    bool ownAnswers = !answers.empty() && given >= base && given < address(frame.answers.end());
    std::uint64_t ownOffset = ownAnswers ? (given - base) / sizeof(ShapedCell) : 0;
    // All room is made before anything is written, so a failure leaves no half-added entry; at
    // worst some lists have spare capacity.
    if (!reserveIndex(frame, frame.entries.size() + 1) || !makeRoom(frame.entries, 1)
        || !makeRoom(frame.keyWords, keyWords.size()) || !makeRoom(frame.answers, answers.size()))
        return std::nullopt;
    // The list may have moved while growing, so the span is rebuilt from its offset; the old
    // pointer would dangle.
    if (ownAnswers)
        answers = {frame.answers.data() + ownOffset, answers.size()};
    Entry entry;
    entry.hash = hash;
    entry.extraKey = extraKey;
    // The offsets are the list lengths before the appends below, so they must be read first.
    entry.keyOffset = static_cast<std::uint32_t>(frame.keyWords.size());
    entry.keyCount = static_cast<std::uint32_t>(keyWords.size());
    entry.answerOffset = static_cast<std::uint32_t>(frame.answers.size());
    entry.answerCount = static_cast<std::uint32_t>(answers.size());
    auto number = static_cast<std::uint32_t>(frame.entries.size());
    (void)frame.entries.tryPushBack(entry);
    appendAll(frame.keyWords, keyWords);
    appendAll(frame.answers, answers);
    insertIntoIndex(frame.index, hash, number);
    return std::span<const ShapedCell>(frame.answers.data() + entry.answerOffset, entry.answerCount);
}

// ---- Lookups ----

namespace {

std::span<const ShapedCell> answersOf(const ShapedCellCache::Frame& frame, std::uint32_t number)
{
    const ShapedCellCache::Entry& entry = frame.entries[number];
    return {frame.answers.data() + entry.answerOffset, entry.answerCount};
}

std::span<const std::uint32_t> keyWordsOf(const ShapedCellCache::Frame& frame, std::uint32_t number)
{
    const ShapedCellCache::Entry& entry = frame.entries[number];
    return {frame.keyWords.data() + entry.keyOffset, entry.keyCount};
}

} // namespace

// An empty result means either that the key is unknown or that its stored answer is empty;
// holdsNoAnswer tells the two apart.
std::span<const ShapedCell> ShapedCellCache::lookup(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey)
{
    std::uint64_t hash = hashKey(keyWords, extraKey);
    if (std::uint32_t number = find(m_current, hash, keyWords, extraKey); number != noSlot)
        return answersOf(m_current, number);
    if (std::uint32_t number = find(m_previous, hash, keyWords, extraKey); number != noSlot) {
        // This span points into the previous frame's list, which the append to the current frame
        // does not move.
        std::span<const ShapedCell> answers = answersOf(m_previous, number);
        // Without room to carry it forward the answer is still good for this call.
        return append(m_current, hash, keyWords, extraKey, answers).value_or(answers);
    }
    if (std::uint32_t record = findKept(hash, keyWords, extraKey); record != noSlot) {
        const Kept& kept = m_kept.records[record];
        auto copied = append(m_current, hash, keyWords, extraKey, {kept.answers, kept.answerCount});
        if (!copied)
            return {kept.answers, kept.answerCount};
        // Forgotten only after the copy succeeded. The current frame now holds the answer, and
        // endFrame keeps it again, as the newest record, once a frame passes without its use. The
        // copy is returned because the record may be reused.
        forgetKept(record);
        return *copied;
    }
    return {};
}

std::span<const ShapedCell> ShapedCellCache::publish(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey,
                                                     std::span<const ShapedCell> answers)
{
    std::uint64_t hash = hashKey(keyWords, extraKey);
    // The first answer published for a key in a frame stands; later ones are ignored and the
    // stored one is returned.
    if (std::uint32_t number = find(m_current, hash, keyWords, extraKey); number != noSlot)
        return answersOf(m_current, number);
    // Without room the caller gets its own span back, which lives only as long as the caller's
    // memory.
    return append(m_current, hash, keyWords, extraKey, answers).value_or(answers);
}

// Looks at the current frame alone, so it is meant to follow a lookup, which brings older entries
// forward.
bool ShapedCellCache::holdsNoAnswer(std::span<const std::uint32_t> keyWords, std::uint32_t extraKey) const
{
    std::uint32_t number = find(m_current, hashKey(keyWords, extraKey), keyWords, extraKey);
    return number != noSlot && m_current.entries[number].answerCount == 0;
}

// A segment drawn in frame 1 but not in frame 2 sits in the previous frame during frame 2 and goes
// to the long-term store when frame 2 ends. Spans handed out from the previous frame's lists are
// invalid afterwards.
void ShapedCellCache::endFrame()
{
    for (std::uint32_t number = 0; number < m_previous.entries.size(); ++number) {
        const Entry& entry = m_previous.entries[number];
        std::span<const std::uint32_t> words = keyWordsOf(m_previous, number);
        if (find(m_current, entry.hash, words, entry.extraKey) == noSlot)
            keepSegment(entry.hash, words, entry.extraKey, answersOf(m_previous, number));
    }
    m_previous.entries.clear();
    m_previous.keyWords.clear();
    m_previous.answers.clear();
    // The entries are gone, so their numbers must leave the index too, or find would read past the
    // list. The index keeps its length for the next frame.
    std::fill(m_previous.index.begin(), m_previous.index.end(), noSlot);
    std::swap(m_current, m_previous);
}

// ---- Long-term store ----

bool ShapedCellCache::createKeptStore()
{
    // The store is made when the first segment is kept, and both lists are allocated before it is
    // put in place, so it exists whole or not at all.
    if (!m_kept.records.empty())
        return true;
    KeptStore store;
    if (!store.records.tryResize(keptCapacity) || !store.index.tryResize(keptIndexLength))
        return false;
    std::fill(store.index.begin(), store.index.end(), noSlot);
    m_kept = std::move(store);
    return true;
}

std::uint32_t ShapedCellCache::findKept(std::uint64_t hash, std::span<const std::uint32_t> keyWords,
                                        std::uint32_t extraKey) const
{
    if (m_kept.records.empty())
        return noSlot;
    std::uint32_t position = static_cast<std::uint32_t>(hash) & keptIndexMask;
    for (std::uint32_t probed = 0; probed < keptIndexLength; ++probed) {
        std::uint32_t record = m_kept.index[position];
        // Stopping at a free position relies on forgetKept closing the gaps it leaves.
        if (record == noSlot)
            return noSlot;
        const Kept& kept = m_kept.records[record];
        if (kept.hash == hash && kept.extraKey == extraKey && kept.keyCount == keyWords.size()
            && sameWords(kept.keyWords, keyWords))
            return record;
        position = (position + 1) & keptIndexMask;
    }
    return noSlot;
}

void ShapedCellCache::keepSegment(std::uint64_t hash, std::span<const std::uint32_t> keyWords, std::uint32_t extraKey,
                                  std::span<const ShapedCell> answers)
{
    if (keyWords.size() > keptKeyWords || answers.size() > keptAnswers)
        return; // shaped again when it returns
    if (!createKeptStore() || findKept(hash, keyWords, extraKey) != noSlot)
        return;
    // The oldest is the record kept longest ago. A record that is looked up leaves the store and
    // returns as the newest, so those unused for longest go first.
    if (m_kept.live == keptCapacity)
        forgetKept(m_kept.oldest);
    // Forgotten records are reused before untouched ones. After five are kept and record 2 is
    // forgotten, the next takes 2; with the free list empty it would take 5.
    std::uint32_t record = m_kept.freeHead;
    if (record != noSlot)
        m_kept.freeHead = m_kept.records[record].newer;
    else
        record = m_kept.taken++;

    Kept& kept = m_kept.records[record];
    kept.hash = hash;
    kept.extraKey = extraKey;
    kept.keyCount = static_cast<std::uint16_t>(keyWords.size());
    kept.answerCount = static_cast<std::uint16_t>(answers.size());
    std::copy(keyWords.begin(), keyWords.end(), kept.keyWords);
    std::copy(answers.begin(), answers.end(), kept.answers);
    // Linked in at the newest end; the first record in an empty store is both newest and oldest.
    kept.newer = noSlot;
    kept.older = m_kept.newest;
    if (m_kept.newest != noSlot)
        m_kept.records[m_kept.newest].newer = record;
    m_kept.newest = record;
    if (m_kept.oldest == noSlot)
        m_kept.oldest = record;

    std::uint32_t position = static_cast<std::uint32_t>(hash) & keptIndexMask;
    while (m_kept.index[position] != noSlot)
        position = (position + 1) & keptIndexMask;
    m_kept.index[position] = record;
    ++m_kept.live;
}

// Removes a record from the index and the age list and puts it on the free list. A number not yet
// taken, noSlot included, changes nothing.
void ShapedCellCache::forgetKept(std::uint32_t record)
{
    if (record >= m_kept.taken)
        return;
    std::uint32_t hole = static_cast<std::uint32_t>(m_kept.records[record].hash) & keptIndexMask;
    for (std::uint32_t probed = 0;; ++probed) {
        // Only a record in the index is live; one on the free list is left alone.
        if (probed == keptIndexLength || m_kept.index[hole] == noSlot)
            return;
        // The search goes by record number, starting at the position its hash gives, so no key
        // needs comparing.
        if (m_kept.index[hole] == record)
            break;
        hole = (hole + 1) & keptIndexMask;
    }

    Kept& kept = m_kept.records[record];
    // A missing neighbour means the record was at that end of the list, so the end itself moves.
    if (kept.older != noSlot)
        m_kept.records[kept.older].newer = kept.newer;
    else
        m_kept.oldest = kept.newer;
    if (kept.newer != noSlot)
        m_kept.records[kept.newer].older = kept.older;
    else
        m_kept.newest = kept.older;

    // A plain hole would cut off entries that were pushed past it, so later ones are shifted back.
    // With homes 7, 7 and 8 at positions 7, 8 and 9, freeing 7 moves the second entry to 7 and the
    // third to 8, leaving 9 free.
    m_kept.index[hole] = noSlot;
    std::uint32_t position = hole;
    for (std::uint32_t walked = 1; walked < keptIndexLength; ++walked) {
        position = (position + 1) & keptIndexMask;
        std::uint32_t held = m_kept.index[position];
        if (held == noSlot)
            break;
        std::uint32_t home = static_cast<std::uint32_t>(m_kept.records[held].hash) & keptIndexMask;
        // An entry whose home lies cyclically at or before the hole would be cut off from it.
        if (((hole - home) & keptIndexMask) < ((position - home) & keptIndexMask)) {
            m_kept.index[hole] = held;
            m_kept.index[position] = noSlot;
            // The moved entry's old position is now the hole, and the walk goes on until it meets
            // a free position.
            hole = position;
        }
    }

    kept.older = noSlot;
    // On the free list, newer serves as the link to the next free record, which is how keepSegment
    // reads it.
    kept.newer = m_kept.freeHead;
    m_kept.freeHead = record;
    --m_kept.live;
}

} // namespace Halcyrune::Rendering
