// "--dump-png-live": the first pane of a real session drawn into a PNG once its program has exited, or
// after a second of quiet.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

namespace {

using PngPicture::Pixel;

constexpr Pixel green {0, 255, 0, 255};
constexpr Pixel red {255, 0, 0, 255};
// DejaVu Sans Mono at 12 points, as the tests' fonts pin it, after the default left margin of 6.
constexpr std::uint32_t left = 6, cellWidth = 10, cellHeight = 22;

class DumpPngLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-dump-live-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    ProgramRun::Outcome run(std::vector<std::string> const& arguments)
    {
        return ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, directory.string(),
            {"XDG_CONFIG_HOME=" + directory.string(), "HOME=" + directory.string(), "SHELL=/bin/sh",
                "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE", "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE});
    }

    std::filesystem::path directory;
};

TEST_F(DumpPngLive, DrawsWhatTheProgramPrintedBeforeItExited)
{
    std::string const path = (directory / "l.png").string();
    ProgramRun::Outcome const outcome
        = run({"--dump-png-live", path, "-e", "sh", "-c", "printf '\\033[38;2;0;255;0mAB'"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(fmt::format("dump-png: 812x534, {} bytes \u2192 {}\n",
                  std::filesystem::file_size(path), path)),
        std::string::npos)
        << outcome.out;
    std::optional<PngPicture::Picture> const picture = PngPicture::read(path);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->holds(left, 0, cellWidth, cellHeight, green)) << "A";
    EXPECT_TRUE(picture->holds(left + cellWidth, 0, cellWidth, cellHeight, green)) << "B";
    EXPECT_FALSE(picture->holds(0, 0, left, cellHeight, green)) << "the margin";
}

TEST_F(DumpPngLive, AQuietProgramIsDrawnWithoutWaitingForItsEnd)
{
    // The program stays quiet far longer than the mode waits: what it printed first is drawn, the rest
    // never is, and the mode does not wait for the program.
    std::string const path = (directory / "quiet.png").string();
    ProgramRun::Outcome const outcome = run({"--dump-png-live", path, "-e", "sh", "-c",
        "printf '\\033[38;2;0;255;0mA'; sleep 30; printf '\\033[38;2;255;0;0mB'"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::optional<PngPicture::Picture> const picture = PngPicture::read(path);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->holds(left, 0, cellWidth, cellHeight, green));
    EXPECT_FALSE(picture->holds(left + cellWidth, 0, cellWidth, cellHeight, red));
}

TEST_F(DumpPngLive, AnUnwritablePathFailsAfterTheRun)
{
    std::string const path = (directory / "missing" / "l.png").string();
    ProgramRun::Outcome const outcome = run({"--dump-png-live", path, "-e", "true"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, fmt::format("dump-png: cannot open {}\n", path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
