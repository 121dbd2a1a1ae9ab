/*
 * Saves the active screen's pen on a stack and later brings back a chosen part of it. The push
 * command turns its parameters into a bit mask and stores that beside a copy of the pen; the pop
 * command copies back just the attributes the mask names and leaves the rest of the current pen
 * alone. The stack belongs to the terminal, not to a screen, so a pop acts on whichever screen is
 * active by then.
 */
#include "vt/Sgr.h"

#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Terminal.h"

namespace Halcyrune::SGR {

using VT::Attribute;

namespace {

bool hasMaskBit(std::uint32_t mask, int bit)
{
    return (mask >> bit) & 1u;
}

void restoreFlag(Pen& pen, const Pen& saved, Attribute attribute)
{
    pen.flags.set(attribute, saved.flags.contains(attribute));
}

// The single and fancy underlines (every style but double) and the double underline are restored
// apart, as xterm keeps them apart: a saved one comes back, else a current one of that kind goes.
void restoreUnderline(Pen& pen, const Pen& saved, bool doubleKind)
{
    const auto isKind = [doubleKind](const Pen& p) {
        return p.flags.contains(Attribute::underline) && (PenFields::underlineStyle.get(p.decoration) == 2) == doubleKind;
    };
    if (isKind(saved)) {
        pen.flags.insert(Attribute::underline);
        PenFields::underlineStyle.set(pen.decoration, PenFields::underlineStyle.get(saved.decoration));
    } else if (isKind(pen)) {
        pen.flags.remove(Attribute::underline);
        PenFields::underlineStyle.set(pen.decoration, 0);
    }
}

void restore(Pen& pen, const VT::SGRStackSlot& slot)
{
    const Pen& saved = slot.pen;
    const std::uint32_t mask = slot.mask;
    if (hasMaskBit(mask, 0))
        restoreFlag(pen, saved, Attribute::bold);
    if (hasMaskBit(mask, 1))
        restoreFlag(pen, saved, Attribute::faint);
    if (hasMaskBit(mask, 2))
        restoreFlag(pen, saved, Attribute::italic);
    // With both underline bits set, a saved double over a current single takes both calls: the
    // first removes the single, the second sets style 2.
    if (hasMaskBit(mask, 3))
        restoreUnderline(pen, saved, false);
    if (hasMaskBit(mask, 20))
        restoreUnderline(pen, saved, true);
    if (hasMaskBit(mask, 4)) {
        restoreFlag(pen, saved, Attribute::blink);
        PenFields::rapidBlink.set(pen.sizing, PenFields::rapidBlink.get(saved.sizing));
    }
    if (hasMaskBit(mask, 6))
        restoreFlag(pen, saved, Attribute::inverse);
    if (hasMaskBit(mask, 7))
        restoreFlag(pen, saved, Attribute::conceal);
    if (hasMaskBit(mask, 8))
        restoreFlag(pen, saved, Attribute::strike);
    if (mask & foregroundMaskBit) {
        pen.foreground = saved.foreground;
        pen.foregroundRGB = saved.foregroundRGB;
        // This mark sits in the underline field but describes the foreground, so it has to travel
        // with the colour.
        PenFields::foregroundIsNormalText.set(pen.underline, PenFields::foregroundIsNormalText.get(saved.underline));
    }
    if (mask & backgroundMaskBit) {
        pen.background = saved.background;
        pen.backgroundRGB = saved.backgroundRGB;
        PenFields::backgroundIsNormalText.set(pen.underline, PenFields::backgroundIsNormalText.get(saved.underline));
    }
}

} // namespace

void push(Terminal& terminal, std::uint32_t mask)
{
    if (terminal.sgrStackDepth < VT::sgrStackSlots)
        terminal.sgrStack[terminal.sgrStackDepth] = {mask, terminal.activeScreen()->pen};
    // The depth also counts levels that got no slot, so pushes and pops stay paired. It stops at
    // 65535 because wrapping to 0 would make a full stack look empty.
    if (terminal.sgrStackDepth != 65535)
        ++terminal.sgrStackDepth;
}

void pop(Terminal& terminal)
{
    if (terminal.sgrStackDepth == 0)
        return;
    // Lowered first, because the depth is one past the top slot: at depth 3 the saved pen is in
    // slot 2.
    --terminal.sgrStackDepth;
    Pen& pen = terminal.activeScreen()->pen;
    // Levels pushed past the last slot were never stored; popping them restores nothing.
    if (terminal.sgrStackDepth < VT::sgrStackSlots)
        restore(pen, terminal.sgrStack[terminal.sgrStackDepth]);
    applyNormalTextColors(terminal, pen);
}

} // namespace Halcyrune::SGR

namespace Halcyrune::VT {

void csiH_xtpushsgr(Terminal& terminal, std::uint8_t)
{
    if (terminal.parser.csiParameters.count == 0) {
        SGR::push(terminal, SGR::everyMaskBit);
        return;
    }
    std::uint32_t mask = 0;
    for (int i = 0; i < terminal.parser.csiParameters.count && i < maximumCSIParameters; ++i) {
        const std::int32_t value = terminal.parser.csiParameters.values[i];
        // 10 and 11 must be tested before the range, which would turn them into bits 9 and 10.
        // Other values set the bit one below their number: 21 sets bit 20, the double underline in
        // restore.
        if (value == 10)
            mask |= SGR::foregroundMaskBit;
        else if (value == 11)
            mask |= SGR::backgroundMaskBit;
        else if (value >= 1 && value <= 31)
            mask |= 1u << (value - 1);
    }
    // A mask left at 0 is pushed too, so the matching pop takes off this level and not an older
    // one.
    SGR::push(terminal, mask);
}

void csiH_xtpopsgr(Terminal& terminal, std::uint8_t)
{
    SGR::pop(terminal);
}

} // namespace Halcyrune::VT
