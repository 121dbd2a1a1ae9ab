/*
 * Holds what a RasterContext keeps between calls: its renderer, its preedit text and the settings
 * and images it draws with.
 */
#pragma once

// The render context's state, shared by its files.

#include <optional>
#include <vector>

#include "linux/RasterContext.h"
#include "preferences/Values.h"

namespace Halcyrune::Linux {

struct RasterContext::State {
    Rendering::GlyphRasterizer* rasterizer = nullptr;
    // Empty until a renderer is put in, so it has to be tested before use.
    std::optional<Rendering::SoftwareRenderer> softwareRenderer;
    std::vector<std::uint32_t> preedit;
    Rendering::BeamGeometry beamChrome;
    Rendering::HintToastGeometry hintChrome;
    // Starts from default preferences, so a configuration exists before any are applied.
    Rendering::RenderConfiguration configuration = Preferences::Effective::renderConfiguration(Preferences::Values {});
    std::int32_t deviceScale = 1;
    std::int32_t embeddedBitmapScale = 0;
    Rendering::BackgroundImagePixels backgroundImage;
    std::uint64_t backgroundImageGeneration = 0;
    double toolkitCaretAspectRatio = 0.04;
    float focusedMatchBounce = -1;
};

} // namespace Halcyrune::Linux
