#pragma once

// Scrollback rows on their way between terminals: a host turns a row of its terminal's history into a
// line record's content, and a replica appends a received line to its own scrollback.

#include "protocol/HistoryCache.h"

#include <cstdint>
#include <optional>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

struct HistoryRow {
    DecodedLine line;
    bool wrapped = false; // the row continues on the next one
};

// The history row with the given row index (the scrollback's count of rows ever appended), its links
// and clusters carried in the line's own tables; none when the terminal no longer holds it.
std::optional<HistoryRow> historyRowAt(const Terminal& terminal, std::uint64_t index);

// Appends a line to the terminal's scrollback. The line's links and clusters are left out: the
// replica's link table and cluster pool are the host screen's and are replaced by every picture, so a
// history line keeps its characters only.
void appendHistoryLine(Terminal& terminal, const DecodedLine& line, bool wrapped);

} // namespace Halcyrune::Protocol::Sync
