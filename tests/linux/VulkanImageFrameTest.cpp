// Terminal images in frames drawn by the graphics renderer, compared with the processor path's pictures
// of the same terminals; the textures kept per terminal from frame to frame.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "VulkanTestSupport.h"
#include "codec/Base64.h"
#include "gpu/RasterContext.h"
#include "media/MediaServices.h"
#include "rendering/UnifontRasterizer.h"
#include "vt/Services.h"
#include "vt/TestTerminal.h"

namespace VulkanImageFrameTesting {

using Halcyrune::Linux::RasterContext;
using Halcyrune::Linux::VulkanImageTextures;
using Halcyrune::Testing::TestTerminal;
using VulkanTest::VulkanRendererTest;

// Feeds sixel and kitty escape sequences to test terminals, draws each terminal once through the
// graphics renderer and once through the processor path, and compares the two pictures channel by
// channel. Absolute pixel checks back up these comparisons, which would miss a mistake common to
// both paths. Two further tests skip the terminal and sync hand-made image slots into a texture
// store, counting uploads to see what was sent again. The terminals share the one service table
// built here on the first call, since they must be able to decode images.
const Halcyrune::VT::Services& imageServices()
{
    static const Halcyrune::VT::Services table = [] {
        Halcyrune::VT::Services filled = Halcyrune::VT::inertServices();
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    return table;
}

// A sixel picture of width × height whose pixel (x, y) has colour register colourAt(x, y) (0 to 7) of a
// palette of eight; register 8 and above leave the pixel transparent (with a transparent background).
template <typename ColourAt>
std::string sixelPicture(int width, int height, ColourAt colourAt)
{
    // Components are percentages, as sixel colour definitions want them, so 100 arrives as 255 in
    // the drawn picture.
    static constexpr std::array<std::array<int, 3>, 8> palette { { { 100, 0, 0 }, { 0, 100, 0 }, { 0, 0, 100 },
        { 100, 100, 0 }, { 0, 100, 100 }, { 100, 0, 100 }, { 50, 25, 75 }, { 90, 90, 90 } } };
    // The second parameter, 1, keeps unset pixels transparent rather than filling them with a
    // background; the raster attributes then give a 1:1 aspect and the exact size, so a height
    // that is no multiple of six is not rounded up to whole bands.
    std::string bytes = "\x1bP0;1q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (size_t i = 0; i < palette.size(); ++i)
        bytes += "#" + std::to_string(i) + ";2;" + std::to_string(palette[i][0]) + ";" + std::to_string(palette[i][1])
            + ";" + std::to_string(palette[i][2]);
    // A band is six pixel rows. A height of 32 gives six bands, the last starting at row 30 with
    // two rows in use.
    for (int band = 0; band * 6 < height; ++band) {
        // Each colour makes its own pass over the band, with "$" returning to the left edge in
        // between. Register 8 matches no pass, so its pixels never get a bit.
        for (int colour = 0; colour < 8; ++colour) {
            bytes += "#" + std::to_string(colour);
            for (int x = 0; x < width; ++x) {
                int bits = 0;
                // The height check keeps colourAt from being asked for rows below the picture in a
                // short last band.
                for (int bit = 0; bit < 6 && band * 6 + bit < height; ++bit)
                    bits |= colourAt(x, band * 6 + bit) == colour ? 1 << bit : 0;
                // Bit 0 is the top row of the band. Rows 0 and 2 set give 5, and '?' + 5 is 'D';
                // all six give 63, which is '~'.
                bytes += char('?' + bits);
            }
            bytes += "$";
        }
        bytes += "-";
    }
    return bytes + "\x1b\\";
}

// A frame as both paths deliver it: four bytes per pixel, row after row without padding.
struct Picture {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;

    // The caller keeps x and y inside the picture, as no bounds are checked. In a frame 320 wide,
    // (10, 10) starts at byte (10 * 320 + 10) * 4 = 12840.
    std::array<uint8_t, 4> at(int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return { pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3] };
    }
};

// The largest difference of any channel between two pictures of one size.
int largestDifference(const Picture& a, const Picture& b)
{
    // Pictures of unequal size start at 256, more than two bytes can differ by, so they fail
    // whatever tolerance the caller applies.
    int largest = a.pixels.size() == b.pixels.size() ? 0 : 256;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return largest;
}

// Both paths draw text with the same rasterizer, so glyph shapes cannot account for a difference
// between the pictures.
class VulkanImageFrame : public VulkanRendererTest {
protected:
    void SetUp() override
    {
        VulkanRendererTest::SetUp();
        context.setGlyphRasterizer(&unifont);
        renderer.rasterizer = &unifont;
    }

    // The expectation is non-fatal because a fatal one cannot be used in a function that returns a
    // value; after a failure the caller gets whatever was filled in.
    Picture gpuFrame(TestTerminal& terminal, int viewOffset = 0)
    {
        Picture picture;
        EXPECT_TRUE(renderer.renderGrid(context, &*terminal, picture.pixels, picture.width, picture.height, viewOffset,
            nullptr, nullptr, 0, {}));
        return picture;
    }

    Picture processorFrame(TestTerminal& terminal, int viewOffset = 0)
    {
        Picture picture;
        EXPECT_TRUE(context.rasterizeTerm(&*terminal, picture.pixels, picture.width, picture.height, viewOffset,
            nullptr, nullptr, 0, nullptr));
        return picture;
    }

    // Declared before the context, which is given a pointer to it, so that it is destroyed after
    // the context.
    Halcyrune::Rendering::UnifontRasterizer unifont { 1, 0, 0 };
    RasterContext context;
};

// The cases fill these fields by position, so a new field belongs at the end, with a default.
struct PictureCase {
    const char* name;
    std::string bytes;
    int z = 0;                // the placement's, set after the bytes
    int columns = 0;          // the placement's width in cells when not 0: the picture is scaled
    int viewOffset = 0;
    bool filtered = false;    // the quad the frame draws is filtered
    int records = 1;          // image records drawn
    bool packed = false;      // the slot's bytes are read as packed RGB
};

TEST_F(VulkanImageFrame, SixelPicturesMatchTheProcessor)
{
    // Pixel (7, 12) gives 2 + 2, register 4.
    const auto stripes = [](int x, int y) { return (x / 3 + y / 5) % 8; };
    // Pixel (2, 3) has the sum 5 and is a hole; (3, 4) has the sum 7 and gets register 12 % 8 = 4.
    const auto holes = [](int x, int y) { return (x + y) % 5 == 0 ? 8 : (x * y) % 8; };
    const std::string red = sixelPicture(40, 32, [](int, int) { return 0; });
    // In the scrolling cases, ten line feeds on the bottom row push the picture's two rows into
    // history. A view offset of 10 brings them back, while offset 0 must draw no image record.
    const PictureCase cases[] = {
        { "red at a cell", "\x1b[3;5H" + red + "\x1b[?25l" },
        { "transparent holes over text", "XYZW\x1b[H" + sixelPicture(30, 20, holes) },
        { "under the text", "Text under\x1b[H" + sixelPicture(30, 20, holes), -1 },
        { "scaled down, filtered", "\x1b[2;2H" + sixelPicture(100, 50, stripes), 0, 10, 0, true },
        { "holes scaled down, filtered", "Text under\x1b[H" + sixelPicture(30, 20, holes), 0, 3, 0, true },
        { "scaled up, filtered", "\x1b[2;2H" + sixelPicture(13, 7, stripes), 0, 5, 0, true },
        { "scrolled back into view", "\x1b[3;5H" + red + "\x1b[12H\n\n\n\n\n\n\n\n\n\n", 0, 0, 10 },
        { "packed RGB", "\x1b[2;3H" + sixelPicture(30, 20, holes), 0, 0, 0, false, 1, true },
        { "scrolled off", "\x1b[3;5H" + red + "\x1b[12H\n\n\n\n\n\n\n\n\n\n", 0, 0, 0, false, 0 },
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal terminal(imageServices(), 12, 40);
        terminal.feed(c.bytes);
        // This holds for the scrolled-off case too: the placement stays in the terminal although
        // nothing of it is drawn.
        ASSERT_EQ(terminal->imagePlacementCount, 1);
        terminal->imagePlacements[0].z = c.z;
        // Cells are 8 pixels wide, so 10 columns shrink the 100 pixel picture to 80, and 5 columns
        // stretch the 13 pixel one to 40.
        if (c.columns > 0)
            terminal->imagePlacements[0].columns = uint16_t(c.columns);
        // Just the format changes while the stored bytes stay, so the result need not resemble the
        // sixel picture; what counts is that both paths read it alike.
        if (c.packed)
            terminal->imageSlots[0].format = 24;
        const Picture expected = processorFrame(terminal, c.viewOffset);
        const Picture frame = gpuFrame(terminal, c.viewOffset);
        ASSERT_EQ(frame.width, expected.width);
        ASSERT_EQ(frame.height, expected.height);
        EXPECT_EQ(renderer.scratch.imageRecords.size(), size_t(c.records));
        // With no records there is no first element to look at.
        if (c.records > 0) {
            EXPECT_EQ(renderer.scratch.imageRecords[0].smooth, c.filtered ? 1.0f : 0.0f);
        }
        // One step per channel is tolerated here, whereas the placeholder test demands identical
        // bytes.
        EXPECT_LE(largestDifference(frame, expected), 1);
    }
}

// Pins the position in absolute pixels. Row 3, column 5 is cell (4, 2) counted from zero, and with
// 8 × 16 cells its corner is (32, 32); the 40 × 32 picture therefore ends before x = 72 and y =
// 64. The last three checks look just outside the right, bottom and left edges.
TEST_F(VulkanImageFrame, TheRedPictureLandsOnItsCells)
{
    TestTerminal terminal(imageServices(), 6, 12);
    terminal.feed("\x1b[3;5H" + sixelPicture(40, 32, [](int, int) { return 0; }) + "\x1b[?25l");
    const Picture frame = gpuFrame(terminal);
    constexpr std::array<uint8_t, 4> red { 255, 0, 0, 255 };
    for (int y = 32; y < 64; ++y)
        for (int x = 32; x < 72; ++x)
            ASSERT_EQ(frame.at(x, y), red) << x << ", " << y;
    EXPECT_NE(frame.at(72, 40), red);
    EXPECT_NE(frame.at(50, 64), red);
    EXPECT_NE(frame.at(31, 40), red);
}

TEST_F(VulkanImageFrame, EachTerminalKeepsItsOwnTextures)
{
    TestTerminal first(imageServices(), 6, 20);
    TestTerminal second(imageServices(), 6, 20);
    first.feed(sixelPicture(40, 32, [](int, int) { return 0; }));
    second.feed(sixelPicture(40, 32, [](int, int) { return 1; }));

    const Picture one = gpuFrame(first);
    const Picture two = gpuFrame(second);
    EXPECT_EQ(one.at(10, 10), (std::array<uint8_t, 4> { 255, 0, 0, 255 }));
    EXPECT_EQ(two.at(10, 10), (std::array<uint8_t, 4> { 0, 255, 0, 255 }));
    EXPECT_EQ(renderer.imageTextures.terminalCount(), 2u);

    // Drawn again, neither pane uploads anything, and each still shows its own picture.
    const VulkanImageTextures* textures = renderer.imageTextures.texturesFor(renderer.device.handle, &*first,
        renderer.imagePass.samplerSetLayout);
    ASSERT_NE(textures, nullptr);
    // Read after both terminals have been drawn once, so the first upload is already counted and
    // any increase comes from the repeated frames.
    const uint64_t uploads = textures->uploadCount();
    EXPECT_EQ(gpuFrame(first).pixels, one.pixels);
    EXPECT_EQ(gpuFrame(second).pixels, two.pixels);
    EXPECT_EQ(textures->uploadCount(), uploads);

    // A reset terminal holds no image: its textures go, the other pane's stay.
    first.feed("\x1b" "c");
    // Drawing the reset terminal is what releases its textures, so the pointer taken above should
    // not be used after this frame. The reset sequence is written as two literals because "\x1bc"
    // would be read as one longer hex escape.
    const Picture reset = gpuFrame(first);
    EXPECT_NE(reset.at(10, 10), one.at(10, 10));
    EXPECT_EQ(renderer.imageTextures.terminalCount(), 1u);
    EXPECT_EQ(gpuFrame(second).pixels, two.pixels);
}

TEST_F(VulkanImageFrame, ALargePictureArrivesInBandsAndIsDrawnOnceWhole)
{
    // The store is created with the image pass's set layout, so the pipeline has to be ensured
    // first.
    ASSERT_TRUE(renderer.ensureImagePipeline());
    VulkanImageTextures textures;
    ASSERT_TRUE(textures.create(renderer.device.handle, renderer.imagePass.samplerSetLayout));
    const Halcyrune::Linux::VulkanUploadDevice gpu { renderer.device.handle, renderer.device.physical,
        renderer.device.queue, renderer.device.commandPool };
    // 2048 × 1100 RGBA is more than one sync uploads.
    std::vector<uint8_t> pixels(2048 * 1100 * 4, 90);
    // The picture is 9,011,200 bytes. Should the limit grow past that, the test stops here instead
    // of passing without any split; as two syncs must finish the upload, the limit also cannot
    // fall far below half of it.
    ASSERT_GT(pixels.size(), VulkanImageTextures::uploadBytesPerSync);
    Halcyrune::Image::TerminalImage slot {};
    slot.used = 1;
    slot.id = 7;
    slot.width = 2048;
    slot.height = 1100;
    slot.format = 32;
    slot.byteCount = uint32_t(pixels.size());
    // The slot refers to the vector's memory, which must stay alive and unchanged through both
    // syncs.
    slot.pixels = pixels.data();
    const auto state = VulkanImageTextures::QueueState::idle;
    ASSERT_TRUE(textures.sync(gpu, &slot, 1, state, {}));
    EXPECT_TRUE(textures.uploading());
    // A partly uploaded image has no descriptor, which keeps a half-filled texture from being
    // drawn.
    EXPECT_EQ(textures.descriptorFor(7), VK_NULL_HANDLE);
    ASSERT_TRUE(textures.sync(gpu, &slot, 1, state, {}));
    EXPECT_FALSE(textures.uploading());
    EXPECT_NE(textures.descriptorFor(7), VK_NULL_HANDLE);
    // The count goes up once per image, not once per band.
    EXPECT_EQ(textures.uploadCount(), 1u);
    textures.destroy(renderer.device.handle);
}

// Follows the upload count through a series of syncs on one store: 2 for two new images, 2 when
// nothing changed, 3 when one needs a mip chain, 4 when the other's content changes. The steps
// build on each other, so their order matters.
TEST_F(VulkanImageFrame, SyncUploadsOnlyWhatChanged)
{
    ASSERT_TRUE(renderer.ensureImagePipeline());
    VulkanImageTextures textures;
    ASSERT_TRUE(textures.create(renderer.device.handle, renderer.imagePass.samplerSetLayout));
    const Halcyrune::Linux::VulkanUploadDevice gpu { renderer.device.handle, renderer.device.physical,
        renderer.device.queue, renderer.device.commandPool };

    // Slots: the same images synced again re-create nothing; a filtered one wants its chain; none drops all.
    std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    Halcyrune::Image::TerminalImage slots[2] = {};
    // Both slots share one pixel buffer, so it is their ids, 100 and 101, that tell them apart.
    for (uint32_t i = 0; i < 2; ++i) {
        slots[i].used = 1;
        slots[i].id = 100 + i;
        slots[i].width = 8;
        slots[i].height = 8;
        slots[i].format = 32;
        slots[i].byteCount = uint32_t(pixels.size());
        slots[i].pixels = pixels.data();
    }
    const auto state = VulkanImageTextures::QueueState::idle;
    ASSERT_TRUE(textures.sync(gpu, slots, 2, state, {}));
    EXPECT_EQ(textures.uploadCount(), 2u);
    ASSERT_TRUE(textures.sync(gpu, slots, 2, state, {}));
    EXPECT_EQ(textures.uploadCount(), 2u);
    // Lists image ids, not slot indexes: 101 is the second slot, and it alone is uploaded again.
    const uint32_t chained[] = { 101 };
    ASSERT_TRUE(textures.sync(gpu, slots, 2, state, chained));
    EXPECT_EQ(textures.uploadCount(), 3u);
    ASSERT_EQ(textures.textures().size(), 2u);
    EXPECT_TRUE(textures.textures()[1].mipmapped);
    // An id that was never synced yields a null handle.
    EXPECT_EQ(textures.descriptorFor(102), VK_NULL_HANDLE);
    slots[0].frameStamp = 5; // changed content replaces the texture
    ASSERT_TRUE(textures.sync(gpu, slots, 2, state, chained));
    // The list still names 101, so its chained texture is kept and the one new upload is that of
    // image 100.
    EXPECT_EQ(textures.uploadCount(), 4u);
    ASSERT_TRUE(textures.sync(gpu, nullptr, 0, state, {}));
    EXPECT_TRUE(textures.textures().empty());
    textures.destroy(renderer.device.handle);
}

// Kitty's Unicode placeholders: image 42, 24 × 32 pixels with a transparent strip on the left, over 3 columns
// and 2 rows; cells 5-7 of rows 3 and 4 name rows 0 and 1 at column 0 and then continue bare.
std::string placeholderScreen()
{
    // The largest values are 230, 248 and 216, so no channel wraps and the expected colours can be
    // worked out by hand.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 24; ++x)
            rgba.insert(rgba.end(), { uint8_t(x * 10), uint8_t(y * 8), uint8_t((x + y) * 4), uint8_t(x < 6 ? 0 : 255) });
    // Base64 turns each started group of three bytes into four characters: 3072 bytes become 4096,
    // the most the protocol allows in one chunk, so the image goes out in a single command.
    std::string payload(4 * ((rgba.size() + 2) / 3), '\0');
    const auto encoded = Halcyrune::Codec::base64Encode(rgba, std::span(payload.data(), payload.size()));
    // U+10EEEE, the protocol's placeholder character, in UTF-8.
    const std::string cell = "\xf4\x8e\xbb\xae";
    // U=1 makes the placement virtual, and foreground colour 42 in the cells names the image. The
    // combining marks after a cell give row, then column: U+0305 stands for 0 and U+030D for 1. A
    // bare cell takes the row of its left neighbour and the next column.
    return "\x1b_Ga=T,U=1,i=42,f=32,s=24,v=32,c=3,r=2,q=2;" + std::string(encoded ? encoded->data() : "") + "\x1b\\"
        + "\x1b[38;5;42m\x1b[3;5H" + cell + "\xcc\x85\xcc\x85" + cell + cell + "\x1b[4;5H" + cell + "\xcc\x8d\xcc\x85"
        + cell + cell + "\x1b[0m\x1b[?25l";
}

// The picture covers its 3 × 2 cells at its own size of 24 × 32, so no scaling is involved and the
// paths must agree exactly. The closing check reads frame pixel (52, 52); less the image's corner
// at (32, 32), that is picture pixel (20, 20).
TEST_F(VulkanImageFrame, PlaceholderTilesMatchTheProcessor)
{
    struct ScreenCase {
        const char* name;
        std::string after;
        int viewOffset;
    };
    const ScreenCase cases[] = {
        { "on screen", "", 0 },
        { "scrolled into history and viewed there", "\x1b[12H\n\n\n\n\n\n\n\n\n\n", 10 },
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal terminal(imageServices(), 12, 40);
        terminal.feed(placeholderScreen() + c.after);
        // Virtual placements are not in the placement list, so whatever is drawn comes from the
        // placeholder cells.
        ASSERT_EQ(terminal->imagePlacementCount, 0);
        const Picture expected = processorFrame(terminal, c.viewOffset);
        const Picture frame = gpuFrame(terminal, c.viewOffset);
        ASSERT_EQ(frame.width, expected.width);
        ASSERT_EQ(frame.height, expected.height);
        // One record per placeholder cell, three columns by two rows.
        EXPECT_EQ(renderer.scratch.imageRecords.size(), 6u);
        EXPECT_TRUE(frame.pixels == expected.pixels) << "largest difference " << largestDifference(frame, expected);
        // The tile of image row 1, column 2 at its cell: pixel (20, 20) of the picture.
        EXPECT_EQ(frame.at(6 * 8 + 4, 3 * 16 + 4), (std::array<uint8_t, 4> { 200, 160, 160, 255 }));
    }
}

} // namespace VulkanImageFrameTesting
