#include "rendering/SkipInk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::describe;
using Testing::FrameFixture;
using VT::Attribute;

// The fixture's frame with skip-ink on: a 10 × 20 cell, the underline at 17 to 18, taps 1.5 texels apart.
struct SkipInkFrame : FrameFixture {
    explicit SkipInkFrame(std::initializer_list<std::u32string_view> rows)
        : FrameFixture(rows)
    {
        CellMetrics& metrics = inputs.cellMetrics;
        metrics.baseline = 15;
        metrics.underlinePosition = 2;
        metrics.underlineLift = 0;
        metrics.skipInkEnabled = 1;
        metrics.skipInkRadius = 1.5f;
    }

    FrameFixture& underline(int row, int column, int count)
    {
        return withPen(row, column, count, Testing::penWith(defaultColor, defaultColor, {Attribute::underline}));
    }
};

struct Built {
    InstanceCounts counts;
    std::vector<DecorationInstance> records;
    std::vector<std::string> rasterized; // the mono slots drawn, in order
};

Built build(FrameFixture& frame, const GlyphBackend& backend)
{
    frame.glyphs.takeCalls();
    Built built;
    built.counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    const std::uint64_t written = std::min<std::uint64_t>(built.counts.decorations, frame.lists.decorations.size());
    built.records.assign(frame.lists.decorations.begin(), frame.lists.decorations.begin() + std::ptrdiff_t(written));
    built.rasterized = frame.glyphs.callsOf("rasterizeIntoSlot");
    return built;
}

Built build(FrameFixture& frame)
{
    return build(frame, frame.glyphs.backend());
}

// Where the three sources of a record lie: the left edge of each one's clip, "-" for none.
std::string sourcesOf(const DecorationInstance& record)
{
    if (record.skipInk < 0.5f)
        return "no skip-ink";
    const auto edge = [](const Vec4& clip) { return clip.x < clip.z ? std::to_string(int(clip.x)) : "-"; };
    return edge(record.leftInkClip) + " " + edge(record.inkClip) + " " + edge(record.rightInkClip);
}

TEST(SkipInkTest, TapDiscFollowsTheRadius)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float radius;
        float rasterScale;
        SkipInkTapShape shape;
    } cases[] = {
        {1.5f, 1, {2, {1.5f, 0.75f}}},
        {1.5f, 2, {2, {0.75f, 0.375f}}},
        {1.5f, 0, {2, {1.5f, 0.75f}}}, // an unset raster scale counts as 1
        {0.25f, 1, {1, {0.25f, 0.125f}}},
        {20, 1, {8, {20, 10}}},
        // Unusable radii sample one tap.
        {0, 1, {1, {0, 0}}},
        {-2, 1, {1, {0, 0}}},
        {infinity, 1, {1, {0, 0}}},
        {std::nanf(""), 1, {1, {0, 0}}},
        {std::numeric_limits<float>::denorm_min(), 1, {1, {0, 0}}},
    };
    for (const auto& c : cases) {
        CellMetrics metrics;
        metrics.skipInkRadius = c.radius;
        metrics.glyphRasterScale = c.rasterScale;
        EXPECT_EQ(skipInkTapShape(metrics), c.shape) << c.radius << " at scale " << c.rasterScale;
    }
}

TEST(SkipInkTest, WalkingRightFetchesOnlyTheNewNeighbour)
{
    SkipInkState state;
    std::vector<int> fetched;
    const auto fetch = [&](std::int32_t column) {
        fetched.push_back(column);
        SkipInkTap tap;
        tap.present = 1;
        tap.sheetRect.x = float(column);
        return tap;
    };
    const struct {
        std::int32_t row;
        std::int32_t column;
        std::vector<int> fetched;
    } steps[] = {
        {0, 0, {-1, 0, 1}}, {0, 1, {2}}, {0, 2, {3}}, {0, 4, {3, 4, 5}}, // a column skipped
        {1, 5, {4, 5, 6}}, // a new row
        {1, 5, {4, 5, 6}}, // the same column again
        {1, 4, {3, 4, 5}}, // walking left
    };
    for (const auto& step : steps) {
        fetched.clear();
        const SkipInkTaps& taps = advanceSkipInkTaps(state, step.row, step.column, fetch);
        EXPECT_EQ(fetched, step.fetched) << step.row << "," << step.column;
        EXPECT_EQ(taps.left.sheetRect.x, float(step.column - 1));
        EXPECT_EQ(taps.current.sheetRect.x, float(step.column));
        EXPECT_EQ(taps.right.sheetRect.x, float(step.column + 1));
    }
}

TEST(SkipInkTest, UnderlinesCarryTheInkOfTheirColumnAndItsNeighbours)
{
    // 'g' takes slot 0: its glyph box is (1, 2) to (11, 22) in the slot at (0, 0) to (12, 24); the band
    // covers 0.85 to 0.9 of the row, so the ink rows are 19 to 20.
    SkipInkFrame frame({U"gx"});
    frame.underline(0, 0, 1);
    Built built = build(frame);
    ASSERT_EQ(built.records.size(), 1u);
    EXPECT_EQ(describe(built.records[0]),
        "band (0,17)-(10,18) color (0.752941,0.752941,0.752941,1) style 0 period 10 thickness 1 skipInk ink "
        "(1,19,11,20) clip (0,0,12,24) step (1.5,0.75) radius 2 sheets 0 left (0,0,0,0) (0,0,0,0) right "
        "(13,23,19,20) (12,0,24,24)");

    // Each column's line knows its neighbours; the neighbour's glyph is drawn by the tap that needs it
    // first, and the walk's own glyph step then finds it.
    SkipInkFrame row({U"abc  g"});
    row.underline(0, 0, 6);
    built = build(row);
    std::vector<std::string> sources;
    for (const DecorationInstance& record : built.records)
        sources.push_back(sourcesOf(record));
    EXPECT_EQ(sources, (std::vector<std::string> {"- 0 12", "0 12 24", "12 24 -", "24 - -", "- - 36", "- 36 -"}));
    ASSERT_EQ(built.rasterized.size(), 4u);
    EXPECT_EQ(built.rasterized[1], "rasterizeIntoSlot U+0062 face 0 style 0 slot 1 -> true");

    // A space under a descender to its right is cut by the neighbour's ink alone.
    SkipInkFrame before({U" g"});
    before.underline(0, 0, 1);
    built = build(before);
    ASSERT_EQ(built.records.size(), 1u);
    EXPECT_EQ(built.records[0].inkRect, (Vec4 {}));
    EXPECT_EQ(built.records[0].rightInkRect, (Vec4 {1, 11, 19, 20}));
}

TEST(SkipInkTest, OnlyUnderlinesAreCut)
{
    const struct {
        const char* name;
        void (*setUp)(SkipInkFrame&);
        std::vector<std::string> sources;
    } cases[] = {
        {"strike-through and overline",
            [](SkipInkFrame& frame) {
                frame.withPen(
                    0, 0, 1, Testing::penWith(defaultColor, defaultColor, {Attribute::strike, Attribute::overline}));
            },
            {"no skip-ink", "no skip-ink"}},
        {"ideogram underlines",
            [](SkipInkFrame& frame) { PenFields::ideogram.set(frame.cell(0, 0).pen.decoration, 2); },
            {"- 0 -", "- 0 -"}},
        {"skip-ink off",
            [](SkipInkFrame& frame) {
                frame.underline(0, 0, 1);
                frame.inputs.cellMetrics.skipInkEnabled = 0;
            },
            {"no skip-ink"}},
        // A cluster is cut by the ink of its first character, drawn in a slot of its own beside the
        // cluster's glyph.
        {"a cluster's base",
            [](SkipInkFrame& frame) {
                frame.underline(0, 0, 1);
                frame.withCluster(0, 0, {U'g', 0x301});
            },
            {"- 12 -"}},
    };
    for (const auto& c : cases) {
        SkipInkFrame frame({U"x"});
        c.setUp(frame);
        std::vector<std::string> sources;
        for (const DecorationInstance& record : build(frame).records)
            sources.push_back(sourcesOf(record));
        EXPECT_EQ(sources, c.sources) << c.name;
    }

    // A mono atlas without slots of the walk's own gives no taps.
    SkipInkFrame frame({U"gx"});
    frame.underline(0, 0, 2);
    GlyphBackend backend = frame.glyphs.backend();
    static MonoAtlasBinding (*binding)(void*) = nullptr;
    binding = backend.monoAtlasBinding;
    backend.monoAtlasBinding = [](void* context) {
        MonoAtlasBinding cacheless = binding(context);
        cacheless.cache = nullptr;
        return cacheless;
    };
    const Built built = build(frame, backend);
    ASSERT_EQ(built.records.size(), 2u);
    for (const DecorationInstance& record : built.records)
        EXPECT_EQ(sourcesOf(record), "no skip-ink");
}

TEST(SkipInkTest, AnUnusableRadiusSamplesOneTap)
{
    SkipInkFrame frame({U"g"});
    frame.underline(0, 0, 1);
    frame.inputs.cellMetrics.skipInkRadius = 0;
    const Built built = build(frame);
    ASSERT_EQ(built.records.size(), 1u);
    EXPECT_EQ(built.records[0].tapRadius, 1);
    EXPECT_EQ(built.records[0].tapStep, (Vec2 {}));
}

TEST(SkipInkTest, WideCharactersOnTheWideSlotAreUnderlinedColumnByColumn)
{
    const struct {
        const char* name;
        bool wideSlot;
        LineAttribute lineAttribute;
        std::vector<std::string> bands;
    } cases[] = {
        // The second column's piece sees the 'x' beyond it.
        {"wide slot", true, LineAttribute::single, {"(0,17)-(10,18) no skip-ink", "(10,17)-(20,18) - - 0"}},
        {"coverage of the background", false, LineAttribute::single, {"(0,17)-(20,18) no skip-ink"}},
        {"double-width line", true, LineAttribute::doubleWidth, {"(0,17)-(30,18) no skip-ink"}},
    };
    for (const auto& c : cases) {
        SkipInkFrame frame({U"\u4E2D x"});
        frame.underline(0, 0, 2);
        frame.cell(0, 0).pen.flags.insert(Attribute::multicellLead);
        frame.cell(0, 1).pen.flags.insert(Attribute::multicellContinuation);
        frame.cell(0, 1).codePoint = 0;
        frame.withLineAttribute(0, c.lineAttribute);
        if (c.wideSlot) {
            frame.inputs.slotGeometry.wideSlotWidth = 22;
            frame.inputs.slotGeometry.wideSlotHeight = 24;
        }
        std::vector<std::string> bands;
        for (const DecorationInstance& record : build(frame).records) {
            char band[64];
            std::snprintf(band, sizeof band, "(%g,%g)-(%g,%g) ", double(record.bandMin.x), double(record.bandMin.y),
                double(record.bandMax.x), double(record.bandMax.y));
            bands.push_back(band + sourcesOf(record));
        }
        EXPECT_EQ(bands, c.bands) << c.name;
    }
}

TEST(SkipInkTest, ANeighbourThatFailsToDrawLeavesNoKeyBehind)
{
    // The tap of the 'x' beside the underlined 'g' asks for its glyph first and the drawing fails. Its key
    // must not stay on the slot: the 'x' cell then draws its glyph afresh rather than whatever the slot
    // held.
    SkipInkFrame frame({U"gx"});
    frame.underline(0, 0, 1);
    frame.glyphs.failRasterizingOnce(U'x');
    const Built built = build(frame);
    ASSERT_EQ(built.rasterized.size(), 3u);
    EXPECT_EQ(built.rasterized[1].rfind("rasterizeIntoSlot U+0078 ", 0), 0u);
    EXPECT_NE(built.rasterized[1].find("false"), std::string::npos);
    EXPECT_EQ(built.rasterized[2].rfind("rasterizeIntoSlot U+0078 ", 0), 0u);
    EXPECT_NE(built.rasterized[2].find("-> true"), std::string::npos);
    EXPECT_EQ(built.counts.primaryGlyphs, 2u);
    ASSERT_EQ(built.records.size(), 1u);
    EXPECT_EQ(sourcesOf(built.records[0]), "- 0 -");
}

TEST(SkipInkTest, TapsOfCellsWithoutAMonoGlyph)
{
    SkipInkFrame frame({U"a bcde"});
    frame.cell(0, 2).pen.flags.insert(Attribute::conceal);
    frame.cell(0, 3).pen.flags.insert(Attribute::multicellLead);
    frame.cell(0, 4).pen.flags.insert(Attribute::multicellContinuation);
    frame.cell(0, 5).pen.flags.insert(Attribute::emojiPresentation);
    const GlyphBackend backend = frame.glyphs.backend();
    const MonoAtlasBinding binding = backend.monoAtlasBinding(backend.context);
    frame.glyphs.takeCalls();
    for (std::int32_t column : {-1, 1, 2, 3, 4, 5, 6})
        EXPECT_FALSE(resolveSkipInkTap(frame.inputs, backend, binding, 0, column, 0, nullptr).present) << column;
    EXPECT_TRUE(frame.glyphs.calls().empty());

    const SkipInkTap tap = resolveSkipInkTap(frame.inputs, backend, binding, 0, 0, 0, nullptr);
    EXPECT_EQ(tap, (SkipInkTap {{1, 2, 11, 22}, {0, 0, 12, 24}, 1, SkipInkSheet::primaryAtlas}));
}

TEST(SkipInkTest, LetterLayoutTapsCoverTheLetter)
{
    SkipInkFrame frame({U"gx"});
    frame.inputs.subpixelPhases = 4;
    const GlyphBackend backend = frame.glyphs.fullBackend();
    const MonoAtlasBinding binding = backend.monoAtlasBinding(backend.context);
    // The first letter sits a quarter pixel in (phase 1); the second so near the next pixel that it is
    // drawn on it, a tenth of a pixel early.
    const LetterExtent extents[] = {{0.25f, 9}, {10.9f, 9}};
    frame.glyphs.takeCalls();
    const auto near = [](const Vec4& a, const Vec4& b) {
        return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f
            && std::fabs(a.w - b.w) < 1e-4f;
    };
    EXPECT_TRUE(
        near(resolveSkipInkTap(frame.inputs, backend, binding, 0, 0, 0, extents).sheetRect, {1.25f, 2, 10.25f, 22}));
    EXPECT_TRUE(
        near(resolveSkipInkTap(frame.inputs, backend, binding, 0, 1, 0, extents).sheetRect, {12.9f, 2, 21.9f, 22}));
    EXPECT_EQ(frame.glyphs.callsOf("rasterizeIntoSlot"),
        (std::vector<std::string> {"rasterizeIntoSlot U+0067 face 0 style 1 slot 0 -> true",
            "rasterizeIntoSlot U+0078 face 0 style 0 slot 1 -> true"}));

    // A wide character's tap is the wide slot the walk drew it in, as far as its lead letter reaches.
    SkipInkFrame wide({U"\u4E2D "});
    wide.cell(0, 0).pen.flags.insert(Attribute::multicellLead);
    wide.cell(0, 1).pen.flags.insert(Attribute::multicellContinuation);
    const GlyphBackend wideBackend = wide.glyphs.fullBackend();
    build(wide, wideBackend);
    const WideAtlasBinding wideBinding = wideBackend.wideAtlasBinding(wideBackend.context);
    const LetterExtent wideExtents[] = {{0, 10}, {10, 10}};
    wide.glyphs.takeCalls();
    EXPECT_EQ(wideSkipInkTap(wide.inputs, wideBackend, wideBinding, 1, 0, 0, 0, wideExtents),
        (SkipInkTap {{0, 0, 10, 24}, {0, 0, 22, 24}, 1, SkipInkSheet::wideAtlas}));
    EXPECT_TRUE(wide.glyphs.callsOf("rasterizeIntoWideSlot").empty()) << "the walk's glyph is found";
    EXPECT_FALSE(wideSkipInkTap(wide.inputs, wideBackend, wideBinding, 1, 0, 0, 1, wideExtents).present);
    EXPECT_FALSE(wideSkipInkTap(wide.inputs, wideBackend, wideBinding, 1, 0, 0, 0, nullptr).present);
    EXPECT_FALSE(wideSkipInkTap(wide.inputs, wide.glyphs.backend(), wideBinding, 1, 0, 0, 0, wideExtents).present)
        << "a backend that does not draw into wide slots";
}

} // namespace
} // namespace Halcyrune::Rendering
