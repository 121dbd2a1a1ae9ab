/*
 * Checks which borders between rows are crossed by what a frame draws. A case fills the record
 * lists, runs markRowInkCrossingsOver on three 20-pixel rows and compares four flags, where flag i
 * belongs to the border above row i: flag 1 to y = 20, flag 2 to y = 40. Value 2 marks the ink of
 * primary glyphs, value 1 the other records, and 3 both together. The second test has
 * buildCellInstances produce the flags for a whole frame.
 */
#include "rendering/InkCrossings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeGlyphBackend;
using Testing::FrameFixture;

// Three rows of 20 pixels, and lists holding the records of one case.
struct Crossings {
    std::vector<GlyphInstance> primary;
    std::vector<GlyphInstance> color;
    std::vector<DecorationInstance> decorations;
    std::vector<OverlayInstance> boxFills;
    // Slots start unmeasured, so a case that leaves the table alone has its glyph judged by the
    // quad.
    std::vector<AtlasRect> slotInk = std::vector<AtlasRect>(4, unmeasuredSlotInk);
    InstanceCounts counts;
    MonoAtlasBinding mono {nullptr, FakeGlyphBackend::monoGeometry, nullptr, 1, nullptr, 4, 0};
    bool slotInkCurrent = true;
    float rowHeight = 20;
    std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(4, 0);

    // The binding holds a bare pointer into slotInk: cases may overwrite entries or null the
    // pointer, but must not resize the vector.
    Crossings() { mono.slotInk = slotInk.data(); }

    // A glyph drawn from slot 0 (texels 0 to 24 down) into the rows from y, `height` pixels tall.
    void glyph(float y, float height)
    {
        GlyphInstance record;
        record.position = {0, y};
        record.size = {12, height};
        record.atlasOrigin = {0, 0};
        // All 24 texel rows are mapped onto `height` pixels, so a height of 24 keeps ink rows as
        // measured and 48 doubles them.
        record.atlasEnd = {12, 24};
        primary.push_back(record);
    }

    std::vector<std::uint8_t> mark()
    {
        // The lists are bound here, after setUp, because push_back may have moved their storage.
        // The counts equal the list sizes, while counts.tails stays as the case set it.
        InstanceBuffers buffers;
        buffers.primaryGlyphs = {primary.data(), primary.size()};
        buffers.colorGlyphs = {color.data(), color.size()};
        buffers.decorations = {decorations.data(), decorations.size()};
        buffers.boxFills = {boxFills.data(), boxFills.size()};
        counts.primaryGlyphs = primary.size();
        counts.colorGlyphs = color.size();
        counts.decorations = decorations.size();
        counts.boxFills = boxFills.size();
        // Three rows from y = 0 have four borders, hence four flags. They are updated in place, so
        // what a case stored beforehand is part of its input.
        markRowInkCrossingsOver(0, rowHeight, 3, mono, buffers, counts, flags, slotInkCurrent);
        return flags;
    }
};

using Bytes = std::vector<std::uint8_t>;

TEST(InkCrossingsTest, EdgesCrossedByInkAndRecordsAreMarked)
{
    const struct {
        const char* name;
        std::function<void(Crossings&)> setUp;
        Bytes flags;
    } cases[] = {
        // The ink measured in the slot, a texel wider where it stops inside: rows 2 to 24 of the glyph
        // drawn from y = 1, 5 pixels into the next row.
        {"ink into the next row",
            [](Crossings& c) {
                c.slotInk[0] = {1, 3, 11, 23};
                c.glyph(1, 24);
            },
            {0, 2, 0, 0}},
        {"ink ending inside its row",
            [](Crossings& c) {
                // Widened by a texel the ink spans rows 2 to 18, so y 3 to 19: short of 20,
                // although the quad reaches 25.
                c.slotInk[0] = {1, 3, 11, 17};
                c.glyph(1, 24);
            },
            {0, 0, 0, 0}},
        {"a slot without ink",
            [](Crossings& c) {
                c.slotInk[0] = {0, 0, 0, 0};
                c.glyph(1, 24);
            },
            {0, 0, 0, 0}},
        {"ink over two edges, scaled with the quad",
            [](Crossings& c) {
                // Doubled by the 48-pixel quad, the ink covers y 10 to 58 and crosses both 20 and
                // 40.
                c.slotInk[0] = {0, 0, 12, 24};
                c.glyph(10, 48);
            },
            {0, 2, 2, 0}},
        // Without trustworthy ink the quad stands for the glyph.
        {"unmeasured slot", [](Crossings& c) { c.glyph(1, 24); }, {0, 2, 0, 0}},
        {"no ink table",
            [](Crossings& c) {
                c.slotInk[0] = {0, 0, 0, 0};
                c.mono.slotInk = nullptr;
                c.glyph(1, 24);
            },
            {0, 2, 0, 0}},
        {"soft-font glyphs drawn",
            [](Crossings& c) {
                c.slotInk[0] = {0, 0, 0, 0};
                c.slotInkCurrent = false;
                c.glyph(1, 24);
            },
            {0, 2, 0, 0}},
        {"the upper band is left out",
            [](Crossings& c) {
                c.glyph(1, 24);
                // The quad, 1 to 25, would cross; counting the one glyph as tail takes it out of
                // the marking.
                c.counts.tails.primaryGlyphs = 1;
            },
            {0, 0, 0, 0}},
        {"a decoration across an edge",
            [](Crossings& c) {
                DecorationInstance band;
                band.bandMin = {0, 36};
                band.bandMax = {10, 41};
                c.decorations.push_back(band);
            },
            {0, 0, 1, 0}},
        {"lines touching an edge",
            [](Crossings& c) {
                DecorationInstance band;
                band.bandMin = {0, 19};
                // A band ending at 20 and one starting at 20 share the border without crossing it.
                band.bandMax = {10, 20};
                c.decorations.push_back(band);
                band.bandMin.y = 20;
                band.bandMax.y = 21;
                c.decorations.push_back(band);
            },
            {0, 0, 0, 0}},
        {"a box fill and a colour glyph",
            [](Crossings& c) {
                OverlayInstance fill;
                fill.rectMin = {0, 18};
                fill.rectMax = {10, 22};
                c.boxFills.push_back(fill);
                GlyphInstance emoji;
                emoji.position = {0, 30};
                // Reaches from 30 to 50. A colour glyph is marked with 1 like the fill, not with
                // the 2 of primary ink.
                emoji.size = {20, 20};
                c.color.push_back(emoji);
            },
            {0, 1, 1, 0}},
        // Only the edges between rows: nothing above the first, nothing below the last.
        {"beyond the grid",
            [](Crossings& c) {
                OverlayInstance fill;
                fill.rectMin = {0, -10};
                fill.rectMax = {10, 70};
                c.boxFills.push_back(fill);
            },
            {0, 1, 1, 0}},
        {"a row height of 0",
            [](Crossings& c) {
                c.rowHeight = 0;
                // Without a height no border can be placed, so the flags come back untouched,
                // glyph marks included.
                c.flags = {2, 3, 1, 0};
                c.glyph(1, 24);
            },
            {2, 3, 1, 0}},
        // Glyph-ink marks are recomputed; the marks the walk made stay.
        {"earlier marks",
            [](Crossings& c) {
                c.flags = {2, 3, 1, 0};
                // The slot has no ink, so bit 2 is cleared and not set again: 2 becomes 0, 3
                // becomes 1, 1 stays.
                c.slotInk[0] = {0, 0, 0, 0};
                c.glyph(1, 24);
            },
            {0, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        Crossings crossings;
        c.setUp(crossings);
        EXPECT_EQ(crossings.mark(), c.flags) << c.name;
    }
}

TEST(InkCrossingsTest, TheBuilderMarksTheRowsOfItsFrame)
{
    FrameFixture frame({U"g", U"x", U"y"});
    frame.inputs.gridOrigin = {0, 4};
    Pen curly = defaultPen;
    PenFields::underlineStyle.set(curly.decoration, 3);
    frame.withPen(1, 0, 1, curly);
    frame.inputs.cellMetrics.underlinePosition = 3;
    // Filled with set bits so that a flag the build fails to write shows up.
    frame.lists.rowInk.assign(4, 0xFF);
    buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    // The curly line of row 1 reaches into row 2; glyph ink stays in its rows.
    EXPECT_EQ(frame.lists.rowInk, (Bytes {0, 0, 1, 0}));

    // Ink that fills g's slot hangs two pixels below its row.
    frame.glyphs.setSlotInk(0, {0, 0, 12, 24});
    buildCellInstances(frame.inputs, frame.glyphs.backend(), frame.buffers());
    EXPECT_EQ(frame.lists.rowInk, (Bytes {0, 2, 1, 0}));
}

} // namespace
} // namespace Halcyrune::Rendering
