/*
 * Follows a changed setting from the text edit to the disk: its value is rendered by the key's
 * kind, one line of the TOML document is replaced or added, the result becomes the live document
 * and, for the program's own changes, is saved to the configuration file. The first tests work on
 * text, words and environment variables; those on LiveStoreTest go through the live store, a home
 * directory and the self-write guard. Together they pin that unrelated lines survive an edit, that
 * a value of the wrong kind changes nothing, and that a failed save still leaves the setting in
 * force for the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Storage.h"
#include "preferences/LiveStoreFixtures.h"
#include "preferences/Writer.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Halcyrune::Preferences::Testing::LiveStoreTest;
using Halcyrune::Testing::EnvironmentOverride;

// The line to edit is chosen in steps: the last active line with the key in a matching table, else
// a commented-out one, else a new line at the end of the table's content, else a new table at the
// end of the document. Taking the last active line matters because that is the one the reader
// uses; editing an earlier duplicate would have no effect.
TEST(Writer, SetSectionKeyEditsTheLineTheReaderUses)
{
    struct Case {
        char const* name;
        std::string body;
        std::string expected;
    };
    // When a list is replaced, its items and blank lines go but its comments stay: the one on the
    // opening line follows the new value after two spaces, and later ones get lines of their own.
    // A list that is never closed loses just its first line, since the lines below may be other
    // settings. With mixed line endings the document's first one decides for added lines: a "\r\n"
    // header gives the new size line "\r\n", even though the family line above it keeps its bare
    // "\n".
    const Case cases[] = {
        {"an empty document gains the table", "", "[font]\nsize = 14.0\n"},
        {"a missing key joins its table", "[font]\nfamily = \"A\"\n", "[font]\nfamily = \"A\"\nsize = 14.0\n"},
        {"the new line goes before the blank lines that close the table",
            "[font]\nfamily = \"A\"\n\n[cursor]\nblink = true\n",
            "[font]\nfamily = \"A\"\nsize = 14.0\n\n[cursor]\nblink = true\n"},
        {"an empty table takes the line right after its header", "[font]\n\n\n[cursor]\n",
            "[font]\nsize = 14.0\n\n\n[cursor]\n"},
        {"a line of spaces is not empty", "[font]\n  \n\n", "[font]\n  \nsize = 14.0\n\n"},
        {"a commented-out key is uncommented, its comment kept", "[font]\n  #size = 12   # was 12\n",
            "[font]\n  size = 14.0  # was 12\n"},
        {"a number sign inside the old quoted value is not a comment",
            "[font]\nsize = \"a # b \\\" # c\" # note\n", "[font]\nsize = 14.0  # note\n"},
        {"a last line without a line feed gets one", "[font]\nsize = 12", "[font]\nsize = 14.0\n"},
        {"carriage returns are kept", "[font]\r\nsize = 12\r\nfamily = \"A\"\r\n",
            "[font]\r\nsize = 14.0\r\nfamily = \"A\"\r\n"},
        {"a new line ends as the document's lines do", "[font]\r\nfamily = \"A\"\r\n\r\n[cursor]\r\n",
            "[font]\r\nfamily = \"A\"\r\nsize = 14.0\r\n\r\n[cursor]\r\n"},
        {"a new table too", "x = 1\r\n", "x = 1\r\n\r\n[font]\r\nsize = 14.0\r\n"},
        {"a last line without a line feed ends as the others", "[font]\r\nsize = 12", "[font]\r\nsize = 14.0\r\n"},
        {"the first line ending sets the style; every line keeps its own",
            "[font]\r\nfamily = \"A\"\n\n[cursor]\r\nx = 1\r\r\n",
            "[font]\r\nfamily = \"A\"\nsize = 14.0\r\n\n[cursor]\r\nx = 1\r\r\n"},
        {"a byte-order mark stays in front of the table it starts", "\xEF\xBB\xBF[font]\nsize = 12\n",
            "\xEF\xBB\xBF[font]\nsize = 14.0\n"},
        {"a byte-order mark before a table without the key", "\xEF\xBB\xBF[font]\r\nfamily = \"A\"\r\n",
            "\xEF\xBB\xBF[font]\r\nfamily = \"A\"\r\nsize = 14.0\r\n"},
        {"a byte-order mark alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[font]\nsize = 14.0\n"},
        {"comments inside a replaced list stay", "[font]\nsize = [ # opening\n  \"a\", # first\n\n  # own line\n  \"b\" ]\nx = 1\n",
            "[font]\nsize = 14.0  # opening\n  # first\n  # own line\nx = 1\n"},
        {"a number sign in a quoted list item is no comment", "[font]\r\nsize = [\r\n  \"a#b\",\r\n  \"c\" ] # note\r\n",
            "[font]\r\nsize = 14.0\r\n  # note\r\n"},
        {"the active line wins over a commented one above it", "[font]\n# size = 10\nsize = 12\n",
            "[font]\n# size = 10\nsize = 14.0\n"},
        {"the last active line is the one the reader uses", "[font]\nsize = 10\n[cursor]\n[font]\nsize = 12\n",
            "[font]\nsize = 10\n[cursor]\n[font]\nsize = 14.0\n"},
        {"a commented line in a later table is used when no active line exists",
            "[font]\nfamily = \"A\"\n[font]\n#size = 1\n", "[font]\nfamily = \"A\"\n[font]\nsize = 14.0\n"},
        {"longer keys and bare keys do not match", "[font]\nsize_extra = 1\nsize\n",
            "[font]\nsize_extra = 1\nsize\nsize = 14.0\n"},
        {"platform tables are not the setting's table", "[linux.font]\nsize = 12\n[font]\nfamily = \"A\"\n",
            "[linux.font]\nsize = 12\n[font]\nfamily = \"A\"\nsize = 14.0\n"},
        {"a dotted table counts by its last part", "[window.font]\n", "[window.font]\nsize = 14.0\n"},
        {"arrays of tables are not the setting's table", "[[font]]\nsize = 1\n",
            "[[font]]\nsize = 1\n\n[font]\nsize = 14.0\n"},
        {"keys under an unreadable header are not the setting", "[font\nsize = 1\n",
            "[font\nsize = 1\n\n[font]\nsize = 14.0\n"},
        {"a closed multi-line list on the line is replaced whole", "[font]\nsize = [\n  \"a\",\n  \"b\"]\nx = 1\n",
            "[font]\nsize = 14.0\nx = 1\n"},
        {"a list left open keeps the lines after it", "[font]\nsize = [\n\"a\",\nfamily = \"A\"\n",
            "[font]\nsize = 14.0\n\"a\",\nfamily = \"A\"\n"},
        {"list lines that look like keys are not keys", "[font]\nfeatures = [\n\"size = 3\"\n]\n",
            "[font]\nfeatures = [\n\"size = 3\"\n]\nsize = 14.0\n"},
        {"unknown lines are kept", "hello\n[font]\n???\n", "hello\n[font]\n???\nsize = 14.0\n"},
    };
    // The whole document is compared, so a stray change far from the edited line fails the case
    // too.
    for (const Case& c : cases)
        EXPECT_EQ(setSectionKey(c.body, "font", "size", "14.0"), c.expected) << c.name;

    // A new table is set off by one blank line. "x = 1" first gets its missing line feed and then
    // the blank line, while a body that already ends in a blank line gains no second one, so both
    // results are equal.
    EXPECT_EQ(setSectionKey("x = 1", "cursor", "blink", "true"), "x = 1\n\n[cursor]\nblink = true\n");
    EXPECT_EQ(setSectionKey("x = 1\n\n", "cursor", "blink", "true"), "x = 1\n\n[cursor]\nblink = true\n");
}

// The key fixes which kind of value it takes. A Value names its kind and has one slot each for a
// flag, an integer, a double and a text, in that order; the slots that the kind does not use are
// left at zero or empty here.
TEST(Writer, ValuesAreRenderedByTheKeysKind)
{
    // Starting from an empty body leaves nothing but the new table in the result, so the key's
    // section and name are checked along with the rendered value.
    auto write = [](Key key, Value value) { return writeValueIntoBody(key, value, ""); };
    // The added ".0" keeps the value a TOML float; a bare 14 would be an integer, which is another
    // type.
    EXPECT_EQ(write(Key::FontSize, {ValueKind::Double, false, 0, 14, ""}), "[font]\nsize = 14.0\n");
    // The writer does not limit the number to a sensible range; it goes out as given.
    EXPECT_EQ(write(Key::FontWeight, {ValueKind::Integer, false, -300, 0, ""}), "[font]\nweight = -300\n");
    EXPECT_EQ(write(Key::CursorBlink, {ValueKind::Bool, true, 0, 0, ""}), "[cursor]\nblink = true\n");
    EXPECT_EQ(write(Key::CursorShape, {ValueKind::Term, false, 0, 0, "bar"}), "[cursor]\nshape = \"bar\"\n");
    EXPECT_EQ(write(Key::FontFamily, {ValueKind::String, false, 0, 0, "A \"B\""}),
        "[font]\nfamily = \"A \\\"B\\\"\"\n");
    // A switch with an empty text is written as its bare flag. With a text, that text is written
    // in quotes and the flag, true in both cases, does not show.
    EXPECT_EQ(write(Key::ClipboardRemoteTools, {ValueKind::Switch, true, 0, 0, ""}),
        "[clipboard]\nremote_tools = true\n");
    EXPECT_EQ(write(Key::ClipboardRemoteTools, {ValueKind::Switch, true, 0, 0, "local"}),
        "[clipboard]\nremote_tools = \"local\"\n");
    // A refusal is nullopt rather than the unchanged body, so a caller can tell it apart. The
    // integer 14 is not converted to the double that the key wants, and the numbers cast to a key
    // and to a kind are refused as well.
    EXPECT_EQ(write(Key::FontSize, {ValueKind::Integer, false, 14, 0, ""}), std::nullopt);
    EXPECT_EQ(write(static_cast<Key>(167), {ValueKind::Bool, true, 0, 0, ""}), std::nullopt);
    EXPECT_EQ(write(Key::CursorBlink, {static_cast<ValueKind>(9), true, 0, 0, ""}), std::nullopt);
}

// A double is printed with six significant digits, and ".0" is added when the text has neither a
// point nor an exponent: 100000 gives "100000.0", but 1000000 already turns into "1e+06".
// Infinities and NaN become "0.0".
TEST(Writer, TomlScalars)
{
    struct Case {
        double value;
        char const* text;
    };
    const Case cases[] = {{3, "3.0"}, {0.5, "0.5"}, {-2, "-2.0"}, {100000, "100000.0"}, {1000000, "1e+06"},
        {1.2345678, "1.23457"}, {1e-7, "1e-07"}, {0, "0.0"}, {1.0 / 0.0, "0.0"}, {-1.0 / 0.0, "0.0"},
        {0.0 / 0.0, "0.0"}, {123456789, "1.23457e+08"}};
    for (const Case& c : cases)
        EXPECT_EQ(tomlDouble(c.value), c.text) << c.value;
    // Six significant digits, as C's %.6g gives them.
    for (double value : {0.1, 2.5e-5, 99999.95, 1234567.0, 6.02214076e23, -0.000123456789}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.6g", value);
        // Just the leading part is compared, since tomlDouble may add ".0" to what snprintf
        // prints. 99999.95 lies at the edge between "99999.9" and "100000", so it also tests that
        // both round the same way.
        std::string text = tomlDouble(value);
        EXPECT_EQ(text.substr(0, std::string(expected).size()), expected) << value;
    }
    EXPECT_EQ(tomlString("a\tb\\c\"d\ne\rf\x01\xC3\xA9"), "\"a\\tb\\\\c\\\"d\\ne\\rf\x01\xC3\xA9\"");
    // The lowest 64-bit integer has to be built from its neighbour: the minus sign is applied
    // after the literal is read, and 9223372036854775808 does not fit a signed 64-bit type.
    EXPECT_EQ(tomlInt(-9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(tomlBool(false), "false");
}

TEST(Writer, WordParsers)
{
    Platform platform = Platform::Mac;
    EXPECT_TRUE(platformFromString("linux", platform));
    EXPECT_EQ(platform, Platform::Linux);
    EXPECT_TRUE(platformFromString("mac", platform));
    EXPECT_EQ(platform, Platform::Mac);
    EXPECT_FALSE(platformFromString("Linux", platform));
    EXPECT_FALSE(platformFromString("", platform));
    // The two refused words left the output as the last good parse set it, so a caller may preset
    // a default. Matching is case-sensitive, as "Linux" shows.
    EXPECT_EQ(platform, Platform::Mac);
}

// An absolute XDG_CONFIG_HOME comes first, and its trailing slash is not doubled. Otherwise the
// path is .config under HOME. Each pair of overrides has its own block, so it ends before the next
// begins.
TEST(Writer, ConfigurationFilePath)
{
    {
        EnvironmentOverride xdg("XDG_CONFIG_HOME", "/x/");
        EXPECT_EQ(filePath(), "/x/halcyrune/config.toml");
    }
    {
        // The XDG base directory specification calls relative paths invalid, so this one is passed
        // over instead of being resolved against the working directory.
        EnvironmentOverride xdg("XDG_CONFIG_HOME", "relative/path");
        EnvironmentOverride home("HOME", "/home/someone");
        EXPECT_EQ(filePath(), "/home/someone/.config/halcyrune/config.toml");
    }
    {
        EnvironmentOverride xdg("XDG_CONFIG_HOME", nullptr);
        // A home of "/" must not give a path that starts with two slashes.
        EnvironmentOverride home("HOME", "/");
        EXPECT_EQ(filePath(), "/.config/halcyrune/config.toml");
    }
}

// configureKey edits the live document and applies the result, returning the new text. It takes a
// value of the right kind or changes nothing.
TEST_F(LiveStoreTest, ConfigureKeyRewritesTheLiveDocument)
{
    configure("# mine\n[font]\nfamily = \"A\" # kept\n", ParseMode::ApplyReadable);
    std::optional<std::string> text = configureKey(Key::FontFamily, {ValueKind::String, false, 0, 0, "B"});
    // The kept comment is set off by two spaces, although the user's line had one.
    EXPECT_EQ(text, "# mine\n[font]\nfamily = \"B\"  # kept\n");
    EXPECT_EQ(liveDocument(), *text);
    EXPECT_EQ(values().fontFamily, "B");
    // The generation shows more than the values could: a refused write that applied the same
    // document again would leave the values equal but move this number.
    std::uint64_t const generation = Preferences::Testing::currentGeneration();
    EXPECT_EQ(configureKey(Key::FontFamily, {ValueKind::Bool, true, 0, 0, ""}), std::nullopt);
    EXPECT_EQ(Preferences::Testing::currentGeneration(), generation);
}

// configure fills the live store and writes no file, so this save has to create the file. Text
// returned, file and guard must then agree to the byte.
TEST_F(LiveStoreTest, ConfigureOwnKeySavesAtomicallyAndGuardsItsOwnWrite)
{
    configure("[font]\nsize = 12\n", ParseMode::ApplyReadable);
    OwnKeyWrite write = configureOwnKey(Key::FontSize, {ValueKind::Double, false, 0, 14, ""});
    ASSERT_TRUE(write.text);
    EXPECT_TRUE(write.saved);
    EXPECT_EQ(*write.text, "[font]\nsize = 14.0\n");
    EXPECT_EQ(Halcyrune::Testing::readFile(home.configPath()), *write.text);
    // The guard holds the very text that went to the file. It changes on a successful save and
    // stays as it was on a failed one, which the tests below check.
    EXPECT_EQ(selfWriteGuard().text, *write.text);
    EXPECT_EQ(values().fontSize, 14.0);
}

// Unlike configureKey, configureOwnKey starts from the file's text at that moment and not from the
// live document, which may be out of date.
TEST_F(LiveStoreTest, ConfigureOwnKeyRewritesTheFileAsItIsNow)
{
    ASSERT_TRUE(home.writeConfig("[font]\nsize = 12\n"));
    ASSERT_TRUE(configureFromStoredDocument(ParseMode::ApplyReadable).applied);
    // The user edits the file after it was read; the edit is not lost to the program's own write.
    std::string const edited = "# mine\r\n[font]\r\nsize = 12\r\nfamily = \"Mine\"\r\n";
    ASSERT_TRUE(home.writeConfig(edited));
    OwnKeyWrite write = configureOwnKey(Key::FontSize, {ValueKind::Double, false, 0, 14, ""});
    std::string const expected = "# mine\r\n[font]\r\nsize = 14.0\r\nfamily = \"Mine\"\r\n";
    EXPECT_TRUE(write.saved);
    EXPECT_EQ(write.text, expected);
    EXPECT_EQ(Halcyrune::Testing::readFile(home.configPath()), expected);
    EXPECT_EQ(liveDocument(), expected);
    // The edited file becomes the live document as a whole, so the user's family takes effect
    // together with the size, although it was not loaded before.
    EXPECT_EQ(values().fontFamily, "Mine");
    EXPECT_EQ(values().fontSize, 14.0);

    // A file removed since is written afresh with the one setting.
    std::remove(home.configPath().c_str());
    write = configureOwnKey(Key::CursorBlink, {ValueKind::Bool, true, 0, 0, ""});
    EXPECT_TRUE(write.saved);
    EXPECT_EQ(Halcyrune::Testing::readFile(home.configPath()), "[cursor]\nblink = true\n");
    // The missing file counts as an empty document. The size stood in the removed file and the old
    // live document, neither of which is carried over, so it is unset again.
    EXPECT_FALSE(values().fontSize.has_value());
}

// A file that exists but cannot be read is not treated like a missing one: starting from an empty
// document would wipe out the user's text. The change is made to the live document instead, and
// the file is left alone.
TEST_F(LiveStoreTest, ConfigureOwnKeyLeavesAFileItCannotReadAsItIs)
{
    struct Case {
        char const* name;
        std::string text;
        unsigned mode;
        char const* reason;
    };
    // 4 << 20 is 4194304 bytes, or 4 MiB, so the 17 bytes in front of the number signs take the
    // file just over the limit.
    std::vector<Case> cases = {{"a file over the size limit", "[font]\nsize = 12\n" + std::string(4 << 20, '#'), 0600,
        "larger than 4 MiB, the most a configuration file may hold"}};
    // Permissions do not stop the superuser.
    if (geteuid() != 0)
        cases.push_back({"a file that may not be read", "[font]\nsize = 12\n", 0000, "Permission denied"});

    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the live size back to 12, because the round before left it at 14 and the last check
        // could then pass without a change.
        configure("[font]\nsize = 12\n", ParseMode::ApplyReadable);
        ASSERT_TRUE(home.writeConfig(c.text));
        // The mode is set after the text is written, since mode 0000 would also stop the test's
        // own write.
        ASSERT_EQ(chmod(home.configPath().c_str(), c.mode), 0);
        // Cleared beforehand, so a text found in the guard afterwards must come from this save.
        selfWriteGuard().text.reset();
        testing::internal::CaptureStderr();
        OwnKeyWrite write = configureOwnKey(Key::FontSize, {ValueKind::Double, false, 0, 14, ""});
        std::string const log = testing::internal::GetCapturedStderr();
        // The mode is restored before the checks because readFile could not open the file at 0000.
        chmod(home.configPath().c_str(), 0600);

        EXPECT_FALSE(write.saved);
        EXPECT_EQ(log, "halcyrune: cannot save " + home.configPath() + ": " + c.reason + "; the file was left as it is\n");
        // Compared whole, not printed: the large file would flood the log.
        EXPECT_TRUE(Halcyrune::Testing::readFile(home.configPath()) == c.text) << "the file was changed";
        EXPECT_EQ(Halcyrune::Testing::directoryEntries(home.directory()), std::vector<std::string> {"config.toml"});
        EXPECT_FALSE(selfWriteGuard().text);
        // The setting still holds for this run.
        EXPECT_EQ(write.text, "[font]\nsize = 14.0\n");
        EXPECT_EQ(values().fontSize, 14.0);
    }

    // A link that leads round in a circle stays a link.
    std::remove(home.configPath().c_str());
    // The link names itself, so following it never ends and the system reports an error. That must
    // not be taken for a missing file, or the save would replace the link.
    ASSERT_EQ(symlink("config.toml", home.configPath().c_str()), 0);
    testing::internal::CaptureStderr();
    // 15 instead of 14, so the final check cannot pass on the value that the loop left behind.
    OwnKeyWrite write = configureOwnKey(Key::FontSize, {ValueKind::Double, false, 0, 15, ""});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halcyrune: cannot save " + home.configPath()
            + ": Too many levels of symbolic links; the file was left as it is\n");
    EXPECT_FALSE(write.saved);
    struct stat status {};
    // lstat looks at the link itself, whereas stat would follow the circle and fail.
    ASSERT_EQ(lstat(home.configPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(values().fontSize, 15.0);
}

// An atomic save renames a temporary file over its target, which on the link's own path would put
// a plain file in the link's place. The chain has to be followed to its end first, with the
// temporary file cleaned up there as well.
TEST_F(LiveStoreTest, ConfigureOwnKeyWritesThroughSymbolicLinks)
{
    // config.toml -> ../dotfiles/link.toml -> halcyrune.toml, both links relative to their own directories.
    std::string const dotfiles = home.directory() + "/../dotfiles";
    ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
    ASSERT_TRUE(Halcyrune::Testing::writeFile(dotfiles + "/halcyrune.toml", "[font]\nsize = 12\n"));
    ASSERT_EQ(symlink("halcyrune.toml", (dotfiles + "/link.toml").c_str()), 0);
    ASSERT_EQ(symlink("../dotfiles/link.toml", home.configPath().c_str()), 0);

    // readlink adds no closing zero, hence the zeroed buffer and the one byte held back. A path
    // that is not a link gives an empty string, which fails the comparison.
    auto linkText = [](std::string const& path) {
        char buffer[256] = {};
        return readlink(path.c_str(), buffer, sizeof buffer - 1) > 0 ? std::string(buffer) : std::string();
    };
    auto check = [&](char const* expected) {
        EXPECT_EQ(linkText(home.configPath()), "../dotfiles/link.toml");
        EXPECT_EQ(linkText(dotfiles + "/link.toml"), "halcyrune.toml");
        EXPECT_EQ(Halcyrune::Testing::readFile(dotfiles + "/halcyrune.toml"), expected);
        // No temporary file is left in either directory.
        EXPECT_EQ(Halcyrune::Testing::directoryEntries(home.directory()), std::vector<std::string> {"config.toml"});
        std::vector<std::string> names = Halcyrune::Testing::directoryEntries(dotfiles);
        // Directory entries come in no fixed order, so they are sorted before the comparison.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string> {"halcyrune.toml", "link.toml"}));
    };

    OwnKeyWrite write = configureOwnKey(Key::FontSize, {ValueKind::Double, false, 0, 14, ""});
    EXPECT_TRUE(write.saved);
    check("[font]\nsize = 14.0\n");

    // A link whose file is gone gets the file back where it leads.
    std::remove((dotfiles + "/halcyrune.toml").c_str());
    write = configureOwnKey(Key::CursorBlink, {ValueKind::Bool, true, 0, 0, ""});
    EXPECT_TRUE(write.saved);
    // The dangling link counts as a missing file, so the text starts empty and the earlier font
    // size does not return from the live document.
    check("[cursor]\nblink = true\n");
}

TEST_F(LiveStoreTest, AFailedSaveIsReportedAndTheGuardKept)
{
    // Nothing new reaches the file in this test, so the guard must go on holding this older text.
    selfWriteGuard().text = "earlier";
    configure("[font]\nsize = 12\n", ParseMode::ApplyReadable);
    // The hook fails just the rename, the step that would put the new text in place, so the work
    // before it has already been done.
    PAL::setAtomicWriteFaultHook([](PAL::AtomicWriteStep step) { return step == PAL::AtomicWriteStep::rename; });
    testing::internal::CaptureStderr();
    OwnKeyWrite write = configureOwnKey(Key::FontSize, {ValueKind::Double, false, 0, 15, ""});
    std::string const log = testing::internal::GetCapturedStderr();
    // The hook stays installed until it is cleared, and would make later saves in the process fail
    // too.
    PAL::setAtomicWriteFaultHook(nullptr);

    EXPECT_FALSE(write.saved);
    EXPECT_EQ(write.text, "[font]\nsize = 15.0\n");
    EXPECT_EQ(log, "halcyrune: cannot save " + home.configPath() + ": Input/output error\n");
    EXPECT_EQ(selfWriteGuard().text, "earlier");
    EXPECT_EQ(values().fontSize, 15.0);
    // There was no file before, and the failed save must not leave a partial one.
    EXPECT_EQ(Halcyrune::Testing::readFile(home.configPath()), std::nullopt);

    // A refused value writes nothing at all.
    OwnKeyWrite refused = configureOwnKey(Key::FontSize, {ValueKind::String, false, 0, 0, "big"});
    EXPECT_FALSE(refused.text);
    EXPECT_FALSE(refused.saved);
}
