#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "rendering/LetterLayout.h"

namespace Halcyrune::Rendering {
namespace {

constexpr double letterCellWidth = 10;

// A proportional face of a few letters: "fi" is a ligature, "W" is wide, "i" and "l" narrow, and a cluster
// of a letter with a combining mark (U+0301) is one glyph. Counts calls and can be told to misbehave.
struct FakeFace {
    int calls = 0;
    std::vector<std::u32string> texts;
    std::vector<std::uint32_t> weights;
    std::int32_t answerOverride = -1; // answered instead of the glyph count when not negative
    bool advancesBackwards = false;

    static std::int32_t shape(void* context, std::span<const std::uint32_t> text, FontFace, std::uint32_t weight,
        ProportionalShapedGlyph* glyphs, std::int32_t capacity)
    {
        auto& face = *static_cast<FakeFace*>(context);
        ++face.calls;
        face.texts.emplace_back(text.begin(), text.end());
        face.weights.push_back(weight);
        std::int32_t count = 0;
        for (std::size_t i = 0; i < text.size() && count < capacity; ++i) {
            const std::uint32_t c = text[i];
            if (c == 0x301)
                continue; // drawn with the letter before it
            const auto cluster = std::uint16_t(i);
            float advance = c == 'W' ? 14 : (c == 'i' || c == 'l') ? 4 : 8;
            if (c == 'f' && i + 1 < text.size() && text[i + 1] == 'i') {
                advance = 9;
                ++i;
            }
            glyphs[count++] = {c, face.advancesBackwards ? -advance : advance, 0, 0, cluster};
        }
        return face.answerOverride >= 0 ? face.answerOverride : count;
    }
};

// A row of letters, one cell per character, each with its own code point.
struct Row {
    std::vector<LetterCell> cells;
    std::vector<std::uint32_t> text;

    explicit Row(std::u32string_view letters)
    {
        for (char32_t c : letters) {
            cells.push_back({LetterKind::letter, FontFace::regular, 0, 0, std::uint32_t(text.size()), 1, 1});
            text.push_back(c);
        }
    }
};

std::vector<LetterExtent> layout(const Row& row, FakeFace* face, double scale = 1, bool* shaped = nullptr)
{
    std::vector<LetterExtent> extents(row.cells.size(), LetterExtent {-1, -1});
    LetterLayoutScratch scratch;
    const bool answer = layoutRowLetters(
        row.cells, row.text, letterCellWidth, scale, face ? &FakeFace::shape : nullptr, face, scratch, extents);
    if (shaped != nullptr)
        *shaped = answer;
    return extents;
}

// Extents as (x, width) pairs, for comparison and failure messages.
std::vector<std::pair<float, float>> pairs(const std::vector<LetterExtent>& extents)
{
    std::vector<std::pair<float, float>> out;
    for (const LetterExtent& extent : extents)
        out.emplace_back(extent.x, extent.width);
    return out;
}

using Pairs = std::vector<std::pair<float, float>>;

TEST(LetterLayoutTest, LettersTakeTheirShapedWidths)
{
    struct Case {
        const char* label;
        std::u32string_view letters;
        double scale;
        Pairs expected;
    };
    const Case cases[] = {
        {"plain letters", U"aWi", 1, {{0, 8}, {8, 14}, {22, 4}}},
        {"scaled", U"aWi", 2, {{0, 16}, {16, 28}, {44, 8}}},
        {"a scale of 0 counts as 1", U"ai", 0, {{0, 8}, {8, 4}}},
        // The first cell takes the whole ligature; the second sits at its right edge without width.
        {"a ligature", U"afia", 1, {{0, 8}, {8, 9}, {17, 0}, {17, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFace face;
        bool shaped = false;
        EXPECT_EQ(pairs(layout(Row(c.letters), &face, c.scale, &shaped)), c.expected);
        EXPECT_TRUE(shaped);
        EXPECT_EQ(face.calls, 1);
    }

    // A cell of several code points owns every glyph they give.
    Row cluster(U"ab");
    cluster.text = {'a', 'e', 0x301, 'l'};
    cluster.cells[1].textLength = 2;
    cluster.cells.push_back({LetterKind::letter, FontFace::regular, 0, 0, 3, 1, 1});
    FakeFace face;
    EXPECT_EQ(pairs(layout(cluster, &face)), (Pairs {{0, 8}, {8, 8}, {16, 4}}));
    EXPECT_EQ(face.texts, std::vector<std::u32string> {U"ae\u0301l"});
}

TEST(LetterLayoutTest, RunsSplitByFaceWeightAndRunId)
{
    Row row(U"aaWWii");
    row.cells[2].face = FontFace::bold;
    row.cells[3].face = FontFace::bold;
    row.cells[4].weight = 3;
    row.cells[5].weight = 3;
    row.cells[5].runId = 1;
    FakeFace face;
    EXPECT_EQ(pairs(layout(row, &face)), (Pairs {{0, 8}, {8, 8}, {16, 14}, {30, 14}, {44, 4}, {48, 4}}));
    EXPECT_EQ(face.texts, (std::vector<std::u32string> {U"aa", U"WW", U"i", U"i"}));
    EXPECT_EQ(face.weights, (std::vector<std::uint32_t> {0, 0, 3, 3}));
}

TEST(LetterLayoutTest, RunsThatCannotBeShapedKeepTheGrid)
{
    const Pairs grid {{0, 10}, {10, 10}, {20, 10}};
    struct Case {
        const char* label;
        std::int32_t answer;
        int emptyCell; // a cell without code points, or -1
        int cellBeyondText; // a cell whose code points lie beyond the text, or -1
        bool backwards;
    };
    const Case cases[] = {
        {"no glyphs", 0, -1, -1, false},
        {"more glyphs than room", 8, -1, -1, false},
        {"a cell without code points", -1, 1, -1, false},
        {"code points beyond the text", -1, -1, 2, false},
        {"no advance forward", -1, -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Row row(U"aWi");
        if (c.emptyCell >= 0)
            row.cells[std::size_t(c.emptyCell)].textLength = 0;
        if (c.cellBeyondText >= 0)
            row.cells[std::size_t(c.cellBeyondText)].textOffset = 3;
        FakeFace face;
        face.answerOverride = c.answer;
        face.advancesBackwards = c.backwards;
        bool shaped = true;
        EXPECT_EQ(pairs(layout(row, &face, 1, &shaped)), grid);
        EXPECT_FALSE(shaped);
    }

    // Without a shaping function letters keep the grid too, at the row's scale.
    bool shaped = true;
    EXPECT_EQ(pairs(layout(Row(U"aW"), nullptr, 1.5, &shaped)), (Pairs {{0, 15}, {15, 15}}));
    EXPECT_FALSE(shaped);
}

TEST(LetterLayoutTest, SpanningLettersShareTheirWidthWithTheirColumns)
{
    const auto cellOf = [](LetterKind kind, float widthFactor = 1) {
        LetterCell cell;
        cell.kind = kind;
        cell.widthFactor = widthFactor;
        return cell;
    };
    struct Case {
        const char* label;
        std::vector<LetterCell> cells;
        double scale;
        Pairs expected;
    };
    const Case cases[] = {
        {"factor 2 with one continuation",
            {cellOf(LetterKind::spanning, 2), cellOf(LetterKind::continuation), cellOf(LetterKind::fixedWidth)}, 1,
            {{0, 20}, {10, 10}, {20, 10}}},
        // The row's scale widens fixed cells but not spanning letters, which carry their own factor.
        {"factor 3 with two continuations, scaled",
            {cellOf(LetterKind::spanning, 3), cellOf(LetterKind::continuation), cellOf(LetterKind::continuation),
                cellOf(LetterKind::fixedWidth)},
            2, {{0, 30}, {10, 10}, {20, 10}, {30, 20}}},
        {"a factor of 0 counts as 1", {cellOf(LetterKind::spanning, 0), cellOf(LetterKind::fixedWidth)}, 1,
            {{0, 10}, {10, 10}}},
        {"a continuation after no spanning letter",
            {cellOf(LetterKind::continuation), cellOf(LetterKind(7)), cellOf(LetterKind::letter)}, 1,
            {{0, 10}, {10, 10}, {20, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<LetterExtent> extents(c.cells.size());
        LetterLayoutScratch scratch;
        EXPECT_FALSE(layoutRowLetters(c.cells, {}, letterCellWidth, c.scale, nullptr, nullptr, scratch, extents));
        EXPECT_EQ(pairs(extents), c.expected);
    }

    // Only the columns both spans hold are laid out.
    std::vector<LetterExtent> extents(1, LetterExtent {-1, -1});
    LetterLayoutScratch scratch;
    const std::vector<LetterCell> cells(3, cellOf(LetterKind::fixedWidth));
    layoutRowLetters(cells, {}, letterCellWidth, 1, nullptr, nullptr, scratch, extents);
    EXPECT_EQ(pairs(extents), (Pairs {{0, 10}}));
}

TEST(LetterLayoutTest, PositionsMapBackToColumns)
{
    // A ligature's second column has no width of its own.
    const std::vector<LetterExtent> row {{0, 8}, {8, 9}, {17, 0}, {17, 8}};
    struct Case {
        double x;
        int column;
        double inCells;
    };
    const Case cases[] = {
        {-5, 0, 0}, // before the row: clamped
        {0, 0, 0}, {4, 0, 0.5}, {8, 1, 1}, {12.5, 1, 1.5}, {17, 3, 3}, // the zero-width column is passed over
        {21, 3, 3.5}, {100, 3, 4}, // beyond the last edge: the column count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(letterColumnAt(row, c.x), c.column);
        EXPECT_DOUBLE_EQ(letterXInCells(row, c.x), c.inCells);
    }

    EXPECT_EQ(letterColumnAt({}, 3), 0);
    EXPECT_EQ(letterXInCells({}, 3), 0);
    const std::vector<LetterExtent> noWidths {{0, 0}, {0, -1}};
    EXPECT_EQ(letterColumnAt(noWidths, 3), 0);
    EXPECT_EQ(letterXInCells(noWidths, 3), 0);
    EXPECT_EQ(letterXInCells(row, std::numeric_limits<double>::quiet_NaN()), 3);
}

} // namespace
} // namespace Halcyrune::Rendering
