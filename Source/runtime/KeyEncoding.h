#pragma once

// A key press from the front end into the bytes its pane's child expects, decided against the pane's
// published key modes without the model lock. The paths that depend on the modes as a whole live
// here (key-position reports, dropped auto-repeats, the application keypad, modifier keys); the rest
// is the keymap's.

#include "runtime/Keymap.h"

#include <array>
#include <cstdint>
#include <span>

namespace Halcyrune {

struct Terminal;

namespace VT {
struct UserDefinedKeys;
}

namespace Runtime {

struct ModeSnapshot;

struct KeyPress {
    // Keypad Enter is VirtualKey::keypadEnter, not Enter: the application keypad sends ESC O M for it.
    Keys::VirtualKey key = Keys::VirtualKey::none;
    // The modifier word; bits 8-15 carry the held modifier keys in DECSMKR numbering (0: none given).
    std::uint32_t modifiers = 0;
    std::uint32_t baseCodePoint = 0;   // the key's character without modifiers in the current layout
    std::uint32_t codePoint = 0;       // the character it produced
    std::uint32_t layoutCodePoint = 0; // its character in the protocol's base layout
    std::array<std::uint32_t, 8> text {};
    std::int32_t textCount = 0;
    Keys::KeyEventType eventType = Keys::KeyEventType::press;
    bool autoRepeat = false;
    bool hasModifiers = false; // Shift, Control, Alt or Super was held
};

struct EncodedKey {
    std::int32_t length = 0; // 0: nothing to send
    bool localEcho = false;
    Keys::KeyEventType eventType = Keys::KeyEventType::press;
};

// The bytes of the press at the start of out. The user-defined keys are the pane's DECUDK table, or
// null when the snapshot counts none.
EncodedKey encodeKey(const ModeSnapshot& modes, const KeyPress& press, std::span<char> out,
                     const VT::UserDefinedKeys* userKeys);

// Whether the program's modes ask for a key that types text to be encoded rather than typed: every
// key reported (kitty flag 8), modifyOtherKeys 3, modifyOtherKeys 2 with Shift, Alt or Control, and
// the application keypad for keypad keys. The front end then offers the key to the encoder before the
// input method.
bool encoderClaimsTypedKey(const ModeSnapshot& modes, const KeyPress& press);

Keys::Keymap::EncodeModes encodeModes(const ModeSnapshot& modes);

// What a press of the key (a key code point) with the xterm modifier parameter (1 none) sends under
// the terminal's present modes; the terminal's capability queries ask it. Model lock held.
std::int32_t encodeTerminalKey(const Terminal& terminal, std::uint32_t key, std::uint8_t modifier,
                               std::span<char> out);

} // namespace Runtime
} // namespace Halcyrune
