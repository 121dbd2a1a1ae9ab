#pragma once

// Turns the image store's placements into pixel-space quads for the renderers, orders them below and
// above the text, decides when a quad needs filtered sampling, and supplies the pixel work of mip chains
// (level count, level of detail, 2 x 2 downsampling, bleeding colour into transparent texels).

#include "vt/ImageRecords.h"

#include <cstdint>
#include <span>

namespace Halcyrune::Image {

// One image piece ready to draw: the destination in pixels, already clipped, and the source as
// fractions of the image's width and height.
struct ImageQuad {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    float srcLeft = 0;
    float srcTop = 0;
    float srcRight = 0;
    float srcBottom = 0;
    std::int32_t z = 0;
    std::uint8_t valid = 0;
    std::uint8_t filtered = 0; // the scale is not a whole multiple both ways
    std::uint8_t reserved[2] = {};
    std::uint32_t imageId = 0;
};

// How a frame wants images fitted when one picture fills the screen edge to edge.
struct ImageFitOptions {
    std::int32_t mode = 0; // 0 cell placement, 1 fit, 2 fit a content size, 3 whole-number fit, 4 fixed scale
    float areaWidth = 0;   // 0 or less: the grid's own size
    float areaHeight = 0;
    std::int32_t contentWidth = 0;
    std::int32_t contentHeight = 0;
    std::int32_t scale = 0;
};

struct GridSize {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
};

struct CellSize {
    float width = 0;
    float height = 0;
};

struct PixelPoint {
    float x = 0;
    float y = 0;
};

int resolveImagePlacements(std::span<const TerminalImage> images, std::span<const TerminalImagePlacement> placements,
                           GridSize grid, CellSize cellSize, PixelPoint origin, int viewOffset,
                           std::span<ImageQuad> quads, const ImageFitOptions& fit, bool screen);
// Stable by z; the index of the first quad drawn above the text.
int orderImageQuadsForDrawing(std::span<ImageQuad> quads);
bool imageFilterForScale(float drawnWidth, float drawnHeight, int sourceWidth, int sourceHeight);
float imageLevelOfDetail(float sourceWidth, float sourceHeight, float drawnWidth, float drawnHeight);
int imageMipLevelCount(int width, int height);
void downsampleImageMipLevel(const std::uint8_t* rgba, int width, int height, std::uint8_t* out);
void bleedIntoTransparentTexels(std::uint8_t* rgba, int width, int height);

} // namespace Halcyrune::Image
