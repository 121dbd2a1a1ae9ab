#pragma once

// A replica pane's decoded scrollback lines with the identities and counters that place them in the
// host's history, and their "SCH1" record: the newest lines within a byte and a memory budget, kept
// beside the pane's screen checkpoint so that a resumed client still has recent history.

#include "protocol/ID128.h"
#include "text/Cell.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::Protocol::Sync {

struct HistoryLink {
    std::string idParameter; // up to 32 bytes
    std::string uri;         // up to 2048 bytes

    friend bool operator==(const HistoryLink&, const HistoryLink&) = default;
};

// One scrollback line apart from any terminal: a cell's link id is a 1-based index into `links`, and
// its text reference (shifted right by one) a 1-based index into `clusters`. The line is as wide as
// its cells.
struct DecodedLine {
    std::vector<Cell> cells;
    std::vector<HistoryLink> links;
    std::vector<std::vector<std::uint32_t>> clusters;
    std::uint32_t flags = 0; // bit 1 goes into the snapshot's entry

    friend bool operator==(const DecodedLine&, const DecodedLine&) = default;
};

inline constexpr std::uint64_t historyLineLimit = 0x400000;

// Appends the line record: the row form and the line tables (pens, links, clusters in the order the
// row form meets them), then the flag word and the width as varints. False, with `out` as it was, for
// a record over `limit` or content no record can carry.
bool encodeHistoryLine(const DecodedLine& line, std::uint64_t limit, std::vector<std::uint8_t>& out);
// Reads one whole record back; none on any fault or a byte left over.
std::optional<DecodedLine> decodeHistoryLine(std::span<const std::uint8_t> bytes);

struct HistorySnapshot {
    std::vector<std::uint8_t> bytes;
    std::uint64_t memoryUsed = 0;
    bool ok = false;
};

inline constexpr std::uint64_t historySnapshotHeaderBytes = 68;

struct HistoryCache {
    ID128 firstIdentity;
    ID128 secondIdentity;
    std::uint32_t generation = 0;
    std::uint64_t base = 0; // the first line index covered while no line is held
    std::uint64_t head = 0; // lines below it are taken
    std::uint64_t third = 0;
    std::map<std::uint64_t, DecodedLine> lines;
    struct PendingLine {
        std::uint64_t index = 0;
        DecodedLine line;
    };
    std::optional<PendingLine> pending; // held apart from `lines`; taken first when its index is `head`
    // The lines last asked of the host; cleared when the pane moves to another terminal.
    std::uint32_t requestCount = 0;
    std::uint64_t requestFrom = 0;

    HistorySnapshot snapshot(std::uint64_t byteBudget, std::uint64_t memoryBudget) const;
    std::uint64_t contiguousHead() const;
};

} // namespace Halcyrune::Protocol::Sync
