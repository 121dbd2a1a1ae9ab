#pragma once

namespace Halcyrune {

struct Terminal;

namespace Rendering {

// Whether a frame of the terminal is drawn edge to edge, without padding: fullscreen content display
// (private mode 7402) is on and the program did not ask for the padding to show through.
bool isFrameEdgeToEdge(const Terminal& terminal);

} // namespace Rendering
} // namespace Halcyrune
