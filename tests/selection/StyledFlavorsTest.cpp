/*
 * Compares the plain, RTF and HTML forms of a styled selection with exact expected text. Runs come
 * either from a small grid of cells, which also exercises how cells are gathered into runs, or
 * from oneRun, which builds one by hand. Both go through emitStyledFlavors, and the shared head
 * strings let a test spell out just the part it is about. The helpers that write numbers and
 * colours and number the colour table are also called directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "selection/SelectionGrid.h"
#include "selection/StyledFlavors.h"
#include "text/UTF8.h"

using namespace Halcyrune;
using namespace Halcyrune::Selection;
using Testing::CellStyle;
using Testing::SelectionGrid;

namespace {

constexpr StyledFlavors both = StyledFlavors::fromRaw(3);
const std::string htmlHead = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
const std::string htmlTail = "</pre>\n</body></html>\n";
// The document's first brace stays open here; the last "}" of an expected body closes it.
const std::string rtfHead = R"({\rtf1\ansi\ansicpg65001\deff0{\fonttbl{\f0\fmodern\fcharset0 Menlo;}})";
// The default white on black, as the only colours.
const std::string rtfDefaultColors = R"({\colortbl;\red255\green255\blue255;\red0\green0\blue0;})"
                                     R"({\*\expandedcolortbl;\cssrgb\c100000\c100000\c100000;\cssrgb\c0\c0\c0;})";

SelectionBounds wholeRows(int rows, int columns)
{
    return SelectionBounds {0, 0, rows - 1, columns - 1};
}

// One run holding text, with the given style, in a document of white on black.
StyledRuns oneRun(std::u32string_view text, StyleColorMode mode, StyledRun style = {})
{
    StyledRuns runs;
    runs.fontFamily = "Menlo";
    runs.colorMode = mode;
    runs.defaultForeground = Testing::white;
    runs.defaultBackground = Testing::black;
    // Starts and lengths count code points, not UTF-8 bytes, and a length set by the caller is
    // overwritten. codePoints and text must hold the same letters, one as code points and the
    // other as bytes.
    style.length = text.size();
    runs.runs.push_back(style);
    runs.codePoints = text;
    for (const char32_t c : text)
        Unicode::appendUTF8(runs.text, c);
    return runs;
}

} // namespace

TEST(SelectionFlavors, TwoLettersWithoutColours)
{
    SelectionGrid grid(1, 10);
    grid.write(0, 0, U"ab");
    // The eight cells never written add nothing to the text. Without colours the run names just
    // entry 1, though the table still lists both defaults, and the pre element states no colour.
    const StyledRuns runs = grid.styled(wholeRows(1, 10), SelectionMode::character, StyleColorMode::noColor);
    const ClipboardFlavors flavors = emitStyledFlavors(runs, both);
    EXPECT_EQ(flavors.plain, "ab");
    EXPECT_EQ(flavors.rtf,
        R"({\rtf1\ansi\ansicpg65001\deff0{\fonttbl{\f0\fmodern\fcharset0 Menlo;}}{\colortbl;\red255\green255\blue255;\red0\green0\blue0;}{\*\expandedcolortbl;\cssrgb\c100000\c100000\c100000;\cssrgb\c0\c0\c0;}\pard\f0\fs24 {\cf1 ab}})");
    EXPECT_EQ(flavors.html, htmlHead + R"(<pre style="font-family:'Menlo',monospace;font-size:12px;">ab)" + htmlTail);
}

TEST(SelectionFlavors, FullColoursAttributesAndLines)
{
    constexpr RGB red {205, 0, 0};
    constexpr RGB blue {0, 0, 238};
    SelectionGrid grid(2, 10);
    grid.write(0, 0, U"say ");
    CellStyle loud {red, blue};
    loud.bold = true;
    grid.write(0, 4, U"red", loud);
    CellStyle quiet;
    quiet.italic = quiet.underline = true;
    grid.write(1, 0, U"ok", quiet);
    const StyledRuns runs = grid.styled(wholeRows(2, 10), SelectionMode::character, StyleColorMode::fullColor);
    const ClipboardFlavors flavors = emitStyledFlavors(runs, both);

    EXPECT_EQ(flavors.plain, "say red\nok");
    // Components become fractions of 100000: 205 / 255 gives 80392 and 238 / 255 gives 93333. Red
    // and blue take entries 3 and 4 after the two defaults. The \line between rows sits outside
    // the groups.
    EXPECT_EQ(flavors.rtf,
        rtfHead
            + R"({\colortbl;\red255\green255\blue255;\red0\green0\blue0;\red205\green0\blue0;\red0\green0\blue238;})"
            + R"({\*\expandedcolortbl;\cssrgb\c100000\c100000\c100000;\cssrgb\c0\c0\c0;\cssrgb\c80392\c0\c0;\cssrgb\c0\c0\c93333;})"
            + R"(\pard\f0\fs24 {\cf1\cb2\highlight2 say }{\b\cf3\cb4\highlight4 red}\line)" + "\n"
            + R"({\i\ul\cf1\cb2\highlight2 ok}})");
    // The pre element states the default background, so a span names a background just where its
    // own differs, as for "red".
    EXPECT_EQ(flavors.html,
        htmlHead
            + R"(<pre style="font-family:'Menlo',monospace;font-size:12px;color:#ffffff;background-color:#000000;">)"
            + R"(<span style="color:#ffffff;">say </span>)"
            + R"(<span style="color:#cd0000;background-color:#0000ee;font-weight:bold;">red</span>)" + "\n"
            + R"(<span style="color:#ffffff;font-style:italic;text-decoration:underline;">ok</span>)" + htmlTail);
}

TEST(SelectionFlavors, RTFTextEscapes)
{
    struct Case {
        std::u32string text;
        std::string rtf;
    };
    // Braces and backslashes are escaped. Characters outside space to tilde are written as signed
    // 16-bit units with "?" as the fallback: U+1F600 is D83D DE00, and 55357 - 65536 is -10179. A
    // lone surrogate and a value above U+10FFFF are dropped. The last literal is split because "b"
    // is a hex digit and would join the escape before it.
    const Case cases[] = {
        {U"a{b}\\c", R"(a\{b\}\\c)"},
        {U" ~!", " ~!"},
        {U"\u00e9", R"(\u233?)"},
        {U"\u4e2d", R"(\u20013?)"},
        {U"\uFFFF", R"(\u-1?)"},
        {U"\U0001F600", R"(\u-10179?\u-8704?)"},
        {U"\U0010FFFF", R"(\u-9217?\u-8193?)"},
        {U"\t", R"(\u9?)"},
        {U"\x7f", R"(\u127?)"},
        {std::u32string(U"a\xD800\x110000"
                        "b"),
            "ab"},
    };
    for (const Case& c : cases) {
        const ClipboardFlavors flavors = emitStyledFlavors(oneRun(c.text, StyleColorMode::noColor), both);
        EXPECT_EQ(flavors.rtf, rtfHead + rtfDefaultColors + R"(\pard\f0\fs24 {\cf1 )" + c.rtf + "}}") << c.rtf;
    }
}

TEST(SelectionFlavors, HTMLTextEscapes)
{
    struct Case {
        std::u32string text;
        std::string html;
    };
    // The apostrophe needs no entity in element text, and characters beyond ASCII go out as UTF-8,
    // which the head's charset declares. Invalid code points vanish as they do in RTF.
    const Case cases[] = {
        {U"<a&\">", "&lt;a&amp;&quot;&gt;"},
        {U"'\u00e9\U0001F600", "'\u00e9\U0001F600"},
        {std::u32string(U"a\xD800\x110000"
                        "b"),
            "ab"},
    };
    for (const Case& c : cases) {
        const ClipboardFlavors flavors = emitStyledFlavors(oneRun(c.text, StyleColorMode::noColor), both);
        EXPECT_EQ(flavors.html,
            htmlHead + R"(<pre style="font-family:'Menlo',monospace;font-size:12px;">)" + c.html + htmlTail);
    }
}

TEST(SelectionFlavors, ColourTableEntriesAndComponents)
{
    constexpr RGB red {205, 0, 0};
    // Two red runs share one entry.
    StyledRun bold;
    bold.hasForeground = 1;
    bold.foreground = red;
    bold.bold = 1;
    StyledRuns runs = oneRun(U"ab", StyleColorMode::foregroundOnly, bold);
    StyledRun plain = bold;
    plain.bold = 0;
    // The first run covers code points 0 and 1, so this one starts at 2. Runs, codePoints and text
    // have to grow together, since a run with no code points behind it comes out empty.
    plain.start = 2;
    plain.length = 2;
    runs.runs.push_back(plain);
    runs.codePoints += U"cd";
    runs.text += "cd";
    std::string rtf = emitStyledFlavors(runs, both).rtf;
    EXPECT_NE(rtf.find(R"({\colortbl;\red255\green255\blue255;\red0\green0\blue0;\red205\green0\blue0;})"),
        std::string::npos);
    EXPECT_NE(rtf.find(R"(\pard\f0\fs24 {\b\cf3 ab}{\cf3 cd}})"), std::string::npos) << rtf;

    // Full colours state the default background even for runs on it.
    rtf = emitStyledFlavors(oneRun(U"x", StyleColorMode::fullColor), both).rtf;
    EXPECT_NE(rtf.find(R"({\cf1\cb2\highlight2 x})"), std::string::npos) << rtf;

    // Components in both tables; equal default colours make one entry.
    StyledRuns grey = oneRun(U"x", StyleColorMode::noColor);
    grey.defaultForeground = grey.defaultBackground = RGB {128, 255, 0};
    rtf = emitStyledFlavors(grey, both).rtf;
    EXPECT_NE(rtf.find(R"({\colortbl;\red128\green255\blue0;}{\*\expandedcolortbl;\cssrgb\c50196\c100000\c0;})"),
        std::string::npos)
        << rtf;

    // Numbers start at 1, because in RTF the empty slot before the first semicolon is entry 0, the
    // automatic colour. Asking for red again returns its old number and adds no entry.
    ColorTable table;
    EXPECT_EQ(table.indexFor(red), 1);
    EXPECT_EQ(table.indexFor(Testing::white), 2);
    EXPECT_EQ(table.indexFor(red), 1);
    EXPECT_EQ(table.entries.size(), 2u);
}

TEST(SelectionFlavors, FontSizeAndFamily)
{
    struct Case {
        double size;
        const char* rtf;
        const char* html;
    };
    // RTF sizes are whole half points: 9.25 doubles to 18.5 and is written as 19, while HTML keeps
    // the fraction.
    const Case cases[] = {
        {12, R"(\fs24 )", "font-size:12px;"},
        {10.5, R"(\fs21 )", "font-size:10.5px;"},
        {9.25, R"(\fs19 )", "font-size:9.25px;"},
    };
    for (const Case& c : cases) {
        StyledRuns runs = oneRun(U"x", StyleColorMode::noColor);
        runs.fontSize = c.size;
        const ClipboardFlavors flavors = emitStyledFlavors(runs, both);
        EXPECT_NE(flavors.rtf.find(c.rtf), std::string::npos) << c.size;
        EXPECT_NE(flavors.html.find(c.html), std::string::npos) << c.size;
    }

    StyledRuns runs = oneRun(U"x", StyleColorMode::noColor);
    // HTML needs two layers of escaping. In the CSS string the apostrophe becomes \27 and the
    // backslash \5c, with a space that ends the escape; the double quotes, ampersand and angle
    // brackets become entities, because the string sits in a double-quoted attribute. RTF escapes
    // the braces and the backslash and leaves the quotes alone.
    runs.fontFamily = "O'Neil \"Mono\" & <x> {1}\\";
    const ClipboardFlavors flavors = emitStyledFlavors(runs, both);
    EXPECT_NE(flavors.rtf.find(R"(\fcharset0 O'Neil "Mono" & <x> \{1\}\\;}})"), std::string::npos) << flavors.rtf;
    EXPECT_NE(flavors.html.find(R"(font-family:'O\27 Neil &quot;Mono&quot; &amp; &lt;x&gt; {1}\5c ',monospace;)"),
        std::string::npos)
        << flavors.html;
}

TEST(SelectionFlavors, HeadFlavourBitsAndEmptySelections)
{
    StyledRuns runs = oneRun(U"ab", StyleColorMode::noColor);
    ClipboardFlavors flavors = emitStyledFlavors(runs, StyledFlavors {});
    EXPECT_EQ(flavors.plain, "ab");
    EXPECT_TRUE(flavors.rtf.empty());
    EXPECT_TRUE(flavors.html.empty());

    flavors = emitStyledFlavors(runs, StyledFlavors::fromRaw(static_cast<std::uint8_t>(StyledFlavor::html)));
    EXPECT_TRUE(flavors.rtf.empty());
    ASSERT_GT(flavors.html.size(), 64u);
    EXPECT_EQ(flavors.html.substr(0, 64), htmlHead);
    EXPECT_EQ(flavors.html.substr(64, 4), "<pre");

    // An empty selection: no body, an empty pre element.
    SelectionGrid grid(2, 10);
    const StyledRuns empty = grid.styled(wholeRows(1, 10), SelectionMode::character, StyleColorMode::noColor);
    flavors = emitStyledFlavors(empty, both);
    EXPECT_EQ(flavors.plain, "");
    EXPECT_EQ(flavors.rtf, rtfHead + rtfDefaultColors + R"(\pard\f0\fs24 })");
    EXPECT_EQ(flavors.html, htmlHead + R"(<pre style="font-family:'Menlo',monospace;font-size:12px;">)" + htmlTail);
}

TEST(SelectionFlavors, RunsReachingPastTheirCodePointsAreCut)
{
    StyledRuns runs = oneRun(U"ab", StyleColorMode::noColor);
    // The length of 99 is cut to the two code points present. The stray run starts past the end
    // and leaves an empty group in RTF and nothing in HTML.
    runs.runs[0].length = 99;
    StyledRun stray;
    stray.start = 1000;
    stray.length = 5;
    runs.runs.push_back(stray);
    const ClipboardFlavors flavors = emitStyledFlavors(runs, both);
    EXPECT_NE(flavors.rtf.find(R"({\cf1 ab}{\cf1 }})"), std::string::npos) << flavors.rtf;
    EXPECT_NE(flavors.html.find(">ab</pre>"), std::string::npos) << flavors.html;
}

TEST(SelectionFlavors, Numbers)
{
    struct Case {
        int value;
        const char* text;
    };
    // INT_MIN has no positive counterpart in int, so it cannot be negated as -5 can. The leading
    // "=" checks that digits are appended to the string, not written over it.
    for (const Case& c : {Case {0, "0"}, Case {-5, "-5"}, Case {20013, "20013"}, Case {INT_MIN, "-2147483648"}}) {
        std::string out = "=";
        appendDecimal(out, c.value);
        EXPECT_EQ(out, std::string("=") + c.text);
    }
    std::string color;
    appendHTMLColor(color, RGB {0x0a, 0xbc, 0xff});
    EXPECT_EQ(color, "#0abcff");
}
