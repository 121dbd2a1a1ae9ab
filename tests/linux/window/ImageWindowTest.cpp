// Pictures in the window: two panes side by side, each running img2sixel of its own picture, show them at
// their first cells exactly as sixel2png decodes them, drawn by the graphics renderer on lavapipe and by
// the processor. The pictures are made at test time with ImageMagick and libsixel. Then, in one pane and
// with both renderers: kitty pictures keep to the screen they were placed on, text written over a sixel
// picture shows, and a looping kitty animation plays on the frame clock.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "codec/PNG.h"
#include "codec/Zlib.h"
#include "linux/Application.h"
#include "linux/PaneDrawing.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"

#include "WindowFixture.h"

namespace Halcyrune::Linux {
namespace {

// A decoded PNG: rows of RGB or RGBA pixels.
struct ExpectedPicture {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    int channels = 0;
};

ExpectedPicture readPng(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> const png {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> output(png.size() * 64 + (1 << 20));
    Codec::Zlib::Inflater inflater;
    Codec::PNG::DecodeResult const decoded = Codec::PNG::decode(png, output, inflater);
    ExpectedPicture picture;
    if (decoded.status != Codec::PNG::DecodeStatus::ok)
        return picture;
    picture.width = int(decoded.width);
    picture.height = int(decoded.height);
    picture.channels = int(decoded.channels);
    picture.bytes.assign(decoded.pixels, decoded.pixels + decoded.byteCount);
    return picture;
}

// Whether the pane's picture shows `expected` pixel for pixel with its corner within the first cell.
bool showsAtFirstCell(GtkWidget* picture, ExpectedPicture const& expected)
{
    PicturePixels const pixels = picturePixels(picture);
    int const cellWidth = app().rasterContext.cellWidth();
    int const cellHeight = app().rasterContext.cellHeight();
    for (int top = 0; top < cellHeight && top + expected.height <= pixels.height; ++top)
        for (int left = 0; left < cellWidth && left + expected.width <= pixels.width; ++left) {
            bool same = true;
            for (int y = 0; y < expected.height && same; ++y)
                for (int x = 0; x < expected.width && same; ++x) {
                    std::uint8_t const* want
                        = &expected.bytes[std::size_t((y * expected.width + x) * expected.channels)];
                    same = pixels.at(left + x, top + y) == Rgb {want[0], want[1], want[2]};
                }
            if (same)
                return true;
        }
    return false;
}

class ImageWindow : public WindowFixture {};

TEST_F(ImageWindow, TwoPanesShowTheirOwnSixelPictures)
{
    if (std::system("command -v convert img2sixel sixel2png >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert or libsixel's img2sixel and sixel2png are not installed";
    std::string const directory = path("");
    std::string const script = "cd '" + directory + "' && convert rose: rose.png && convert -size 40x32 xc:'#00a0ff' "
                                                     "blue.png && for p in rose blue; do img2sixel $p.png > $p.six && "
                                                     "sixel2png -i $p.six -o $p-expected.png || exit 1; done";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    ExpectedPicture const rose = readPng(directory + "rose-expected.png");
    ExpectedPicture const blue = readPng(directory + "blue-expected.png");
    ASSERT_EQ(rose.width, 70);
    ASSERT_EQ(rose.height, 46);
    ASSERT_EQ(blue.width, 40);
    ASSERT_GE(rose.channels, 3);
    ASSERT_GE(blue.channels, 3);

    writeConfiguration("[cursor]\nblink = false\n");
    runShell("printf '\\033[?25l'; img2sixel '" + directory + "rose.png'; sleep 60", [&] {
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        LinuxPane& first = *activePane();
        auto const drawnShows = [](LinuxPane& pane, ExpectedPicture const& expected) {
            return waitFor([&] {
                renderPaneInto(pane, pane.picture, nullptr);
                return showsAtFirstCell(pane.picture, expected);
            });
        };
        EXPECT_TRUE(drawnShows(first, rose));

        splitFocusedPaneUX(Panes::Orientation::vertical);
        LinuxPane& second = *activePane();
        ASSERT_NE(&second, &first);
        ASSERT_TRUE(second.session);
        second.session->runtime().sendInputBytes(
            "printf '\\033[?25l\\033[H\\033[2J'; img2sixel '" + directory + "blue.png'; sleep 60\r");
        EXPECT_TRUE(drawnShows(second, blue));
        EXPECT_TRUE(drawnShows(first, rose)) << "the second pane's picture took the first one's place";
        EXPECT_TRUE(app().vulkanReady) << "the graphics renderer stopped drawing";

        app().vulkanReady = false;
        EXPECT_TRUE(drawnShows(first, rose));
        EXPECT_TRUE(drawnShows(second, blue));
    });
}

// A kitty command carrying a 40 x 32 picture of one colour as raw RGBA.
std::string kittyPicture(std::string const& keys, Rgb colour)
{
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 40 * 32; ++i)
        pixels.insert(pixels.end(), {std::uint8_t(colour[0]), std::uint8_t(colour[1]), std::uint8_t(colour[2]), 255});
    std::string text(4 * ((pixels.size() + 2) / 3), '\0');
    auto const encoded = Codec::base64Encode(pixels, std::span(text.data(), text.size()));
    return "\x1b_G" + keys + ",f=32,s=40,v=32,q=2;" + std::string(encoded->data(), encoded->size()) + "\x1b\\";
}

// How many pixels of the pane's last frame have each colour.
std::vector<int> colourCounts(LinuxPane& pane, std::vector<Rgb> const& colours)
{
    renderPaneInto(pane, pane.picture, nullptr);
    PicturePixels const pixels = picturePixels(pane.picture);
    std::vector<int> counts(colours.size());
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            for (std::size_t i = 0; i < colours.size(); ++i)
                counts[i] += pixels.at(x, y) == colours[i] ? 1 : 0;
    return counts;
}

TEST_F(ImageWindow, PicturesKeepToTheirScreenTextShowsOverThemAndAnimationsPlay)
{
    Rgb const green {0, 255, 0}, blue {0, 0, 255}, red {255, 0, 0}, yellow {255, 255, 0};
    Rgb const frames[] = {{255, 0, 255}, {0, 255, 255}, {255, 128, 0}};
    std::string const place = "\x1b[2J\x1b[6;11H";
    std::ofstream(path("primary")) << "\x1b[?25l" << place << kittyPicture("a=T,i=1", green);
    std::ofstream(path("alternate")) << "\x1b[?1049h" << place << kittyPicture("a=T,i=2", blue);
    std::ofstream(path("leave")) << "\x1b[?1049l";
    // A red 40 x 32 sixel picture; the E is written on its last row, where the cursor ends, as after img2sixel.
    std::ofstream(path("sixel")) << place << "\x1bP0;0;0q\"1;1;40;32#0;2;100;0;0#0!40~-!40~-!40~-!40~-!40~-!40B-\x1b\\"
                                 << "\x1b[38;2;255;255;0mEEEEE\x1b[0m";
    // Gaps long enough that a slow screenshot (under the sanitizers) still catches each frame.
    std::ofstream(path("animation")) << place << kittyPicture("a=T,i=3", frames[0])
                                     << kittyPicture("a=f,i=3,z=600", frames[1])
                                     << kittyPicture("a=f,i=3,z=600", frames[2]) << "\x1b_Ga=a,i=3,r=1,z=600,q=2\x1b\\"
                                     << "\x1b_Ga=a,i=3,c=3,q=2\x1b\\";
    std::ofstream(path("stop")) << "\x1b_Ga=a,i=3,c=1,q=2\x1b\\";
    writeConfiguration("[cursor]\nblink = false\n");
    runShell("PS1= exec sh", [&] {
        ASSERT_TRUE(app().vulkanReady) << "the graphics renderer did not start on lavapipe";
        LinuxPane& pane = *activePane();
        auto const show = [&](char const* file, std::vector<Rgb> const& colours, std::vector<bool> const& shown) {
            pane.session->runtime().sendInputBytes(std::string("cat '") + path(file) + "'\r");
            return waitFor([&] {
                std::vector<int> const counts = colourCounts(pane, colours);
                for (std::size_t i = 0; i < counts.size(); ++i)
                    if ((counts[i] >= 40 * 32 / 2) != shown[i])
                        return false;
                return true;
            });
        };
        for (bool const graphics : {true, false}) {
            SCOPED_TRACE(graphics ? "graphics renderer" : "processor");
            app().vulkanReady = graphics;
            EXPECT_TRUE(show("primary", {green, blue}, {true, false}));
            EXPECT_TRUE(show("alternate", {green, blue}, {false, true})) << "the shell's picture over the program's";
            EXPECT_TRUE(show("leave", {green, blue}, {true, false})) << "the program's picture after it left";
            EXPECT_TRUE(show("sixel", {red}, {true}));
            EXPECT_GT(colourCounts(pane, {yellow})[0], 20) << "the text written over the sixel picture";

            EXPECT_TRUE(show("animation", {frames[0]}, {true}));
            // The frames follow one another on the frame clock alone. A screenshot under the sanitizers
            // can take as long as a gap, so seeing the picture change frame is what is asked, not every
            // frame of the loop.
            std::set<std::size_t> seen;
            EXPECT_TRUE(waitFor([&] {
                std::vector<int> const counts = colourCounts(pane, {frames[0], frames[1], frames[2]});
                for (std::size_t i = 0; i < counts.size(); ++i)
                    if (counts[i] >= 40 * 32 / 2)
                        seen.insert(i);
                return seen.size() >= 2;
            }, std::chrono::seconds(8))) << seen.size() << " of the 3 frames shown";

            // Stopped, it keeps no timer for its next frame.
            pane.session->runtime().sendInputBytes("cat '" + path("stop") + "'\r");
            waitFor([] { return false; }, std::chrono::milliseconds(600));
            EXPECT_EQ(app().animationTimer, 0u);
        }
    });
}

} // namespace
} // namespace Halcyrune::Linux
