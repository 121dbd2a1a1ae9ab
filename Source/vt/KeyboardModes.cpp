/*
 * Keeps the settings that decide how keys are reported and answers queries about them. Handlers
 * read the parsed parameters, change terminal.keys and send answers through the reply functions.
 * The modifier and format option tables are shared by both screens, while the kitty flags and
 * their stack are kept per screen and picked by activeScreenIndex. Kitty set, push and pop go to a
 * hook in terminal.services() when one is set, otherwise to the code here.
 */
#include "vt/KeyboardModes.h"

#include "vt/Dispatch.h"
#include "vt/Parser.h"
#include "vt/Replies.h"
#include "vt/Reports.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::VT {

namespace {

constexpr int xtmodkeysNoResource = 5;
// Sent in a query reply for an omitted modifier resource, an index past the table or an option
// that is disabled.
constexpr std::int32_t unknownValue = 65535;

// The largest value each XTMODKEYS resource accepts; index 5 has no resource.
constexpr int modifierOptionMaximum(int index)
{
    if (index == 0)
        return 15;
    if (index >= 1 && index <= 4)
        return 3;
    return 4;
}

bool formatOptionSettable(int index)
{
    return index == 4 || index == 6 || index == 7;
}

bool modifierOptionSettable(int index)
{
    return index >= 0 && index < keyOptionCount && index != xtmodkeysNoResource;
}

std::uint16_t& currentKittyFlags(Terminal& terminal)
{
    return terminal.keys.kittyKeyboardFlags[terminal.activeScreenIndex];
}

std::uint16_t kittyFlagsParameter(const Terminal& terminal)
{
    return static_cast<std::uint16_t>(parameterOr(terminal, 0, 0) & kittyKeyboardFlagMask);
}

} // namespace

void setKeyOption(Terminal& terminal, KeyOptionTable table)
{
    const bool formats = table == KeyOptionTable::formats;
    if (terminal.parser.csiParameters.count == 0) {
        if (formats)
            std::fill(std::begin(terminal.keys.keyFormatOptions), std::end(terminal.keys.keyFormatOptions), 0);
        else
            std::memcpy(terminal.keys.modifierKeyOptions, xtermKeyModifierInitialValues, keyOptionCount);
        return;
    }
    if (parameterOmitted(terminal, 0))
        return;
    const std::int32_t index = terminal.parser.csiParameters.values[0];
    // An index without a value restores that entry's default. For modifiers, 4 alone puts back the
    // initial value of entry 4, 4;2 stores 2, and 4;9 changes nothing because the maximum there is
    // 3.
    const bool toDefault = terminal.parser.csiParameters.count == 1 || parameterOmitted(terminal, 1);
    const std::int32_t value = toDefault ? 0 : terminal.parser.csiParameters.values[1];
    if (formats) {
        if (!formatOptionSettable(index))
            return;
        if (toDefault || value == 0 || value == 1)
            terminal.keys.keyFormatOptions[index] = static_cast<std::uint8_t>(value);
        return;
    }
    if (!modifierOptionSettable(index))
        return;
    if (toDefault)
        terminal.keys.modifierKeyOptions[index] = xtermKeyModifierInitialValues[index];
    else if (value >= 0 && value <= modifierOptionMaximum(index))
        terminal.keys.modifierKeyOptions[index] = static_cast<std::uint8_t>(value);
}

void csiH_xtmod_set_m(Terminal& terminal, std::uint8_t)
{
    setKeyOption(terminal, KeyOptionTable::modifiers);
}

void csiH_xtmod_set_f(Terminal& terminal, std::uint8_t)
{
    setKeyOption(terminal, KeyOptionTable::formats);
}

void csiH_xtmod_clear_n(Terminal& terminal, std::uint8_t)
{
    // The parameter defaults to index 2. The disabled mark makes csiH_xtmod_query_m report 65535
    // until the entry is set or reset.
    const std::int32_t index = parameterOmitted(terminal, 0) ? 2 : terminal.parser.csiParameters.values[0];
    if (modifierOptionSettable(index))
        terminal.keys.modifierKeyOptions[index] = keyOptionDisabled;
}

void csiH_xtmod_query_m(Terminal& terminal, std::uint8_t)
{
    // At least one pass, so a query without parameters still gets a reply; csiH_xtfmt_query_g
    // sends none in that case.
    const int count = std::max(terminal.parser.csiParameters.count, 1);
    for (int i = 0; i < count; ++i) {
        if (parameterOmitted(terminal, i)) {
            respondCSIParameter(terminal, ">", unknownValue, unknownValue, 'm');
            continue;
        }
        const std::int32_t index = terminal.parser.csiParameters.values[i];
        std::int32_t value = unknownValue;
        // Index 5 is answered with 0 whatever the table holds, while an index past the table gets
        // 65535.
        if (index == xtmodkeysNoResource)
            value = 0;
        else if (index < keyOptionCount && terminal.keys.modifierKeyOptions[index] != keyOptionDisabled)
            value = terminal.keys.modifierKeyOptions[index];
        respondCSIParameter(terminal, ">", index, value, 'm');
    }
}

void csiH_xtfmt_query_g(Terminal& terminal, std::uint8_t)
{
    for (int i = 0; i < terminal.parser.csiParameters.count; ++i) {
        const std::int32_t index = parameterOmitted(terminal, i) ? 0 : terminal.parser.csiParameters.values[i];
        const std::int32_t value = index < keyOptionCount ? terminal.keys.keyFormatOptions[index] : unknownValue;
        respondCSIParameter(terminal, ">", index, value, 'f');
    }
}

// Kitty keyboard flags -----------------------------------------------------------------------------

void kittyKeyboardSetFlags(Terminal& terminal, int flags, int mode)
{
    // A hook replaces the whole operation: it gets the arguments as passed, and the code below
    // does not run.
    if (auto hook = terminal.services().kittyKeyboardSetFlags) {
        hook(terminal, flags, mode);
        return;
    }
    std::uint16_t& current = currentKittyFlags(terminal);
    const auto bits = static_cast<std::uint16_t>(flags & kittyKeyboardFlagMask);
    // With current flags 5 and bits 3, mode 2 gives 7, mode 3 gives 4 and any other mode gives 3.
    if (mode == 2)
        current = static_cast<std::uint16_t>(current | bits);
    else if (mode == 3)
        current = static_cast<std::uint16_t>(current & ~bits);
    else
        current = bits;
}

void kittyKeyboardPushFlags(Terminal& terminal, int flags)
{
    if (auto hook = terminal.services().kittyKeyboardPushFlags) {
        hook(terminal, flags);
        return;
    }
    const int screen = terminal.activeScreenIndex;
    std::uint16_t* stack = terminal.keys.kittyKeyboardStack[screen];
    std::uint8_t& depth = terminal.keys.kittyKeyboardDepth[screen];
    // A full stack loses its oldest entry: the rest move down one place, which frees the top slot
    // for this push.
    if (depth >= kittyKeyboardStackDepth) {
        std::copy(stack + 1, stack + kittyKeyboardStackDepth, stack);
        depth = kittyKeyboardStackDepth - 1;
    }
    stack[depth++] = terminal.keys.kittyKeyboardFlags[screen];
    terminal.keys.kittyKeyboardFlags[screen] = static_cast<std::uint16_t>(flags & kittyKeyboardFlagMask);
}

void kittyKeyboardPopFlags(Terminal& terminal, int count)
{
    if (auto hook = terminal.services().kittyKeyboardPopFlags) {
        hook(terminal, count);
        return;
    }
    const int screen = terminal.activeScreenIndex;
    std::uint8_t& depth = terminal.keys.kittyKeyboardDepth[screen];
    // Stops once the stack is empty, however large the count; if it was empty from the start, the
    // flags stay as they are.
    for (int i = 0; i < count && depth > 0; ++i) {
        terminal.keys.kittyKeyboardFlags[screen] = terminal.keys.kittyKeyboardStack[screen][--depth];
        // The pop that takes the last entry clears the flags instead of keeping the value just
        // restored. After flags 1, push 5 and push 7, one pop gives 5 and a second gives 0, not 1.
        if (depth == 0)
            terminal.keys.kittyKeyboardFlags[screen] = 0;
    }
}

void csiH_kitty_set(Terminal& terminal, std::uint8_t)
{
    kittyKeyboardSetFlags(terminal, kittyFlagsParameter(terminal), parameterOr(terminal, 1, 1));
}

void csiH_kitty_push(Terminal& terminal, std::uint8_t)
{
    kittyKeyboardPushFlags(terminal, kittyFlagsParameter(terminal));
}

void csiH_kitty_pop(Terminal& terminal, std::uint8_t)
{
    kittyKeyboardPopFlags(terminal, parameterOr(terminal, 0, 1));
}

void csiH_kitty_query(Terminal& terminal, std::uint8_t)
{
    respondCSIParameter(terminal, "?", currentKittyFlags(terminal), -1, 'u');
}

// DEC modifier keys -------------------------------------------------------------------------------

void csiH_decsmkr(Terminal& terminal, std::uint8_t)
{
    if (terminal.operatingLevel < 64 || !terminal.keyPositionMode)
        return;
    for (int i = 0; i < terminal.parser.csiParameters.count; i += 2) {
        const std::int32_t key = terminal.parser.csiParameters.values[i];
        // Parameters come in pairs of key and function; a last key without a function gets 0, its
        // default.
        const std::int32_t function = i + 1 < terminal.parser.csiParameters.count ? terminal.parser.csiParameters.values[i + 1] : 0;
        if (key > 8 || function > 3)
            continue;
        // Key 0 selects all eight bits, key 3 only bit 2, value 4.
        const std::uint8_t keys = key == 0 ? 0xFF : static_cast<std::uint8_t>(1u << (key - 1));
        // Clearing both masks first keeps a key in at most one of them. Function 1 leaves both
        // bits clear, and function 0 then restores the key's bit from modifierFunctionTwoDefault.
        terminal.keys.modifierFunctionTwoKeys &= static_cast<std::uint8_t>(~keys);
        terminal.keys.modifierFunctionThreeKeys &= static_cast<std::uint8_t>(~keys);
        if (function == 2)
            terminal.keys.modifierFunctionTwoKeys |= keys;
        else if (function == 3)
            terminal.keys.modifierFunctionThreeKeys |= keys;
        else if (function == 0)
            terminal.keys.modifierFunctionTwoKeys |= static_cast<std::uint8_t>(keys & modifierFunctionTwoDefault);
    }
}

void csiH_decrqkt(Terminal& terminal, std::uint8_t)
{
    const std::int32_t key = terminal.parser.csiParameters.count > 0 ? terminal.parser.csiParameters.values[0] : 0;
    ReplyBuilder reply;
    reply.put("\x1b[");
    reply.putDecimal(key);
    // Key 90 is answered with 90;0 and key 91 with 91;1, each followed by the closing ,v.
    reply.put(key >= 91 ? ";1,v" : ";0,v");
    // A reply that did not fit is dropped whole rather than sent cut short.
    if (!reply.overflow)
        respond(terminal, Capability::reportState, reply.text());
}

void resetKeyReporting(Terminal& terminal)
{
    // The size is in bytes, so this and the same copy in setKeyOption rely on one-byte table
    // entries.
    std::memcpy(terminal.keys.modifierKeyOptions, xtermKeyModifierInitialValues, keyOptionCount);
    std::fill(std::begin(terminal.keys.keyFormatOptions), std::end(terminal.keys.keyFormatOptions), 0);
    // Covers both screens, not just the active one, and writes the fields directly without the
    // services hooks.
    for (int screen = 0; screen < 2; ++screen) {
        terminal.keys.kittyKeyboardFlags[screen] = 0;
        terminal.keys.kittyKeyboardDepth[screen] = 0;
        std::fill(std::begin(terminal.keys.kittyKeyboardStack[screen]), std::end(terminal.keys.kittyKeyboardStack[screen]), 0);
    }
    terminal.keys.modifierFunctionTwoKeys = modifierFunctionTwoDefault;
    terminal.keys.modifierFunctionThreeKeys = 0;
}

} // namespace Halcyrune::VT
