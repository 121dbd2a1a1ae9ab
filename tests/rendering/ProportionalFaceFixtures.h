#pragma once

// Small strike and outline streams written byte by byte, for the readers' failure paths and for
// rasterizers built over faces that failed to load.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codec/Zlib.h"
#include "rendering/ProportionalOutline.h"
#include "rendering/ProportionalStrike.h"

namespace Halcyrune::Rendering::ProportionalFixtures {

struct Bytes {
    std::vector<std::uint8_t> data;

    Bytes& u8(int v)
    {
        data.push_back(std::uint8_t(v));
        return *this;
    }
    Bytes& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u32(std::uint32_t v) { return u16(int(v & 0xFFFF)).u16(int(v >> 16)); }
    Bytes& append(const Bytes& other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
};

struct TestGlyph {
    std::uint16_t codePoint = 0;
    std::uint16_t advance = 0;
};

struct TestKern {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::int16_t adjustment = 0;
};

// The raster a test section holds for phase p of a glyph: p + 1 columns, 2 rows, x bearing p − 1, top 7,
// every byte the code point's low byte plus p.
inline int testRasterWidth(int phase) { return phase + 1; }
inline int testRasterXBearing(int phase) { return phase - 1; }
constexpr int testRasterHeight = 2;
constexpr int testRasterTop = 7;

// One strike section; the counts written into the header can be overridden to lie.
inline Bytes strikeSection(int face, int size, int phases, int overhang, const std::vector<TestGlyph>& glyphs,
                           const std::vector<TestKern>& kerning, std::optional<std::uint32_t> glyphCount = {},
                           std::optional<std::uint32_t> kernCount = {})
{
    Bytes out;
    out.u8(face).u8(size).u8(phases).u8(overhang);
    out.u32(glyphCount.value_or(std::uint32_t(glyphs.size())));
    out.u32(kernCount.value_or(std::uint32_t(kerning.size())));
    for (const TestGlyph& glyph : glyphs) {
        out.u16(glyph.codePoint).u16(glyph.advance);
        for (int p = 0; p < phases; ++p) {
            out.u8(testRasterXBearing(p) & 0xFF).u8(testRasterTop).u8(testRasterWidth(p)).u8(testRasterHeight);
            for (int i = 0; i < testRasterWidth(p) * testRasterHeight; ++i)
                out.u8((glyph.codePoint + p) & 0xFF);
        }
    }
    for (const TestKern& kern : kerning)
        out.u16(kern.left).u16(kern.right).u16(kern.adjustment);
    return out;
}

struct TestOutlineGlyph {
    std::uint16_t codePoint = 0;
    std::vector<int> contourEnds;
    std::vector<std::pair<int, int>> points; // font units, y upwards
    std::vector<int> onCurve;
};

// One outline section; the glyph count written into the header can be overridden to lie.
inline Bytes outlineSection(int face, int unitsPerEm, const std::vector<TestOutlineGlyph>& glyphs,
                            std::optional<std::uint32_t> glyphCount = {})
{
    Bytes out;
    out.u8(face).u16(unitsPerEm).u32(glyphCount.value_or(std::uint32_t(glyphs.size())));
    for (const TestOutlineGlyph& glyph : glyphs) {
        out.u16(glyph.codePoint).u16(int(glyph.contourEnds.size())).u16(int(glyph.points.size()));
        for (int end : glyph.contourEnds)
            out.u16(end);
        for (const auto& [x, y] : glyph.points)
            out.u16(x & 0xFFFF).u16(y & 0xFFFF);
        for (int flag : glyph.onCurve)
            out.u8(flag);
    }
    return out;
}

// A square of the whole em, 0 to units per em both ways, on the curve.
inline TestOutlineGlyph squareGlyph(std::uint16_t codePoint, int size)
{
    return {codePoint, {3}, {{0, 0}, {0, size}, {size, size}, {size, 0}}, {1, 1, 1, 1}};
}

// A strike set over the compressed blob; the expected inflated length is the blob's unless given.
struct TestStrikes {
    std::vector<std::uint8_t> stream;
    std::unique_ptr<ProportionalStrike::StrikeSet> set;

    explicit TestStrikes(const Bytes& blob, std::optional<std::size_t> inflatedLength = {})
        : stream(Codec::Zlib::compress(blob.data)),
          set(std::make_unique<ProportionalStrike::StrikeSet>(stream, inflatedLength.value_or(blob.data.size())))
    {
    }
};

struct TestOutlines {
    std::vector<std::uint8_t> stream;
    std::unique_ptr<ProportionalOutline::OutlineSet> set;

    explicit TestOutlines(const Bytes& blob, std::optional<std::size_t> inflatedLength = {})
        : stream(Codec::Zlib::compress(blob.data)),
          set(std::make_unique<ProportionalOutline::OutlineSet>(stream, inflatedLength.value_or(blob.data.size())))
    {
    }
};

} // namespace Halcyrune::Rendering::ProportionalFixtures
