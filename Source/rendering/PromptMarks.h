#pragma once

// Prompt marks: square brackets in the left and right padding beside every row the shell marked as a
// command row, so the eye finds where each command begins. A second kind of mark (a command that failed)
// is drawn stronger and in another colour. The brackets are overlay quads; an image of the frame can have
// them painted in directly.

#include <cstdint>
#include <span>

#include "rendering/GlyphRasterizer.h"
#include "rendering/OverlayQuad.h"
#include "vt/TermPalette.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Rendering {

// The row-mark bits that ask for a bracket, and for the second kind of bracket.
inline constexpr std::uint8_t promptMarkBit = 0x10;
inline constexpr std::uint8_t secondKindMarkBit = 0x20;

struct PromptMarkParameters {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float cellWidth = 0;
    float cellHeight = 0;
    float originX = 0;
    float originY = 0;
    float frameWidth = 0;
    double referenceCellHeight = 0; // the cell height at scale 1
    double metricScale = 1;
    double pixelSize = 0; // the face's; 0 unknown
    float ascender = 0;
    float descender = 0;
    float halfLineSpacing = 0;
    float bracketAscent = 0;
    float bracketDescent = 0;
    RGBA markColor; // alpha unused
    RGBA secondKindColor;
    RGBA backgroundColor;
};

struct PromptMarkGeometry {
    bool leftSide = false; // the brackets fit in the left padding
    bool rightSide = false; // and in the right
    std::int32_t quadCount = 0; // 3 per side drawn
    float stroke = 0;
    float bracketHeight = 0;
    float leftOuterX = 0;
    float leftInnerX = 0;
    float rightInnerX = 0;
    float rightOuterX = 0;
    float baselineFraction = 0; // metrics over the reference height
    float ascenderFraction = 0;
    float descenderFraction = 0;
    bool hasBracketMetrics = false;
    float bracketCentreFraction = 0;
    float pixelRatio = 1;
};

// The parameters of marks in the padding of a grid, coloured from the palette (index 4, the second kind
// index 1, over the default background), at metric scale 1.
PromptMarkParameters promptMarkParametersForPadding(const TermPalette& palette, int columns, int rows, float cellWidth,
    float cellHeight, float originX, float originY, float frameWidth, double referenceCellHeight,
    const FaceMetrics& face);

PromptMarkGeometry resolvePromptMarkGeometry(const PromptMarkParameters& parameters);

// The brackets of one visible row: "[" then "]", three quads each for the sides that fit. Answers how many
// were written (0, 3 or 6); nothing when `output` cannot hold them all.
int buildPromptMarkBrackets(const PromptMarkParameters& parameters, const PromptMarkGeometry& geometry, int row,
    bool secondKind, std::span<OverlayQuad> output);

// An RGBA image of the frame, rows of width × 4 bytes.
struct RgbaImage {
    std::span<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Paints the brackets of every marked row of the view (its first row is absolute row `firstViewRow`)
// into the image; nothing on the alternate screen.
void compositePromptMarksIntoPadding(
    const PromptMarkParameters& parameters, const Terminal& terminal, int firstViewRow, const RgbaImage& image);

} // namespace Halcyrune::Rendering
