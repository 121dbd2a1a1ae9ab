#pragma once

// Where procedural glyphs are drawn. The geometry step (BoxGeometry.h) describes a glyph as calls on a
// `BoxDrawSink`: rectangles, stipple shades, triangles, capsules and elliptical arcs in pixels. Two sinks
// implement it: `OverlayBoxDrawSink` writes overlay records for a frame's box-fill list, keeping capsules,
// arcs and the Powerline outlines analytic (one record each), and `CoverageSink` turns everything into an
// 8-bit coverage bitmap for glyph atlases. Both live on the caller's stack and write only into caller-owned
// memory.

#include <cstdint>
#include <optional>
#include <span>

#include "rendering/BoxDrawing.h"
#include "rendering/BoxGeometry.h"
#include "rendering/BoxStrokeProfile.h"
#include "rendering/FrameVectors.h"
#include "rendering/InstanceRecords.h"
#include "rendering/PixelGeometry.h"

namespace Halcyrune::Rendering {

// The signed distance from p to a quarter-ellipse stroke around c with radii r and half stroke widths w;
// s picks the quadrant (each component +1 or -1), and beyond the quadrant the stroke runs on straight.
// Negative inside the stroke.
float ellipticalArcDistance(Point<float> p, Point<float> c, Size<float> r, Size<float> w, Point<float> s);

// The drawing target of the geometry step. No data and no virtual destructor: sinks live on the stack of
// the function that drives them.
class BoxDrawSink {
public:
    // Fills [x0, x1) × [y0, y1) with coverage alpha.
    virtual void fillRect(float x0, float y0, float x1, float y1, float alpha) = 0;
    // A shade of the rectangle at density 1/4, 1/2 or 3/4.
    virtual void stipple(float x0, float y0, float x1, float y1, float density, ShadePolarity polarity) = 0;
    virtual void triangle(float x0, float y0, float x1, float y1, float x2, float y2, float alpha) = 0;
    // The segment (x0, y0)-(x1, y1) with round caps of the radius, cut to capClip when given.
    virtual void capsule(
        float x0, float y0, float x1, float y1, float radius, const std::optional<Rect<float>>& capClip)
        = 0;
    // A rounded box corner in the cell; by default drawn pixel by pixel through fillRect.
    virtual void ellipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke);

    // Calls fillRect once for every pixel of the cell with positive arc coverage, with the pixel cut to the
    // cell and the coverage (at most 1) as alpha.
    void rasterizeEllipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke);

protected:
    // The same over only the pixels of the window.
    void rasterizeEllipticalArcWithin(
        Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke, Rect<int> window);

    BoxDrawSink() = default;
    BoxDrawSink(const BoxDrawSink&) = default;
    BoxDrawSink& operator=(const BoxDrawSink&) = default;
    ~BoxDrawSink() = default;
};

// The overlay path's shade options.
struct ShadeField {
    ShadeStyle style = ShadeStyle::pattern;
    std::int32_t phase = 0; // added to every shade record's stipple phase
};

// Optional diagnostic counters of emitBoxFill.
struct BoxFillStats {
    std::uint64_t glyphs = 0; // calls that wanted at least one record
    std::uint64_t fullCellRects = 0; // opaque plain rectangles covering the whole cell
    std::uint64_t partialRects = 0; // other plain rectangles
    std::uint64_t shadeQuads = 0;
    std::uint64_t shapeQuads = 0;
    std::uint64_t triangleRows = 0;
    std::uint64_t reserved = 0;
    std::uint64_t mosaicMasks = 0;
    friend constexpr bool operator==(const BoxFillStats&, const BoxFillStats&) = default;
};

// The statistics class of an overlay record.
enum class StatKind : std::uint8_t { plain = 0, shade = 1, triangleRow = 3 };

// Writes one cell's glyph as overlay records: at out[count] while count is below the capacity, counting
// every record wanted, so one pass sizes a list and a second fills it.
class OverlayBoxDrawSink final : public BoxDrawSink {
public:
    OverlayInstance* out = nullptr; // null counts as capacity 0
    std::int32_t capacity = 0;
    std::int32_t count = 0;
    RGBA color;
    float cell[4] = {}; // x0, y0, x1, y1
    BoxFillStats* stats = nullptr;
    std::optional<Rect<float>> clip;
    ShadeField shadeField;

    void fillRect(float x0, float y0, float x1, float y1, float alpha) override;
    void stipple(float x0, float y0, float x1, float y1, float density, ShadePolarity polarity) override;
    // One record per pixel row.
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, float alpha) override;
    // One analytic shape record.
    void capsule(
        float x0, float y0, float x1, float y1, float radius, const std::optional<Rect<float>>& capClip) override;
    // One analytic shape record over the cell.
    void ellipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke) override;

    // A plain record of the colour with its alpha scaled by alpha.
    void rect(float x0, float y0, float x1, float y1, float alpha, StatKind kind);
    // A stipple record of round(4 × level) pixels in 4, or a flat fill at level in the fill style.
    void shadeQuad(float x0, float y0, float x1, float y1, float level, StatKind kind, int phaseOffset);
    // An analytic shape whose points are fractions of the rectangle.
    void shapeQuad(float x0, float y0, float x1, float y1, const BoxDrawing::PowerlineShape& shape);

private:
    bool clipped(float& x0, float& y0, float& x1, float& y1) const;
    OverlayInstance* slot();
};

// Draws into a width × height coverage bitmap, one byte per pixel. Rectangles, stipples, triangles and
// arcs overwrite what is there; capsules keep the larger coverage.
class CoverageSink final : public BoxDrawSink {
public:
    std::uint8_t* coverage = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    ShadeStyle style = ShadeStyle::pattern;
    std::int32_t stipplePhase = 0; // anchors stipple patterns to the cell's origin

    void fillRect(float x0, float y0, float x1, float y1, float alpha) override;
    void stipple(float x0, float y0, float x1, float y1, float density, ShadePolarity polarity) override;
    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, float alpha) override;
    void capsule(
        float x0, float y0, float x1, float y1, float radius, const std::optional<Rect<float>>& capClip) override;
    // The base drawing, over the bitmap's pixels only.
    void ellipticalArc(Rect<float> cell, Point<float> centre, Size<float> radii, Size<float> halfStroke) override;
};

// Draws one cell's procedural glyph as overlay records into out[0 .. capacity) and answers how many records
// it needs (0: not procedural, or an empty cell). A shape of a kind other than none is drawn as that one
// analytic record for any code point. `size` is the reference size of stroke widths (the cell height when
// 0 or less); records are cut to the clip when one is given.
std::int32_t emitBoxFill(std::uint32_t codePoint, float x0, float y0, float x1, float y1, RGBA color,
    OverlayInstance* out, std::int32_t capacity, const BoxDrawing::PowerlineShape* shape, BoxFillStats* stats,
    float size, const BoxDrawing::BoxStrokeProfile* profile, std::optional<Rect<float>> clip, ShadeField shadeField);

// Draws the glyph into a bufferSize bitmap on a zero background, with the cell centred in it. False, with
// the span untouched, when the code point is not procedural, either size is empty or the span holds fewer
// than width × height bytes.
bool rasterizeBoxGlyph(std::uint32_t codePoint, Size<int> bufferSize, Size<int> cellSize, float size,
    std::span<std::uint8_t> coverage, const BoxDrawing::BoxStrokeProfile* profile, ShadeStyle shadeStyle);

} // namespace Halcyrune::Rendering
