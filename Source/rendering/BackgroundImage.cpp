/*
 * Decodes a background picture and lays it under a frame that is already drawn, filling only what
 * the frame's alpha leaves open. The placement function turns a display mode into a destination in
 * frame pixels and a section of the picture, and the sampling function turns these into an origin
 * and a step per pixel. The compositor then reads the picture with bilinear filtering and blends
 * in premultiplied linear light. Lookup tables do the decoding and a shared encoder brings the
 * result back to sRGB bytes, so the frame must hold its content before the picture is added.
 */
#include "rendering/BackgroundImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "media/InlineImages.h"
#include "rendering/ColorResolution.h"

namespace Halcyrune::Rendering {

namespace {

// Colours are stored multiplied by alpha, so blending with a transparent neighbour does not bring
// in that neighbour's hidden colour. The default value is transparent black.
struct LinearTexel {
    float red = 0, green = 0, blue = 0, alpha = 0;
};

// A picture index along one axis as the addressing reads it; -1 for transparent black.
std::int64_t addressed(std::int64_t i, std::int64_t size, TexelAddressing addressing)
{
    if (addressing == TexelAddressing::wrap) {
        // The remainder in C++ keeps the sign of the dividend, so a negative one is moved up:
        // index -1 in a size of 4 gives 3.
        i %= size;
        return i < 0 ? i + size : i;
    }
    return i < 0 || i >= size ? -1 : i;
}

// One texel as premultiplied linear light.
LinearTexel texelAt(const BackgroundImagePixels& pixels, const SrgbTransferTables& tables, std::int64_t x,
    std::int64_t y)
{
    // Takes the -1 that addressed returns for a position outside the picture.
    if (x < 0 || y < 0)
        return {};
    const std::uint8_t* texel = pixels.rgba.data() + (std::size_t(y) * std::size_t(pixels.width) + std::size_t(x)) * 4;
    // Alpha is a plain fraction and goes through the unit table; only the colour channels need the
    // sRGB curve.
    const float alpha = tables.unit[texel[3]];
    return {tables.transfer[texel[0]] * alpha, tables.transfer[texel[1]] * alpha, tables.transfer[texel[2]] * alpha,
        alpha};
}

LinearTexel mix(const LinearTexel& a, const LinearTexel& b, float f)
{
    return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f,
        a.alpha + (b.alpha - a.alpha) * f};
}

// Encoding a linear value back to its sRGB code: the count of thresholds not above it. A table of 4,096
// buckets gives the code at each bucket's start, so that at most a step or two is left to walk.
class LinearEncoder {
public:
    // Keeps a pointer to the thresholds that follow the 256 decoding entries, so the tables must
    // outlive the encoder.
    explicit LinearEncoder(const SrgbTransferTables& tables)
        : m_thresholds(tables.transfer + 256)
    {
        std::uint8_t code = 0;
        for (int bucket = 0; bucket < buckets; ++bucket) {
            const float start = float(bucket) / buckets;
            // The code carries over from one bucket to the next. As the bucket starts only rise,
            // one sweep over the thresholds fills the whole table.
            while (code < 255 && m_thresholds[code] <= start)
                ++code;
            m_start[std::size_t(bucket)] = code;
        }
    }

    std::uint8_t operator()(float value) const
    {
        if (!(value >= 0))
            return value < 0 ? 0 : 255; // a NaN counts every threshold, as a search does
        const float scaled = value * buckets;
        // From 1 upwards the scaled value would index past the table, so the code is 255 at once.
        std::uint32_t code = scaled < buckets ? m_start[std::size_t(scaled)] : 255;
        // The code at the bucket's start is never above the right one, so walking upwards is
        // enough.
        while (code < 255 && m_thresholds[code] <= value)
            ++code;
        return std::uint8_t(code);
    }

private:
    static constexpr int buckets = 4096;
    const float* m_thresholds;
    std::array<std::uint8_t, buckets> m_start {};
};

const LinearEncoder& linearEncoder()
{
    // Built on first use and then shared; the language makes this initialisation happen once even
    // with several threads.
    static const LinearEncoder encoder(srgbTransferTables());
    return encoder;
}

bool complete(const BackgroundImagePixels& pixels)
{
    // The byte count must match exactly, and it is computed in 64 bits so that large sizes cannot
    // wrap. The texel reads below rely on this.
    return pixels.width > 0 && pixels.height > 0
        && pixels.rgba.size() == std::uint64_t(pixels.width) * std::uint64_t(pixels.height) * 4;
}

bool positive(float size)
{
    return size > 0; // false for a NaN as well
}

} // namespace

BackgroundImagePixels decodeBackgroundImage(std::span<const std::uint8_t> file)
{
    if (file.empty())
        return {};
    // The same decoder as pictures a program sends: PNG, TIFF, or what the platform's decoder reads.
    std::unique_ptr<std::uint8_t[]> decoded;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Each output is checked besides the return value, because the copy below trusts the sizes. A
    // failure gives a picture without bytes, which complete() later refuses.
    if (!Image::Inline::decodeImageContainer(file, decoded, width, height) || !decoded || width <= 0 || height <= 0)
        return {};
    BackgroundImagePixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.rgba.assign(decoded.get(), decoded.get() + std::size_t(width) * std::size_t(height) * 4);
    return pixels;
}

BackgroundImagePlacement backgroundImagePlacement(BackgroundImageMode mode, float frameWidth, float frameHeight,
    float imageWidth, float imageHeight)
{
    BackgroundImagePlacement placement;
    // Returns the default placement before any of the divisions below can meet a zero size.
    if (!positive(frameWidth) || !positive(frameHeight) || !positive(imageWidth) || !positive(imageHeight))
        return placement;
    const float W = frameWidth, H = frameHeight, w = imageWidth, h = imageHeight;
    placement.destination = {0, 0, W, H};
    switch (mode) {
    case BackgroundImageMode::Fill: {
        // The larger scale covers the frame, and the surplus is cropped evenly. A 100 × 100
        // picture in a 200 × 100 frame has scale 2 and shows its full width but only 0.25 to 0.75
        // of its height.
        const float s = std::max(W / w, H / h);
        const float a = W / (s * w) * 0.5f;
        const float b = H / (s * h) * 0.5f;
        placement.uv = {0.5f - a, 0.5f - b, 0.5f + a, 0.5f + b};
        break;
    }
    case BackgroundImageMode::Fit: {
        // The smaller scale shows the whole picture and leaves bars. The same 100 × 100 picture
        // keeps scale 1 and lies between x = 50 and x = 150.
        const float s = std::min(W / w, H / h);
        const float ox = (W - s * w) * 0.5f;
        const float oy = (H - s * h) * 0.5f;
        placement.destination = {ox, oy, ox + s * w, oy + s * h};
        break;
    }
    case BackgroundImageMode::Tile:
        // The section runs beyond 1 and is wrapped when sampled: a frame of 200 over a picture of
        // 100 gives 2, two copies side by side at natural size from the top left corner.
        placement.uv = {0, 0, W / w, H / h};
        placement.repeat = true;
        break;
    case BackgroundImageMode::Center: {
        // Each axis on its own: a picture smaller than the frame keeps its size and is centred, a larger
        // one is cropped evenly on both sides.
        const auto centre = [](float frame, float image, float& d0, float& d1, float& t0, float& t1) {
            // Only one pair is written in each case; the other keeps the value it already has. A
            // frame of 60 over an image of 100 gives f 0.3, so the section from 0.2 to 0.8 is
            // shown.
            if (frame >= image) {
                d0 = (frame - image) * 0.5f;
                d1 = d0 + image;
            } else {
                const float f = frame * 0.5f / image;
                t0 = 0.5f - f;
                t1 = 0.5f + f;
            }
        };
        centre(W, w, placement.destination[0], placement.destination[2], placement.uv[0], placement.uv[2]);
        centre(H, h, placement.destination[1], placement.destination[3], placement.uv[1], placement.uv[3]);
        break;
    }
    case BackgroundImageMode::Stretch:
    default:
        break;
    }
    return placement;
}

BackgroundImageSampling backgroundImageSampling(const BackgroundImagePlacement& placement)
{
    const auto [x0, y0, x1, y1] = placement.destination;
    const auto [uL, vT, uR, vB] = placement.uv;
    // A destination without extent returns before the division by it.
    if (!(x1 - x0 != 0) || !(y1 - y0 != 0))
        return {};
    return {{uL, vT}, {(uR - uL) / (x1 - x0), (vB - vT) / (y1 - y0)}};
}

void compositeBackgroundImage(const BackgroundImageLayer& layer, std::span<std::uint8_t> frame, std::int32_t width,
    std::int32_t height)
{
    // A layer that cannot be drawn, or a frame buffer too short for its size, leaves the frame
    // unchanged.
    if (!layer.pixels || !complete(*layer.pixels) || !(layer.opacity > 0) || width <= 0 || height <= 0
        || frame.size() < std::uint64_t(width) * std::uint64_t(height) * 4)
        return;
    const BackgroundImagePixels& image = *layer.pixels;
    const BackgroundImagePlacement placement
        = backgroundImagePlacement(layer.mode, float(width), float(height), float(image.width), float(image.height));
    const auto [x0, y0, x1, y1] = placement.destination;
    if (!(x1 - x0 != 0) || !(y1 - y0 != 0))
        return;
    const float opacity = std::min(1.0f, layer.opacity);
    const TexelAddressing addressing = placement.repeat ? TexelAddressing::wrap : TexelAddressing::transparent;
    const SrgbTransferTables& tables = srgbTransferTables();
    const LinearEncoder& encode = linearEncoder();
    const BackgroundImageSampling sampling = backgroundImageSampling(placement);
    const auto [uL, vT] = sampling.origin;
    const auto [du, dv] = sampling.step;

    // The first pixel whose centre is at or beyond the edge: 50 gives 50 and 50.6 gives 51. Used
    // for both ends, it makes the far one exclusive.
    const auto firstOf = [](float edge) { return std::int64_t(std::ceil(double(edge) - 0.5)); };
    const std::int64_t top = std::max<std::int64_t>(0, firstOf(y0));
    const std::int64_t bottom = std::min<std::int64_t>(height, firstOf(y1));
    const std::int64_t left = std::max<std::int64_t>(0, firstOf(x0));
    const std::int64_t right = std::min<std::int64_t>(width, firstOf(x1));
    if (left >= right || top >= bottom)
        return;

    // Every column samples the same two picture columns in every row: found once.
    struct Column {
        std::int64_t first = -1, second = -1;
        float weight = 0;
    };
    std::vector<Column> columns(std::size_t(right - left));
    for (std::int64_t x = left; x < right; ++x) {
        const float u = (float(x) + 0.5f - x0) * du + uL;
        // Texel centres lie at halves, hence the shift by 0.5. With 100 texels and u = 0.0025, tx
        // is -0.25: the columns are -1 and 0 and the second weighs 0.75. Unless the picture
        // repeats, column -1 is transparent and the border fades.
        const float tx = float(image.width) * u - 0.5f;
        const float tx0 = std::floor(tx);
        const std::int64_t ix = std::int64_t(tx0);
        columns[std::size_t(x - left)]
            = {addressed(ix, image.width, addressing), addressed(ix + 1, image.width, addressing), tx - tx0};
    }
    // The two picture rows a frame row samples, decoded to premultiplied linear light once for as many
    // frame rows as share them.
    std::vector<LinearTexel> upperRow(std::size_t(image.width)), lowerRow(std::size_t(image.width));
    // -2 stands for no row held. It differs from every real row and from the -1 of a transparent
    // one, so the first pass always loads what it needs.
    std::int64_t upperIndex = -2, lowerIndex = -2;
    const auto decodeRow = [&](std::int64_t y, std::vector<LinearTexel>& row) {
        for (std::int64_t x = 0; x < image.width; ++x)
            row[std::size_t(x)] = texelAt(image, tables, x, y);
    };
    const auto texelOf = [](const std::vector<LinearTexel>& row, std::int64_t rowIndex, std::int64_t column) {
        // A row index of -1 decodes nothing and leaves old texels in the buffer, so the index must
        // be checked before the buffer is read.
        return rowIndex < 0 || column < 0 ? LinearTexel {} : row[std::size_t(column)];
    };

    for (std::int64_t y = top; y < bottom; ++y) {
        const float v = (float(y) + 0.5f - y0) * dv + vT;
        const float ty = float(image.height) * v - 0.5f;
        const float ty0 = std::floor(ty);
        const float fy = ty - ty0;
        const std::int64_t iy = std::int64_t(ty0);
        const std::int64_t wantedUpper = addressed(iy, image.height, addressing);
        const std::int64_t wantedLower = addressed(iy + 1, image.height, addressing);
        if (wantedUpper != upperIndex) {
            // On moving down one picture row, the former lower row becomes the upper one. Swapping
            // the buffers saves decoding it again, and the lower index is reset because that
            // buffer now holds the old upper row.
            if (wantedUpper == lowerIndex) {
                std::swap(upperRow, lowerRow);
                lowerIndex = -2;
            } else if (wantedUpper >= 0) {
                decodeRow(wantedUpper, upperRow);
            }
            upperIndex = wantedUpper;
        }
        if (wantedLower != lowerIndex) {
            if (wantedLower >= 0)
                decodeRow(wantedLower, lowerRow);
            lowerIndex = wantedLower;
        }
        std::uint8_t* pixel = frame.data() + (std::size_t(y) * std::size_t(width) + std::size_t(left)) * 4;
        for (std::int64_t x = left; x < right; ++x, pixel += 4) {
            const float A = tables.unit[pixel[3]];
            const float remaining = 1 - A;
            // An opaque frame pixel hides the picture completely and is left as it is.
            if (remaining <= 0)
                continue;
            const Column& column = columns[std::size_t(x - left)];
            const LinearTexel upper = mix(texelOf(upperRow, upperIndex, column.first),
                texelOf(upperRow, upperIndex, column.second), column.weight);
            const LinearTexel lower = mix(texelOf(lowerRow, lowerIndex, column.first),
                texelOf(lowerRow, lowerIndex, column.second), column.weight);
            const LinearTexel texel = mix(upper, lower, fy);
            if (!(texel.alpha * opacity > 0))
                continue;
            // The frame's pixel over the picture, in premultiplied linear light, stored straight again.
            const float weight = opacity * remaining;
            const float covered = texel.alpha * weight;
            const float alpha = std::min(1.0f, A + covered);
            const float channels[3] = {texel.red, texel.green, texel.blue};
            // The frame's bytes are straight colour, so they are multiplied by A for the sum, and
            // the sum is divided by the new alpha before encoding.
            for (int c = 0; c < 3; ++c)
                pixel[c] = encode((tables.transfer[pixel[c]] * A + channels[c] * weight) / alpha);
            pixel[3] = std::uint8_t(std::floor(alpha * 255 + 0.5f));
        }
    }
}

} // namespace Halcyrune::Rendering
