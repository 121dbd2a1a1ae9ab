#pragma once

// The ANSI colours re-toned for a colour-vision deficiency, so that the pairs programs rely on (red
// against green, blue against yellow) stay apart.

#include "selection/ColorblindMode.h"
#include "vt/LinkColor.h"
#include "vt/TermPalette.h"

namespace Halcyrune::Accessibility {

struct PaletteAdaptation {
    ColorblindMode mode = ColorblindMode::none;
    double amount = 0; // carried; nothing sets it
};

// The process-wide setting, written by the runtime from the configuration.
PaletteAdaptation& paletteAdaptation();

// The target's hue at the colour's luminance, with the colour's alpha.
ColorRGBA retone(const ColorRGBA& colour, const ColorRGBA& target);

// Re-tones colours 0-15 and the default foreground, background and cursor in place.
void adaptPalette(TermPalette& palette, const PaletteAdaptation& adaptation);

} // namespace Halcyrune::Accessibility
