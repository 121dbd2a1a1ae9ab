#pragma once

#include <cstdint>

namespace Halcyrune::Accessibility {

// The colour-vision deficiency that the ANSI palette is adapted for; numbered like the
// vocabulary of the appearance.colorblind_mode setting.
enum class ColorblindMode : std::uint8_t {
    none = 0,
    deuteranopia = 1,
    protanopia = 2,
    tritanopia = 3,
};

} // namespace Halcyrune::Accessibility
