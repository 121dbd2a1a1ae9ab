/*
 * Checks how pasted text becomes the bytes sent to the child, and how a command line is split into
 * words. Without brackets, control characters are filtered out; with them, paste markers inside
 * the text are broken instead. Line ends are rewritten in both modes unless the options keep them.
 */
#include <gtest/gtest.h>

#include "runtime/Paste.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using Input::BracketedPaste;
using Input::PasteOptions;

TEST(PasteWrapping, LineEnds)
{
    // Two different line-end bytes in either order make one return, two equal ones make two:
    // "\n\r" gives one, "\n\n" gives two.
    struct Case {
        std::string text;
        PasteOptions options;
        std::string sent;
    } const cases[] = {
        {"a\r\nb", {}, "a\rb"},
        {"a\n\rb", {}, "a\rb"},
        {"a\n\nb", {}, "a\r\rb"},
        {"a\r\rb", {}, "a\r\rb"},
        {"a\nb\n", {}, "a\rb\r"},
        {"a\r\nb", {.keepLineEnds = true}, "a\r\nb"},
        {"a\n\nb", {.keepLineEnds = true}, "a\n\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Input::wrapPaste(c.text, BracketedPaste::off, c.options), c.sent);
}

TEST(PasteWrapping, BracketsAndDefusedMarkers)
{
    EXPECT_EQ(Input::wrapPaste("x", BracketedPaste::on, {}), "\x1b[200~x\x1b[201~");
    EXPECT_EQ(Input::wrapPaste("", BracketedPaste::on, {}), "\x1b[200~\x1b[201~");
    // Only the tilde is taken out of the inner marker, so the paste cannot end early and the other
    // bytes still arrive.
    EXPECT_EQ(Input::wrapPaste("a\x1b[201~b", BracketedPaste::on, {}), "\x1b[200~a\x1b[201b\x1b[201~");
    // The 8-bit introducer counts like ESC [, both as the lone byte 0x9B and as U+009B in UTF-8.
    EXPECT_EQ(Input::wrapPaste("\x1b[200~\x9b" "201~\xc2\x9b" "201~", BracketedPaste::on, {}),
              "\x1b[200~\x1b[200\x9b" "201\xc2\x9b" "201\x1b[201~");
    // Without its "~" inside the text it is no marker.
    EXPECT_EQ(Input::wrapPaste("\x1b[201", BracketedPaste::on, {}), "\x1b[200~\x1b[201\x1b[201~");
    // Bracketed, every other byte passes.
    EXPECT_EQ(Input::wrapPaste("a\x07\x9b" "b", BracketedPaste::on, {}), "\x1b[200~a\x07\x9b" "b\x1b[201~");
}

TEST(PasteWrapping, ControlFilterKeepsWholeCharacters)
{
    // The filter looks at whole UTF-8 sequences: 0x9B stays as the second byte of ś (C5 9B) but
    // goes when it stands alone.
    struct Case {
        std::string text;
        std::string sent;
    } const cases[] = {
        {"a\x07" "b", "ab"},
        {"a\tb\x1b", "a\tb\x1b"},
        {"a\x7f\x01" "b", "ab"},
        {"\xc3\xa9 \xc4\x9f \xc5\x9b \xf0\x9f\x98\x80", "\xc3\xa9 \xc4\x9f \xc5\x9b \xf0\x9f\x98\x80"}, // é ğ ś 😀
        {"a\x9b" "b", "ab"},               // a lone 8-bit CSI
        {"a\xc2\x9b" "b", "ab"},           // U+009B
        {"a\xc2\x90\xc2\x9d\xc2\x9f" "b", "ab"},
        {"a\xc2\x85\xc2\x91" "b", "a\xc2\x85\xc2\x91" "b"}, // other C1 characters pass
        {"a\x85\x98\x9f" "b", "a\x85" "b"},               // bytes outside any sequence
        {"\xf0\x9f" "b", "\xf0" "b"},      // a cut-off sequence: its 0x9F goes, its lead byte stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(Input::wrapPaste(c.text, BracketedPaste::off, {}), c.sent);
}

TEST(PasteWrapping, LiteralNext)
{
    EXPECT_EQ(Input::wrapPaste("ab", BracketedPaste::off, {.literalNext = true}), "\x16" "a\x16" "b");
    // 0x16 is Ctrl-V, which makes a shell take the next byte literally. So quoted, the BEL is
    // kept, where the plain filter would drop it.
    EXPECT_EQ(Input::wrapPaste("a\x07", BracketedPaste::off, {.literalNext = true}), "\x16" "a\x16\x07");
    // The newline is turned into a return before it is quoted, and the brackets themselves are not
    // quoted.
    EXPECT_EQ(Input::wrapPaste("a\n", BracketedPaste::on, {.literalNext = true}),
              "\x1b[200~\x16" "a\x16\r\x1b[201~");
}

TEST(CommandWords, SplitOnBlanksOnly)
{
    // Quotes and backslashes do not group words: "a b" in quotes falls into two words that each
    // keep one quote.
    EXPECT_EQ(Input::splitCommandWords("  notify-send  \"a b\"\t"),
              (std::vector<std::string> {"notify-send", "\"a", "b\""}));
    EXPECT_EQ(Input::splitCommandWords("a\\ b\r\nc\v\fd"), (std::vector<std::string> {"a\\", "b", "c", "d"}));
    EXPECT_TRUE(Input::splitCommandWords(" \t ").empty());
    EXPECT_TRUE(Input::splitCommandWords("").empty());
}
