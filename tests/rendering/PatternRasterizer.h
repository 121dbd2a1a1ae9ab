#pragma once

// A rasterizer whose glyphs are known patterns, for the behaviour the base class and the window cutters
// build on top of rasterizeGlyph, rasterizeSizedMaster and rasterizeColorCluster.

#include <cstdint>
#include <cstring>
#include <vector>

#include "rendering/GlyphRasterizer.h"

namespace Halcyrune::Rendering::Testing {

// 'L' inks the left half at 100, 'T' the top half at 200, 'P' every pixel with a value unique to its
// position (patternAt); '?' fails without touching the mask; anything else draws nothing but succeeds.
class PatternRasterizer final : public GlyphRasterizer {
public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    static std::uint8_t patternAt(int x, int y) { return std::uint8_t(1 + (x * 7 + y * 31) % 251); }

    std::vector<Size> glyphSizes; // every rasterizeGlyph call
    std::vector<SizedMaster> masters; // every rasterizeSizedMaster call
    bool drawMastersThroughBase = true;
    WidthAxisRoom room;

    CellMetrics cellMetrics() const override { return {}; }
    FaceMetrics faceMetrics() const override { return {}; }

    bool rasterizeGlyph(std::uint32_t codePoint, FontFace, std::uint32_t, int width, int height,
                        std::uint8_t* mask) override
    {
        glyphSizes.push_back({width, height});
        if (codePoint == '?')
            return false;
        std::memset(mask, 0, std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t& pixel = mask[y * width + x];
                if (codePoint == 'L' && x < width / 2)
                    pixel = 100;
                else if (codePoint == 'T' && y < height / 2)
                    pixel = 200;
                else if (codePoint == 'P')
                    pixel = patternAt(x, y);
            }
        }
        return true;
    }

    bool rasterizeSizedMaster(std::uint32_t codePoint, FontFace face, std::uint32_t weight,
                              const SizedMaster& master, int width, int height, std::uint8_t* mask) override
    {
        masters.push_back(master);
        if (drawMastersThroughBase)
            return GlyphRasterizer::rasterizeSizedMaster(codePoint, face, weight, master, width, height, mask);
        return rasterizeGlyph(codePoint, face, weight, width, height, mask);
    }

    WidthAxisRoom widthAxisRoom(FontFace) const override { return room; }
    // The advance grows with the axis value, as a wider instance of a face would.
    double cellAdvanceAtWidthAxis(FontFace, double axis) override { return axis / 10; }

    // An edge × edge image whose pixel (x, y) is RGBA (x, y, 7, 255).
    bool rasterizeColorCluster(const std::uint32_t*, int count, int edge, std::uint8_t* rgba) override
    {
        if (count < 1)
            return false;
        for (int y = 0; y < edge; ++y) {
            for (int x = 0; x < edge; ++x) {
                std::uint8_t* pixel = rgba + (std::size_t(y) * edge + x) * 4;
                pixel[0] = std::uint8_t(x);
                pixel[1] = std::uint8_t(y);
                pixel[2] = 7;
                pixel[3] = 255;
            }
        }
        return true;
    }

    bool hasProportionalFace() const override { return false; }
    int shapeProportionalRun(std::span<const std::uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        return 0;
    }
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, int, int,
                                  std::span<std::uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int,
                                       int, std::span<std::uint8_t>) override
    {
        return false;
    }
};

} // namespace Halcyrune::Rendering::Testing
