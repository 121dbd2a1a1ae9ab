/*
 * Turns picture placements into clipped pixel quads and prepares the pixels of smaller mip levels.
 * resolveImagePlacements joins each placement with its image, sizes it by cells or by the fit
 * mode, clips it and writes the quad; orderImageQuadsForDrawing then sorts the written quads by z
 * and splits them at the text. The mip functions work apart from the quads and share one halving
 * rule, so the level count matches the sizes that downsampling produces. No state is kept between
 * calls.
 */
#include "media/ImageDraw.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Halcyrune::Image {

namespace {

struct FittedRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// The size and corner of a placement drawn by its cells (mode 0).
FittedRect cellPlacementRect(const TerminalImagePlacement& entry, float cropWidth, float cropHeight, CellSize cell,
                             PixelPoint origin, int viewOffset)
{
    // The first of these that is set gives the size: an exact pixel size, both cell counts,
    // neither (the crop's own size), or one cell count, with the other side following the crop's
    // shape. A 200 x 100 crop over 10 columns of 8 pixels is 80 wide and 100 * 80 / 200 = 40 high.
    FittedRect rect;
    if (entry.pixelWidth != 0 && entry.pixelHeight != 0) {
        rect.width = entry.pixelWidth;
        rect.height = entry.pixelHeight;
    } else if (entry.columns != 0 && entry.rows != 0) {
        rect.width = entry.columns * cell.width;
        rect.height = entry.rows * cell.height;
    } else if (entry.columns == 0 && entry.rows == 0) {
        rect.width = cropWidth;
        rect.height = cropHeight;
    } else if (entry.rows != 0) {
        rect.height = entry.rows * cell.height;
        rect.width = cropWidth * rect.height / cropHeight;
    } else {
        rect.width = entry.columns * cell.width;
        rect.height = cropHeight * rect.width / cropWidth;
    }
    // A size within a pixel of the crop on both sides snaps to it, so the picture is drawn one to
    // one and its quad needs no filtering.
    if (std::fabs(rect.width - cropWidth) <= 1 && std::fabs(rect.height - cropHeight) <= 1) {
        rect.width = cropWidth;
        rect.height = cropHeight;
    }
    rect.x = origin.x + entry.column * cell.width + entry.offsetX;
    rect.y = origin.y + static_cast<float>(entry.row + viewOffset) * cell.height + entry.offsetY;
    return rect;
}

// The picture centred in the area, at the scale the fit mode picks.
FittedRect fittedRect(const ImageFitOptions& fit, float cropWidth, float cropHeight, float areaWidth, float areaHeight)
{
    const float contain = std::min(areaWidth / cropWidth, areaHeight / cropHeight);
    FittedRect rect {0, 0, cropWidth * contain, cropHeight * contain};
    if (fit.mode == 2 && fit.contentWidth > 0 && fit.contentHeight > 0) {
        const float scale = std::min(areaWidth / fit.contentWidth, areaHeight / fit.contentHeight);
        rect.width = fit.contentWidth * scale;
        rect.height = fit.contentHeight * scale;
    } else if (fit.mode == 3) {
        // Rounds down to a whole scale, but not below 1: a 300 x 200 crop in 1000 x 700 has
        // contain 3.33, so it becomes 900 x 600 at (50, 50). A crop larger than the area gets a
        // negative corner and is clipped by the caller.
        const float scale = std::max(std::floor(contain), 1.0f);
        rect.width = cropWidth * scale;
        rect.height = cropHeight * scale;
    } else if (fit.mode == 4 && fit.scale > 0) {
        rect.width = cropWidth * static_cast<float>(fit.scale);
        rect.height = cropHeight * static_cast<float>(fit.scale);
    }
    rect.x = (areaWidth - rect.width) / 2;
    rect.y = (areaHeight - rect.height) / 2;
    return rect;
}

const TerminalImage* drawableImage(std::span<const TerminalImage> images, std::uint32_t id)
{
    for (const TerminalImage& image : images)
        if (image.used == 1 && image.pixels && image.width != 0 && image.height != 0 && image.id == id)
            return &image;
    return nullptr;
}

// Allows a hundredth of a pixel for float error: 200.005 over 100 passes as 2, 150 over 100 does
// not. Anything drawn below half size rounds to 0 and fails.
bool wholeMultiple(float drawn, int source)
{
    const float ratio = std::round(drawn / static_cast<float>(source));
    return ratio >= 1 && std::fabs(drawn - ratio * static_cast<float>(source)) < 0.01f;
}

} // namespace

// Packs the quads at the front of the span and returns their count. A placement that cannot be
// shown takes no quad, and placements left over once the span is full are not drawn.
int resolveImagePlacements(std::span<const TerminalImage> images, std::span<const TerminalImagePlacement> placements,
                           GridSize grid, CellSize cellSize, PixelPoint origin, int viewOffset,
                           std::span<ImageQuad> quads, const ImageFitOptions& fit, bool screen)
{
    if (images.empty() || placements.empty() || quads.empty() || !(cellSize.width > 0) || !(cellSize.height > 0))
        return 0;
    const float areaWidth = fit.areaWidth > 0 ? fit.areaWidth : grid.columns * cellSize.width;
    const float areaHeight = fit.areaHeight > 0 ? fit.areaHeight : grid.rows * cellSize.height;
    const bool fitted = fit.mode >= 1 && fit.mode <= 4;
    const bool areaGiven = fit.areaWidth > 0 && fit.areaHeight > 0;
    float clipLeft = origin.x;
    float clipTop = origin.y;
    float clipRight = origin.x + grid.columns * cellSize.width;
    float clipBottom = origin.y + grid.rows * cellSize.height;
    // With both area sides given, the picture is placed and clipped from (0, 0) of that area.
    // Otherwise the grid's clip stays and the origin is added to the rectangle below.
    if (fitted && areaGiven) {
        clipLeft = 0;
        clipTop = 0;
        clipRight = areaWidth;
        clipBottom = areaHeight;
    }
    const std::uint8_t wantedScreen = screen ? 1 : 0;
    int written = 0;
    for (const TerminalImagePlacement& entry : placements) {
        if (written >= static_cast<int>(quads.size()))
            break;
        if (entry.used != 1 || entry.screen != wantedScreen)
            continue;
        const TerminalImage* image = drawableImage(images, entry.imageId);
        if (!image)
            continue;
        // A zero crop side means the rest of the image from the crop's corner. A corner past the
        // edge makes that negative, and the placement is skipped.
        int cropWidth = entry.cropWidth != 0 ? entry.cropWidth : image->width - entry.cropX;
        int cropHeight = entry.cropHeight != 0 ? entry.cropHeight : image->height - entry.cropY;
        if (cropWidth < 1 || cropHeight < 1)
            continue;
        cropWidth = std::min(cropWidth, image->width - entry.cropX);
        cropHeight = std::min(cropHeight, image->height - entry.cropY);
        if (cropWidth <= 0 || cropHeight <= 0)
            continue;
        const float cw = static_cast<float>(cropWidth);
        const float ch = static_cast<float>(cropHeight);

        FittedRect rect;
        if (fitted) {
            rect = fittedRect(fit, cw, ch, areaWidth, areaHeight);
            if (!areaGiven) {
                rect.x += origin.x;
                rect.y += origin.y;
            }
        } else {
            rect = cellPlacementRect(entry, cw, ch, cellSize, origin, viewOffset);
        }
        if (!(rect.width > 0) || !(rect.height > 0))
            continue;
        const float left = std::max(rect.x, clipLeft);
        const float top = std::max(rect.y, clipTop);
        const float right = std::min(rect.x + rect.width, clipRight);
        const float bottom = std::min(rect.y + rect.height, clipBottom);
        if (!(right > left) || !(bottom > top))
            continue;

        const float imageWidth = image->width;
        const float imageHeight = image->height;
        ImageQuad& quad = quads[static_cast<std::size_t>(written++)];
        quad = ImageQuad {};
        quad.left = left;
        quad.top = top;
        quad.right = right;
        quad.bottom = bottom;
        // Maps the clipped edges back through the unclipped rectangle, so clipping trims the
        // picture without squeezing it. For a 200 wide image, a 50 wide crop at 100 and a 100 wide
        // rectangle at x = -20 clipped at 0, srcLeft is 0.5 + 0.2 * 0.25 = 0.55.
        quad.srcLeft = entry.cropX / imageWidth + (left - rect.x) / rect.width * cw / imageWidth;
        quad.srcRight = entry.cropX / imageWidth + (right - rect.x) / rect.width * cw / imageWidth;
        quad.srcTop = entry.cropY / imageHeight + (top - rect.y) / rect.height * ch / imageHeight;
        quad.srcBottom = entry.cropY / imageHeight + (bottom - rect.y) / rect.height * ch / imageHeight;
        // Judged on the unclipped size, so a picture partly out of view is sampled as when it is
        // whole.
        quad.filtered = wholeMultiple(rect.width, cropWidth) && wholeMultiple(rect.height, cropHeight) ? 0 : 1;
        quad.z = entry.z;
        quad.valid = 1;
        quad.imageId = image->id;
    }
    return written;
}

// An insertion sort whose strict comparison leaves equal z in their order: 3, -1, 0, -1 becomes
// -1, -1, 0, 3 and the result is 2. Every quad in the span takes part, valid or not, so pass just
// the ones that were written.
int orderImageQuadsForDrawing(std::span<ImageQuad> quads)
{
    for (std::size_t i = 1; i < quads.size(); ++i) {
        const ImageQuad moving = quads[i];
        std::size_t j = i;
        for (; j > 0 && quads[j - 1].z > moving.z; --j)
            quads[j] = quads[j - 1];
        quads[j] = moving;
    }
    std::size_t first = 0;
    while (first < quads.size() && quads[first].z < 0)
        ++first;
    return static_cast<int>(first);
}

bool imageFilterForScale(float drawnWidth, float drawnHeight, int sourceWidth, int sourceHeight)
{
    if (sourceWidth <= 0 || sourceHeight <= 0)
        return true;
    return !wholeMultiple(drawnWidth, sourceWidth) || !wholeMultiple(drawnHeight, sourceHeight);
}

float imageLevelOfDetail(float sourceWidth, float sourceHeight, float drawnWidth, float drawnHeight)
{
    if (!(drawnWidth > 0) || !(drawnHeight > 0))
        return 0;
    // The side that shrinks more decides: 800 x 400 drawn at 200 x 200 gives max(4, 2) = 4, hence
    // level 2.
    const float ratio = std::max(sourceWidth / drawnWidth, sourceHeight / drawnHeight);
    return ratio > 1 ? std::log2(ratio) : 0;
}

int imageMipLevelCount(int width, int height)
{
    // The full-size level counts too: 5 x 3, 2 x 1 and 1 x 1 make 3 levels.
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        ++levels;
    }
    return levels;
}

void downsampleImageMipLevel(const std::uint8_t* rgba, int width, int height, std::uint8_t* out)
{
    if (!rgba || !out || width <= 0 || height <= 0)
        return;
    const int outWidth = std::max(width / 2, 1);
    const int outHeight = std::max(height / 2, 1);
    const auto texel = [&](int row, int column) {
        return rgba + (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)) * 4;
    };
    for (int i = 0; i < outHeight; ++i) {
        // The clamp matters for a side of 1, where the same row or column is read twice. On a
        // longer odd side the last one is not read: a width of 5 gives 2 texels, from columns 0 to
        // 3.
        const int row0 = std::min(2 * i, height - 1);
        const int row1 = std::min(2 * i + 1, height - 1);
        for (int j = 0; j < outWidth; ++j) {
            const int column0 = std::min(2 * j, width - 1);
            const int column1 = std::min(2 * j + 1, width - 1);
            const std::uint8_t* source[4] = {texel(row0, column0), texel(row0, column1), texel(row1, column0),
                                             texel(row1, column1)};
            std::uint32_t alpha = 0;
            for (const std::uint8_t* s : source)
                alpha += s[3];
            std::uint8_t* target = out + (static_cast<std::size_t>(i) * static_cast<std::size_t>(outWidth) + static_cast<std::size_t>(j)) * 4;
            // Colour is weighted by alpha so that transparent texels do not tint an edge: one
            // opaque texel of 200 beside three transparent ones stays 200, while alpha becomes
            // (255 + 2) / 4 = 64.
            for (int c = 0; c < 3; ++c) {
                std::uint32_t sum = 0;
                if (alpha > 0) {
                    for (const std::uint8_t* s : source)
                        sum += std::uint32_t {s[c]} * s[3];
                    target[c] = static_cast<std::uint8_t>((sum + alpha / 2) / alpha);
                } else {
                    // With no alpha at all the weighted mean would divide by zero; a plain mean
                    // passes bled colour on to the next level.
                    for (const std::uint8_t* s : source)
                        sum += s[c];
                    target[c] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
            }
            target[3] = static_cast<std::uint8_t>((alpha + 2) / 4);
        }
    }
}

// Spreads colour outward from visible texels one ring at a time, so filtered sampling at an edge
// mixes in a nearby colour. Alpha stays 0 and visible texels keep their colour. A wholly
// transparent picture has no first ring and is left unchanged.
void bleedIntoTransparentTexels(std::uint8_t* rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0)
        return;
    enum : std::uint8_t { waiting = 0, done = 1, queued = 2 };
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> state(count, waiting);
    bool anyTransparent = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (rgba[i * 4 + 3] > 0)
            state[i] = done;
        else
            anyTransparent = true;
    }
    if (!anyTransparent)
        return;
    const auto forNeighbours = [&](std::size_t index, auto&& visit) {
        const int x = static_cast<int>(index % static_cast<std::size_t>(width));
        const int y = static_cast<int>(index / static_cast<std::size_t>(width));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx >= 0 && nx < width && ny >= 0 && ny < height)
                    visit(static_cast<std::size_t>(ny) * static_cast<std::size_t>(width) + static_cast<std::size_t>(nx));
            }
    };
    std::vector<std::size_t> wave;
    for (std::size_t i = 0; i < count; ++i) {
        if (state[i] != waiting)
            continue;
        bool touches = false;
        forNeighbours(i, [&](std::size_t n) { touches = touches || state[n] == done; });
        if (touches)
            wave.push_back(i);
    }
    for (std::size_t i : wave)
        state[i] = queued;
    std::vector<std::size_t> next;
    while (!wave.empty()) {
        // Colours read only texels already done, so a wave's own texels never feed each other.
        for (std::size_t i : wave) {
            std::uint32_t sum[3] = {};
            std::uint32_t found = 0;
            forNeighbours(i, [&](std::size_t n) {
                if (state[n] != done)
                    return;
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgba[n * 4 + static_cast<std::size_t>(c)];
                ++found;
            });
            if (found > 0)
                for (int c = 0; c < 3; ++c)
                    rgba[i * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((found / 2 + sum[c]) / found);
        }
        for (std::size_t i : wave)
            state[i] = done;
        next.clear();
        for (std::size_t i : wave)
            forNeighbours(i, [&](std::size_t n) {
                // Marking on first sight keeps a texel reached from several neighbours from
                // entering the next ring twice.
                if (state[n] == waiting) {
                    state[n] = queued;
                    next.push_back(n);
                }
            });
        wave.swap(next);
    }
}

} // namespace Halcyrune::Image
