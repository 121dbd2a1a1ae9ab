// Inline images from the escape sequence to the pixel: a sixel picture becomes a slot and a placement,
// resolves to a rectangle and draws red on the processor; the same picture, two scaled and translucent
// kitty transfers, Unicode placeholder cells and a picture under the text draw alike on both renderers;
// and a picture re-sent under the same id and size replaces what the GPU shows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/GpuFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "codec/Base64.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "gpu/RasterContext.h"
#include "gpu/VulkanRenderer.h"
#include "media/KittyPlaceholders.h"
#include "rendering/ImageQuads.h"
#include "rendering/SoftwareRenderer.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// Colour register 1 set to 100 % red and one band of 16 columns with all six pixels set.
constexpr std::string_view sixelPicture = "\x1bP0;0;0q#1;2;100;0;0#1!16~\x1b\\";
// The length is pinned at compile time, so an edit that adds or drops a byte stops the build: 2
// for ESC P, 6 for the parameters and q, 12 for the colour register, 6 for the run and 2 for the
// terminator make 28.
static_assert(sixelPicture.size() == 28);

// Image 7: 2 x 2 RGB pixels red, green, blue, yellow, placed virtually over 2 columns and 2 rows.
constexpr std::string_view placeholderImage = "\x1b_Ga=T,U=1,i=7,f=24,s=2,v=2,c=2,r=2,q=2;/wAAAP8AAAD///8A\x1b\\";
// The 16 base64 characters carry 12 bytes, which is what s=2, v=2 at 3 bytes a pixel calls for, so
// a change to the size keys needs a new payload as well.
static_assert(placeholderImage.size() == 58);

// Two 2 x 2 blocks of image 7 (named by foreground colour 7): rows 2-3 at columns 3-4 and 9-10. A cell is
// U+10EEEE with its row and column diacritics (U+0305 for 0, U+030D for 1).
#define HALCYRUNE_TILE_ROW(row) "\U0010EEEE" row "\u0305" "\U0010EEEE" row "\u030D"
// The colour has to be set before the first cell, since the cells name their image by it, and the
// reset at the end keeps it off later text. Each macro use writes tile columns 0 and 1 of one tile
// row, so each row of a block needs its own cursor move.
constexpr std::string_view placeholderText = "\x1b[38;5;7m"
                                             "\x1b[2;3H" HALCYRUNE_TILE_ROW("\u0305")
                                             "\x1b[3;3H" HALCYRUNE_TILE_ROW("\u030D")
                                             "\x1b[2;9H" HALCYRUNE_TILE_ROW("\u0305")
                                             "\x1b[3;9H" HALCYRUNE_TILE_ROW("\u030D")
                                             "\x1b[0m";
#undef HALCYRUNE_TILE_ROW
// 9 bytes of colour, four times 6 of cursor move plus 16 of cells, and 4 of reset: 9 + 88 + 4 =
// 101. A cell takes 4 bytes for U+10EEEE and 2 for each diacritic, so the count holds only when
// the literals are compiled as UTF-8.
static_assert(placeholderText.size() == 101);

// One red pixel stretched over 12 columns and 2 rows at the top left, below the text, cursor unmoved.
constexpr std::string_view underTextPicture = "\x1b[H\x1b_Ga=T,f=24,s=1,v=1,c=12,r=2,z=-1,C=1,q=2;/wAA\x1b\\";
static_assert(underTextPicture.size() == 51);
// The first line has 12 characters and fills the picture's 12 columns exactly; the second has 13
// and runs one column past it.
constexpr std::string_view underTextText = "\x1b[1;1HText on red,\x1b[2;1Hstill legible";
static_assert(underTextText.size() == 37);

// Image 1 as 2 x 2 red, then as 2 x 2 blue pixels.
constexpr std::string_view redStamp = "\x1b_Ga=T,f=24,s=2,v=2,i=1;/wAA/wAA/wAA/wAA\x1b\\";
// The keys match redStamp byte for byte and only the payload differs: /wAA decodes to FF 00 00,
// AAD/ to 00 00 FF. Another id or size here would leave the replacement case untested.
constexpr std::string_view blueStamp = "\x1b_Ga=T,f=24,s=2,v=2,i=1;AAD/AAD/AAD/AAD/\x1b\\";
static_assert(redStamp.size() == 42 && blueStamp.size() == 42);

// Entries not marked used are passed over. The tests call this before drawing, so that a picture
// lost in parsing is reported as such and not as a wrong pixel.
int placementsInUse(Terminal const& terminal)
{
    int count = 0;
    for (Image::TerminalImagePlacement const& placement : terminal.imagePlacements)
        count += placement.used ? 1 : 0;
    return count;
}

// The test pane at 24 x 80 with the fonts set up; null (after the "no term" line) without a terminal.
Terminal* startImageTest(std::string_view name, ModeCall const& call)
{
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(24, 80);
    // The null has been reported by the time it is returned, so callers only turn it into
    // selfTestFailed.
    if (!terminal)
        noTerminal(name, call.err);
    return terminal;
}

// A kitty picture, its decode completed, then the text that goes with it.
void feedPictureAndText(Terminal* terminal, std::string_view picture, std::string_view text)
{
    // The order matters: the decode is drained before the text is parsed, so the text meets a
    // finished picture. Both texts position the cursor themselves, so where the picture leaves it
    // has no effect.
    VT::processBytes(terminal, picture);
    VT::drainAsyncDecodes(*terminal);
    VT::processBytes(terminal, text);
}

// The processor's frame, or "NAME: CPU rasterize failed" on standard error.
bool drawCpuFrameOrSay(std::string_view name, Terminal* terminal, RgbaFrame& frame, ModeCall const& call)
{
    if (drawCpuFrame(terminal, frame))
        return true;
    fmt::print(call.err, "{}: CPU rasterize failed\n", name);
    return false;
}

// Channels are int and not bytes so that -1 can stand for "no pixel", a value no real channel has.
// A check with only an upper bound would let -1 through.
struct Rgba {
    int red = -1;
    int green = -1;
    int blue = -1;
    int alpha = -1;
};

// The pixel at (x, y); -1 in every channel outside the frame.
Rgba pixelAt(RgbaFrame const& frame, int x, int y)
{
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height)
        return {};
    // Widened before multiplying, so a large frame cannot overflow int. In a frame 640 wide, (10,
    // 2) starts at (2 * 640 + 10) * 4 = 5160.
    std::size_t const at = (std::size_t(y) * std::size_t(frame.width) + std::size_t(x)) * 4;
    // The buffer is checked apart from the dimensions, because a frame may hold fewer bytes than
    // its width and height promise.
    if (at + 3 >= frame.pixels.size())
        return {};
    return {frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2], frame.pixels[at + 3]};
}

// 32 x 32 RGBA: red 8x, green 8y, blue 4(x+y); opaque on the left half, alpha 16x mod 256 on the right.
std::string filteredPicturePayload()
{
    constexpr int side = 32;
    std::vector<std::uint8_t> rgba(side * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            std::uint8_t* const pixel = &rgba[std::size_t(y * side + x) * 4];
            pixel[0] = std::uint8_t(8 * x);
            pixel[1] = std::uint8_t(8 * y);
            pixel[2] = std::uint8_t(4 * (x + y));
            // The right half starts fully transparent and grows more opaque: x = 16 gives 256 mod
            // 256 = 0, x = 17 gives 16 and x = 31 gives 240. The colour ramps never wrap, as their
            // largest value is 248.
            pixel[3] = x < 16 ? 255 : std::uint8_t((16 * x) % 256);
        }
    }
    // Base64 turns each started group of 3 bytes into 4 characters: 4096 bytes make 1366 groups
    // and 5464 characters.
    std::string text((rgba.size() + 2) / 3 * 4, '\0');
    std::optional<std::span<char>> const encoded = Codec::base64Encode(rgba, text);
    // A failed encode yields an empty payload, not a string of NUL characters.
    text.resize(encoded ? encoded->size() : 0);
    return text;
}

} // namespace

// Follows the picture one stage at a time (placement, rectangle, drawn pixel) and returns at the
// first that fails, so the message names the broken stage. Nothing is drained after the sixel, so
// its placement has to exist as soon as processBytes returns.
int runSmokeImage(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-image";
    Terminal* const terminal = startImageTest(name, call);
    if (!terminal)
        return selfTestFailed;
    VT::processBytes(terminal, sixelPicture);
    // Hides the cursor, so that it cannot be drawn over the pixel sampled below.
    VT::processBytes(terminal, "\x1b[?25l");

    int const placements = placementsInUse(*terminal);
    // The only picture sent to this pane is expected in slot 0; a placement whose picture sits in
    // another slot fails as well.
    Image::TerminalImage const& image = terminal->imageSlots[0];
    if (placements == 0 || !image.used) {
        fmt::print(call.err, "{}: sixel did not produce a placement (count={})\n", name, placements);
        return selfTestFailed;
    }
    fmt::print(call.out, "{}: decoded image {}x{} format={}, placements={}\n", name, image.width, image.height,
        image.format, placements);

    Linux::RasterContext& context = Linux::app().rasterContext;
    int const cw = context.cellWidth();
    int const ch = context.cellHeight();
    std::array<Image::ImageQuad, Image::placementCapacity> quads {};
    if (Rendering::collectImageQuads(*terminal, float(cw), float(ch), 0, 0, 1, 0, quads, 0, 0, 1) < 1) {
        fmt::print(call.err, "{}: resolveImagePlacements returned 0\n", name);
        return selfTestFailed;
    }
    Image::ImageQuad const& quad = quads[0];
    fmt::print(call.out, "{}: placement rect = [{:.1f},{:.1f} .. {:.1f},{:.1f}] (cell {}x{})\n", name, quad.left,
        quad.top, quad.right, quad.bottom, cw, ch);

    RgbaFrame frame;
    if (!drawCpuFrame(terminal, frame)) {
        fmt::print(call.err, "{}: rasterize failed\n", name);
        return selfTestFailed;
    }
    std::vector<std::uint8_t> const png = Rendering::encodePNG(frame.pixels, frame.width, frame.height);
    // The PNG is there for a person to look at: when it cannot be opened the line is left out and
    // the verdict is unaffected.
    if (writeFile("/tmp/image.png", OutputName::defaultInTmp, png) != WriteOutcome::notOpened)
        fmt::print(call.out, "{}: wrote /tmp/image.png ({}x{})\n", name, frame.width, frame.height);

    // Samples the centre, well away from the edges: a rectangle from (0, 0) to (16, 6) gives (8,
    // 3).
    int const x = int((quad.left + quad.right) * 0.5f);
    int const y = int((quad.top + quad.bottom) * 0.5f);
    Rgba const sample = pixelAt(frame, x, y);
    fmt::print(call.out, "{}: sampled ({},{}) = rgba({},{},{},{})\n", name, x, y, sample.red, sample.green,
        sample.blue, sample.alpha);
    // The limits leave some room around pure red. A sample outside the frame is -1 in every
    // channel and already fails on alpha.
    bool const passed = sample.alpha == 255 && sample.red >= 201 && sample.green <= 59 && sample.blue <= 59
        && sample.green >= 0 && sample.blue >= 0;
    fmt::print(call.out, "{}: {}\n", name, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

// Asks for exact equality of the two renderers and hands on the oracle's status, so a machine
// without a GPU frame ends in 77 and not in a failure.
int runSmokeImageVk(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-image-vk";
    Terminal* const terminal = startImageTest(name, call);
    if (!terminal)
        return selfTestFailed;
    VT::processBytes(terminal, sixelPicture);
    if (int const placements = placementsInUse(*terminal); placements == 0) {
        fmt::print(call.err, "{}: sixel did not produce a placement (count={})\n", name, placements);
        return selfTestFailed;
    }
    return compareImageOracle(name, terminal, 0);
}

int runSmokeImageVkFiltered(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-image-vk-filtered";
    Terminal* const terminal = startImageTest(name, call);
    if (!terminal)
        return selfTestFailed;
    std::string const payload = filteredPicturePayload();
    // One payload at two widths: with 8-pixel cells, 5 columns are 40 pixels and 2 columns are 16,
    // so the 32-pixel picture is enlarged once and reduced once. The cursor moves to row 8 in
    // between to keep the second apart from the first.
    std::string const transfers = "\x1b_Ga=T,f=32,s=32,v=32,c=5,q=2;" + payload + "\x1b\\"
        + "\x1b[8;1H\x1b_Ga=T,f=32,s=32,v=32,c=2,q=2;" + payload + "\x1b\\";
    VT::processBytes(terminal, transfers);
    VT::drainAsyncDecodes(*terminal);
    // q=2 silences the terminal's replies, so a refused transfer shows up only as a missing
    // placement.
    if (placementsInUse(*terminal) < 2) {
        fmt::print(call.err, "{}: the transfers did not produce two placements\n", name);
        return selfTestFailed;
    }
    return compareImageOracle(name, terminal, 0);
}

// Two renderers that both drew nothing would agree, so the processor's frame must show the red
// tile before the two are compared.
int runSmokeImageVkPlaceholders(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-image-vk-placeholders";
    Terminal* const terminal = startImageTest(name, call);
    if (!terminal)
        return selfTestFailed;
    feedPictureAndText(terminal, placeholderImage, placeholderText);
    if (!Kitty::hasPlaceholders(terminal, 0)) {
        fmt::print(call.err, "{}: the cells did not land as placeholders\n", name);
        return selfTestFailed;
    }
    RgbaFrame frame;
    if (!drawCpuFrameOrSay(name, terminal, frame, call))
        return selfTestFailed;
    Linux::RasterContext& context = Linux::app().rasterContext;
    int const cw = context.cellWidth();
    int const ch = context.cellHeight();
    // The middle of the first placeholder cell: row 2, column 3.
    int const x = cw / 2 + 2 * cw;
    // With cells of 8 x 16 pixels the sample is (20, 24).
    int const y = ch + ch / 2;
    if (x >= frame.width || y >= frame.height) {
        fmt::print(call.err, "{}: the frame is smaller than the block\n", name);
        return selfTestFailed;
    }
    Rgba const tile = pixelAt(frame, x, y);
    if (tile.red <= 200 || tile.green >= 60 || tile.blue >= 60) {
        fmt::print(call.err, "{}: FAIL: the first placeholder cell is rgb({},{},{}), not the red tile\n", name,
            tile.red, tile.green, tile.blue);
        return selfTestFailed;
    }
    return compareImageOracle(name, terminal, 0);
}

// As with the placeholders, the processor's frame is checked by itself first. This comparison
// allows a difference of one step a channel, where the other tests of this file ask for none.
int runSmokeImageVkUnderText(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-image-vk-under-text";
    Terminal* const terminal = startImageTest(name, call);
    if (!terminal)
        return selfTestFailed;
    feedPictureAndText(terminal, underTextPicture, underTextText);
    if (placementsInUse(*terminal) == 0) {
        fmt::print(call.err, "{}: the picture did not produce a placement\n", name);
        return selfTestFailed;
    }
    RgbaFrame frame;
    if (!drawCpuFrameOrSay(name, terminal, frame, call))
        return selfTestFailed;
    Linux::RasterContext& context = Linux::app().rasterContext;
    // The picture's area in pixels, cut to the frame so that pixelAt never answers -1 and adds to
    // the ink.
    int const width = std::min(frame.width, 12 * context.cellWidth());
    int const height = std::min(frame.height, 2 * context.cellHeight());
    std::size_t picture = 0;
    std::size_t ink = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgba const pixel = pixelAt(frame, x, y);
            // Only pure red counts as picture; the blended edge of a glyph counts as ink.
            bool const red = pixel.red == 255 && pixel.green == 0 && pixel.blue == 0;
            ++(red ? picture : ink);
        }
    }
    fmt::print(call.out, "{}: CPU picture cells hold {} picture pixels and {} ink pixels\n", name, picture, ink);
    // No picture pixels means that something covered the picture or it was not drawn; no ink means
    // that it hid the text.
    if (picture == 0 || ink == 0) {
        fmt::print(call.err, "{}: FAIL: the CPU frame does not show text over the picture\n", name);
        return selfTestFailed;
    }
    return compareImageOracle(name, terminal, 1);
}

int runSmokeImageStamp(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-image-stamp";
    Terminal* const terminal = startImageTest(name, call);
    if (!terminal)
        return selfTestFailed;
    // One renderer has to serve both draws: a new one would upload the second picture afresh and
    // could not show a stale texture. Each return from here on needs shutdown() called first.
    std::unique_ptr<Linux::VulkanRenderer> const renderer = initTestRenderer();
    if (!renderer)
        return gpuSkip(name, vulkanInitFailed, call.out);
    // The verdict reads the frame's top-left pixel, so the picture goes to the home cell and the
    // cursor is hidden.
    VT::processBytes(terminal, "\x1b[?25l\x1b[H");
    VT::processBytes(terminal, redStamp);
    if (placementsInUse(*terminal) == 0) {
        fmt::print(call.err, "{}: the first transmit produced no placement — nothing to re-transmit over\n", name);
        renderer->shutdown();
        return selfTestFailed;
    }
    RgbaFrame first;
    if (!drawGpuFrame(*renderer, terminal, first)) {
        renderer->shutdown();
        return gpuSkip(name, "the first renderGrid failed", call.out);
    }
    // Same id, same 2 x 2 size, same cell: only the pixels differ.
    VT::processBytes(terminal, "\x1b[H");
    VT::processBytes(terminal, blueStamp);
    RgbaFrame second;
    bool const secondDrawn = drawGpuFrame(*renderer, terminal, second);
    // Shut down before the result is looked at, so the returns below have nothing left to release.
    renderer->shutdown();
    if (!secondDrawn)
        return gpuSkip(name, "the second renderGrid failed", call.out);
    if (first.width != second.width || first.height != second.height) {
        fmt::print(call.err, "{}: FAIL: the two frames are different sizes ({}x{} vs {}x{})\n", name, first.width,
            first.height, second.width, second.height);
        return selfTestFailed;
    }
    // An empty frame gives -1, which fails the red test of either frame. Offsets 0 and 2 are the
    // red and blue of the first pixel.
    auto channel = [](RgbaFrame const& frame, std::size_t at) {
        return frame.pixels.size() < 4 ? -1 : int(frame.pixels[at]);
    };
    int const red1 = channel(first, 0);
    int const blue1 = channel(first, 2);
    int const red2 = channel(second, 0);
    int const blue2 = channel(second, 2);
    if (red1 < 201 || blue1 > 59) {
        fmt::print(call.err, "{}: FAIL: the first frame's top-left is not the red image (r={} b={})\n", name, red1,
            blue1);
        return selfTestFailed;
    }
    if (red2 < 60 && red2 >= 0 && blue2 > 200) {
        fmt::print(call.out,
            "{}: the image's own pixel went red({},{}) -> blue({},{}) on a same-id, same-geometry re-transmit\n",
            name, red1, blue1, red2, blue2);
        fmt::print(call.out, "{}: PASS\n", name);
        return selfTestPassed;
    }
    fmt::print(call.err,
        "{}: FAIL: the re-transmitted image did not reach the screen — top-left is still r={} b={}, so the texture "
        "cache returned the first upload for a new one under the same id and size\n",
        name, red2, blue2);
    return selfTestFailed;
}

} // namespace Halcyrune::App
