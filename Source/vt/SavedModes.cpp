/*
 * Remembers the states of private modes in a fixed table inside the terminal and puts them back on
 * request. The two CSI handlers pass each parsed parameter to savePrivateMode or
 * restorePrivateMode, and both look the mode up by number through savedSlotOf. Number and state
 * share one index in two parallel arrays. A restore leaves its entry in place, so it can be
 * repeated.
 */
#include "vt/Dispatch.h"
#include "vt/Modes.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::VT {

namespace {

// The slots keep 16-bit numbers.
constexpr std::uint32_t largestModeNumber = 65535;

// Mode 0 is refused because 0 marks an empty slot; a number above 65535 would be cut short in its
// slot and pass for another mode.
bool savableMode(PrivateMode mode)
{
    return modeNumber(mode) >= 1 && modeNumber(mode) <= largestModeNumber;
}

// The slot holding the mode number (0 for an empty slot), -1 when it was never saved.
int savedSlotOf(const Terminal& terminal, std::uint32_t mode)
{
    const auto* numbers = terminal.savedModeNumbers;
    const auto* found = std::find(numbers, numbers + Terminal::savedModeSlots, mode);
    return found == numbers + Terminal::savedModeSlots ? -1 : static_cast<int>(found - numbers);
}

} // namespace

void savePrivateMode(Terminal& terminal, PrivateMode mode)
{
    if (!savableMode(mode))
        return;
    // Any answer other than set is stored as 0, so a later restore resets the mode.
    const std::uint8_t state = decrqmDECState(terminal, mode) == ModeReport::set ? 1 : 0;
    int slot = savedSlotOf(terminal, modeNumber(mode));
    // Only a mode without a slot takes an empty one, so no number stands in the table twice.
    if (slot < 0)
        slot = savedSlotOf(terminal, 0);
    if (slot < 0) {
        // Every slot is taken: the oldest save goes.
        constexpr int last = Terminal::savedModeSlots - 1;
        // Both arrays move down together to keep states with their numbers: 5, 6, 7 becomes 6, 7,
        // 7, and the last place is then overwritten.
        std::copy(terminal.savedModeNumbers + 1, terminal.savedModeNumbers + Terminal::savedModeSlots,
                  terminal.savedModeNumbers);
        std::copy(terminal.savedModeStates + 1, terminal.savedModeStates + Terminal::savedModeSlots,
                  terminal.savedModeStates);
        slot = last;
    }
    terminal.savedModeNumbers[slot] = static_cast<std::uint16_t>(modeNumber(mode));
    terminal.savedModeStates[slot] = state;
}

void restorePrivateMode(Terminal& terminal, PrivateMode mode)
{
    if (!savableMode(mode))
        return;
    const int slot = savedSlotOf(terminal, modeNumber(mode));
    if (slot >= 0) {
        setPrivateMode(terminal, mode, terminal.savedModeStates[slot] ? Modes::ModeChange::set : Modes::ModeChange::reset);
        return;
    }
    // Resetting DECANM would drop into VT52 mode, which no program restoring its modes means.
    if (mode != PrivateMode::DECANM)
        setPrivateMode(terminal, mode, Modes::ModeChange::reset);
}

void csiH_xtsave(Terminal& terminal, std::uint8_t)
{
    const int count = std::min(terminal.parser.csiParameters.count, maximumCSIParameters);
    for (int i = 0; i < count; ++i)
        savePrivateMode(terminal, static_cast<PrivateMode>(terminal.parser.csiParameters.values[i]));
}

void csiH_xtrestore(Terminal& terminal, std::uint8_t)
{
    const int count = std::min(terminal.parser.csiParameters.count, maximumCSIParameters);
    for (int i = 0; i < count; ++i)
        restorePrivateMode(terminal, static_cast<PrivateMode>(terminal.parser.csiParameters.values[i]));
}

} // namespace Halcyrune::VT
