// The configured background image in a window, as a user sets it in config.toml: with the cells fully
// transparent the pane shows the picture wherever no text is drawn. A path that is no picture is named in
// one warning and shows nothing; the watcher's reload of the same path does not try it again. Skips
// without a display.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/WindowProcess.h"
#include "VirtualDisplay.h"

namespace {

// A point of the pane well away from the first rows of text.
constexpr int paneX = 300;
constexpr int paneY = 300;
constexpr const char* pictureColour = "srgb(200,100,50)";

class BackgroundImageRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no display";
        m_display.emplace();
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
        m_display->makeCurrent();
        char pattern[] = "/tmp/halcyrune-background-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        std::filesystem::create_directories(m_home / "halcyrune");
        ASSERT_EQ(std::system(("convert -size 4x4 xc:'#c86432' PNG24:'" + (m_home / "bg.png").string() + "'").c_str()),
            0);
        std::ofstream(m_home / "not-a-picture.png") << "plain text";
    }
    void TearDown() override
    {
        if (!m_home.empty())
            std::filesystem::remove_all(m_home);
    }

    void writeConfiguration(std::string const& image, double opacity)
    {
        std::ofstream(m_home / "halcyrune" / "config.toml")
            << "[font]\nfamily = \"GNU Unifont\"\n[appearance]\nbackground_opacity = " << opacity
            << "\nbackground_image = \"" << (m_home / image).string() << "\"\nbackground_image_mode = \"tile\"\n";
    }

    // Vulkan is asked for by name: left to choose, the program draws with the processor on lavapipe.
    WindowProcess::RunningWindow start(std::string const& icd)
    {
        return WindowProcess::RunningWindow(m_home, {"-e", "sh", "-c", "printf 'text\\n'; sleep 60"},
            {"VK_ICD_FILENAMES=" + icd, "HALCYRUNE_RENDERER=vulkan"});
    }

    void expectThePictureInThePane(std::string const& icd)
    {
        writeConfiguration("bg.png", 0);
        WindowProcess::RunningWindow const window = start(icd);
        EXPECT_TRUE(WindowProcess::waitUntil([] { return WindowProcess::screenPixel(paneX, paneY) == pictureColour; }))
            << WindowProcess::screenPixel(paneX, paneY) << "\n"
            << window.log();
        EXPECT_EQ(window.log().find("could not be read or decoded"), std::string::npos) << window.log();
    }

    std::filesystem::path m_home;
    std::optional<VirtualDisplay> m_display;
};

TEST_F(BackgroundImageRun, ThePictureFillsTheTransparentPaneWithTheProcessorRenderer)
{
    expectThePictureInThePane("/nonexistent");
}

TEST_F(BackgroundImageRun, ThePictureFillsTheTransparentPaneWithTheGraphicsRenderer)
{
    expectThePictureInThePane("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
}

TEST_F(BackgroundImageRun, APathThatIsNoPictureIsNamedOnceAndShowsNothing)
{
    writeConfiguration("not-a-picture.png", 0);
    WindowProcess::RunningWindow const window = start("/nonexistent");
    std::string const warning = "background image " + (m_home / "not-a-picture.png").string()
                                + " could not be read or decoded";
    ASSERT_TRUE(WindowProcess::waitUntil([&] { return window.log().find(warning) != std::string::npos; }))
        << window.log();
    ASSERT_TRUE(WindowProcess::waitUntil([] { return !WindowProcess::screenPixel(paneX, paneY).empty(); }));
    EXPECT_NE(WindowProcess::screenPixel(paneX, paneY), pictureColour);

    // Saved again with another opacity: the settings apply, the same path is not read again.
    std::string const before = WindowProcess::screenPixel(paneX, paneY);
    writeConfiguration("not-a-picture.png", 1);
    EXPECT_TRUE(WindowProcess::waitUntil([&] { return WindowProcess::screenPixel(paneX, paneY) != before; }))
        << before;
    std::string const log = window.log();
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
}

} // namespace
