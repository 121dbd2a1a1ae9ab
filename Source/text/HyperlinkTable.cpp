/*
 * Keeps the most recent hyperlinks in a 64-slot ring addressed by 16-bit ids, and works out which
 * ids no cell refers to any longer. For a lookup, cachedLinkID compares against the last key
 * without hashing, findLink hashes and scans the live slots, and storeLink adds a link. The caller
 * owns linkStart and linkCount and must pass the same pair to each call on a table. Reclaiming is
 * a separate pass: the mark functions set a bit per id found, then collectUnmarkedLinkIDs lists
 * the rest.
 */
#include "text/HyperlinkTable.h"

#include "text/CellGrid.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Attributes::Hyperlinks {

namespace {

constexpr std::uint64_t hashSeed = 0x14650FB0739D0383ull;
constexpr std::uint64_t hashPrime = 0x100000001B3ull;

// Copies at most limit bytes and terminates them.
void storeCut(char* to, std::string_view text, std::size_t limit)
{
    // The target needs limit + 1 bytes. An empty view may have a null data pointer, so memcpy is
    // skipped for it.
    const std::size_t length = std::min(text.size(), limit);
    if (length)
        std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

// Measures the slot's distance from the oldest link, wrapping at 64. With linkStart 60 and
// linkCount 10, slot 3 is at distance 7 and live, slot 10 at distance 14 and not.
bool isLive(std::int32_t linkStart, std::int32_t linkCount, int slot)
{
    return ((slot - linkStart + slotCount) % slotCount) < linkCount;
}

} // namespace

std::uint32_t keyHash(std::string_view key)
{
    std::uint64_t h = hashSeed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    std::size_t remaining = key.size();
    for (; remaining >= 8; remaining -= 8, bytes += 8) {
        std::uint64_t word = 0;
        // Assembles the word with the first byte lowest, so the hash does not depend on the
        // machine's byte order.
        for (int i = 7; i >= 0; --i)
            word = (word << 8) | bytes[i];
        h = (h ^ word) * hashPrime;
    }
    if (remaining) {
        std::uint64_t word = 0;
        for (std::size_t i = remaining; i-- > 0;)
            word = (word << 8) | bytes[i];
        h = (h ^ word) * hashPrime;
    }
    const auto folded = static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
    // Zero is reserved for slots never used, so a fold that comes out as 0 becomes 1.
    return folded ? folded : 1;
}

std::uint16_t cachedLinkID(const Table& table, std::string_view key, bool keyIsID)
{
    // The same text can be an id parameter or a URI, so the kind of key has to match as well.
    if (table.cachedID == 0 || table.cachedKeyIsID != keyIsID || key.size() > uriMaximum)
        return 0;
    return std::string_view(table.cachedKey) == key ? table.cachedID : 0;
}

std::uint16_t findLink(Table& table, std::int32_t linkStart, std::int32_t linkCount, std::string_view key, bool keyIsID)
{
    // Over-long keys were stored cut, so they never match: each such link gets its own id.
    if (key.size() > static_cast<std::size_t>(keyIsID ? idParamMaximum : uriMaximum))
        return 0;
    const std::uint32_t hash = keyHash(key);
    for (int slot = 0; slot < slotCount; ++slot) {
        // Slots outside the live span may still hold old links, so a matching hash alone is not
        // enough.
        if (table.hashes[slot] != hash || !isLive(linkStart, linkCount, slot))
            continue;
        const std::string_view idParam(table.idParams[slot]);
        // A link stored with an id parameter is found only by that parameter, never by its URI.
        const bool hit = keyIsID ? (!idParam.empty() && idParam == key)
                                 : (idParam.empty() && std::string_view(table.uris[slot]) == key);
        if (!hit)
            continue;
        storeCut(table.cachedKey, key, uriMaximum);
        table.cachedKeyIsID = keyIsID;
        table.cachedID = table.ids[slot];
        return table.ids[slot];
    }
    return 0;
}

void storeLink(Table& table, std::int32_t& linkStart, std::int32_t& linkCount, std::uint32_t hash, std::uint16_t id,
    std::string_view idParam, std::string_view uri)
{
    int slot;
    if (linkCount >= slotCount) {
        slot = linkStart;
        linkStart = (linkStart + 1) % slotCount;
        linkCount = slotCount;
        // The cached key may belong to the link being overwritten. It is dropped here because an
        // over-long new key would not replace it below.
        table.cachedID = 0;
    } else {
        slot = (linkStart + linkCount) % slotCount;
        ++linkCount;
    }
    table.hashes[slot] = hash;
    table.ids[slot] = id;
    storeCut(table.uris[slot], uri, uriMaximum);
    storeCut(table.idParams[slot], idParam, idParamMaximum);

    const bool keyIsID = !idParam.empty();
    const std::string_view key = keyIsID ? idParam : uri;
    // Keys that were cut are not cached, since the shortened copy would match a different key. An
    // id of 31 bytes is cached, one of 32 is not.
    if (key.size() < static_cast<std::size_t>(keyIsID ? idParamMaximum + 1 : uriMaximum + 1)) {
        storeCut(table.cachedKey, key, uriMaximum);
        table.cachedKeyIsID = keyIsID;
        table.cachedID = id;
    }
}

int slotOfID(const Table& table, std::int32_t linkStart, std::int32_t linkCount, std::uint16_t id)
{
    if (id == 0)
        return -1;
    for (std::int32_t i = 0; i < linkCount && i < slotCount; ++i) {
        const int slot = (linkStart + i) % slotCount;
        if (table.ids[slot] == id)
            return slot;
    }
    return -1;
}

void markCellLinks(std::span<const Cell> cells, LinkIDMarks& marks)
{
    for (const Cell& cell : cells)
        marks.set(cell.linkID);
}

void markGridLinks(const CellGrid& grid, LinkIDMarks& marks)
{
    // Marks add up and are not cleared here, so several grids can share one set. The template's id
    // counts too, because compact rows read as the template without storing its id in their
    // visible cells.
    marks.set(grid.blankTemplate.linkID);
    markCellLinks(std::span<const Cell>(grid.bandRows.data(), grid.bandRows.size()), marks);
    if (!grid.hasStorage())
        return;
    const auto capacity = static_cast<std::size_t>(grid.columnCapacity);
    // Clamped so that capacity - visible cannot wrap. With capacity 200 and 80 columns, a compact
    // row has cells 80 to 199 scanned.
    const auto visible = static_cast<std::size_t>(std::clamp(grid.columnCount, 0, grid.columnCapacity));
    // Every slot up to the row capacity and every column up to the column capacity: a smaller size
    // only hides rows and columns, and growing again shows them as they were.
    for (int screen = 0; screen < 2; ++screen) {
        for (int slot = 0; slot < grid.rowCapacity; ++slot) {
            const Cell* cells = grid.rowSlots[screen][slot];
            if (grid.rowStates[screen][slot].form == RowForm::compact) {
                // The visible columns hold bytes that read as the template; beyond them lie old cells.
                markCellLinks(std::span<const Cell>(cells + visible, capacity - visible), marks);
                continue;
            }
            markCellLinks(std::span<const Cell>(cells, capacity), marks);
        }
    }
}

bool collectUnmarkedLinkIDs(const LinkIDMarks& marks, FallibleVector<std::uint16_t>& freeIDs)
{
    freeIDs.clear();
    // Id 0 is never handed out, so it must not be counted. With 0, 5 and 9 marked this gives
    // 65,536 - 3 = 65,533; with only 5 and 9 marked, 65,536 - 2 - 1 gives the same.
    const std::size_t count = marks.size() - marks.count() - (marks.test(0) ? 0 : 1);
    if (count == 0)
        return true;
    if (!freeIDs.tryReserve(count))
        return false;
    // The counter is wider than an id because a 16-bit one would wrap from 65,535 to 0 and never
    // end the loop. The space reserved above covers each push.
    for (std::uint32_t id = 1; id <= 0xFFFF; ++id)
        if (!marks.test(id))
            freeIDs.tryPushBack(static_cast<std::uint16_t>(id));
    return true;
}

} // namespace Halcyrune::Attributes::Hyperlinks
