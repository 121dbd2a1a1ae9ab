#pragma once

#include <cstdint>

namespace Halcyrune {

struct Terminal;

namespace VT {

// The kitty keyboard flags keep this many saved values per screen.
inline constexpr int kittyKeyboardStackDepth = 8;
// Only the low five bits of the kitty keyboard flags mean anything.
inline constexpr std::uint16_t kittyKeyboardFlagMask = 0x1F;

// XTMODKEYS resources by index: 0 keyboard, 1 cursor keys, 2 function keys, 3 keypad keys, 4 other
// keys, 5 no resource, 6 modifier keys, 7 special keys.
inline constexpr int keyOptionCount = 8;
inline constexpr std::uint8_t xtermKeyModifierInitialValues[keyOptionCount] = {0, 2, 2, 0, 0, 0, 0, 0};
// A resource that CSI > Pp n switched off.
inline constexpr std::uint8_t keyOptionDisabled = 255;
// DECSMKR's default: modifier keys 5 and 6 have function 2.
inline constexpr std::uint8_t modifierFunctionTwoDefault = 0x30;

enum class KeyOptionTable : std::uint8_t {
    modifiers = 0, // XTMODKEYS
    formats = 1,   // XTFMTKEYS
};

// XTMODKEYS and XTFMTKEYS with the parameters of the CSI being dispatched.
void setKeyOption(Terminal& terminal, KeyOptionTable table);

// The kitty keyboard flags of the active screen. mode 2 adds the bits, 3 removes them, anything
// else replaces them. Push keeps at most kittyKeyboardStackDepth saved values, dropping the oldest;
// pop restores, and leaves the flags 0 when the stack runs empty.
void kittyKeyboardSetFlags(Terminal& terminal, int flags, int mode);
void kittyKeyboardPushFlags(Terminal& terminal, int flags);
void kittyKeyboardPopFlags(Terminal& terminal, int count);

// What a soft reset does to key reporting: XTMODKEYS and XTFMTKEYS to their initial values, the
// kitty flags and stacks of both screens emptied, DECSMKR back to its default.
void resetKeyReporting(Terminal& terminal);

} // namespace VT
} // namespace Halcyrune
