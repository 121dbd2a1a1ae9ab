#pragma once

// The device model behind rgbi: and the CIE and TekHVC colour forms.

#include "vt/TermPalette.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Halcyrune::OSC::XParseColor {

enum class DeviceForm : std::uint8_t {
    cieXYZ = 0,
    cieUVY = 1,
    cieXYY = 2,
    cieLab = 3,
    cieLuv = 4,
    tekHVC = 5,
};

// The colour three finite numbers of a form name; nothing when they are out of range or the colour
// cannot be brought into the device gamut.
std::optional<PaletteRGB> deviceFormColor(DeviceForm form, const std::array<double, 3>& numbers);

} // namespace Halcyrune::OSC::XParseColor
