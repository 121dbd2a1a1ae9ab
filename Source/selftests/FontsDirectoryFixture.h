#pragma once

// The face the font, ligature and proportional self-tests measure: "JetBrains Mono" from the fonts kept
// beside the executable, opened at the pixel size the terminal's font has.

#include <memory>
#include <string>

#include "fonts/FreeTypeRasterizer.h"

namespace Halcyrune::App {

inline constexpr char const* fontsDirectoryFamily = "JetBrains Mono";

// The pixel size the application opens its faces at (its size in points, resolution and device scale).
int terminalFontPixelSize();

// The "JetBrains Mono" file beside the executable; empty when the family has no file there.
std::string fontsDirectoryFacePath();

struct FontsDirectoryFace {
    int pixelSize = 0;
    std::string path;
    int tracking = 0;
    std::string variations;
    std::string features;
    Rendering::Ligatures ligatures = Rendering::Ligatures::on;
    // The application's device scale and line spacing; the script and sized tests draw at scale 1 without.
    bool applicationSpacing = true;
};

// A rasterizer over the file with no symbol face and default font routes; its primary face is null when
// the file did not load.
std::unique_ptr<Linux::FreeTypeRasterizer> fontsDirectoryRasterizer(FontsDirectoryFace const& face);

} // namespace Halcyrune::App
