#pragma once

// The last row record of every row of one screen of a terminal, with its hash, so that a refresh
// re-encodes only rows whose cells or attributes changed. Records refer to one epoch of the pane
// dictionaries at one column count: a roll or a new size throws them all away.

#include "protocol/PaneDictionaries.h"
#include "protocol/RowRecords.h"
#include "text/Cell.h"
#include "text/RowMeta.h"

#include <cstdint>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

struct RowEncodingCache {
    struct Row {
        std::vector<Cell> cells; // as last encoded
        RowAttributes attributes;
        std::vector<std::uint8_t> bytes; // the record
        std::uint64_t hash = 0;          // rowHash of bytes
        std::uint8_t valid = 0;          // 1 when the fields above describe the row
    };

    std::vector<Row> rows;
    std::vector<Cell> scratch; // the row examined, one cell per column
    std::uint32_t epoch = 0;
    std::int32_t columns = 0;
    std::uint64_t encodedRows = 0; // rows encoded over the cache's life

    // Brings the records of one screen up to date with the terminal's grid; false when the terminal has
    // no grid or a row cannot be encoded (that row is then no longer valid; rows before it keep their
    // new records).
    bool refresh(const Terminal& terminal, ScreenMode screen, PaneDictionaries& dictionaries);
};

// The hash of every row, in row order.
std::vector<std::uint64_t> hashesOf(const RowEncodingCache& cache);

} // namespace Halcyrune::Protocol::Sync
