#pragma once

// Where a terminal's images land in a captured frame: the image store's placements and the tiles of
// kitty's Unicode placeholder cells resolved into quads in frame pixels, at the frame's strip scale.

#include "media/ImageDraw.h"

#include <cstdint>
#include <span>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Rendering {

struct BuildInputs;

// The quads of the terminal's placements, then of its placeholder cells in view (at most the output's
// size), and their count; none unless the
// scale is a positive finite number. At a scale other than 1 the quads are resolved at 1 and scaled
// about the origin, and a scale below 1 asks for filtering.
int collectImageQuads(const Terminal& terminal, float cellWidth, float cellHeight, float originX, float originY,
                      float deviceScale, std::int32_t scrollOffset, std::span<Image::ImageQuad> quads,
                      float frameWidth, float frameHeight, float scale);

// What a renderer draws of a captured frame's images: the quads of its placements copied with it, then
// the tiles of its placeholder cells, at most the output's size, unordered; none without images.
int resolveCapturedImageQuads(const BuildInputs& inputs, Image::CellSize cellSize, Image::PixelPoint origin,
                              std::span<Image::ImageQuad> quads);

// The fit a frame of the terminal asks the resolver for: cell placement, unless fullscreen content
// display is on.
Image::ImageFitOptions imageFitFor(const Terminal& terminal, float frameWidth, float frameHeight);

} // namespace Halcyrune::Rendering
