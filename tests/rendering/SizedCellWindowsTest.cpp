#include "rendering/SizedCellWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"
#include "rendering/GlyphSlotCache.h"
#include "rendering/PatternRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeGlyphBackend;
using Testing::FrameFixture;
using Testing::PatternRasterizer;
using Testing::WalkFrame;

// A record's place and atlas rectangle, without its colours.
std::string windowPlaceOf(const GlyphInstance& record)
{
    const std::string text = Testing::describe(record);
    return text.substr(0, text.find(" ink ")) + text.substr(text.find(" uv "));
}

std::vector<std::string> placesOf(const InstanceList<GlyphInstance>& list, std::uint64_t count)
{
    std::vector<std::string> places;
    for (std::uint64_t i = 0; i < count && i < list.capacity; ++i)
        places.push_back(windowPlaceOf(list.records[i]));
    return places;
}

// The tile words of the calls to one member that hold `part`, in order.
std::vector<std::string> tilesOf(
    const std::vector<std::string>& calls, const std::string& member, const std::string& part = "")
{
    std::vector<std::string> tiles;
    for (const std::string& call : calls) {
        const std::size_t at = call.find("tile ");
        if (call.rfind(member + " ", 0) == 0 && at != std::string::npos && call.find(part) != std::string::npos)
            tiles.push_back(call.substr(at + 5, call.find(' ', at + 5) - at - 5));
    }
    return tiles;
}

TextSizeSpec windowSizeSpec(std::uint8_t scale, std::uint8_t width, std::uint8_t numerator = 0, std::uint8_t denominator = 0,
    std::uint8_t verticalAlign = 0, std::uint8_t horizontalAlign = 0)
{
    TextSizeSpec sizeRecord;
    sizeRecord.scale = scale;
    sizeRecord.width = width;
    sizeRecord.numerator = numerator;
    sizeRecord.denominator = denominator;
    sizeRecord.verticalAlign = verticalAlign;
    sizeRecord.horizontalAlign = horizontalAlign;
    return sizeRecord;
}

// A glyph of the cell's own, far from every window the fake hands out.
constexpr AtlasGlyph ownGlyph {100, 40, 110, 60, 1, 0, {}};

// The cell at (row, column) of a sized block as the walk describes it: the block `blockCells` wide, the
// glyph as wide as the block, the cell's own glyph `ownGlyph`.
SizedCell sizedCellAt(FrameFixture& frame, int row, int column, float blockCells, bool wideLead = false)
{
    const Cell& cell = frame.cell(row, column);
    SizedCell sized;
    sized.glyph = {.cell = &cell, .column = column, .row = row, .ink = {1, 1, 1, 1}};
    sized.background = {0, 0, 0, 1};
    sized.sizeRecord = frame.textSizes.specOf(PenFields::textSizeSlot.get(cell.pen.sizing));
    const SizedBlockPlace place {row, column, int(PenFields::blockRow.get(cell.pen.face)), blockCells, 1,
        LineAttribute::single};
    sized.block = sizedBlockGeometry(frame.inputs, *sized.sizeRecord, place);
    sized.entry = std::uint64_t(column);
    sized.wideLead = wideLead;
    sized.glyphCells = blockCells;
    sized.drawnCells = blockCells;
    sized.coverage = ownGlyph;
    return sized;
}

// A 2 × 2 block of 'A' at scale 2 in the top left corner of a 4 × 2 grid.
struct BlockFrame : FrameFixture {
    explicit BlockFrame(const TextSizeSpec& sizeRecord = windowSizeSpec(2, 1))
        : FrameFixture({U"A   ", U"    "})
    {
        withTextSize(0, 0, 2, 2, sizeRecord);
    }
};

TEST(SizedCellWindowsTest, ABlocksTilesAreFetchedOncePerBuild)
{
    BlockFrame frame;
    WalkFrame walk(frame, frame.glyphs.backend());
    for (int build = 0; build < 2; ++build) {
        for (int row = 0; row < 2; ++row) {
            SizedCell cell = sizedCellAt(frame, row, 0, 2);
            cell.routes.sizedTile = true;
            frame.glyphs.takeCalls();
            // Windows of another kind for the same cell, as for its background, keep their own entry.
            sizedWindowsOfCell(walk.context(), cell);
            sizedGlyphTilesOfCell(walk.context(), cell);
            // The first row fetches every tile of the glyph at twice the size; the second finds them.
            const std::vector<std::string> expected = row == 0
                ? std::vector<std::string> {"0x1000002", "0x1010002", "0x1000102", "0x1010102"}
                : std::vector<std::string> {};
            EXPECT_EQ(tilesOf(frame.glyphs.takeCalls(), "sizedWindowGlyph", " pass 1 "), expected)
                << "build " << build << ", row " << row;
        }
        // Each row draws its own row of tiles, padded where the tiles border the glyph's outside (the
        // background's four windows took the first four slots).
        EXPECT_EQ(placesOf(frame.buffers().primaryGlyphs, walk.counts.primaryGlyphs),
            (std::vector<std::string> {
                "at (-1,0) size (11,20) uv (48,2)-(59,22)",
                "at (10,0) size (11,20) uv (61,2)-(72,22)",
                "at (-1,20) size (11,20) uv (72,2)-(83,22)",
                "at (10,20) size (11,20) uv (85,2)-(96,22)",
            }))
            << "build " << build;
        walk.nextBuild();
    }
}

TEST(SizedCellWindowsTest, AMissingTileLeavesTheCacheAsItWasAndTheBlockWithoutTiles)
{
    BlockFrame frame;
    frame.glyphs.dropWindow(U'A', 1, 1);
    WalkFrame walk(frame, frame.glyphs.backend());
    const SizedBlockWindows& windows = walk.context().scratch.sizedBlocks;
    const std::uint64_t fetched = windows.glyphs.size();
    for (int row = 0; row < 2; ++row) {
        SizedCell cell = sizedCellAt(frame, row, 0, 2);
        cell.routes.sizedTile = true;
        frame.glyphs.takeCalls();
        sizedGlyphTilesOfCell(walk.context(), cell);
        EXPECT_EQ(tilesOf(frame.glyphs.takeCalls(), "sizedWindowGlyph").size(), row == 0 ? 4u : 0u)
            << "the second row does not try again";
        EXPECT_EQ(windows.glyphs.size(), fetched);
        EXPECT_EQ(frame.glyphs.monoCache().assignmentLogLength(), 0) << "the three slots are given back";
    }
    const auto keys = frame.glyphs.monoCache().hashKeys();
    EXPECT_EQ(
        std::count_if(keys.begin(), keys.end(), [](std::uint64_t key) { return key != GlyphSlotCache::emptyKey; }), 0);
    // Both rows draw their part of the cell's own glyph stretched over the block instead.
    EXPECT_EQ(placesOf(frame.buffers().primaryGlyphs, walk.counts.primaryGlyphs),
        (std::vector<std::string> {
            "at (0,0) size (20,20) uv (100,40)-(110,50)",
            "at (0,20) size (20,20) uv (100,50)-(110,60)",
        }));
}

TEST(SizedCellWindowsTest, ScaledGlyphsFallBackToOneQuad)
{
    const struct {
        const char* name;
        TextSizeSpec sizeRecord;
        float blockCells;
        bool windows; // the backend has sizedWindowGlyph
        bool softFont;
        std::string record; // on the block's first row
    } cases[] = {
        {"no windows", windowSizeSpec(2, 1), 2, false, false, "at (0,0) size (20,20) uv (100,40)-(110,50)"},
        // More than fourteen tiles across: 2 × 4 cells of scale 2 need sixteen.
        {"too many tiles", windowSizeSpec(2, 8), 16, true, false, "at (0,0) size (160,20) uv (100,40)-(110,50)"},
        {"a soft-font character", windowSizeSpec(2, 1), 2, true, true, "at (0,0) size (20,20) uv (100,40)-(110,50)"},
        // Half size, centred: the quad of half the block's size in its middle, cut to the row.
        {"a fraction", windowSizeSpec(2, 1, 1, 2, 2, 2), 2, false, false, "at (5,10) size (10,10) uv (100,40)-(110,50)"},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"A               ", U"                "});
        frame.withTextSize(0, 0, int(c.blockCells), 2, c.sizeRecord);
        GlyphBackend backend = frame.glyphs.backend();
        if (!c.windows)
            backend.sizedWindowGlyph = nullptr;
        WalkFrame walk(frame, backend);
        SizedCell cell = sizedCellAt(frame, 0, 0, c.blockCells);
        cell.horizontalScale = c.blockCells / float(c.sizeRecord.scale);
        cell.softFont = c.softFont;
        cell.routes.sizedTile = true;
        sizedGlyphTilesOfCell(walk.context(), cell);
        EXPECT_EQ(
            placesOf(frame.buffers().primaryGlyphs, walk.counts.primaryGlyphs), std::vector<std::string> {c.record})
            << c.name;
    }
}

TEST(SizedCellWindowsTest, DoubleSlotQuadsGoToTheSizedGlyphList)
{
    BlockFrame frame;
    frame.inputs.slotGeometry.doubleSlotWidth = 24;
    frame.inputs.slotGeometry.doubleSlotHeight = 48;
    GlyphBackend backend = frame.glyphs.backend();
    backend.sizedWindowGlyph = nullptr;
    WalkFrame walk(frame, backend);
    SizedCell cell = sizedCellAt(frame, 1, 0, 2);
    cell.routes = {.sizedTile = true, .doubleSlotQuad = true};
    sizedGlyphTilesOfCell(walk.context(), cell);
    // The double slot at the block's origin, less its padding, cut to the second row.
    EXPECT_EQ(placesOf(frame.buffers().sizedGlyphs, walk.counts.sizedGlyphs),
        (std::vector<std::string> {"at (-2,20) size (24,20) uv (100,50)-(110,58.3333)"}));
    EXPECT_EQ(walk.counts.primaryGlyphs, 0u);
}

// A wide character at scale 2: a block of four cells and two rows, its glyph from the second atlas.
struct WideBlockFrame : FrameFixture {
    WideBlockFrame()
        : FrameFixture({U"\u3042     ", U"      "})
    {
        withTextSize(0, 0, 4, 2, windowSizeSpec(2, 2));
        inputs.slotGeometry.wideSlotWidth = 22;
        inputs.slotGeometry.wideSlotHeight = 24;
    }
};

TEST(SizedCellWindowsTest, WideGlyphsOfABlockComeAsTilesOfTheirMaster)
{
    WideBlockFrame frame;
    WalkFrame walk(frame, frame.glyphs.backend());
    SizedCell cell = sizedCellAt(frame, 0, 0, 4, true);
    cell.routes = {.wideTile = true, .wideSlot = true};
    sizedGlyphTilesOfCell(walk.context(), cell);
    // Two windows a side, each word naming its window's row in byte 1 and its column in byte 2.
    EXPECT_EQ(tilesOf(frame.glyphs.calls(), "sizedMasterGlyph"),
        (std::vector<std::string> {"0x1000002", "0x1010002", "0x1000102", "0x1010102"}));
    EXPECT_EQ(placesOf(frame.buffers().secondAtlasGlyphs, walk.counts.secondAtlasGlyphs),
        (std::vector<std::string> {
            "at (-1,0) size (21,20) uv (1,4)-(22,24)",
            "at (20,0) size (21,20) uv (14,4)-(35,24)",
        }));

    // Without the wide slot the glyph is one quad over the whole block, cut to the row.
    cell.routes.wideSlot = false;
    walk.nextBuild();
    sizedGlyphTilesOfCell(walk.context(), cell);
    EXPECT_EQ(placesOf(frame.buffers().secondAtlasGlyphs, walk.counts.secondAtlasGlyphs),
        (std::vector<std::string> {"at (0,0) size (40,20) uv (100,40)-(110,50)"}));
}

TEST(SizedCellWindowsTest, WideCellsOfABlockDrawTheirOwnRowOfWindows)
{
    WideBlockFrame frame;
    WalkFrame walk(frame, frame.glyphs.backend());
    for (int row = 0; row < 2; ++row) {
        SizedCell cell = sizedCellAt(frame, row, 0, 4, true);
        cell.routes.wideSlot = true;
        sizedGlyphTilesOfCell(walk.context(), cell);
    }
    EXPECT_EQ(tilesOf(frame.glyphs.calls(), "sizedMasterGlyph"),
        (std::vector<std::string> {"0x1000002", "0x1010002", "0x1000102", "0x1010102"}));
    // The windows of the master's inner height are stretched to the slot's; the first row is padded above,
    // the last below, and nothing is cut.
    EXPECT_EQ(placesOf(frame.buffers().secondAtlasGlyphs, walk.counts.secondAtlasGlyphs),
        (std::vector<std::string> {
            "at (-1,-2) size (21,22) uv (1,2)-(22,20)",
            "at (20,-2) size (21,22) uv (14,2)-(35,20)",
            "at (-1,20) size (21,22) uv (25,4)-(46,22)",
            "at (20,20) size (21,22) uv (38,4)-(59,22)",
        }));
}

TEST(SizedCellWindowsTest, WideSlotQuadsShowTheRowsSliceOfTheGlyph)
{
    WideBlockFrame frame;
    GlyphBackend backend = frame.glyphs.backend();
    backend.sizedMasterGlyph = nullptr;
    WalkFrame walk(frame, backend);
    SizedCell cell = sizedCellAt(frame, 1, 0, 4, true);
    cell.routes.wideSlot = true;
    cell.coverage = {100, 50, 122, 62, 1, 0, {}};
    cell.sliceTopPad = 0;
    sizedGlyphTilesOfCell(walk.context(), cell);
    // Twice the wide slot across, the slice twice its height down.
    EXPECT_EQ(placesOf(frame.buffers().secondAtlasGlyphs, walk.counts.secondAtlasGlyphs),
        (std::vector<std::string> {"at (-2,20) size (44,24) uv (100,50)-(122,62)"}));
}

TEST(SizedCellWindowsTest, BlockCellsBakeTheirRowOfWindowsIntoTheirBackgrounds)
{
    BlockFrame frame;
    WalkFrame walk(frame, frame.glyphs.backend());
    for (int row = 0; row < 2; ++row)
        sizedWindowsOfCell(walk.context(), sizedCellAt(frame, row, 0, 2));
    // Each row fetches its own rows of the glyph: the first both, the second its own.
    EXPECT_EQ(tilesOf(frame.glyphs.calls(), "sizedWindowGlyph"),
        (std::vector<std::string> {"0x1000001000002", "0x1000001010002", "0x1000001000102", "0x1000001010102",
            "0x1000001000102", "0x1000001010102"}));
    EXPECT_EQ(frame.dump(walk.counts),
        (std::vector<std::string> {
            "cells column 0 row 0 width 1 bg (0,0,0,1) coverage (1,1,1,1) (1,2)-(11,22)",
            "cells column 1 row 0 width 1 bg (0,0,0,1) coverage (1,1,1,1) (13,2)-(23,22)",
            "cells column 0 row 1 width 1 bg (0,0,0,1) coverage (1,1,1,1) (25,2)-(35,22)",
            "cells column 1 row 1 width 1 bg (0,0,0,1) coverage (1,1,1,1) (37,2)-(47,22)",
        }));
}

TEST(SizedCellWindowsTest, BlockCellsWithoutWindowsSliceTheirOwnGlyph)
{
    const struct {
        const char* name;
        std::uint32_t ablation;
        bool windows;
        bool wideLead;
        bool hidden;
        std::vector<std::string> records;
    } cases[] = {
        {"no backgrounds", Ablate::cellBackgrounds, true, false, false, {}},
        {"no windows", 0, false, false, false,
            {"column 0 row 0 width 1 bg (0,0,0,1) coverage (1,1,1,1) (100,40)-(105,60)",
                "column 1 row 0 width 1 bg (0,0,0,1) coverage (1,1,1,1) (105,40)-(110,60)"}},
        {"hidden", 0, true, false, true,
            {"column 0 row 0 width 1 bg (0,0,0,1)", "column 1 row 0 width 1 bg (0,0,0,1)"}},
        // A wide character's windows are two cells wide; its records stay within its block.
        {"a wide character", 0, false, true, false,
            {"column 0 row 0 width 2 bg (0,0,0,1) coverage (1,1,1,1) (100,40)-(105,60)",
                "column 2 row 0 width 2 bg (0,0,0,1) coverage (1,1,1,1) (105,40)-(110,60)"}},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"A      ", U"       "});
        frame.withTextSize(0, 0, c.wideLead ? 4 : 2, 2, windowSizeSpec(2, c.wideLead ? 2 : 1));
        GlyphBackend backend = frame.glyphs.backend();
        if (!c.windows) {
            backend.sizedWindowGlyph = nullptr;
            backend.sizedMasterGlyph = nullptr;
        }
        WalkFrame walk(frame, backend);
        walk.context().ablation = c.ablation;
        SizedCell cell = sizedCellAt(frame, 0, 0, c.wideLead ? 4 : 2, c.wideLead);
        cell.hidesGlyph = c.hidden;
        sizedWindowsOfCell(walk.context(), cell);
        std::vector<std::string> records;
        for (const std::string& line : frame.dump(walk.counts))
            records.push_back(line.substr(std::string("cells ").size()));
        EXPECT_EQ(records, c.records) << c.name;
        if (c.ablation != 0) {
            EXPECT_TRUE(frame.glyphs.callsOf("sizedWindowGlyph").empty()) << c.name;
        }
    }
}

TEST(SizedCellWindowsTest, DoubleLineBlockCellsFetchDoubleWidthWindows)
{
    BlockFrame frame;
    frame.withLineAttribute(0, LineAttribute::doubleWidth);
    WalkFrame walk(frame, frame.glyphs.backend());
    SizedCell cell = sizedCellAt(frame, 0, 0, 2);
    cell.glyph.rowScale = 2;
    cell.glyph.lineAttribute = LineAttribute::doubleWidth;
    cell.drawnCells = 4;
    sizedWindowsOfCell(walk.context(), cell);
    // Cells of double width: the stretch byte 2, and the coverage byte.
    const std::vector<std::string> tiles = tilesOf(frame.glyphs.calls(), "sizedWindowGlyph");
    ASSERT_EQ(tiles.size(), 8u);
    EXPECT_EQ(tiles[0], "0x1000002000002");
    EXPECT_EQ(walk.counts.cells, 4u);

    // A wide character on such a line has no windows of its own.
    frame.glyphs.takeCalls();
    walk.nextBuild();
    cell.wideLead = true;
    sizedWindowsOfCell(walk.context(), cell);
    EXPECT_TRUE(frame.glyphs.callsOf("sizedWindowGlyph").empty() && frame.glyphs.callsOf("sizedMasterGlyph").empty());
    EXPECT_EQ(walk.counts.cells, 2u);
}

// A colour glyph in a block of up to four rows, four cells wide unless told otherwise, drawn from a
// 20-texel tile.
struct ColourBlockFrame : FrameFixture {
    explicit ColourBlockFrame(const TextSizeSpec& sizeRecord, int width = 4)
        : FrameFixture({U"\U0001F600       ", U"        ", U"        ", U"        "})
        , glyphs(&pattern)
    {
        withTextSize(0, 0, width, std::min(int(sizeRecord.scale), rows()), sizeRecord);
    }

    SizedCell cellAt(int row, float cells)
    {
        SizedCell cell = sizedCellAt(*this, row, 0, cells);
        cell.coverage = {0, 0, 20, 20, 1, 0, {}};
        cell.text = {&emoji, 1};
        return cell;
    }

    std::vector<std::string> drawRow(WalkFrame& walk, int row, float cells)
    {
        const std::uint64_t before = walk.counts.colorGlyphs;
        sizedColorTilesOfCell(walk.context(), cellAt(row, cells));
        std::vector<std::string> places = placesOf(buffers().colorGlyphs, walk.counts.colorGlyphs);
        places.erase(places.begin(), places.begin() + std::ptrdiff_t(before));
        return places;
    }

    PatternRasterizer pattern;
    FakeGlyphBackend glyphs;
    std::uint32_t emoji = 0x1F600;
};

TEST(SizedCellWindowsTest, HalfSizeColourGlyphsAreOneAlignedQuad)
{
    const struct {
        const char* name;
        std::uint8_t align; // both ways
        std::vector<std::string> row0;
        std::vector<std::string> row1;
    } cases[] = {
        {"at the start", 0, {"at (0,0) size (20,20) uv (0,0)-(20,20)"}, {}},
        {"centred", 2, {"at (10,10) size (20,10) uv (0,0)-(20,10)"}, {"at (10,20) size (20,10) uv (0,10)-(20,20)"}},
        {"at the end", 1, {}, {"at (20,20) size (20,20) uv (0,0)-(20,20)"}},
    };
    for (const auto& c : cases) {
        ColourBlockFrame frame(windowSizeSpec(2, 2, 1, 2, c.align, c.align));
        WalkFrame walk(frame, frame.glyphs.fullBackend());
        EXPECT_EQ(frame.drawRow(walk, 0, 4), c.row0) << c.name;
        EXPECT_EQ(frame.drawRow(walk, 1, 4), c.row1) << c.name;
        // Half of scale 2 is the glyph's own size: no tiles.
        EXPECT_TRUE(frame.glyphs.callsOf("sizedColorGlyph").empty()) << c.name;
    }
}

TEST(SizedCellWindowsTest, FractionalColourGlyphsAreTiles)
{
    // A third of scale 2: two thirds of a tile, one a side, its atlas rectangle cut alike.
    ColourBlockFrame frame(windowSizeSpec(2, 2, 1, 3));
    WalkFrame walk(frame, frame.glyphs.fullBackend());
    const std::vector<std::string> row0 = frame.drawRow(walk, 0, 4);
    ASSERT_EQ(row0.size(), 1u);
    EXPECT_EQ(row0[0].substr(0, row0[0].find(" uv ")), "at (0,0) size (13.3333,13.3333)");
    EXPECT_EQ(tilesOf(frame.glyphs.calls(), "sizedColorGlyph"), std::vector<std::string> {"0x30101000002"});
    EXPECT_NE(row0[0].find("-(13.3333,13.3333)"), std::string::npos) << row0[0];
    EXPECT_TRUE(frame.drawRow(walk, 1, 4).empty());

    // A narrow cell of scale 7 at six sevenths: the glyph's third row would need eighteen tiny tiles, so
    // the row draws its part of one quad instead.
    ColourBlockFrame narrow(windowSizeSpec(7, 1, 6, 7), 1);
    WalkFrame narrowWalk(narrow, narrow.glyphs.fullBackend());
    EXPECT_EQ(narrow.drawRow(narrowWalk, 2, 1),
        std::vector<std::string> {"at (0,56) size (8.57143,4) uv (0,0)-(20,9.33333)"});
    EXPECT_TRUE(narrow.glyphs.callsOf("sizedColorGlyph").empty());
}

// A backend whose double-size line halves come from the double slot: the top half of the slot for the
// line's top row, the bottom half for its bottom row.
void doubleSlotHalf(void*, std::uint32_t, FontFace, std::uint32_t, DoubleRegion region, AtlasGlyph* result)
{
    const float top = region == DoubleRegion::bottomHalf ? 24 : 0;
    *result = {100, top, 124, top + 24, 1, 0, {}};
}

TEST(SizedCellWindowsTest, DoubleLineHalvesFromTheBackendAreDoubleSlotQuads)
{
    FrameFixture frame({U"A", U"A"});
    frame.withLineAttribute(0, LineAttribute::doubleHeightTop)
        .withLineAttribute(1, LineAttribute::doubleHeightBottom);
    frame.inputs.slotGeometry.doubleSlotWidth = 24;
    frame.inputs.slotGeometry.doubleSlotHeight = 48;
    // A window 16 texels high: each half gives up the slot rows below it.
    frame.inputs.slotGeometry.windowHeightLimit = 16;
    GlyphBackend backend = frame.glyphs.backend();
    backend.doubleRegionGlyph = &doubleSlotHalf;
    InstanceCounts counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    EXPECT_EQ(placesOf(frame.buffers().sizedGlyphs, counts.sizedGlyphs),
        (std::vector<std::string> {
            "at (-2,-5) size (24,25) uv (100,0)-(124,20)",
            "at (-2,20) size (24,35) uv (100,20)-(124,48)",
        }));
    EXPECT_EQ(counts.primaryGlyphs, 0u);
    EXPECT_EQ(frame.dump(counts)[0].find(" coverage "), std::string::npos);

    // Without the list, the halves ride in the cells' backgrounds.
    frame.lists.sizedGlyphs.clear();
    counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    EXPECT_NE(frame.dump(counts)[0].find(" coverage "), std::string::npos);
}

} // namespace
} // namespace Halcyrune::Rendering
