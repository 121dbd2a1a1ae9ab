/*
 * Gives a pane's rows short references to pens, hyperlinks and grapheme clusters through tables
 * that only grow within an epoch, so a position once given out stays valid until the next roll. A
 * pen is looked for by order hint, then by hash, and is appended last; a link is compared with the
 * newest definition of its id; a cluster is checked against the hash taken when its pool entry was
 * first seen. The checkpoint marks measure growth, and roll resets tables, index, hints and marks
 * together because they all hold positions or sizes of the same epoch.
 */
#include "protocol/PaneDictionaries.h"

#include "protocol/ContentHashes.h"
#include "screen/Hyperlinks.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

// The pen table hashes a 20-byte key per pen change: the library's own XXH3 code, compiled in here.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Halcyrune::Protocol::Sync {

namespace {

// Growth allowed since the last checkpoint. The comparisons are strict, so exactly 65535 new pens
// are still within the limit and one more is past it.
constexpr std::uint64_t epochPenGrowth = 65535;
constexpr std::uint64_t epochLinkGrowth = 4096;
constexpr std::uint64_t epochClusterGrowth = 4096;

// A field of a link slot: its text up to the first NUL within the field.
std::string_view linkSlotText(const char* field, std::size_t size) { return {field, strnlen(field, size)}; }

// Views into the terminal's own link table, good only while the slot is unchanged; whoever keeps
// the text copies it into strings.
struct LinkSlotView {
    std::string_view idParameter;
    std::string_view uri;
};

std::optional<LinkSlotView> linkSlotOf(const Terminal& terminal, std::uint16_t linkID)
{
    const Attributes::Hyperlinks::Table* table = Attributes::Hyperlinks::table(&terminal);
    if (linkID == 0 || !table)
        return std::nullopt;
    const int slot = Attributes::Hyperlinks::slotOfID(*table, terminal.linkStart, terminal.linkCount, linkID);
    if (slot < 0)
        return std::nullopt;
    return LinkSlotView {linkSlotText(table->idParams[slot], sizeof table->idParams[slot]),
                         linkSlotText(table->uris[slot], sizeof table->uris[slot])};
}

std::uint64_t clusterEntryHash(const ClusterPoolEntry& entry)
{
    // The length is clamped so that an oversized one cannot stretch the span beyond maximumLength.
    return clusterHash({entry.codePoints, std::min<std::size_t>(entry.length, ClusterPool::maximumLength)});
}

} // namespace

std::optional<LinkDefinition> linkDefinition(const Terminal& terminal, std::uint16_t linkID)
{
    const std::optional<LinkSlotView> slot = linkSlotOf(terminal, linkID);
    if (!slot)
        return std::nullopt;
    return LinkDefinition {linkID, std::string(slot->idParameter), std::string(slot->uri)};
}

void writeLinkDefinition(WireWriter& writer, const LinkDefinition& definition)
{
    writer.u16(definition.id);
    writer.utf8(definition.idParameter);
    writer.utf8(definition.uri);
}

std::uint64_t clusterHash(std::span<const std::uint32_t> codePoints)
{
    // The count must fit its single byte, so code points after the 255th are left out, which also
    // bounds the buffer. One code point 0x41 hashes the five bytes 01 41 00 00 00.
    std::uint8_t bytes[1 + 4 * 255];
    const std::size_t n = std::min<std::size_t>(codePoints.size(), 255);
    bytes[0] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[1 + 4 * i + b] = static_cast<std::uint8_t>(codePoints[i] >> (8 * b));
    return xxh3Hash64(bytes, 1 + 4 * n);
}

// ---- pens ----------------------------------------------------------------------------------------

PaneDictionaries::PenKey PaneDictionaries::keyOf(const Pen& pen)
{
    // The pen's fields are little-endian words in memory: its bytes are the wire form but for the
    // underline word's top bits.
    static_assert(std::endian::native == std::endian::little && sizeof(Pen) == 20 && offsetof(Pen, underline) == 6);
    PenKey key;
    std::memcpy(key.bytes.data(), &pen, sizeof(Pen));
    // The underline word starts at byte 6, so byte 7 holds its bits 8 to 15, and 0x1F clears bits
    // 13 to 15. Pens that differ only there share a key and therefore a position.
    key.bytes[7] &= 0x1F;
    return key;
}

std::uint64_t PaneDictionaries::PenKeyHash::operator()(const PenKey& key) const
{
    return XXH3_64bits(key.bytes.data(), key.bytes.size());
}

namespace {

// Two keys compared as words, without a call.
bool sameKey(const PaneDictionaries::PenKey& a, const PaneDictionaries::PenKey& b)
{
    // The 20 bytes are covered as 8 + 8 + 4. The copies avoid any alignment demand on the arrays,
    // and the combined XORs are zero only if every word matches.
    std::uint64_t a0, a1, b0, b1;
    std::uint32_t a2, b2;
    std::memcpy(&a0, a.bytes.data(), 8);
    std::memcpy(&b0, b.bytes.data(), 8);
    std::memcpy(&a1, a.bytes.data() + 8, 8);
    std::memcpy(&b1, b.bytes.data() + 8, 8);
    std::memcpy(&a2, a.bytes.data() + 16, 4);
    std::memcpy(&b2, b.bytes.data() + 16, 4);
    return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2)) == 0;
}

} // namespace

std::optional<std::uint32_t> PaneDictionaries::PenIndexMap::find(const PenKey& key, std::uint64_t hash,
                                                                 std::span<const Pen> pens) const
{
    if (slots_.empty())
        return std::nullopt;
    // The slot count starts at 256 and doubles, so it is a power of two and the mask acts as a
    // modulo. Probing ends because at least half of the slots are empty.
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.value == empty)
            return std::nullopt;
        // The tag is the hash's upper half while the starting slot comes from its low bits, so
        // most mismatches are dismissed without touching the pen.
        if (slot.tag == tag && slot.value < pens.size() && sameKey(keyOf(pens[slot.value]), key))
            return slot.value;
    }
}

void PaneDictionaries::PenIndexMap::insert(std::uint64_t hash, std::uint32_t value, std::span<const Pen> pens)
{
    // Keeps the table at most half full: 256 slots take 128 pens, and the 129th makes 2 * 129 =
    // 258 and grows it to 512. The first insertion grows it from nothing.
    if (2 * (used_ + 1) > slots_.size())
        grow(pens);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].value != empty)
        at = (at + 1) & mask;
    slots_[at] = {tagOf(hash), value};
    ++used_;
}

void PaneDictionaries::PenIndexMap::clear()
{
    if (used_ == 0)
        return;
    std::fill(slots_.begin(), slots_.end(), Slot {});
    used_ = 0;
}

void PaneDictionaries::PenIndexMap::grow(std::span<const Pen> pens)
{
    std::vector<Slot> old(std::max<std::size_t>(256, 2 * slots_.size()));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.value == empty)
            continue;
        // A slot keeps only the upper half of the hash, so the starting slot must be computed
        // again from the pen. Every stored position must therefore still be valid in `pens`.
        std::size_t at = PenKeyHash {}(keyOf(pens[slot.value])) & mask;
        while (slots_[at].value != empty)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

std::uint32_t PaneDictionaries::penIndexOf(const Pen& pen)
{
    const PenKey key = keyOf(pen);
    // An unset hint is UINT32_MAX, and adding 1 wraps it to 0, so a fresh epoch begins by trying
    // pen 0.
    for (const std::uint32_t hint : {penHints.last, penHints.resume}) {
        const std::uint32_t next = hint + 1;
        if (next < pens.size() && sameKey(keyOf(pens[next]), key))
            return penHints.last = penHints.resume = next;
    }
    const std::uint64_t hash = PenKeyHash {}(key);
    if (const std::optional<std::uint32_t> index = penIndex.find(key, hash, pens)) {
        // Remembers where the run broke off. If pens 3 and 4 are followed by pen 0, resume becomes
        // 4 and last 0; pen 5 then misses at 1 but matches at resume + 1.
        penHints.resume = penHints.last;
        return penHints.last = *index;
    }
    const auto index = static_cast<std::uint32_t>(pens.size());
    pens.push_back(pen);
    penIndex.insert(hash, index, pens);
    return penHints.last = penHints.resume = index;
}

// ---- links and clusters --------------------------------------------------------------------------

void PaneDictionaries::noteLink(const Terminal& terminal, std::uint16_t linkID)
{
    const std::optional<LinkSlotView> slot = linkSlotOf(terminal, linkID);
    if (!slot)
        return;
    // Only the newest definition of the id is compared, so a link that changes from A to B and
    // back to A leaves three entries.
    if (const auto known = linkIndex.find(linkID); known != linkIndex.end()) {
        const LinkDefinition& definition = links[known->second];
        if (definition.idParameter == slot->idParameter && definition.uri == slot->uri)
            return;
    }
    linkIndex[linkID] = links.size();
    links.push_back({linkID, std::string(slot->idParameter), std::string(slot->uri)});
}

bool PaneDictionaries::takeClusters(const Terminal& terminal)
{
    const ClusterPool& pool = terminal.clusterPool;
    // A pool smaller than the known hashes no longer holds the entries they were taken from, so
    // nothing can be extended.
    if (pool.count < clusterHashes.size())
        return false;
    for (std::uint64_t k = clusterHashes.size(); k < pool.count; ++k) {
        if (pool.entries[k].id != k + 1)
            return false;
        clusterHashes.push_back(clusterEntryHash(pool.entries[k]));
    }
    return true;
}

bool PaneDictionaries::noteCluster(const Terminal& terminal, std::uint16_t clusterID)
{
    if (clusterID == 0)
        return false;
    if (clusterHashes.size() < clusterID && !takeClusters(terminal))
        return false;
    const ClusterPool& pool = terminal.clusterPool;
    // Id 0 was refused above, so the subtraction cannot wrap.
    const std::uint64_t position = clusterID - 1u;
    // Hashing the entry again catches an id whose content has changed since its hash was taken,
    // which the id alone would not show.
    return position < clusterHashes.size() && position < pool.count && pool.entries[position].id == clusterID
           && clusterEntryHash(pool.entries[position]) == clusterHashes[position];
}

// ---- epochs --------------------------------------------------------------------------------------

bool PaneDictionaries::isPastEpochLimits() const
{
    return pens.size() > pensAtCheckpoint + epochPenGrowth || links.size() > linksAtCheckpoint + epochLinkGrowth
           || clusterHashes.size() > clustersAtCheckpoint + epochClusterGrowth;
}

void PaneDictionaries::noteCheckpointed()
{
    // Moves only the marks: entries and their positions stay, and growth is counted from the
    // present sizes.
    pensAtCheckpoint = pens.size();
    linksAtCheckpoint = links.size();
    clustersAtCheckpoint = clusterHashes.size();
}

void PaneDictionaries::roll()
{
    ++epoch;
    pensAtCheckpoint = 0;
    linksAtCheckpoint = 0;
    clustersAtCheckpoint = 0;
    pens.clear();
    penIndex.clear();
    links.clear();
    linkIndex.clear();
    clusterHashes.clear();
    // Stale hints would point at positions of the emptied table.
    penHints = {};
}

} // namespace Halcyrune::Protocol::Sync
