#pragma once

#include <cstdint>

namespace Halcyrune {

namespace Modes {
// Which screen a mode switch asks for: any value but 1 means the primary screen.
enum class ScreenChoice : std::uint8_t {
    primary = 0,
    alternate = 1,
};
} // namespace Modes

namespace Screen {

struct Model;
struct State;

// Moves or inserts a left/right margin pair at the front of the state's short list.
void rememberMargins(State& state, int left, int right);
void forgetMargins(State& state);

// Keeps the active cursor inside the screen, or inside the margins in origin mode, and inside the
// addressable half of a double-width row.
void cursorClampOrigin(Model& terminal);
// The columns a row of the state's screen shows: half of them on a double-width or double-height row.
int rowWidth(const Model& terminal, const State& state, int row);

// Makes the primary or the alternate screen active; false when it already was. The cursor is not
// carried over: the mode handlers copy it afterwards.
bool applyAlternateScreenChange(Model& terminal, Modes::ScreenChoice choice);

// DECAC: gives the cells of both screens that show the default colours (or colours that came from
// the normal-text colours before) the palette indices {foreground, background}. Indices above 15
// change nothing.
void applyNormalTextColors(Model& terminal, const std::uint16_t colors[2]);

} // namespace Screen

// 0 while the primary screen is active, 1 for the alternate screen.
int screenIndex(const Screen::Model& terminal);
bool isReverseVideo(const Screen::Model* terminal);

} // namespace Halcyrune
