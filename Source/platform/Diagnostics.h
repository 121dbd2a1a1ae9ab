#pragma once

#include <cstdint>

namespace Halcyrune {
struct Terminal;
namespace Screen {
struct Model;
}
}

namespace Halcyrune::Diagnostics {

// Marks a place where the terminal core drops or refuses something. Records nothing in this build.
void diagLog(Terminal& terminal, const char* event, std::uint32_t value);
// The same for the screen's own record.
void diagLog(Screen::Model& model, const char* event, std::uint32_t value);

} // namespace Halcyrune::Diagnostics
