#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <unordered_map>
#include <vector>

#include "FakeGlyphSources.h"
#include "VulkanTestSupport.h"
#include "gpu/VulkanColorGlyphAtlas.h"
#include "gpu/VulkanGlyphAtlas.h"

using Halcyrune::Linux::monoAtlasGrid;
using Halcyrune::Linux::monoAtlasWantedRows;
using Halcyrune::Linux::monoClusterKey;
using Halcyrune::Linux::VulkanColorGlyphAtlas;
using Halcyrune::Linux::VulkanGlyphAtlas;
using Halcyrune::Rendering::AtlasGlyph;
using Halcyrune::Rendering::AtlasRect;
using Halcyrune::Rendering::FontFace;
using Halcyrune::Rendering::GlyphBackend;
using Halcyrune::Rendering::GlyphPass;
using Halcyrune::Rendering::SizedTile;
using Halcyrune::Rendering::unmeasuredSlotInk;
using VulkanTest::DotFace;
using VulkanTest::readBackImage;
using VulkanTest::SquareColorFace;
using VulkanTest::VulkanRendererTest;

namespace {

// A side length large enough for the smallest layout: with slots of 20 × 40, its 32 columns and
// 128 rows take 640 × 5120 pixels.
constexpr int roomyDevice = 16384;

// Goes through the entry table with its context pointer, the way a user of the backend does,
// rather than calling the atlas directly. A refused glyph is recognised by `present` being false.
AtlasGlyph glyphOf(const GlyphBackend& backend, uint32_t codePoint, uint32_t variant = 0, uint32_t style = 0)
{
    AtlasGlyph result;
    backend.glyph(backend.context, codePoint, FontFace::regular, variant, style, &result);
    return result;
}

AtlasGlyph wideGlyphOf(const GlyphBackend& backend, uint32_t codePoint)
{
    AtlasGlyph result;
    backend.wideGlyph(backend.context, codePoint, FontFace::regular, &result);
    return result;
}

// The code points are taken by value so that a braced list or a stored cluster can be passed
// alike; they stay alive for the length of the call.
AtlasGlyph clusterOf(const GlyphBackend& backend, std::vector<uint32_t> codePoints, uint32_t variant = 0)
{
    AtlasGlyph result;
    backend.clusterGlyph(backend.context, codePoints, FontFace::regular, variant, 0, &result);
    return result;
}

// The expected glyph for a rectangle given in atlas pixels, not in fractions of the atlas, so
// expectations can be worked out from slot numbers and margins.
AtlasGlyph placed(float x0, float y0, float x1, float y1) { return { x0, y0, x1, y1, 1, 0, {} }; }

// The slot's bytes, row after row.
std::vector<uint8_t> slotBytes(const VulkanGlyphAtlas& atlas, int slot)
{
    // Slots are numbered along the rows. With 20 columns of 20 × 46 slots, slot 21 starts at x =
    // 20 and y = 46.
    const int x = slot % int(atlas.columns()) * atlas.slotWidth();
    const int y = slot / int(atlas.columns()) * atlas.slotHeight();
    std::vector<uint8_t> bytes;
    for (int row = 0; row < atlas.slotHeight(); ++row) {
        // Neighbouring rows of a slot lie a whole atlas width apart, so the slot has to be
        // gathered row by row.
        const auto start = atlas.pixels().begin() + ptrdiff_t(y + row) * atlas.atlasWidth() + x;
        bytes.insert(bytes.end(), start, start + atlas.slotWidth());
    }
    return bytes;
}

// One nonzero byte is enough; an empty span has no ink.
bool anyInk(std::span<const uint8_t> bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte != 0; });
}

} // namespace

// Twice the requested slots are spread over 32 columns and rounded up, between 128 and 2048 rows.
// 2049 gives 4098 / 32, just over 128, so 129; 3000 gives 187.5, so 188; 40000 would give 2500 and
// is cut to 2048. Zero and negative requests get the minimum.
TEST(VulkanGlyphAtlasSizing, WantedRowsFollowTwiceTheScreenWithinTheSlotLimits)
{
    const struct {
        int requested;
        uint32_t rows;
    } cases[] = {
        { 0, 128 }, { -5, 128 }, { 1, 128 }, { 2048, 128 }, { 2049, 129 }, { 3000, 188 }, { 40000, 2048 },
        { 70000, 2048 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(monoAtlasWantedRows(c.requested), c.rows) << c.requested;
}

TEST(VulkanGlyphAtlasSizing, GridKeepsWithinTheDeviceAndSixteenBitSlotNumbers)
{
    // A 10 × 40 cell without overhang makes 20 × 40 slots: a double-width glyph must fit one.
    DotFace face(10, 40);
    // A side of 400 holds 20 columns and 10 rows. For 40000 slots, 16384 / 40 allows at most 409
    // rows; 161 columns of those would be 65,849 slots, past 65,536, while 407 rows make 65,527. A
    // side of 19 cannot hold even one 20-pixel slot, so the wanted 32 × 128 is reported as not
    // fitting.
    const struct {
        int maxDimension;
        int requested;
        uint32_t columns;
        uint32_t rows;
        bool fits;
    } cases[] = {
        { roomyDevice, 0, 32, 128, true },
        { 400, 0, 20, 10, true },
        { roomyDevice, 40000, 161, 407, true },
        { 19, 0, 32, 128, false },
    };
    for (const auto& c : cases) {
        VulkanGlyphAtlas atlas(10, 40, face, c.maxDimension, c.requested);
        const std::string label = std::to_string(c.maxDimension) + "/" + std::to_string(c.requested);
        EXPECT_EQ(atlas.slotWidth(), 20) << label;
        EXPECT_EQ(atlas.slotHeight(), 40) << label;
        EXPECT_EQ(atlas.columns(), c.columns) << label;
        EXPECT_EQ(atlas.rows(), c.rows) << label;
        EXPECT_EQ(atlas.fitsDevice(), c.fits) << label;
        if (c.fits) {
            EXPECT_EQ(atlas.slotCount(), int(c.columns * c.rows)) << label;
            EXPECT_EQ(atlas.atlasWidth(), int(20 * c.columns)) << label;
            EXPECT_EQ(atlas.atlasHeight(), int(40 * c.rows)) << label;
            EXPECT_EQ(atlas.pixels().size(), size_t(atlas.atlasWidth()) * size_t(atlas.atlasHeight())) << label;
            // With at least two places for each slot the hash table stays at most half full, even
            // when all slots are taken.
            EXPECT_GE(atlas.slotCache().hashCapacity(), 2 * atlas.slotCount()) << label;
        } else {
            // Never uploadable, so it holds nothing and hands out no slot.
            EXPECT_EQ(atlas.slotCount(), 0) << label;
            EXPECT_TRUE(atlas.pixels().empty()) << label;
            EXPECT_FALSE(glyphOf(atlas.glyphBackend(), 'A').present) << label;
            // The handles are null, so the refusal has to come before any of them is used.
            EXPECT_FALSE(atlas.create(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0, VK_NULL_HANDLE)) << label;
        }
    }
    // The free function takes the slot size, 20 × 40, not the cell size, and has to agree with the
    // atlas built from it above.
    EXPECT_EQ(monoAtlasGrid(20, 40, roomyDevice, 0).columns, 32u);
}

TEST(VulkanGlyphAtlasSizing, HoldsScreenUntilTheScreenWantsMoreSlots)
{
    DotFace face(10, 40);
    VulkanGlyphAtlas atlas(10, 40, face, roomyDevice, 0); // 4096 slots
    EXPECT_TRUE(atlas.holdsScreen(0, roomyDevice));
    // 2048 cells want exactly twice as many slots, 4096, which the atlas has. 3000 want 188 rows
    // of 32, 6016 slots, so the atlas reports itself too small.
    EXPECT_TRUE(atlas.holdsScreen(2048, roomyDevice));
    EXPECT_FALSE(atlas.holdsScreen(3000, roomyDevice));
    // Rebuilding could not help when the layout the screen wants does not fit the device.
    EXPECT_TRUE(atlas.holdsScreen(40000, 10));

    // This atlas was built for a side too small for one slot and has none. On a larger device a
    // rebuild would help, so it must not claim to hold even the smallest screen.
    VulkanGlyphAtlas unfit(10, 40, face, 19, 0);
    EXPECT_FALSE(unfit.holdsScreen(0, roomyDevice));
}

TEST(VulkanGlyphAtlasSizing, CellSizeComesRoundedFromTheRasterizerOrIsTheBuiltInFaces)
{
    // 9.6 rounds up to 10 and 19.4 down to 19. The ink width adds a margin on both sides, 10 + 2 ×
    // 2 = 14. The slot is 20 wide because a double-width glyph needs 2 × 10, which is more than
    // 14, and 19 + 2 × 3 = 25 high.
    DotFace face(9.6f, 19.4f, 2, 3);
    VulkanGlyphAtlas atlas(face, roomyDevice, 0);
    EXPECT_EQ(atlas.cellWidth(), 10);
    EXPECT_EQ(atlas.cellHeight(), 19);
    EXPECT_EQ(atlas.marginX(), 2);
    EXPECT_EQ(atlas.marginY(), 3);
    EXPECT_EQ(atlas.inkWidth(), 14);
    EXPECT_EQ(atlas.slotWidth(), 20);
    EXPECT_EQ(atlas.slotHeight(), 25);

    // Both sizes round to 0 and are raised to 1, since a cell without width or height would leave
    // slots of no size.
    DotFace tiny(0.2f, 0.0f);
    VulkanGlyphAtlas tinyAtlas(tiny, roomyDevice, 0);
    EXPECT_EQ(tinyAtlas.cellWidth(), 1);
    EXPECT_EQ(tinyAtlas.cellHeight(), 1);

    // No face is passed, so the built-in one has to supply both the cell and the glyph.
    VulkanGlyphAtlas builtIn(8, 16, roomyDevice, 0);
    const AtlasGlyph h = glyphOf(builtIn.glyphBackend(), 'H');
    ASSERT_TRUE(h.present);
    // The first glyph asked of a new atlas goes into slot 0.
    EXPECT_TRUE(anyInk(slotBytes(builtIn, 0)));
}

TEST(VulkanGlyphAtlasKeys, NarrowAndWideGlyphsAreDrawnAndPlacedByTheirKinds)
{
    // Cells of 10 × 40 with 2 × 3 margins: ink width 14, slots of 20 × 46, 20 columns within 400 pixels.
    DotFace face(10, 40, 2, 3);
    VulkanGlyphAtlas atlas(10, 40, face, 400, 0);
    ASSERT_EQ(atlas.columns(), 20u);
    const GlyphBackend backend = atlas.glyphBackend();

    // A narrow glyph is drawn 14 wide with its margins, but the rectangle returned is the 10 × 40
    // cell inside them, from (2, 3) to (12, 43).
    EXPECT_EQ(glyphOf(backend, 'A'), placed(2, 3, 12, 43));
    // Slot 1 starts at x = 20. A wide glyph takes the slot's full width without a side margin, so
    // only the upper and lower margins of 3 are cut off.
    EXPECT_EQ(wideGlyphOf(backend, 0x4E00), placed(20, 3, 40, 43));
    ASSERT_EQ(face.draws.size(), 2u);
    EXPECT_EQ(face.draws[0].width, 14);
    EXPECT_EQ(face.draws[1].width, 20);
    EXPECT_EQ(face.draws[1].height, 46);

    // Known keys are not drawn again; the phase in the style word and the variant make keys of their own.
    EXPECT_EQ(glyphOf(backend, 'A'), placed(2, 3, 12, 43));
    EXPECT_EQ(wideGlyphOf(backend, 0x4E00), placed(20, 3, 40, 43));
    EXPECT_EQ(face.draws.size(), 2u);
    // Slot 2 starts at x = 40 and the margin makes it 42; the variant in the next line takes slot
    // 3, at 60 + 2.
    EXPECT_EQ(glyphOf(backend, 'A', 0, 3), placed(42, 3, 52, 43));
    EXPECT_EQ(glyphOf(backend, 'A', 2, 0), placed(62, 3, 72, 43));

    // The 21st slot starts the second row.
    for (uint32_t codePoint = 'a'; codePoint < 'a' + 16; ++codePoint)
        ASSERT_TRUE(glyphOf(backend, codePoint).present);
    EXPECT_EQ(glyphOf(backend, 'Z'), placed(2, 49, 12, 89));
    EXPECT_EQ(wideGlyphOf(backend, 0x4E01), placed(20, 49, 40, 89));

    // The font-glyph entry shares the slot of the plain glyph drawn the same way.
    AtlasGlyph fontGlyph;
    backend.fontGlyph(backend.context, 'A', FontFace::regular, &fontGlyph);
    EXPECT_EQ(fontGlyph, placed(2, 3, 12, 43));
}

TEST(VulkanGlyphAtlasKeys, CollidingClustersAndClusterVariantsGetSlotsOfTheirOwn)
{
    // Two clusters of two code points whose keys collide, found among pseudo-random ones.
    using Cluster = std::vector<uint32_t>;
    // The seed is fixed and the generator's sequence is laid down by the standard library, so each
    // run tries the same clusters.
    std::minstd_rand random(1);
    std::unordered_map<uint32_t, Cluster> seen;
    std::optional<std::pair<Cluster, Cluster>> collision;
    // If the 32-bit keys are well spread, 200,000 clusters form about 20 billion pairs against 4.3
    // billion key values, so four or five collisions can be expected before the tries run out.
    for (int tries = 0; tries < 200000 && !collision; ++tries) {
        // The sum stays between 0x20 and 0x10FFFF, the last Unicode code point.
        const Cluster cluster { 0x20 + uint32_t(random() % 0x10FFE0), 0x20 + uint32_t(random() % 0x10FFE0) };
        // emplace keeps an entry already there, so `held` then points at the earlier cluster with
        // this key. The comparison below rules out the same cluster drawn twice, which is no
        // collision.
        const auto [held, fresh] = seen.emplace(monoClusterKey(cluster, FontFace::regular, 0), cluster);
        if (!fresh && held->second != cluster)
            collision = std::pair { held->second, cluster };
    }
    ASSERT_TRUE(collision);

    DotFace face(10, 20);
    VulkanGlyphAtlas atlas(10, 20, face, roomyDevice, 0);
    const GlyphBackend backend = atlas.glyphBackend();
    const AtlasGlyph first = clusterOf(backend, collision->first);
    const AtlasGlyph second = clusterOf(backend, collision->second);
    ASSERT_TRUE(first.present && second.present);
    // Equal keys must not mean equal slots: the lookup has to compare the clusters themselves.
    // Asking again afterwards shows that each is still found, although both share a key.
    EXPECT_NE(first, second);
    EXPECT_EQ(clusterOf(backend, collision->first), first);
    EXPECT_EQ(clusterOf(backend, collision->second), second);
    // Two clusters of two code points are four drawings, so the repeated lookups drew nothing. The
    // second cluster's drawings start at index 2.
    ASSERT_EQ(face.draws.size(), 4u);
    EXPECT_EQ(face.draws[2].codePoint, collision->second[0]);
    // Each slot holds its own cluster's coverage: the darker of its code points' fills.
    const auto coverageAt = [&](const AtlasGlyph& glyph) {
        // Texture coordinates are atlas pixels, so the glyph's upper left corner can be read
        // directly from the coverage.
        return atlas.pixels()[size_t(glyph.v0) * size_t(atlas.atlasWidth()) + size_t(glyph.u0)];
    };
    // The test face fills a glyph with the low byte of its code point, and the cluster keeps the
    // larger of the two: fills of 0xF3 and 0xA0 leave 0xF3.
    const auto darker = [](const Cluster& cluster) { return std::max(uint8_t(cluster[0]), uint8_t(cluster[1])); };
    EXPECT_EQ(coverageAt(first), darker(collision->first));
    EXPECT_EQ(coverageAt(second), darker(collision->second));

    // The variant is drawn with, so another variant of a cluster is another glyph.
    const AtlasGlyph heavier = clusterOf(backend, collision->first, 5);
    EXPECT_NE(heavier, first);
    // The new variant draws both code points again, which makes six, and passes its weight on to
    // the face. A cluster of normal width is drawn as wide as a narrow glyph, margins included.
    ASSERT_EQ(face.draws.size(), 6u);
    EXPECT_EQ(face.draws.back().weight, 5u);
    EXPECT_EQ(face.draws.back().width, atlas.inkWidth());
}

TEST(VulkanGlyphAtlasInk, BoxesFollowTheCoverageGrownByAPixel)
{
    // 4 × 16 cells without margins: slots of 8 × 16, so a glyph drawn 8 wide fills its slot.
    DotFace face(4, 16);
    // The pixels the face sets for each code point, as x and y within the slot. The space is drawn
    // successfully with none.
    face.dots['a'] = { { 3, 5 } };
    face.dots['b'] = { { 0, 0 } };
    face.dots['c'] = { { 7, 15 } };
    face.dots['d'] = { { 1, 2 }, { 6, 9 } };
    face.dots[' '] = {};
    VulkanGlyphAtlas atlas(4, 16, face, roomyDevice, 0);
    ASSERT_EQ(atlas.slotWidth(), 8);
    // Right and lower edges are exclusive. The dot at (3, 5) covers up to (4, 6), and a pixel more
    // on each side gives 2, 4, 5, 7. At the corners the box is cut to the slot, and two dots share
    // one box around both. Without ink the box is empty.
    const struct {
        uint32_t codePoint;
        AtlasRect ink;
    } cases[] = {
        { 'a', { 2, 4, 5, 7 } },
        { 'b', { 0, 0, 2, 2 } },
        { 'c', { 6, 14, 8, 16 } },
        { 'd', { 0, 1, 8, 11 } },
        { ' ', {} },
        { '?', {} }, // a failed drawing
    };
    int slot = 0;
    for (const auto& c : cases) {
        atlas.rasterizeInto(slot, 8, c.codePoint, FontFace::regular);
        EXPECT_EQ(atlas.inkBoxes()[size_t(slot)], c.ink) << char(c.codePoint);
        ++slot;
    }
    // A slot not drawn yet is marked as unmeasured, which differs from the empty box of a blank
    // glyph: one says nothing is known, the other that there is nothing to draw.
    EXPECT_EQ(atlas.inkBoxes()[size_t(slot)], unmeasuredSlotInk);
    // The binding hands out the atlas's own array rather than a copy, so boxes measured later are
    // seen through it as well.
    EXPECT_EQ(atlas.bindMonoAtlas().slotInk, atlas.inkBoxes().data());

    // A failed drawing clears what the slot held before.
    const std::vector<uint8_t> full(size_t(8 * 16), 0xFF);
    // Full coverage would grow past the slot on all sides and is cut to it. The slot now holds ink
    // and a box, and the failed drawing that follows has to remove both.
    ASSERT_TRUE(atlas.stageMonoCoverage(20, full));
    EXPECT_EQ(atlas.inkBoxes()[20], (AtlasRect { 0, 0, 8, 16 }));
    atlas.rasterizeInto(20, 8, '?', FontFace::regular);
    EXPECT_FALSE(anyInk(slotBytes(atlas, 20)));
    EXPECT_EQ(atlas.inkBoxes()[20], AtlasRect {});
}

TEST(VulkanGlyphAtlasStaging, CoverageOfTheWrongSizeOrSlotChangesNothing)
{
    DotFace face(4, 16);
    VulkanGlyphAtlas atlas(4, 16, face, roomyDevice, 0);
    std::vector<uint8_t> coverage(size_t(8 * 16), 0);
    // The dot at x = 2, y = 3 in a slot 8 bytes wide, which must later give the box 1, 2, 4, 5.
    coverage[size_t(3 * 8 + 2)] = 200;
    atlas.didUpload(); // empties the dirty range
    ASSERT_EQ(atlas.dirtyLast(), -1);

    // A slot takes exactly 8 × 16 = 128 bytes; 127 and 129 are tried, the nearest wrong sizes on
    // both sides. The slot numbers -1 and slotCount() are likewise the first ones outside the
    // range.
    const std::vector<uint8_t> oneShort(coverage.begin(), coverage.end() - 1);
    std::vector<uint8_t> oneLong = coverage;
    oneLong.push_back(0);
    EXPECT_FALSE(atlas.stageMonoCoverage(7, oneShort));
    EXPECT_FALSE(atlas.stageMonoCoverage(7, oneLong));
    EXPECT_FALSE(atlas.stageMonoCoverage(-1, coverage));
    EXPECT_FALSE(atlas.stageMonoCoverage(atlas.slotCount(), coverage));
    EXPECT_FALSE(anyInk(atlas.pixels()));
    EXPECT_EQ(atlas.inkBoxes()[7], unmeasuredSlotInk);
    // An empty dirty range has its first slot at the wholeAtlas mark and its last at -1. A
    // rejected call must leave it so, or an upload would follow for nothing.
    EXPECT_EQ(atlas.dirtyFirst(), VulkanGlyphAtlas::wholeAtlas);
    EXPECT_EQ(atlas.dirtyLast(), -1);

    ASSERT_TRUE(atlas.stageMonoCoverage(7, coverage));
    EXPECT_EQ(slotBytes(atlas, 7), coverage);
    EXPECT_EQ(atlas.inkBoxes()[7], (AtlasRect { 1, 2, 4, 5 }));
    // The range is inclusive at both ends, so a single staged slot is both first and last.
    EXPECT_EQ(atlas.dirtyFirst(), 7);
    EXPECT_EQ(atlas.dirtyLast(), 7);
}

// A null entry tells the user of the table that a service is not offered, so entries must be null
// exactly where the atlas cannot serve them.
TEST(VulkanGlyphAtlasBackend, OffersTheAtlasAndTheColourEntriesOnlyWithColourGlyphs)
{
    DotFace face(10, 20);
    VulkanGlyphAtlas atlas(10, 20, face, roomyDevice, 0);
    const GlyphBackend plain = atlas.glyphBackend();
    EXPECT_EQ(plain.context, &atlas);
    EXPECT_TRUE(hasRequiredMembers(plain));
    for (const auto* entry : { (const void*)plain.wideGlyph, (const void*)plain.doubleRegionGlyph,
             (const void*)plain.clusterGlyph, (const void*)plain.fontGlyph, (const void*)plain.stageMonoCoverage,
             (const void*)plain.sizedWindowGlyph, (const void*)plain.sizedMasterGlyph,
             (const void*)plain.shapePrimaryRun })
        EXPECT_NE(entry, nullptr);
    // Entries the atlas does not serve, those of the colour atlas it lacks, and those of the
    // proportional and ligature sheets that are not attached.
    for (const auto* entry : { (const void*)plain.wideAtlasBinding, (const void*)plain.rasterizeIntoWideSlot,
             (const void*)plain.subpixelPhases, (const void*)plain.wideClusterGlyph,
             (const void*)plain.colorAtlasBinding, (const void*)plain.rasteriseColorGlyph,
             (const void*)plain.colorGlyph, (const void*)plain.rasterizeClusterIntoSlot,
             (const void*)plain.sizedColorGlyph, (const void*)plain.rasterizeShapedIntoSlot,
             (const void*)plain.proportionalStrip, (const void*)plain.shapeProportionalRun,
             (const void*)plain.proportionalAtlasBinding, (const void*)plain.proportionalGlyph,
             (const void*)plain.proportionalSizedGlyph, (const void*)plain.preshapeLigatureRow,
             (const void*)plain.endLigaturePreshape, (const void*)plain.shapeLigatureRow })
        EXPECT_EQ(entry, nullptr);

    // A face without colour glyphs must not add the colour entries, even with its atlas attached;
    // the attachment alone does not decide.
    SquareColorFace noColour(false);
    VulkanColorGlyphAtlas colourless(noColour, 20);
    atlas.attachColorAtlas(&colourless);
    EXPECT_EQ(atlas.glyphBackend().colorAtlasBinding, nullptr);

    SquareColorFace colourFace;
    VulkanColorGlyphAtlas colour(colourFace, 20);
    atlas.attachColorAtlas(&colour);
    // The table is asked for anew after attaching: the copy taken earlier describes the atlas as
    // it was then.
    const GlyphBackend backend = atlas.glyphBackend();
    ASSERT_NE(backend.colorAtlasBinding, nullptr);
    ASSERT_NE(backend.rasteriseColorGlyph, nullptr);
    ASSERT_NE(backend.sizedColorGlyph, nullptr);
    const auto binding = backend.colorAtlasBinding(backend.context);
    EXPECT_EQ(binding.cache, &colour.slots());
    EXPECT_EQ(binding.columns, 46);
    EXPECT_EQ(binding.slotSize, 20);
    // 46 columns with 45 full rows make 2070 slots.
    EXPECT_EQ(binding.slotCount, 2070);
    const uint32_t smile = 0x1F600;
    // Slot 3 is chosen by the caller; the single colour drawing shows that the request went on to
    // the attached colour atlas.
    EXPECT_TRUE(backend.rasteriseColorGlyph(backend.context, { &smile, 1 }, 3));
    EXPECT_EQ(colourFace.colorDraws, 1);

    // The frame start opens a new frame in both slot caches.
    const uint32_t monoGeneration = atlas.slotCache().generation();
    const uint32_t colourGeneration = colour.slots().generation();
    // One call through the mono atlas's table has to advance both generations, since the colour
    // cache has no frame start of its own in this table.
    backend.beginFrame(backend.context);
    EXPECT_EQ(atlas.slotCache().generation(), monoGeneration + 1);
    EXPECT_EQ(colour.slots().generation(), colourGeneration + 1);
}

TEST(VulkanGlyphAtlasBackend, BindingSlotEntryAndPrimaryRunPassThrough)
{
    DotFace face(10, 20, 1, 2);
    VulkanGlyphAtlas atlas(10, 20, face, roomyDevice, 0);
    const GlyphBackend backend = atlas.glyphBackend();
    // Margins of 1 and 2 give slots 24 high, 20 + 2 × 2. The width stays 20 for a double-width
    // glyph, as 10 + 2 × 1 is only 12. Glyph width and insets describe the cell inside the slot.
    const auto binding = backend.monoAtlasBinding(backend.context);
    EXPECT_EQ(binding.cache, &atlas.slotCache());
    EXPECT_EQ(binding.geometry.columns, int(atlas.columns()));
    EXPECT_EQ(binding.geometry.slotWidth, 20);
    EXPECT_EQ(binding.geometry.slotHeight, 24);
    EXPECT_EQ(binding.geometry.glyphWidth, 10);
    EXPECT_EQ(binding.geometry.insetX, 1);
    EXPECT_EQ(binding.geometry.insetY, 2);
    EXPECT_EQ(binding.slotRects, nullptr);
    EXPECT_EQ(binding.sheetSelector, 1);
    EXPECT_EQ(binding.slotCount, atlas.slotCount());

    // A slot the walk took itself is drawn at the ink width whatever the style word says.
    EXPECT_TRUE(backend.rasterizeIntoSlot(backend.context, 'x', FontFace::bold, 7, 40));
    ASSERT_EQ(face.draws.size(), 1u);
    EXPECT_EQ(face.draws[0].width, 12);
    EXPECT_EQ(face.draws[0].weight, 0u);
    EXPECT_TRUE(anyInk(slotBytes(atlas, 40)));

    Halcyrune::ProportionalShapedGlyph glyphs[4];
    const std::vector<uint32_t> text = { 'a', 'b' };
    // Neither a buffer without room nor an empty text reaches the face; both answer 0 glyphs. Only
    // the third call, with text and room for four, shapes the run.
    EXPECT_EQ(backend.shapePrimaryRun(backend.context, text, FontFace::regular, 0, glyphs, 0), 0);
    EXPECT_EQ(backend.shapePrimaryRun(backend.context, {}, FontFace::regular, 0, glyphs, 4), 0);
    EXPECT_EQ(face.primaryRuns, 0);
    EXPECT_EQ(backend.shapePrimaryRun(backend.context, text, FontFace::regular, 0, glyphs, 4), 2);
    EXPECT_EQ(face.primaryRuns, 1);
    EXPECT_EQ(backend.primaryFacePitch, face.primaryFacePitch());
}

// Windows show one cell-sized part of a glyph drawn at another size. They need a face that can
// draw sharply at that size; otherwise the answer is an absent glyph.
TEST(VulkanGlyphAtlasBackend, SizedWindowsOnlyForSharpFacesAndScaledTiles)
{
    DotFace face(10, 20, 2, 0);
    face.sharp = true;
    VulkanGlyphAtlas atlas(10, 20, face, roomyDevice, 0);
    const GlyphBackend backend = atlas.glyphBackend();
    const auto window = [&](uint32_t codePoint, SizedTile tile) {
        AtlasGlyph result;
        backend.sizedWindowGlyph(backend.context, codePoint, FontFace::regular, 0, 0, GlyphPass {}, tile, &result);
        return result;
    };
    const auto doubleWindow = [&](uint32_t codePoint, SizedTile tile) {
        AtlasGlyph result;
        backend.sizedMasterGlyph(backend.context, codePoint, FontFace::regular, 0, tile, &result);
        return result;
    };

    // A plain tile has nothing to scale, a space or a missing code point nothing to show. Half
    // size is served in a single cell but not in double width.
    const struct {
        const char* name;
        uint32_t codePoint;
        SizedTile tile;
        bool present;
    } cases[] = {
        { "twice the size", 'A', SizedTile::make(2, 0, 0, 1), true },
        { "one size, double width", 'A', SizedTile::make(1, 0, 0, 2), true },
        { "plain tile", 'A', SizedTile::make(1, 0, 0, 1), false },
        { "half size", 'A', SizedTile::make(1, 0, 0, 1, 1, 2), true },
        { "half size, double width", 'A', SizedTile::make(1, 0, 0, 2, 1, 2), false },
        { "space", ' ', SizedTile::make(2, 0, 0, 1), false },
        { "no code point", 0, SizedTile::make(2, 0, 0, 1), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(window(c.codePoint, c.tile).present, c.present) << c.name;

    // Narrow windows sit inside the margins like glyphs, double-width ones at the slot's edge; each tile
    // is a slot of its own, and a known tile is not drawn again.
    const AtlasGlyph topLeft = window('B', SizedTile::make(2, 0, 0, 1));
    // The third number picks the column of the enlarged glyph: 0 is its left part and 1 its right.
    const AtlasGlyph topRight = window('B', SizedTile::make(2, 0, 1, 1));
    const AtlasGlyph wide = doubleWindow('B', SizedTile::make(2, 0, 0, 1));
    ASSERT_TRUE(topLeft.present && topRight.present && wide.present);
    EXPECT_NE(topLeft, topRight);
    // A narrow window is one cell, 10 wide, behind the margin of 2; a double-width one fills the
    // slot's 20 pixels from its edge.
    EXPECT_EQ(topLeft.u1 - topLeft.u0, 10);
    EXPECT_EQ(int(topLeft.u0) % atlas.slotWidth(), 2);
    EXPECT_EQ(wide.u1 - wide.u0, 20);
    EXPECT_EQ(int(wide.u0) % atlas.slotWidth(), 0);
    // Counted before the repeated request, so that an extra drawing would show.
    const size_t draws = face.draws.size();
    EXPECT_EQ(window('B', SizedTile::make(2, 0, 1, 1)), topRight);
    EXPECT_EQ(face.draws.size(), draws);
    // A scaled glyph leaves part of itself in each window.
    EXPECT_TRUE(anyInk(slotBytes(atlas, int(topLeft.u0) / atlas.slotWidth())));

    // This face does not claim to be sharp, so even a tile that was served above is refused.
    DotFace blurry(10, 20);
    VulkanGlyphAtlas blurryAtlas(10, 20, blurry, roomyDevice, 0);
    AtlasGlyph none;
    blurryAtlas.glyphBackend().sizedWindowGlyph(&blurryAtlas, 'A', FontFace::regular, 0, 0, GlyphPass {},
        SizedTile::make(2, 0, 0, 1), &none);
    EXPECT_FALSE(none.present);
}

namespace {

// Records the atlas's upload into the renderer's command buffer, submits it, waits and confirms it.
bool uploadInFrame(VulkanTest::VulkanRenderer& renderer, VulkanGlyphAtlas& atlas)
{
    VkCommandBufferBeginInfo begin { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkResetCommandBuffer(renderer.device.commandBuffer, 0) != VK_SUCCESS
        || vkBeginCommandBuffer(renderer.device.commandBuffer, &begin) != VK_SUCCESS)
        return false;
    // The outcome is kept and not returned at once, because the command buffer has been begun and
    // still has to be ended and submitted.
    const bool recorded = atlas.recordUpload(renderer.device.handle, renderer.device.commandBuffer);
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &renderer.device.commandBuffer;
    if (vkEndCommandBuffer(renderer.device.commandBuffer) != VK_SUCCESS
        || vkQueueSubmit(renderer.device.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS
        || vkQueueWaitIdle(renderer.device.queue) != VK_SUCCESS)
        return false;
    // The queue is idle at this point, so the copy has finished. Confirming it empties the dirty
    // range and lets the next upload send only what is written later.
    atlas.didUpload();
    return recorded;
}

// Reads the whole sheet back at one byte per pixel, the same layout as the atlas's pixels on the
// processor side, so both can be compared with the same offsets.
std::vector<uint8_t> readBackAtlas(VulkanTest::VulkanRenderer& renderer, const VulkanGlyphAtlas& atlas)
{
    return readBackImage(renderer, atlas.coverageSheet().image(), uint32_t(atlas.atlasWidth()),
        uint32_t(atlas.atlasHeight()), 1);
}

} // namespace

// The atlas is the renderer's own, so shutdown has to destroy its sheet for the validation run to pass.
TEST_F(VulkanRendererTest, MonoAtlasUploadsItsWrittenSlotRowsFirstAndThenByDirtyBands)
{
    // Built directly in the renderer's cache so that the renderer owns it, in place of the atlas a
    // frame would make.
    VulkanGlyphAtlas& atlas = renderer.caches.monoAtlas.emplace(8, 16, int(renderer.device.maxTargetWidth), 0);
    ASSERT_TRUE(atlas.create(renderer.device.handle, renderer.device.physical, renderer.device.queue,
        renderer.device.queueFamily,
        renderer.device.commandPool));
    const GlyphBackend backend = atlas.glyphBackend();
    backend.beginFrame(backend.context);
    const AtlasGlyph h = glyphOf(backend, 'H');
    const AtlasGlyph i = glyphOf(backend, 'i');
    ASSERT_TRUE(h.present && i.present);
    ASSERT_TRUE(anyInk(slotBytes(atlas, 0)) && anyInk(slotBytes(atlas, 1)));

    // The whole atlas is due, but the first upload sends only the slot row the two glyphs were written
    // into; the rows under it stay out of memory until a glyph is written there.
    EXPECT_EQ(atlas.dirtyBand().firstRow, 0);
    EXPECT_EQ(atlas.dirtyBand().rowCount, atlas.atlasHeight());
    ASSERT_TRUE(uploadInFrame(renderer, atlas));
    EXPECT_TRUE(atlas.coverageSheet().uploaded);
    // Takes pixel rows, not slot rows, and compares only the band asked for, as the image has no
    // defined contents in rows that were not sent. The sizes are checked first, because a span cut
    // past its end would be undefined.
    const auto sameRows = [&](int32_t firstRow, int32_t rowCount) {
        const std::vector<uint8_t> read = readBackAtlas(renderer, atlas);
        const std::span<const uint8_t> host = atlas.pixels();
        const size_t from = size_t(firstRow) * size_t(atlas.atlasWidth());
        const size_t bytes = size_t(rowCount) * size_t(atlas.atlasWidth());
        return read.size() >= from + bytes && host.size() >= from + bytes
            && std::ranges::equal(std::span(read).subspan(from, bytes), host.subspan(from, bytes));
    };
    EXPECT_TRUE(sameRows(0, atlas.slotHeight()));

    // Nothing new: nothing recorded.
    EXPECT_EQ(atlas.dirtyBand().rowCount, 0);
    // The command buffer is not open for recording here, so the call has to succeed without
    // putting anything into it, and no upload may be left pending.
    EXPECT_TRUE(atlas.recordUpload(renderer.device.handle, renderer.device.commandBuffer));
    EXPECT_FALSE(atlas.coverageSheet().uploadPending);

    // One glyph in the last slot of the tenth slot row: exactly that slot row goes up.
    const int slot = 10 * int(atlas.columns()) - 1;
    EXPECT_TRUE(backend.rasterizeIntoSlot(backend.context, 'W', FontFace::regular, 0, slot));
    EXPECT_EQ(atlas.dirtyBand().firstRow, 9 * atlas.slotHeight());
    EXPECT_EQ(atlas.dirtyBand().rowCount, atlas.slotHeight());
    ASSERT_TRUE(uploadInFrame(renderer, atlas));
    // Confirming the upload puts the range back to its empty state.
    EXPECT_EQ(atlas.dirtyFirst(), VulkanGlyphAtlas::wholeAtlas);
    EXPECT_EQ(atlas.dirtyLast(), -1);
    // The first slot row is compared again, since uploading a later band must leave what is
    // already in the image untouched.
    EXPECT_TRUE(sameRows(0, atlas.slotHeight()));
    EXPECT_TRUE(sameRows(9 * atlas.slotHeight(), atlas.slotHeight()));
}

// Every atlas and sheet the renderer holds, made and uploaded once; a leak of any shows in the validation
// run when shutdown destroys the device.
TEST_F(VulkanRendererTest, RebuildAtlasDropsTheGlyphCachesAndShutdownDestroysThem)
{
    // Declared ahead of the atlases that draw from it, as it has to last until the shutdown below
    // drops them.
    SquareColorFace colourFace;
    const std::vector<uint8_t> sheetPixels(16 * 16, 0x80);
    // Makes the caches by hand, without a frame. A fatal assertion in here leaves only the lambda,
    // not the test.
    const auto build = [&] {
        VulkanGlyphAtlas& mono = renderer.caches.monoAtlas.emplace(8, 16, int(renderer.device.maxTargetWidth), 0);
        VulkanColorGlyphAtlas& colour = renderer.caches.colorAtlas.emplace(colourFace, 16);
        mono.attachColorAtlas(&colour);
        ASSERT_TRUE(mono.create(renderer.device.handle, renderer.device.physical, renderer.device.queue,
            renderer.device.queueFamily,
            renderer.device.commandPool));
        ASSERT_TRUE(colour.create(renderer.device.handle, renderer.device.physical));
        for (auto* sheet : { &renderer.caches.proportionalGlyphSheetImage, &renderer.caches.proportionalStripSheetImage,
                 &renderer.caches.ligatureSheetImage }) {
            // Each sheet is 16 × 16 with one byte per pixel, matching the 256 bytes uploaded to
            // it.
            ASSERT_TRUE(sheet->create(renderer.device.handle, renderer.device.physical, 16, 16));
            ASSERT_TRUE(sheet->upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool,
                sheetPixels));
        }
        // Set by hand, because the test made the sheets itself, so the caches look just as they
        // would in use.
        renderer.caches.sheetsCreated = true;
        const GlyphBackend backend = mono.glyphBackend();
        ASSERT_TRUE(glyphOf(backend, 'x').present);
        ASSERT_TRUE(uploadInFrame(renderer, mono));
        ASSERT_TRUE(colour.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool));
    };
    // The atlases are optional objects and disappear altogether. The sheets stay as objects, so
    // their image, staging buffer and upload flag have to be checked for being reset.
    const auto expectDropped = [&] {
        EXPECT_FALSE(renderer.caches.monoAtlas);
        EXPECT_FALSE(renderer.caches.colorAtlas);
        EXPECT_FALSE(renderer.caches.sheetsCreated);
        for (auto* sheet : { &renderer.caches.proportionalGlyphSheetImage, &renderer.caches.proportionalStripSheetImage,
                 &renderer.caches.ligatureSheetImage }) {
            EXPECT_EQ(sheet->image(), VK_NULL_HANDLE);
            EXPECT_EQ(sheet->gpu.stagingBuffer, VK_NULL_HANDLE);
            EXPECT_FALSE(sheet->uploaded);
        }
    };

    build();
    // Claims a valid retained frame, so that the rebuild has something to withdraw: a partial
    // frame on top of it would mix in glyphs drawn from the old atlas.
    renderer.retainedGrid.baselineValid = true;
    renderer.rebuildAtlas();
    expectDropped();
    EXPECT_FALSE(renderer.retainedGrid.baselineValid);
    // A rebuild drops the glyph caches but keeps the device, which the second build needs.
    EXPECT_NE(renderer.device.handle, VK_NULL_HANDLE);

    // Everything is made anew, as the rebuild left nothing behind; shutdown now has to drop the
    // same caches and the device as well.
    build();
    renderer.shutdown();
    expectDropped();
    EXPECT_EQ(renderer.device.handle, VK_NULL_HANDLE);
}
