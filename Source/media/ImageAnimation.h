#pragma once

// Kitty animations played on the window's frame clock: a running animation whose picture is in view
// moves from frame to frame by each frame's gap; one that is stopped or out of view is never looked at
// again until something shows it. Runs under the terminal model's lock, like the rest of the store.

#include <cstdint>
#include <optional>

namespace Halcyrune {

struct Terminal;

namespace Image {

// The gap of a frame sent without one (kitty's default), so a run of such frames still plays.
inline constexpr std::uint32_t defaultFrameGapMs = 40;

// Milliseconds until some running animation in view shows another frame; none when nothing in view plays.
std::optional<std::uint32_t> nextAnimationStep(const Terminal& terminal, int viewOffset);
// Moves the running animations in view on by `elapsedMs`; true when some picture now shows another frame
// (its rows are then marked for drawing).
bool advanceAnimations(Terminal& terminal, int viewOffset, std::uint32_t elapsedMs);

} // namespace Image
} // namespace Halcyrune
