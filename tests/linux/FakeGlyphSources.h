#pragma once

// Rasterizers with known output for the GPU renderer's atlases: coverage made of scripted ink dots, and
// colour glyphs that are solid squares. Both record what they were asked to draw.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "rendering/GlyphRasterizer.h"

namespace VulkanTest {

using Halcyrune::ProportionalShapedGlyph;
using Halcyrune::Rendering::CellMetrics;
using Halcyrune::Rendering::FaceMetrics;
using Halcyrune::Rendering::FontFace;
using Halcyrune::Rendering::GlyphOverhangInputs;
using Halcyrune::Rendering::GlyphRasterizer;
using Halcyrune::Rendering::SizedMaster;

// A face of a fixed cell size whose glyphs are dots: each code point inks the pixels scripted for it (at
// 255), '?' fails, and anything unscripted inks the whole canvas at the code point's low byte, so that
// every glyph of a read-back differs from its neighbours. Overhang margins are asked for through the ink
// box that `glyphOverhang` reports.
class DotFace final : public GlyphRasterizer {
public:
    struct Draw {
        uint32_t codePoint = 0;
        uint32_t weight = 0;
        int width = 0;
        int height = 0;
    };

    DotFace(float cellWidth, float cellHeight, int marginX = 0, int marginY = 0)
        : width(cellWidth)
        , height(cellHeight)
        , overhangX(marginX)
        , overhangY(marginY)
    {
    }

    std::map<uint32_t, std::vector<std::pair<int, int>>> dots;
    std::vector<Draw> draws;
    bool sharp = false;
    uint32_t failing = '?';

    CellMetrics cellMetrics() const override
    {
        CellMetrics metrics;
        metrics.cellWidth = width;
        metrics.cellHeight = height;
        return metrics;
    }
    FaceMetrics faceMetrics() const override { return {}; }

    // Ink reaching overhangX left of the pen and overhangY above the ascender.
    GlyphOverhangInputs glyphOverhang() const override
    {
        GlyphOverhangInputs inputs;
        inputs.cellAdvance = width;
        inputs.cellHeight = height;
        inputs.ascender = height * 3 / 4;
        inputs.descender = height / 4;
        inputs.inkLeft = -overhangX;
        inputs.inkWidth = width + overhangX;
        inputs.inkBottom = 0;
        inputs.inkHeight = inputs.ascender + overhangY;
        return inputs;
    }

    bool rasterizeGlyph(uint32_t codePoint, FontFace, uint32_t weight, int canvasWidth, int canvasHeight,
        uint8_t* mask) override
    {
        draws.push_back({ codePoint, weight, canvasWidth, canvasHeight });
        if (codePoint == failing)
            return false;
        const size_t size = size_t(canvasWidth) * size_t(canvasHeight);
        const auto scripted = dots.find(codePoint);
        if (scripted == dots.end()) {
            std::memset(mask, int(codePoint & 0xFF), size);
            return true;
        }
        std::memset(mask, 0, size);
        for (const auto& [x, y] : scripted->second) {
            if (x >= 0 && x < canvasWidth && y >= 0 && y < canvasHeight)
                mask[size_t(y) * size_t(canvasWidth) + size_t(x)] = 255;
        }
        return true;
    }

    bool rasterisesScaledGlyphsSharply() const override { return sharp; }

    // One glyph a code point.
    int primaryRuns = 0;
    int shapePrimaryRun(std::span<const uint32_t> codePoints, FontFace, uint32_t,
        std::span<ProportionalShapedGlyph> glyphs) override
    {
        ++primaryRuns;
        return int(std::min(codePoints.size(), glyphs.size()));
    }

    bool hasProportionalFace() const override { return false; }
    int shapeProportionalRun(std::span<const uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        return 0;
    }
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, int, int,
        std::span<uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int,
        int, std::span<uint8_t>) override
    {
        return false;
    }

private:
    float width;
    float height;
    int overhangX;
    int overhangY;
};

// Colour glyphs as solid squares filling the slot: red and green from the first code point's two low
// bytes, blue the cluster's length, opaque. '?' fails; `colour` false makes a face without colour glyphs.
class SquareColorFace final : public GlyphRasterizer {
public:
    explicit SquareColorFace(bool colour = true)
        : colour(colour)
    {
    }

    static uint32_t squareColour(uint32_t firstCodePoint, int count)
    {
        return (firstCodePoint & 0xFF) | (firstCodePoint >> 8 & 0xFF) << 8 | uint32_t(count & 0xFF) << 16
            | 0xFF000000u;
    }

    int colorDraws = 0;

    CellMetrics cellMetrics() const override
    {
        CellMetrics metrics;
        metrics.cellWidth = 10;
        metrics.cellHeight = 20;
        return metrics;
    }
    FaceMetrics faceMetrics() const override { return {}; }
    bool rasterizeGlyph(uint32_t, FontFace, uint32_t, int, int, uint8_t*) override { return false; }
    bool hasColorGlyphs() const override { return colour; }

    bool rasterizeColorCluster(const uint32_t* codePoints, int count, int edge, uint8_t* rgba) override
    {
        ++colorDraws;
        if (count < 1 || codePoints[0] == '?')
            return false;
        const uint32_t value = squareColour(codePoints[0], count);
        for (size_t pixel = 0; pixel < size_t(edge) * size_t(edge); ++pixel)
            std::memcpy(rgba + pixel * 4, &value, 4);
        return true;
    }

    bool hasProportionalFace() const override { return false; }
    int shapeProportionalRun(std::span<const uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        return 0;
    }
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, int, int,
        std::span<uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int,
        int, std::span<uint8_t>) override
    {
        return false;
    }

private:
    bool colour;
};

} // namespace VulkanTest
