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
        const std::uint64_t needed = std::uint64_t(image.width) * image.height * std::uint64_t(imageTexelBytes(image));
        return image.byteCount >= needed ? &image : nullptr;
    }
    return nullptr;
}

std::uint8_t blendImageChannel(std::uint8_t pixel, std::uint32_t value, std::uint32_t alpha)
{
    return std::uint8_t((pixel * (255 - alpha) + value * alpha + 127) / 255);
}

std::uint64_t imageMipSignature(const Image::TerminalImage& image)
{
    const std::uint64_t shape = (std::uint64_t(image.width) << 40) | (std::uint64_t(image.height) << 20)
        | ((std::uint64_t(image.currentFrame) << 8) & 0xFFF00) | std::uint64_t(image.format);
    return shape ^ (image.frameStamp * 0x9E3779B97F4A7C15ull);
}

void compositeNearestImage(const Image::ImageQuad& quad, const Image::TerminalImage& image, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height)
{
    const ImagePixelRect rect = imageQuadPixels(quad, width, height);
    const float quadWidth = quad.right - quad.left;
    const float quadHeight = quad.bottom - quad.top;
    const std::int32_t texels = imageTexelBytes(image);
    const std::int32_t imageWidth = image.width;
    const std::int32_t imageHeight = image.height;
    for (std::int64_t py = rect.top; py < rect.bottom; ++py) {
        const float v = (quad.srcBottom - quad.srcTop) * ((float(py) + 0.5f - quad.top) / quadHeight) + quad.srcTop;
        const std::int32_t row = std::clamp(std::int32_t(float(imageHeight) * v), 0, imageHeight - 1);
        const std::uint8_t* sourceRow = image.pixels + std::size_t(row) * std::size_t(imageWidth) * std::size_t(texels);
        std::uint8_t* target = pixels.data() + (std::size_t(py) * std::size_t(width) + std::size_t(rect.left)) * 4;
        for (std::int64_t px = rect.left; px < rect.right; ++px, target += 4) {
            const float u = (quad.srcRight - quad.srcLeft) * ((float(px) + 0.5f - quad.left) / quadWidth) + quad.srcLeft;
            const std::int32_t column = std::clamp(std::int32_t(float(imageWidth) * u), 0, imageWidth - 1);
            const std::uint8_t* texel = sourceRow + std::size_t(column) * std::size_t(texels);
            const std::uint32_t alpha = texels == 4 ? texel[3] : 255;
            if (alpha == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                target[c] = alpha == 255 ? texel[c] : blendImageChannel(target[c], texel[c], alpha);
            target[3] = 255;
        }
    }
}

} // namespace

std::array<float, 4> bilinear(std::span<const std::uint8_t> level, std::int32_t width, std::int32_t height, float u,
    float v)
{
    const float x = u * float(width) - 0.5f;
    const float y = v * float(height) - 0.5f;
    const float floorX = std::floor(x);
    const float floorY = std::floor(y);
    const float fx = x - floorX;
    const float fy = y - floorY;
    const auto clampTo = [](float at, std::int32_t limit) {
        return std::size_t(std::clamp<std::int64_t>(std::int64_t(at), 0, limit - 1));
    };
    const std::size_t x0 = clampTo(floorX, width);
    const std::size_t x1 = clampTo(floorX + 1, width);
    const std::size_t y0 = clampTo(floorY, height);
    const std::size_t y1 = clampTo(floorY + 1, height);
    const auto texel = [&](std::size_t row, std::size_t column) {
        return level.data() + (row * std::size_t(width) + column) * 4;
    };
    const std::uint8_t* a = texel(y0, x0);
    const std::uint8_t* b = texel(y0, x1);
    const std::uint8_t* c = texel(y1, x0);
    const std::uint8_t* d = texel(y1, x1);
    std::array<float, 4> out {};
    for (std::size_t i = 0; i < 4; ++i) {
        const float top = float(a[i]) + (float(b[i]) - float(a[i])) * fx;
        const float bottom = float(c[i]) + (float(d[i]) - float(c[i])) * fx;
        out[i] = top + (bottom - top) * fy;
    }
    return out;
}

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
    const ImageMipChain& chain = imageMipChain(image);
    if (chain.levels.empty())
        return;
    const std::int32_t last = std::int32_t(chain.levels.size()) - 1;
    const float detail = std::min(Image::imageLevelOfDetail(float(image.width) * (quad.srcRight - quad.srcLeft),
                                      float(image.height) * (quad.srcBottom - quad.srcTop), quadWidth, quadHeight),
        float(last));
    const std::int32_t level = std::int32_t(std::floor(detail));
    const std::int32_t next = std::min(level + 1, last);
    const float t = detail - float(level);
    const auto sample = [&](std::int32_t index, float u, float v) {
        const auto& size = chain.levelSizes[std::size_t(index)];
        return bilinear(chain.levels[std::size_t(index)], size[0], size[1], u, v);
    };
    const ImagePixelRect rect = imageQuadPixels(quad, width, height);
    for (std::int64_t py = rect.top; py < rect.bottom; ++py) {
        const float v = (quad.srcBottom - quad.srcTop) * ((float(py) + 0.5f - quad.top) / quadHeight) + quad.srcTop;
        std::uint8_t* target = pixels.data() + (std::size_t(py) * std::size_t(width) + std::size_t(rect.left)) * 4;
        for (std::int64_t px = rect.left; px < rect.right; ++px, target += 4) {
            const float u = (quad.srcRight - quad.srcLeft) * ((float(px) + 0.5f - quad.left) / quadWidth) + quad.srcLeft;
            std::array<float, 4> color = sample(level, u, v);
            if (t > 0) {
                const std::array<float, 4> coarser = sample(next, u, v);
                for (std::size_t c = 0; c < 4; ++c)
                    color[c] += (coarser[c] - color[c]) * t;
            }
            const long alpha = std::lroundf(color[3]);
            if (alpha <= 0)
                continue;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t value = std::uint32_t(std::clamp(std::lroundf(color[c]), 0L, 255L));
                target[c] = alpha < 255 ? blendImageChannel(target[c], value, std::uint32_t(alpha)) : std::uint8_t(value);
            }
            target[3] = 255;
        }
    }
}

SoftwareRenderer::ImageMipChain& SoftwareRenderer::imageMipChain(const Image::TerminalImage& image)
{
    const std::uint64_t signature = imageMipSignature(image);
    for (ImageMipChain& chain : imageMipChains) {
        if (chain.imageId != image.id)
            continue;
        chain.used = true;
        if (chain.signature != signature) {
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
        const std::int32_t nextWidth = width < 2 ? 1 : width / 2;
        const std::int32_t nextHeight = height < 2 ? 1 : height / 2;
        std::vector<std::uint8_t> level(std::size_t(nextWidth) * std::size_t(nextHeight) * 4);
        Image::downsampleImageMipLevel(chain.levels.back().data(), width, height, level.data());
        Image::bleedIntoTransparentTexels(level.data(), nextWidth, nextHeight);
        chain.levels.push_back(std::move(level));
        chain.levelSizes.push_back({nextWidth, nextHeight});
        width = nextWidth;
        height = nextHeight;
    }
}

} // namespace Halcyrune::Rendering
