#pragma once

// A font with a ligature for "->" that drops the glyph of ">", contextual alternates for "=" and ">" in
// runs of two or more code points, and a glyph whose id is the code point for everything else. Its
// advances are one pixel short of the cell on purpose: the sheet must put every glyph on its own cell.
// Each glyph draws a bar one pixel in from its left edge, from row 2 to 2 rows above the bottom.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "rendering/GlyphRasterizer.h"

namespace Halcyrune::Rendering::Testing {

class LigatureRasterizer final : public GlyphRasterizer {
public:
    static constexpr int cellWidth = 8;
    static constexpr int cellHeight = 16;
    static constexpr int advance = cellWidth - 1;
    static constexpr std::uint32_t arrowGlyph = 0x2192;
    static constexpr std::uint32_t alternate(std::uint32_t codePoint) { return 0x1000 + codePoint; }
    // The coverage of a glyph's bar: bold runs draw darker.
    static std::uint8_t barValue(std::uint32_t glyph, std::uint32_t weight)
    {
        return std::uint8_t(1 + glyph % 100 + (weight != 0 ? 128 : 0));
    }

    bool shapes = true; // hasLigatureShaping
    bool proportionalFace = false; // hasProportionalFace
    bool substitutesEverywhere = false; // every letter of a longer run gets an alternate
    bool shapesNothing = false;
    std::uint32_t splitsAlone = 0; // a code point that shaped alone gives two glyphs
    bool measuredFails = false;
    bool drawingFails = false;
    std::int32_t overhang = 0;

    std::vector<std::vector<std::uint32_t>> runs; // every text of two or more code points shaped
    std::vector<std::uint32_t> weights; // and its weight
    int drawings = 0;

    CellMetrics cellMetrics() const override { return {float(cellWidth), float(cellHeight)}; }
    FaceMetrics faceMetrics() const override { return {}; }
    std::int32_t proportionalStripOverhangInPixels() const override { return overhang; }
    bool rasterizeGlyph(std::uint32_t, FontFace, std::uint32_t, int, int, std::uint8_t*) override { return false; }

    bool hasLigatureShaping() const override { return shapes; }

    int shapeTextRun(std::span<const std::uint32_t> text, std::uint32_t weight, std::span<ShapedGlyph> out) override
    {
        if (text.size() >= 2) {
            runs.emplace_back(text.begin(), text.end());
            weights.push_back(weight);
        }
        lastWeight = weight;
        if (shapesNothing || text.empty())
            return 0;
        std::vector<ShapedGlyph> glyphs;
        const bool inRun = text.size() >= 2;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint32_t c = text[i];
            const auto cluster = std::uint32_t(i);
            if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
                glyphs.push_back({arrowGlyph, 2 * advance, 0, 0, cluster});
                ++i;
            } else if (inRun && (c == '=' || c == '>' || (substitutesEverywhere && c != ' '))) {
                glyphs.push_back({alternate(c), advance, 0, 0, cluster});
            } else {
                glyphs.push_back({c, advance, 0, 0, cluster});
                if (!inRun && c == splitsAlone)
                    glyphs.push_back({c + 1, 0, 0, 0, cluster});
            }
        }
        if (glyphs.size() > out.size())
            return 0;
        std::copy(glyphs.begin(), glyphs.end(), out.begin());
        return int(glyphs.size());
    }

    bool rasteriseShapedRun(
        std::span<const ShapedGlyph> glyphs, int width, int height, std::span<std::uint8_t> mask) override
    {
        return !drawingFails && draw(glyphs, width, height, mask, {});
    }
    bool rasteriseShapedRunMeasured(std::span<const ShapedGlyph> glyphs, int width, int height,
        std::span<std::uint8_t> mask, std::span<GlyphInkExtent> extents) override
    {
        return !measuredFails && !drawingFails && extents.size() == glyphs.size()
            && draw(glyphs, width, height, mask, extents);
    }

    bool hasProportionalFace() const override { return proportionalFace; }
    int shapeProportionalRun(std::span<const std::uint32_t>, FontFace, std::span<ProportionalShapedGlyph>) override
    {
        return 0;
    }
    bool rasteriseProportionalRun(
        std::span<const ProportionalShapedGlyph>, FontFace, int, int, std::span<std::uint8_t>) override
    {
        return false;
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph>, FontFace, const SizedMaster&, int, int,
        std::span<std::uint8_t>) override
    {
        return false;
    }

private:
    bool draw(std::span<const ShapedGlyph> glyphs, int width, int height, std::span<std::uint8_t> mask,
        std::span<GlyphInkExtent> extents)
    {
        if (width < 1 || height < 1 || mask.size() != std::size_t(width) * std::size_t(height))
            return false;
        ++drawings;
        std::memset(mask.data(), 0, mask.size());
        long pen = 0;
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            const ShapedGlyph& glyph = glyphs[i];
            const long left = pen + glyph.xOffset + 1;
            pen += glyph.advance;
            const long barWidth = (glyph.glyph == arrowGlyph ? 2 * cellWidth : cellWidth) - 2;
            const long first = std::max(0L, left);
            const long end = std::min<long>(width, left + barWidth);
            if (!extents.empty())
                extents[i] = {};
            if (glyph.glyph == ' ' || first >= end)
                continue;
            for (int y = 2; y < height - 2; ++y)
                std::memset(mask.data() + std::size_t(y) * std::size_t(width) + std::size_t(first),
                    barValue(glyph.glyph, lastWeight), std::size_t(end - first));
            if (!extents.empty())
                extents[i] = {std::int32_t(first), std::int32_t(end)};
        }
        return true;
    }

    std::uint32_t lastWeight = 0;
};

} // namespace Halcyrune::Rendering::Testing
