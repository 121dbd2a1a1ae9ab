/*
 * Checks the fake glyph backend and the frame fixture that stand in for a real renderer in tests.
 * Backend calls go through the record of function pointers, with the record's own context as first
 * argument, and their effects are read back from the fake's call log, its slot ink and its slot
 * pictures. Slots are handed out in order of first use, so many expected positions depend on the
 * calls made earlier in the same test.
 */
#include "rendering/FrameFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Halcyrune::Rendering {
namespace {

using Testing::FakeGlyphBackend;
using Testing::FrameFixture;

// The result starts with a present value of 7, so a callback that returned without writing it
// would not compare equal to an empty AtlasGlyph. The tests for absent glyphs rely on that.
AtlasGlyph lookUp(const GlyphBackend& backend, std::uint32_t codePoint, FontFace face = FontFace::regular)
{
    AtlasGlyph glyph;
    glyph.present = 7; // every callback must write it
    backend.glyph(backend.context, codePoint, face, 0, 0, &glyph);
    return glyph;
}

TEST(FakeGlyphBackendTest, RequiredMembersAreTheFirstFour)
{
    FakeGlyphBackend fake;
    EXPECT_TRUE(hasRequiredMembers(fake.requiredBackend()));
    EXPECT_TRUE(hasRequiredMembers(fake.backend()));
    EXPECT_TRUE(hasRequiredMembers(fake.fullBackend()));
    EXPECT_FALSE(hasRequiredMembers(GlyphBackend {}));

    const GlyphBackend required = fake.requiredBackend();
    EXPECT_EQ(required.wideGlyph, nullptr);
    EXPECT_EQ(required.shapePrimaryRun, nullptr);
    const struct {
        const char* name;
        void (*drop)(GlyphBackend&);
    } drops[] = {
        {"beginFrame", [](GlyphBackend& b) { b.beginFrame = nullptr; }},
        {"glyph", [](GlyphBackend& b) { b.glyph = nullptr; }},
        {"monoAtlasBinding", [](GlyphBackend& b) { b.monoAtlasBinding = nullptr; }},
        {"rasterizeIntoSlot", [](GlyphBackend& b) { b.rasterizeIntoSlot = nullptr; }},
    };
    for (const auto& drop : drops) {
        // Each round starts from a new copy of the full record, so exactly one required member is
        // missing and no optional member can make up for it.
        GlyphBackend backend = fake.fullBackend();
        drop.drop(backend);
        EXPECT_FALSE(hasRequiredMembers(backend)) << drop.name;
    }
}

TEST(FakeGlyphBackendTest, OffersWhatTheProcessorRendererOffers)
{
    FakeGlyphBackend fake;
    const GlyphBackend backend = fake.backend();
    // The bitmap face has no colour glyphs, so no colour members; the wide, cluster and shaped slot paths
    // come only with the full record.
    EXPECT_EQ(backend.colorAtlasBinding, nullptr);
    EXPECT_EQ(backend.colorGlyph, nullptr);
    EXPECT_EQ(backend.wideAtlasBinding, nullptr);
    EXPECT_EQ(backend.rasterizeClusterIntoSlot, nullptr);
    EXPECT_NE(backend.wideGlyph, nullptr);
    EXPECT_NE(backend.sizedWindowGlyph, nullptr);
    EXPECT_NE(fake.fullBackend().wideAtlasBinding, nullptr);
    EXPECT_NE(fake.fullBackend().colorGlyph, nullptr);
    EXPECT_EQ(backend.primaryFacePitch, FontMetrics::FacePitch::fixed);

    backend.beginFrame(backend.context);
    const MonoAtlasBinding binding = backend.monoAtlasBinding(backend.context);
    EXPECT_EQ(binding.cache, &fake.monoCache());
    EXPECT_EQ(binding.sheetSelector, 1);
    EXPECT_EQ(binding.slotCount, 256);
    EXPECT_EQ(binding.geometry.columns, 16);
    EXPECT_EQ(binding.geometry.slotWidth, 12);
    EXPECT_EQ(binding.geometry.insetY, 2);
    EXPECT_EQ(binding.slotInk[0], unmeasuredSlotInk);
    // The log holds these two calls alone, in order: asking the fake for its records, as done
    // several times above, is not logged.
    EXPECT_EQ(fake.takeCalls(), (std::vector<std::string> {"beginFrame", "monoAtlasBinding"}));
}

TEST(FakeGlyphBackendTest, DrawsIntoTheWalksSlotsAndMeasuresTheirInk)
{
    FakeGlyphBackend fake;
    const GlyphBackend backend = fake.backend();
    const MonoAtlasBinding binding = backend.monoAtlasBinding(backend.context);
    bool fresh = false;
    // The key only has to be unused, as the drawing below goes by slot number. The slot must be
    // taken first, because rasterizeIntoSlot draws into a slot it is given.
    const int slot = binding.cache->slotForKey('A' << 8, &fresh);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(backend.rasterizeIntoSlot(backend.context, 'A', FontFace::bold, 3, slot));

    // The glyph is drawn in its 10 × 20 box at insets 1 and 2; the rest of the slot stays clear.
    const AtlasRect ink = binding.slotInk[slot];
    EXPECT_GE(ink.x0, 1);
    EXPECT_GE(ink.y0, 2);
    // The right and bottom edges are exclusive: 1 + 10 = 11 and 2 + 20 = 22.
    EXPECT_LE(ink.x1, 11);
    EXPECT_LE(ink.y1, 22);
    EXPECT_LT(ink.x0, ink.x1);
    EXPECT_LT(ink.y0, ink.y1);
    const std::string picture = fake.slotPicture(slot);
    EXPECT_NE(picture.find('#'), std::string::npos);
    // A picture row is 12 characters and a newline, 13 in all, so the first 26 characters are the
    // two inset rows above the glyph box.
    EXPECT_EQ(picture.substr(0, 2 * 13), std::string(12, '.') + '\n' + std::string(12, '.') + '\n');

    const int space = binding.cache->slotForKey(' ' << 8, &fresh);
    ASSERT_TRUE(backend.rasterizeIntoSlot(backend.context, ' ', FontFace::regular, 0, space));
    EXPECT_EQ(binding.slotInk[space], AtlasRect {});
    EXPECT_EQ(fake.callsOf("rasterizeIntoSlot"),
        (std::vector<std::string> {"rasterizeIntoSlot U+0041 face 1 style 3 slot 0 -> true",
            "rasterizeIntoSlot U+0020 face 0 style 0 slot 1 -> true"}));
}

TEST(FakeGlyphBackendTest, ScriptedFailuresAreLoggedWithCodePointAndSlot)
{
    FakeGlyphBackend fake;
    // The three scripts act at different points: a failed drawing happens after a slot was taken,
    // an absent glyph never gets one, and dropped windows concern sizedWindowGlyph.
    fake.failRasterizing('x');
    fake.makeAbsent('y');
    fake.dropWindows('z');
    const GlyphBackend backend = fake.backend();

    EXPECT_FALSE(backend.rasterizeIntoSlot(backend.context, 'x', FontFace::regular, 0, 7));
    EXPECT_EQ(fake.slotInk(7), unmeasuredSlotInk) << "a scripted failure leaves the slot untouched";

    const AtlasGlyph failed = lookUp(backend, 'x');
    EXPECT_EQ(failed, AtlasGlyph {});
    EXPECT_EQ(lookUp(backend, 'y'), AtlasGlyph {});
    AtlasGlyph window;
    // The tile made from 2, 0, 0, 1 is logged as 0x1000002, with the 2 in the lowest byte and the
    // final 1 at bit 24.
    backend.sizedWindowGlyph(
        backend.context, 'z', FontFace::regular, 0, 0, GlyphPass {}, SizedTile::make(2, 0, 0, 1), &window);
    EXPECT_EQ(window, AtlasGlyph {});

    EXPECT_EQ(fake.takeCalls(),
        (std::vector<std::string> {
            "rasterizeIntoSlot U+0078 face 0 style 0 slot 7 -> false (scripted failure)",
            "glyph U+0078 face 0 variant 0 style 0 -> slot 0 absent (scripted failure)",
            "glyph U+0079 face 0 variant 0 style 0 -> absent (scripted)",
            "sizedWindowGlyph U+007A face 0 variant 0 style 0 pass 0 tile 0x1000002 -> absent (scripted)",
        }));

    // The failed glyph's slot was given back: the next glyph takes it.
    const AtlasGlyph a = lookUp(backend, 'a');
    EXPECT_EQ(a, atlasGlyphAt(FakeGlyphBackend::monoGeometry.atlasRectForSlot(0)));
}

TEST(FakeGlyphBackendTest, CompleteGlyphsKeepTheirSlots)
{
    FakeGlyphBackend fake;
    const GlyphBackend backend = fake.fullBackend();
    const AtlasGlyph first = lookUp(backend, 'Q');
    EXPECT_EQ(first, (AtlasGlyph {1, 2, 11, 22, 1, 0, {}}));
    EXPECT_EQ(lookUp(backend, 'Q'), first);
    // Another face is another glyph and takes slot 1, which is why the cluster below lands in slot
    // 2.
    EXPECT_NE(lookUp(backend, 'Q', FontFace::italic), first);
    EXPECT_NE(fake.slotInk(0), AtlasRect {});

    const std::uint32_t cluster[] = {'e', 0x301, 0x302};
    AtlasGlyph clustered;
    backend.clusterGlyph(backend.context, std::span<const std::uint32_t>(cluster), FontFace::regular, 0, 0, &clustered);
    EXPECT_EQ(clustered, atlasGlyphAt(FakeGlyphBackend::monoGeometry.atlasRectForSlot(2)));

    AtlasGlyph wide;
    backend.wideGlyph(backend.context, 0x56FD, FontFace::regular, &wide);
    // The wide slot is 22 × 24: two cells of 10 with 1 on each side, and one of 20 with 2 above
    // and below.
    EXPECT_EQ(wide, (AtlasGlyph {0, 0, 22, 24, 1, 0, {}}));
    int inked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 22; ++x)
            inked += fake.wideTexel(x, y) != 0;
    EXPECT_GT(inked, 40);

    AtlasGlyph tile;
    backend.sizedWindowGlyph(
        backend.context, 'W', FontFace::regular, 0, 0, GlyphPass {}, SizedTile::make(2, 1, 0, 1), &tile);
    EXPECT_TRUE(tile.present);

    const std::vector<std::uint8_t> small(10);
    EXPECT_FALSE(backend.stageMonoCoverage(backend.context, 9, small));
    // One slot's coverage is 12 × 24 = 288 bytes, row after row; the 10 bytes above are too few
    // and are refused.
    std::vector<std::uint8_t> full(12 * 24, 0);
    // Index 5 × 12 + 6 = 66 is column 6 of row 5, so the measured ink is the single texel from
    // (6,5) to (7,6).
    full[5 * 12 + 6] = 200;
    EXPECT_TRUE(backend.stageMonoCoverage(backend.context, 9, full));
    EXPECT_EQ(fake.slotInk(9), (AtlasRect {6, 5, 7, 6}));
    EXPECT_FALSE(backend.stageMonoCoverage(backend.context, 256, full)) << "no such slot";
}

TEST(FrameFixtureTest, BuildsInputsFromTextRowsAndPens)
{
    // The longest row sets the width, here 3, and the cells lie row after row: row 1, column 2 is
    // cell 1 × 3 + 2 = 5.
    FrameFixture frame({U"ab", U"cde"});
    const Pen bold = Testing::penWith(1, 4, {VT::Attribute::bold});
    // The pen covers two cells from row 1, column 1, which are cells 4 and 5; cell 3 keeps the
    // default colours.
    frame.withPen(1, 1, 2, bold)
        .withLineAttribute(1, LineAttribute::doubleWidth)
        .withCluster(0, 1, {'b', 0x301, 0x302});

    const BuildInputs& inputs = frame.inputs;
    EXPECT_EQ(inputs.rows, 2);
    EXPECT_EQ(inputs.columns, 3);
    EXPECT_EQ(inputs.cells[0].codePoint, U'a');
    EXPECT_EQ(inputs.cells[2].codePoint, 0u) << "short rows end in blanks";
    EXPECT_EQ(inputs.cells[5].codePoint, U'e');
    EXPECT_TRUE(inputs.cells[5].pen.flags.contains(VT::Attribute::bold));
    EXPECT_EQ(inputs.cells[5].pen.background, 4);
    EXPECT_EQ(inputs.cells[3].pen.foreground, defaultColor);
    EXPECT_EQ(inputs.lineAttributes[1], LineAttribute::doubleWidth);

    std::uint32_t codePoints[16] = {};
    // The resolver writes the code points into the caller's span and returns their number; a cell
    // without a cluster gives 0, as the second call shows.
    EXPECT_EQ(
        inputs.clusterResolver(inputs.cells[1], std::span<std::uint32_t>(codePoints), inputs.clusterResolverContext),
        3);
    EXPECT_EQ(codePoints[2], 0x302u);
    // The second code point is also kept in the cell itself, even when the cluster has three.
    EXPECT_EQ(inputs.cells[1].extraCodePoint, 0x301u);
    EXPECT_EQ(
        inputs.clusterResolver(inputs.cells[0], std::span<std::uint32_t>(codePoints), inputs.clusterResolverContext),
        0);

    ASSERT_NE(inputs.palette, nullptr);
    EXPECT_EQ(inputs.palette->colors[1], (PaletteRGB {0xcdcd, 0, 0}));
    EXPECT_EQ(inputs.cellMetrics.cellWidth, 10);
    EXPECT_EQ(inputs.cellMetrics.cellHeight, 20);
    EXPECT_EQ(inputs.slotGeometry.padX, 1);
    EXPECT_EQ(inputs.slotGeometry.padY, 2);
    // The slot is the cell plus its padding on both sides: 10 + 2 × 1 = 12 and 20 + 2 × 2 = 24.
    EXPECT_EQ(inputs.slotGeometry.slotWidth, 12);
    EXPECT_EQ(inputs.slotGeometry.slotHeight, 24);
    EXPECT_EQ(inputs.slotGeometry.fallbackWindowWidth, 10);

    const InstanceBuffers buffers = frame.buffers();
    EXPECT_EQ(buffers.cells.capacity, 256u);
    EXPECT_EQ(buffers.rowInk.capacity, 3u);
    EXPECT_EQ(buffers.letterExtents.capacity, 6u);
    // The dump lists as many records as the counts say, so zero counts give an empty dump whatever
    // the buffers hold.
    EXPECT_TRUE(frame.dump(InstanceCounts {}).empty());
}

} // namespace
} // namespace Halcyrune::Rendering
