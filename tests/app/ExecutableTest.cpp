#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "codec/PNG.h"

// The program as a user runs it: arguments and environment in, standard output, standard error and
// the exit status out.

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `program` in `directory` with `settings` ("NAME=value" sets, "NAME" removes); output goes
// through files so that neither stream can block the other.
Outcome execute(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
    const std::vector<std::string>& settings)
{
    const std::filesystem::path outPath = std::filesystem::path(directory) / ".out";
    const std::filesystem::path errPath = std::filesystem::path(directory) / ".err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0 || !freopen(outPath.c_str(), "w", stdout)
            || !freopen(errPath.c_str(), "w", stderr))
            _exit(126);
        for (const std::string& setting : settings) {
            const size_t equals = setting.find('=');
            if (equals == std::string::npos)
                unsetenv(setting.c_str());
            else
                setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    return outcome;
}

class Executable : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halcyrune-exe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }
    std::filesystem::path m_directory;
};

} // namespace

TEST_F(Executable, CommandLineChecks)
{
    std::ofstream(m_directory / "b.toml") << "[font]\nsize = \"large\"\n";
    std::ofstream(m_directory / "f.toml") << "[font]\nsize = 12.5\n";
    const std::string notWindow
        = "halcyrune-linux: the terminal window is not available in this build yet (try --version)\n";
    struct Row {
        std::vector<std::string> arguments;
        std::string out, err;
        int status;
    };
    const Row rows[] = {
        {{"--version", "--config", "x", "-e", "y"}, "halcyrune-linux 0.3.2 (6e3f0c2a)\n", "", 0},
        {{"-e"}, "", "halcyrune-linux: -e needs a program to run\n", 2},
        {{"--", ""}, "", "halcyrune-linux: -- was given an empty program name\n", 2},
        {{"--config"}, "", "--config needs a path\n", 2},
        {{"--config", "-e", "prog"}, "", "--config needs a path\n", 2},
        {{"--config", "b.toml", "--version"}, "",
            "halcyrune: b.toml:2: font.size takes a number \u2014 ignored\n"
            "--config: b.toml is not a configuration this build applies whole\n",
            2},
        {{"--config", "none.toml", "--version"}, "",
            "halcyrune: none.toml: No such file or directory\n--config: none.toml could not be read\n", 2},
        {{"--print-config", "f.toml"},
            "print-config: source = f.toml\n"
            "  [font] family        = <unset>\n"
            "  [font] size          = 12.5\n"
            "  [cursor] blink       = <unset>\n"
            "  [terminal] scrollback_lines = <unset>\n"
            "  [security] clipboard_read  = <unset>\n"
            "print-config: PASS (loaded f.toml; no round-trip assertion for an external file)\n",
            "", 0},
        {{"--print-config", "none.toml"}, "",
            "halcyrune: none.toml: No such file or directory\nprint-config: cannot read none.toml\n", 1},
        {{"--Version"}, "", notWindow, 2},
        {{"--version=1"}, "", notWindow, 2},
        {{}, "", notWindow, 2},
        {{"--smoke-focus", "-e", "prog"}, "", "halcyrune-linux: --smoke-focus is not available in this build yet\n", 2},
    };
    const std::vector<std::string> cleanUser
        = {"XDG_CONFIG_HOME=" + m_directory.string(), "HOME=" + m_directory.string(), "APPIMAGE"};
    for (const Row& row : rows) {
        const Outcome outcome = execute(HALCYRUNE_EXECUTABLE, row.arguments, m_directory, cleanUser);
        const std::string name = row.arguments.empty() ? "(none)" : row.arguments.front();
        EXPECT_EQ(outcome.status, row.status) << name;
        EXPECT_EQ(outcome.out, row.out) << name;
        EXPECT_EQ(outcome.err, row.err) << name;
    }
}

TEST_F(Executable, CheckUpdateTurnsTheToolsAnswerIntoASentence)
{
    const std::string notAppImage = "Halcyrune isn\u2019t running from an AppImage, so it can\u2019t update itself. "
                                    "Update it the way you installed it.\n";
    EXPECT_EQ(execute(HALCYRUNE_EXECUTABLE, {"--check-update"}, m_directory, {"APPIMAGE"}).out, notAppImage);

    // A copy of the program laid out as a mounted AppImage, with a tool that answers as told.
    const std::filesystem::path bin = m_directory / "root dir/usr/bin";
    std::filesystem::create_directories(bin);
    const std::string program = (bin / "halcyrune-linux").string();
    std::filesystem::copy_file(HALCYRUNE_EXECUTABLE, program);
    const std::filesystem::path tool = bin / "appimageupdatetool";
    const std::vector<std::string> appImage = {"APPIMAGE=" + (m_directory / "Halcyrune.AppImage").string()};

    struct Row {
        const char* toolExit; // null: no tool
        std::string out;
        int status;
    };
    const Row rows[] = {
        {"0", "Halcyrune is up to date.\n", 0},
        {"1", "A new version of Halcyrune is available.\n", 1},
        {"3", "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again.\n", 2},
        {"kill -9 $$", "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again.\n",
            2},
        {nullptr, "No AppImage updater was found. Install AppImageUpdate or run appimaged, then try again.\n", 2},
    };
    for (const Row& row : rows) {
        std::filesystem::remove(tool);
        if (row.toolExit) {
            std::ofstream(tool) << "#!/bin/sh\n"
                                << (std::string(row.toolExit).size() == 1 ? std::string("exit ") : std::string())
                                << row.toolExit << "\n";
            std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        }
        const Outcome outcome = execute(program, {"--check-update"}, m_directory, appImage);
        EXPECT_EQ(outcome.out, row.out) << (row.toolExit ? row.toolExit : "no tool");
        EXPECT_EQ(outcome.status, row.status) << (row.toolExit ? row.toolExit : "no tool");
    }

    // A tool that is a symbolic link is not the image's own.
    std::filesystem::remove(tool);
    std::filesystem::create_symlink("/bin/true", tool);
    const Outcome linked = execute(program, {"--check-update"}, m_directory, appImage);
    EXPECT_EQ(linked.out, rows[4].out);
    EXPECT_EQ(linked.status, 2);
    EXPECT_EQ(execute(program, {"--check-update"}, m_directory, {"APPIMAGE="}).out, notAppImage);
}

namespace {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<int, 4> at(std::uint32_t x, std::uint32_t y) const
    {
        const std::uint8_t* pixel = rgba.data() + (std::size_t(y) * width + x) * 4;
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    }
};

// The file's pixels; an empty picture when it is missing or no PNG.
Picture readPicture(const std::filesystem::path& path)
{
    const std::string file = slurp(path);
    Picture picture;
    if (file.size() < 24)
        return picture;
    const auto bigEndian = [&](std::size_t offset) {
        return std::uint32_t(std::uint8_t(file[offset])) << 24 | std::uint32_t(std::uint8_t(file[offset + 1])) << 16
            | std::uint32_t(std::uint8_t(file[offset + 2])) << 8 | std::uint32_t(std::uint8_t(file[offset + 3]));
    };
    const std::uint64_t pixels = std::uint64_t(bigEndian(16)) * bigEndian(20) * 4;
    std::vector<std::uint8_t> output(pixels * 2 + bigEndian(20) + 16);
    auto inflater = std::make_unique<Halcyrune::Codec::Zlib::Inflater>();
    const auto decoded = Halcyrune::Codec::PNG::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), output, *inflater);
    if (decoded.status != Halcyrune::Codec::PNG::DecodeStatus::ok || decoded.channels != 4)
        return picture;
    picture.width = decoded.width;
    picture.height = decoded.height;
    picture.rgba.assign(decoded.pixels, decoded.pixels + decoded.byteCount);
    return picture;
}

// The snapshot's command lines run in a directory of their own, with only the pinned fonts in view.
class Snapshot : public Executable {
protected:
    void SetUp() override
    {
        Executable::SetUp();
        std::ofstream(m_directory / "u.toml") << "[font]\nfamily = \"GNU Unifont\"\nline_spacing = 0\n";
    }

    Outcome snapshot(std::vector<std::string> arguments)
    {
        const std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + m_directory.string(),
            "HOME=" + m_directory.string(), "FONTCONFIG_FILE=" HALCYRUNE_TEST_FONTCONFIG_FILE, "HALCYRUNE_FONT",
            "HALCYRUNE_FONT_SIZE"};
        return execute(HALCYRUNE_EXECUTABLE, arguments, m_directory, settings);
    }

    static constexpr const char* glyphFont = "halcyrune-linux: glyph font = GNU Unifont (selected, 1-bit)\n";
    static constexpr const char* renderPath
        = "halcyrune-render-path: builder=core compositor=software encoder=native\n";
};

// "dump-png: WxH, N bytes → PATH" with the byte count the file has.
std::string pngLine(const std::filesystem::path& directory, const std::string& size, const std::string& path)
{
    const auto bytes = std::filesystem::exists(directory / path) ? std::filesystem::file_size(directory / path) : 0;
    return "dump-png: " + size + ", " + std::to_string(bytes) + " bytes \u2192 " + path + "\n";
}

} // namespace

TEST_F(Snapshot, DrawsTheFedScreenAtTheDeviceScale)
{
    const Outcome outcome = snapshot({"--snapshot", "s.png", "--config", "u.toml", "--feed", "A\\r\\n"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string(glyphFont) + pngLine(m_directory, "1304x780", "s.png") + renderPath);
    EXPECT_EQ(outcome.err, "");

    const Picture picture = readPicture(m_directory / "s.png");
    ASSERT_EQ(picture.width, 1304u);
    ASSERT_EQ(picture.height, 780u);
    const std::array<int, 4> background = {16, 16, 20, 255};
    const std::array<int, 4> text = {192, 192, 192, 255};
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
    for (const Row& row : {Row {"9", 1968, 1176}, Row {"0", 652, 390}, Row {"1", 652, 390}}) {
        const Outcome scaled
            = snapshot({"--snapshot", "d.png", "--config", "u.toml", "--feed", "A", "--device-scale", row.deviceScale});
        EXPECT_EQ(scaled.status, 0) << row.deviceScale << scaled.err;
        const Picture drawn = readPicture(m_directory / "d.png");
        EXPECT_EQ(drawn.width, row.width) << row.deviceScale;
        EXPECT_EQ(drawn.height, row.height) << row.deviceScale;
    }
}

TEST_F(Snapshot, RepliesOfTheFeedAreShown)
{
    const Outcome asked = snapshot({"--snapshot", "r.png", "--config", "u.toml", "--feed", "\\e[c"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out,
        std::string(glyphFont) + "snapshot: replies \\x1b[?65;1;2;4;6;7;8;9;15;16;17;18;21;22;28;29c\n"
            + pngLine(m_directory, "1304x780", "r.png") + renderPath);

    const Outcome quiet = snapshot({"--snapshot", "q.png", "--config", "u.toml", "--feed", "hello"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find("snapshot: replies"), std::string::npos);
}

TEST_F(Snapshot, RefusedRunsWriteNoPicture)
{
    std::ofstream(m_directory / "bad.toml") << "[font]\nsize = \"large\"\n";
    std::ofstream(m_directory / "nope.toml") << "[appearance]\ntheme = \"Nope\"\n";
    std::ofstream(m_directory / "image.toml") << "[appearance]\nbackground_image = \"i.png\"\n";
    const std::string invalid = "snapshot: invalid or incomplete arguments\n";
    const std::string notYet = " is not available in this build yet\n";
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
        {{"--search", "x"}, "snapshot: --search" + notYet},
        {{"--select-rect", "0,0,0,4"}, "snapshot: --select-rect" + notYet},
        {{"--select-points", "0,0,1,0"}, "snapshot: --select-points" + notYet},
        {{"--bg-image", "i.png"}, "snapshot: --bg-image" + notYet},
        {{"--config", "image.toml"}, "snapshot: appearance.background_image" + notYet},
    };
    for (const Row& row : rows) {
        std::vector<std::string> arguments = {"--snapshot", "x.png", "--config", "u.toml"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const Outcome outcome = snapshot(arguments);
        EXPECT_EQ(outcome.status, 2) << row.options.front();
        EXPECT_EQ(outcome.err, row.err) << row.options.front();
        EXPECT_FALSE(std::filesystem::exists(m_directory / "x.png")) << row.options.front();
    }

    // Accepted values that look odd: six digits without "#", and a scale that is no number.
    const Outcome odd
        = snapshot({"--snapshot", "x.png", "--config", "u.toml", "--tek-bg", "AbCdEf", "--scale", "abc"});
    EXPECT_EQ(odd.status, 0) << odd.err;
}
