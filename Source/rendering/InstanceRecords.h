#pragma once

// The records a frame is drawn from. Both renderers consume the same lists: the graphics renderer uploads
// each list as a per-instance vertex buffer (six vertices per record) and its shaders read the fields at
// the byte offsets fixed below; the processor renderer composites the records pixel by pixel. Every field
// is a 32-bit float, integers and codes included, so a list can be a mapped buffer written in place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/OptionSet.h"
#include "rendering/FrameVectors.h"

namespace Halcyrune::Rendering {

// One run of cell background, optionally with a coverage mask from a coverage sheet baked into it.
struct CellInstance {
    float column = 0;       // in cells, may be fractional; left edge round(column × cellWidth)
    float row = 0;          // visible row; top edge row × cellHeight
    float widthInCells = 0; // right edge round((column + widthInCells) × cellWidth)
    float reserved = 0;
    RGBA coverageColor;     // laid down by the coverage texels
    RGBA backgroundColor;   // fill of the run
    Vec2 coverageOrigin;    // texels (u0, v0) in the coverage sheet
    Vec2 coverageEnd;       // texels (u1, v1); u0 >= u1 makes the run a plain fill
};

// One textured glyph quad. The list it is written to names its atlas.
struct GlyphInstance {
    Vec2 position;      // top-left of the quad, pixels
    Vec2 size;          // pixels; an atlas rectangle of the same size is copied texel for texel
    RGBA inkColor;      // a negative alpha marks secondary ink
    RGBA groundColor;   // under the glyph when the row is drawn in ground mode
    Vec2 atlasOrigin;   // texels (u0, v0)
    Vec2 atlasEnd;      // texels (u1, v1); u0 >= u1 draws nothing
};

// The drawing style of a decoration band, stored as a float in its `style` field.
enum class DecorationKind : std::uint8_t { solid = 0, dotted = 1, dashed = 2, wavy = 3 };

// One decoration band (any underline, strike-through, overline, link underline), with the ink of up to
// three neighbouring glyphs so the band can be cut where descenders cross it.
struct DecorationInstance {
    Vec2 bandMin;       // (x0, y0), pixels
    Vec2 bandMax;       // (x1, y1); an empty band draws nothing
    RGBA color;         // alpha <= 0 draws nothing
    float style = 0;    // a DecorationKind; other values draw solid
    float period = 0;   // pattern length base, pixels
    float thickness = 0;
    float skipInk = 0;  // above 0.5: cut where glyph ink lies
    Vec4 inkRect;       // ink source under the band: (u0, v0, u1, v1)
    Vec2 tapStep;       // texel step between skip-ink taps
    float tapRadius = 0; // in taps; rounded, below 2 counts as 1
    float inkSheets = 0; // sheet selectors: current + 8 × left + 64 × right, each 0 to 7
    Vec4 inkClip;       // clip of the current source (minU, minV, maxU, maxV)
    // The neighbours' rectangles are ordered (u0, u1, v0, v1), unlike inkRect; minU >= maxU in a clip
    // means the neighbour has no source.
    Vec4 leftInkRect;
    Vec4 leftInkClip;
    Vec4 rightInkRect;
    Vec4 rightInkClip;
};

// The shape codes of an overlay record, stored as a float in its `shape` field.
enum class OverlayShape : std::int8_t {
    toolkitCaret = -4, // the quad snapped to whole pixels, opacity round(alpha × 255) / 255
    searchPill = -3,   // the focused search pill with its glow
    subRectangle = -2, // an anti-aliased rectangle (or disc) given in params0
    partGrid = -1,     // box fill: a grid of parts, params0 = (mask, columns, rows, 0)
    rectangle = 0,     // rounded by cornerRadius, ring only when ringWidth > 0
    triangle = 1,      // the procedural glyph shapes: points are fractions of the quad
    capsule = 2,
    ellipse = 3,
    ellipseBand = 4,
    chevron = 5,
    edge = 6,
    arc = 7,
};

constexpr float shapeCode(OverlayShape shape) { return static_cast<float>(static_cast<std::int8_t>(shape)); }

// One overlay quad (cursor, highlights, pills, prompt marks, chrome) or one procedural glyph shape.
struct OverlayInstance {
    Vec2 rectMin;             // (x0, y0), pixels
    Vec2 rectMax;             // (x1, y1); an empty rectangle draws nothing
    RGBA color;
    float cornerRadius = 0;   // above 0: rounded corners, or the disc radius
    float squircle = 0;       // above 0.5: corners use the 4-norm
    float ringWidth = 0;      // above 0: only a ring of this width is drawn
    float shadeLevel = 0;     // box fills: above 0 a stipple of round(4 × level) pixels in 4
    float shape = 0;          // an OverlayShape
    // Box fills of a solid shape drawn as a cell ground: 1, with the cell's text alpha and its ground (a
    // negated alpha marks one unlike the frame's background); 0 otherwise.
    float shapeOpacity = 0;
    float shapeTextAlpha = 0;
    float reserved0 = 0;
    Vec4 params0;
    Vec4 params1;
    RGBA shapeGround;
};

static_assert(sizeof(CellInstance) == 64 && sizeof(GlyphInstance) == 64);
static_assert(sizeof(DecorationInstance) == 160 && sizeof(OverlayInstance) == 112);
static_assert(sizeof(CellInstance) % 16 == 0 && sizeof(GlyphInstance) % 16 == 0
              && sizeof(DecorationInstance) % 16 == 0 && sizeof(OverlayInstance) % 16 == 0);
static_assert(std::is_trivially_copyable_v<CellInstance> && std::is_trivially_copyable_v<GlyphInstance>
              && std::is_trivially_copyable_v<DecorationInstance> && std::is_trivially_copyable_v<OverlayInstance>);
static_assert(std::is_standard_layout_v<CellInstance> && std::is_standard_layout_v<GlyphInstance>
              && std::is_standard_layout_v<DecorationInstance> && std::is_standard_layout_v<OverlayInstance>);

static_assert(offsetof(CellInstance, column) == 0 && offsetof(CellInstance, row) == 4
              && offsetof(CellInstance, widthInCells) == 8 && offsetof(CellInstance, coverageColor) == 16
              && offsetof(CellInstance, backgroundColor) == 32 && offsetof(CellInstance, coverageOrigin) == 48
              && offsetof(CellInstance, coverageEnd) == 56);
static_assert(offsetof(GlyphInstance, position) == 0 && offsetof(GlyphInstance, size) == 8
              && offsetof(GlyphInstance, inkColor) == 16 && offsetof(GlyphInstance, groundColor) == 32
              && offsetof(GlyphInstance, atlasOrigin) == 48 && offsetof(GlyphInstance, atlasEnd) == 56);
static_assert(offsetof(DecorationInstance, bandMin) == 0 && offsetof(DecorationInstance, bandMax) == 8
              && offsetof(DecorationInstance, color) == 16 && offsetof(DecorationInstance, style) == 32
              && offsetof(DecorationInstance, period) == 36 && offsetof(DecorationInstance, thickness) == 40
              && offsetof(DecorationInstance, skipInk) == 44 && offsetof(DecorationInstance, inkRect) == 48
              && offsetof(DecorationInstance, tapStep) == 64 && offsetof(DecorationInstance, tapRadius) == 72
              && offsetof(DecorationInstance, inkSheets) == 76 && offsetof(DecorationInstance, inkClip) == 80
              && offsetof(DecorationInstance, leftInkRect) == 96 && offsetof(DecorationInstance, leftInkClip) == 112
              && offsetof(DecorationInstance, rightInkRect) == 128
              && offsetof(DecorationInstance, rightInkClip) == 144);
static_assert(offsetof(OverlayInstance, rectMin) == 0 && offsetof(OverlayInstance, rectMax) == 8
              && offsetof(OverlayInstance, color) == 16 && offsetof(OverlayInstance, cornerRadius) == 32
              && offsetof(OverlayInstance, squircle) == 36 && offsetof(OverlayInstance, ringWidth) == 40
              && offsetof(OverlayInstance, shadeLevel) == 44 && offsetof(OverlayInstance, shape) == 48
              && offsetof(OverlayInstance, params0) == 64 && offsetof(OverlayInstance, params1) == 80
              && offsetof(OverlayInstance, shapeOpacity) == 52 && offsetof(OverlayInstance, shapeTextAlpha) == 56
              && offsetof(OverlayInstance, shapeGround) == 96);

// One per-instance vertex attribute as a pipeline reads it: shader location, byte offset in the record
// and number of floats.
struct InstanceAttribute {
    std::uint32_t location;
    std::uint32_t offset;
    std::uint32_t floats;
};

namespace InstanceLayouts {

// Blending is off for cells: a coverage run replaces the pixel.
inline constexpr std::array<InstanceAttribute, 6> cell {{
    {0, offsetof(CellInstance, column), 2}, {1, offsetof(CellInstance, widthInCells), 1},
    {3, offsetof(CellInstance, coverageColor), 4}, {4, offsetof(CellInstance, backgroundColor), 4},
    {5, offsetof(CellInstance, coverageOrigin), 2}, {6, offsetof(CellInstance, coverageEnd), 2},
}};

// Coverage and colour glyphs alike.
inline constexpr std::array<InstanceAttribute, 6> glyph {{
    {0, offsetof(GlyphInstance, position), 2}, {1, offsetof(GlyphInstance, size), 2},
    {2, offsetof(GlyphInstance, inkColor), 4}, {3, offsetof(GlyphInstance, groundColor), 4},
    {4, offsetof(GlyphInstance, atlasOrigin), 2}, {5, offsetof(GlyphInstance, atlasEnd), 2},
}};

inline constexpr std::array<InstanceAttribute, 11> decoration {{
    {0, offsetof(DecorationInstance, bandMin), 2}, {1, offsetof(DecorationInstance, bandMax), 2},
    {2, offsetof(DecorationInstance, color), 4}, {3, offsetof(DecorationInstance, style), 4},
    {4, offsetof(DecorationInstance, inkRect), 4}, {5, offsetof(DecorationInstance, tapStep), 4},
    {6, offsetof(DecorationInstance, inkClip), 4}, {7, offsetof(DecorationInstance, leftInkRect), 4},
    {8, offsetof(DecorationInstance, leftInkClip), 4}, {9, offsetof(DecorationInstance, rightInkRect), 4},
    {10, offsetof(DecorationInstance, rightInkClip), 4},
}};

// The shade level at 44 is read by the box-fill pipeline only.
inline constexpr std::array<InstanceAttribute, 9> overlay {{
    {0, offsetof(OverlayInstance, rectMin), 2}, {1, offsetof(OverlayInstance, rectMax), 2},
    {2, offsetof(OverlayInstance, color), 4}, {3, offsetof(OverlayInstance, cornerRadius), 1},
    {4, offsetof(OverlayInstance, ringWidth), 1}, {5, offsetof(OverlayInstance, squircle), 1},
    {6, offsetof(OverlayInstance, shape), 1}, {7, offsetof(OverlayInstance, params0), 4},
    {8, offsetof(OverlayInstance, params1), 4},
}};

inline constexpr std::array<InstanceAttribute, 10> boxFill {{
    {0, offsetof(OverlayInstance, rectMin), 2}, {1, offsetof(OverlayInstance, rectMax), 2},
    {2, offsetof(OverlayInstance, color), 4}, {3, offsetof(OverlayInstance, cornerRadius), 1},
    {9, offsetof(OverlayInstance, squircle), 1}, {4, offsetof(OverlayInstance, ringWidth), 1},
    {5, offsetof(OverlayInstance, shadeLevel), 1}, {6, offsetof(OverlayInstance, shape), 1},
    {7, offsetof(OverlayInstance, params0), 4}, {8, offsetof(OverlayInstance, params1), 4},
}};

} // namespace InstanceLayouts

// Where a decoration line is drawn; every decoration ORs its site into the frame's site set, so a caller
// can tell which kinds of line a frame holds.
enum class DecorationSite : std::uint32_t {
    underline = 0x1,
    doubleUnderline = 0x2,
    doubleUnderlineLower = 0x4,
    curlyUnderline = 0x8,
    dottedUnderline = 0x10,
    dashedUnderline = 0x20,
    strikethrough = 0x40,
    overline = 0x80,
    frameTop = 0x100,
    frameBottom = 0x200,
    frameLeft = 0x400,
    frameRight = 0x800,
    ideogramUnderline = 0x1000,
    ideogramUnderlineLower = 0x2000,
    ideogramOverline = 0x4000,
    ideogramOverlineLower = 0x8000,
    stressMark = 0x10000,
};

using DecorationSites = Bits::OptionSet<DecorationSite>;

// The horizontal place of a cell in a row laid out letter by letter, pixels from the grid origin.
struct LetterExtent {
    float x = 0;
    float width = 0;
};

struct RowScratchLists; // the walk's per-row lists of ligature pieces

// A caller-owned output list: the first record and the capacity in records. A null pointer or a zero
// capacity means the list is not wanted.
template <typename Record>
struct InstanceList {
    Record* records = nullptr;
    std::size_t capacity = 0;

    constexpr bool supplied() const { return records != nullptr && capacity > 0; }
};

// The spans a caller hands to the cell walk, in the order the walk's contract numbers them.
struct InstanceBuffers {
    InstanceList<CellInstance> cells;
    InstanceList<DecorationInstance> decorations;
    InstanceList<OverlayInstance> overlays;              // drawn after everything else
    InstanceList<GlyphInstance> primaryGlyphs;           // coverage glyphs of the primary atlas
    InstanceList<GlyphInstance> secondAtlasGlyphs;       // coverage glyphs of the second atlas
    InstanceList<GlyphInstance> proportionalGlyphs;      // only with a proportional face
    InstanceList<GlyphInstance> firstLigatureGlyphs;
    InstanceList<GlyphInstance> colorGlyphs;             // only with a colour atlas
    InstanceList<GlyphInstance> secondLigatureGlyphs;
    InstanceList<GlyphInstance> sizedGlyphs;             // double-slot quads of sized text
    InstanceList<OverlayInstance> boxFills;              // procedural glyph shapes and shades
    InstanceList<OverlayInstance> backdropFills;         // padding and edge fills
    // Scratch that only the builder interprets.
    InstanceList<std::uint8_t> rowInk;                   // used only with at least rows + 1 bytes
    RowScratchLists* rowScratch = nullptr;               // null: the build uses lists of its own
    InstanceList<LetterExtent> letterExtents;            // rows × columns
    InstanceList<std::uint8_t> letterRowFlags;           // one byte per row
};

// How many of the last records of each list belong to the upper band, drawn after images placed above
// the text.
struct UpperBandTails {
    std::uint64_t cells = 0;
    std::uint64_t primaryGlyphs = 0;
    std::uint64_t secondAtlasGlyphs = 0;
    std::uint64_t proportionalGlyphs = 0;
    std::uint64_t firstLigatureGlyphs = 0;
    std::uint64_t colorGlyphs = 0;
    std::uint64_t secondLigatureGlyphs = 0;
    std::uint64_t sizedGlyphs = 0;
    std::uint64_t decorations = 0;
    std::uint64_t boxFills = 0;
    friend constexpr bool operator==(const UpperBandTails&, const UpperBandTails&) = default;
};

// What a build wanted to write: a count may exceed its list's capacity, in which case only the first
// capacity records were written and the caller grows the list and builds again.
struct InstanceCounts {
    std::uint64_t cells = 0;
    std::uint64_t secondAtlasGlyphs = 0;
    std::uint64_t proportionalGlyphs = 0;
    std::uint64_t firstLigatureGlyphs = 0;
    std::uint64_t decorations = 0;
    std::uint64_t overlays = 0;
    std::uint64_t primaryGlyphs = 0;
    std::uint64_t colorGlyphs = 0;
    std::uint64_t secondLigatureGlyphs = 0;
    std::uint64_t sizedGlyphs = 0;
    std::uint64_t boxFills = 0;
    std::uint64_t backdropFills = 0;
    DecorationSites decorationSites {};
    UpperBandTails tails;
    friend constexpr bool operator==(const InstanceCounts&, const InstanceCounts&) = default;
};

// Every writer appends this way: at index count, written only while the index is below the capacity,
// counted regardless, so nothing in frame building allocates per record.
template <typename Record>
inline void appendInstance(const InstanceList<Record>& list, std::uint64_t& count, const Record& record)
{
    if (list.records != nullptr && count < list.capacity)
        list.records[count] = record;
    ++count;
}

} // namespace Halcyrune::Rendering
