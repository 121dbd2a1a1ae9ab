#pragma once

// The command palette's state machine: open or closed, the scope searched, the text typed, the ranked
// rows with the selection, and the option list or number editor of a command drilled into. The front
// end fills its lists, feeds it one event per key, runs the action each step returns and draws `state`.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "palette/BeamEvent.h"
#include "palette/BeamState.h"
#include "palette/Engine.h"

namespace Halcyrune::CommandPalette {

struct BeamAction {
    enum class Kind : std::uint8_t {
        None = 0,
        Run = 1, // run `id`
        Closed = 2, // the step closed the palette
    };
    Kind kind = Kind::None;
    std::string id;
    std::int32_t optionIndex = -1; // the chosen option, -1 for none
    double number = 0; // the number a number editor confirmed
    bool modified = false; // Enter was held with Shift, Alt or Control
};

struct PaletteNumber {
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    double step = 1; // above 0
    std::string unit;
};

class BeamSession {
public:
    struct OptionSet {
        std::vector<PaletteOption> options;
        std::int32_t current = -1; // -1: none is current
    };

    void setCommands(Scope scope, std::vector<PaletteCommand> commands);
    void activateScope(Scope scope); // does not re-rank
    void setOptions(const std::string& id, std::vector<PaletteOption> options, std::int32_t current);
    void setNumber(const std::string& id, PaletteNumber number);
    // How many rows the drawer showed; the selection is kept among them.
    void setViewportRows(std::int32_t rows);
    // One step; the code point is read by `Text` only.
    BeamAction apply(BeamEvent event, std::uint32_t codePoint = 0);

    void reRank();
    void enterDrill(const std::string& id, const BeamRow& row);
    void leaveDrill();
    void refreshNumberEditor();
    void stepNumber(int direction);

    Engine engine;
    BeamState state;
    Scope activeScope = Scope::Commands;
    TerminalAvailability availability = TerminalAvailability::None;
    std::map<Scope, std::vector<PaletteCommand>> commandsByScope;
    std::int32_t viewportRows = 10;
    std::map<std::string, OptionSet> optionSets;
    std::map<std::string, PaletteNumber> numbers;
    std::string drillId; // empty when not drilled
    std::string savedQuery; // the query when the drill began

private:
    void keepSelectionVisible();
    void rankOptions();
    void rankCommands();
};

} // namespace Halcyrune::CommandPalette
