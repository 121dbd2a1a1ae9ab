/*
 * Checks the records written to instance lists: what appending does when a list is full or has no
 * storage, whether the attributes described for a pipeline fit the record they read, and how
 * dumpInstances turns lists into text. Buffers and counts belong together: the buffers say where
 * records go and how many fit, the counts how many were asked for, and the dump needs both to tell
 * written records from lost ones.
 */
#include "rendering/InstanceRecords.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "rendering/FrameFixture.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::dumpInstances;

// The x range tells the records apart, so one written twice or out of order changes the dump.
OverlayInstance fill(float x0, float x1)
{
    OverlayInstance record;
    record.rectMin = {x0, 0};
    record.rectMax = {x1, 20};
    record.color = {0.5f, 0.25f, 0, 1};
    return record;
}

TEST(InstanceRecordsTest, AppendsCountPastTheCapacityAndWriteOnlyBelowIt)
{
    std::vector<OverlayInstance> storage(2);
    const struct {
        const char* name;
        InstanceList<OverlayInstance> list;
        std::uint64_t written;
    } cases[] = {
        {"room for two", {storage.data(), 2}, 2},
        {"capacity 0", {storage.data(), 0}, 0},
        {"no storage", {nullptr, 5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the storage, so records of the case before must not pass for written
        // ones.
        std::fill(storage.begin(), storage.end(), OverlayInstance {});
        InstanceBuffers buffers;
        buffers.backdropFills = c.list;
        InstanceCounts counts;
        for (int i = 0; i < 5; ++i)
            appendInstance(buffers.backdropFills, counts.backdropFills, fill(float(i), float(i + 1)));
        // The count runs on past the capacity and so tells how much room was needed.
        EXPECT_EQ(counts.backdropFills, 5u);
        std::vector<std::string> expected;
        for (std::uint64_t i = 0; i < c.written; ++i)
            expected.push_back("backdropFills " + Testing::describe(fill(float(i), float(i + 1))));
        // With room for two, five appends leave two record lines and "+3 unwritten"; without room
        // the line says +5.
        expected.push_back("backdropFills +" + std::to_string(5 - c.written) + " unwritten");
        EXPECT_EQ(dumpInstances(buffers, counts), expected);
        // A list counts as supplied only with both a pointer and a capacity above 0.
        EXPECT_EQ(c.list.supplied(), c.written > 0);
    }
}

// Every attribute a pipeline reads lies inside the record, no two overlap and no location repeats, so a
// record edit that moves a field breaks the build or this test rather than the shaders.
template <typename Record, std::size_t N>
void expectSoundLayout(const std::array<InstanceAttribute, N>& attributes, const char* name)
{
    SCOPED_TRACE(name);
    std::set<std::uint32_t> locations;
    std::vector<bool> used(sizeof(Record), false);
    for (const InstanceAttribute& attribute : attributes) {
        EXPECT_TRUE(locations.insert(attribute.location).second) << "location " << attribute.location;
        // Has to stop here, as the loop below would index past `used`. An attribute is made of
        // 4-byte floats: offset 16 with 4 floats ends at 32, which a 32-byte record still holds.
        ASSERT_LE(attribute.offset + 4 * attribute.floats, sizeof(Record)) << "location " << attribute.location;
        for (std::uint32_t byte = attribute.offset; byte < attribute.offset + 4 * attribute.floats; ++byte) {
            EXPECT_FALSE(used[byte]) << "location " << attribute.location << " overlaps at byte " << byte;
            used[byte] = true;
        }
    }
}

TEST(InstanceRecordsTest, PipelineLayoutsStayInsideTheirRecords)
{
    expectSoundLayout<CellInstance>(InstanceLayouts::cell, "cell");
    expectSoundLayout<GlyphInstance>(InstanceLayouts::glyph, "glyph");
    expectSoundLayout<DecorationInstance>(InstanceLayouts::decoration, "decoration");
    expectSoundLayout<OverlayInstance>(InstanceLayouts::overlay, "overlay");
    // Two pipelines read OverlayInstance with layouts of their own, so a change to the record has
    // to suit both.
    expectSoundLayout<OverlayInstance>(InstanceLayouts::boxFill, "box fill");
    // The decoration pipeline reads every byte after the band corners as nine vec4.
    std::uint32_t floats = 0;
    for (const InstanceAttribute& attribute : InstanceLayouts::decoration)
        floats += attribute.floats;
    // As no attributes overlap or leave the record, a sum equal to its size means that no byte
    // goes unread.
    EXPECT_EQ(floats * 4, sizeof(DecorationInstance));
}

TEST(InstanceRecordsTest, DumpListsRecordsInDrawingOrderWithSitesAndTails)
{
    std::vector<CellInstance> cells(4);
    std::vector<GlyphInstance> glyphs(4);
    std::vector<DecorationInstance> decorations(4);
    InstanceBuffers buffers;
    buffers.cells = {cells.data(), cells.size()};
    buffers.primaryGlyphs = {glyphs.data(), glyphs.size()};
    buffers.decorations = {decorations.data(), decorations.size()};
    InstanceCounts counts;

    CellInstance cell;
    cell.column = 1;
    cell.widthInCells = 2;
    cell.backgroundColor = {0, 0, 0, 1};
    cell.coverageColor = {1, 1, 1, 1};
    cell.coverageOrigin = {12, 24};
    cell.coverageEnd = {22, 44};
    GlyphInstance glyph;
    glyph.position = {11, 2};
    glyph.size = {10, 20};
    glyph.inkColor = {1, 1, 1, -1};
    glyph.atlasOrigin = {1, 2};
    glyph.atlasEnd = {11, 22};
    DecorationInstance underline;
    underline.bandMin = {0, 17};
    underline.bandMax = {10, 18};
    underline.color = {1, 0, 0, 1};
    underline.style = float(DecorationKind::wavy);
    underline.period = 8;
    underline.thickness = 1;

    // Appended in the reverse of the order expected below: the dump goes by list, not by time of
    // writing.
    appendInstance(buffers.decorations, counts.decorations, underline);
    counts.decorationSites.insert(DecorationSite::curlyUnderline);
    // Two sites give two bits, 0x8 and 0x400, together 0x408.
    counts.decorationSites.insert(DecorationSite::frameLeft);
    appendInstance(buffers.primaryGlyphs, counts.primaryGlyphs, glyph);
    appendInstance(buffers.cells, counts.cells, cell);
    counts.tails.primaryGlyphs = 1;

    // Fields not set above, such as the cell's row and the glyph's ground, print their defaults.
    EXPECT_EQ(dumpInstances(buffers, counts), (std::vector<std::string> {
        "cells column 1 row 0 width 2 bg (0,0,0,1) coverage (1,1,1,1) (12,24)-(22,44)",
        "primaryGlyphs at (11,2) size (10,20) ink (1,1,1,-1) ground (0,0,0,0) uv (1,2)-(11,22)",
        "decorations band (0,17)-(10,18) color (1,0,0,1) style 3 period 8 thickness 1",
        "sites 0x408",
        "tail primaryGlyphs 1",
    }));
}

} // namespace
} // namespace Halcyrune::Rendering
