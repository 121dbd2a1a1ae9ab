/*
 * Encodes ImageMagick's built-in rose picture with two encoders, then compares the terminal's
 * pixels with those of sixel2png. The shell commands leave the .six files and one raw RGBA file in
 * a scratch directory. The test feeds each .six file to a new terminal and checks the stored image
 * against its half of the raw file. It is skipped where one of the tools is missing.
 */
#include <gtest/gtest.h>

#include "MediaTerminal.h"
#include "media/ImageStore.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Pictures encoded by other programs decode as libsixel's own decoder decodes them.

namespace {

using namespace MediaTesting;

// A file that can't be opened reads as an empty string, which the size check on the raw picture
// would catch.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

TEST(SixelFixtures, RoseDecodesAsSixel2pngDecodesIt)
{
    if (!run("command -v img2sixel >/dev/null && command -v sixel2png >/dev/null && command -v convert >/dev/null"))
        GTEST_SKIP() << "img2sixel, sixel2png or ImageMagick's convert is not installed";
    // Has to be a writable array: mkdtemp replaces the X's in place with the name it made.
    char scratch[] = "/tmp/sixel-fixtures-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    // Two runs of ImageMagick, the slow tool: the picture and its own encoding, then both decodings side
    // by side as raw RGBA (140 x 46).
    ASSERT_TRUE(run("cd " + dir + " && convert rose: -write rose.png sixel:magick.six && img2sixel rose.png > libsixel.six"
                    " && sixel2png -i libsixel.six -o libsixel.png && sixel2png -i magick.six -o magick.png"
                    " && convert libsixel.png magick.png +append -depth 8 rgba:both.rgba"));
    const std::string both = readFile(dir + "/both.rgba");
    ASSERT_EQ(both.size(), 2u * 70u * 46u * 4u);

    int half = 0;
    // The order must match the +append above, which puts libsixel on the left and magick on the
    // right.
    for (const char* encoder : {"libsixel", "magick"}) {
        SCOPED_TRACE(encoder);
        const std::string base = dir + "/" + encoder;
        std::string expected;
        // Rows of the joined picture are 140 pixels wide, so a half is gathered 70 pixels at a
        // time. Row 1 of the right half starts at byte (140 + 70) × 4 = 840.
        for (int row = 0; row < 46; ++row)
            expected += both.substr(std::size_t((row * 140 + half * 70) * 4), 70 * 4);
        ++half;

        auto terminal = mediaTerminal();
        feed(*terminal, readFile(base + ".six"));
        const Halcyrune::Image::TerminalImage* image = Halcyrune::Image::stored(terminal.get(), 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 70);
        EXPECT_EQ(image->height, 46);
        EXPECT_EQ(image->format, 32);
        ASSERT_EQ(image->byteCount, expected.size());
        int differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The fourth byte of a pixel is alpha, expected to be opaque whatever the PNG held.
            // The cast matters because char may be signed, and bytes above 127 would then never
            // match.
            const std::uint8_t want = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(expected[i]);
            differing += image->pixels[i] != want ? 1 : 0;
        }
        EXPECT_EQ(differing, 0);
    }
    run("rm -rf " + dir);
}

} // namespace
