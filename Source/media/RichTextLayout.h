#pragma once

// A document placed into lines inside a block of cells: line breaks, heights, indents, alignment, what
// overflows, where each character and caret lies and what is visible. The front end's shaper lays the
// text out when one is published and its answer passes every check; otherwise the builder here lays it
// out from the published advances, or from plain cell widths without them. Lengths are accumulated in
// 64 bits and every stored value is held at 2^31 - 1, so hostile sizes saturate instead of wrapping.

#include "media/RichTextDocument.h"
#include "media/RichTextTypography.h"
#include "text/FallibleVector.h"

#include <cstdint>

namespace Halcyrune::RichText {

struct Block;

// Where a line sits in its paragraph.
enum LinePlace : std::uint16_t {
    paragraphStartPlace = 0x0001,
    paragraphEndPlace = 0x0100,
};

struct LineLayout {
    std::uint32_t start = 0;
    std::uint32_t end = 0; // exclusive
    std::int32_t top = 0;
    std::int32_t height = 0;
    std::int32_t baseline = 0; // from the top
    std::int32_t x = 0;        // left edge of the first character
    std::int32_t width = 0;    // without trailing spaces, with the ellipsis of a cut line
    std::int32_t ellipsisWidth = 0;
    std::uint32_t hardBreak = 0; // the line ends with U+000A or U+2028
};
static_assert(sizeof(LineLayout) == 9 * sizeof(std::uint32_t));

struct LineBox {
    std::int32_t height = 0;
    std::int32_t baseline = 0;
};

// A line's final height and baseline from its paragraph, natural metrics and place.
LineBox lineBox(const Paragraph& paragraph, std::int64_t naturalHeight, std::int64_t naturalBaseline,
    std::uint16_t place, LineMode mode);
// The same box packed for the text engine's shaper: the advance in the low 32 bits, the baseline's
// offset below the line's top in the high 32 bits.
std::uint64_t packedLineBox(const Paragraph& paragraph, std::int64_t naturalHeight, std::int64_t naturalBaseline,
    std::uint16_t place, LineMode mode);

// A twip value in layout units, rounded half away from zero.
std::int64_t twipsToUnits(std::int64_t twips);

inline constexpr std::uint32_t clusterContinues = 0x80000000u;
inline constexpr std::int64_t largestStored = 0x7FFFFFFF;

struct Layout {
    // One word per character (bit 31: continues the cluster before it; bits 0-30: the right edge from the
    // line's x), then the lines, nine words each.
    FallibleVector<std::uint32_t> words;
    std::uint32_t textLength = 0;
    std::uint32_t lineCount = 0;
    std::uint32_t firstLine = 0;
    std::uint32_t visibleLines = 0; // lines from 0 whose bottom fits the box
    std::int32_t scrollY = 0;
    std::uint32_t visibleLength = 0;
    std::int32_t contentHeight = 0;
    std::int32_t cellWidth = 4096;
    std::int32_t cellHeight = 4096;
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    std::int32_t widest = 0;
    std::uint8_t shaped = 0;
    FallibleVector<ShapedSpan> spans;
    std::uint8_t complete = 1;
    std::uint8_t exact = 1;
    Insets insets;
    std::int32_t topInset = 0;
    std::uint32_t capacityColumns = 0;
    std::uint32_t capacityLines = 0;
    std::uint32_t elidedLength = 0; // the remembered shaped cut, 0 when none

    static Expected<Layout, StorageError> lay(const Document& document, std::uint16_t columns, std::uint16_t rows,
        Overflow overflow, Alignment alignment, const TypographyFacts* facts, LineMode mode, ShaperBinding shaper,
        Insets insets, std::uint32_t topIndex);
    // The block's own fields, then its vertical alignment unless a top index scrolls it.
    static Expected<Layout, StorageError> lay(const Block& block, const TypographyFacts* facts, ShaperBinding shaper);

    LineLayout line(std::uint32_t n) const;
    void setLine(std::uint32_t n, const LineLayout& line);
    std::int64_t edge(std::uint32_t index) const { return words[index] & ~clusterContinues; }
    bool continuesCluster(std::uint32_t index) const { return (words[index] & clusterContinues) != 0; }

    std::uint32_t characterAt(std::int64_t x, std::int64_t y) const;
    std::uint32_t caretAt(std::int64_t x, std::int64_t y) const;
    std::int64_t caretX(std::uint32_t line, std::uint32_t index) const;
    std::uint32_t graphemeEnd(std::uint32_t index) const;
    void shift(std::int64_t dx, std::int64_t dy);

private:
    std::uint32_t lineAt(std::int64_t y) const;
};

// A copy of the document holding its first length characters and U+2026 in the formatting of the last
// run kept.
Expected<Document, StorageError> elidedDocument(const Document& document, std::uint32_t length);

// Checks a shaper's answer against the document and the box before it is adopted.
bool isAdoptableShape(const ShapedText& shape, std::uint32_t textLength, std::int64_t boxWidth, std::int64_t cellHeight,
    std::int64_t baseline, LineMode mode);

class LayoutBuilder {
public:
    LayoutBuilder(const Document& document, std::uint32_t columns, std::uint32_t rows, Overflow overflow,
        Alignment alignment, const TypographyFacts* facts, LineMode mode, Insets insets);

    // Lays the whole document out; false when the storage was refused.
    bool build(Layout& layout);
    void cutForEllipsis(Layout& layout, std::uint32_t lineIndex);
    void styleCapacity(Layout& layout) const;
    std::uint32_t paragraphOf(std::uint32_t index) const;

private:
    struct Break {
        std::uint32_t end = 0;
        std::int64_t width = 0;
        std::int64_t start = 0; // x where the line starts, from its indents
        std::int64_t room = 0;  // width left by the indents
        bool hard = false;
    };
    Break breakLine(std::uint32_t start, std::uint32_t paragraphStart, std::uint32_t* edges);
    std::int64_t advance(std::uint32_t character, std::uint32_t run);
    std::int64_t gridScaled(std::int64_t advance, std::uint32_t run) const;
    std::uint32_t runAt(std::uint32_t index);
    const FaceMetrics* faceOf(std::uint32_t run) const;
    void naturalMetrics(const Layout& layout, const LineLayout& line, std::int64_t& height, std::int64_t& baseline);
    void align(LineLayout& line, std::int64_t start, std::int64_t room);
    std::int64_t ellipsisAdvance(std::uint32_t run) const;

    const Document& m_document;
    const TypographyFacts* m_facts;
    bool m_faces;
    Overflow m_overflow;
    Alignment m_alignment;
    LineMode m_mode;
    Insets m_insets;
    std::int64_t m_cellWidth;
    std::int64_t m_cellHeight;
    std::int64_t m_width;
    std::int64_t m_height;
    std::int64_t m_leftInset;
    std::int64_t m_topInset;
    std::uint32_t m_lastRun = 0;
    bool m_exact = true;
    std::uint8_t m_faceOfRun[maximumRuns] = {};
};

} // namespace Halcyrune::RichText
