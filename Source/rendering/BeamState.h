#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyrune::CommandPalette {

// The drawable part of the command palette as its layout reads it. The palette sits above rendering,
// so the record is declared here and the palette keeps the rest of its session beside it. Texts are
// UTF-8.
struct BeamRow {
    std::string label; // the row's text
    std::string detail; // the note at the right of the row
    std::vector<std::int32_t> matched; // code-point indices of the label to highlight
    bool current = false; // drawn with a check mark
};

struct BeamState {
    bool open = false;
    std::string drillTitle; // shown before the query; empty for none
    std::string query;
    std::vector<BeamRow> rows;
    std::int32_t selected = -1; // -1: no row selected
    std::int32_t scrollTop = 0; // the first row shown
    std::string message; // the line under the rows; empty for none
};

} // namespace Halcyrune::CommandPalette
