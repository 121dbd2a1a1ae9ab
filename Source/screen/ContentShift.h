#pragma once

#include <cstdint>

namespace Halcyrune {

namespace Screen {
struct Model;
} // namespace Screen

namespace Screen {

// Whether rows moved across the whole width or only a band of columns between the margins.
enum class ShiftWidth : std::uint8_t {
    full = 0,
    band = 1,
};

// Rows top..bottom of the active screen moved up by delta rows (negative: down) without any row
// leaving the screen: what is anchored to those rows follows them.
void noteInPlaceContentShift(Screen::Model& terminal, int top, int bottom, int delta, ShiftWidth width, int left, int right);

} // namespace Screen
} // namespace Halcyrune
