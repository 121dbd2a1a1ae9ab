#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/PngPicture.h"
#include "app/ProgramRun.h"

// "--snapshot" as a user runs it: a configuration and a feed in; the picture, the lines and the status
// out.

namespace {

using PngPicture::Picture;
using Pixel = PngPicture::Pixel;

// The file's pixels; an empty picture when it is missing or no PNG.
Picture readPicture(const std::filesystem::path& path)
{
    return PngPicture::read(path).value_or(Picture {});
}

// Each command line runs in a directory of its own, with only the pinned fonts in view.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        std::ofstream(m_directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    ProgramRun::Outcome snapshot(const std::vector<std::string>& arguments)
    {
        const std::vector<std::string> settings
            = {"XDG_CONFIG_HOME=" + m_directory.string(), "HOME=" + m_directory.string(),
                "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT", "HALCYRUNE_FONT_SIZE",
                "LSAN_OPTIONS=suppressions=" HALCYRUNE_TEST_LEAK_SUPPRESSIONS};
        return ProgramRun::execute(HALCYRUNE_EXECUTABLE, arguments, m_directory, settings);
    }

    // "dump-png: WxH, N bytes → PATH" with the byte count the file has.
    std::string pngLine(const std::string& size, const std::string& path) const
    {
        const auto file = m_directory / path;
        const auto bytes = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
        return "dump-png: " + size + ", " + std::to_string(bytes) + " bytes \u2192 " + path + "\n";
    }

    static constexpr const char* glyphFont = "halcyrune-linux: glyph font = GNU Unifont (selected, 1-bit)\n";
    static constexpr const char* renderPath
        = "halcyrune-render-path: builder=core compositor=software encoder=native\n";
    std::filesystem::path m_directory;
};

} // namespace

TEST_F(Snapshot, DrawsTheFedScreenAtTheDeviceScale)
{
    const ProgramRun::Outcome outcome = snapshot({"--snapshot", "s.png", "--config", "u.toml", "--feed", "A\\r\\n"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string(glyphFont) + pngLine("1304x780", "s.png") + renderPath);
    EXPECT_EQ(outcome.err, "");

    const Picture picture = readPicture(m_directory / "s.png");
    ASSERT_EQ(picture.width, 1304u);
    ASSERT_EQ(picture.height, 780u);
    const Pixel background = {16, 16, 20, 255};
    const Pixel text = {192, 192, 192, 255};
    EXPECT_EQ(picture.at(0, 0), background);
    // The bar of the A, doubled: the cell starts after the 12-pixel margin.
    for (std::uint32_t y : {18u, 19u}) {
        for (std::uint32_t x = 14; x <= 25; ++x)
            EXPECT_EQ(picture.at(x, y), text) << x << "," << y;
        for (std::uint32_t x : {12u, 13u, 26u, 27u})
            EXPECT_EQ(picture.at(x, y), background) << x << "," << y;
    }

    struct Row {
        const char* deviceScale;
        std::uint32_t width, height;
    };
    for (const Row& row : {Row {"9", 1968, 1176}, Row {"0", 652, 390}, Row {"3", 1956, 1170}}) {
        const ProgramRun::Outcome scaled
            = snapshot({"--snapshot", "d.png", "--config", "u.toml", "--feed", "A", "--device-scale", row.deviceScale});
        EXPECT_EQ(scaled.status, 0) << row.deviceScale << scaled.err;
        const Picture drawn = readPicture(m_directory / "d.png");
        EXPECT_EQ(drawn.width, row.width) << row.deviceScale;
        EXPECT_EQ(drawn.height, row.height) << row.deviceScale;
    }
}

TEST_F(Snapshot, SearchDrawsTheFocusedMatchAndTheOthers)
{
    const Pixel focusedEdge = {255, 209, 46, 255};
    const Pixel pill = {57, 57, 62, 255};
    // Pixels of one colour in row 0's cells [first, end) at one device pixel per pixel.
    auto count = [](const Picture& picture, const Pixel& colour, std::uint32_t first, std::uint32_t end) {
        int found = 0;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 6 + first * 8; x < 6 + end * 8; ++x)
                found += picture.at(x, y) == colour;
        return found;
    };
    auto run = [&](const std::string& path, const std::string& query) {
        return snapshot({"--snapshot", path, "--config", "u.toml", "--device-scale", "1", "--feed",
            "foo bar foo\\r\\n", "--search", query});
    };

    const ProgramRun::Outcome found = run("f.png", "foo");
    ASSERT_EQ(found.status, 0) << found.err;
    const Picture picture = readPicture(m_directory / "f.png");
    // The bottom-most line's last match is the active one: its edges frame columns 8-10.
    EXPECT_GT(count(picture, focusedEdge, 7, 8), 0);
    EXPECT_GT(count(picture, focusedEdge, 11, 12), 0);
    EXPECT_EQ(count(picture, focusedEdge, 0, 7), 0);
    EXPECT_GT(count(picture, pill, 0, 3), 0);
    EXPECT_EQ(count(picture, pill, 4, 7), 0); // "bar" has none

    const ProgramRun::Outcome none = run("n.png", "zzz");
    ASSERT_EQ(none.status, 0) << none.err;
    const Picture plain = readPicture(m_directory / "n.png");
    EXPECT_EQ(count(plain, focusedEdge, 0, 12) + count(plain, pill, 0, 12), 0);

    // Escaped, 64 dots are a pattern of 128 bytes: too long.
    const ProgramRun::Outcome refused = run("x.png", std::string(64, '.'));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "snapshot: the search pattern is not valid\n");
    EXPECT_FALSE(std::filesystem::exists(m_directory / "x.png"));
}

TEST_F(Snapshot, RepliesOfTheFeedAreShown)
{
    // A program asking for the font hears of the one the picture is drawn with.
    const ProgramRun::Outcome font
        = snapshot({"--snapshot", "f.png", "--config", "u.toml", "--feed", "\\e]7770;?\\e\\\\\\e]50;?\\e\\\\"});
    EXPECT_EQ(font.status, 0) << font.err;
    EXPECT_NE(font.out.find("snapshot: replies \\x1b]7770;12\\x1b\\x5c\\x1b]50;GNU Unifont\\x1b\\x5c\n"), std::string::npos)
        << font.out;

    const ProgramRun::Outcome asked = snapshot({"--snapshot", "r.png", "--config", "u.toml", "--feed", "\\e[c"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out,
        std::string(glyphFont) + "snapshot: replies \\x1b[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c\n"
            + pngLine("1304x780", "r.png") + renderPath);

    // A leading "--config" pair is the snapshot's configuration too.
    const ProgramRun::Outcome quiet = snapshot({"--config", "u.toml", "--snapshot", "q.png", "--feed", "hello"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, std::string(glyphFont) + pngLine("1304x780", "q.png") + renderPath);

    // A sound sample upload is acknowledged, then counted by the sound status and found by its id.
    const ProgramRun::Outcome sound = snapshot({"--snapshot", "s.png", "--config", "u.toml", "--feed",
        "\\eP0;0;7+sUklGRigAAABXQVZFZm10IBAAAAABAAEARKwAAIhYAQACABAAZGF0YQQAAAAAQADA\\e\\\\\\e[?7410n\\e[?7411;7n"});
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_NE(sound.out.find("snapshot: replies \\x1bP1;0;7+s\\x1b\\x5c\\x1b[?7410;0;0;1n\\x1b[?7411;7;1n\n"),
        std::string::npos)
        << sound.out;
}

TEST_F(Snapshot, ReflowJoinsWhatWrappedAtTheNarrowerWidth)
{
    // Fifteen letters wrap at ten columns; the reflow to 20 joins them back on row 0, so the second
    // row's cell 0 keeps the background. Without the reflow it holds the K.
    std::ofstream(m_directory / "w.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    const std::vector<std::string> common
        = {"--config", "w.toml", "--device-scale", "1", "--rows", "4", "--feed", "ABCDEFGHIJKLMNO"};
    auto run = [&](const std::string& path, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--snapshot", path};
        arguments.insert(arguments.end(), common.begin(), common.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return snapshot(arguments);
    };
    ASSERT_EQ(run("narrow.png", {"--columns", "10"}).status, 0);
    ASSERT_EQ(run("joined.png", {"--columns", "20", "--reflow-from-columns", "10"}).status, 0);
    const Picture narrow = readPicture(m_directory / "narrow.png");
    const Picture joined = readPicture(m_directory / "joined.png");
    ASSERT_EQ(narrow.width, 10u * 8 + 12);
    ASSERT_EQ(joined.width, 20u * 8 + 12);
    ASSERT_EQ(joined.height, 4u * 16 + 6);
    auto inked = [](const Picture& picture, std::uint32_t column, std::uint32_t row) {
        const Pixel background = {16, 16, 20, 255};
        for (std::uint32_t y = row * 16; y < row * 16 + 16; ++y) {
            for (std::uint32_t x = 6 + column * 8; x < 6 + column * 8 + 8; ++x) {
                if (picture.at(x, y) != background)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(inked(narrow, 0, 1));
    EXPECT_TRUE(inked(joined, 14, 0));
    EXPECT_FALSE(inked(joined, 0, 1));
}

TEST_F(Snapshot, TheSelectionIsDrawnInTheSelectionColours)
{
    // The colour most of a cell's inside shows, at device scale 1: cells of 8 by 16 pixels after a
    // 6-pixel margin.
    const auto cellColour = [](const Picture& picture, std::uint32_t column, std::uint32_t row) {
        std::map<Pixel, int> counts;
        for (std::uint32_t y = row * 16 + 4; y < row * 16 + 14; ++y)
            for (std::uint32_t x = 6 + column * 8 + 1; x < 6 + column * 8 + 7; ++x)
                ++counts[picture.at(x, y)];
        return std::max_element(counts.begin(), counts.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    };
    const Pixel background = {16, 16, 20, 255};
    const std::vector<std::string> common = {"--config", "u.toml", "--device-scale", "1", "--columns", "20", "--rows",
        "4", "--feed", "hello world\\r\\n"};
    struct Row {
        std::vector<std::string> selection;
        std::uint32_t selectedCells; // from cell 0 of the top row
    };
    const Row rows[] = {
        {{}, 0},
        {{"--select-rect", "0,0,0,4"}, 5},
        {{"--select-points", "0.4,0.5,3.6,0.5"}, 4}, // between the carets nearest the two points
    };
    for (const Row& row : rows) {
        std::vector<std::string> arguments = {"--snapshot", "s.png"};
        arguments.insert(arguments.end(), common.begin(), common.end());
        arguments.insert(arguments.end(), row.selection.begin(), row.selection.end());
        const ProgramRun::Outcome outcome = snapshot(arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const Picture picture = readPicture(m_directory / "s.png");
        ASSERT_EQ(picture.width, 20u * 8 + 12);
        const Pixel selected = cellColour(picture, 0, 0);
        for (std::uint32_t column = 0; column < 8; ++column) {
            const Pixel shown = cellColour(picture, column, 0);
            if (column < row.selectedCells) {
                EXPECT_EQ(shown, selected) << column;
                EXPECT_NE(shown, background) << column;
            } else {
                EXPECT_EQ(shown, background) << row.selectedCells << ": " << column;
            }
        }
        EXPECT_EQ(cellColour(picture, 0, 2), background);
    }
}

TEST_F(Snapshot, AnExplicitSelectionColourTintsTheSelectedCellsOnly)
{
    // OSC 17 sets the selection's own colour: the selected cells show the background moved 0.62 of the way
    // to it, once (no overlay over the tinted cells); cell 5 keeps the background.
    const std::vector<std::string> arguments = {"--snapshot", "t.png", "--config", "u.toml", "--device-scale", "1",
        "--columns", "20", "--rows", "4", "--feed", "\\e]17;#ff0000\\ahello\\r\\n", "--select-rect", "0,0,0,4"};
    const ProgramRun::Outcome outcome = snapshot(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Picture picture = readPicture(m_directory / "t.png");
    ASSERT_EQ(picture.width, 20u * 8 + 12);
    const Pixel background = {16, 16, 20, 255};
    const auto tinted = [&](int channel, int target) {
        return int(std::lround(background[std::size_t(channel)] + (target - background[std::size_t(channel)]) * 0.62));
    };
    for (std::uint32_t column = 0; column < 6; ++column) {
        // The cell's top-left corner lies clear of the glyph.
        const Pixel shown = picture.at(6 + column * 8, 0);
        if (column < 5) {
            EXPECT_NEAR(shown[0], tinted(0, 255), 1) << column;
            EXPECT_NEAR(shown[1], tinted(1, 0), 1) << column;
            EXPECT_NEAR(shown[2], tinted(2, 0), 1) << column;
        } else {
            EXPECT_EQ(shown, background) << column;
        }
    }
    // The text keeps its own colour: nothing is laid over the glyphs.
    EXPECT_TRUE(picture.holds(6, 0, 5 * 8, 16, {192, 192, 192, 255}));
}

TEST_F(Snapshot, ScaledTextCoversItsBlockOfCells)
{
    // OSC 66 at scale 2: "A" and "B" each fill a block two cells wide and two rows high.
    const ProgramRun::Outcome outcome = snapshot({"--snapshot", "z.png", "--config", "u.toml", "--device-scale", "1",
        "--columns", "20", "--rows", "4", "--feed", "\\e]66;s=2;AB\\a"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Picture picture = readPicture(m_directory / "z.png");
    ASSERT_EQ(picture.width, 20u * 8 + 12);
    const Pixel background = {16, 16, 20, 255};
    const auto inked = [&](std::uint32_t column, std::uint32_t row) {
        for (std::uint32_t y = row * 16; y < row * 16 + 16; ++y)
            for (std::uint32_t x = 6 + column * 8; x < 6 + column * 8 + 8; ++x)
                if (picture.at(x, y) != background)
                    return true;
        return false;
    };
    for (std::uint32_t row = 0; row < 2; ++row)
        for (std::uint32_t column = 0; column < 4; ++column)
            EXPECT_TRUE(inked(column, row)) << "block cell " << column << ", " << row;
    for (std::uint32_t column = 0; column < 8; ++column)
        EXPECT_FALSE(inked(column, 2)) << "below the blocks, column " << column;
    // The glyph is drawn at twice its height: its lowest ink lies in the block's second row.
    const auto lowestInk = [&](std::uint32_t firstColumn) {
        std::uint32_t lowest = 0;
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 6 + firstColumn * 8; x < 6 + firstColumn * 8 + 16; ++x)
                if (picture.at(x, y) != background)
                    lowest = y;
        return lowest;
    };
    EXPECT_GE(lowestInk(0), 24u);
    EXPECT_GE(lowestInk(2), 24u);
}

// The mean width in pixels of the glyph edges in a box of the picture: along each row, the runs of pixels
// whose green lies strictly between the box's darkest and lightest tenth. A glyph drawn at its size has
// edges about a pixel wide; one drawn small and stretched has them as wide as the stretch.
double meanEdgeWidth(const Picture& picture, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1)
{
    int darkest = 255;
    int lightest = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            darkest = std::min<int>(darkest, picture.at(x, y)[1]);
            lightest = std::max<int>(lightest, picture.at(x, y)[1]);
        }
    const double low = darkest + (lightest - darkest) * 0.1;
    const double high = darkest + (lightest - darkest) * 0.9;
    int pixels = 0;
    int runs = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        bool inRun = false;
        for (std::uint32_t x = x0; x < x1; ++x) {
            const int green = picture.at(x, y)[1];
            const bool edge = green > low && green < high;
            pixels += edge;
            runs += edge && !inRun;
            inRun = edge;
        }
    }
    return runs > 0 ? double(pixels) / runs : 0;
}

TEST_F(Snapshot, ASizedRunIsDrawnAsSharpAsASizedCharacter)
{
    // "X" at scale 3 over columns 1 to 3, then "wide" as a run of scale 2 and width 3: six columns from
    // column 5, where three letters of two columns each fit and the fourth is cut off.
    std::ofstream(m_directory / "e.toml") << "";
    const ProgramRun::Outcome outcome = snapshot({"--snapshot", "r.png", "--config", "e.toml", "--device-scale", "1",
        "--columns", "40", "--rows", "8", "--feed", "a\\e]66;s=3;X\\ab\\e]66;s=2:w=3;wide\\ad"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Picture picture = readPicture(m_directory / "r.png");
    unsigned cellWidth = 0;
    unsigned cellHeight = 0;
    const std::size_t cell = outcome.out.find(", cell ");
    ASSERT_NE(cell, std::string::npos) << outcome.out;
    ASSERT_EQ(std::sscanf(outcome.out.c_str() + cell, ", cell %ux%u", &cellWidth, &cellHeight), 2) << outcome.out;
    ASSERT_GT(picture.width, 40 * cellWidth);
    const std::uint32_t left = (picture.width - 40 * cellWidth) / 2;
    const auto columnX = [&](std::uint32_t column) { return left + column * cellWidth; };
    const double character = meanEdgeWidth(picture, columnX(1), columnX(4), 0, 3 * cellHeight);
    const double run = meanEdgeWidth(picture, columnX(5), columnX(11), 0, 2 * cellHeight);
    EXPECT_GT(character, 0);
    EXPECT_LT(run, character + 0.5) << "the run's edges are " << run << " px wide, the character's " << character;
}

TEST_F(Snapshot, TheConfiguredCursorIsDrawnUntilAProgramChoosesAnother)
{
    // The cursor stands in the second cell (x 14 to 21, y 0 to 15 at scale 1) after an "A".
    enum class Shape { block, underline, bar, none };
    const auto shapeIn = [](const Picture& picture) {
        const Pixel background = {16, 16, 20, 255};
        const auto inked = [&](std::uint32_t x, std::uint32_t y) { return picture.at(x, y) != background; };
        if (inked(17, 8))
            return Shape::block;
        if (inked(17, 15))
            return Shape::underline;
        return inked(14, 8) ? Shape::bar : Shape::none;
    };
    struct Row {
        const char* cursor; // the [cursor] section
        const char* feed;   // before the "A"
        Shape shape;
        const char* style;  // DECRQSS's answer for " q"
    };
    const Row rows[] = {
        {"", "", Shape::bar, "5"}, // the default: a blinking bar
        {"shape = \"underline\"\n", "", Shape::underline, "3"},
        {"shape = \"block\"\nblink = false\n", "", Shape::block, "2"},
        {"shape = \"bar\"\nblink = false\n", "\\e[4 q", Shape::underline, "4"},
        {"shape = \"underline\"\n", "\\e[6 q\\e[0 q", Shape::underline, "3"}, // 0 returns to the configured one
        {"shape = \"block\"\n", "\\e[2 q\\e[ q", Shape::block, "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cursor) + row.feed);
        std::ofstream(m_directory / "c.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n[cursor]\n"
                                              << row.cursor;
        const ProgramRun::Outcome outcome = snapshot({"--snapshot", "c.png", "--config", "c.toml", "--device-scale",
            "1", "--columns", "4", "--rows", "2", "--feed", std::string(row.feed) + "A\\eP$q q\\e\\x5c"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(std::string("snapshot: replies \\x1bP1$r") + row.style + " q\\x1b\\x5c\n"),
            std::string::npos)
            << outcome.out;
        EXPECT_EQ(shapeIn(readPicture(m_directory / "c.png")), row.shape);
    }
}

TEST_F(Snapshot, RefusedRunsWriteNoPicture)
{
    std::ofstream(m_directory / "bad.toml") << "[font]\nsize = \"large\"\n";
    // The built-in face keeps fontconfig out of the run: its configuration parser leaks under the leak
    // checker when a process ends without drawing.
    std::ofstream(m_directory / "nope.toml") << "[font]\nfamily = \"GNU Unifont\"\n[appearance]\ntheme = \"Nope\"\n";
    const std::string invalid = "snapshot: invalid or incomplete arguments\n";
    struct Row {
        std::vector<std::string> options;
        std::string err;
    };
    const Row rows[] = {
        {{"--columns", "1"}, invalid},
        {{"--columns", "80x"}, invalid},
        {{"--columns", "4294967376"}, invalid},
        {{"--view-offset", "-1"}, invalid},
        {{"--tek-beam", "#GG0000"}, invalid},
        {{"--tek-bg", "12345"}, invalid},
        {{"--bg-opacity", "0.5x"}, invalid},
        {{"--snapshot-backend", "x"}, invalid},
        {{"--select-rect", "0,0,0,80"}, invalid},
        {{"--config", "missing.toml"}, "snapshot: config could not be read\n"},
        {{"--feed", "A", "--feed-file", "missing.bin"}, "snapshot: feed file could not be read\n"},
        {{"--config", "bad.toml"},
            "snapshot: bad.toml: line 2: font.size takes a number \u2014 ignored\n"
            "snapshot: config contains an invalid setting\n"},
        {{"--config", "nope.toml"}, "snapshot: configured theme was not found\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> arguments = {"--snapshot", "x.png", "--config", "u.toml"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const ProgramRun::Outcome outcome = snapshot(arguments);
        EXPECT_EQ(outcome.status, 2) << row.options.front();
        EXPECT_EQ(outcome.err, row.err) << row.options.front();
        EXPECT_FALSE(std::filesystem::exists(m_directory / "x.png")) << row.options.front();
    }

    // Accepted values that look odd: six digits without "#", and a scale that is no number.
    const ProgramRun::Outcome odd
        = snapshot({"--snapshot", "x.png", "--config", "u.toml", "--tek-bg", "AbCdEf", "--scale", "abc"});
    EXPECT_EQ(odd.status, 0) << odd.err;
}

// A picture behind cells with no background of their own: every pixel of the frame is the picture's.
// A path that is no readable picture (missing, a directory, a FIFO nobody writes, an endless device)
// refuses the run at once instead of drawing without it.
TEST_F(Snapshot, BackgroundImageShowsThroughTransparentCells)
{
    // The same picture as a PNG and as a baseline TIFF.
    for (const char* file : {"PNG24:bg.png", "TIFF:bg.tiff"}) {
        SCOPED_TRACE(file);
        const std::string name = std::string(file).substr(std::string(file).find(':') + 1);
        ASSERT_EQ(std::system(("cd '" + m_directory.string() + "' && convert -size 4x4 xc:'#c86432' -depth 8 "
                                  + "-type TrueColor -compress none " + file)
                                  .c_str()),
            0);
        const ProgramRun::Outcome drawn = snapshot({"--snapshot", "s.png", "--config", "u.toml", "--device-scale",
            "1", "--bg-opacity", "0", "--bg-image", name, "--bg-image-mode", "tile", "--feed", "\\e[?25l"});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const Picture picture = readPicture(m_directory / "s.png");
        ASSERT_GT(picture.width, 0u);
        std::size_t other = 0;
        for (std::uint32_t y = 0; y < picture.height; ++y)
            for (std::uint32_t x = 0; x < picture.width; ++x)
                other += picture.at(x, y) != Pixel {200, 100, 50, 255};
        EXPECT_EQ(other, 0u);
        EXPECT_EQ(drawn.err.find("background_image is drawn beneath"), std::string::npos) << drawn.err;
    }

    // Opaque cells (the default opacity) hide the picture: the run says so and still draws.
    const ProgramRun::Outcome hidden = snapshot({"--snapshot", "h.png", "--config", "u.toml", "--bg-image", "bg.png"});
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_NE(hidden.err.find("snapshot: background_image is drawn beneath the cells and shows only with "
                              "background_opacity below 1\n"),
        std::string::npos)
        << hidden.err;

    ASSERT_EQ(mkfifo((m_directory / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(m_directory / "folder");
    const std::string refusal = "snapshot: the configured background image could not be read or decoded\n";
    for (const char* path : {"missing.png", "folder", "fifo", "/dev/zero"}) {
        const ProgramRun::Outcome outcome
            = snapshot({"--snapshot", "x.png", "--config", "u.toml", "--bg-image", path});
        EXPECT_EQ(outcome.status, 2) << path;
        ASSERT_GE(outcome.err.size(), refusal.size()) << path;
        EXPECT_EQ(outcome.err.substr(outcome.err.size() - refusal.size()), refusal) << path;
        EXPECT_NE(outcome.err.find(std::string("background image ") + path + " could not be read or decoded"),
            std::string::npos)
            << path;
        EXPECT_FALSE(std::filesystem::exists(m_directory / "x.png")) << path;
    }
}

TEST_F(Snapshot, TektronixPositionReportIsPrintedAsAReply)
{
    const ProgramRun::Outcome outcome
        = snapshot({"--snapshot", "t.png", "--config", "u.toml", "--feed", "\\e[?38h\\x1d8ok?_\\e\\x05xyz"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("snapshot: replies  ??8+\\x0d\n"), std::string::npos) << outcome.out;
}

TEST_F(Snapshot, TektronixVectorCrossesThePage)
{
    const Pixel page = {10, 10, 10, 255};
    const Pixel beam = {51, 255, 102, 255};
    const ProgramRun::Outcome empty
        = snapshot({"--snapshot", "e.png", "--config", "u.toml", "--tek-color-mode", "1", "--feed", "\\e[?38h"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    const Picture blank = readPicture(m_directory / "e.png");
    ASSERT_EQ(blank.width, 1304u);
    for (std::uint32_t y = 0; y < blank.height; ++y)
        for (std::uint32_t x = 0; x < blank.width; ++x)
            ASSERT_EQ(blank.at(x, y), page) << x << "," << y;

    // From address (0, 0) to (4092, 3116), projected at device scale 2 with its 14-pixel margin.
    const ProgramRun::Outcome drawn = snapshot({"--snapshot", "v.png", "--config", "u.toml", "--tek-color-mode", "1",
        "--feed", "\\e[?38h\\x1d\\x20\\x60\\x20\\x40\\x38k?_"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const Picture picture = readPicture(m_directory / "v.png");
    ASSERT_EQ(picture.width, 1304u);
    ASSERT_EQ(picture.height, 780u);
    const double scale = std::min(1276.0 / 4096, 752.0 / 3120);
    const double ax = 14 + (1276 - 4096 * scale) / 2;
    const double ay = 14 + (752 - 3120 * scale) / 2 + 3120 * scale;
    const double bx = ax + 4092 * scale;
    const double by = ay - 3116 * scale;
    int onLine = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const double px = x + 0.5 - ax;
            const double py = y + 0.5 - ay;
            const double t = std::clamp((px * (bx - ax) + py * (by - ay))
                    / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0, 1.0);
            const double distance = std::hypot(px - t * (bx - ax), py - t * (by - ay));
            if (distance <= 0.45) {
                ++onLine;
                ASSERT_EQ(picture.at(x, y), beam) << x << "," << y;
            } else if (distance >= 1.55) {
                ASSERT_EQ(picture.at(x, y), page) << x << "," << y;
            }
        }
    EXPECT_GT(onLine, 1000);
}

// A dotted vector across most of the page, from (200, 2900) to (3800, 200), is drawn to its end: its
// last stretch holds beam pixels on the line.
TEST_F(Snapshot, TektronixDottedVectorReachesItsEnd)
{
    const Pixel beam = {51, 255, 102, 255};
    const ProgramRun::Outcome drawn = snapshot({"--snapshot", "d.png", "--config", "u.toml", "--tek-color-mode", "1",
        "--feed", "\\e[?38h\\x1d\\ea6u!R!r=V"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const Picture picture = readPicture(m_directory / "d.png");
    ASSERT_EQ(picture.width, 1304u);
    ASSERT_EQ(picture.height, 780u);
    const double scale = std::min(1276.0 / 4096, 752.0 / 3120);
    const double left = 14 + (1276 - 4096 * scale) / 2;
    const double bottom = 14 + (752 - 3120 * scale) / 2 + 3120 * scale;
    const double ax = left + 200 * scale;
    const double ay = bottom - 2900 * scale;
    const double bx = left + 3800 * scale;
    const double by = bottom - 200 * scale;
    int beamInLastTenth = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const double px = x + 0.5 - ax;
            const double py = y + 0.5 - ay;
            const double t = (px * (bx - ax) + py * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
            const double distance = std::hypot(px - t * (bx - ax), py - t * (by - ay));
            if (t >= 0.9 && t <= 1 && distance <= 0.45 && picture.at(x, y) == beam)
                ++beamInLastTenth;
        }
    // The last tenth is 450 addresses: about eleven dots of 16 addresses, each some five pixels long.
    EXPECT_GT(beamInLastTenth, 20);
}
