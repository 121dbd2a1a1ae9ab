#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vt/Clients.h"

namespace Halcyrune::Testing {

// Shapes every code point as one glyph seven pixels wide over cells of ten pixels, so that a letter
// belongs to the cell its left edge lies in.
class SevenPixelMeasurer final : public TextMeasureClient {
public:
    std::int32_t shapeProportionalRun(std::span<const std::uint32_t> codePoints, ProportionalRunStyle,
        std::span<ProportionalShapedGlyph> glyphs) override
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < codePoints.size() && count < glyphs.size(); ++i)
            glyphs[count++] = {codePoints[i], 7.0f, 0, 0, static_cast<std::uint16_t>(i)};
        return static_cast<std::int32_t>(count);
    }
    float proportionalCellAdvanceInPixels() override { return 10; }
    std::int32_t proportionalRunCells(std::span<const std::uint32_t>, ProportionalRunStyle) override { return 0; }
};

} // namespace Halcyrune::Testing
