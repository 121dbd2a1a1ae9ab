#pragma once

// The keys of the open command palette: which palette event a key press is.

#include <cstdint>
#include <optional>

#include "palette/BeamEvent.h"

namespace Halcyrune::Input {

struct BeamKey {
    CommandPalette::BeamEvent event;
    std::uint32_t codePoint = 0;
};

// The palette event of a key (a code point or a functional key's number) with its modifiers and the
// code point of the text it produced; none for keys the palette ignores.
std::optional<BeamKey> classifyBeamKey(std::uint32_t codePoint, std::uint32_t modifiers, std::uint32_t text);

} // namespace Halcyrune::Input
