/*
 * Saves the terminal's changeable colours into ten slots, puts them back, and reports how deep the
 * stack is. The push and pop handlers feed the sequence's parameters to pushColors and popColors,
 * which check the permission, turn a parameter into a slot index and copy through currentColors or
 * restoreColors. The slots belong to the terminal and are allocated by the first push that needs
 * them; a bit mask records which have been written. The depth moves just for parameters below 1,
 * so numbered slots work beside the stack without disturbing it.
 */
#include "vt/ColorStack.h"

#include "vt/Capabilities.h"
#include "vt/Dispatch.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <new>

namespace Halcyrune::VT {

namespace {

bool colorChangesAllowed(const Terminal& terminal)
{
    return terminal.permissions.allowColorOps
        && decideCapability(terminal, Capability::changeColors) == CapabilityDecision::allow;
}

// The Set flags travel with their colours, so a colour that was unset at the push is unset again
// after the pop. restoreColors has to mirror this list: a field saved here but not restored there
// could make each later pop of the slot count as a change.
ColorStackSlot currentColors(const Terminal& terminal)
{
    ColorStackSlot slot;
    slot.palette = terminal.palette;
    slot.selectionBackground = terminal.selectionBackground;
    slot.selectionForeground = terminal.selectionForeground;
    slot.pointerForeground = terminal.pointerForeground;
    slot.pointerBackground = terminal.pointerBackground;
    slot.tektronixForeground = terminal.tektronixForeground;
    slot.tektronixBackground = terminal.tektronixBackground;
    slot.tektronixCursor = terminal.tektronixCursor;
    slot.selectionBackgroundSet = terminal.selectionBackgroundSet;
    slot.selectionForegroundSet = terminal.selectionForegroundSet;
    slot.pointerForegroundSet = terminal.pointerForegroundSet;
    slot.pointerBackgroundSet = terminal.pointerBackgroundSet;
    slot.tektronixForegroundSet = terminal.tektronixForegroundSet;
    slot.tektronixBackgroundSet = terminal.tektronixBackgroundSet;
    slot.tektronixCursorSet = terminal.tektronixCursorSet;
    slot.cursorTextColor = terminal.cursorTextColor;
    slot.cursorTextColorSet = terminal.cursorTextColorSet;
    return slot;
}

void restoreColors(Terminal& terminal, const ColorStackSlot& slot)
{
    terminal.palette = slot.palette;
    terminal.selectionBackground = slot.selectionBackground;
    terminal.selectionForeground = slot.selectionForeground;
    terminal.pointerForeground = slot.pointerForeground;
    terminal.pointerBackground = slot.pointerBackground;
    terminal.tektronixForeground = slot.tektronixForeground;
    terminal.tektronixBackground = slot.tektronixBackground;
    terminal.tektronixCursor = slot.tektronixCursor;
    terminal.selectionBackgroundSet = slot.selectionBackgroundSet;
    terminal.selectionForegroundSet = slot.selectionForegroundSet;
    terminal.pointerForegroundSet = slot.pointerForegroundSet;
    terminal.pointerBackgroundSet = slot.pointerBackgroundSet;
    terminal.tektronixForegroundSet = slot.tektronixForegroundSet;
    terminal.tektronixBackgroundSet = slot.tektronixBackgroundSet;
    terminal.tektronixCursorSet = slot.tektronixCursorSet;
    terminal.cursorTextColor = slot.cursorTextColor;
    terminal.cursorTextColorSet = slot.cursorTextColorSet;
}

// The allocation does not throw: when memory is refused the push is dropped and the terminal's
// colours stay as they are.
bool ensureSlots(Terminal& terminal)
{
    if (terminal.colorStack)
        return true;
    terminal.colorStack.reset(new (std::nothrow) ColorStackSlot[colorStackSlots]);
    if (!terminal.colorStack)
        return false;
    for (int i = 0; i < colorStackSlots; ++i)
        std::fill(std::begin(terminal.colorStack[i].palette.indexFlags), std::end(terminal.colorStack[i].palette.indexFlags),
                  TermPalette::directlySet);
    return true;
}

// Each parameter in turn, an omitted one as 0; no parameters: once with 0.
template <typename Operation>
void forEachSlotParameter(Terminal& terminal, Operation operation)
{
    const Parameters& parameters = terminal.parser.csiParameters;
    if (parameters.count == 0) {
        operation(terminal, 0);
        return;
    }
    for (int i = 0; i < parameters.count && i < maximumCSIParameters; ++i)
        operation(terminal, parameters.omitted(i) ? 0 : parameters.values[i]);
}

} // namespace

void pushColors(Terminal& terminal, std::int32_t slot)
{
    if (!colorChangesAllowed(terminal))
        return;
    // At depth 3, slot 0 writes index 3 and slot 3 writes index 2. At depth 10, slot 0 gives index
    // 10, which the next check refuses.
    const int index = slot < 1 ? terminal.colorStackDepth : slot - 1;
    if (index > colorStackSlots - 1 || !ensureSlots(terminal))
        return;
    terminal.colorStack[index] = currentColors(terminal);
    terminal.colorStackFilledMask = static_cast<std::uint16_t>(terminal.colorStackFilledMask | 1u << index);
    if (slot < 1) {
        ++terminal.colorStackDepth;
        terminal.colorStackHighWater = std::max(terminal.colorStackHighWater, terminal.colorStackDepth);
    }
}

void popColors(Terminal& terminal, std::int32_t slot)
{
    if (!colorChangesAllowed(terminal))
        return;
    // At depth 3, slot 0 and slot 3 both read index 2; at depth 0, slot 0 gives -1 and is refused.
    // The mask bit stays set after a pop, so the same slot can be restored again by its number.
    const int index = (slot < 1 ? terminal.colorStackDepth : slot) - 1;
    if (index < 0 || index > colorStackSlots - 1 || !terminal.colorStack || !(terminal.colorStackFilledMask >> index & 1u))
        return;
    const ColorStackSlot& saved = terminal.colorStack[index];
    // Compared before the restore, because afterwards both sides would be equal. The generation
    // then rises only when a colour or flag really differs.
    const bool changed = !(currentColors(terminal) == saved);
    restoreColors(terminal, saved);
    if (changed)
        ++terminal.paletteGeneration;
    if (slot < 1)
        terminal.colorStackDepth = static_cast<std::uint8_t>(index);
}

void csiH_xtpushcolors(Terminal& terminal, std::uint8_t)
{
    forEachSlotParameter(terminal, pushColors);
}

void csiH_xtpopcolors(Terminal& terminal, std::uint8_t)
{
    forEachSlotParameter(terminal, popColors);
}

// Two pushes and one pop with parameter 0 on an unused stack are reported as ?1;2#Q: the present
// depth, then the greatest depth reached.
void csiH_xtreportcolors(Terminal& terminal, std::uint8_t)
{
    ReplyBuilder reply;
    reply.put("\x1b[?");
    reply.putDecimal(terminal.colorStackDepth);
    reply.put(";");
    reply.putDecimal(terminal.colorStackHighWater);
    reply.put("#Q");
    respond(terminal, Capability::reportState, reply.text());
}

} // namespace Halcyrune::VT
