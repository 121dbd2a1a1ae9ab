/*
 * Runs the command line in this process and compares its exit status and its two output streams
 * with exact text. Each run starts from an argument list, goes through App::runCommandLine with
 * temporary files in place of the streams, and comes back as a status and two strings. Other tests
 * hold the help text, the mode table and the list of registered self-tests against each other, so
 * that none of them can change alone. The configuration tests also look at the live preferences,
 * which outlast a run within the process, and their fixture therefore resets them after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/CommandLine.h"
#include "app/Modes.h"
#include "app/SnapshotOptions.h"
#include "app/Usage.h"
#include "preferences/LiveStore.h"

using namespace Halcyrune;

namespace {

// The result of one run: the exit status and everything written to each stream, kept as strings so
// that the temporary files can be closed at once.
struct CommandRun {
    int status;
    std::string out, err;
};

// Reads from the start, wherever the writer left the file position, and leaves the file open for
// the caller to close.
std::string readAll(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t n;
    // The count that fread returns is what gets appended, so a short last block adds no stale
    // bytes: 1200 bytes arrive as 512, 512 and 176, and the next read returns 0 and ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

// The vector is taken by value because the program's name is put in front of it; tests pass only
// what follows that name. The pointers are not copied into strings, so a caller's c_str() must
// stay valid until the run is over.
CommandRun run(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "halcyrune-linux");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CommandRun result;
    // The array has no null pointer after the last argument, so its end is known only from the
    // count.
    result.status = App::runCommandLine(static_cast<int>(arguments.size()), arguments.data(), out, err);
    result.out = readAll(out);
    result.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

} // namespace

TEST(CommandLine, VersionPrintsOneLineWhateverFollows)
{
    for (auto arguments : std::vector<std::vector<const char*>> {
             {"--version"}, {"--version", "extra"}, {"--version", "--config", "a.toml"}, {"--version", "-e", "sh"}}) {
        const CommandRun r = run(arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "halcyrune-linux 0.3.2 (6e3f0c2a)\n");
        EXPECT_EQ(r.err, "");
    }
}

// Each case must end with status 2, print nothing on standard output and give exactly the listed
// text on standard error. The table also fixes which complaint wins: "--version -e" is refused for
// the incomplete "-e" although "--version" alone would succeed, and "--config -e sh" does not take
// "-e" as the path.
TEST(CommandLine, ExitsWithTwoAndOneLineOtherwise)
{
    struct Case {
        std::vector<const char*> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"-e"}, "halcyrune-linux: -e needs a program to run\n"},
        {{"--"}, "halcyrune-linux: -- needs a program to run\n"},
        {{"--attach"}, "halcyrune-linux: --attach needs the path of a host socket\n"},
        {{"-e", ""}, "halcyrune-linux: -e was given an empty program name\n"},
        {{"--hold", "--", "", "sh"}, "halcyrune-linux: -- was given an empty program name\n"},
        {{"--version", "-e"}, "halcyrune-linux: -e needs a program to run\n"},
        {{"--config"}, "--config needs a path\n"},
        {{"--config", "-e", "sh"}, "--config needs a path\n"},
        {{"--snapshot"}, "snapshot: invalid or incomplete arguments\n"},
        // What is neither a mode nor a window option is refused by name, before any window opens.
        {{"--Version"}, "halcyrune-linux: unknown option --Version (--help lists the options)\n"},
        {{"--hold", "--holdx", "-e", "sh"}, "halcyrune-linux: unknown option --holdx (--help lists the options)\n"},
        {{"--attach", "s", "stray"}, "halcyrune-linux: unknown option stray (--help lists the options)\n"},
        {{"--hold", "--config", "a.toml"}, "halcyrune-linux: unknown option --config (--help lists the options)\n"},
        // The window with good arguments: the executable's tests cover it, out of this process.
    };
    for (const Case& c : cases) {
        const CommandRun r = run(c.arguments);
        // The expected message labels a failure, since the loop would otherwise not tell which
        // case went wrong.
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CommandLine, AModeRunsWithoutTheProgramAfterE)
{
    // What follows "-e" is the window's first pane's to run; a mode ignores it.
    const CommandRun r = run({"--smoke-focus", "-e", "prog"});
    EXPECT_EQ(r.status, 0);
    // The doubled backslashes stand for visible text: the mode prints the four characters \x1b,
    // not a raw escape byte.
    EXPECT_EQ(r.out,
        "smoke-focus: 1004 ON  focus-in=\"\\x1b[I\" focus-out=\"\\x1b[O\"\n"
        "smoke-focus: 1004 OFF focus-in+out=\"\" (expected empty)\n"
        "smoke-focus: PASS (expected ESC[I then ESC[O on; nothing off)\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, ModeOptionsAreWholeWords)
{
    // The exact size is pinned on purpose to the table, so adding or removing a mode means
    // changing this number as well.
    EXPECT_EQ(App::modeTable().size(), 82u);
    for (const App::ModeEntry& entry : App::modeTable())
        EXPECT_TRUE(App::isModeOption(std::string(entry.option).c_str())) << entry.option;
    // Near misses: a bare prefix, another letter case, an attached value, missing dashes, one
    // character too many and the empty string. A check by prefix or without regard to case would
    // accept some of them.
    for (const char* near : {"--smoke-", "--Version", "--version=1", "version", "--smoke-nf-render2", ""})
        EXPECT_FALSE(App::isModeOption(near)) << near;
}

namespace {

// The option lines of the help text under each heading, by their first word.
std::map<std::string, std::vector<std::string>> helpOptionsByHeading(std::string const& help)
{
    // Keyed by the whole heading line, colon included; the options under a heading keep the order
    // in which the help prints them.
    std::map<std::string, std::vector<std::string>> sections;
    std::string heading;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // An unindented line that ends in a colon opens a section, and one that doesn't closes it,
        // so options mentioned after ordinary text are not collected. Blank lines leave the
        // section open. An option line is cut at the first space after its indent: "  -h, --help"
        // has that space at index 5 and gives the three characters "-h,".
        if (!line.empty() && line.front() != ' ')
            heading = line.back() == ':' ? line : "";
        else if (line.starts_with("  -") && !heading.empty())
            sections[heading].push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return sections;
}

} // namespace

TEST(CommandLine, HelpIsPrintedWhereverItStandsBeforeTheProgram)
{
    // The help option is tried alone, after a flag, before "-e" and after an option that takes a
    // value; each must give the full usage text and status 0.
    for (auto arguments : std::vector<std::vector<const char*>> {
             {"--help"}, {"-h"}, {"--hold", "--help", "-e", "sh"}, {"--attach", "s", "-h"}}) {
        const CommandRun r = run(arguments);
        EXPECT_EQ(r.status, 0) << arguments.front();
        EXPECT_EQ(r.out, App::usageText());
        EXPECT_EQ(r.err, "");
    }
}

// Works in both directions: each group's section must hold the table's options for that group and
// nothing else, and then each mode's line is searched for its arguments and summary.
TEST(CommandLine, HelpListsEveryModeOnceUnderItsGroupWithItsLine)
{
    const std::string help = App::usageText();
    const std::map<std::string, std::vector<std::string>> sections = helpOptionsByHeading(help);
    const std::pair<App::ModeGroup, const char*> headings[] = {
        {App::ModeGroup::headless, "Headless modes (no window; a PNG out):"},
        {App::ModeGroup::diagnostics, "Diagnostics:"},
        {App::ModeGroup::selfTest, "Self-tests (status 0 passed, 1 failed, 77 skipped):"},
    };
    size_t listed = 0;
    for (const auto& [group, heading] : headings) {
        std::vector<std::string> expected;
        for (const App::ModeEntry& entry : App::modeTable()) {
            if (entry.group == group)
                expected.emplace_back(entry.option);
        }
        // This must stop the test, because at() on the next check would throw for a heading that
        // is not there.
        ASSERT_TRUE(sections.contains(heading)) << heading;
        // Vectors are compared, so the help must follow the table's order, and a mode listed twice
        // fails as well.
        EXPECT_EQ(sections.at(heading), expected) << heading;
        listed += expected.size();
    }
    // Catches a mode whose group is none of the three above; it would be skipped by the loop
    // without any other check noticing.
    EXPECT_EQ(listed, App::modeTable().size());
    // "-h," keeps its comma because the helper cuts only at a space.
    EXPECT_EQ(sections.at("Window:"), (std::vector<std::string> {"-e", "--", "--hold", "--attach", "--config", "-h,"}));
    for (const App::ModeEntry& entry : App::modeTable()) {
        std::string const left = "  " + std::string(entry.option) + (entry.arguments.empty() ? "" : " ")
            + std::string(entry.arguments);
        // The left column has to be followed by a space or a line end, so a longer option with the
        // same beginning is not taken for this one. If only one of the two searches succeeds,
        // min() picks it, since npos is the largest value.
        const size_t at = std::min(help.find(left + " "), help.find(left + "\n"));
        ASSERT_NE(at, std::string::npos) << entry.option;
        // The first character after the left column that is neither a space nor a line break must
        // begin the summary, which may therefore stand on the same line or on the next one.
        EXPECT_EQ(help.find(entry.summary, at), help.find_first_not_of(" \n", at + left.size())) << entry.option;
    }
}

TEST(CommandLine, HelpNamesTheSnapshotOptionsAndTheEnvironment)
{
    const std::string help = App::usageText();
    // "--scale" changes nothing and "--snapshot-backend" has one value: kept for old command lines only.
    const std::set<std::string_view> unadvertised = {"--scale", "--snapshot-backend"};
    for (std::string_view name : App::snapshotOptionNames()) {
        if (!unadvertised.contains(name)) {
            // The character after the name must not be a hyphen or a small letter, so a longer
            // option that merely starts with this name does not count as a mention of it.
            EXPECT_TRUE(std::regex_search(help, std::regex(std::string(name) + "[^-a-z]"))) << name;
        }
    }
    // "HALCYRUNE_FONT " carries a trailing space because "HALCYRUNE_FONT_SIZE" would otherwise
    // satisfy the search on its own.
    for (const char* variable : {"HALCYRUNE_TERM", "HALCYRUNE_FONT ", "HALCYRUNE_FONT_SIZE", "HALCYRUNE_PERFLOG",
             "HALCYRUNE_RENDERER", "xterm-halcyrune", "config.toml"})
        EXPECT_NE(help.find(variable), std::string::npos) << variable;
}

namespace {

// A scratch directory of configuration files; the live configuration goes back to the defaults after.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/halcyrune-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    void TearDown() override
    {
        // The preferences belong to the whole process, so without this a font size set here would
        // still be in force in the next test.
        Preferences::configure("", Preferences::ParseMode::WholeDocument);
        std::filesystem::remove_all(m_directory);
    }
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is handed out.
    std::string file(const char* name, const char* text)
    {
        const std::string path = (m_directory / name).string();
        std::ofstream(path) << text;
        return path;
    }
    // Only builds the name and creates nothing, which is how tests get a missing file or a place
    // for a fixture.
    std::string path(const char* name) const { return (m_directory / name).string(); }

private:
    std::filesystem::path m_directory;
};

} // namespace

TEST_F(ConfigFiles, EachConfigFileReplacesTheWholeConfiguration)
{
    const std::string a = file("a.toml", "[cursor]\nblink = false\n[font]\nsize = 20\n");
    const std::string b = file("b.toml", "[font]\nsize = 14\n");
    // The last "--config" comes after "--version" and must have no effect: a missing file loads as
    // an empty configuration, so reading it would leave the font size unset instead of 14.
    const CommandRun r = run({"--config", a.c_str(), "--config", b.c_str(), "--version", "--config", "unread.toml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "halcyrune-linux 0.3.2 (6e3f0c2a)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Preferences::values().fontSize, 14.0);
    // Only a.toml sets the blink, so an unset value shows that b.toml replaced that file rather
    // than being merged over it.
    EXPECT_FALSE(Preferences::values().cursorBlink.has_value());
}

TEST_F(ConfigFiles, ConfigFileNotAppliedWholeStopsTheRun)
{
    const std::string good = file("good.toml", "[font]\nsize = 11\n");
    const std::string bad = file("b.toml", "[font]\nsize = \"large\"\n");
    const CommandRun refused = run({"--config", good.c_str(), "--config", bad.c_str(), "--version"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    // The reader lists the refused key on the process's standard error (checked by the executable's tests).
    EXPECT_EQ(refused.err, "--config: " + bad + " is not a configuration this build applies whole\n");
    EXPECT_EQ(Preferences::values().fontSize, 11.0) << "the earlier file stays in force";

    // A file that cannot be read is the empty configuration: the run goes on with every default.
    const std::string missing = path("missing.toml");
    const CommandRun unread = run({"--config", good.c_str(), "--config", missing.c_str(), "--version"});
    EXPECT_EQ(unread.status, 0);
    EXPECT_EQ(unread.out, "halcyrune-linux 0.3.2 (6e3f0c2a)\n");
    EXPECT_EQ(unread.err, "");
    // good.toml had set 11 just before, so an unset size shows that the missing file took its
    // place.
    EXPECT_FALSE(Preferences::values().fontSize.has_value());
}

TEST_F(ConfigFiles, PrintConfigReadsBackTheFixture)
{
    const std::string fixture = path("fixture.toml");
    const std::string expected = "print-config: source = " + fixture
        + "\n"
          "  [font] family        = GNU Unifont\n"
          "  [font] size          = 20\n"
          "  [cursor] blink       = false\n"
          "  [terminal] scrollback_lines = 5000\n"
          "  [security] clipboard_read  = deny\n"
          "print-config: PASS\n";
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Given no path, the call writes the fixture itself and reads it back: nothing in this test
    // creates the file, yet it exists afterwards.
    EXPECT_EQ(App::printConfiguration(std::nullopt, fixture, out, err), 0);
    EXPECT_EQ(readAll(out), expected);
    EXPECT_EQ(readAll(err), "");
    struct stat info;
    ASSERT_EQ(stat(fixture.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; what is left must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::fclose(out);
    std::fclose(err);
}

TEST_F(ConfigFiles, PrintConfigNeverWritesThroughALinkAtTheFixture)
{
    const std::string target = file("target.toml", "[font]\nsize = 9\n");
    const std::string fixture = path("fixture.toml");
    // The link occupies the name that the call is about to write. The run has to report failure,
    // and the target's text, read back below, has to be unchanged.
    std::filesystem::create_symlink(target, fixture);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(App::printConfiguration(std::nullopt, fixture, out, err), 1);
    EXPECT_TRUE(readAll(out).ends_with("print-config: FAIL\n"));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[font]\nsize = 9\n");
    std::fclose(out);
    std::fclose(err);
}

TEST_F(ConfigFiles, PrintConfigWithAPath)
{
    const std::string sized = file("f.toml", "[font]\nsize = 12.5\n");
    const CommandRun r = run({"--print-config", sized.c_str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
        "print-config: source = " + sized
            + "\n"
              "  [font] family        = <unset>\n"
              "  [font] size          = 12.5\n"
              "  [cursor] blink       = <unset>\n"
              "  [terminal] scrollback_lines = <unset>\n"
              "  [security] clipboard_read  = <unset>\n"
              "print-config: PASS (loaded "
            + sized + "; no round-trip assertion for an external file)\n");
    EXPECT_EQ(r.err, "");

    // A refused key is left out; the rest is printed.
    Preferences::configure("", Preferences::ParseMode::WholeDocument);
    // Under "--config" a refused key ends the run with status 2; "--print-config" shows what could
    // be loaded and still returns 0.
    const std::string mixed = file("m.toml", "[font]\nsize = \"large\"\n[cursor]\nblink = true\n");
    const CommandRun partly = run({"--print-config", mixed.c_str()});
    EXPECT_EQ(partly.status, 0);
    EXPECT_NE(partly.out.find("  [cursor] blink       = true\n"), std::string::npos);
    EXPECT_NE(partly.out.find("  [font] size          = <unset>\n"), std::string::npos);

    // A missing file loads as an empty one.
    const std::string missing = path("missing.toml");
    const CommandRun unread = run({"--print-config", missing.c_str()});
    EXPECT_EQ(unread.status, 0);
    EXPECT_NE(unread.out.find("  [cursor] blink       = <unset>\n"), std::string::npos) << unread.out;
    EXPECT_TRUE(unread.out.ends_with("print-config: PASS (loaded " + missing
                                     + "; no round-trip assertion for an external file)\n")) << unread.out;
    EXPECT_EQ(unread.err, "");
}

TEST(CommandLine, EverySelfTestOptionIsAMode)
{
    std::ifstream in(HALCYRUNE_SELFTEST_OPTIONS_FILE);
    ASSERT_TRUE(in) << HALCYRUNE_SELFTEST_OPTIONS_FILE;
    int registered = 0;
    for (std::string option; std::getline(in, option);) {
        // Blank lines are not options, and counting them would let a file of blank lines pass the
        // last check.
        if (option.empty())
            continue;
        ++registered;
        EXPECT_TRUE(App::isModeOption(option.c_str())) << option;
    }
    // Without this an empty list would pass, since the loop would have checked nothing.
    EXPECT_GT(registered, 0);
}

// The reverse: a self-test that runs in this build has a CTest entry (a variant of it counts).
TEST(CommandLine, EveryBuiltSelfTestIsRegistered)
{
    std::ifstream in(HALCYRUNE_SELFTEST_OPTIONS_FILE);
    ASSERT_TRUE(in) << HALCYRUNE_SELFTEST_OPTIONS_FILE;
    std::set<std::string> registered;
    for (std::string option; std::getline(in, option);)
        registered.insert(option);
    int built = 0;
    for (App::ModeEntry const& mode : App::modeTable()) {
        bool const selfTest = mode.option.starts_with("--smoke") || mode.option.starts_with("--bench-");
        // Entries without a function to run are passed over, so they need no registration.
        if (!selfTest || !mode.run)
            continue;
        ++built;
        EXPECT_TRUE(registered.count(std::string(mode.option))) << mode.option << " runs but has no CTest entry";
    }
    // Guards against a table in which no entry matches the prefixes and has a function to run,
    // where the loop would succeed without a single lookup.
    EXPECT_GT(built, 0);
}
