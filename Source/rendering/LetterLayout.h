#pragma once

// Rows drawn with a proportional face's natural letter widths: every grid column gets the horizontal
// extent of the glyphs that belong to it, and pointer positions map back to columns through those extents.

#include <cstdint>
#include <span>

#include "rendering/GlyphRasterizer.h"
#include "rendering/InstanceRecords.h"
#include "text/FallibleVector.h"
#include "vt/ClientTypes.h"

namespace Halcyrune::Rendering {

enum class LetterKind : std::uint8_t {
    letter = 0, // shaped together with the letters next to it
    spanning = 1, // one letter over several columns, widthFactor cells wide
    fixedWidth = 2, // one cell at the row's pitch; any other value counts as this too
    continuation = 3, // a column of the spanning letter before it
};

// One column as letter layout sees it. Neighbouring letters with the same face, weight and run id are
// shaped as one run; their code points are textLength entries from textOffset of the row's text.
struct LetterCell {
    LetterKind kind = LetterKind::fixedWidth;
    FontFace face = FontFace::regular;
    std::uint32_t weight = 0;
    std::uint32_t runId = 0;
    std::uint32_t textOffset = 0;
    std::uint16_t textLength = 0;
    float widthFactor = 1; // 0 or less counts as 1
};

// Working memory of layoutRowLetters, owned by one caller; it keeps its capacity between rows.
struct LetterLayoutScratch {
    FallibleVector<ProportionalShapedGlyph> glyphs;
    FallibleVector<std::uint16_t> owners; // per code point of a run, its column in the run
    FallibleVector<float> edges; // per column of a run, its left edge
};

// Shapes code points into at most capacity glyphs and answers how many it wrote (0 on failure).
using ShapeLettersFunction = std::int32_t (*)(void* context, std::span<const std::uint32_t> codePoints, FontFace face,
    std::uint32_t weight, ProportionalShapedGlyph* glyphs, std::int32_t capacity);

// Lays one row out: runs of letters get the extents of their shaped glyphs (times the scale), spanning
// letters widthFactor cells (unscaled) shared evenly with their continuation columns, and every other
// column, like every letter of a run that cannot be shaped, the cell width times the scale. Without a
// shaping function no run is shaped. Answers whether a run was laid out from shaping.
bool layoutRowLetters(std::span<const LetterCell> cells, std::span<const std::uint32_t> text, double cellWidth,
    double scale, ShapeLettersFunction shape, void* context, LetterLayoutScratch& scratch,
    std::span<LetterExtent> extents);

// The column under x: the first with a width whose right edge lies beyond x, else the last with a width;
// 0 for an empty row.
int letterColumnAt(std::span<const LetterExtent> extents, double x);

// The position of x in columns, with the fraction of the column it falls in, within [0, column count].
double letterXInCells(std::span<const LetterExtent> extents, double x);

} // namespace Halcyrune::Rendering
