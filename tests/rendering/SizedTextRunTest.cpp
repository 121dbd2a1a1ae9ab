#include "rendering/SizedTextRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rendering/FrameFixture.h"
#include "rendering/PatternRasterizer.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeGlyphBackend;
using Testing::FrameFixture;
using Testing::PatternRasterizer;

// A record's place and atlas rectangle, without its colours.
std::string placeOf(const GlyphInstance& record)
{
    const std::string text = Testing::describe(record);
    return text.substr(0, text.find(" ink ")) + text.substr(text.find(" uv "));
}

template <typename List> std::vector<std::string> placesOf(const List& list, std::uint64_t count)
{
    std::vector<std::string> places;
    for (std::uint64_t i = 0; i < count && i < list.capacity; ++i)
        places.push_back(placeOf(list.records[i]));
    return places;
}

TextSizeSpec sizeSpec(std::uint8_t scale, std::uint8_t width, std::uint8_t numerator = 0, std::uint8_t denominator = 0,
    std::uint8_t verticalAlign = 0, std::uint8_t horizontalAlign = 0)
{
    TextSizeSpec sizeRecord;
    sizeRecord.scale = scale;
    sizeRecord.width = width;
    sizeRecord.numerator = numerator;
    sizeRecord.denominator = denominator;
    sizeRecord.verticalAlign = verticalAlign;
    sizeRecord.horizontalAlign = horizontalAlign;
    sizeRecord.textRun = 1;
    return sizeRecord;
}

// A run of `text` anchored at the first cell of each of a block's rows: the walk hands over the anchor of
// the row it draws.
struct RunFrame : FrameFixture {
    explicit RunFrame(std::vector<std::uint32_t> text, int rows = 2)
        : FrameFixture({U"        ", U"        "})
    {
        for (int row = 0; row < rows; ++row) {
            cell(row, 0).codePoint = text.empty() ? 0 : text[0];
            PenFields::blockRow.set(cell(row, 0).pen.face, unsigned(row));
            withRunText(row, 0, text);
        }
    }

    InstanceCounts draw(const GlyphBackend& backend, const TextSizeSpec& sizeRecord, int row, float width)
    {
        SizedRun run;
        run.anchor = &cell(row, 0);
        run.sizeRecord = &sizeRecord;
        run.x = 0;
        run.y = float(row) * cellHeight;
        run.width = width;
        run.ink = {1, 1, 1, 1};
        InstanceCounts counts;
        emitSizedTextRun(inputs, backend, run, buffers(), counts);
        return counts;
    }
};

TEST(SizedTextRunTest, FractionsShrinkTheGlyphsAndAlignThemInTheBlock)
{
    const struct {
        const char* name;
        TextSizeSpec sizeRecord;
        float width;
        std::vector<std::string> row0;
        std::vector<std::string> row1;
    } cases[] = {
        // Half size in a block of two rows and four cells: each glyph half as high and half as far apart,
        // the pair centred across and down.
        {"half, centred", sizeSpec(2, 2, 1, 2, 2, 2), 40,
            {"at (10,10) size (10,10) uv (1,2)-(11,12)", "at (20,10) size (10,10) uv (13,2)-(23,12)"},
            {"at (10,20) size (10,10) uv (1,12)-(11,22)", "at (20,20) size (10,10) uv (13,12)-(23,22)"}},
        {"half, at the block's end", sizeSpec(2, 2, 1, 2, 1, 1), 40, {},
            {"at (20,20) size (10,20) uv (1,2)-(11,22)", "at (30,20) size (10,20) uv (13,2)-(23,22)"}},
        // A fraction of one or more is none: the glyphs fill the block, each row showing its half.
        {"three halves", sizeSpec(2, 2, 3, 2, 2, 2), 40,
            {"at (0,0) size (20,20) uv (1,2)-(11,12)", "at (20,0) size (20,20) uv (13,2)-(23,12)"},
            {"at (0,20) size (20,20) uv (1,12)-(11,22)", "at (20,20) size (20,20) uv (13,12)-(23,22)"}},
        // Without a width, every cluster advances by its own cells.
        {"no width", sizeSpec(1, 0), 20,
            {"at (0,0) size (10,20) uv (1,2)-(11,22)", "at (10,0) size (10,20) uv (13,2)-(23,22)"}, {}},
    };
    for (const auto& c : cases) {
        RunFrame frame({'a', 'b'});
        const GlyphBackend backend = frame.glyphs.backend();
        for (int row = 0; row < c.sizeRecord.scale; ++row) {
            const InstanceCounts counts = frame.draw(backend, c.sizeRecord, row, c.width);
            EXPECT_EQ(placesOf(frame.buffers().primaryGlyphs, counts.primaryGlyphs), row == 0 ? c.row0 : c.row1)
                << c.name << ", row " << row;
        }
    }
}

TEST(SizedTextRunTest, ClustersAreDrawnInColourByTheirSelectors)
{
    const struct {
        const char* name;
        std::vector<std::uint32_t> cluster;
        int colour; // records in the colour list
        int wide; // in the second atlas list
    } cases[] = {
        {"a keycap", {'1', 0xFE0F, 0x20E3}, 1, 0},
        {"a keycap without a selector", {'#', 0x20E3}, 1, 0},
        {"text selector last", {0x2764, 0xFE0F, 0xFE0E}, 0, 1},
        {"emoji selector last", {0x2764, 0xFE0E, 0xFE0F}, 1, 0},
        // No colour glyph: nothing at all rather than the text glyph of another look.
        {"a missing colour glyph", {0x1F600}, 0, 0},
    };
    for (const auto& c : cases) {
        PatternRasterizer pattern;
        FakeGlyphBackend glyphs(&pattern);
        glyphs.makeAbsent(0x1F600);
        std::vector<std::uint32_t> text = c.cluster;
        text.push_back('x');
        RunFrame frame(text, 1);
        const InstanceCounts counts = frame.draw(glyphs.fullBackend(), sizeSpec(1, 4), 0, 40);
        EXPECT_EQ(counts.colorGlyphs, std::uint64_t(c.colour)) << c.name;
        EXPECT_EQ(counts.secondAtlasGlyphs, std::uint64_t(c.wide)) << c.name;
        if (c.colour == 1) {
            EXPECT_EQ(placeOf(frame.lists.colorGlyphs[0]), "at (0,0) size (20,20) uv (0,0)-(20,20)") << c.name;
        }
        // Every cluster is two cells wide, drawn or not: the x comes after both.
        ASSERT_EQ(counts.primaryGlyphs, 1u) << c.name;
        EXPECT_EQ(placeOf(frame.lists.primaryGlyphs[0]).substr(0, 10), "at (20,0) ") << c.name;
    }
}

TEST(SizedTextRunTest, GlyphsAreCutToTheRunAndTheRow)
{
    // Two rows high, 12.5 pixels a cell: the wide character reaches past the run's right edge, the
    // character after it lies wholly beyond and is not even looked up.
    RunFrame frame({'a', 0x3042, 'b'});
    const InstanceCounts counts = frame.draw(frame.glyphs.backend(), sizeSpec(2, 2), 0, 25);
    EXPECT_EQ(placesOf(frame.buffers().primaryGlyphs, counts.primaryGlyphs),
        (std::vector<std::string> {"at (0,0) size (12.5,20) uv (1,2)-(11,12)"}));
    EXPECT_EQ(placesOf(frame.buffers().secondAtlasGlyphs, counts.secondAtlasGlyphs),
        (std::vector<std::string> {"at (12.5,0) size (12.5,20) uv (0,0)-(11,12)"}));
    EXPECT_TRUE(frame.glyphs.callsOf("glyph").size() == 1 && frame.glyphs.callsOf("wideGlyph").size() == 1)
        << frame.glyphs.calls().size();
}

TEST(SizedTextRunTest, RunsWithoutReadableTextDrawNothing)
{
    const struct {
        const char* name;
        int answer; // the resolver's count, or 0 for none at all
        bool resolver;
    } cases[] = {
        {"no resolver", 0, false},
        {"no text", 0, true},
        {"a failure", -1, true},
        {"too long to read", runTextCapacity + 1, true},
    };
    const ClusterResolver answering = [](const Cell&, std::span<std::uint32_t> codePoints, const void* context) {
        codePoints[0] = 'a';
        return *static_cast<const int*>(context);
    };
    for (const auto& c : cases) {
        RunFrame frame({'a'}, 1);
        frame.inputs.clusterResolverContext = &c.answer;
        frame.inputs.clusterResolver = c.resolver ? answering : nullptr;
        const InstanceCounts counts = frame.draw(frame.glyphs.backend(), sizeSpec(1, 1), 0, 10);
        EXPECT_EQ(counts, InstanceCounts {}) << c.name;
        EXPECT_TRUE(frame.glyphs.calls().empty()) << c.name;
    }
}

} // namespace
} // namespace Halcyrune::Rendering
