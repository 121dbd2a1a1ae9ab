#pragma once

// Layouts of the terminal's blocks, kept per block and typography generation, and the drawing form a
// block's painter works from: the characters, one style per run, the clusters with their places, the
// underline and strike rules, and what the painter needs to clip and place the block. Drawings are
// shared and immutable, so a painter may keep one after the terminal's lock is let go.

#include "media/RichTextBlocks.h"
#include "media/RichTextLayout.h"
#include "media/RichTextSelection.h"
#include "media/RichTextTypography.h"
#include "text/FallibleVector.h"

#include <cstdint>
#include <memory>

namespace Halcyrune::RichText {

struct DrawnStyle {
    Paragraph paragraph;
    std::uint8_t alignment = 0; // the run's: 0 none, 2 centre, 3 end, else start
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    FontFamily family = FontFamily::unspecified;
    char faceName[255] = {};
    std::uint8_t faceNameLength = 0;
    std::uint8_t style = 0;
    float fontSize = 24; // half-points
    std::uint8_t foreground[3] = {};
    std::uint8_t defaultForeground = 1; // the default colour applies
    std::uint8_t highlight[3] = {};
    std::uint8_t highlighted = 0;
};

struct DrawnCluster {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::int32_t x = 0;
    std::int32_t baseline = 0;
    std::int32_t width = 0;
    std::int32_t top = 0;
    std::int32_t height = 0;
    std::uint32_t style = 0;
    std::uint8_t ellipsis = 0;
};

struct DrawnRule {
    std::int32_t x = 0;
    std::int32_t width = 0;
    std::int32_t baseline = 0;
    std::uint32_t style = 0;
};

struct BlockDrawing {
    FallibleVector<std::uint32_t> text;
    FallibleVector<DrawnStyle> styles;
    FallibleVector<ShapedLine> lines; // shaped layouts only
    FallibleVector<DrawnCluster> clusters;
    FallibleVector<DrawnRule> rules;
    FallibleVector<VisibleRect> visibleRects;
    Overflow overflow = Overflow::wrap;
    Insets insets;
    std::int32_t cellWidth = 0;
    std::int32_t cellHeight = 0;
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    std::int32_t contentHeight = 0;

    static Expected<BlockDrawing, StorageError> draw(const Block& block, const Layout& layout,
        const TypographyFacts* facts);
};

// One visible block as the renderer places it. The id is the block's serial, so blocks that share a
// program id never share a raster; the drawing hash changes whenever the block's pixels would.
struct BlockQuad {
    std::uint32_t blockId = 0;
    std::uint64_t drawingHash = 0;
    float position[2] = {}; // pixels of the block's top-left cell
    float size[2] = {};     // pixels
    float scale[2] = {1, 1}; // pixels per layout unit
    float deviceScale = 1;
    float decorationScale = 1;
    float underlineOverhang = 0;
    float skipInkRadius = 0;
    std::uint8_t skipInkEnabled = 0;
    float selectionColor[4] = {}; // red, green, blue, alpha, 0 to 1
    std::uint8_t foreground[3] = {};
};

// A highlight rectangle in pixels and its colour (0 to 1).
struct HighlightQuad {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
};

class LayoutCache {
public:
    struct Entry {
        std::uint32_t serial = 0;
        std::uint64_t generation = 0;
        Layout layout;
        std::shared_ptr<const BlockDrawing> drawing;
    };

    // The entry of the block, laid out again when the typography changed; null when the layout could
    // not be stored.
    Entry* entryOf(const Block& block, const PublishedTypography& published);
    const Layout* layoutOf(const Block& block, const PublishedTypography& published);
    std::shared_ptr<const BlockDrawing> drawingOf(const Block& block, const PublishedTypography& published);
    void retainOnly(const BlockStore& store);

    std::uint64_t layoutsBuilt() const { return m_layoutsBuilt; }
    std::uint64_t drawingsBuilt() const { return m_drawingsBuilt; }

private:
    FallibleVector<Entry> m_entries;
    std::uint64_t m_layoutsBuilt = 0;
    std::uint64_t m_drawingsBuilt = 0;
};

// One highlight rectangle per visible line the selection touches, in pixels through the quad.
void appendHighlights(const Layout& layout, const BlockSelection& selection, const BlockQuad& quad,
    FallibleVector<HighlightQuad>& out);

std::shared_ptr<const BlockDrawing> drawingOf(Terminal& terminal, const Block& block);

} // namespace Halcyrune::RichText
