#pragma once

// The configured background image, shared by both renderers: decoding the file, placing the picture in
// a frame for each mode, the texture-coordinate steps that placement gives, and the processor's
// compositing of the picture beneath a finished frame.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "rendering/ChromeGeometry.h"

namespace Halcyrune::Rendering {

// Where the picture lands in a frame: the frame rectangle it covers, in pixels, and the picture's
// coordinates (0 to 1 across it; beyond 1 repeats) at that rectangle's corners.
struct BackgroundImagePlacement {
    std::array<float, 4> destination {0, 0, 0, 0}; // x0, y0, x1, y1
    std::array<float, 4> uv {0, 0, 1, 1};          // uL, vT, uR, vB
    bool repeat = false;
};

// The texture coordinate at the destination's top-left corner and the step per destination pixel.
struct BackgroundImageSampling {
    std::pair<float, float> origin {0, 0};
    std::pair<float, float> step {0, 0};
};

// How a texel outside the picture reads: wrapped around it (tile mode), or transparent black.
enum class TexelAddressing : std::uint8_t { wrap = 0, transparent = 1 };

// The file's bytes as RGBA8 pixels; empty (0 by 0) when there are no bytes or they are no picture.
BackgroundImagePixels decodeBackgroundImage(std::span<const std::uint8_t> file);

// A placement of no size when any of the four sizes is 0 or less, or not a number.
BackgroundImagePlacement backgroundImagePlacement(BackgroundImageMode mode, float frameWidth, float frameHeight,
    float imageWidth, float imageHeight);

BackgroundImageSampling backgroundImageSampling(const BackgroundImagePlacement& placement);

// Draws the layer's picture beneath what `frame` (RGBA8, straight alpha) already holds: each pixel's
// colour goes over the picture in linear light, so a translucent pixel lets the picture through in
// proportion and an opaque one keeps its colour.
void compositeBackgroundImage(const BackgroundImageLayer& layer, std::span<std::uint8_t> frame, std::int32_t width,
    std::int32_t height);

} // namespace Halcyrune::Rendering
