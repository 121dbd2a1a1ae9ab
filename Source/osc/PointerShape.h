#pragma once

// The pointer shape a program asks for over its pane (OSC 22), kept as a stack per screen so that
// nested programs can push and pop their own, and reported to the window.

#include "platform/MousePointerShape.h"

#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

void handleMousePointerShape(Terminal& terminal, std::string_view payload);
// Tells the window the shape on top of the active screen's stack (the default when it is empty).
void notifyMousePointerShape(Terminal& terminal);
// The shape an accepted OSC 22 name stands for; false for a name not accepted.
bool resolvePointerShapeName(std::string_view name, PAL::MousePointerShape& shape);
std::string_view pointerShapeWireName(PAL::MousePointerShape shape);
bool isAppPointerShapeSet(const Terminal& terminal);
PAL::MousePointerShape appRequestedPointerShape(const Terminal& terminal);

void oscH_pointerShape(Terminal& terminal, std::string_view text);

} // namespace OSC
} // namespace Halcyrune
