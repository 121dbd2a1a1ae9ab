/*
 * Checks the decisions made before a link is shown or acted on. A command template becomes an
 * argument vector, suspicious characters are detected and turned into visible escapes, and a local
 * file is opened, revealed or refused by its name and the facts gathered about it. The functions
 * get strings and plain values and return their answers, so the tests need no real files or
 * processes.
 */
#include <gtest/gtest.h>

#include "text/LinkSafety.h"

#include <string>
#include <vector>

using namespace Halcyrune::Attributes::LinkRun;

using Argv = std::vector<std::string>;

TEST(LinkSafety, LineHandlerArgvSubstitutesPlaceholdersWithoutAShell)
{
    // A column of 0 is passed on as 1.
    EXPECT_EQ(lineHandlerArgv("/bin/ln -s {path}:{line}:{column}", "/p/a.txt", 12, 0),
        (Argv {"/bin/ln", "-s", "/p/a.txt:12:1"}));
    // Without a {path} placeholder the path is added as the last argument.
    EXPECT_EQ(lineHandlerArgv("vim", "/p/a.txt", 3, 4), (Argv {"vim", "/p/a.txt"}));
    // The template is split at whitespace before the values are put in, so the blank in "/p/a
    // b.txt" does not start a new argument.
    EXPECT_EQ(lineHandlerArgv(" code\t-g\n{path}:{line}:{column} ", "/p/a b.txt", 7, 30),
        (Argv {"code", "-g", "/p/a b.txt:7:30"}));
    // No quoting: quotes and backslashes are ordinary characters, and values are not expanded.
    EXPECT_EQ(lineHandlerArgv("ed '+{line}' a\\ b", "/p/$(x)", 5, 1),
        (Argv {"ed", "'+5'", "a\\", "b", "/p/$(x)"}));
    // Each occurrence is replaced, even several in one argument, but placeholder names are
    // case-sensitive, so "{PATH}" stays as written.
    EXPECT_EQ(lineHandlerArgv("x {line}{line} {PATH} {path}{path}", "/f", 9, 1),
        (Argv {"x", "99", "{PATH}", "/f/f"}));
    // The largest 32-bit unsigned value; going through a signed int would print -1.
    EXPECT_EQ(lineHandlerArgv("x +{line}", "/f", 4294967295u, 1), (Argv {"x", "+4294967295", "/f"}));

    // An empty vector means there is nothing to run: the template holds no words, the line is 0 or
    // the path is empty. Unlike a column of 0, a line of 0 is not corrected.
    EXPECT_TRUE(lineHandlerArgv("", "/p/a.txt", 1, 1).empty());
    EXPECT_TRUE(lineHandlerArgv(" \t\r\n\v\f", "/p/a.txt", 1, 1).empty());
    EXPECT_TRUE(lineHandlerArgv("vim", "/p/a.txt", 0, 1).empty());
    EXPECT_TRUE(lineHandlerArgv("vim", "", 1, 1).empty());
}

TEST(LinkSafety, DeceptiveCharactersAndTheirDisplayCopy)
{
    // The two answers are independent: text may be escaped for display without being deceptive, as
    // with the soft hyphen.
    struct Case {
        std::string text;
        bool deceptive;
        std::string shown;
    };
    const Case cases[] = {
        {"", false, ""},
        {"https://example.com/\xC3\xA4", false, "https://example.com/\xC3\xA4"},
        {"evil\xE2\x80\xAEtxt.exe", true, "evil\\u{202E}txt.exe"},
        {"a\xFF" "b", true, "a\\x{FF}b"},
        {"a\tb", true, "a\\u{09}b"},
        {"x\xEF\xBB\xBFy", true, "x\\u{FEFF}y"},
        {"\xC2\x85", true, "\\u{85}"},
        // Soft hyphen: not deceptive, but hidden, so shown.
        {"pay\xC2\xADpal", false, "pay\\u{AD}pal"},
        // Ill-formed units: overlong, cut short, surrogate, above U+10FFFF.
        {"\xC0\x80", true, "\\x{C0}\\x{80}"},
        {"\xE2\x82", true, "\\x{E2}\\x{82}"},
        {"\xE2\x82" "A", true, "\\x{E2}\\x{82}A"},
        {"\xED\xA0\x80", true, "\\x{ED}\\x{A0}\\x{80}"},
        {"\xF4\x90\x80\x80", true, "\\x{F4}\\x{90}\\x{80}\\x{80}"},
        {"\xF0\x9F\x98", true, "\\x{F0}\\x{9F}\\x{98}"},
        // Joiners: kept between emoji and in joining scripts, shown between Latin letters.
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", false, "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"a\xE2\x80\x8D" "b", false, "a\\u{200D}b"},
        {"a\xE2\x80\x8D\xE2\x80\x8C" "b", false, "a\\u{200D}\\u{200C}b"},
        {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x85", false,
            "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x85"},
        {"\xE2\x9D\xA4\xEF\xB8\x8F", false, "\xE2\x9D\xA4\xEF\xB8\x8F"},
        {"a\xEF\xB8\x8F", false, "a\\u{FE0F}"},
        {"\xE2\x80\x8D" "a", false, "\\u{200D}a"},
        {"a\xE2\x80\x8D\xF0\x9F\x92\xBB", false, "a\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"\xFF\xE2\x80\x8D" "a", true, "\\x{FF}\\u{200D}a"},
        {"\xE6\xBC\xA2\xE2\x80\x8D", false, "\xE6\xBC\xA2\xE2\x80\x8D"},
        {"a\xE2\x80\x8D\xFF", true, "a\\u{200D}\\x{FF}"},
        // Invisible but not deceptive: shown as escapes.
        {"\xE3\x85\xA4", false, "\\u{3164}"},
        {"\xF3\xA0\x80\x81", false, "\\u{E0001}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasDeceptiveLinkCharacters(c.text), c.deceptive) << c.shown;
        EXPECT_EQ(escapedDeceptiveLinkCharacters(c.text), c.shown);
    }
}

TEST(LinkSafety, FileNamesSafeToOpen)
{
    // The last path component decides, either by its whole name, like "README", or by its
    // extension, with case ignored for "JPG".
    for (const char* path : {"README", "/src/Makefile", ".gitignore", "/home/u/.env", "clip.mp4", "notes.txt",
             "photo.JPG", "a/b/LICENSE", "x.gitignore", ".hidden.md", "CHANGELOG", "main.cpp"})
        EXPECT_TRUE(isSafeToAutoOpenFileExtension(path)) << path;
    // The last extension counts, so "report.conf.exe" and "README.exe" are refused despite their
    // familiar beginnings. A bare "txt" is a name without an extension.
    for (const char* path : {"song.mp3", "build.sh", "tool.desktop", "report.conf.exe", ".bashrc", "archive.tar.gz",
             "", "/dir/", "notes.", "README.exe", "data.xml", "txt"})
        EXPECT_FALSE(isSafeToAutoOpenFileExtension(path)) << path;
}

TEST(LinkSafety, LocalLinkActions)
{
    struct Case {
        const char* path;
        LocalFileFacts facts;
        LocalLinkAction action;
    };
    using enum LocalLinkAction;
    //                              dir    regular exec   program view   noPerms
    const Case cases[] = {
        {"/home/u/src", {true, false, false, false, false, false}, open},
        {"/missing", {false, false, false, false, false, false}, refuse},
        {"/tmp/fifo", {false, false, false, false, false, false}, refuse},
        {"/bin/tool", {false, true, true, false, false, false}, reveal},
        {"/p/report.conf", {false, true, false, true, false, false}, reveal},
        {"/p/notes.txt", {false, true, false, false, true, false}, open},
        {"/p/notes.txt", {false, true, true, false, true, false}, open},
        {"/p/notes.txt", {false, true, true, false, false, false}, reveal},
        {"/mnt/usb/notes.txt", {false, true, true, false, false, true}, open},
        {"/p/song.mp3", {false, true, false, false, true, false}, reveal},
        {"/p/data.json", {false, true, false, false, false, false}, open},
        {"/p/a.desktop", {false, true, false, false, false, false}, reveal},
    };
    // Directories open, and what is neither a directory nor a regular file is refused. An
    // executable notes.txt is revealed unless the view or noPerms fact is set. The view fact does
    // not outweigh the name: song.mp3 is still revealed.
    for (const Case& c : cases)
        EXPECT_EQ(localLinkAction(c.path, c.facts), c.action) << c.path;

    // The line handler takes a regular file but not a directory, although a directory may be
    // opened.
    EXPECT_TRUE(lineHandlerTakes({false, true, false, false, false, false}));
    EXPECT_FALSE(lineHandlerTakes({true, false, false, false, false, false}));
}
