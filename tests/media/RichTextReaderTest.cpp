/*
 * Feeds RTF strings to readRTF and checks either the reason for a refusal or the Document that
 * comes back. The first two tests are tables of inputs that complement each other: several rows in
 * one lie a single step beyond a limit that the other reaches. The later tests look inside an
 * accepted Document, at its runs, font and colour tables, paragraph values and equality. The tests
 * share only the two helpers below and no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "media/RichTextDocument.h"

#include <string>
#include <vector>

// The RTF reader: what it accepts and how, and the reason it gives for what it refuses.

namespace {

namespace RT = Halcyrune::RichText;
using RT::ReadError;

// Copies the characters into a std::u32string so that they compare directly with U"" literals,
// whatever container the document keeps them in.
std::u32string textOf(const RT::Document& document)
{
    return std::u32string(document.text.begin(), document.text.end());
}

// A count of 0 or less gives an empty string.
std::string repeated(std::string_view piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(RichTextReader, RefusesWithTheFirstReason)
{
    struct Case {
        std::string input;
        ReadError expected;
    };
    // Where a limit is tested, the input goes one past it. The 32 inner groups stand inside the
    // outer one, so 33 are open at once, and 256 bold and plain pairs plus one bold letter make
    // 513 runs. The order of checks shows too: 16384 spaces also exceed the text limit, yet the
    // size of the input is reported. C2 85 is well-formed UTF-8 for a control character and so
    // malformed, while a lone C3 is invalidUTF8.
    const std::vector<Case> cases = {
        {"{\\rtf10}", ReadError::notRTF},
        {"{\\rtf", ReadError::notRTF},
        {"{\\rtf1 x}y", ReadError::malformed},
        {"{\\rtf1 x", ReadError::malformed},
        {"{\\rtf1 \\ansi x}", ReadError::unsupported},
        {"{\\rtf1{\\*\\generator \\ansi}x}", ReadError::unsupported},
        {"{\\rtf1 caf\\'e9}", ReadError::unsupported},
        {"{\\rtf1 a\tb}", ReadError::malformed},
        {"{\\rtf1 \x01}", ReadError::malformed},
        {"{\\rtf1 \xC3}", ReadError::invalidUTF8},
        {"{\\rtf1 \xC2\x85}", ReadError::malformed},
        {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf2 x}", ReadError::malformed},
        {"{\\rtf1 x{\\fonttbl{\\f0 A;}}}", ReadError::malformed},
        {"{\\rtf1{\\fonttbl{\\f0 A;}}{\\fonttbl{\\f1 B;}}x}", ReadError::malformed},
        {"{\\rtf1\\f3{\\fonttbl{\\f3 A;}}x}", ReadError::malformed},
        {"{\\rtf1{\\fonttbl{\\f0 A;}{\\f0 B;}}x}", ReadError::malformed},
        {"{\\rtf1{\\fonttbl{\\f0 A}}x}", ReadError::malformed},
        {"{\\rtf1\\slmult1\\sl2401 x}", ReadError::outOfRange},
        {"{\\rtf1\\sb-1 x}", ReadError::outOfRange},
        {"{\\rtf1\\fs2147483648 x}", ReadError::malformed},
        {"{\\rtf1\\fs- x}", ReadError::malformed},
        {"{\\rtf1\\fs x}", ReadError::malformed},
        {"{\\rtf1\\par1 x}", ReadError::malformed},
        {"{\\rtf1\\nonsense x}", ReadError::unsupported},
        {"{\\rtf1\\" + std::string(33, 'q') + " x}", ReadError::unsupported},
        {"{\\rtf1 x\\*y}", ReadError::malformed},
        {"{\\rtf1{\\*}}", ReadError::malformed},
        {"{\\rtf1{\\*\\x}\\rtf1}", ReadError::malformed},
        {"{\\rtf1\\deff2{\\fonttbl{\\f0 A;}}x}", ReadError::malformed},
        {"{\\rtf1{\\colortbl\\red1}x}", ReadError::malformed},
        {"{\\rtf1" + repeated("{", 32) + "x" + repeated("}", 32) + "}", ReadError::tooDeep},
        {"{\\rtf1 " + std::string(4097, 'a') + "}", ReadError::tooMuchText},
        {"{\\rtf1 " + repeated("\\b a\\b0 a", 256) + "\\b a}", ReadError::tooManyRuns},
        {"{\\rtf1{\\fonttbl" + [] {
             // The font numbers have to differ, because a repeated number is refused as malformed
             // and would hide the reason wanted here. The loop writes \f0 to \f16, seventeen
             // fonts.
             std::string table;
             for (int i = 0; i < 17; ++i)
                 table += "{\\f" + std::to_string(i) + " F;}";
             return table;
         }() + "}x}",
            ReadError::tooManyFonts},
        {"{\\rtf1{\\fonttbl{\\f0 " + std::string(256, 'n') + ";}}x}", ReadError::fontNameTooLong},
        {"{\\rtf1{\\colortbl" + repeated(";", 17) + "}x}", ReadError::tooManyColors},
        {"{\\rtf1 " + std::string(16384, ' ') + "}", ReadError::tooLarge},
    };
    for (const Case& c : cases) {
        const auto read = RT::readRTF(c.input);
        // error() may be read only when there is no value, so an accepted input has to end the
        // test here. The label is cut at 80 bytes because some inputs run to thousands.
        ASSERT_FALSE(read.has_value()) << c.input.substr(0, 80);
        // The enumerators are compared as ints so that a failure prints two readable numbers.
        EXPECT_EQ(static_cast<int>(read.error()), static_cast<int>(c.expected)) << c.input.substr(0, 80);
    }
}

TEST(RichTextReader, AcceptsTheSubset)
{
    struct Case {
        std::string input;
        std::u32string text;
    };
    // Only white space may follow the closing brace here; the "y" of the refusal table is
    // malformed. \sl2401 passes because \pard resets it before any text uses it, whereas the same
    // value in front of text is outOfRange. A backslash before a line feed acts as \par, and \line
    // gives U+2028 instead of a line feed. The 31 inner groups and the outer one make 32 levels,
    // the deepest nesting accepted here.
    const std::vector<Case> cases = {
        {"{\\rtf1}", U""},
        {"{\\rtf1}  \r\n\t", U""},
        {"{\\rtf1{\\*\\generator any words}x}", U"x"},
        {"{\\rtf1 caf\xC3\xA9}", U"caf\u00E9"},
        {"{\\rtf1 a\\tab b\\par c\\line d}", U"a\tb\nc\u2028d"},
        {"{\\rtf1 \\{\\\\\\}\\~\\_\\-\\bullet\\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote}",
            U"{\\}\u00A0\u2011\u2022\u2014\u2013\u2018\u2019\u201C\u201D"},
        {"{\\rtf1 a\\\nb}", U"a\nb"},
        {"{\\rtf1\\slmult1\\sl2401\\pard x}", U"x"},
        {"{\\rtf1" + repeated("{", 31) + "x" + repeated("}", 31) + "}", U"x"},
        {"{\\rtf1 " + std::string(4096, 'a') + "}", std::u32string(4096, U'a')},
    };
    for (const Case& c : cases) {
        const auto read = RT::readRTF(c.input);
        ASSERT_TRUE(read.has_value()) << c.input.substr(0, 80) << " refused " << static_cast<int>(read.error());
        EXPECT_EQ(textOf(*read), c.text) << c.input.substr(0, 80);
    }
    // Dereferenced without a check because the first row of the table has already required this
    // same input to be accepted.
    const auto empty = RT::readRTF("{\\rtf1}");
    EXPECT_TRUE(empty->runs.empty() && empty->fonts.empty() && empty->colorCount == 0);
}

TEST(RichTextReader, CharacterFormattingMakesRuns)
{
    const auto read = RT::readRTF("{\\rtf1\\fs1 a\\fs5000 b\\b c\\b0 d\\b5\\i\\ul\\strike e\\ulnone f\\plain g}");
    ASSERT_TRUE(read.has_value());
    const auto& runs = read->runs;
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[0].fontSize, 2);
    EXPECT_EQ(runs[1].fontSize, 1000);
    EXPECT_EQ(runs[2].style, RT::boldStyle);
    EXPECT_EQ(runs[3].style, 0);
    EXPECT_EQ(runs[4].style, RT::boldStyle | RT::italicStyle | RT::underlineStyle | RT::strikeStyle);
    EXPECT_EQ(runs[5].style, RT::boldStyle | RT::italicStyle | RT::strikeStyle);
    EXPECT_EQ(runs[6].fontSize, 24);
    EXPECT_EQ(runs[6].style, 0);
    // Runs cover the text in order; "\fs1 a" and "\fs1 a" again would extend one run.
    std::uint32_t at = 0;
    // Starting from 0, a run has to begin where the one before it ended, so gaps and overlaps both
    // fail. The final sum shows that the last run reaches the end of the text.
    for (const RT::Run& run : runs) {
        EXPECT_EQ(run.start, at);
        at += run.length;
    }
    EXPECT_EQ(at, read->text.size());
    // A run is split by a changed value, not by a control word. \b0 and \plain repeat what is
    // already in force, and the inner group changes nothing, so a, b and c form one run of length
    // 3.
    const auto joined = RT::readRTF("{\\rtf1 a{\\b0 b}\\plain c}");
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->runs.size(), 1u);
    EXPECT_EQ(joined->runs[0].length, 3u);

    // 512 alternating runs are the most.
    EXPECT_TRUE(RT::readRTF("{\\rtf1 " + repeated("\\b a\\b0 a", 256) + "}").has_value());
}

TEST(RichTextReader, TablesAndColours)
{
    // Font names lose their outer spaces but keep the inner ones, and an escaped semicolon belongs
    // to the name instead of ending it. In the colour table a semicolon closes an entry, so the
    // two leading ones make entries 0 and 1, both automatic. Red is entry 2, and entry 3 has its
    // red of 300 clamped to 255.
    const auto read = RT::readRTF("{\\rtf1\\deff1{\\fonttbl{\\f0\\froman   Times   New  ;}{\\f1\\fmodern Mono\\;Sans;}}"
                                  "{\\colortbl;;\\red255\\green0\\blue0;\\red300\\blue7;}"
                                  "a\\f0\\cf3\\highlight1 b\\cf2\\highlight0 c}");
    ASSERT_TRUE(read.has_value()) << static_cast<int>(read.error());
    ASSERT_EQ(read->fonts.size(), 2u);
    EXPECT_EQ(read->fonts[0].nameView(), "Times   New");
    EXPECT_EQ(read->fonts[0].family, RT::FontFamily::serif);
    EXPECT_EQ(read->fonts[1].nameView(), "Mono;Sans");
    EXPECT_EQ(read->fonts[1].family, RT::FontFamily::monospace);
    ASSERT_EQ(read->colorCount, 4);
    EXPECT_EQ(read->colors[0].isAuto, 1);
    EXPECT_EQ(read->colors[1].isAuto, 1);
    EXPECT_EQ(read->colors[2].red, 255);
    EXPECT_EQ(read->colors[3].red, 255);
    EXPECT_EQ(read->colors[3].blue, 7);
    EXPECT_EQ(read->colors[3].isAuto, 0);
    ASSERT_EQ(read->runs.size(), 3u);
    EXPECT_EQ(read->runs[0].font, 1); // the default font
    EXPECT_EQ(read->runs[1].font, 0);
    EXPECT_EQ(read->runs[1].foreground, 3);
    EXPECT_EQ(read->runs[1].highlight, 0); // an auto entry stores 0
    EXPECT_EQ(read->runs[2].foreground, 2);

    // Indexes count from the table's first entry, the usual empty one.
    const auto red = RT::readRTF("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 x}");
    ASSERT_TRUE(red.has_value());
    EXPECT_EQ(red->runs[0].foreground, 1);

    // \cf0 is accepted even without a colour table. With no font table there is nothing to point
    // at, so the run carries noFont.
    const auto noTable = RT::readRTF("{\\rtf1\\cf0 x}");
    ASSERT_TRUE(noTable.has_value());
    EXPECT_EQ(noTable->runs[0].font, RT::noFont);
}

TEST(RichTextReader, ParagraphWords)
{
    // The sign and \slmult choose the line rule: \sl-480 alone means exactly 480, stored without
    // its sign, while \slmult1\sl480 is a multiple. \pard clears what the paragraph before it set,
    // which is why b has a left indent of 0. The alignments come back as numbers: \qj is 1, \qc 2
    // and \qr 3.
    const auto read = RT::readRTF("{\\rtf1\\qc\\sl-480\\sb20\\sa40\\li100\\ri200\\fi-50 a\\par\\pard\\qr\\slmult1\\sl480 b"
                                  "\\par\\pard\\slmult1\\sl2400 c\\pard\\qj d}");
    ASSERT_TRUE(read.has_value()) << static_cast<int>(read.error());
    ASSERT_EQ(read->runs.size(), 4u);
    const RT::Paragraph& first = read->runs[0].paragraph;
    EXPECT_EQ(read->runs[0].alignment, 2);
    EXPECT_EQ(first.lineRule, RT::LineRule::exactly);
    EXPECT_EQ(first.lineSpacing, 480);
    EXPECT_EQ(first.spaceBefore, 20);
    EXPECT_EQ(first.spaceAfter, 40);
    EXPECT_EQ(first.leftIndent, 100);
    EXPECT_EQ(first.rightIndent, 200);
    EXPECT_EQ(first.firstIndent, -50);
    EXPECT_EQ(read->runs[1].alignment, 3);
    EXPECT_EQ(read->runs[1].paragraph.lineRule, RT::LineRule::multiple);
    EXPECT_EQ(read->runs[1].paragraph.leftIndent, 0);
    // 2400 is the largest multiple accepted; 2401 in front of text is refused as outOfRange.
    EXPECT_EQ(read->runs[2].paragraph.lineSpacing, 2400);
    EXPECT_EQ(read->runs[3].alignment, 1);
    // d follows c without a \par, yet gets its own run because \pard and \qj change the paragraph
    // values.
    EXPECT_EQ(read->runs[3].paragraph.lineRule, RT::LineRule::natural);
}

TEST(RichTextReader, EqualityComparesEveryField)
{
    // The source fills the font table, the colour table and two runs, so that the variants below
    // have something to differ in.
    const std::string source = "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red1;}\\cf1 x\\b y}";
    const auto a = RT::readRTF(source);
    const auto b = RT::readRTF(source);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_TRUE(*a == *b);
    // The variants depart from the source in one thing apiece: font name, font family, colour,
    // style of the second run, and last character. Equality that skipped one of these would let
    // its row pass as equal.
    for (const char* other : {"{\\rtf1{\\fonttbl{\\f0 B;}}{\\colortbl;\\red1;}\\cf1 x\\b y}",
             "{\\rtf1{\\fonttbl{\\f0\\froman A;}}{\\colortbl;\\red1;}\\cf1 x\\b y}",
             "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red2;}\\cf1 x\\b y}",
             "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red1;}\\cf1 x\\i y}",
             "{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red1;}\\cf1 x\\b z}"}) {
        const auto c = RT::readRTF(other);
        ASSERT_TRUE(c.has_value()) << other;
        EXPECT_FALSE(*a == *c) << other;
    }
}

} // namespace
