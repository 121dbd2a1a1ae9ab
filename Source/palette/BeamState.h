#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Halcyrune::CommandPalette {

// The drawable part of the command palette as its layout reads it: the session keeps it current and the
// chrome layout draws it. Texts are UTF-8.

// Which list the palette searches; the prefix typed first that selects it is in the comment.
enum class Scope : std::uint8_t {
    Commands = 0, // no prefix: the key-binding actions and the theme chooser
    Settings = 1, // "#"
    GoTo = 2,     // ":" tabs and panes
    Blocks = 3,   // "@" shell-integration command blocks
    Find = 4,     // "/" search hits
};

struct BeamRow {
    std::string label; // the row's text
    std::string detail; // the note at the right of the row
    std::vector<std::int32_t> matched; // code-point indices of the label to highlight
    bool drillable = false; // the row's id has an option list or a number editor
    bool current = false; // drawn with a check mark
    std::string id; // the command the row runs
    std::int32_t optionIndex = -1; // the option's index for an option row
};

struct BeamState {
    bool open = false;
    std::string drillTitle; // shown before the query; empty for none
    bool numberEditing = false; // the drill is a number editor
    Scope scope = Scope::Commands;
    std::string query; // in the number editor, the number being edited
    std::vector<BeamRow> rows;
    std::int32_t selected = -1; // -1: no row selected
    std::int32_t scrollTop = 0; // the first row shown
    std::string message; // the line under the rows; empty for none
    std::uint64_t revision = 0; // steps that changed the session
};

} // namespace Halcyrune::CommandPalette
