#pragma once

#include "text/Cell.h"
#include "text/FallibleVector.h"

#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune {
struct CellGrid;
}

namespace Halcyrune::Attributes::Hyperlinks {

inline constexpr int slotCount = 64;
inline constexpr int idParamMaximum = 31;
inline constexpr int uriMaximum = 2047;

// The ring of the most recent links behind the cells' 16-bit link ids. Allocated zero-filled; the live
// slots are the terminal's linkStart, linkStart + 1, ... (modulo 64), linkCount of them.
struct Table {
    std::uint32_t hashes[slotCount];                 // 0 in a slot never used; a key hash is never 0
    std::uint16_t ids[slotCount];
    char idParams[slotCount][idParamMaximum + 1];    // empty when the link had no id parameter
    char uris[slotCount][uriMaximum + 1];
    char cachedKey[uriMaximum + 1];                  // the key of the most recent successful intern
    std::uint16_t cachedID;                          // 0: no cached key
    bool cachedKeyIsID;
};

// One bit per link id: which ids a reclaim scan found in use.
using LinkIDMarks = std::bitset<65536>;

std::uint32_t keyHash(std::string_view key);

// The cached id when the key is the one the last successful intern saw, else 0.
std::uint16_t cachedLinkID(const Table& table, std::string_view key, bool keyIsID);
// The id of the live slot holding the key, else 0; a hit becomes the cached key.
std::uint16_t findLink(Table& table, std::int32_t linkStart, std::int32_t linkCount, std::string_view key, bool keyIsID);

// Writes a link into the ring: after the live slots, or over the oldest when all 64 are live. The key is
// the id parameter when there is one, else the URI; hash is its keyHash.
void storeLink(Table& table, std::int32_t& linkStart, std::int32_t& linkCount, std::uint32_t hash, std::uint16_t id,
    std::string_view idParam, std::string_view uri);

// The slot holding the id among the live ones, or -1.
int slotOfID(const Table& table, std::int32_t linkStart, std::int32_t linkCount, std::uint16_t id);

// Reclaim scanning: every cell that may still be shown, even after a resize brings hidden rows and
// columns back, marks its id.
void markCellLinks(std::span<const Cell> cells, LinkIDMarks& marks);
void markGridLinks(const CellGrid& grid, LinkIDMarks& marks);

// Replaces the list with every id from 1 to 65,535 that is not marked, in increasing order. False when
// the list could not be allocated (it is then empty).
bool collectUnmarkedLinkIDs(const LinkIDMarks& marks, FallibleVector<std::uint16_t>& freeIDs);

} // namespace Halcyrune::Attributes::Hyperlinks
