#pragma once

// The fixture of frame-building tests: a frame's BuildInputs made from rows of text with pen overrides,
// over a seeded default palette (whose default background is the frame background), a 10 × 20 cell and
// the fake backend's atlas (slots 12 × 24, insets 1 and 2, 16 slot columns, sheet selector 1); output lists
// of ample capacity; and a dump of every list, one record a line, for table tests.
//
//     FrameFixture frame({U"ab", U"cd"});
//     frame.withPen(0, 1, 1, penWith(1, defaultColor, {VT::Attribute::bold}));
//     const InstanceCounts counts = buildCellInstances(frame.inputs, backend, frame.buffers());
//     EXPECT_EQ(frame.dump(counts), (std::vector<std::string> {...}));

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "rendering/CellWalk.h"
#include "rendering/FakeGlyphBackend.h"
#include "rendering/FrameRecords.h"
#include "rendering/InstanceRecords.h"
#include "text/Cell.h"
#include "text/TextStores.h"
#include "vt/TermPalette.h"

namespace Halcyrune::Rendering::Testing {

// A pen with the colour codes (0-255, or defaultColor) and attributes.
Pen penWith(std::uint16_t foreground, std::uint16_t background, std::initializer_list<VT::Attribute> attributes = {});

// Caller-owned storage for every list of InstanceBuffers, each of the same capacity.
struct FrameLists {
    std::vector<CellInstance> cells;
    std::vector<DecorationInstance> decorations;
    std::vector<OverlayInstance> overlays;
    std::vector<GlyphInstance> primaryGlyphs;
    std::vector<GlyphInstance> secondAtlasGlyphs;
    std::vector<GlyphInstance> proportionalGlyphs;
    std::vector<GlyphInstance> firstLigatureGlyphs;
    std::vector<GlyphInstance> colorGlyphs;
    std::vector<GlyphInstance> secondLigatureGlyphs;
    std::vector<GlyphInstance> sizedGlyphs;
    std::vector<OverlayInstance> boxFills;
    std::vector<OverlayInstance> backdropFills;
    std::vector<std::uint8_t> rowInk;
    std::vector<LetterExtent> letterExtents;
    std::vector<std::uint8_t> letterRowFlags;

    // Every record list `capacity` records long, the scratch sized for the grid.
    FrameLists(std::size_t capacity, int rows, int columns);
    // Spans over the lists; a list resized to 0 is not supplied.
    InstanceBuffers buffers();
};

// One line per record written, each "<list> <fields>", lists in drawing order (cells, box fills, the
// glyph lists, decorations, overlays, backdrop fills); then "<list> +N unwritten" for a list whose count
// passed its capacity, "sites 0x…" when decorations were drawn and "tail <list> N" for each upper-band
// tail.
std::vector<std::string> dumpInstances(const InstanceBuffers& buffers, const InstanceCounts& counts);

// The record dumps the list lines are made of.
std::string describe(const CellInstance& record);
std::string describe(const GlyphInstance& record);
std::string describe(const DecorationInstance& record);
std::string describe(const OverlayInstance& record);

class FrameFixture {
public:
    static constexpr float cellWidth = 10;
    static constexpr float cellHeight = 20;

    // One row per text, one code point per cell, every cell in the default pen; the grid is as wide as the
    // longest row unless `columns` is given.
    explicit FrameFixture(std::initializer_list<std::u32string_view> rows, int columns = 0,
                          std::size_t listCapacity = 256);
    FrameFixture(const FrameFixture&) = delete;
    FrameFixture& operator=(const FrameFixture&) = delete;

    int rows() const { return inputs.rows; }
    int columns() const { return inputs.columns; }
    Cell& cell(int row, int column)
    {
        return m_cells.at(std::size_t(row) * std::size_t(columns()) + std::size_t(column));
    }

    // Gives `count` cells of the row from `column` on the pen.
    FrameFixture& withPen(int row, int column, int count, const Pen& pen);
    FrameFixture& withLineAttribute(int row, LineAttribute attribute);
    // Makes the cell show a cluster: the first code point in the cell, the second as its extra code
    // point, and with three or more a cluster id that the fixture's resolver answers.
    FrameFixture& withCluster(int row, int column, std::vector<std::uint32_t> codePoints);

    // Writes a sized block under the text-size request, `height` rows of `width` cells from (row, column): each
    // row's first cell a lead showing the code point at (row, column), the others continuation cells without
    // one, every cell carrying the request's slot and its row in the block. Answers the slot.
    unsigned withTextSize(int row, int column, int width, int height, const TextSizeSpec& sizeRecord);
    // Makes the cell anchor a run of text that the fixture's resolver answers for it.
    FrameFixture& withRunText(int row, int column, std::vector<std::uint32_t> codePoints);

    // The spans over `lists`.
    InstanceBuffers buffers() { return lists.buffers(); }
    // The lines of dumpInstances over `lists`.
    std::vector<std::string> dump(const InstanceCounts& counts) { return dumpInstances(buffers(), counts); }
    // The overlay lines alone, without the "overlays " in front.
    std::vector<std::string> overlayLines(const InstanceCounts& counts);

    TermPalette palette; // the seeded defaults
    FakeGlyphBackend glyphs;
    FrameLists lists;
    TextSizeTable textSizes; // the inputs point at it once a sized block is written
    BuildInputs inputs;  // points into the fixture; tests may change any field

private:
    static int resolveCluster(const Cell& cell, std::span<std::uint32_t> codePoints, const void* context);

    std::vector<Cell> m_cells;
    std::vector<LineAttribute> m_lineAttributes;
    std::vector<std::vector<std::uint32_t>> m_clusters; // by cluster id − 1
};

// A frame context over a fixture's inputs and lists, readied as a build readies it before its walk, for
// calling the walk's steps directly. The backend's frame begins with it, and again with every nextBuild.
class WalkFrame {
public:
    WalkFrame(FrameFixture& fixture, const GlyphBackend& backend);
    WalkFrame(const WalkFrame&) = delete;
    WalkFrame& operator=(const WalkFrame&) = delete;

    FrameContext& context() { return m_context; }
    // Starts another build: the counts start again at zero (the lists are written over) and the windows
    // fetched so far go stale.
    void nextBuild();

    InstanceCounts counts;

private:
    GlyphBackend m_backend;
    InstanceBuffers m_buffers;
    FrameContext m_context;
};

} // namespace Halcyrune::Rendering::Testing
