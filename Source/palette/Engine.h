#pragma once

// The palette's engine: the list of the scope being searched, decoded once, the scope a typed prefix
// selects, and the ranking of commands (and of one command's options) against the typed text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "palette/BeamState.h"
#include "palette/FuzzyMatcher.h"

namespace Halcyrune::CommandPalette {

enum class TerminalAvailability : std::int32_t {
    None = 0, // opened without a terminal: the terminal-bound scopes cannot be chosen
    Available = 1,
};

enum class ControlKind : std::uint8_t {
    Plain = 0, // activation runs the id
    Choice = 1, // drills into an option list
    Number = 2, // drills into a number editor
};

struct PaletteCommand {
    std::string id; // what activation does; the first of two commands with one id is shown
    std::string label; // matched and shown
    std::string category; // the note at the right
    std::string detail; // shown instead of the category when not empty
    std::string valueText; // a setting's value as text; not drawn
    std::vector<std::string> keywords; // matched when the label is not
    ControlKind control = ControlKind::Plain;
};

struct PaletteOption {
    std::string label;
};

struct PaletteResult {
    std::string id; // the command's id; for options, the option's index in decimal
    bool current = false; // the command's current option
    std::vector<std::int32_t> matched; // label positions; empty for an empty query or a keyword match
};

struct Interpretation {
    Scope scope = Scope::Commands;
    std::string query;
    bool scopeChanged = false;
};

class Engine {
public:
    // Takes the commands over as the list of the scope and decodes their texts.
    void setActive(Scope scope, std::vector<PaletteCommand> commands);
    static Interpretation interpretInput(std::string_view text, Scope current, TerminalAvailability availability);
    std::vector<PaletteResult> rankedResults(std::string_view query) const;
    static std::vector<PaletteResult> rankedOptions(
        std::string_view query, const std::vector<PaletteOption>& options, std::int32_t current);

    Scope scope = Scope::Commands;
    std::vector<PaletteCommand> commands;

    struct DecodedCommand {
        std::vector<char32_t> label;
        std::vector<std::vector<char32_t>> keywords;
    };
    std::vector<DecodedCommand> decoded; // one per command, in list order
};

// The query without the palette's white space at either end (tab, space, no-break and the wide spaces).
std::string_view trimQuery(std::string_view query);

} // namespace Halcyrune::CommandPalette
