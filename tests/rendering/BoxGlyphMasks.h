/*
 * Turns procedural drawing into text that a failed comparison can show. RecordingBoxSink takes the
 * place of a drawing sink and keeps the calls in the order they arrive, without producing pixels;
 * boxGlyphRows goes the other way, through rasterizeBoxGlyph, and hands the coverage bytes to
 * maskRows. The free functions are inline so that several test sources can include the header.
 */
#pragma once

// Helpers of the procedural glyph tests: a sink that records its calls as text, and coverage bitmaps
// drawn as rows of text ('#' 255, '.' 0, '+' anything between).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "rendering/BoxDrawSink.h"

namespace Halcyrune::Rendering::Testing {

inline std::string boxNumber(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", double(v));
    return text;
}

// Every call as one line, numbers to four significant digits.
class RecordingBoxSink final : public BoxDrawSink {
public:
    std::vector<std::string> calls;

    void fillRect(float x0, float y0, float x1, float y1, float alpha) override
    {
        // Alpha is written only when it is not 1, so opaque calls match a short expected string.
        calls.push_back("fillRect " + list({x0, y0, x1, y1}) + (alpha == 1 ? "" : " alpha " + boxNumber(alpha)));
    }
    void stipple(float x0, float y0, float x1, float y1, float density, ShadePolarity polarity) override
    {
        calls.push_back("stipple " + list({x0, y0, x1, y1}) + " density " + boxNumber(density)
            + (polarity == ShadePolarity::inverse ? " inverse" : ""));
    }
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, float alpha) override
    {
        calls.push_back(
            "triangle " + list({x0, y0, x1, y1, x2, y2}) + (alpha == 1 ? "" : " alpha " + boxNumber(alpha)));
    }
    void capsule(float x0, float y0, float x1, float y1, float radius, const std::optional<Rect<float>>& clip) override
    {
        std::string line = "capsule " + list({x0, y0, x1, y1}) + " r " + boxNumber(radius);
        // The clip is printed as x, y, width and height, unlike the corner pairs of a fillRect.
        if (clip)
            line += " clip " + list({clip->x, clip->y, clip->width, clip->height});
        calls.push_back(line);
    }
    void ellipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke) override
    {
        calls.push_back("arc cell " + list({cell.x, cell.y, cell.width, cell.height}) + " centre "
            + list({centre.x, centre.y}) + " radii " + list({radii.width, radii.height}) + " half "
            + list({halfStroke.width, halfStroke.height}));
    }

private:
    static std::string list(std::initializer_list<float> values)
    {
        std::string text;
        for (float v : values) {
            // The text is still empty only before the first value, so no comma leads the list.
            if (!text.empty())
                text += ',';
            text += boxNumber(v);
        }
        return text;
    }
};

inline std::vector<std::string> maskRows(const std::vector<std::uint8_t>& mask, int width)
{
    std::vector<std::string> rows;
    // Stops at the last whole row, so leftover bytes are dropped. The width has to be above 0, or
    // i would not advance.
    for (std::size_t i = 0; i + std::size_t(width) <= mask.size(); i += std::size_t(width)) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += mask[i + std::size_t(x)] == 255 ? '#' : mask[i + std::size_t(x)] == 0 ? '.' : '+';
        rows.push_back(row);
    }
    return rows;
}

// The glyph drawn by rasterizeBoxGlyph into a bitmap of the cell's size, as rows of text.
inline std::vector<std::string> boxGlyphRows(std::uint32_t codePoint, int width, int height,
    const BoxDrawing::BoxStrokeProfile* profile = nullptr, ShadeStyle style = ShadeStyle::pattern)
{
    // The mask starts at 0x77 and not 0, so a pixel that the rasterizer leaves unwritten shows up
    // as '+'.
    std::vector<std::uint8_t> mask(std::size_t(width) * std::size_t(height), 0x77);
    if (!rasterizeBoxGlyph(codePoint, {width, height}, {width, height}, 0, mask, profile, style))
        return {"not drawn"};
    return maskRows(mask, width);
}

} // namespace Halcyrune::Rendering::Testing
