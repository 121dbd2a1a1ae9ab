#pragma once

// Fonts as a user meets them through "--snapshot": each run with a configuration of its own at device
// scale 1, with only the pinned fonts in view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

namespace FontReachRun {

using PngPicture::Picture;
using FontReachPixel = PngPicture::Pixel;

constexpr FontReachPixel fontReachGround = {16, 16, 20, 255};

class FontReach : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-fontreach-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    // Writes the configuration and runs a snapshot of the feed with it at device scale 1.
    ProgramRun::Outcome snapshot(const std::string& configuration, const std::string& feed,
        const std::vector<std::string>& extra = {})
    {
        std::ofstream(m_directory / "c.toml") << configuration;
        std::vector<std::string> arguments
            = {"--snapshot", "p.png", "--config", "c.toml", "--device-scale", "1", "--feed", feed};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The faces come through fontconfig, which keeps its patterns until exit, as in the window tests;
        // only that is suppressed.
        const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + m_directory.string(),
            "HOME=" + m_directory.string(), "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT",
            "HALCYRUNE_FONT_SIZE", "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
        return ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, m_directory.string(), settings);
    }

    Picture picture() const { return PngPicture::read(m_directory / "p.png").value_or(Picture {}); }

    std::filesystem::path m_directory;
};

inline std::string familyConfiguration(const std::string& family)
{
    return "[font]\nfamily = \"" + family + "\"\nline_spacing = 0\n";
}

// The cell size the start-up line names, 0 by 0 when it names none.
inline std::pair<int, int> cellOfStartupLine(const std::string& out)
{
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("cell (\\d+)x(\\d+)\\)")))
        return {0, 0};
    return {std::stoi(match[1].str()), std::stoi(match[2].str())};
}

// The box around every pixel of the rectangle that is not the ground: left, top, right, bottom
// (inclusive); right < left when there is none.
struct InkBox {
    int left = 0, top = 0, right = -1, bottom = -1;
};

inline InkBox inkBox(const Picture& picture, int x0, int y0, int width, int height)
{
    InkBox box {x0 + width, y0 + height, -1, -1};
    for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            if (picture.at(std::uint32_t(x), std::uint32_t(y)) == fontReachGround)
                continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

inline bool inked(const Picture& picture, int x, int y)
{
    return picture.at(std::uint32_t(x), std::uint32_t(y)) != fontReachGround;
}

} // namespace FontReachRun
