/*
 * Both overloads discard their arguments, so a call has no effect.
 */
#include "platform/Diagnostics.h"

namespace Halcyrune::Diagnostics {

void diagLog(Terminal&, const char*, std::uint32_t) {}

void diagLog(Screen::Model&, const char*, std::uint32_t) {}

} // namespace Halcyrune::Diagnostics
