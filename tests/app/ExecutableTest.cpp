#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ProgramRun.h"

namespace {

using ProgramRun::execute;
using ProgramRun::Outcome;

class Executable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X characters in place; a pointer to
        // the literal would not do.
        char pattern[] = "/tmp/halcyrune-exe-XXXXXX";
        // A fatal failure here skips the test body, but TearDown still runs, then with an empty
        // path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    // Removes the copied program and the tool too. A symbolic link is removed as a link, so its
    // target outside the directory stays.
    void TearDown() override { std::filesystem::remove_all(m_directory); }
    std::filesystem::path m_directory;
};

} // namespace

TEST_F(Executable, CommandLineChecks)
{
    // The faulty value stands on the second line, which is why the expected message below says
    // "b.toml:2".
    std::ofstream(m_directory / "b.toml") << "[font]\nsize = \"large\"\n";
    std::ofstream(m_directory / "f.toml") << "[font]\nsize = 12.5\n";
    struct Row {
        std::vector<std::string> arguments;
        std::string out, err;
        int status;
    };
    // Both streams are compared whole, so an extra line fails a row. Status 2 marks a refused
    // command line or configuration; a missing file or a directory given to "--config" still ends
    // with 0. Order matters: "--version" wins over the bad arguments after it, yet a faulty b.toml
    // before it suppresses the version.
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
        // A configuration that cannot be read is the empty one: every setting at its default.
        {{"--config", "none.toml", "--version"}, "halcyrune-linux 0.3.2 (6e3f0c2a)\n", "", 0},
        {{"--config", ".", "--version"}, "halcyrune-linux 0.3.2 (6e3f0c2a)\n", "halcyrune: .: Is a directory\n", 0},
        {{"--print-config", "f.toml"},
            "print-config: source = f.toml\n"
            "  [font] family        = <unset>\n"
            "  [font] size          = 12.5\n"
            "  [cursor] blink       = <unset>\n"
            "  [terminal] scrollback_lines = <unset>\n"
            "  [security] clipboard_read  = <unset>\n"
            "print-config: PASS (loaded f.toml; no round-trip assertion for an external file)\n",
            "", 0},
        {{"--config", "f.toml", "--print-config", "none.toml"},
            "print-config: source = none.toml\n"
            "  [font] family        = <unset>\n"
            "  [font] size          = <unset>\n"
            "  [cursor] blink       = <unset>\n"
            "  [terminal] scrollback_lines = <unset>\n"
            "  [security] clipboard_read  = <unset>\n"
            "print-config: PASS (loaded none.toml; no round-trip assertion for an external file)\n",
            "", 0},
        // Near misses are not modes: they reach the toolkit's own option parsing, which knows none of them.
        {{"--Version"}, "", "halcyrune-linux: unknown option --Version (--help lists the options)\n", 2},
        {{"--version=1"}, "", "halcyrune-linux: unknown option --version=1 (--help lists the options)\n", 2},
        // A mode runs without its optional argument when "-e" follows: the program is the window's.
        {{"--smoke-focus", "-e", "prog"},
            "smoke-focus: 1004 ON  focus-in=\"\\x1b[I\" focus-out=\"\\x1b[O\"\n"
            "smoke-focus: 1004 OFF focus-in+out=\"\" (expected empty)\n"
            "smoke-focus: PASS (expected ESC[I then ESC[O on; nothing off)\n",
            "", 0},
    };
    // Both configuration roots point into the test's directory, so the settings of whoever runs
    // the tests cannot change the output. The two display variables matter to the last runs of
    // this test, which expect that no window can open.
    const std::vector<std::string> cleanUser = {"XDG_CONFIG_HOME=" + m_directory.string(),
        "HOME=" + m_directory.string(), "APPIMAGE", "DISPLAY", "WAYLAND_DISPLAY"};
    for (const Row& row : rows) {
        const Outcome outcome = execute(HALCYRUNE_EXECUTABLE, row.arguments, m_directory, cleanUser);
        // Only a label for failures: six rows share "--config", so the compared texts must tell
        // those apart. The emptiness check comes first because front() on an empty vector is
        // undefined.
        const std::string name = row.arguments.empty() ? "(none)" : row.arguments.front();
        EXPECT_EQ(outcome.status, row.status) << name;
        EXPECT_EQ(outcome.out, row.out) << name;
        EXPECT_EQ(outcome.err, row.err) << name;
    }

    // Without a display the window cannot open: the toolkit says so and the run fails.
    const Outcome headless = execute(HALCYRUNE_EXECUTABLE, {"-e", "true"}, m_directory, cleanUser);
    EXPECT_EQ(headless.status, 1);
    // Only a fragment is looked for, since the rest of the message is the toolkit's own wording.
    EXPECT_NE(headless.err.find("cannot open display"), std::string::npos) << headless.err;
    // "--hold" is the program's own option: the toolkit never sees it.
    const Outcome held = execute(HALCYRUNE_EXECUTABLE, {"--hold", "-e", "true"}, m_directory, cleanUser);
    // An option the toolkit does not know ends with status 2, as "--Version" does above, so 1
    // shows that the run got past option parsing to the display.
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("cannot open display"), std::string::npos) << held.err;
}

TEST_F(Executable, CheckUpdateTurnsTheToolsAnswerIntoASentence)
{
    const std::string notAppImage = "Halcyrune isn\u2019t running from an AppImage, so it can\u2019t update itself. "
                                    "Update it the way you installed it.\n";
    EXPECT_EQ(execute(HALCYRUNE_EXECUTABLE, {"--check-update"}, m_directory, {"APPIMAGE"}).out, notAppImage);

    // A copy of the program laid out as a mounted AppImage, with a tool that answers as told.
    const std::filesystem::path bin = m_directory / "root dir/usr/bin";
    // The space in "root dir" is deliberate: a tool path split at blanks would not be found.
    std::filesystem::create_directories(bin);
    const std::string program = (bin / "halcyrune-linux").string();
    // Copying lets a tool be placed beside the program without touching the build directory.
    std::filesystem::copy_file(HALCYRUNE_EXECUTABLE, program);
    const std::filesystem::path tool = bin / "appimageupdatetool";
    // The named image is never created; these runs need only the variable's value.
    const std::vector<std::string> appImage = {"APPIMAGE=" + (m_directory / "Halcyrune.AppImage").string()};

    struct Row {
        const char* toolExit; // null: no tool
        std::string out;
        int status;
    };
    // The tool's 0 and 1 pass through as the program's own status, while any other end in the
    // table, such as exit 3, death by a signal or no tool, becomes 2. The last row must stay at
    // index 4, because the symbolic link check below reuses its text.
    const Row rows[] = {
        {"0", "Halcyrune is up to date.\n", 0},
        {"1", "A new version of Halcyrune is available.\n", 1},
        {"3", "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again.\n", 2},
        {"kill -9 $$", "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again.\n",
            2},
        {nullptr, "No AppImage updater was found. Install AppImageUpdate or run appimaged, then try again.\n", 2},
    };
    for (const Row& row : rows) {
        // Each row starts without a tool, so the null row cannot find the one before it. Removing
        // a file that does not exist is no error, which covers the first row.
        std::filesystem::remove(tool);
        if (row.toolExit) {
            // A single character becomes an exit status, so "3" gives "exit 3"; longer text such
            // as "kill -9 $$" is a command as it stands, and the shell kills itself. A status of
            // two digits would therefore run as a command. The temporary stream closes at the end
            // of the statement, so the script is complete before it is run.
            std::ofstream(tool) << "#!/bin/sh\n"
                                << (std::string(row.toolExit).size() == 1 ? std::string("exit ") : std::string())
                                << row.toolExit << "\n";
            // A newly written file has no execute permission, and without it the script could not
            // be started as a program.
            std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        }
        const Outcome outcome = execute(program, {"--check-update"}, m_directory, appImage);
        EXPECT_EQ(outcome.out, row.out) << (row.toolExit ? row.toolExit : "no tool");
        EXPECT_EQ(outcome.status, row.status) << (row.toolExit ? row.toolExit : "no tool");
    }

    // A tool that is a symbolic link is not the image's own.
    std::filesystem::remove(tool);
    // The target exits with 0, so following the link would report "up to date" with status 0; the
    // expected answer is the one for no tool at all.
    std::filesystem::create_symlink("/bin/true", tool);
    const Outcome linked = execute(program, {"--check-update"}, m_directory, appImage);
    EXPECT_EQ(linked.out, rows[4].out);
    EXPECT_EQ(linked.status, 2);
    // An empty APPIMAGE counts as not running from an image, even though the program still lies in
    // the image's layout.
    EXPECT_EQ(execute(program, {"--check-update"}, m_directory, {"APPIMAGE="}).out, notAppImage);
}
