#pragma once

#include <cstdint>

namespace Halcyrune::Rendering {

// The colours of drawn chrome (the command palette, hint toasts), derived from a terminal palette.
// Each colour is 0xRRGGBB.
struct ChromeStyle {
    std::uint32_t surface = 0; // background of the panel
    std::uint32_t border = 0; // box lines
    std::uint32_t text = 0;
    std::uint32_t dimText = 0; // separators, details, footers
    std::uint32_t accent = 0; // scope labels, check marks, matched characters
    std::uint32_t accentFill = 0; // background of the selected row
    std::uint32_t textOnAccent = 0; // text of the selected row
    bool dark = false; // the palette's background is dark
};

} // namespace Halcyrune::Rendering
