// Frames drawn by the graphics renderer's renderGrid, compared with the processor path's pictures of the
// same terminals, and the rules of its capture: the decline of oversized grids, the instance buffers, the
// overlay batches, the selection colour and the hand-off of the model scope.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrameFixtures.h"
#include "VulkanTestSupport.h"
#include "codec/PNG.h"
#include "codec/Zlib.h"
#include "gpu/RasterContext.h"
#include "gpu/RasterContextState.h"
#include "rendering/UnifontRasterizer.h"
#include "screen/RowViews.h"
#include "rendering/FrameCapture.h"
#include "selection/Session.h"
#include "vt/TestTerminal.h"

namespace {

using Halcyrune::Linux::CursorOverlay;
using Halcyrune::Linux::ModelCaptureHandoff;
using Halcyrune::Linux::RasterContext;
using Halcyrune::Rendering::OverlayInstance;
using Halcyrune::Rendering::UnifontRasterizer;
using Halcyrune::Testing::FrameFixture;
using Halcyrune::Testing::TestTerminal;
using VulkanTest::linesStartingWith;
using VulkanTest::VulkanRenderer;
using VulkanTest::VulkanRendererTest;

// Pixels are four bytes each, row after row from the top, which is what compare's index arithmetic
// relies on. The default state, no pixels and 0 × 0, doubles as golden's answer when decoding
// fails.
struct Picture {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// Reads the stored PNG whole and decodes it. A decode that does not report ok gives the empty 0 ×
// 0 picture instead of stopping, so the failure shows up in the caller's size assertions.
Picture golden(std::string_view name)
{
    const std::string path = std::string(HALCYRUNE_FRAME_GOLDENS_DIR) + "/" + std::string(name) + ".png";
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> png { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    // The decoder gets a buffer of fixed size, so it has to be large enough beforehand. Flat
    // terminal frames compress well: a 10,000-byte file gets 640,000 bytes plus 1 MiB, 1,688,576
    // in all, and the added 1 MiB gives tiny files room too.
    std::vector<uint8_t> output(png.size() * 64 + (1 << 20));
    Halcyrune::Codec::Zlib::Inflater inflater;
    const Halcyrune::Codec::PNG::DecodeResult decoded = Halcyrune::Codec::PNG::decode(png, output, inflater);
    Picture picture;
    if (decoded.status != Halcyrune::Codec::PNG::DecodeStatus::ok)
        return picture;
    picture.width = int(decoded.width);
    picture.height = int(decoded.height);
    // The pixels are copied out here because the output buffer is local and ends with this call.
    picture.pixels.assign(decoded.pixels, decoded.pixels + decoded.byteCount);
    return picture;
}

// The largest difference of any channel, and where the first pixel beyond `tolerance` lies.
struct Difference {
    // Covers all compared channels, those within the tolerance included, so a failure message can
    // tell how far off the frame is.
    int largest = 0;
    // Counts channel bytes, not pixels: one pixel wrong in three channels adds 3.
    size_t beyond = 0;
    // Both coordinates stay -1 when nothing lies beyond the tolerance.
    int firstX = -1;
    int firstY = -1;
};

// Compares byte by byte up to the end of the shorter picture, so a difference in length goes
// unreported; callers assert equal sizes first. The coordinates come from the width of `a`.
Difference compare(const Picture& a, const Picture& b, int tolerance)
{
    Difference difference;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const int delta = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        difference.largest = std::max(difference.largest, delta);
        // The count is raised only for bytes beyond the tolerance, and the postfix increment
        // yields 0 just once, so the position is kept for the first of them. In a picture 160
        // wide, byte 3290 is pixel 822, at x 22 and y 5.
        if (delta > tolerance && difference.beyond++ == 0) {
            difference.firstX = int((i / 4) % size_t(a.width));
            difference.firstY = int((i / 4) / size_t(a.width));
        }
    }
    return difference;
}

// A fixture terminal with the render context the processor path drew its picture with.
struct FixtureScene {
    // The context is given the address of unifont, and overlay may point at unfocused, both
    // members of this same object. A scene is therefore used where it was built; a copy's overlay
    // would still point into the original.
    explicit FixtureScene(const FrameFixture& fixture)
        : terminal(fixture.rows, fixture.columns)
        , preedit(fixture.preedit.begin(), fixture.preedit.end())
    {
        terminal.feed(fixture.bytes);
        // Read after the bytes are fed, since they may push rows into the history. Marks count
        // rows from the top of the screen while the highlights count the history first: with 3
        // history rows, a mark on row 2 becomes row 5.
        const int history = Halcyrune::Screen::historyRowCount(*terminal);
        // Both columns are inclusive, so { 0, 0, 4 } covers the five letters of "error" on the top
        // row and equal columns cover one cell. A mark whose last column lies before its first
        // covers nothing and is left out.
        for (const Halcyrune::Testing::TriggerMark& mark : fixture.triggers)
            if (mark.last >= mark.first)
                terminal->triggerHighlights.append({ history + mark.row, mark.first, mark.last });
        context.setGlyphRasterizer(&unifont);
        context.setPreedit(preedit.data(), int(preedit.size()));
        unfocused.visible = 1;
        unfocused.opacity = 1;
        unfocused.focused = 0;
        // A null overlay means the frame is drawn without a cursor overlay; only fixtures that ask
        // for the unfocused cursor get the one set up above.
        overlay = fixture.unfocusedCursor ? &unfocused : nullptr;
    }

    TestTerminal terminal;
    UnifontRasterizer unifont { 1, 0, 0 };
    RasterContext context;
    std::vector<uint32_t> preedit;
    CursorOverlay unfocused;
    const CursorOverlay* overlay = nullptr;
};

class VulkanFrameTest : public VulkanRendererTest {
protected:
    // Forwards to renderGrid, which fills the picture's pixels and size, and returns its verdict.
    // No selection session is passed, so a test that needs one calls renderGrid itself, and the
    // default handoff carries no callback of the test's own.
    bool draw(RasterContext& context, Halcyrune::Terminal* terminal, Picture& picture,
        const CursorOverlay* overlay = nullptr, ModelCaptureHandoff handoff = {})
    {
        return renderer.renderGrid(context, terminal, picture.pixels, picture.width, picture.height, 0, nullptr, overlay,
            0, handoff);
    }
};

TEST_F(VulkanFrameTest, FixtureFramesMatchTheProcessorPictures)
{
    for (const FrameFixture& fixture : Halcyrune::Testing::frameFixtures) {
        SCOPED_TRACE(std::string(fixture.name));
        FixtureScene scene(fixture);
        // Each fixture brings its own rasterizer, which ends with the loop's pass. The atlas has
        // to be rebuilt with it, or glyphs drawn from the previous fixture's rasterizer would stay
        // in use.
        renderer.rasterizer = &scene.unifont;
        renderer.rebuildAtlas();
        Picture frame;
        ASSERT_TRUE(draw(scene.context, &*scene.terminal, frame, scene.overlay));
        const Picture expected = golden(fixture.name);
        ASSERT_EQ(frame.width, expected.width);
        ASSERT_EQ(frame.height, expected.height);
        // compare stops at the shorter picture, so without this check a truncated frame could
        // pass.
        ASSERT_EQ(frame.pixels.size(), expected.pixels.size());
        // The "text" fixture has to match byte for byte. The others may differ by one step in a
        // channel, so 127 against 128 passes and 127 against 129 fails.
        const int tolerance = fixture.name == "text" ? 0 : 1;
        const Difference difference = compare(frame, expected, tolerance);
        EXPECT_EQ(difference.beyond, 0u) << "largest difference " << difference.largest << ", first at ("
                                         << difference.firstX << ", " << difference.firstY << ")";
    }
    // The last scene is gone by now, so the renderer must not keep pointing at its rasterizer when
    // the fixture is torn down.
    renderer.rasterizer = nullptr;
}

} // namespace

namespace {

using Halcyrune::Linux::formOverlayBatches;
using Halcyrune::Linux::InstanceKind;
using Halcyrune::Linux::VulkanInstanceBuffer;

// Covers three ways of having nothing to draw: no terminal, no columns and no rows. Each has to be
// refused before any glyph work starts, which the two empty atlases at the end show.
TEST_F(VulkanFrameTest, NoTerminalOrNoColumnsDrawsNothingAndBuildsNoAtlas)
{
    RasterContext context;
    Picture frame;
    EXPECT_FALSE(draw(context, nullptr, frame));
    TestTerminal terminal(4, 20);
    // The field is overwritten directly, leaving the rest of the terminal as built for 4 × 20. It
    // is put back before the rows get the same treatment, so that each refusal has a single cause.
    terminal->columns = 0;
    EXPECT_FALSE(draw(context, &*terminal, frame));
    terminal->columns = 20;
    terminal->rows = 0;
    EXPECT_FALSE(draw(context, &*terminal, frame));
    terminal->rows = 4;
    EXPECT_FALSE(renderer.caches.monoAtlas.has_value());
    EXPECT_FALSE(renderer.caches.colorAtlas.has_value());
}

// With cells 64 pixels high, a 16384-pixel limit holds exactly 256 rows. 257 rows need 16448 and
// are declined, while 256 rows need 16384 and are drawn, so the limit itself still counts as
// fitting.
TEST_F(VulkanFrameTest, AGridPastTheDeviceIsDeclinedOncePerSize)
{
    ASSERT_EQ(renderer.device.maxTargetHeight, 16384u) << "the sizes below are chosen for a 16384-pixel device";
    UnifontRasterizer large(4, 0, 0);
    RasterContext context;
    context.setGlyphRasterizer(&large);
    // The render context and the renderer both need the large rasterizer: the first is set on the
    // context above, the second here, before the first frame builds an atlas.
    renderer.rasterizer = &large;
    TestTerminal small(2, 10);
    Picture frame;
    // A small frame goes first to establish the cell size. The sums below hold only for cells of
    // 32 × 64, hence the fatal assertions on both.
    ASSERT_TRUE(draw(context, &*small, frame));
    ASSERT_EQ(renderer.cellWidth, 32);
    ASSERT_EQ(renderer.cellHeight, 64);

    TestTerminal tall(257, 10);
    // An export is requested beforehand so that the test can see the decline withdraw it, as no
    // frame will come to be exported.
    renderer.exportRing.requested = true;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(draw(context, &*tall, frame));
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(renderer.lastFrame.gridDeclined);
    EXPECT_FALSE(renderer.exportRing.requested);
    // The message gives the grid as columns by rows and the frame in pixels: 10 × 32 is 320 and
    // 257 × 64 is 16448.
    EXPECT_EQ(written, "vulkan: declined a 10x257 grid: its 320x16448 frame is past this device's 16384x16384\n");

    ::testing::internal::CaptureStderr();
    // The same size again is still declined and still flagged, but nothing more is written, so a
    // window redrawn many times at this size does not flood the log.
    EXPECT_FALSE(draw(context, &*tall, frame));
    written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(renderer.lastFrame.gridDeclined);
    EXPECT_EQ(written, "");

    // A frame that fits has to clear the flag left by the declined ones.
    TestTerminal fitting(256, 10);
    EXPECT_TRUE(draw(context, &*fitting, frame));
    EXPECT_FALSE(renderer.lastFrame.gridDeclined);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 16384);
    renderer.rasterizer = nullptr;
}

// The atlas must grow with the grid before glyphs are looked up. 24 × 80 is 1,920 cells, and twice
// that, 3,840, is under the minimum of 4,096 slots. 120 × 400 is 48,000 cells, whose double
// exceeds the 65,536-slot ceiling, so the test asks only for more than 60,000.
TEST_F(VulkanFrameTest, AGrownScreenGetsAnAtlasOfItsSizeBeforeItIsDrawn)
{
    RasterContext context;
    TestTerminal terminal(24, 80);
    terminal.feed("grow");
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame));
    const int32_t before = renderer.caches.monoAtlas->slotCount();
    EXPECT_EQ(before, 4096);
    TestTerminal grown(120, 400);
    grown.feed("grow");
    ASSERT_TRUE(draw(context, &*grown, frame));
    EXPECT_GT(renderer.caches.monoAtlas->slotCount(), 60000);
    EXPECT_EQ(frame.width, 400 * 8);
    EXPECT_EQ(frame.height, 120 * 16);
}

// Sets the rectangle alone and leaves the other fields at their defaults, since the batch tests
// vary nothing but position.
OverlayInstance overlayAt(float x0, float y0, float x1, float y1)
{
    OverlayInstance overlay;
    overlay.rectMin = { x0, y0 };
    overlay.rectMax = { x1, y1 };
    return overlay;
}

// Each number in the result is the length of a run of consecutive overlays, in their given order,
// so the numbers add up to the overlay count.
TEST(OverlayBatches, DisjointOverlaysGoInBatchesOfAtMost256AndTouchingOnesApart)
{
    std::vector<OverlayInstance> disjoint;
    // Each rectangle is 2 wide and starts 3 after the one before, which leaves a gap of 1 between
    // neighbours. Only the limit of 256 can split them, into 256 and 44.
    for (int i = 0; i < 300; ++i)
        disjoint.push_back(overlayAt(float(i * 3), 0, float(i * 3 + 2), 2));
    std::vector<uint64_t> batches;
    formOverlayBatches(disjoint, batches);
    EXPECT_EQ(batches, (std::vector<uint64_t> { 256, 44 }));

    // The first ends at x = 4 where the second begins. They share no area, yet a common edge is
    // enough to keep them apart.
    const std::vector<OverlayInstance> sharingAnEdge { overlayAt(0, 0, 4, 4), overlayAt(4, 0, 8, 4) };
    formOverlayBatches(sharingAnEdge, batches);
    EXPECT_EQ(batches, (std::vector<uint64_t> { 1, 1 }));

    // The first two are apart, from 0 to 4 and from 9 to 12, and share a batch. The third runs
    // from 2 to 10 and meets both, so it has to start a new one.
    const std::vector<OverlayInstance> overlapping { overlayAt(0, 0, 4, 4), overlayAt(9, 0, 12, 4),
        overlayAt(2, 2, 10, 3) };
    formOverlayBatches(overlapping, batches);
    EXPECT_EQ(batches, (std::vector<uint64_t> { 2, 1 }));

    // The vector still holds { 2, 1 } from the call before, so this also shows that old results
    // are cleared rather than added to.
    formOverlayBatches({}, batches);
    EXPECT_TRUE(batches.empty());
}

// The overlay pipeline is built on demand: a frame with neither highlights nor a cursor overlay
// must not pay for it.
TEST_F(VulkanFrameTest, AFrameWithoutOverlaysLeavesTheOverlayPipelineUnbuilt)
{
    RasterContext context;
    TestTerminal terminal(4, 20);
    terminal.feed("plain text");
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame));
    EXPECT_TRUE(renderer.lastFrame.overlayBatches.empty());
    EXPECT_EQ(renderer.grid.overlayPipeline, VK_NULL_HANDLE);
}

// What the release callback reaches through its untyped context pointer: the terminal to feed and
// a count of its calls.
struct HandoffProbe {
    TestTerminal* terminal = nullptr;
    int calls = 0;
};

TEST_F(VulkanFrameTest, TheHandoffRunsOnceAndBytesFedInsideItMissTheFrame)
{
    RasterContext context;
    TestTerminal terminal(4, 20);
    terminal.feed("before");
    Picture expected;
    ASSERT_TRUE(draw(context, &*terminal, expected));

    HandoffProbe probe { &terminal, 0 };
    ModelCaptureHandoff handoff;
    handoff.context = &probe;
    // The lambda captures nothing, so everything it needs comes through the context pointer. It
    // changes the terminal at the moment the renderer gives the model up; if the renderer read the
    // model afterwards, the second row's text would show in the frame.
    handoff.release = [](void* context) {
        auto* probe = static_cast<HandoffProbe*>(context);
        ++probe->calls;
        probe->terminal->feed("\r\nAFTER AFTER AFTER");
    };
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame, nullptr, handoff));
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(frame.pixels, expected.pixels);

    Picture later;
    ASSERT_TRUE(draw(context, &*terminal, later));
    // The next frame has to differ. Otherwise the equality above would also hold if the bytes fed
    // in the callback had never reached the terminal.
    EXPECT_NE(later.pixels, expected.pixels);
}

// Handles in the order of the kinds, for comparing before and after a call. A kind without a
// buffer shows as a null handle.
std::array<VkBuffer, Halcyrune::Linux::instanceKindCount> bufferHandles(const VulkanRenderer& renderer)
{
    std::array<VkBuffer, Halcyrune::Linux::instanceKindCount> handles {};
    for (size_t kind = 0; kind < handles.size(); ++kind)
        handles[kind] = renderer.instanceBuffers[kind].buffer;
    return handles;
}

std::array<uint64_t, Halcyrune::Linux::instanceKindCount> capacities(const VulkanRenderer& renderer)
{
    std::array<uint64_t, Halcyrune::Linux::instanceKindCount> result {};
    for (size_t kind = 0; kind < result.size(); ++kind)
        result[kind] = renderer.instanceBuffers[kind].capacity;
    return result;
}

// The ten numbers are the capacities asked for, in the order of the kinds. A request of 0 leaves
// that kind without a buffer.
TEST_F(VulkanFrameTest, InstanceBuffersAreRebuiltAllTogetherOnlyWhenOneFallsShort)
{
    ASSERT_TRUE(renderer.ensureInstanceBuffers(100, 100, 0, 0, 800, 50, 0, 0, 100, 100));
    EXPECT_EQ(capacities(renderer), (std::array<uint64_t, Halcyrune::Linux::instanceKindCount> { 100, 100, 0, 0, 800, 50, 0, 0, 100, 100 }));
    const std::array<VkBuffer, Halcyrune::Linux::instanceKindCount> first = bufferHandles(renderer);
    EXPECT_NE(renderer.instanceBuffer(InstanceKind::cells).mapped, nullptr);
    EXPECT_EQ(renderer.instanceBuffer(InstanceKind::proportionalGlyphs).buffer, VK_NULL_HANDLE);

    // Two kinds ask for less, 10 instead of 100 and 1 instead of 100, and none for more. Equal
    // handles show that the buffers were kept and not remade at the same sizes.
    ASSERT_TRUE(renderer.ensureInstanceBuffers(10, 100, 0, 0, 800, 50, 0, 0, 1, 100));
    EXPECT_EQ(bufferHandles(renderer), first);
    EXPECT_EQ(capacities(renderer), (std::array<uint64_t, Halcyrune::Linux::instanceKindCount> { 100, 100, 0, 0, 800, 50, 0, 0, 100, 100 }));

    // One short kind: all ten at this call's requests, the larger ones shrinking to theirs. (The new
    // handles are not compared with the old: a buffer made after one is freed may come back at its address.)
    ASSERT_TRUE(renderer.ensureInstanceBuffers(10, 100, 0, 0, 800, 51, 0, 0, 1, 100));
    EXPECT_EQ(capacities(renderer), (std::array<uint64_t, Halcyrune::Linux::instanceKindCount> { 10, 100, 0, 0, 800, 51, 0, 0, 1, 100 }));
    EXPECT_NE(renderer.instanceBuffer(InstanceKind::cells).mapped, nullptr);
}

TEST_F(VulkanFrameTest, SteadyFramesOfOneGridKeepTheirBuffers)
{
    RasterContext context;
    TestTerminal terminal(4, 20);
    terminal.feed("steady");
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame));
    const std::array<VkBuffer, Halcyrune::Linux::instanceKindCount> first = bufferHandles(renderer);
    // One more column than the grid has, times the rows, plus one: 4 × 21 + 1 = 85. Decorations
    // get eight times that, 680, and overlays 8 × 4 + 5 = 37.
    const uint64_t n = 4 * 21 + 1;
    EXPECT_EQ(renderer.instanceBuffer(InstanceKind::cells).capacity, n);
    EXPECT_EQ(renderer.instanceBuffer(InstanceKind::decorations).capacity, 8 * 4 * 21 + 8);
    EXPECT_EQ(renderer.instanceBuffer(InstanceKind::overlays).capacity, 8 * 4 + 5);
    // The text changes but the grid does not, so the sizes asked for stay the same and the buffers
    // must too. A walk count of 1 shows that they sufficed at the first attempt.
    terminal.feed(" more");
    ASSERT_TRUE(draw(context, &*terminal, frame));
    EXPECT_EQ(bufferHandles(renderer), first);
    EXPECT_EQ(renderer.statistics.lastWalkCount, 1u);
}

TEST_F(VulkanFrameTest, MoreBoxFillsThanCellsWalkTwiceOnceAndKeepTheLargerBuffer)
{
    // Each full braille cell is eight dots, each its own box fill: 32 of them in a 1 × 4 grid of N = 6.
    RasterContext context;
    TestTerminal terminal(1, 4);
    terminal.feed("\xe2\xa3\xbf\xe2\xa3\xbf\xe2\xa3\xbf\xe2\xa3\xbf");
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame));
    // The first walk finds more box fills than the buffer of 6 can take, so the buffers are remade
    // and the walk is repeated to write them all.
    EXPECT_EQ(renderer.statistics.lastWalkCount, 2u);
    const uint64_t boxFills = renderer.lastFrame.frameCounts.boxFills;
    EXPECT_GT(boxFills, uint64_t { 1 * 5 + 1 });
    // The new buffer holds exactly the counted number, without spare room.
    EXPECT_EQ(renderer.instanceBuffer(InstanceKind::boxFills).capacity, boxFills);

    Picture again;
    // The same contents now fit the buffer kept from the last frame, so one walk is enough. The
    // buffer must not shrink back to 6, or every such frame would walk twice.
    ASSERT_TRUE(draw(context, &*terminal, again));
    EXPECT_EQ(renderer.statistics.lastWalkCount, 1u);
    EXPECT_EQ(renderer.instanceBuffer(InstanceKind::boxFills).capacity, boxFills);
    EXPECT_EQ(again.pixels, frame.pixels);

    Picture processor;
    // The earlier checks compare the renderer with itself; this one holds the repeated walk's
    // result against the processor path, drawn from the same terminal.
    ASSERT_TRUE(context.rasterizeTerm(&*terminal, processor.pixels, processor.width, processor.height, 0, nullptr,
        nullptr, 0, nullptr));
    ASSERT_EQ(processor.pixels.size(), frame.pixels.size());
    EXPECT_EQ(compare(frame, processor, 1).beyond, 0u);
}

// One row of the rule: whether the terminal sets its own selection colour and whether the tint
// style is on, then the fill and the replacing of text colours that must follow.
struct SelectionCase {
    const char* name;
    bool terminalColour;
    bool tint;
    Halcyrune::Rendering::RGBA fill;
    bool replaces; // with at least one selection span
};

// The render context gives no selection spans yet (the selection engine does not answer for panes), so
// the frame shows the colour rule through the capture's fill and the spans' effect through the rule alone.
TEST_F(VulkanFrameTest, TheSelectionColourFollowsTheTerminalAndTheTintStyle)
{
    // The terminal's colour is (0xffff, 0x8000, 0) in 16-bit channels.
    const float half = float(0x8000) / 65535.0f;
    // With the terminal's colour, the style decides the opacity: 0.35 as a tint, 0.62 otherwise,
    // and only the latter replaces. Without it the built-in colour is used at 0.35 and nothing is
    // replaced, although the tint is off. The green channel, 32768 / 65535, is just above one
    // half.
    const SelectionCase cases[] = {
        { "terminal colour, tint", true, true, { 1, half, 0, 0.35f }, false },
        { "terminal colour, no tint", true, false, { 1, half, 0, 0.62f }, true },
        { "no terminal colour", false, false, { 0.4f, 0.55f, 0.85f, 0.35f }, false },
    };
    for (const SelectionCase& selection : cases) {
        SCOPED_TRACE(selection.name);
        RasterContext context;
        Halcyrune::Rendering::RenderConfiguration configuration = context.renderConfiguration();
        configuration.selectionTint = selection.tint;
        context.setRenderConfiguration(configuration);
        TestTerminal terminal(4, 20);
        terminal.feed("selected text");
        // The colour itself is stored in every case, so this flag alone decides whether it is
        // used.
        terminal->selectionBackgroundSet = selection.terminalColour;
        terminal->selectionBackground = { 0xffff, 0x8000, 0 };

        Halcyrune::Rendering::FrameSource source = Halcyrune::Rendering::frameSourceOf(*terminal);
        Halcyrune::Rendering::TerminalSnapshotOptions options;
        options.selectionIgnoresTheme = configuration.selectionTint;
        const Halcyrune::Rendering::SelectionFill fill = Halcyrune::Rendering::selectionFillFor(source, options);
        // The colour channels may pass through a conversion from 16 bits, so they are compared
        // with a small margin.
        EXPECT_NEAR(fill.color.red, selection.fill.red, 1e-6);
        EXPECT_NEAR(fill.color.green, selection.fill.green, 1e-6);
        EXPECT_NEAR(fill.color.blue, selection.fill.blue, 1e-6);
        EXPECT_FLOAT_EQ(fill.color.alpha, selection.fill.alpha);
        EXPECT_EQ(fill.opaque, selection.replaces);

        // Without a span nothing is replaced, whatever the rule.
        Halcyrune::Selection::Session session;
        Picture frame;
        ASSERT_TRUE(renderer.renderGrid(context, &*terminal, frame.pixels, frame.width, frame.height, 0, &session,
            nullptr, 0, {}));
        // The session is present but has selected nothing. Even the case whose rule says to
        // replace must therefore reach the capture with no spans and without the opaque fill.
        EXPECT_EQ(renderer.capture->inputs.selectionSpanCount, 0);
        EXPECT_FALSE(renderer.capture->inputs.selectionFillOpaque);
    }
}

TEST_F(VulkanFrameTest, HitTestsFollowTheCellsOfTheLastFrame)
{
    RasterContext context;
    TestTerminal terminal(2, 10);
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame));
    // Cells are 8 pixels wide, so x = 12 lies in column 1 at 1.5 cells. Positions outside the grid
    // are clamped, and differently on the right: at x = 400 the column is the last one, 9, while
    // the distance in cells is the right edge, 10.
    const struct {
        double x;
        int column;
        double cells;
    } cases[] = { { -5, 0, 0 }, { 0, 0, 0 }, { 12, 1, 1.5 }, { 79.9, 9, 79.9 / 8 }, { 400, 9, 10 } };
    for (const auto& hit : cases) {
        EXPECT_EQ(renderer.columnAt(0, hit.x), hit.column) << hit.x;
        EXPECT_DOUBLE_EQ(renderer.xInCellsAt(1, hit.x), hit.cells) << hit.x;
    }
}

TEST_F(VulkanFrameTest, WithoutASearchThereIsNoBounce)
{
    RasterContext context;
    TestTerminal terminal(2, 10);
    Picture frame;
    ASSERT_TRUE(draw(context, &*terminal, frame));
    // A bounce of -1 stands for no focused match, which keeps it apart from a bounce that is at 0.
    EXPECT_EQ(renderer.lastFrame.focusedMatchBounce, -1.0f);
    EXPECT_EQ(renderer.lastFrameScaledGlyphInstanceCount(), 0u);
}

} // namespace

namespace {

// Cell records joined into runs draw what the walk's records draw one by one: whole frames and partial
// ones, with coloured runs, wide cells, reverse video and the cursor's cell drawn above the text. A second
// renderer draws each frame of the same terminal whole from nothing, with its records one by one.
TEST_F(VulkanFrameTest, JoinedCellRunsDrawTheFramesOfTheCellsOneByOne)
{
    // The steps build on one another, as all are fed to the same terminal. The first has to draw
    // the whole frame and each later one only a part. They bring in coloured runs, reverse video,
    // two wide characters, a coloured gap of spaces and a cursor placed on existing text.
    const struct {
        const char* bytes;
        bool partial;
    } steps[] = {
        { "plain text\r\n\x1b[41mred run\x1b[42m green run\x1b[0m tail\r\n\x1b[7mreverse\x1b[0m \xe4\xb8\xad\xe6\x96\x87 wide",
            false },
        { "\x1b[2;5H\x1b[44mblue\x1b[0m", true },
        { "\x1b[4;1H\x1b[43m    \x1b[0m after a yellow gap\x1b[1;3H", true },
        { "\r\n\r\n\r\n\r\n\r\nscrolled \x1b[45mline\x1b[0m", true },
    };
    VulkanRenderer oneByOneRenderer;
    ASSERT_TRUE(oneByOneRenderer.init());
    // Switched off before the first frame, so this renderer draws each record by itself and serves
    // as the reference.
    oneByOneRenderer.switches.joinsCellRuns = false;
    RasterContext context;
    TestTerminal terminal(6, 40);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.bytes);
        terminal.feed(step.bytes);
        // The counter runs on over all frames, so the difference across one draw tells whether
        // that frame was partial.
        const uint64_t partialBefore = renderer.statistics.partialFrameCount;
        Picture joined;
        ASSERT_TRUE(draw(context, &*terminal, joined));
        EXPECT_EQ(renderer.statistics.partialFrameCount - partialBefore, step.partial ? 1u : 0u);
        Picture oneByOne;
        // Without its retained images the reference renderer cannot build on its last frame and
        // has to draw everything again; the partial count of 0 below confirms it.
        oneByOneRenderer.destroyRetainedGridImages();
        ASSERT_TRUE(oneByOneRenderer.renderGrid(context, &*terminal, oneByOne.pixels, oneByOne.width,
            oneByOne.height, 0, nullptr, nullptr, 0, {}));
        EXPECT_EQ(oneByOneRenderer.statistics.partialFrameCount, 0u);
        // Shows that runs were really joined. With equal numbers of records, equal pictures would
        // say nothing about joining.
        EXPECT_LT(renderer.statistics.lastCellRecordsDrawn, oneByOneRenderer.statistics.lastCellRecordsDrawn);
        ASSERT_EQ(joined.pixels.size(), oneByOne.pixels.size());
        // Both pictures come from the same device, so no tolerance is allowed.
        const Difference difference = compare(joined, oneByOne, 0);
        EXPECT_EQ(difference.beyond, 0u) << "first at (" << difference.firstX << ", " << difference.firstY << ")";
    }
    // The test fixture looks after its own renderer only; this second one is shut down here.
    oneByOneRenderer.shutdown();
}

} // namespace

namespace {

// Overlays apart from each other go in one batch, and each of them is drawn once, where it lies: the
// highlights of two rows with a row between them match the processor's picture of the same terminal.
TEST_F(VulkanFrameTest, EachOverlayOfABatchIsDrawnOnceWhereItLies)
{
    // The marks cover "error", columns 0 to 4 of row 0, and "warning", columns 0 to 6 of row 2.
    // The empty row between them keeps the two rectangles from touching, so they may share a
    // batch.
    const FrameFixture fixture { "apart", 4, 20, "error: disk full\r\n\r\nwarning: hot", false, U"",
        { { 0, 0, 4 }, { 2, 0, 6 } } };
    FixtureScene scene(fixture);
    renderer.rasterizer = &scene.unifont;
    renderer.rebuildAtlas();
    Picture frame;
    ASSERT_TRUE(draw(scene.context, &*scene.terminal, frame, scene.overlay));
    EXPECT_EQ(renderer.lastFrame.frameCounts.overlays, 2u);
    // A single batch of 2 makes sure the picture below tests two overlays drawn together, not one
    // after the other.
    EXPECT_EQ(renderer.lastFrame.overlayBatches, std::vector<uint64_t> { 2 });
    Picture expected;
    // This fixture is made up here and has no stored picture, so the processor path draws the
    // expected one from the same scene.
    ASSERT_TRUE(scene.context.rasterizeTerm(&*scene.terminal, expected.pixels, expected.width, expected.height, 0,
        nullptr, scene.overlay, 0, nullptr));
    ASSERT_EQ(frame.pixels.size(), expected.pixels.size());
    const Difference difference = compare(frame, expected, 1);
    EXPECT_EQ(difference.beyond, 0u) << "largest difference " << difference.largest << ", first at ("
                                     << difference.firstX << ", " << difference.firstY << ")";
    renderer.rasterizer = nullptr;
}

} // namespace
