#pragma once

// Pixels as cairo's image surfaces hold them (CAIRO_FORMAT_ARGB32): a 32-bit word a pixel in the machine's
// byte order, alpha in the top byte and red, green and blue premultiplied by it below. The window's
// cairo renderer paints such pixels as they are, where RGBA bytes would be converted on every paint.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Halcyrune::Rendering {

// The bytes of a frame's pixels.
enum class FramePixelFormat : std::uint8_t {
    rgba,  // R, G, B, A in byte order, straight alpha: what the renderers draw, PNG files and textures take
    cairo, // cairo's premultiplied ARGB words
};

// `count` pixels of 8-bit R, G, B, A in byte order with straight alpha, as cairo's premultiplied ARGB
// words; rounded as the toolkit's own conversion rounds, so the picture is the same either way.
void premultiplyForCairo(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t count);

// The same conversion over the pixels where they are.
void convertToCairo(std::span<std::uint8_t> pixels);

} // namespace Halcyrune::Rendering
