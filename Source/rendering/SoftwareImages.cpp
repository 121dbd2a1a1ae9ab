/*
 * Draws the picture quads of a frame into a buffer of four bytes a pixel. compositeImages walks
 * one band of the renderer's quads, finds each quad's image slot by id and hands the pair to one
 * of two paths. The nearest path reads the image's own bytes; the filtered path reads a chain of
 * halved four-byte copies, which imageMipChain keeps per image id and rebuilds when the signature
 * changes. Both paths map pixel centres to source positions and leave the pixels they write
 * opaque.
 */
#include "rendering/SoftwareRenderer.h"

#include <algorithm>
#include <cmath>

// Terminal images on the processor: quads drawn by nearest sampling where the scale is whole, and from a
// per-image mip chain with trilinear sampling where it is not.

namespace Halcyrune::Rendering {

namespace {

// The destination pixels of a quad: whole pixels from floor to ceil, inside the frame.
struct ImagePixelRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

// A quad that only touches a pixel still claims it: left 10.4 and right 12.2 give columns 10 to
// 12, with right held as 13. A quad wholly outside the frame comes out empty or reversed, so
// callers test for that before using the differences as sizes.
ImagePixelRect imageQuadPixels(const Image::ImageQuad& quad, std::int32_t width, std::int32_t height)
{
    ImagePixelRect rect;
    rect.left = std::max<std::int64_t>(0, std::int64_t(std::floor(quad.left)));
    rect.top = std::max<std::int64_t>(0, std::int64_t(std::floor(quad.top)));
    rect.right = std::min<std::int64_t>(width, std::int64_t(std::ceil(quad.right)));
    rect.bottom = std::min<std::int64_t>(height, std::int64_t(std::ceil(quad.bottom)));
    return rect;
}

int imageTexelBytes(const Image::TerminalImage& image)
{
    return image.format == 32 ? 4 : 3;
}

// The slot the quad draws: the first in use with pixels and a size under the quad's id.
const Image::TerminalImage* quadImageSlot(const BuildInputs& inputs, std::uint32_t id)
{
    for (std::int32_t i = 0; i < inputs.imageCount; ++i) {
        const Image::TerminalImage& image = inputs.images[i];
        if (image.used != 1 || !image.pixels || image.id != id || image.width == 0 || image.height == 0)
            continue;
        // Worked out in 64 bits so that large sides cannot wrap. The first matching slot decides:
        // if its byteCount is too short the quad gets no image, and later slots with the same id
        // are not tried. The compositors index the pixels without a further check.
        const std::uint64_t needed = std::uint64_t(image.width) * image.height * std::uint64_t(imageTexelBytes(image));
        return image.byteCount >= needed ? &image : nullptr;
    }
    return nullptr;
}

// Adding 127 before the division rounds to the nearest byte. Pixel 100 under value 200 at alpha
// 128 gives (12700 + 25600 + 127) / 255 = 150; alpha 0 returns the pixel and alpha 255 the value.
// An alpha above 255 would wrap the subtraction.
std::uint8_t blendImageChannel(std::uint8_t pixel, std::uint32_t value, std::uint32_t alpha)
{
    return std::uint8_t((pixel * (255 - alpha) + value * alpha + 127) / 255);
}

// Width sits from bit 40, height from bit 20, the low twelve bits of currentFrame in bits 8 to 19
// and the format below. A change of pixels alone shows only through frameStamp; its multiplier is
// odd, so for one shape two different stamps cannot give the same signature.
std::uint64_t imageMipSignature(const Image::TerminalImage& image)
{
    const std::uint64_t shape = (std::uint64_t(image.width) << 40) | (std::uint64_t(image.height) << 20)
        | ((std::uint64_t(image.currentFrame) << 8) & 0xFFF00) | std::uint64_t(image.format);
    return shape ^ (image.frameStamp * 0x9E3779B97F4A7C15ull);
}

// A texel index from a source position, as (int) of the scaled position clamped into the image; the
// position is bounded first so that the conversion is defined for any float.
std::int32_t imageTexelIndex(float scaled, std::int32_t limit)
{
    return std::clamp(std::int32_t(std::clamp(scaled, -1.0f, float(limit))), 0, limit - 1);
}

// Per column of a quad the byte offset of its texel in a source row: computed once for the quad.
thread_local std::vector<std::uint32_t> nearestColumnOffsets;

// Each pixel takes one texel, found from the pixel's centre. A quad 4 pixels wide over the whole
// of an image 2 texels wide scales its centres to 0.25, 0.75, 1.25 and 1.75, so the columns read
// texels 0, 0, 1, 1. The quad's sides must be above zero, which compositeImages checks, since both
// are divided by.
void compositeNearestImage(const Image::ImageQuad& quad, const Image::TerminalImage& image, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height)
{
    const ImagePixelRect rect = imageQuadPixels(quad, width, height);
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    const float quadWidth = quad.right - quad.left;
    const float quadHeight = quad.bottom - quad.top;
    const std::int32_t texels = imageTexelBytes(image);
    const std::int32_t imageWidth = image.width;
    const std::int32_t imageHeight = image.height;
    std::vector<std::uint32_t>& offsets = nearestColumnOffsets;
    // Sized to the exact column count because the row loops run over the whole list; entries left
    // from a wider quad would write past the rectangle.
    offsets.resize(std::size_t(rect.right - rect.left));
    for (std::int64_t px = rect.left; px < rect.right; ++px) {
        const float u = (quad.srcRight - quad.srcLeft) * ((float(px) + 0.5f - quad.left) / quadWidth) + quad.srcLeft;
        offsets[std::size_t(px - rect.left)] = std::uint32_t(imageTexelIndex(float(imageWidth) * u, imageWidth) * texels);
    }
    for (std::int64_t py = rect.top; py < rect.bottom; ++py) {
        const float v = (quad.srcBottom - quad.srcTop) * ((float(py) + 0.5f - quad.top) / quadHeight) + quad.srcTop;
        const std::int32_t row = imageTexelIndex(float(imageHeight) * v, imageHeight);
        const std::uint8_t* sourceRow = image.pixels + std::size_t(row) * std::size_t(imageWidth) * std::size_t(texels);
        std::uint8_t* target = pixels.data() + (std::size_t(py) * std::size_t(width) + std::size_t(rect.left)) * 4;
        if (texels == 3) {
            for (const std::uint32_t offset : offsets) {
                const std::uint8_t* texel = sourceRow + offset;
                target[0] = texel[0];
                target[1] = texel[1];
                target[2] = texel[2];
                target[3] = 255;
                target += 4;
            }
            continue;
        }
        for (const std::uint32_t offset : offsets) {
            const std::uint8_t* texel = sourceRow + offset;
            const std::uint32_t alpha = texel[3];
            // An opaque texel is copied, a partly clear one is blended, and one with alpha 0
            // leaves all four target bytes as they were.
            if (alpha == 255) {
                target[0] = texel[0];
                target[1] = texel[1];
                target[2] = texel[2];
                target[3] = 255;
            } else if (alpha != 0) {
                for (int c = 0; c < 3; ++c)
                    target[c] = blendImageChannel(target[c], texel[c], alpha);
                target[3] = 255;
            }
            target += 4;
        }
    }
}

// Where a bilinear sample along one axis reads: the two texels and the weight of the second.
struct BilinearTap {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    float weight = 0;
};

// position runs from 0 to 1 along the axis. Taking off 0.5 puts texel centres on whole numbers: at
// size 4, position 0.5 gives 1.5, so texels 1 and 2 at weight 0.5. Position 0 gives -0.5, whose
// texels -1 and 0 both clamp to 0, so the edge texel repeats instead of being read out of range.
BilinearTap bilinearTap(float position, std::int32_t size)
{
    const float at = position * float(size) - 0.5f;
    const float low = std::floor(at);
    const auto clampTo = [size](float index) {
        return std::uint32_t(std::clamp(std::clamp(index, -1.0f, float(size)), 0.0f, float(size - 1)));
    };
    return {clampTo(low), clampTo(low + 1), at - low};
}

// lroundf for the mixes of bytes (0..255): halves away from zero, without the library call.
long roundTexel(float value)
{
    const float magnitude = std::fabs(value);
    long whole = long(magnitude);
    if (magnitude - float(whole) >= 0.5f)
        ++whole;
    return value < 0 ? -whole : whole;
}

// Per column of a filtered quad its taps in the chosen level and the next; per row likewise.
thread_local std::vector<BilinearTap> filteredColumnTaps;

} // namespace

// Returns the four channels unrounded, on the 0 to 255 scale. The taps stay inside width and
// height, so level must hold width * height * 4 bytes; its own length is not consulted.
// compositeFilteredImage makes the same mix with its column taps worked out beforehand.
std::array<float, 4> bilinear(std::span<const std::uint8_t> level, std::int32_t width, std::int32_t height, float u,
    float v)
{
    const BilinearTap x = bilinearTap(u, width);
    const BilinearTap y = bilinearTap(v, height);
    const auto texel = [&](std::uint32_t row, std::uint32_t column) {
        return level.data() + (std::size_t(row) * std::size_t(width) + column) * 4;
    };
    const std::uint8_t* a = texel(y.first, x.first);
    const std::uint8_t* b = texel(y.first, x.second);
    const std::uint8_t* c = texel(y.second, x.first);
    const std::uint8_t* d = texel(y.second, x.second);
    std::array<float, 4> out {};
    for (std::size_t i = 0; i < 4; ++i) {
        const float top = float(a[i]) + (float(b[i]) - float(a[i])) * x.weight;
        const float bottom = float(c[i]) + (float(d[i]) - float(c[i])) * x.weight;
        out[i] = top + (bottom - top) * y.weight;
    }
    return out;
}

// imageQuads holds the quads below the text first, and imageQuadsBelowText is where the rest
// begin. Of 5 quads with a split of 2, the lower band draws 0 and 1 and the upper band 2 to 4.
// Both members must be set for the current frame before the call.
void SoftwareRenderer::compositeImages(const BuildInputs& inputs, ImageBand band, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height)
{
    if (!inputs.images || inputs.imageCount <= 0)
        return;
    const std::int64_t count = std::int64_t(imageQuads.size());
    const std::int64_t split = std::clamp<std::int64_t>(imageQuadsBelowText, 0, count);
    const std::int64_t first = band == ImageBand::BelowText ? 0 : split;
    const std::int64_t end = band == ImageBand::BelowText ? split : count;
    if (pixels.size() < std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 4)
        return;
    for (std::int64_t i = first; i < end; ++i) {
        const Image::ImageQuad& quad = imageQuads[std::size_t(i)];
        const Image::TerminalImage* image = quadImageSlot(inputs, quad.imageId);
        // Written as negated comparisons so that a NaN edge is rejected too, along with empty and
        // reversed quads.
        if (!image || !(quad.right - quad.left > 0) || !(quad.bottom - quad.top > 0))
            continue;
        if (quad.filtered)
            compositeFilteredImage(quad, *image, pixels, width, height);
        else
            compositeNearestImage(quad, *image, pixels, width, height);
    }
}

void SoftwareRenderer::compositeFilteredImage(const Image::ImageQuad& quad, const Image::TerminalImage& image,
    std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height)
{
    const float quadWidth = quad.right - quad.left;
    const float quadHeight = quad.bottom - quad.top;
    if (!(quadWidth > 0) || !(quadHeight > 0))
        return;
    // Fetched before the test against the frame, so a filtered quad that is wholly out of view
    // still marks its chain as used and keeps it.
    const ImageMipChain& chain = imageMipChain(image);
    if (chain.levels.empty())
        return;
    const std::int32_t last = std::int32_t(chain.levels.size()) - 1;
    // The level of detail is capped at the last level. In a chain of four levels a detail of 1.25
    // gives level 1, next 2 and t 0.25, so a quarter of the colour comes from level 2; at the cap
    // next equals level and t is 0.
    const float detail = std::min(Image::imageLevelOfDetail(float(image.width) * (quad.srcRight - quad.srcLeft),
                                      float(image.height) * (quad.srcBottom - quad.srcTop), quadWidth, quadHeight),
        float(last));
    const std::int32_t level = std::int32_t(std::floor(detail));
    const std::int32_t next = std::min(level + 1, last);
    const float t = detail - float(level);
    const ImagePixelRect rect = imageQuadPixels(quad, width, height);
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    const std::array<std::int32_t, 2> fineSize = chain.levelSizes[std::size_t(level)];
    const std::array<std::int32_t, 2> coarseSize = chain.levelSizes[std::size_t(next)];
    const std::uint8_t* fine = chain.levels[std::size_t(level)].data();
    const std::uint8_t* coarse = chain.levels[std::size_t(next)].data();
    // Taps depend on the column alone (and on the row alone): found once a quad.
    const std::size_t columns = std::size_t(rect.right - rect.left);
    std::vector<BilinearTap>& taps = filteredColumnTaps;
    // Two taps a column, side by side: the even entry for the finer level, the odd one for the
    // next, as their widths can differ.
    taps.resize(columns * 2);
    for (std::int64_t px = rect.left; px < rect.right; ++px) {
        const float u = (quad.srcRight - quad.srcLeft) * ((float(px) + 0.5f - quad.left) / quadWidth) + quad.srcLeft;
        taps[std::size_t(px - rect.left) * 2] = bilinearTap(u, fineSize[0]);
        taps[std::size_t(px - rect.left) * 2 + 1] = bilinearTap(u, coarseSize[0]);
    }
    // One level's bilinear mix of a channel, along x first, then along y.
    const auto mixed = [](const std::uint8_t* top, const std::uint8_t* bottom, const BilinearTap& x, float yWeight,
                           std::array<float, 4>& out) {
        const std::uint8_t* a = top + x.first * 4;
        const std::uint8_t* b = top + x.second * 4;
        const std::uint8_t* c = bottom + x.first * 4;
        const std::uint8_t* d = bottom + x.second * 4;
        for (std::size_t i = 0; i < 4; ++i) {
            const float upper = float(a[i]) + (float(b[i]) - float(a[i])) * x.weight;
            const float lower = float(c[i]) + (float(d[i]) - float(c[i])) * x.weight;
            out[i] = upper + (lower - upper) * yWeight;
        }
    };
    const auto rowOf = [](const std::uint8_t* pixels, std::int32_t levelWidth, std::uint32_t row) {
        return pixels + std::size_t(row) * std::size_t(levelWidth) * 4;
    };
    for (std::int64_t py = rect.top; py < rect.bottom; ++py) {
        const float v = (quad.srcBottom - quad.srcTop) * ((float(py) + 0.5f - quad.top) / quadHeight) + quad.srcTop;
        const BilinearTap fineRow = bilinearTap(v, fineSize[1]);
        const BilinearTap coarseRow = bilinearTap(v, coarseSize[1]);
        const std::uint8_t* fineTop = rowOf(fine, fineSize[0], fineRow.first);
        const std::uint8_t* fineBottom = rowOf(fine, fineSize[0], fineRow.second);
        const std::uint8_t* coarseTop = rowOf(coarse, coarseSize[0], coarseRow.first);
        const std::uint8_t* coarseBottom = rowOf(coarse, coarseSize[0], coarseRow.second);
        std::uint8_t* target = pixels.data() + (std::size_t(py) * std::size_t(width) + std::size_t(rect.left)) * 4;
        for (std::size_t column = 0; column < columns; ++column, target += 4) {
            std::array<float, 4> color;
            mixed(fineTop, fineBottom, taps[column * 2], fineRow.weight, color);
            if (t > 0) {
                std::array<float, 4> coarser;
                mixed(coarseTop, coarseBottom, taps[column * 2 + 1], coarseRow.weight, coarser);
                for (std::size_t c = 0; c < 4; ++c)
                    color[c] += (coarser[c] - color[c]) * t;
            }
            // An alpha that rounds to 0 leaves the pixel alone, its fourth byte included.
            const long alpha = roundTexel(color[3]);
            if (alpha <= 0)
                continue;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t value = std::uint32_t(std::clamp(roundTexel(color[c]), 0L, 255L));
                target[c] = alpha < 255 ? blendImageChannel(target[c], value, std::uint32_t(alpha)) : std::uint8_t(value);
            }
            target[3] = 255;
        }
    }
}

// Finds the chain by image id and rebuilds it in place when the signature differs. Both ways out
// set used, which render reads and resets in the next frame; a chain not asked for during a frame
// is dropped there. The levels can come back empty, so the caller has to check.
SoftwareRenderer::ImageMipChain& SoftwareRenderer::imageMipChain(const Image::TerminalImage& image)
{
    const std::uint64_t signature = imageMipSignature(image);
    for (ImageMipChain& chain : imageMipChains) {
        if (chain.imageId != image.id)
            continue;
        chain.used = true;
        if (chain.signature != signature) {
            // Cleared first because buildImageMipChain only appends; old levels left here would
            // stay at the front and be sampled instead.
            chain.levels.clear();
            chain.levelSizes.clear();
            chain.signature = signature;
            buildImageMipChain(chain, image);
        }
        return chain;
    }
    ImageMipChain& chain = imageMipChains.emplace_back();
    chain.imageId = image.id;
    chain.signature = signature;
    chain.used = true;
    buildImageMipChain(chain, image);
    return chain;
}

// Level 0 is the image as four-byte texels, and each further level is made from the one before.
// Expects a chain with no levels. levels and levelSizes grow together, so one index serves both.
void SoftwareRenderer::buildImageMipChain(ImageMipChain& chain, const Image::TerminalImage& image)
{
    std::int32_t width = image.width;
    std::int32_t height = image.height;
    if (width <= 0 || height <= 0 || !image.pixels)
        return;
    std::vector<std::uint8_t> base(std::size_t(width) * std::size_t(height) * 4);
    if (image.format == 32) {
        std::copy(image.pixels, image.pixels + base.size(), base.begin());
    } else {
        // Formats without alpha gain a fourth byte of 255, so that every level has one layout and
        // sampling needs no format test.
        for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
            std::copy(image.pixels + i * 3, image.pixels + i * 3 + 3, base.begin() + std::ptrdiff_t(i * 4));
            base[i * 4 + 3] = 255;
        }
    }
    Image::bleedIntoTransparentTexels(base.data(), width, height);
    const int levels = Image::imageMipLevelCount(width, height);
    chain.levels.reserve(std::size_t(levels));
    chain.levelSizes.reserve(std::size_t(levels));
    chain.levels.push_back(std::move(base));
    chain.levelSizes.push_back({width, height});
    for (int i = 1; i < levels; ++i) {
        // Each side halves, dropping the remainder, and stops at 1: 5 by 3 goes to 2 by 1 and then
        // 1 by 1.
        const std::int32_t nextWidth = width < 2 ? 1 : width / 2;
        const std::int32_t nextHeight = height < 2 ? 1 : height / 2;
        std::vector<std::uint8_t> level(std::size_t(nextWidth) * std::size_t(nextHeight) * 4);
        Image::downsampleImageMipLevel(chain.levels.back().data(), width, height, level.data());
        Image::bleedIntoTransparentTexels(level.data(), nextWidth, nextHeight);
        chain.levels.push_back(std::move(level));
        chain.levelSizes.push_back({nextWidth, nextHeight});
        // Moved on only after the downsample, which needs the size of the level it reads from.
        width = nextWidth;
        height = nextHeight;
    }
}

} // namespace Halcyrune::Rendering
