/*
 * Resolves images into quads along two paths, one reading a live Terminal and the other the copies
 * held in BuildInputs. Both resolve placements first and then append placeholder tiles in whatever
 * room the output has left, so placements win when space runs short. The live path also handles
 * scaling and fullscreen fit, while the captured path uses default fit options.
 */
#include "rendering/ImageQuads.h"

#include "media/KittyPlaceholders.h"
#include "rendering/FrameRecords.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Rendering {

// The frame size is filled in for each mode. In fullscreen content mode, fit values 0 to 3 become
// modes 1 to 4, and any other value becomes mode 0; the aspect size and scale are passed on only
// with the fit that reads them.
Image::ImageFitOptions imageFitFor(const Terminal& terminal, float frameWidth, float frameHeight)
{
    Image::ImageFitOptions fit;
    fit.areaWidth = frameWidth;
    fit.areaHeight = frameHeight;
    if (!terminal.fullscreenContentMode)
        return fit;
    const FullscreenContentDisplay& display = terminal.fullscreenContentDisplay;
    switch (display.fit) {
    case 0: fit.mode = 1; break;
    case 1:
        fit.mode = 2;
        fit.contentWidth = display.aspectWidth;
        fit.contentHeight = display.aspectHeight;
        break;
    case 2: fit.mode = 3; break;
    case 3:
        fit.mode = 4;
        fit.scale = display.scale;
        break;
    default: fit.mode = 0; break;
    }
    return fit;
}

int collectImageQuads(const Terminal& terminal, float cellWidth, float cellHeight, float originX, float originY,
                      float deviceScale, std::int32_t scrollOffset, std::span<Image::ImageQuad> quads,
                      float frameWidth, float frameHeight, float scale)
{
    // Written as a negated comparison so that NaN is rejected too; the divisions below need a
    // nonzero scale.
    if (!(scale > 0) || !std::isfinite(scale))
        return 0;
    if (scale != 1) {
        // Calls itself once with scale 1 and a zero origin, since the origin is added after
        // scaling. At scale 2, a 16-pixel cell is resolved as 8, and a left edge of 24 becomes 48
        // plus the origin.
        const int count = collectImageQuads(terminal, cellWidth / scale, cellHeight / scale, 0, 0, deviceScale / scale,
                                            scrollOffset, quads, frameWidth / scale, frameHeight / scale, 1);
        for (int i = 0; i < count; ++i) {
            Image::ImageQuad& quad = quads[static_cast<std::size_t>(i)];
            quad.left = quad.left * scale + originX;
            quad.right = quad.right * scale + originX;
            quad.top = quad.top * scale + originY;
            quad.bottom = quad.bottom * scale + originY;
            if (scale < 1)
                quad.filtered = 1;
        }
        return count;
    }
    int count = Image::resolveImagePlacements(terminal.imageSlots, terminal.imagePlacements,
                                              {terminal.columns, terminal.rows}, {cellWidth, cellHeight},
                                              {originX, originY}, scrollOffset, quads,
                                              imageFitFor(terminal, frameWidth, frameHeight),
                                              terminal.activeMode() != ScreenMode::primary);
    // Placeholder tiles start right after the placement quads. The max keeps a negative count from
    // turning into a huge offset when converted to size_t.
    if (count < int(quads.size()) && Kitty::hasPlaceholders(&terminal, scrollOffset))
        count += Kitty::resolvePlaceholders(&terminal, {cellWidth, cellHeight}, {originX, originY}, deviceScale,
                                            scrollOffset, quads.subspan(std::size_t(std::max(count, 0))));
    return count;
}

int resolveCapturedImageQuads(const BuildInputs& inputs, Image::CellSize cellSize, Image::PixelPoint origin,
                              std::span<Image::ImageQuad> quads)
{
    if (!inputs.images || inputs.imageCount <= 0)
        return 0;
    const std::span<const Image::TerminalImage> images {inputs.images, std::size_t(inputs.imageCount)};
    int count = inputs.placements && inputs.placementCount > 0
        ? Image::resolveImagePlacements(images, {inputs.placements, std::size_t(inputs.placementCount)},
                                        {inputs.columns, inputs.rows}, cellSize, origin, inputs.scrollOffset, quads,
                                        Image::ImageFitOptions {}, inputs.alternateScreen)
        : 0;
    // A negative result counts as no quads, because count becomes an unsigned offset below.
    count = std::max(count, 0);
    if (inputs.cells && inputs.rows > 0 && inputs.columns > 0 && count < int(quads.size())) {
        // The cell count is multiplied as size_t, which both factors allow because they were just
        // checked to be positive.
        const Kitty::PlaceholderGrid grid {inputs.cells, std::size_t(inputs.rows) * std::size_t(inputs.columns),
                                           inputs.columns, inputs.rows, inputs.clusterResolver,
                                           inputs.clusterResolverContext};
        count += Kitty::resolvePlaceholders(grid, images, cellSize, origin, quads.subspan(std::size_t(count)));
    }
    return count;
}

} // namespace Halcyrune::Rendering
