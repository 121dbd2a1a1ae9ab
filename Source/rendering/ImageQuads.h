#pragma once

// Where a terminal's images land in a captured frame: the image store's placements resolved into quads
// in frame pixels, at the frame's strip scale.

#include "media/ImageDraw.h"

#include <cstdint>
#include <span>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Rendering {

// The quads of the terminal's placements (at most the output's size) and their count; none unless the
// scale is a positive finite number. At a scale other than 1 the quads are resolved at 1 and scaled
// about the origin, and a scale below 1 asks for filtering.
int collectImageQuads(const Terminal& terminal, float cellWidth, float cellHeight, float originX, float originY,
                      float deviceScale, std::int32_t scrollOffset, std::span<Image::ImageQuad> quads,
                      float frameWidth, float frameHeight, float scale);

// The fit a frame of the terminal asks the resolver for: cell placement, unless fullscreen content
// display is on.
Image::ImageFitOptions imageFitFor(const Terminal& terminal, float frameWidth, float frameHeight);

} // namespace Halcyrune::Rendering
