/*
 * Gives tests a proportional face whose texels can be worked out by hand and whose use can be
 * counted. Shaping turns code points into glyph records one for one, and both run-drawing
 * overrides hand such records to one private routine, differing only in the scale they pass. A
 * test sets the public fields before a call and reads the counters after it.
 */
#pragma once

// A proportional face with fixed advances: every glyph (id = code point) is `advance` pixels wide and
// draws a full bar over its whole advance, from row 1 to the bottom; a space draws nothing. Sized runs
// draw the same bars at the master's scale.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "rendering/GlyphRasterizer.h"

namespace Halcyrune::Rendering::Testing {

class FakeProportionalRasterizer final : public GlyphRasterizer {
public:
    float advance = 10;
    std::int32_t overhang = 0;
    bool proportionalFace = true;
    bool drawingFails = false;
    int drawings = 0;
    int shapings = 0;

    CellMetrics cellMetrics() const override { return {8, 16}; }
    FaceMetrics faceMetrics() const override { return {}; }
    std::int32_t proportionalStripOverhangInPixels() const override { return overhang; }
    bool rasterizeGlyph(std::uint32_t, FontFace, std::uint32_t, int, int, std::uint8_t*) override { return false; }

    bool hasProportionalFace() const override { return proportionalFace; }
    int shapeProportionalRun(std::span<const std::uint32_t> text, FontFace, std::span<ProportionalShapedGlyph> out) override
    {
        ++shapings;
        // Too small an output gives 0 glyphs and is left unwritten, though the call has already
        // been counted.
        if (text.size() > out.size())
            return 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            out[i] = {text[i], advance, 0, 0, std::uint16_t(i)};
        return int(text.size());
    }
    bool rasteriseProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace, int width, int height,
        std::span<std::uint8_t> mask) override
    {
        return draw(glyphs, 1, width, height, mask);
    }
    bool rasteriseSizedProportionalRun(std::span<const ProportionalShapedGlyph> glyphs, FontFace,
        const SizedMaster& master, int width, int height, std::span<std::uint8_t> mask) override
    {
        // The scale widens the bars only; the pen follows the advances in the records. Bars
        // therefore meet without gaps or overlap only if those advances are already scaled:
        // advance 10 at scale 3 draws 30 columns, so the record should advance 30.
        return draw(glyphs, double(master.numerator) * master.widthFactor, width, height, mask);
    }

private:
    bool draw(std::span<const ProportionalShapedGlyph> glyphs, double scale, int width, int height,
        std::span<std::uint8_t> mask)
    {
        // A refused drawing changes neither the mask nor the count of drawings.
        if (drawingFails || width < 1 || height < 1 || mask.size() < std::size_t(width) * std::size_t(height))
            return false;
        ++drawings;
        std::fill(mask.begin(), mask.end(), std::uint8_t(0));
        double pen = 0;
        for (const ProportionalShapedGlyph& glyph : glyphs) {
            const double left = pen + glyph.xOffset;
            // The pen moves before the space test, so a space still leaves its gap.
            pen += glyph.advance;
            if (glyph.glyph == ' ')
                continue;
            // Both edges are floored and clipped to the mask: left 2.5 with a bar of 10 fills
            // columns 2 to 11.
            const int first = std::max(0, int(std::floor(left)));
            const int end = std::min(width, int(std::floor(left + advance * scale)));
            for (int y = 1; y < height; ++y)
                for (int x = first; x < end; ++x)
                    mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 255;
        }
        return true;
    }
};

} // namespace Halcyrune::Rendering::Testing
