/*
 * Builds small frames with buildCellInstances and checks which glyphs are asked of the backend and
 * which records reach the output lists. A FrameFixture supplies the cells, the output buffers and
 * a logging fake backend; buildEmission clears that log, builds once and returns the counts, the
 * dumped records and the glyph calls. Slot caches and measured ink live in the fake and outlast a
 * build, so several tests build the same frame twice or change the ink in between. Expected
 * strings hold exact pixel and atlas positions that follow from the fixture's 10 × 20 cells and 12
 * × 24 slots.
 */
#include "rendering/GlyphEmission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "rendering/BoxDrawSink.h"
#include "rendering/Braille.h"
#include "rendering/CellInstanceBuilder.h"
#include "rendering/FrameFixture.h"
#include "rendering/PatternRasterizer.h"
#include "rendering/SoftFontGlyphs.h"
#include "vt/SoftFont.h"

namespace Halcyrune::Rendering {
namespace {

using Testing::describe;
using Testing::FrameFixture;
using Testing::PatternRasterizer;
using Testing::penWith;

// The lines of one list in the dump, without the list's name.
std::vector<std::string> linesOf(const std::vector<std::string>& dump, const std::string& list)
{
    // The name is compared together with the space after it, so a list whose name merely begins
    // with the wanted one does not match. Both are then cut off.
    std::vector<std::string> lines;
    for (const std::string& line : dump)
        if (line.compare(0, list.size() + 1, list + " ") == 0)
            lines.push_back(line.substr(list.size() + 1));
    return lines;
}

// The members are copies, so one result stays usable while the same frame is changed and built
// again.
struct EmissionBuilt {
    InstanceCounts counts;
    std::vector<std::string> dump;
    std::vector<std::string> calls; // the backend calls that fetch or draw glyphs
    std::vector<std::string> list(const std::string& name) const { return linesOf(dump, name); }
};

// The calls are read from the frame's own fake, so the backend passed in must come from
// frame.glyphs. Tests with a separate FakeGlyphBackend call buildCellInstances themselves.
EmissionBuilt buildEmission(FrameFixture& frame, const GlyphBackend& backend)
{
    // Drops what earlier builds logged, so the second takeCalls returns this build's calls alone.
    frame.glyphs.takeCalls();
    EmissionBuilt built;
    built.counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    built.dump = frame.dump(built.counts);
    for (std::string& call : frame.glyphs.takeCalls())
        if (call.find("Binding") == std::string::npos && call != "beginFrame")
            built.calls.push_back(std::move(call));
    return built;
}

// This backend has no colour glyphs and no wide or cluster slots of the walk's own; tests of those
// pass fullBackend().
EmissionBuilt buildEmission(FrameFixture& frame)
{
    return buildEmission(frame, frame.glyphs.backend());
}

// Default text (C0C0C0) on the frame background, which the ground colour leaves positive.
constexpr const char* defaultInk = "ink (0.752941,0.752941,0.752941,1) ground (0.0627451,0.0627451,0.0784314,1)";

// Gives the text of one glyph quad as linesOf returns it, without the list name. In the default
// colours 0xC0 is 192 / 255 = 0.752941.
std::string glyphLine(const std::string& at, const std::string& uv, const char* colours = defaultInk)
{
    return "at " + at + " " + colours + " uv " + uv;
}

// 'A' at row 1, column 2 of a grid at (3, 5).
struct LetterFrame : FrameFixture {
    LetterFrame()
        : FrameFixture({U"   ", U"  A"})
    {
        // The letter's cell starts at 3 + 2 × 10 = 23 across and 5 + 1 × 20 = 25 down. A padded
        // slot over it starts 1 further left and 2 higher, at (22,23). With a grid at (0,0) a
        // forgotten origin would go unnoticed.
        inputs.gridOrigin = {3, 5};
    }
};

// The key is the code point shifted left by 8, the sheet selector by 5 and the face by 3. For A on
// sheet 1 that is 0x4100 + 0x20 = 0x4120; bold, face 1, adds 8 and italic, face 2, adds 0x10.
TEST(GlyphEmissionTest, SlotGlyphsAreKeyedByCodePointSheetAndFace)
{
    const struct {
        const char* name;
        Pen pen;
        std::uint64_t key;
    } faces[] = {
        {"regular", defaultPen, 0x4120},
        {"bold", penWith(defaultColor, defaultColor, {VT::Attribute::bold}), 0x4128},
        {"italic", penWith(defaultColor, defaultColor, {VT::Attribute::italic}), 0x4130},
        {"Fraktur",
            [] {
                Pen pen = defaultPen;
                // Font 2 leads to the italic key, so Fraktur text and italic text share their
                // slots.
                PenFields::font.set(pen.face, 2);
                return pen;
            }(),
            0x4130},
    };
    for (const auto& face : faces) {
        LetterFrame frame;
        // Without measured ink the quad covers the whole slot; with ink it would be cropped, and
        // the size would depend on how the letter is drawn.
        frame.glyphs.reportInk(false);
        frame.withPen(1, 2, 1, face.pen);
        EmissionBuilt built = buildEmission(frame);
        EXPECT_EQ(frame.glyphs.monoCache().keyAtSlot(0), face.key) << face.name;
        ASSERT_EQ(built.calls.size(), 1u) << face.name;
        // rfind with position 0 can match only at the start, so here and below it is a test for a
        // prefix. The face number is left open.
        EXPECT_EQ(built.calls[0].rfind("rasterizeIntoSlot U+0041 face ", 0), 0u) << built.calls[0];
        EXPECT_NE(built.calls[0].find(" style 0 slot 0 -> true"), std::string::npos) << built.calls[0];
        // The whole padded slot over the cell, its padding around it.
        const std::vector<std::string> expected {glyphLine("(22,23) size (12,24)", "(0,0)-(12,24)")};
        EXPECT_EQ(built.list("primaryGlyphs"), expected) << face.name;

        built = buildEmission(frame);
        EXPECT_TRUE(built.calls.empty()) << "the slot is found again, not drawn again";
        EXPECT_EQ(built.list("primaryGlyphs"), expected) << face.name;
    }

    // Two cells of one glyph share its slot within a frame.
    FrameFixture twice({U"AA"});
    const EmissionBuilt built = buildEmission(twice);
    EXPECT_EQ(built.calls, (std::vector<std::string> {"rasterizeIntoSlot U+0041 face 0 style 0 slot 0 -> true"}));
    EXPECT_EQ(built.counts.primaryGlyphs, 2u);
}

TEST(GlyphEmissionTest, SlotGlyphsAreCroppedToTheirInk)
{
    LetterFrame frame;
    // The first build takes slot 0 and measures its ink; only then can setSlotInk replace that
    // with known numbers.
    buildEmission(frame);
    // The ink moves and shrinks the quad: the slot starts at (22,23), so the quad starts at (22 +
    // 3, 23 + 4) = (25,27) and measures 9 − 3 = 6 by 18 − 4 = 14.
    frame.glyphs.setSlotInk(0, {3, 4, 9, 18});
    EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(
        built.list("primaryGlyphs"), (std::vector<std::string> {glyphLine("(25,27) size (6,14)", "(3,4)-(9,18)")}));

    // A glyph without ink draws nothing, and counts nothing.
    frame.glyphs.setSlotInk(0, {});
    built = buildEmission(frame);
    EXPECT_EQ(built.counts.primaryGlyphs, 0u);
    // Two rows of three cells give six backgrounds, with or without a glyph.
    EXPECT_EQ(built.counts.cells, 6u) << "the background stays";

    // Ink measured in a later slot is offset by that slot's place in the atlas (slot 17: column 1, row 1).
    FrameFixture later({U"                 A"});
    for (std::uint64_t key = 1; key <= 18; ++key)
        later.glyphs.monoCache().slotForKey(key);
    // Keys 1 to 18 fill slots 0 to 17. Forgetting the last one frees slot 17, which the A then
    // gets ahead of the slots never used.
    later.glyphs.monoCache().forgetKey(18);
    buildEmission(later);
    ASSERT_EQ(later.glyphs.monoCache().keyAtSlot(17), 0x4120u);
    // Slot 17 starts at (12,24) in the atlas, so the ink starts at (12 + 3, 24 + 4) = (15,28). The
    // letter stands in column 17, so its quad starts at 170 − 1 + 3 = 172.
    later.glyphs.setSlotInk(17, {3, 4, 9, 18});
    built = buildEmission(later);
    EXPECT_EQ(
        built.list("primaryGlyphs"), (std::vector<std::string> {glyphLine("(172,2) size (6,14)", "(15,28)-(21,42)")}));
}

TEST(GlyphEmissionTest, UndrawableGlyphsLeaveNoRecordAndNoKey)
{
    // A failed drawing forgets the key, so the next frame asks again.
    FrameFixture frame({U"A"});
    frame.glyphs.failRasterizing(U'A');
    for (int i = 0; i < 2; ++i) {
        const EmissionBuilt built = buildEmission(frame);
        EXPECT_EQ(built.calls,
            (std::vector<std::string> {"rasterizeIntoSlot U+0041 face 0 style 0 slot 0 -> false (scripted failure)"}));
        EXPECT_EQ(built.counts.primaryGlyphs, 0u);
        EXPECT_EQ(built.counts.cells, 1u);
        // Searches the whole key table. A key left behind would make the next frame find a slot in
        // which nothing was drawn.
        const auto keys = frame.glyphs.monoCache().hashKeys();
        EXPECT_EQ(std::count(keys.begin(), keys.end(), 0x4120u), 0);
    }

    // An atlas whose every slot is held gives no slot: nothing is drawn or asked.
    FrameFixture full({U"A"});
    GlyphSlotCache& cache = full.glyphs.monoCache();
    // As many different keys as there are slots fill the cache, and pinning keeps each slot from
    // being reused. The A's key, 0x4120, is larger than all of these, so it cannot be found among
    // them either.
    for (int slot = 0; slot < cache.slotCount(); ++slot) {
        cache.slotForKey(std::uint64_t(slot) + 1);
        cache.pinSlot(slot);
    }
    const EmissionBuilt built = buildEmission(full);
    EXPECT_TRUE(built.calls.empty());
    EXPECT_EQ(built.counts.primaryGlyphs, 0u);
}

TEST(GlyphEmissionTest, BlankAndConcealedCellsAskForNoGlyph)
{
    FrameFixture frame({U"a c"});
    // The three cells stay blank for three reasons: no code point, a space, and a concealed
    // letter. The bold pen on the first two must not cause a request.
    frame.cell(0, 0).codePoint = 0;
    frame.withPen(0, 0, 2, penWith(1, 4, {VT::Attribute::bold}))
        .withPen(0, 2, 1, penWith(1, 4, {VT::Attribute::conceal}));
    const EmissionBuilt built = buildEmission(frame);
    EXPECT_TRUE(built.calls.empty());
    EXPECT_EQ(built.counts.primaryGlyphs, 0u);
    EXPECT_EQ(built.counts.cells, 3u);
}

TEST(GlyphEmissionTest, GlyphsCarryTheirCellsGround)
{
    FrameFixture frame({U"AB"});
    frame.glyphs.reportInk(false);
    // Colours 1 on 4 come from the palette: 0xCD / 255 = 0.803922 for red and 0xEE / 255 =
    // 0.933333 for blue. The second cell keeps the defaults, so a ground carried over from its
    // neighbour would show.
    frame.withPen(0, 0, 1, penWith(1, 4));
    const EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(built.list("primaryGlyphs"),
        (std::vector<std::string> {
            glyphLine("(-1,-2) size (12,24)", "(0,0)-(12,24)", "ink (0.803922,0,0,1) ground (0,0,0.933333,1)"),
            glyphLine("(9,-2) size (12,24)", "(12,0)-(24,24)"),
        }));
}

TEST(GlyphEmissionTest, ClustersComeWholeFromTheBackend)
{
    const std::vector<std::uint32_t> cluster {U'e', 0x301, 0x302};
    LetterFrame frame;
    frame.withCluster(1, 2, cluster);
    EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(built.calls,
        (std::vector<std::string> {
            "clusterGlyph U+0065,U+0301,U+0302 face 0 variant 0 style 0 -> slot 0 (1,2)-(11,22)"}));
    // A complete glyph covers the cell exactly.
    EXPECT_EQ(
        built.list("primaryGlyphs"), (std::vector<std::string> {glyphLine("(23,25) size (10,20)", "(1,2)-(11,22)")}));

    // Without clusterGlyph the first code point stands for the cluster.
    GlyphBackend backend = frame.glyphs.backend();
    // Slot 0 still holds the cluster from the build before, so the plain e gets slot 1, whose box
    // starts at 12 + 1 = 13 in the atlas.
    backend.clusterGlyph = nullptr;
    built = buildEmission(frame, backend);
    EXPECT_EQ(
        built.calls, (std::vector<std::string> {"glyph U+0065 face 0 variant 0 style 0 -> slot 1 (13,2)-(23,22)"}));

    // A cluster of two keeps its second code point in the cell.
    FrameFixture pair({U"e"});
    pair.withCluster(0, 0, {U'e', 0x301});
    EXPECT_EQ(buildEmission(pair).calls,
        (std::vector<std::string> {"clusterGlyph U+0065,U+0301 face 0 variant 0 style 0 -> slot 0 (1,2)-(11,22)"}));

    // With the walk's own cluster slots, the cluster is drawn into a slot of its own.
    FrameFixture slotted({U"e"});
    // A new frame starts with an empty cache, so the cluster's slot is number 0 again.
    slotted.withCluster(0, 0, cluster);
    slotted.glyphs.reportInk(false);
    built = buildEmission(slotted, slotted.glyphs.fullBackend());
    EXPECT_EQ(built.calls,
        (std::vector<std::string> {"rasterizeClusterIntoSlot U+0065,U+0301,U+0302 face 0 style 0 slot 0 -> true"}));
    // The slot is keyed by the hash of all the code points. The key of the first one alone would
    // let an accented e and a plain one share a slot.
    EXPECT_EQ(slotted.glyphs.monoCache().keyAtSlot(0), clusterGlyphKey(cluster, FontFace::regular, 0));
    EXPECT_EQ(
        built.list("primaryGlyphs"), (std::vector<std::string> {glyphLine("(-1,-2) size (12,24)", "(0,0)-(12,24)")}));
}

TEST(GlyphEmissionTest, ClusterKeysHashTheCodePoints)
{
    EXPECT_EQ(clusterHash({}), 0x811C9DC5u);
    const std::uint32_t a[] = {U'a'};
    EXPECT_EQ(clusterHash(a), 0xF5E1D3E4u) << "FNV-1a of 61 00 00 00";
    // The low 24 bits of the hash, 0x1C9DC5, shifted left by 5 give 0x0393B8A0, and bit 31 makes
    // it 0x8393B8A0. The face and the style are 0 here and add nothing.
    EXPECT_EQ(clusterGlyphKey({}, FontFace::regular, 0), 0x8393B8A0u);
    // Face 3 adds 3 × 8 = 0x18 and the style's low bits add 5, turning A0 into BD; the style's
    // upper part, 2, goes to bit 32.
    EXPECT_EQ(clusterGlyphKey({}, FontFace::boldItalic, 0x205), 0x2'8393B8BDu);
    const std::uint32_t pair[] = {U'e', 0x301};
    EXPECT_EQ(colorGlyphKey(a), U'a') << "a single code point is its own key";
    // Bit 31 keeps clusters apart from single code points, which end at 0x10FFFF and so never
    // reach it.
    EXPECT_EQ(colorGlyphKey(pair), clusterHash(pair) | 0x80000000u);
    // The largest code point still leaves the low byte free: sheet 3 gives 0x60, face 3 gives 0x18
    // and the style's low bits give 5, together 0x7D. The style's upper part, 7, stands at bit 32.
    EXPECT_EQ(monoGlyphKey(0x10FFFF, 3, FontFace::boldItalic, 0x705), 0x7'10FFFF7Du);
}

TEST(GlyphEmissionTest, WideGlyphsRideInTheirBackgroundOrTakeTheWideSlot)
{
    FrameFixture frame({U"\u4E2D "});
    // The two flags make one double-width character of the two cells. The second cell has no code
    // point, so nothing is asked for it.
    frame.cell(0, 0).pen.flags.insert(VT::Attribute::multicellLead);
    frame.cell(0, 1).pen.flags.insert(VT::Attribute::multicellContinuation);
    frame.cell(0, 1).codePoint = 0;
    frame.inputs.gridOrigin = {3, 5};

    // Without the wide slot's size the glyph is the coverage of the two-cell background.
    EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(built.calls, (std::vector<std::string> {"wideGlyph U+4E2D face 0 -> slot 0 (0,0)-(22,24)"}));
    EXPECT_EQ(built.counts.secondAtlasGlyphs + built.counts.primaryGlyphs, 0u);
    EXPECT_EQ(built.list("cells"),
        (std::vector<std::string> {"column 0 row 0 width 2 bg (0.0627451,0.0627451,0.0784314,1) coverage "
                                   "(0.752941,0.752941,0.752941,1) (0,0)-(22,24)"}));

    // With it, one quad of the whole wide slot, its padding around the cells.
    frame.inputs.slotGeometry.wideSlotWidth = 22;
    frame.inputs.slotGeometry.wideSlotHeight = 24;
    built = buildEmission(frame);
    EXPECT_EQ(
        built.list("secondAtlasGlyphs"), (std::vector<std::string> {glyphLine("(2,3) size (22,24)", "(0,0)-(22,24)")}));
    EXPECT_EQ(built.list("cells"),
        (std::vector<std::string> {"column 0 row 0 width 2 bg (0.0627451,0.0627451,0.0784314,1)"}));

    // The walk's own wide slots, when the backend lets it allocate them.
    built = buildEmission(frame, frame.glyphs.fullBackend());
    // The complete glyph of the earlier builds keeps slot 0, so the walk's own drawing goes to
    // slot 1, which starts 22 further right in the atlas.
    EXPECT_EQ(built.calls, (std::vector<std::string> {"rasterizeIntoWideSlot U+4E2D face 0 style 0 slot 1 -> true"}));
    EXPECT_EQ(built.list("secondAtlasGlyphs"),
        (std::vector<std::string> {glyphLine("(2,3) size (22,24)", "(22,0)-(44,24)")}));
}

TEST(GlyphEmissionTest, ColourGlyphsAreCentredSquaresCutToTheRow)
{
    // The pattern is handed to the fake as its drawing source, so the fake must not outlive it.
    PatternRasterizer pattern;
    const Pen emoji = [] {
        Pen pen = defaultPen;
        pen.flags.insert(VT::Attribute::emojiPresentation);
        return pen;
    }();
    // With cells 10 × 22, one cell holds a square of 10, placed (22 − 10) / 2 = 6 down, and two
    // cells one of 20, placed 1 down. On the double-height pair the block is 44 high, so the
    // square runs from (44 − 20) / 2 = 12 to 32. The row border at 22 cuts it into two halves of
    // 10.
    const struct {
        const char* name;
        bool wide;
        LineAttribute lineAttribute;
        std::vector<std::string> records;
    } cases[] = {
        {"one cell", false, LineAttribute::single, {"at (0,6) size (10,10)", "uv (0,0)-(20,20)"}},
        {"two cells", true, LineAttribute::single, {"at (0,1) size (20,20)", "uv (0,0)-(20,20)"}},
        // A double-height line centres the square on its two rows; each half draws its part.
        {"top half", false, LineAttribute::doubleHeightTop, {"at (0,12) size (20,10)", "uv (0,0)-(20,10)"}},
        {"bottom half", false, LineAttribute::doubleHeightBottom, {"at (0,22) size (20,10)", "uv (0,10)-(20,20)"}},
    };
    for (const auto& c : cases) {
        // Only the half being tested has a character; the other row is blank, so exactly one
        // record is expected.
        const int row = c.lineAttribute == LineAttribute::doubleHeightBottom ? 1 : 0;
        FrameFixture frame({row == 0 ? U"x " : U"  ", row == 1 ? U"x " : U"  "});
        // This fake replaces the frame's own, which then provides no glyphs; the frame still owns
        // the cells and the output lists.
        Testing::FakeGlyphBackend glyphs(&pattern);
        frame.inputs.cellMetrics.cellHeight = 22;
        frame.withPen(row, 0, 2, emoji);
        if (c.lineAttribute != LineAttribute::single)
            frame.withLineAttribute(0, LineAttribute::doubleHeightTop)
                .withLineAttribute(1, LineAttribute::doubleHeightBottom);
        if (c.wide) {
            frame.cell(row, 0).pen.flags.insert(VT::Attribute::multicellLead);
            frame.cell(row, 1).pen.flags.insert(VT::Attribute::multicellContinuation);
        }
        frame.cell(row, 1).codePoint = 0;
        const InstanceCounts counts = buildCellInstances(frame.inputs, glyphs.fullBackend(), frame.buffers());
        const std::vector<std::string> lines = linesOf(frame.dump(counts), "colorGlyphs");
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].rfind(c.records[0], 0), 0u) << c.name << ": " << lines[0];
        EXPECT_NE(lines[0].find(c.records[1]), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_EQ(counts.primaryGlyphs, 0u) << c.name;
    }
}

TEST(GlyphEmissionTest, ColourClustersNameTheirClusterToTheBackend)
{
    PatternRasterizer pattern;
    Testing::FakeGlyphBackend glyphs(&pattern);
    FrameFixture frame({U"ab"});
    const std::vector<std::uint32_t> family {0x1F468, 0x200D, 0x1F469};
    frame.withCluster(0, 0, family).withCluster(0, 1, {0x2764, 0xFE0F});
    for (const int column : {0, 1})
        frame.cell(0, column).pen.flags.insert(VT::Attribute::emojiPresentation);

    // Without the walk's own colour slots the backend's complete colour glyph is asked, with the cluster's
    // id; a cluster kept in the cell has none.
    GlyphBackend backend = glyphs.fullBackend();
    // Taking this one member out makes the build fall back to colorGlyph, while the atlas binding
    // stays.
    backend.rasteriseColorGlyph = nullptr;
    InstanceCounts counts = buildCellInstances(frame.inputs, backend, frame.buffers());
    EXPECT_EQ(glyphs.callsOf("colorGlyph"),
        (std::vector<std::string> {"colorGlyph U+1F468,U+200D,U+1F469 selector 1 -> slot 0 (0,0)-(20,20)",
            "colorGlyph U+2764,U+FE0F selector 0 -> slot 1 (20,0)-(40,20)"}));
    EXPECT_EQ(counts.colorGlyphs, 2u);

    // The walk's own slots: a cluster is keyed by its hash and verified against its code points.
    glyphs.takeCalls();
    counts = buildCellInstances(frame.inputs, glyphs.fullBackend(), frame.buffers());
    EXPECT_EQ(glyphs.callsOf("rasteriseColorGlyph"),
        (std::vector<std::string> {"rasteriseColorGlyph U+1F468,U+200D,U+1F469 slot 2 -> true",
            "rasteriseColorGlyph U+2764,U+FE0F slot 3 -> true"}));
    EXPECT_EQ(glyphs.colorCache().keyAtSlot(2), colorGlyphKey(family));
    EXPECT_EQ(counts.colorGlyphs, 2u);
}

TEST(GlyphEmissionTest, SuperscriptAndSubscriptMoveOffTheLine)
{
    // A binding without a slot cache: every glyph comes complete from the backend.
    const auto completeOnly = [](FrameFixture& frame) {
        GlyphBackend backend = frame.glyphs.backend();
        // The member is a plain function pointer, so the lambda may capture nothing. The geometry
        // still has to be filled in, as only the cache is meant to be missing.
        backend.monoAtlasBinding = [](void*) {
            MonoAtlasBinding binding;
            binding.geometry = Testing::FakeGlyphBackend::monoGeometry;
            return binding;
        };
        return backend;
    };
    // A scaled glyph is 7 × 14, which is 0.7 of the cell, and is centred across at (10 − 7) / 2 =
    // 1.5. Centred down it would start at 3; it moves 4.4 from there, to −1.4 or 7.4. The bitmap
    // face keeps its size and moves by 4. In a slot the padding counts too: −2 + 4 = 2.
    const struct {
        const char* name;
        bool superscript;
        bool unifont;
        bool complete;
        const char* at;
    } cases[] = {
        {"superscript", true, false, true, "at (1.5,-1.4) size (7,14)"},
        {"subscript", false, false, true, "at (1.5,7.4) size (7,14)"},
        {"superscript, bitmap face", true, true, true, "at (0,-4) size (10,20)"},
        {"subscript, bitmap face, slot", false, true, false, "at (-1,2) size (12,24)"},
    };
    for (const auto& c : cases) {
        FrameFixture frame({U"A"});
        frame.inputs.unifontActive = c.unifont;
        (c.superscript ? PenFields::superscript : PenFields::subscript).set(frame.cell(0, 0).pen.decoration, 1);
        const EmissionBuilt built = c.complete ? buildEmission(frame, completeOnly(frame)) : buildEmission(frame);
        const std::vector<std::string> glyphs = built.list("primaryGlyphs");
        ASSERT_EQ(glyphs.size(), 1u) << c.name;
        EXPECT_EQ(glyphs[0].rfind(c.at, 0), 0u) << c.name << ": " << glyphs[0];
    }
}

TEST(GlyphEmissionTest, ShapesAreDrawnWhereTheFontHasNoGlyph)
{
    const BoxDrawing::BoxStrokeProfile profile {};
    const RGBA foreground {0.752941f, 0.752941f, 0.752941f, 1};
    // Calls the shape writer directly for the cell at row 1, column 1, which spans 3 + 10 = 13 to
    // 23 across and 5 + 20 = 25 to 45 down. The frame's records must equal these word for word.
    const auto direct = [&](std::uint32_t codePoint, const BoxDrawing::PowerlineShape* shape = nullptr) {
        std::vector<OverlayInstance> records(64);
        const int count = emitBoxFill(
            codePoint, 13, 25, 23, 45, foreground, records.data(), 64, shape, nullptr, 0, &profile, std::nullopt, {});
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back(describe(records[std::size_t(i)]));
        return lines;
    };

    // Without the font's glyph the line is drawn as shapes, exactly as the shape writer draws the cell.
    FrameFixture frame({U"  ", U" \u2500"});
    frame.inputs.gridOrigin = {3, 5};
    frame.glyphs.makeAbsent(0x2500);
    EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(built.calls, (std::vector<std::string> {"fontGlyph U+2500 face 0 -> absent (scripted)"}));
    EXPECT_EQ(built.list("boxFills"), direct(0x2500));
    ASSERT_FALSE(built.list("boxFills").empty());

    // The dashed lines come from the font when it has them, as the coverage of the background.
    FrameFixture dashes({U"\u2504"});
    built = buildEmission(dashes);
    EXPECT_EQ(built.calls, (std::vector<std::string> {"fontGlyph U+2504 face 0 -> slot 0 (1,2)-(11,22)"}));
    EXPECT_EQ(built.counts.boxFills, 0u);
    EXPECT_NE(built.list("cells")[0].find("coverage (0.752941,0.752941,0.752941,1) (1,2)-(11,22)"), std::string::npos);
    // The dashes were drawn from the font a moment ago. The next build asks the font again, gets
    // nothing and turns to shapes.
    dashes.glyphs.makeAbsent(0x2504);
    EXPECT_GT(buildEmission(dashes).counts.boxFills, 0u);

    // The black triangles are one analytic shape each; block elements never ask the font.
    FrameFixture shapes({U"\u25E2\u2588"});
    built = buildEmission(shapes);
    EXPECT_TRUE(built.calls.empty());
    const std::vector<std::string> fills = built.list("boxFills");
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0], "rect (0,0)-(10,20) color (0.752941,0.752941,0.752941,1) shape 1 params (1,0,1,1) (0,1,0,0)");
    EXPECT_EQ(fills[1].rfind("rect (10,0)-(20,20) color (0.752941,0.752941,0.752941,1) shape 0", 0), 0u) << fills[1];

    // Without a box-fill list the font draws them like any text.
    FrameFixture noFills({U"\u2588"});
    // The list must be emptied before buildEmission takes the buffers from the frame. An empty
    // list is how the builder learns that shapes are not wanted.
    noFills.lists.boxFills.clear();
    built = buildEmission(noFills);
    EXPECT_EQ(built.counts.primaryGlyphs, 1u);
}

TEST(GlyphEmissionTest, ShapesOnDoubleHeightLinesSpanBothRows)
{
    // The trailing space gives the grid two columns, enough for one character of double width.
    FrameFixture frame({U"\u2588 ", U"\u2588 "});
    frame.withLineAttribute(0, LineAttribute::doubleHeightTop)
        .withLineAttribute(1, LineAttribute::doubleHeightBottom);
    const EmissionBuilt built = buildEmission(frame);
    // The full block of the pair, each half keeping the part in its own row, twice as wide.
    EXPECT_EQ(built.list("boxFills"),
        (std::vector<std::string> {"rect (0,0)-(20,20) color (0.752941,0.752941,0.752941,1) shape 0",
            "rect (0,20)-(20,40) color (0.752941,0.752941,0.752941,1) shape 0"}));
}

TEST(GlyphEmissionTest, BrailleDotsSitOnTheFramesLattice)
{
    FrameFixture frame({U"  ", U" \u28FF"});
    frame.inputs.gridOrigin = {3, 5};
    frame.inputs.brailleStyle = BrailleStyle::Outline8;
    // Replaces the full pattern from the text: 0x45 has three bits set, so five of the eight dots
    // are blank.
    frame.cell(1, 1).codePoint = 0x2845;
    const EmissionBuilt built = buildEmission(frame);
    EXPECT_TRUE(built.calls.empty());
    const CellMetrics& metrics = frame.inputs.cellMetrics;
    // The lattice is worked out here from the frame's own origin, cell size, baseline and
    // x-height, so the expected dots follow the metrics instead of being fixed numbers.
    const BrailleLattice lattice = textAlignedBrailleLattice(
        {3, 5, metrics.cellWidth, metrics.cellHeight, BrailleStyle::Outline8, frame.inputs.subpixelPhases, false},
        metrics.baseline, metrics.xHeight);
    std::vector<OverlayInstance> dots(8);
    const int count = emitBrailleDots(0x2845, lattice, 1, 1, {0.752941f, 0.752941f, 0.752941f, 1}, dots.data(), 8);
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(describe(dots[std::size_t(i)]));
    EXPECT_EQ(built.list("boxFills"), expected);
    EXPECT_EQ(count, 8) << "the outline style marks the blank dots too";

    frame.inputs.brailleDots = false;
    EXPECT_EQ(buildEmission(frame).counts.primaryGlyphs, 1u) << "the font's braille";
}

TEST(GlyphEmissionTest, BrailleOnDoubleLinesUsesALatticeOfDoublePitch)
{
    // The braille is the second character of each row, so at double width it fills columns 2 and
    // 3. The letter a comes from the font and adds nothing to boxFills.
    FrameFixture frame({U"a\u28FF", U"a\u28FF", U"a\u28FF", U"    "});
    frame.withLineAttribute(0, LineAttribute::doubleWidth)
        .withLineAttribute(1, LineAttribute::doubleHeightTop)
        .withLineAttribute(2, LineAttribute::doubleHeightBottom);
    const EmissionBuilt built = buildEmission(frame);
    const std::vector<std::string> dots = built.list("boxFills");
    ASSERT_EQ(dots.size(), 16u) << "eight dots on the double-width line, eight over the double-height pair";
    // Reads the number after the first comma of a line such as rect (22,3), which is the dot's top
    // edge.
    const auto top = [](const std::string& dot) { return std::stof(dot.substr(dot.find(',') + 1)); };
    // Every dot lies in the right-hand cell pair, columns 2 and 3 (pixels 20 to 40).
    for (const std::string& dot : dots) {
        // The text before the number is six characters long, and stof stops at the comma after it.
        const float left = std::stof(dot.substr(6));
        EXPECT_TRUE(left > 20 && left < 40) << dot;
    }
    // The double-height pair's dots spread over both of its rows, four in each.
    EXPECT_EQ(std::count_if(dots.begin() + 8, dots.end(), [&](const std::string& dot) { return top(dot) < 40; }), 4);
    // The pair occupies rows 1 and 2, pixels 20 to 60, so 40 is the border between them. The first
    // eight dots belong to the double-width line and are skipped.
    EXPECT_EQ(std::count_if(dots.begin() + 8, dots.end(), [&](const std::string& dot) { return top(dot) >= 40; }), 4);
}

VT::SoftFont softFont()
{
    VT::SoftFont font;
    font.loaded = 1;
    font.cellWidth = 8;
    font.cellHeight = 10;
    // The serial lies just past 2^22, so only its remainder, 5, can appear in the slot key.
    font.serial = (1 << 22) + 5;
    for (int row = 0; row < 10; ++row)
        font.glyphs[3][row] = std::uint16_t(row % 2 == 0 ? 0xFF : 0x81);
    font.defined[3] = 1;
    return font;
}

TEST(GlyphEmissionTest, SoftFontGlyphsAreTheCoverageOfTheirCells)
{
    const VT::SoftFont font = softFont();
    // The last digit of the code point is the glyph index: 3 is defined in this font and 4 is not.
    FrameFixture frame({U"\U000F5003\U000F5004"});
    frame.inputs.softFont = &font;
    const EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(built.calls, (std::vector<std::string> {"stageMonoCoverage slot 0 bytes 288 -> true"}))
        << "the undefined glyph 4 is not drawn";
    const std::vector<std::string> cells = built.list("cells");
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_NE(cells[0].find(" coverage (0.752941,0.752941,0.752941,1) (1,2)-(11,22)"), std::string::npos) << cells[0];
    EXPECT_EQ(cells[1].find("coverage"), std::string::npos);
    EXPECT_EQ(built.counts.primaryGlyphs, 0u);
    EXPECT_NE(frame.glyphs.slotPicture(0).find("#"), std::string::npos) << "the rows were drawn";

    // The key names the font's serial (modulo 2^22) and the index; the cell size and rows verify it.
    const std::uint64_t key = 0x20000000 + 5 * 128 + 3;
    EXPECT_EQ(frame.glyphs.monoCache().keyAtSlot(0), key);
    // The first word packs the cell size, 8 wide and 10 high, and one word per row follows.
    // Serials repeat after 2^22 fonts, so the key alone cannot prove that a slot holds this glyph.
    std::vector<std::uint32_t> words {8 << 8 | 10};
    for (int row = 0; row < 10; ++row)
        words.push_back(font.glyphs[3][row]);
    // Starts as true, so the check below fails unless the lookup really finds the slot and clears
    // it.
    bool fresh = true;
    EXPECT_EQ(frame.glyphs.monoCache().slotForKeyVerified(key, words, &fresh), 0);
    EXPECT_FALSE(fresh);

    // A glyph that cannot be staged leaves no key and no coverage.
    FrameFixture failing({U"\U000F5003"});
    failing.inputs.softFont = &font;
    GlyphBackend backend = failing.glyphs.backend();
    backend.stageMonoCoverage = [](void*, std::int32_t, std::span<const std::uint8_t>) { return false; };
    const EmissionBuilt failed = buildEmission(failing, backend);
    EXPECT_EQ(failed.list("cells")[0].find("coverage"), std::string::npos);
    // The slot had already been taken when staging failed. Its key must go, or a later frame would
    // find an empty slot and not stage the glyph again.
    EXPECT_EQ(failing.glyphs.monoCache().keyAtSlot(0), GlyphSlotCache::emptyKey);
}

TEST(GlyphEmissionTest, SoftFontGlyphsExistOnlyForDefinedIndices)
{
    VT::SoftFont font = softFont();
    Testing::FakeGlyphBackend glyphs;
    const GlyphBackend backend = glyphs.backend();
    MonoAtlasBinding binding = backend.monoAtlasBinding(backend.context);
    EXPECT_TRUE(softFontGlyph(backend, binding, font, 3).present);
    // One index below the range, one inside it without a glyph, and one past the end must all be
    // refused before any row is read.
    for (const int index : {-1, 4, 96})
        EXPECT_EQ(softFontGlyph(backend, binding, font, index), AtlasGlyph {}) << index;
    font.cellHeight = 30; // more rows than a soft font keeps: 24 are drawn and verified
    // Row 23 is the last of the 24 rows kept, so a lookup that trusted the height of 30 would read
    // past the glyph.
    font.glyphs[3][23] = 1;
    const AtlasGlyph tall = softFontGlyph(backend, binding, font, 3);
    EXPECT_TRUE(tall.present);
    EXPECT_NE(tall, softFontGlyph(backend, binding, softFont(), 3)) << "another cell height, another slot";
    // Without a slot cache there is nowhere to stage the rows, so the glyph counts as absent.
    binding.cache = nullptr;
    EXPECT_EQ(softFontGlyph(backend, binding, font, 3), AtlasGlyph {});
}

// The tile words of a fake's window calls, in order.
std::vector<std::string> tilesOf(const std::vector<std::string>& calls)
{
    // Keeps only the hexadecimal word after "tile " of each window call; it ends at the next
    // space. Other calls are passed over.
    std::vector<std::string> tiles;
    for (const std::string& call : calls) {
        const std::size_t at = call.find("tile ");
        if (call.rfind("sizedWindowGlyph", 0) == 0 && at != std::string::npos)
            tiles.push_back(call.substr(at + 5, call.find(' ', at + 5) - at - 5));
    }
    return tiles;
}

TEST(GlyphEmissionTest, DoubleWidthLinesDrawWindowsOfADoubledGlyph)
{
    FrameFixture frame({U"AB"});
    frame.withLineAttribute(0, LineAttribute::doubleWidth);
    // The second pass asks for the same three windows again: the build remembers them only while
    // it runs.
    for (int pass = 0; pass < 2; ++pass) {
        const EmissionBuilt built = buildEmission(frame);
        // Each cell's windows are fetched once per build: its two cell widths and one of overhang.
        EXPECT_EQ(tilesOf(built.calls), (std::vector<std::string> {"0x2000001", "0x2010001", "0x2020001"}))
            << "pass " << pass << ": only the first cell fits the doubled row";
        // The backend cuts no halves of its own; the windows carry the sheet and the style word.
        EXPECT_EQ(built.calls[0], "doubleRegionGlyph U+0041 face 0 style 0 region 0 -> absent");
        EXPECT_EQ(built.calls[1].rfind("sizedWindowGlyph U+0041 face 0 variant 1 style 0 pass 1 ", 0), 0u)
            << built.calls[1];
        // Only the outer windows carry padding, so the quads meet without overlapping: the first
        // runs from −1 to 10, the second from 10 to 20, the third from 20 to 31. The middle one
        // starts at 12 + 1 = 13 in the atlas because its left padding is left out.
        EXPECT_EQ(built.list("primaryGlyphs"),
            (std::vector<std::string> {
                glyphLine("(-1,-2) size (11,24)", "(0,0)-(11,24)"),
                glyphLine("(10,-2) size (10,24)", "(13,0)-(23,24)"),
                glyphLine("(20,-2) size (11,24)", "(25,0)-(36,24)"),
            }));
        EXPECT_EQ(built.list("cells"),
            (std::vector<std::string> {"column 0 row 0 width 2 bg (0.0627451,0.0627451,0.0784314,1)"}));
    }

    // Without windows, the glyph is stretched over the cell's background.
    GlyphBackend backend = frame.glyphs.backend();
    // The plain glyph becomes the coverage of the double-width background, so no quad of its own
    // is counted.
    backend.sizedWindowGlyph = nullptr;
    const EmissionBuilt stretched = buildEmission(frame, backend);
    EXPECT_EQ(stretched.counts.primaryGlyphs, 0u);
    EXPECT_NE(stretched.list("cells")[0].find(" coverage "), std::string::npos);
}

TEST(GlyphEmissionTest, DoubleHeightHalvesShareTheirBlocksWindows)
{
    // Three windows across, counted from bit 16, times two rows, counted from bit 8, make six for
    // the doubled letter.
    FrameFixture frame({U"A", U"A"});
    frame.withLineAttribute(0, LineAttribute::doubleHeightTop)
        .withLineAttribute(1, LineAttribute::doubleHeightBottom);
    EmissionBuilt built = buildEmission(frame);
    // The top half fetches the pair's two rows at scale 2; the bottom half finds them.
    EXPECT_EQ(tilesOf(built.calls),
        (std::vector<std::string> {"0x1000002", "0x1010002", "0x1020002", "0x1000102", "0x1010102", "0x1020102"}));
    const std::vector<std::string> glyphs = built.list("primaryGlyphs");
    // Each half draws only the three windows of its own row. Both ask for the whole block, so a
    // matching pair costs six fetches and not twelve.
    ASSERT_EQ(glyphs.size(), 6u);
    EXPECT_EQ(glyphs[0].substr(0, 25), "at (-1,-2) size (11,22) i") << "padded above, not below";
    // Both prefixes are 25 characters and end with the first letter of the ink, so the whole size
    // is compared. The halves meet at −2 + 22 = 20.
    EXPECT_EQ(glyphs[3].substr(0, 25), "at (-1,20) size (11,22) i") << "padded below, not above";

    // A bottom half under another character fetches that character's windows.
    frame.cell(1, 0).codePoint = U'B';
    built = buildEmission(frame);
    EXPECT_EQ(tilesOf(built.calls).size(), 12u);
    EXPECT_EQ(std::count_if(built.calls.begin(), built.calls.end(),
                  [](const std::string& call) { return call.rfind("sizedWindowGlyph U+0042 ", 0) == 0; }),
        6);
    // Twelve windows are fetched, but the top half draws three of the A and the bottom half three
    // of the B.
    EXPECT_EQ(built.counts.primaryGlyphs, 6u);
}

TEST(GlyphEmissionTest, AMissingWindowGivesTheBlockBackAndStretchesThePlainGlyph)
{
    FrameFixture frame({U"xA  ", U" A  "});
    frame.withLineAttribute(0, LineAttribute::doubleHeightTop)
        .withLineAttribute(1, LineAttribute::doubleHeightBottom);
    // Windows are fetched row by row, three in each, so the one at column 1 of row 1 is the fifth.
    frame.glyphs.dropWindow(U'A', 1, 1);
    // Counts the keys actually held. A window that was fetched and not given back would raise this
    // number.
    const auto keys = [&] {
        const auto all = frame.glyphs.monoCache().hashKeys();
        return std::count_if(all.begin(), all.end(), [](std::uint64_t key) { return key != GlyphSlotCache::emptyKey; });
    };
    for (int pass = 0; pass < 2; ++pass) {
        const EmissionBuilt built = buildEmission(frame);
        // The x's six windows come; four of the A's come, the fifth does not, and its bottom half does not
        // try again.
        EXPECT_EQ(tilesOf(built.calls).size(), 6u + 5u) << pass;
        EXPECT_EQ(built.counts.primaryGlyphs, 3u) << "only the x's windows";
        EXPECT_EQ(keys(), 7) << "the x's six windows and the A's own slot stay, the A's four windows are given back";
        // The first pass logs the x's six windows and the A's own slot. The second finds these
        // seven again, and the windows given back leave nothing in the log in either pass.
        EXPECT_EQ(frame.glyphs.monoCache().assignmentLogLength(), pass == 0 ? 7 : 0);
        // The A is its plain glyph stretched over its cell's background, each half in its own row.
        const std::vector<std::string> cells = built.list("cells");
        ASSERT_EQ(cells.size(), 4u);
        EXPECT_NE(cells[1].find("coverage"), std::string::npos) << cells[1];
        EXPECT_NE(cells[3].find("coverage"), std::string::npos) << cells[3];
    }
}

TEST(GlyphEmissionTest, FullListsStillCountEveryGlyph)
{
    FrameFixture frame({U"ab", U"c\u2588"}, 0, 0);
    // Room for one shape is needed here: with an empty list the block would go to the font and be
    // counted as a fourth glyph.
    frame.lists.boxFills.resize(1);
    const EmissionBuilt built = buildEmission(frame);
    EXPECT_EQ(built.counts.primaryGlyphs, 3u);
    EXPECT_EQ(built.counts.boxFills, 1u);
    // The counts go on when a list has no room left, so a count can exceed the records stored;
    // reading them back needs the list's size as well.
    EXPECT_EQ(built.counts.cells, 4u);
}

// The ablation mask is read once per process, so each case builds in a process of its own and answers
// through its exit status.
[[noreturn]] void buildAblated(const char* mask, bool (*check)(const EmissionBuilt&))
{
    // Must come before the first build in this process, since a mask that has been read once is
    // kept.
    setenv("HALCYRUNE_BUILDER_ABLATE", mask, 1);
    FrameFixture frame({U"ab"});
    frame.withCluster(0, 1, {U'e', 0x301, 0x302});
    // Ends the child at once, without running exit handlers or static destructors; only the status
    // reaches the parent.
    std::_Exit(check(buildEmission(frame)) ? 0 : 1);
}

TEST(GlyphEmissionDeathTest, AblationSwitchesGlyphStepsOff)
{
    // This style starts the test program anew for each case. A plain fork would inherit a mask
    // that earlier builds in the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0x4 leaves the backgrounds and asks for no glyph. 0x20 draws the cluster as its first code
    // point, U+0065. 0x40 fetches the letter complete through the glyph callback instead of
    // drawing it into a slot.
    const struct {
        const char* mask;
        bool (*check)(const EmissionBuilt&);
    } cases[] = {
        {"0x4", [](const EmissionBuilt& built) { return built.calls.empty() && built.counts.cells == 2; }},
        {"0x20",
            [](const EmissionBuilt& built) {
                return built.calls.size() == 2 && built.calls[1].rfind("rasterizeIntoSlot U+0065 ", 0) == 0;
            }},
        {"0x40",
            [](const EmissionBuilt& built) {
                return built.calls.size() == 2 && built.calls[0].rfind("glyph U+0061 ", 0) == 0
                    && built.counts.primaryGlyphs == 2;
            }},
    };
    // The empty pattern accepts whatever the child prints, so the exit status alone decides.
    for (const auto& c : cases)
        EXPECT_EXIT(buildAblated(c.mask, c.check), testing::ExitedWithCode(0), "") << c.mask;
}

} // namespace
} // namespace Halcyrune::Rendering
