#pragma once

// Colour glyphs whose outlines carry a paint graph (layers, solid fills, gradients, glyph outlines used as
// clips, transforms and composites) are painted here, on the processor, through FreeType's interface to
// that graph. The output is a canvas of premultiplied pixels in FreeType's blue, green, red, alpha order.

#include <array>
#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H

#include "platform/Expected.h"

namespace Halcyrune::Linux {

// The foreground colour, red, green, blue and alpha; it stands for the palette entry 0xFFFF.
struct ColorRGBA8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
};

// Rows from the top, 4 bytes a pixel (blue, green, red, alpha; premultiplied), no padding: size must be
// width × height × 4.
struct ColorGlyphCanvas {
    std::uint8_t* pixels = nullptr;
    std::uint64_t size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Where the glyph's font-space origin lies, in pixels from the canvas's left and bottom edges, and how
// many pixels one font unit covers.
struct ColorGlyphPlacement {
    double originX = 0;
    double originY = 0;
    double scale = 1;
};

enum class ColorPaintFailure : std::uint8_t {
    noPaint = 0, // no face, no paint for the glyph, an unreadable paint record
    unsupported = 1, // a paint format or composite mode this painter does not draw
    tooDeep = 2, // paints nested more than 32 levels
    colour = 3, // a palette index out of range, a bad colour line, a singular gradient transform
    outline = 4, // a clip glyph that cannot be loaded or rendered as an outline
    canvas = 5, // a canvas of no pixels or whose byte size does not match
};

using ColorPaintResult = Expected<void, ColorPaintFailure>;

// Where paint graphs are read: FreeType's interface to them unless a reader of the same shape is given
// (a FreeType built without that interface answers that no glyph has a graph).
struct PaintGraphSource {
    FT_Bool (*colorGlyphPaint)(FT_Face, FT_UInt, FT_Color_Root_Transform, FT_OpaquePaint*) = FT_Get_Color_Glyph_Paint;
    FT_Bool (*paint)(FT_Face, FT_OpaquePaint, FT_COLR_Paint*) = FT_Get_Paint;
    FT_Bool (*paintLayers)(FT_Face, FT_LayerIterator*, FT_OpaquePaint*) = FT_Get_Paint_Layers;
    FT_Bool (*colorlineStops)(FT_Face, FT_ColorStop*, FT_ColorStopIterator*) = FT_Get_Colorline_Stops;
    FT_Bool (*clipBox)(FT_Face, FT_UInt, FT_ClipBox*) = FT_Get_Color_Glyph_ClipBox;
};

class ColorGlyphPainter {
public:
    explicit ColorGlyphPainter(PaintGraphSource source = {});

    // Whether the glyph has a paint graph at all, without painting it.
    static bool hasPaintGraph(FT_FaceRec_* face, unsigned int glyph);
    bool hasPaintGraphIn(FT_FaceRec_* face, unsigned int glyph) const;
    const PaintGraphSource& source() const { return graphs; }

    // Paints the glyph's graph over what the canvas holds. On failure the first failing paint's code is
    // the answer and what was painted before it stays.
    ColorPaintResult paint(FT_FaceRec_* face, unsigned int glyph, ColorRGBA8 foreground, ColorGlyphCanvas canvas,
        ColorGlyphPlacement placement);

    // The bytes the scratch masks and canvases hold; they only grow.
    std::size_t scratchBytes() const;

    static constexpr int deepestLevel = 32;

private:
    struct PaintContext;
    struct Affine;
    struct Node;
    struct ResolvedLine;

    ColorPaintResult paintNode(PaintContext& context, const Node& node);
    ColorPaintResult paintSolid(PaintContext& context, const Node& node, const void* paint);
    ColorPaintResult paintLinear(PaintContext& context, const Node& node, const void* paint);
    ColorPaintResult paintRadial(PaintContext& context, const Node& node, const void* paint);
    ColorPaintResult paintGlyph(PaintContext& context, const Node& node, const void* paint);
    ColorPaintResult paintComposite(PaintContext& context, const Node& node, const void* paint);

    PaintGraphSource graphs;
    // Per nesting depth: the coverage mask of a glyph clip, and the source and backdrop canvases of a
    // composite. Kept between calls so that painting allocates only when a canvas grows.
    std::array<std::vector<std::uint8_t>, deepestLevel + 1> masks;
    std::array<std::vector<std::uint8_t>, deepestLevel + 1> sources;
    std::array<std::vector<std::uint8_t>, deepestLevel + 1> backdrops;
};

// The separable blend functions of the composite modes screen (13) to multiply (23), per channel on values
// in 0..1, backdrop first. A mode outside them blends as screen.
double blendSeparable(std::uint8_t mode, double backdrop, double source);

// The trial paint that decides whether a colour glyph with a paint graph counts as present: a fresh
// painter paints it in opaque grey into a 16 × 16 scratch canvas at origin (0, 4) and scale 16 over the
// face's vertical pixels per em (1 when the face has no size). True when that paint succeeds.
bool colorGlyphTrialPaintSucceeds(FT_FaceRec_* face, unsigned int glyph, PaintGraphSource source = {});

} // namespace Halcyrune::Linux
