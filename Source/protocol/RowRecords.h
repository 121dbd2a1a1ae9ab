#pragma once

// Row records: one screen row as bytes. Its three row attributes, then the form history keeps its
// rows in (screen/RowForms.h): the cell count after trailing blanks, the text, pen runs, link runs,
// second code points, text references and lone multicell leads. Pens are indexes into the pane's
// dictionaries; links, clusters and run texts travel as their ids.

#include "codec/Wire.h"
#include "protocol/PaneDictionaries.h"
#include "text/Cell.h"
#include "text/RowMeta.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

struct RowAttributes {
    std::uint8_t lineAttribute = 0; // metadata byte 0 as stored
    std::uint8_t wrapped = 0;       // 1 when the row wraps into the next
    std::uint8_t marks = 0;         // metadata byte 1 as stored

    friend bool operator==(const RowAttributes&, const RowAttributes&) = default;
};

RowAttributes rowAttributesOf(const RowMeta& meta);

// Whether run-text anchors may be written as text references (their run texts travel alongside).
enum class RunTextDefinitions : std::uint8_t {
    refused = 0,
    carried = 1,
};

// The 20-byte pen wire form: the pen's fields little-endian, bits 13-15 of the underline word dropped.
void writePen(WireWriter& writer, const Pen& pen);

// Appends the record of one row of the terminal's cells, extending the dictionaries. False, with `out`
// as it was, for a code point that is not a scalar value, a run-text anchor that may not be written or
// has no text, or a cluster the dictionaries cannot confirm.
bool encodeRowRecord(const Terminal& terminal, std::span<const Cell> cells, RowAttributes attributes,
                     PaneDictionaries& dictionaries, RunTextDefinitions runTexts, std::vector<std::uint8_t>& out);

// Reads a record back into a row of cells.size() columns with the dictionaries' pens; links and text
// references stay numbers. None for a record not wholly consumed, a pen index beyond the list, a cell
// count above the width or any other fault; the cells are then all blank.
std::optional<RowAttributes> decodeRowRecord(std::span<const std::uint8_t> bytes, std::span<const Pen> pens,
                                             std::span<Cell> cells);

} // namespace Halcyrune::Protocol::Sync
