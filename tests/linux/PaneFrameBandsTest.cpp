// A frame handed to the cairo renderer as bands of its own format: the pixels come out as the toolkit's
// own conversion of the frame would make them, and only the bands that changed get new nodes.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "linux/PaneFrameBands.h"
#include "linux/PaneFramePaintable.h"

namespace Halcyrune::Linux {
namespace {

// Without the toolkit started, asking for one node type registers them all.
void registerNodeTypes()
{
    g_type_ensure(GSK_TYPE_CAIRO_NODE);
}

// Every channel value at every alpha: x is the red value, y the alpha; green and blue run the other
// way and at half speed so that the three channels differ in each pixel.
std::unique_ptr<PixelVector> everyChannelAtEveryAlpha()
{
    auto pixels = std::make_unique<PixelVector>(std::size_t(256 * 256 * 4));
    for (int alpha = 0; alpha < 256; ++alpha) {
        for (int red = 0; red < 256; ++red) {
            std::uint8_t* const pixel = pixels->data() + std::size_t(alpha * 256 + red) * 4;
            pixel[0] = std::uint8_t(red);
            pixel[1] = std::uint8_t(255 - red);
            pixel[2] = std::uint8_t(red / 2);
            pixel[3] = std::uint8_t(alpha);
        }
    }
    return pixels;
}

// The toolkit's own conversion: a memory texture of the RGBA bytes downloaded in its default format,
// which is cairo's.
std::vector<std::uint32_t> toolkitConversion(PixelVector const& rgba, int width, int height)
{
    GBytes* const bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkTexture* const texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, gsize(width) * 4);
    g_bytes_unref(bytes);
    std::vector<std::uint32_t> converted(std::size_t(width * height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(converted.data()), gsize(width) * 4);
    g_object_unref(texture);
    return converted;
}

TEST(PaneFrameBands, PremultipliedPixelsAreTheToolkitsOwnConversion)
{
    std::unique_ptr<PixelVector> const rgba = everyChannelAtEveryAlpha();
    std::vector<std::uint32_t> ours(256 * 256);
    premultiplyForCairo(rgba->data(), ours.data(), ours.size());
    std::vector<std::uint32_t> const toolkit = toolkitConversion(*rgba, 256, 256);
    for (std::size_t at = 0; at < ours.size(); ++at)
        ASSERT_EQ(ours[at], toolkit[at]) << "red " << at % 256 << " alpha " << at / 256;
    // Converted where they are, as a frame drawn in cairo's format is.
    PixelVector inPlace = *rgba;
    Rendering::convertToCairo(inPlace);
    EXPECT_EQ(std::memcmp(inPlace.data(), toolkit.data(), inPlace.size()), 0);
}

// Opaque pixels take a shorter road than translucent ones, a run at a time; a run with a single
// translucent pixel, wherever it sits, must come out as the toolkit converts it too.
TEST(PaneFrameBands, OpaqueRunsWithAndWithoutATranslucentPixelAreTheToolkitsConversion)
{
    struct Case {
        int pixels;
        int translucentAt; // -1: none
    };
    Case const cases[] = {
        {1, -1}, {63, -1}, {64, -1}, {65, -1}, {200, -1},
        {64, 0}, {64, 63}, {128, 64}, {128, 127}, {200, 199}, {200, 130},
        {1, 0}, {65, 64},
    };
    for (Case const& example : cases) {
        PixelVector rgba(std::size_t(example.pixels) * 4);
        for (int at = 0; at < example.pixels; ++at) {
            std::uint8_t* const pixel = rgba.data() + std::size_t(at) * 4;
            pixel[0] = std::uint8_t(at * 37);
            pixel[1] = std::uint8_t(255 - at * 11);
            pixel[2] = std::uint8_t(at * 5 + 3);
            pixel[3] = at == example.translucentAt ? 128 : 255;
        }
        std::vector<std::uint32_t> ours(std::size_t(example.pixels));
        premultiplyForCairo(rgba.data(), ours.data(), ours.size());
        std::vector<std::uint32_t> const toolkit = toolkitConversion(rgba, example.pixels, 1);
        EXPECT_EQ(ours, toolkit) << example.pixels << " pixels, translucent at " << example.translucentAt;
        Rendering::convertToCairo(rgba);
        EXPECT_EQ(std::memcmp(rgba.data(), toolkit.data(), rgba.size()), 0)
            << "in place: " << example.pixels << " pixels, translucent at " << example.translucentAt;
    }
}

TEST(PaneFrameBands, OnlyBandsWithADifferentPixelCountAsChanged)
{
    constexpr int width = 7;
    constexpr int height = paneFrameBandRows * 3 - 5; // the last band is short
    PixelVector const before(std::size_t(width * height * 4), 0x40);
    struct Case {
        char const* name;
        int changedRow; // -1: none
        int changedByte;
        int beforeWidth;
        std::vector<bool> expected;
    };
    std::vector<Case> const cases {
        {"the same frame", -1, 0, width, {false, false, false}},
        {"the first byte", 0, 0, width, {true, false, false}},
        {"the last row of the first band", paneFrameBandRows - 1, width * 4 - 1, width, {true, false, false}},
        {"the first row of the second band", paneFrameBandRows, 3, width, {false, true, false}},
        {"the last byte of the short band", height - 1, width * 4 - 1, width, {false, false, true}},
        {"a frame of another width", -1, 0, width + 1, {true, true, true}},
    };
    for (Case const& test : cases) {
        PixelVector after = before;
        if (test.changedRow >= 0)
            after[std::size_t(test.changedRow * width * 4 + test.changedByte)] ^= 1;
        EXPECT_EQ(changedBands(before, test.beforeWidth, height, after, width, height), test.expected) << test.name;
    }
}

// The RGBA bytes a cairo renderer draws of a paintable at its own size.
std::vector<std::uint8_t> drawn(GskRenderer* renderer, GdkPaintable* paintable, int width, int height)
{
    GtkSnapshot* const snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* const node = gtk_snapshot_free_to_node(snapshot);
    std::vector<std::uint8_t> pixels(std::size_t(width * height * 4));
    if (!node)
        return pixels;
    graphene_rect_t const viewport = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    GdkTexture* const texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    gdk_texture_download(texture, pixels.data(), gsize(width) * 4);
    g_object_unref(texture);
    return pixels;
}

TEST(PaneFrameBands, TheBandsDrawWhatTheFramesTextureDraws)
{
    registerNodeTypes();
    GskRenderer* const renderer = gsk_cairo_renderer_new();
    ASSERT_TRUE(gsk_renderer_realize(renderer, nullptr, nullptr));
    std::unique_ptr<PixelVector> rgba = everyChannelAtEveryAlpha();
    PaneFramePlacement const placement {256, 256, GRAPHENE_RECT_INIT(0, 0, 256, 256)};

    GdkPaintable* const paintable = newPaneFramePaintable();
    GBytes* const bytes = g_bytes_new(rgba->data(), rgba->size());
    GdkTexture* const texture = gdk_memory_texture_new(256, 256, GDK_MEMORY_R8G8B8A8, bytes, 256 * 4);
    g_bytes_unref(bytes);
    showPaneFrame(paintable, texture, placement);
    g_object_unref(texture);
    std::vector<std::uint8_t> const fromTexture = drawn(renderer, paintable, 256, 256);

    EXPECT_EQ(showPaneFramePixels(paintable, std::move(rgba), 256, 256, placement), nullptr);
    EXPECT_EQ(paneFrameTexture(paintable), nullptr);
    EXPECT_EQ(paneFrameBandCount(paintable), std::size_t(256 / paneFrameBandRows));
    std::vector<std::uint8_t> const fromBands = drawn(renderer, paintable, 256, 256);
    EXPECT_TRUE(fromBands == fromTexture);

    // The frame drawn in cairo's format instead, which the bands draw from as it is.
    std::unique_ptr<PixelVector> words = everyChannelAtEveryAlpha();
    Rendering::convertToCairo(*words);
    showPaneFramePixels(paintable, std::move(words), 256, 256, placement, Rendering::FramePixelFormat::cairo);
    EXPECT_TRUE(drawn(renderer, paintable, 256, 256) == fromTexture);

    g_object_unref(paintable);
    gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
}

// Pixels are drawn one to one whatever size the picture asks for: before the picture had a size (the
// first frame's own size reads 1 × 1) and while a resize is not yet drawn, the frame is cut to the
// picture, not stretched over it.
TEST(PaneFrameBands, AFrameOfPixelsIsNeverStretchedToThePicture)
{
    registerNodeTypes();
    GskRenderer* const renderer = gsk_cairo_renderer_new();
    ASSERT_TRUE(gsk_renderer_realize(renderer, nullptr, nullptr));
    GdkPaintable* const paintable = newPaneFramePaintable();
    showPaneFramePixels(paintable, everyChannelAtEveryAlpha(), 256, 256, {256, 256, GRAPHENE_RECT_INIT(0, 0, 256, 256)});
    std::vector<std::uint8_t> const atOwnSize = drawn(renderer, paintable, 256, 256);

    struct Case {
        int ownSize;     // the picture's size when the frame was drawn
        int pictureSize; // the size the picture asks for now
    };
    for (Case const shown : {Case {1, 256}, Case {256, 128}, Case {128, 256}}) {
        showPaneFramePixels(paintable, everyChannelAtEveryAlpha(), 256, 256,
            {shown.ownSize, shown.ownSize, GRAPHENE_RECT_INIT(0, 0, 256, 256)});
        std::vector<std::uint8_t> const pixels = drawn(renderer, paintable, shown.pictureSize, shown.pictureSize);
        bool same = true;
        for (int row = 0; row < shown.pictureSize; ++row)
            same = same
                   && std::equal(pixels.begin() + row * shown.pictureSize * 4, pixels.begin() + (row + 1) * shown.pictureSize * 4,
                       atOwnSize.begin() + row * 256 * 4);
        EXPECT_TRUE(same) << "drawn at " << shown.ownSize << ", shown at " << shown.pictureSize;
    }

    g_object_unref(paintable);
    gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
}

TEST(PaneFrameBands, AFrameKeepsTheNodesOfTheBandsItDidNotChange)
{
    registerNodeTypes();
    constexpr int width = 10;
    constexpr int height = paneFrameBandRows * 4;
    auto first = std::make_unique<PixelVector>(std::size_t(width * height * 4), 0xff);
    PixelVector* const firstVector = first.get();
    PaneFrameBands bands;
    EXPECT_EQ(bands.show(std::move(first), width, height, {0, 0}), nullptr);
    std::vector<GskRenderNode*> const before = bands.nodes();
    ASSERT_EQ(before.size(), 4u);
    for (GskRenderNode* const node : before)
        gsk_render_node_ref(node);

    // One pixel of the third band changes.
    auto second = std::make_unique<PixelVector>(*firstVector);
    (*second)[std::size_t((paneFrameBandRows * 2 + 5) * width * 4)] = 0;
    std::unique_ptr<PixelVector> const replaced = bands.show(std::move(second), width, height, {0, 0});
    EXPECT_EQ(replaced.get(), firstVector) << "the replaced frame comes back for reuse";
    std::vector<GskRenderNode*> const after = bands.nodes();
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t band = 0; band < after.size(); ++band)
        EXPECT_EQ(after[band] == before[band], band != 2) << "band " << band;

    // Moved, every band is drawn again.
    auto third = std::make_unique<PixelVector>(*firstVector);
    bands.show(std::move(third), width, height, {3, 0});
    for (std::size_t band = 0; band < after.size(); ++band)
        EXPECT_NE(bands.nodes()[band], after[band]) << "band " << band;
    for (GskRenderNode* const node : before)
        gsk_render_node_unref(node);
}

// The ARGB words a list of band nodes draws over a frame of `width` × `height`.
std::vector<std::uint32_t> drawnNodes(std::vector<GskRenderNode*> const& nodes, int width, int height)
{
    cairo_surface_t* const target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* const context = cairo_create(target);
    for (GskRenderNode* const node : nodes)
        gsk_render_node_draw(node, context);
    cairo_destroy(context);
    cairo_surface_flush(target);
    std::vector<std::uint32_t> words(std::size_t(width * height));
    int const stride = cairo_image_surface_get_stride(target);
    for (int row = 0; row < height; ++row)
        std::memcpy(words.data() + std::size_t(row * width), cairo_image_surface_get_data(target) + row * stride,
            std::size_t(width) * 4);
    cairo_surface_destroy(target);
    return words;
}

// A frame drawn over the shown frame's own pixels (a caret step) names the rows it drew: only their
// bands get new nodes, and what the bands draw is that frame. A frame shown otherwise meanwhile ends the
// loan, and the next frame is compared whole again.
TEST(PaneFrameBands, AFrameDrawnInPlaceRenewsOnlyTheBandsOfItsRows)
{
    registerNodeTypes();
    constexpr int width = 10;
    constexpr int height = paneFrameBandRows * 4;
    PaneFrameBands bands;
    EXPECT_EQ(bands.takeShownPixels(), nullptr) << "nothing shown yet";
    bands.show(std::make_unique<PixelVector>(std::size_t(width * height * 4), 0xff), width, height, {0, 0});
    std::vector<GskRenderNode*> const before = bands.nodes();
    for (GskRenderNode* const node : before)
        gsk_render_node_ref(node);

    std::unique_ptr<PixelVector> lent = bands.takeShownPixels();
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(bands.takeShownPixels(), nullptr) << "lent once";
    int const row = paneFrameBandRows + 3;
    (*lent)[std::size_t(row * width * 4)] = 0;
    EXPECT_EQ(bands.showRedrawn(std::move(lent), width, height, {0, 0}, {row, row + 1}), nullptr);
    std::vector<GskRenderNode*> const after = bands.nodes();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t band = 0; band < after.size(); ++band)
        EXPECT_EQ(after[band] == before[band], band != 1) << "band " << band;
    std::vector<std::uint32_t> const words = drawnNodes(after, width, height);
    EXPECT_EQ(words[std::size_t(row * width)] >> 24, 0xffu) << "alpha kept";
    EXPECT_EQ(words[std::size_t(row * width)] & 0xff0000u, 0u) << "the red the redrawn frame cleared";
    EXPECT_EQ(words[std::size_t(row * width) + 1], 0xffffffffu);

    // Lent, then a frame of another size shown instead: that frame is drawn whole, and its pixels are
    // what the next frame is compared with.
    std::unique_ptr<PixelVector> const unused = bands.takeShownPixels();
    ASSERT_NE(unused, nullptr);
    bands.show(std::make_unique<PixelVector>(std::size_t(width * 2 * height * 4), 0x80), width * 2, height, {0, 0});
    std::unique_ptr<PixelVector> const again = bands.takeShownPixels();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size(), std::size_t(width * 2 * height * 4));
    for (GskRenderNode* const node : before)
        gsk_render_node_unref(node);
}

// Frames of a flood, each drawn on the band images the frames before it let go of: every frame draws
// its own pixels, with no row left from an earlier one, and the nodes of an earlier frame the toolkit
// still holds draw that frame.
TEST(PaneFrameBands, BandsDrawnOnSpareImagesShowTheirOwnFrame)
{
    registerNodeTypes();
    constexpr int height = paneFrameBandRows * 3 - 5; // the last band is short
    struct Frame {
        int width;
        int seed;
        int onlyRow; // -1: every row differs from the frame before
    };
    Frame const frames[] = {
        {10, 1, -1}, {10, 2, -1}, {10, 3, -1}, {10, 3, paneFrameBandRows + 2}, {10, 5, -1}, {14, 6, -1},
        {14, 7, -1}, {10, 8, -1},
    };
    auto const pixelsOf = [](Frame const& frame, PixelVector const* before) {
        auto pixels = std::make_unique<PixelVector>(std::size_t(frame.width * height * 4));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < frame.width; ++column) {
                std::uint8_t* const pixel = pixels->data() + std::size_t((row * frame.width + column) * 4);
                int const value = frame.seed * 31 + row * 7 + column * 3;
                pixel[0] = std::uint8_t(value);
                pixel[1] = std::uint8_t(value * 5);
                pixel[2] = std::uint8_t(255 - value);
                pixel[3] = column == 1 ? std::uint8_t(value | 1) : 255;
            }
        if (frame.onlyRow >= 0 && before) {
            *pixels = *before;
            (*pixels)[std::size_t(frame.onlyRow * frame.width * 4)] ^= 0x55;
        }
        return pixels;
    };

    PaneFrameBands bands;
    std::unique_ptr<PixelVector> shown;
    std::vector<GskRenderNode*> held;
    std::vector<std::uint32_t> heldPicture;
    for (std::size_t at = 0; at < std::size(frames); ++at) {
        Frame const& frame = frames[at];
        std::unique_ptr<PixelVector> pixels = pixelsOf(frame, shown.get());
        PixelVector const copy = *pixels;
        bands.show(std::move(pixels), frame.width, height, {0, 0});
        shown = std::make_unique<PixelVector>(copy);
        EXPECT_EQ(drawnNodes(bands.nodes(), frame.width, height), toolkitConversion(copy, frame.width, height))
            << "frame " << at;
        if (at == 1) {
            // As the toolkit holds the nodes of the frame it painted last.
            held = bands.nodes();
            for (GskRenderNode* const node : held)
                gsk_render_node_ref(node);
            heldPicture = toolkitConversion(copy, frame.width, height);
        }
    }
    EXPECT_EQ(drawnNodes(held, frames[1].width, height), heldPicture);
    for (GskRenderNode* const node : held)
        gsk_render_node_unref(node);
    EXPECT_GT(bands.spareCount(), 0u) << "images let go of late, of the width drawn now, are kept";
    EXPECT_LE(bands.spareCount(), bands.nodes().size());
    bands.dropSpares();
    EXPECT_EQ(bands.spareCount(), 0u);
}

// A frame in cairo's format is drawn by its bands from its own pixels, with no band images. Nodes the
// toolkit still holds keep drawing their own frame however the pixels they drew from are drawn over or
// leave: rows drawn over in place, a frame drawn whole over the lent pixels, the pixels a frame shown in
// other pixels replaced, reused by the caller. Idle, a band still drawn from pixels that left is made
// anew from the frame shown, and nothing else is held.
TEST(PaneFrameBands, NodesOfACairoFrameDrawTheirOwnFrameWhileTheToolkitHoldsThem)
{
    registerNodeTypes();
    constexpr int width = 9;
    constexpr int height = paneFrameBandRows * 3 - 5; // the last band is short
    constexpr auto cairo = Rendering::FramePixelFormat::cairo;
    auto const frameOf = [](int seed) {
        auto pixels = std::make_unique<PixelVector>(std::size_t(width * height * 4));
        for (std::size_t at = 0; at < pixels->size(); ++at)
            (*pixels)[at] = at % 4 == 3 && at / 4 % width != 1 ? 255 : std::uint8_t(seed * 41 + at * 7);
        Rendering::convertToCairo(*pixels);
        return pixels;
    };
    auto const wordsOf = [](PixelVector const& pixels) {
        std::vector<std::uint32_t> words(pixels.size() / 4);
        std::memcpy(words.data(), pixels.data(), pixels.size());
        return words;
    };
    struct Held {
        std::vector<GskRenderNode*> nodes;
        std::vector<std::uint32_t> picture;
    };
    std::vector<Held> held;
    PaneFrameBands bands;
    PixelVector shown;
    auto const showsAndHolds = [&](char const* what) {
        EXPECT_EQ(drawnNodes(bands.nodes(), width, height), wordsOf(shown)) << what;
        held.push_back({bands.nodes(), wordsOf(shown)});
        for (GskRenderNode* const node : bands.nodes())
            gsk_render_node_ref(node);
    };

    std::unique_ptr<PixelVector> first = frameOf(1);
    shown = *first;
    EXPECT_EQ(bands.show(std::move(first), width, height, {0, 0}, cairo), nullptr);
    EXPECT_EQ(bands.spareCount(), 0u) << "no band images";
    showsAndHolds("the first frame");

    // A caret step: a row of the second band drawn over in place.
    std::unique_ptr<PixelVector> lent = bands.takeShownPixels();
    ASSERT_NE(lent, nullptr);
    int const row = paneFrameBandRows + 2;
    bands.willDrawOver({row, row + 1});
    (*lent)[std::size_t(row * width * 4)] ^= 0x10;
    shown = *lent;
    EXPECT_EQ(bands.showRedrawn(std::move(lent), width, height, {0, 0}, {row, row + 1}, cairo), nullptr);
    showsAndHolds("a row drawn over");

    // A frame drawn whole over the lent pixels, which get other bytes for it.
    lent = bands.takeShownPixels();
    ASSERT_NE(lent, nullptr);
    std::uint8_t const* const lentBytes = lent->data();
    bands.willDrawOver({0, std::numeric_limits<int>::max()});
    EXPECT_NE(lent->data(), lentBytes);
    *lent = *frameOf(2);
    shown = *lent;
    bands.showRedrawn(std::move(lent), width, height, {0, 0}, {0, height}, cairo);
    showsAndHolds("a frame drawn whole");

    // A frame in other pixels whose last band is alike: the pixels it replaced come back and are reused.
    std::unique_ptr<PixelVector> other = frameOf(3);
    std::size_t const lastBand = std::size_t(paneFrameBandRows * 2 * width * 4);
    std::copy(shown.begin() + std::ptrdiff_t(lastBand), shown.end(), other->begin() + std::ptrdiff_t(lastBand));
    shown = *other;
    std::unique_ptr<PixelVector> replaced = bands.show(std::move(other), width, height, {0, 0}, cairo);
    ASSERT_NE(replaced, nullptr);
    std::fill(replaced->begin(), replaced->end(), std::uint8_t(0x5a));
    GskRenderNode* const alike = bands.nodes().back();
    EXPECT_EQ(alike, held.back().nodes.back()) << "the band alike keeps its node";
    EXPECT_EQ(drawnNodes(bands.nodes(), width, height), wordsOf(shown)) << "a frame in other pixels";

    for (Held const& frame : held) {
        EXPECT_EQ(drawnNodes(frame.nodes, width, height), frame.picture) << "held since frame " << &frame - held.data();
        for (GskRenderNode* const node : frame.nodes)
            gsk_render_node_unref(node);
    }
    EXPECT_GT(bands.heldFrameCount(), 0u) << "the band alike draws the pixels that left";
    EXPECT_TRUE(bands.dropSpares());
    EXPECT_NE(bands.nodes().back(), alike);
    EXPECT_EQ(drawnNodes(bands.nodes(), width, height), wordsOf(shown)) << "idle";
    EXPECT_EQ(bands.heldFrameCount(), 0u);
    EXPECT_FALSE(bands.dropSpares()) << "nothing more to make anew";

    // Lent and given back undrawn, the pixels are the frame's still; drawn whole over first, they are not.
    std::unique_ptr<PixelVector> undrawn = bands.takeShownPixels();
    ASSERT_NE(undrawn, nullptr);
    bands.giveBack(std::move(undrawn));
    undrawn = bands.takeShownPixels();
    ASSERT_NE(undrawn, nullptr);
    bands.willDrawOver({0, height});
    bands.giveBack(std::move(undrawn));
    EXPECT_EQ(bands.takeShownPixels(), nullptr);
    EXPECT_EQ(drawnNodes(bands.nodes(), width, height), wordsOf(shown)) << "what the nodes draw stays";
}

// A whole repaint asked ahead of output gives every band a new node, so that the toolkit paints them all,
// and they draw the same picture. There is nothing to renew before a frame, while a texture is shown, or
// while the shown pixels are lent for the next frame.
TEST(PaneFrameBands, AWholeRepaintRenewsEveryBandAndDrawsTheSamePicture)
{
    registerNodeTypes();
    GskRenderer* const renderer = gsk_cairo_renderer_new();
    ASSERT_TRUE(gsk_renderer_realize(renderer, nullptr, nullptr));
    PaneFramePlacement const placement {256, 256, GRAPHENE_RECT_INIT(0, 0, 256, 256)};
    GdkPaintable* const paintable = newPaneFramePaintable();
    EXPECT_FALSE(repaintPaneFrameWhole(paintable)) << "no frame yet";
    GBytes* const bytes = g_bytes_new_take(g_malloc0(256 * 256 * 4), 256 * 256 * 4);
    GdkTexture* const texture = gdk_memory_texture_new(256, 256, GDK_MEMORY_R8G8B8A8, bytes, 256 * 4);
    g_bytes_unref(bytes);
    showPaneFrame(paintable, texture, placement);
    g_object_unref(texture);
    EXPECT_FALSE(repaintPaneFrameWhole(paintable)) << "a texture has no bands";

    showPaneFramePixels(paintable, everyChannelAtEveryAlpha(), 256, 256, placement);
    std::vector<std::uint8_t> const before = drawn(renderer, paintable, 256, 256);
    PaneFrameBands bands;
    bands.show(everyChannelAtEveryAlpha(), 256, 256, {0, 0});
    std::vector<GskRenderNode*> const old = bands.nodes();
    for (GskRenderNode* const node : old)
        gsk_render_node_ref(node);
    ASSERT_TRUE(bands.renewAll());
    ASSERT_EQ(bands.nodes().size(), old.size());
    for (std::size_t band = 0; band < old.size(); ++band)
        EXPECT_NE(bands.nodes()[band], old[band]) << "band " << band;
    ASSERT_TRUE(repaintPaneFrameWhole(paintable));
    EXPECT_TRUE(drawn(renderer, paintable, 256, 256) == before);

    std::unique_ptr<PixelVector> const lent = bands.takeShownPixels();
    ASSERT_NE(lent, nullptr);
    EXPECT_FALSE(bands.renewAll()) << "the pixels are out";
    for (GskRenderNode* const node : old)
        gsk_render_node_unref(node);
    g_object_unref(paintable);
    gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
}

} // namespace
} // namespace Halcyrune::Linux
