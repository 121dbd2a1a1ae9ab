#pragma once

// The keyboard a terminal emulates for function and keypad keys (xterm's 1050-1053, 1060 and 1061).

#include <cstdint>

namespace Halcyrune::Keys::Keymap {

enum class KeyboardType : std::uint8_t {
    standard = 0,
    termcap = 1,
    sun = 2,
    hp = 3,
    sco = 4,
    legacy = 5,
    vt220 = 6,
};

// The legacy and VT220 keyboards share the old keypad and the DECNKM switch.
constexpr bool isOldKeyboard(KeyboardType type)
{
    return type == KeyboardType::legacy || type == KeyboardType::vt220;
}

} // namespace Halcyrune::Keys::Keymap
