#include <gtest/gtest.h>

#include "vt/Parameters.h"
#include "vt/Parser.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Testing;

namespace {

// Host output made of the pieces the fast paths take apart: text of every width and cluster shape,
// SGR, cursor positioning, line ends, strings, invalid UTF-8 and the controls and modes under which
// the run emitters must decline.
class StreamGenerator {
public:
    // withPrinter adds media copy and the printer controller's sequences, for a terminal with a printer.
    explicit StreamGenerator(std::uint32_t seed, bool withPrinter = false) : m_random(seed), m_withPrinter(withPrinter) {}

    std::string stream(std::size_t length)
    {
        std::string out;
        while (out.size() < length)
            appendPiece(out);
        return out;
    }

private:
    int below(int n) { return static_cast<int>(m_random() % static_cast<std::uint32_t>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[below(static_cast<int>(N))];
    }

    void appendPiece(std::string& out)
    {
        if (m_withPrinter && below(10) == 0)
            return appendPrinter(out);
        const int kind = below(100);
        if (kind < 24)
            return appendRepeatable(out, &StreamGenerator::appendASCII);
        if (kind < 32)
            return appendRepeatable(out, &StreamGenerator::appendCJK);
        if (kind < 38)
            return appendRepeatable(out, &StreamGenerator::appendEmoji);
        if (kind < 44)
            return appendRepeatable(out, &StreamGenerator::appendCombining);
        if (kind < 48)
            return appendRepeatable(out, &StreamGenerator::appendOtherScripts);
        if (kind < 58)
            return appendSGR(out);
        if (kind < 64)
            return appendCursorPosition(out);
        if (kind < 74)
            out += pick({"\r\n", "\n", "\r", "\n\n", "\r\n\r\n"});
        else if (kind < 78)
            appendString(out);
        else if (kind < 82)
            appendInvalidUTF8(out);
        else
            appendControl(out);
    }

    // Text, now and then followed by REP, which repeats the last character or cluster.
    void appendRepeatable(std::string& out, void (StreamGenerator::*text)(std::string&))
    {
        (this->*text)(out);
        if (below(8) == 0)
            out += "\x1B[" + std::to_string(below(4)) + "b";
    }

    void appendASCII(std::string& out)
    {
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-_!?'\"()[]{}<>/\\|~`@#$^&*+=";
        const int length = below(4) == 0 ? between(20, 90) : between(1, 12);
        for (int i = 0; i < length; ++i)
            out += letters[below(sizeof letters - 1)];
    }

    void appendCJK(std::string& out)
    {
        const int length = between(1, 14);
        for (int i = 0; i < length; ++i) {
            switch (below(8)) {
            case 0: Unicode::appendUTF8(out, static_cast<std::uint32_t>(between(0xAC00, 0xD7A3))); break;
            case 1: Unicode::appendUTF8(out, static_cast<std::uint32_t>(between(0x3041, 0x3096))); break;
            case 2: Unicode::appendUTF8(out, static_cast<std::uint32_t>(between(0xFF01, 0xFF5E))); break;
            case 3: out += ' '; break;
            default: Unicode::appendUTF8(out, static_cast<std::uint32_t>(between(0x4E00, 0x9FFF))); break;
            }
        }
    }

    void appendEmoji(std::string& out)
    {
        static const std::u32string emoji[] = {
            U"\U0001F600", U"\U0001F44D\U0001F3FD", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U"\u2764\uFE0F",
            U"\u2764", U"\u2764\uFE0E", U"\U0001F1FA\U0001F1F8", U"1\uFE0F\u20E3", U"\u263A\uFE0F",
            U"\U0001F3F3\uFE0F\u200D\U0001F308", U"\u00A9", U"\u2122\uFE0F", U"\u231A", U"\U0001F600\uFE0E",
            U"\U0001F9D1\u200D\U0001F4BB", U"\u2764\uFE0F\u200D\U0001F525", U"\U0001F600\U0001F601\U0001F602",
            U"\u26A1", U"\U0001F44B\U0001F3FB\U0001F44B\U0001F3FF", U"\u2603\uFE0F\u2603",
            U"\u2603\uFE0E", U"\u2764\uFE0E\u200D\U0001F525", U"#\uFE0F\u20E3", U"*\u20E3", U"9\uFE0E",
            U"\U0001F1E9\U0001F1EA\U0001F1EB", U"\U0001F469\U0001F3FE\u200D\U0001F692", U"\U0001F3FB",
            U"\U0001F468\u200D\U0001F469\u200D\U0001F469", U"\u200D\U0001F469", U"\uFE0F",
        };
        const int count = between(1, 4);
        for (int i = 0; i < count; ++i)
            out += utf8(pick(emoji));
    }

    void appendCombining(std::string& out)
    {
        const int units = between(1, 6);
        for (int i = 0; i < units; ++i) {
            out += static_cast<char>(between('a', 'z'));
            const int marks = below(12) == 0 ? between(15, 19) : below(4);
            for (int m = 0; m < marks; ++m)
                Unicode::appendUTF8(out, static_cast<std::uint32_t>(between(0x300, 0x36F)));
        }
        if (below(4) == 0)
            Unicode::appendUTF8(out, 0x301);
    }

    void appendOtherScripts(std::string& out)
    {
        static const std::u32string pieces[] = {
            U"\u03B1\u03B2\u03B3", U"\u0436\u0437", U"\u2500\u2502\u250C\u2510", U"\u0627\u0644\u0639",
            U"\u0915\u094D\u0937", U"\u1100\u1161\u11A8", U"\u0E01\u0E34", U"\u0600a", U"\u0600\u4E00",
            U"\u00E9\u00FC", U"\u200B", U"\u2028", U"\uFFFD", U"\u00A0\u00AD", U"\u3000\u3001",
            U"\u1100\uAC00", U"a\u200Db", U"\U00020000\U0002A6D6", U"\u1100\u1161", U"\uAC00\u11A8",
            U"\u4E00\u0301", U"\uAC00\u0300\u0301", U"e\u0301\u0302\u0303", U"\u0915\u094D",
        };
        out += utf8(pick(pieces));
    }

    void appendSGR(std::string& out)
    {
        static const char* const attributes[] = {"0", "1", "3", "4", "7", "22", "23", "24", "27", "39", "49", "4:3", "2",
                                                 "9", "53", "31", "42", "95", "104", "59", "37", "107"};
        std::string parameters;
        const int count = between(1, 4);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                parameters += ';';
            const std::string rgb = std::to_string(below(256)) + ';' + std::to_string(below(256)) + ';' + std::to_string(below(256));
            std::string colonRGB = rgb;
            std::replace(colonRGB.begin(), colonRGB.end(), ';', ':');
            switch (below(10)) {
            case 0: parameters += "38;5;" + std::to_string(below(256)); break;
            case 1: parameters += "48;5;" + std::to_string(below(256)); break;
            case 2: parameters += "38;2;" + rgb; break;
            case 3: parameters += "48;2;" + rgb; break;
            case 4: parameters += pick({"38:2::", "48:2::", "58:2::", "58:2:"}) + colonRGB; break;
            case 5: parameters += pick({"38:5:", "48:5:", "58:5:"}) + std::to_string(below(256)); break;
            default: parameters += pick(attributes); break;
            }
        }
        out += "\x1B[" + (below(10) == 0 ? std::string() : parameters) + "m";
    }

    void appendCursorPosition(std::string& out)
    {
        switch (below(6)) {
        case 0: out += "\x1B[H"; break;
        case 1: out += "\x1B[" + std::to_string(between(1, 30)) + "G"; break;
        case 2: out += "\x1B[" + std::to_string(between(1, 5)) + pick({"A", "B", "C", "D"}); break;
        default:
            out += "\x1B[" + std::to_string(between(1, 26)) + ';' + std::to_string(between(1, 84)) + pick({"H", "f"});
            break;
        }
    }

    void appendString(std::string& out)
    {
        switch (below(6)) {
        case 0: out += "\x1B]0;title " + utf8(U"\u00E9\u4E00") + "\x07"; break;
        case 1: out += "\x1B]2;" + std::string(static_cast<std::size_t>(between(0, 40)), 'x') + "\x1B\\"; break;
        case 2: out += "\x1B]8;;https://example.invalid/\x1B\\link\x1B]8;;\x1B\\"; break;
        case 3: out += "\x1BP$qm\x1B\\"; break;
        case 4: out += "\x1BP1;2|" + std::string(static_cast<std::size_t>(between(0, 30)), 'q') + "\x1B\\"; break;
        default: out += "\x1B_Gpayload\x1B\\"; break;
        }
    }

    void appendInvalidUTF8(std::string& out)
    {
        static const char* const invalid[] = {"\x80", "\xBF", "\xC0\xAF", "\xE4\xB8", "\xF5", "\xFF", "\xED\xA0\x80",
                                              "\xC2\x85", "\xC2\x9B", "\xF0\x9F\x98", "\xE2\x82", "\xCC"};
        out += pick(invalid);
    }

    void appendControl(std::string& out)
    {
        static const std::string_view controls[] = {
            "\t", "\b", "\x07", "\x1B" "7", "\x1B" "8", "\x1BM", "\x1B" "D", "\x1B[K", "\x1B[1K", "\x1B[2J", "\x1B[J",
            "\x1B[3@", "\x1B[2P", "\x1B[4h", "\x1B[4l", "\x1B[?7l", "\x1B[?7h", "\x1B[2;5r", "\x1B[r", "\x1B[?69h\x1B[3;15s",
            "\x1B[?69l", "\x1B[?1049h", "\x1B[?1049l", "\x1B[2S", "\x1B[T", "\x1B(0lqqk\x1B(B", "\x0E\x0F",
            "\x1BN", "\x1B#6", "\x1B#5", "\x1BT", "\x1B[?2026h", "\x1B[?2026l", "\x1B[1;31;", "\x1B[>4;1m", "\x1B[1 q",
            "\x1B[?25l", "\x1B[5X", "\x1B[2L", "\x1B[M", "\x1B[?6h", "\x1B[?6l", "\x1B[20h", "\x1B[20l", "\x1B[76m",
            "\x7F", std::string_view("\0", 1), "\x1F", "\x1B(0", "\x1B)0\x0E", "\x1B(A", "\x1B[?45h\b\b", "\x1B[?45l",
            "\x94",
        };
        out += pick(controls);
    }

    // The printer controller begins and ends (also through 8-bit CSI and across reads), media copy,
    // auto print and its modes, and bytes the controller drops or must hold back.
    void appendPrinter(std::string& out)
    {
        static const std::string_view pieces[] = {
            "\x1B[5i", "\x1B[5i", "\x1B[4i", "\x1B[4i", "\x9B" "4i", "\x9B" "5i", "\x1B[6i", "\x1B[", "\x1B[4",
            "\x9B", "\x1B[?5i", "\x1B[?4i", "\x1B[i", "\x1B[?1i", "\x1B[?10i", "\x1B[?11i", "\x11", "\x13",
            "\x1B[?18h", "\x1B[?19h", "\x1B[?18l", "\x1B[?102l", "\x1B[?102h", std::string_view("\0", 1),
        };
        out += pick(pieces);
    }

    std::mt19937 m_random;
    bool m_withPrinter = false;
};

struct TerminalSetup {
    int rows;
    int columns;
    std::uint8_t ambiguousWidth;
    std::uint8_t invalidPolicy;
};

void configure(TestTerminal& t, const TerminalSetup& setup)
{
    t->ambiguousWidth = setup.ambiguousWidth;
    t->invalidUTF8Policy = static_cast<Unicode::InvalidUTF8Policy>(setup.invalidPolicy);
    t->scrollLaneEnabled = 1;
    t->bandLaneEnabled = 1;
}

// Reads of every size a pseudo-terminal may return, up to the runtime's largest.
void feedAtRandomSplits(TestTerminal& t, std::string_view bytes, std::mt19937& random)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint32_t roll = random() % 8;
        const std::size_t length = roll == 0 ? 1 + random() % VT::maximumBytesPerCall : 1 + random() % (roll < 4 ? 8 : 96);
        const std::size_t taken = std::min(length, bytes.size() - at);
        t.feed(bytes.substr(at, taken));
        at += taken;
    }
}

void expectSameState(TestTerminal& reference, const std::string& referenceReplies, TestTerminal& fast,
                     const std::string& label)
{
    EXPECT_EQ(fastPathDifference(*reference, *fast), "") << label;
    EXPECT_EQ(referenceReplies, fast.replies()) << label;
}

// The bytes fed to the fast path whole, in random splits and a byte per call must each leave what the
// per-byte parser left in `reference`.
void expectEveryFeedLikeThePerByteParser(TestTerminal& reference, TestTerminal& whole, TestTerminal& split,
                                         TestTerminal& bytewise, std::string_view bytes, std::mt19937& splits,
                                         const std::string& label)
{
    whole.feed(bytes);
    feedAtRandomSplits(split, bytes, splits);
    bytewise.feedBytewise(bytes);
    const std::string replies = reference.replies();
    expectSameState(reference, replies, whole, label + " (one read)");
    expectSameState(reference, replies, split, label + " (random splits)");
    expectSameState(reference, replies, bytewise, label + " (one byte per call)");
}

// The state and replies the per-byte parser leaves must also be left by the bytes read whole, one byte
// per read when asked, and cut into two reads at every point.
void expectPerByteStateAtEveryCut(const std::string& bytes, const TerminalSetup& setup, const std::string& label,
                                  bool alsoBytewise = false)
{
    TestTerminal reference(setup.rows, setup.columns);
    configure(reference, setup);
    ASSERT_TRUE(reference.feedThroughParserAlone(bytes));
    const std::string replies = reference.replies();
    TestTerminal whole(setup.rows, setup.columns);
    configure(whole, setup);
    whole.feed(bytes);
    expectSameState(reference, replies, whole, label + " (one read)");
    if (alsoBytewise) {
        TestTerminal bytewise(setup.rows, setup.columns);
        configure(bytewise, setup);
        bytewise.feedBytewise(bytes);
        expectSameState(reference, replies, bytewise, label + " (one byte per read)");
    }
    for (std::size_t at = 1; at < bytes.size(); ++at) {
        TestTerminal cut(setup.rows, setup.columns);
        configure(cut, setup);
        cut.feed(std::string_view(bytes).substr(0, at));
        cut.feed(std::string_view(bytes).substr(at));
        expectSameState(reference, replies, cut, label + " (cut at " + std::to_string(at) + ")");
    }
}

std::string escaped(std::string_view bytes)
{
    std::string out;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
            out += buffer;
        }
    }
    return out;
}

} // namespace

namespace {

// Each feed of every generated stream must leave the reference's state, replies and printed bytes.
void compareGeneratedStreams(std::uint32_t seeds, bool withPrinter)
{
    static constexpr TerminalSetup setups[] = {{6, 20, 1, 0}, {24, 80, 1, 0}, {5, 9, 2, 2}, {12, 41, 1, 1}, {3, 132, 2, 0}};
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const TerminalSetup& setup = setups[seed % std::size(setups)];
        StreamGenerator generator(seed, withPrinter);
        const std::string bytes = generator.stream(1200);
        // The printers outlive the terminals, which close them.
        MemoryPrinter printers[4];
        TestTerminal reference(setup.rows, setup.columns);
        TestTerminal whole(setup.rows, setup.columns);
        TestTerminal split(setup.rows, setup.columns);
        TestTerminal bytewise(setup.rows, setup.columns);
        TestTerminal* terminals[] = {&reference, &whole, &split, &bytewise};
        for (std::size_t i = 0; i < std::size(terminals); ++i) {
            configure(*terminals[i], setup);
            if (withPrinter) {
                ASSERT_TRUE(printers[i].attach(*terminals[i]));
            }
        }
        ASSERT_TRUE(reference.feedThroughParserAlone(bytes));
        std::mt19937 splits(seed);
        const std::string label = "seed " + std::to_string(seed);
        expectEveryFeedLikeThePerByteParser(reference, whole, split, bytewise, bytes, splits, label);
        const std::string printed = printers[0].text();
        for (std::size_t i = 1; i < std::size(printers); ++i)
            EXPECT_EQ(escaped(printers[i].text()), escaped(printed)) << label << " (printer of feed " << i << ")";
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << label << " stream: " << escaped(bytes);
            return;
        }
    }
}

} // namespace

TEST(FastPathDifferential, GeneratedStreamsLeaveTheStateOfThePerByteParser)
{
    compareGeneratedStreams(400, false);
}

TEST(FastPathDifferential, GeneratedStreamsWithAPrinterLeaveTheStateAndPrintoutOfThePerByteParser)
{
    compareGeneratedStreams(200, true);
}

// Streams whose cells once depended on where the reads were cut: each must leave the same cells,
// byte for byte, read whole, one byte per read and cut into two reads at every point, and those cells
// are the ones the plain text beside it leaves (REP repeats a cluster whole, as it was shown; a
// palette colour leaves no trace of an earlier direct colour).
TEST(FastPathDifferential, ReadBoundariesLeaveTheSameCells)
{
    struct Case {
        const char* name;
        std::string stream;
        std::string sameAs;
    };
    const std::string family = utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F469");
    const std::string snowman = utf8(U"\u2603\uFE0E");
    const std::string heart = utf8(U"\u2764\uFE0F");
    const std::string flag = utf8(U"\U0001F1FA\U0001F1F8");
    const std::string thumb = utf8(U"\U0001F44D\U0001F3FD");
    const std::string keycap = utf8(U"1\uFE0F\u20E3");
    const std::string accented = utf8(U"e\u0301\u0302");
    const std::string jamo = utf8(U"\u1100\u1161\u11A8");
    const std::string han = utf8(U"\u4E00\u0301");
    const Case cases[] = {
        {"text selector", snowman + "\x1B[3b", snowman + snowman + snowman + snowman},
        {"joined emoji", family + "\x1B[2b", family + family + family},
        {"palette after direct colour", "\x1B[38;2;1;2;3m\x1B[31mab", "\x1B[31mab"},
        {"default after direct colour", "\x1B[48;2;1;2;3m\x1B[49m\x1B[58:2::4:5:6m\x1B[59mab", "ab"},
        {"palette after colon direct colour", "\x1B[58:2::4:5:6m\x1B[58:5:9mab", "\x1B[58:5:9mab"},
        {"emoji selector", heart + "\x1B[2b", heart + heart + heart},
        {"flag", flag + "\x1B[2b", flag + flag + flag},
        {"skin tone", thumb + "\x1B[b", thumb + thumb},
        {"keycap", keycap + "\x1B[2b", keycap + keycap + keycap},
        {"combining marks", accented + "\x1B[2b", accented + accented + accented},
        {"Hangul jamo", jamo + "\x1B[b", jamo + jamo},
        {"Han with a mark", han + "\x1B[2b", han + han + han},
        {"selector after a cursor move", "a\x1B[C" + utf8(U"\uFE0F") + "\x1B[2bz", "a\x1B[Cz"},
    };
    for (const Case& c : cases) {
        TestTerminal whole(4, 30);
        whole.feed(c.stream);
        TestTerminal plain(4, 30);
        plain.feed(c.sameAs);
        EXPECT_EQ(cellBytesDifference(*plain, *whole), "") << c.name;
        EXPECT_EQ(plain.cursorColumn(), whole.cursorColumn()) << c.name;
        TestTerminal bytewise(4, 30);
        bytewise.feedBytewise(c.stream);
        EXPECT_EQ(cellBytesDifference(*whole, *bytewise), "") << c.name << " (one byte per read)";
        EXPECT_EQ(whole.cursorColumn(), bytewise.cursorColumn()) << c.name << " (one byte per read)";
        for (std::size_t at = 1; at < c.stream.size(); ++at) {
            TestTerminal cut(4, 30);
            cut.feed(std::string_view(c.stream).substr(0, at));
            cut.feed(std::string_view(c.stream).substr(at));
            EXPECT_EQ(cellBytesDifference(*whole, *cut), "") << c.name << " (cut at " << at << ")";
            EXPECT_EQ(whole.cursorColumn(), cut.cursorColumn()) << c.name << " (cut at " << at << ")";
        }
    }
}

// Lines that mix narrow and wide text with clusters leave what the per-byte parser leaves: read
// whole, one byte per read and cut into two reads at every point (also inside a UTF-8 sequence),
// on rows where the clusters meet the right edge at even and odd columns. The last line puts plain
// characters after each kind of code point that may end a character: those that take them in
// (Prepend, a Hangul leading jamo) and those that do not.
TEST(FastPathDifferential, MixedTextLinesLeaveTheStateOfThePerByteParserAtEveryCut)
{
    const std::u32string lines[] = {
        U"Gr\u00FC\u00DFe \u6F22\u5B57 \U0001F44D\U0001F3FD caf\u00E9 \U0001F468\u200D\U0001F469\u200D\U0001F467 x",
        U"\u4E00\u0301\u4E8C\u0300\u0301 e\u0301a\u0300 \u03B1\u0301\u0436 \uAC00\u0301 end",
        U"\u2764\uFE0F \u2764\uFE0E\u2603 \U0001F600\uFE0E\U0001F600\uFE0F \u263A\uFE0F\u200D\U0001F525 1\u20E3 a\u20E3",
        U"\U0001F44B\U0001F3FB\U0001F44B\U0001F3FF\U0001F469\U0001F3FE\u200D\U0001F692\U0001F9D1\u200D\U0001F4BB",
        U"\u0915\u094D\u0937 \u0E01\u0E34 \u0627\u0644 a\u200Db \U0001F1FA\U0001F1F8 \u00A0\u00AD \u200B\uAC00\u11A8",
        U"\u4E00\U0001F600\u4E00\U0001F600\u4E00\U0001F44D\U0001F3FD\u4E00e\u0301\u4E00 \U00020000\u0301",
        U"x\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A\u030B\u030C\u030D\u030E\u030F\u0310\u0311",
        U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F3F3\uFE0F\u200D\U0001F308\u231A\u26A1",
        U"\u304B\u3099\u3040\u3097\u3001\u302A\u303F\uFF01\u3000\u308A\u309A\u30AB\uFF65\u00B7\u2010",
        U"\u1100\uAC00\u0600x\u0600\u00E9a\u093Eb\U0001F1FA\u00E9\u1161\u03B1\u11A8\u4E00a\u200D\u00E9\U0001F600\u03B1",
    };
    static constexpr TerminalSetup setups[] = {{3, 13, 1, 0}, {3, 14, 2, 0}};
    for (const std::u32string& line : lines) {
        // Twice with a line end between, then again without one, so that the last run is cancellable.
        const std::string bytes = utf8(line) + "\r\n" + utf8(line) + "\x1B[1;3H" + utf8(line);
        for (const TerminalSetup& setup : setups) {
            const std::string label = escaped(bytes) + " at " + std::to_string(setup.columns) + " columns";
            expectPerByteStateAtEveryCut(bytes, setup, label, true);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Lines of wide characters end where the all-wide run must hand over: at a line end, at the end of
// the text, at narrow text, an emoji, a mark, an ambiguous or invalid character, or where the row's
// room runs out at an even or odd column; a wide character that joins the cell before is not taken.
TEST(FastPathDifferential, WideLinesLeaveTheStateOfThePerByteParserAtEveryCut)
{
    const std::u32string wide = U"\u6F22\u5B57\u304B\u306A\uD55C\uAD6D\uFF01\u3001";
    const std::string lines[] = {
        utf8(wide) + "\r\n",
        utf8(wide),
        utf8(wide) + "ab\r\n",
        utf8(wide) + " " + utf8(wide),
        utf8(wide + U"\U0001F600\U0001F44D\U0001F3FD"),
        utf8(wide + U"\u0301\u4E00\u0302"),
        utf8(wide + U"\u00B1\u2460\u4E00"),
        utf8(wide + U"\U00020000\U0002A6D6\u4E00"),
        utf8(wide) + "\xE4\xB8" + utf8(U"\u4E00"),
        utf8(wide) + "\x7F" + utf8(U"\u4E00\u4E01"),
        utf8(wide + U"\u0085\u4E00\u4E01"),
        utf8(wide + U"\u2028\u4E00\u4E01"),
        utf8(U"x\u1100" + wide),
        utf8(U"x\u1100\uAC00\uAC01\uAC02\uAC03"),
        utf8(U"\u1100\u1161\uAC00\uAC01\u11A8\uAC02"),
        utf8(wide + wide + wide) + "\x1B[2b",
    };
    static constexpr TerminalSetup setups[] = {{3, 13, 1, 0}, {3, 14, 2, 0}};
    for (const std::string& line : lines) {
        const std::string bytes = line + "\x1B[2;1H" + line;
        for (const TerminalSetup& setup : setups) {
            const std::string label = escaped(bytes) + " at " + std::to_string(setup.columns) + " columns";
            expectPerByteStateAtEveryCut(bytes, setup, label);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Words of ASCII that go on in another script are taken with it as one run, and so are letters
// with marks and emoji sequences; each case leaves what the per-byte parser leaves: marks, selectors and keycaps
// joining the last letter, wide characters at the row's edge, a designated charset, insert mode,
// REP and ill-formed or C1 bytes after the word.
TEST(FastPathDifferential, WordsGoingOnInAnotherScriptLeaveTheStateOfThePerByteParserAtEveryCut)
{
    const std::string lines[] = {
        utf8(U"Gr\u00FC\u00DFe aus K\u00F6ln"),
        utf8(U"ab\u0301c\u0302 d"),
        utf8(U"ab\uFE0F\u20E3x"),
        utf8(U"xy\u4E00\u4E01 z"),
        utf8(U"hi \U0001F44D\U0001F3FD ok"),
        utf8(U"ab\u200D\U0001F600"),
        "\x1B[1;9H" + utf8(U"abcd\u4E00\u4E01"),
        "\x1B(0ab" + utf8(U"\u00E9") + "lq\x1B(B",
        "xyz\x1B[1;2H\x1B[4hab" + utf8(U"\u00E9") + "\x1B[4l",
        "ab" + utf8(U"\u00E9") + "\x1B[2b",
        "ab\xC3(cd",
        "ab\xC2\x85" "cd",
        utf8(U"ab\u3099\u304B\u3099"),
        utf8(U"e\u0301a\u0300o\u0302 caf\u00E9 \u4E00\U0001F600"),
        utf8(U"x\u0301\u0308\u0302y\u0301"),
        utf8(U"1\u0301\u20E3\u00E9"),
        "\x1B(0" + utf8(U"q\u0301qx") + "\x1B(B",
        "\x1B[4h" + utf8(U"e\u0301a\u0300") + "\x1B[4l",
        utf8(U"e\u0301") + "\x1B[3b",
        utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467 family \u00E9"),
        utf8(U"\U0001F44D\U0001F3FD\U0001F44D ok"),
        utf8(U"\U0001F1FA\U0001F1F8\U0001F600x"),
        utf8(U"\U0001F600\uFE0E\U0001F600\uFE0F\U0001F600\u200D"),
        utf8(U"\U00020000\u0301\U0001F600\U000E0020"),
        utf8(U"xy\u03B1\u03B2") + "\xCE(" + utf8(U"\u03B3 \u4E00"),
        utf8(U"xy\u00E9\u4E00\u03B1") + "\xE4\xB8" + "z" + utf8(U"\u0436"),
    };
    static constexpr TerminalSetup setups[] = {{3, 13, 1, 0}, {3, 14, 2, 0}};
    for (const std::string& line : lines) {
        const std::string bytes = line + "\r\n" + line;
        for (const TerminalSetup& setup : setups) {
            const std::string label = escaped(bytes) + " at " + std::to_string(setup.columns) + " columns";
            expectPerByteStateAtEveryCut(bytes, setup, label, true);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

namespace {

// A line of characters drawn from every class the text runs sort: ASCII, letters beyond it, wide
// scripts, ambiguous widths, emoji with selectors, skin tones and joiners, marks, keycaps, flags,
// Hangul jamo, prepended and shaped characters; joiners after marks and skin tones, and an emoji
// whose marks and joiner take it past the 16 code points a cell keeps.
std::string randomMixedLine(std::mt19937& random)
{
    static const std::u32string_view characters[] = {
        U"a", U"Z", U" ", U"  ", U"\u00E9", U"\u00DF", U"\u03B1", U"\u0436", U"\u4E00", U"\u5B57", U"\u304B", U"\uD55C",
        U"\uFF01", U"\u3001", U"\u00B1", U"\u2460", U"\u2500", U"\U00020000", U"\U0001F600", U"\U0001F3FD", U"\u200D",
        U"\uFE0F", U"\uFE0E", U"\u2764", U"\u20E3", U"\u0301", U"\u0308", U"\U0001F1FA", U"\U0001F1F8", U"\u1100",
        U"\u1161", U"\u11A8", U"\uAC00", U"\u0600", U"\u0627", U"\u0915", U"\u094D", U"\u0E34", U"\u200B", U"\u00AD",
        U"\U0001F468\u200D\U0001F469", U"e\u0301", U"1\uFE0F\u20E3", U"\U0001F44D\U0001F3FD", U"\u3099", U"\u3040",
        U"\u3097", U"\u302A", U"\uFF65", U"\U0001F44D\U0001F3FD\u200D\U0001F600", U"\U0001F600\u0301\u200D\u2764",
        U"\u0915\u0301\u094D\u0915",
        U"\U0001F600\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A\u030B\u030C\u030D\u030E\u200D\u2764",
    };
    std::string line;
    const std::uint32_t length = 1 + random() % 120;
    for (std::uint32_t i = 0; i < length; ++i)
        line += utf8(std::u32string(characters[random() % std::size(characters)]));
    return line;
}

} // namespace

// Random lines of mixed text leave what the per-byte parser leaves, read whole, at random cuts (also
// inside a UTF-8 sequence) and one byte per read, on rows of even and odd widths under both
// ambiguous widths.
TEST(FastPathDifferential, RandomMixedLinesLeaveTheStateOfThePerByteParser)
{
    static constexpr TerminalSetup setups[] = {{4, 13, 1, 0}, {4, 14, 2, 0}, {6, 80, 1, 0}, {5, 41, 2, 0}};
    for (std::uint32_t seed = 1; seed <= 160; ++seed) {
        std::mt19937 random(seed);
        const TerminalSetup& setup = setups[seed % std::size(setups)];
        std::string bytes;
        for (int line = 0; line < 6; ++line)
            bytes += randomMixedLine(random) + (random() % 3 == 0 ? "" : "\r\n");
        TestTerminal reference(setup.rows, setup.columns);
        TestTerminal whole(setup.rows, setup.columns);
        TestTerminal split(setup.rows, setup.columns);
        TestTerminal bytewise(setup.rows, setup.columns);
        for (TestTerminal* terminal : {&reference, &whole, &split, &bytewise})
            configure(*terminal, setup);
        ASSERT_TRUE(reference.feedThroughParserAlone(bytes));
        const std::string label = "seed " + std::to_string(seed) + ": " + escaped(bytes);
        expectEveryFeedLikeThePerByteParser(reference, whole, split, bytewise, bytes, random, label);
        if (::testing::Test::HasFailure())
            return;
    }
}

namespace {

// Control sequences at the plain parameter path's edges: empty and omitted parameters, five and six
// digits, four and five parameters, and every shape it must leave to the general one.
const std::string_view plainSequenceCases[] = {
    "\x1B[H", "\x1B[5H", "\x1B[12;34H", "\x1B[;7H", "\x1B[7;H", "\x1B[;H", "\x1B[;;;H", "\x1B[0;0H",
    "\x1B[00012;00099H", "\x1B[99999;99999H", "\x1B[123456;2H", "\x1B[2;1234567H", "\x1B[4;5f", "\x1B[3;12r",
    "\x1B[1;2;3;4m", "\x1B[1;2;3;4;5m", "\x1B[;;;;m", "\x1B[0m", "\x1B[31m", "\x1B[m", "\x1B[1:2m", "\x1B[4:3m",
    "\x1B[?25l", "\x1B[>4;1m", "\x1B[1 q", "\x1B[3\b;4H", "\x1B[1;2\x1B[3;4H", "\x1B[1;2\xC3\xA9H", "\x1B[12;34`",
    "\x1B[5~", "\x1B[1;5;9;13;17;21H", "\x1B[00000000000000017H", "\x1B[2;3\x7FH", "\x1B[2;3\x9CH", "\x1B[5b",
    "\x1B[38;5;208;48;5;17m", "\x1B[1;3;4;38;5;255;48;5;255m", "\x1B[38;2;10;20;30;48;2;255;0;9m", "\x1B[1;2;3;4;5;6;7r",
    "\x1B[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;m", "\x1B[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;m", "\x1B[38;5;1;48;5;123456m",
};

std::string plainSequenceStream(std::string_view sequence)
{
    return std::string("ab\x1B[38;5;1m") + std::string(sequence) + "xyz" + utf8(U"\u00E9\u4E00") + " filler text past the window";
}

} // namespace

namespace {

using PlainCollector = std::int32_t (VT::Parameters::*)(const std::uint8_t*, std::int32_t, std::int32_t);

// Whether the collector took the parameters (and a final byte); taken, it leaves the record the
// general path leaves, refused, a fresh one.
bool collectsAsTheGeneralPath(std::string_view parameters, PlainCollector collector)
{
    // Past the final byte: filler, so that the window is readable.
    const std::string text = std::string(parameters) + std::string(40, 'x');
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto end = static_cast<std::int32_t>(text.size());
    VT::Parameters general;
    general.clear();
    const std::int32_t stop = general.collect(data, 0, end, VT::maximumCSIParameterValue);
    VT::Parameters plain;
    plain.clear();
    const std::int32_t final = (plain.*collector)(data, 0, end);
    VT::Parameters fresh;
    fresh.clear();
    const VT::Parameters& expected = final < 0 ? fresh : general;
    if (final >= 0) {
        EXPECT_EQ(final, stop) << parameters;
    }
    EXPECT_EQ(plain.count, expected.count) << parameters;
    EXPECT_EQ(plain.omittedMask, expected.omittedMask) << parameters;
    EXPECT_EQ(plain.overflow, expected.overflow) << parameters;
    EXPECT_TRUE(std::equal(std::begin(plain.values), std::end(plain.values), std::begin(expected.values))) << parameters;
    EXPECT_TRUE(std::equal(std::begin(plain.subParameterFlags), std::end(plain.subParameterFlags),
                           std::begin(expected.subParameterFlags)))
        << parameters;
    return final >= 0;
}

} // namespace

// A sequence the plain parameter path takes leaves the record the general path leaves; any other
// shape leaves it untouched.
TEST(FastPathDifferential, PlainParametersMatchTheGeneralCollection)
{
    const auto check = [](std::string_view parameters) {
        return collectsAsTheGeneralPath(parameters, &VT::Parameters::collectPlain);
    };
    for (const std::string_view sequence : plainSequenceCases)
        check(sequence.substr(2));
    // Every value of up to five digits converts.
    for (int value = 0; value <= VT::maximumCSIParameterValue; value += value < 2000 ? 1 : 7)
        ASSERT_TRUE(check(std::to_string(value) + ";" + std::to_string(VT::maximumCSIParameterValue - value) + "H")) << value;
    EXPECT_TRUE(check("01;007;0;99999m"));
    EXPECT_FALSE(check("1;2;3;4;5m"));
    EXPECT_FALSE(check("1;2;3;4;5;6;7;8;9;1H"));
    // One parameter or two, each empty or up to seven digits, before every final byte: the shapes
    // taken without the loop over separators.
    std::mt19937 random(91);
    for (int round = 0; round < 4000; ++round) {
        const auto digits = [&random] {
            std::string text;
            for (int count = static_cast<int>(random() % 8); count > 0; --count)
                text += static_cast<char>('0' + random() % 10);
            return text;
        };
        std::string parameters = digits();
        if (random() % 3 != 0)
            parameters += ";" + digits();
        const std::size_t separator = parameters.find(';');
        const std::size_t firstDigits = separator == std::string::npos ? parameters.size() : separator;
        const std::size_t secondDigits = separator == std::string::npos ? 0 : parameters.size() - separator - 1;
        parameters += static_cast<char>(0x40 + random() % 0x3F);
        EXPECT_EQ(check(parameters), firstDigits <= 5 && secondDigits <= 5) << parameters;
        if (::testing::Test::HasFailure())
            return;
    }
}

// The longer lists: taken up to the 32-byte window and 30 parameters, refused past either, with a
// sixth digit, or with anything but digits and ';' before the final byte.
TEST(FastPathDifferential, PlainParameterListsMatchTheGeneralCollection)
{
    const auto check = [](std::string_view parameters) {
        return collectsAsTheGeneralPath(parameters, &VT::Parameters::collectPlainList);
    };
    for (const std::string_view sequence : plainSequenceCases)
        check(sequence.substr(2));
    struct Case {
        std::string_view parameters;
        bool taken;
    };
    const Case cases[] = {
        {"38;5;208;48;5;17m", true},
        {"1;3;4;38;5;255;48;5;255m", true},
        {"38;5;99999;48;5;00017m", true},
        {";;;;;;;;;;;;;;;;;;;;;;;;;;;;;m", true},   // 29 separators: 30 parameters, all omitted
        {";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;m", false}, // 30: past the last parameter
        {"1;2;3;4;5;6;7;8;9;10;11;12;1345m", true},  // the final byte at the window's last byte
        {"1;2;3;4;5;6;7;8;9;10;11;12;13456m", false}, // one past it
        {"m", true},
        {";m", true},
        {"5;m", true},
        {"38;5;100000;48;5;1m", false},
        {"38;5;000001;48;5;1m", false},
        {"38:5:208;48;5;17m", false},
        {"38;5;208;48;5;17[m", false},
        {"1;2 q", false},
        {"?1;2;3;4;5h", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.parameters), c.taken) << c.parameters;
    // Random lists of digits and separators, some of them running past the window.
    std::mt19937 random(38);
    for (int round = 0; round < 4000; ++round) {
        std::string parameters;
        const int length = static_cast<int>(random() % 36);
        for (int i = 0; i < length; ++i)
            parameters += random() % 4 == 0 ? ';' : static_cast<char>('0' + random() % 10);
        parameters += static_cast<char>(0x40 + random() % 0x3F);
        check(parameters);
        if (::testing::Test::HasFailure())
            return;
    }
}

// The plain sequences leave what the per-byte parser leaves, read whole and cut into two reads at
// every point.
TEST(FastPathDifferential, PlainSequencesLeaveTheStateOfThePerByteParserAtEveryCut)
{
    for (const std::string_view sequence : plainSequenceCases) {
        const std::string bytes = plainSequenceStream(sequence);
        const std::string label = escaped(sequence);
        expectPerByteStateAtEveryCut(bytes, {24, 80, 1, 0}, label);
    }
}

// Cursor positions followed by short words, over rows that need more than the plain store: wide
// characters cut at a word's edges, double-width rows, protected and sized cells, insert mode,
// the last column, and the deferred blank a scroll brings in. Each leaves what the per-byte parser
// leaves, read whole and cut into two reads at every point.
TEST(FastPathDifferential, PositionedShortWordsLeaveTheStateOfThePerByteParserAtEveryCut)
{
    const std::string wide = utf8(U"\u4E00\u4E8C\u4E09\u56DB\u4E94"); // columns 1-10 of the row
    const std::string sized = "\x1B]66;s=2;AB\x07";
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"word from a continuation", wide + "\x1B[1;2Hab"},
        {"word onto a lead", wide + "\x1B[1;4Hxyz"},
        {"word inside wide cells at both edges", wide + "\x1B[1;4Hxyzw"},
        {"coloured word over wide cells", wide + "\x1B[32m\x1B[1;6Hxy\x1B[1;1Hq"},
        {"word under a continuation run end", "\x1B[31m" + wide + "\x1B[1;1Habcde"},
        {"word past wide cells", wide + "\x1B[1;11Hab\x1B[1;9Hcd"},
        {"double-width row", "\x1B#6\x1B[1;3Habc\x1B[1;70Hxy\x1B[1;39Hpq"},
        {"double-width rows moved by deferred scrolls", "\x1B[24;1H\x1B#6ab\n\x1B[23;50Hxy\n\x1B[22;3Hcd\x1B[24;60Hzz\n\x1B[22;45Hq"},
        {"double-height rows", "\x1B[2;1H\x1B#3\x1B[3;1H\x1B#4\x1B[2;5Hab\x1B[3;50Hcd"},
        {"protected cells", "\x1B[1\"qab\x1B[0\"q\x1B[1;1Hxy\x1B[1;1H\x1B[K\x1BVcd\x1BW\x1B[1;2Hzz\x1B[2K"},
        {"insert mode", "abcdef\x1B[4h\x1B[1;3Hxy\x1B[1;2H" + wide + "\x1B[4l\x1B[1;5Hq"},
        {"last column", "\x1B[1;78Habcdef\x1B[2;79Hxy\x1B[?7l\x1B[3;78Habcdef\x1B[?7h"},
        {"wide cell at the last column", "\x1B[1;79H" + utf8(U"\u4E00") + "\x1B[1;78Hab\x1B[1;80Hc"},
        {"margins", "\x1B[?69h\x1B[5;20s\x1B[2;18Habcdef\x1B[2;3Hxy\x1B[?69l"},
        {"origin mode", "\x1B[3;10r\x1B[?6h\x1B[2;5Habc\x1B[40;90Hxy\x1B[?6l\x1B[r"},
        {"sized text", "\x1B[1;3H" + sized + "\x1B[1;2Hxy\x1B[2;4Hab\x1B[1;4Hq"},
        {"scrolled-in rows", "\x1B[24;1H" + wide + "\n\n\x1B[24;3Hab\n\x1B[24;1Hxy\x1B[23;2Hcd"},
        {"charset", "\x1B(0\x1B[1;1Hlqqk\x1B(B\x1B[1;2Hab"},
        {"status line", "\x1B[2$~\x1B[1$}\x1B[1;5Habc\x1B[0$}\x1B[1;5Hxy"},
        {"repeat after a word", "\x1B[5;5Hab\x1B[3b\x1B[5;1Hcd"},
        {"one-letter words", "\x1B[2;3Ha\x1B[2;1Hb\x1B[2b\x1B[3;80Hc\x1B[3;1H" + wide + "\x1B[3;2Hd\x1B[3;5He\x1B[3;4H" + utf8(U"\u00E9") + "\x1B[3;7Hf\x1B[4h\x1B[3;7Hg\x1B[4l"},
        {"one-letter words before what joins them", "\x1B[2;3Ha" + utf8(U"\u20E3") + "\x1B[2;6Hb" + utf8(U"\u200D\u4E00")
                                                          + "\x1B[2;9Hc" + utf8(U"\uFE0F") + "\x1B[2;12Hd" + utf8(U"\u0301")
                                                          + "\x1B[2;14He" + utf8(U"\U0001F3FD")},
        {"one-letter words at the last column", "\x1B[4;80Hx\x1B[4;80Hy\r\x1B[5;80Hz\tw\x1B[6;80Hv\x1B[6;79Hu\x1B[1b"},
        {"one-letter words through a translated set", "\x1B(0\x1B[6;1Hq\x1B[6;3Hx\x1B[6;2H" + wide + "\x1B[6;3Hj\x1B(B\x1B[6;5Hk"},
        {"words after colours", "\x1B[1;1H" + wide + "\x1B[1;4H\x1B[31mxyz\x1B[1;9H\x1B[1;5;44mq" + utf8(U"\u0301")
                                    + "\x1B[2;78H\x1B[7mabc\x1B[33mde\x1B[3;1H\x1B#6\x1B[3;39H\x1B[32mpq\x1B[4;3H"
                                    + "\x1B[38;5;208;48;5;17mw" + utf8(U"\u200D\u4E00") + "\x1B[0mv\r\x1B[1:3mu\x1B[mt\b"
                                    + "\x1B[5;1H\x1B[5mbl\x1B[25m\x1B(0\x1B[36mlqk\x1B(B\x1B[4hx\x1B[4l\x1B[39ma" + utf8(U"\u20E3")},
        {"placements read no parameter left by the colour before", "\x1B[31;42m\x1B[5Hab\x1B[1;4m\x1B[;9Hcd\x1B[7;44m\x1B[Hef"
                                                                   "\x1B[38;2;10;20;30m\x1B[6Hgh\x1B[1;2;3;4;5;6m\x1B[7Hij\x1B[2;35m\x1B[Jkl"
                                                                   "\x1B[1;36m\x1B[8;3Hmn\x1B[0;45m\x1B[3Gop"},
        {"a word after a colour under deferred scrolls", "\x1B[24;1Habc\n\x1B[44mxy\n\n\x1B[49mzz\n\x1B[24;5H\x1B[mq\n"},
        {"one-letter words before controls", "\x1B[7;5Ha\bb\x1B[7;9Hc\r\x1B[7;10Hd\n\x1B[7;12He\x1B" "7f\x1B[7;14Hg\x1B[2m"},
    };
    for (const Case& c : cases) {
        const std::string bytes = c.stream + "\x1B[9;1H\x1B[33mtail";
        expectPerByteStateAtEveryCut(bytes, {24, 80, 1, 0}, c.name);
    }
}

// Characters alone between colours (a colour a cell), over rows that need more than the plain
// store: wide characters cut at either end, the last column, deferred scrolls, a link, sized text,
// insert mode, a translated set, REP, marks and wide text after them and a placement among them.
// Each leaves what the per-byte parser leaves, read whole and cut into two reads at every point.
TEST(FastPathDifferential, CharactersBetweenColoursLeaveTheStateOfThePerByteParserAtEveryCut)
{
    // Columns 1-10 of the row; none of its bytes is one (0x94) after which a read keeps every
    // character's snapshot, so a whole read takes the cells in bulk.
    const std::string wide = utf8(U"\u4E00\u4E8C\u4E09\u56DB\u4E03");
    const std::string colours = "\x1B[31ma\x1B[1;4mb\x1B[48;5;17mc\x1B[38;2;1;2;3md\x1B[0me\x1B[22;24mf\x1B[mg";
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"from a continuation to a continuation", wide + "\x1B[1;2H" + colours},
        {"from a lead to a lead", wide + "\x1B[1;3H" + colours},
        {"from a continuation to a lead", wide + "\x1B[1;2H\x1B[31ma\x1B[32mb\x1B[33mc\x1B[34md\x1B[m"},
        {"from a lead to a continuation", wide + "\x1B[1;3H\x1B[31ma\x1B[32mb\x1B[33mc\x1B[34md\x1B[m"},
        {"onto a lead in another pen", wide + "\x1B[1;5H\x1B[41ma\x1B[42mb\x1B[43mc\x1B[44md\x1B[45me\x1B[1;4m"},
        {"to the last column and over it", "\x1B[2;76H" + colours + "\x1B[2;79H\x1B[31mx\x1B[32my\x1B[7b"},
        {"under deferred scrolls", "\x1B[24;1Habc\n" + colours + "\n\x1B[44mx\x1B[45my\n\x1B[33mz\x1B[49mw\r\n" + colours},
        {"with a link", "\x1B]8;;https://example.invalid/\x1B\\" + colours + "\x1B]8;;\x1B\\"},
        {"beside sized text", "\x1B[3;3H\x1B]66;s=2;AB\x07\x1B[3;1H" + colours},
        {"in insert mode", "abcdef\x1B[1;2H\x1B[4h" + colours + "\x1B[4l"},
        {"through a translated set", "\x1B(0\x1B[4;1H\x1B[31mq\x1B[32mx\x1B[33mj\x1B(B\x1B[34mk"},
        {"before REP", "\x1B[5;1H\x1B[31ma\x1B[32mb\x1B[3b\x1B[33mc\x1B[1b"},
        {"before marks and wide text", "\x1B[6;1H\x1B[31ma\x1B[32mb" + utf8(U"\u0301") + "\x1B[33mc\x1B[34m"
                                           + utf8(U"\u0301") + "d\x1B[35me\x1B[36m" + wide + "\x1B[37mf\x1B[mg"
                                           + utf8(U"\u200D\u4E00")},
        {"around placements", "\x1B[7;1H\x1B[31ma\x1B[32mb\x1B[7;40H\x1B[33mc\x1B[34md\x1B[7;2H\x1B[35me\x1B[K\x1B[36mf"},
        {"after a word and before one", "\x1B[8;1Hab\x1B[31mc\x1B[32md\x1B[33mef\x1B[34mg\tx\x1B[35mh\x1B" "7i"},
        {"after lists of short parameters and lists just beyond them",
         "\x1B[12;1H\x1B[007ma\x1B[0004mb\x1B[1;;4mc\x1B[;31md\x1B[31;me\x1B[1:4mf\x1B[38:5:99mg\x1B[38;5;255mh"
         "\x1B[48;5;2550mi\x1B[?1mj\x1B[1$mk\x1B[1;2;3;4;5;7;8;9;1;2;3;4;5;7;8;22ml"
         "\x1B[1;2;3;4;5;7;8;9;1;2;3;4;5;7;8;9;22mm\x1B[999;999;999mn\x1B[38;2;255;0;128mo\x1B[3mp"},
    };
    // Sequences in the tail let the parameter collectors look ahead of each case's last one.
    for (const Case& c : cases) {
        const std::string bytes = c.stream + "\x1B[9;1H\x1B[33mtail\x1B[10;1H\x1B[34mread ahead\x1B[11;1H\x1B[35mby the collectors\x1B[m";
        expectPerByteStateAtEveryCut(bytes, {24, 80, 1, 0}, c.name);
    }
}

// A control sequence with text and a line end after it: the parameter record it leaves is the last
// one the read writes, and must be the per-byte parser's, read whole and cut at every point. Colour
// lists and placements of the lengths read in one pass, and lists just beyond them.
TEST(FastPathDifferential, ShortParameterListsLeaveTheParameterRecordOfThePerByteParser)
{
    const char* const sequences[] = {"m", "0m", "7m", "31m", "107m", "007m", "0004m", "1;4m", "22;24m", "38;5;255m",
                                     "48;5;2550m", "38;2;255;0;128m", "1;3;4;38;5;200;48;5;17m", "1;;4m", ";31m",
                                     "31;m", "1:4m", "1;2;3;4;5;7;8;9;1;2;3;4;5;7;8;22m",
                                     "1;2;3;4;5;7;8;9;1;2;3;4;5;7;8;9;22m", "?1m", "1$m", "H", "5;10H", "999;999H",
                                     "1000;1H", "12;H", ";7H", "3A", "2J", "?25l", "4;20r"};
    for (const char* sequence : sequences) {
        const std::string bytes = "\x1B[2;3H\x1B[" + std::string(sequence) + "abcd\r\n";
        expectPerByteStateAtEveryCut(bytes, {24, 80, 1, 0}, sequence);
    }
}

namespace {

// Output that scrolls into history line by line, with the lines the plain-line path must leave to the
// general one: lengths at the screen's width, a single character, line ends other than CR LF, and
// the modes, pens, screens, margins and characters under which a line is not plain.
class PlainLineGenerator {
public:
    PlainLineGenerator(std::uint32_t seed, int columns) : m_random(seed), m_columns(columns) {}

    std::string stream(std::size_t length)
    {
        std::string out;
        while (out.size() < length) {
            const int kind = below(10);
            if (kind < 7)
                appendLine(out);
            else if (kind < 8)
                appendBurst(out);
            else
                out += pick(interruptions);
        }
        return out;
    }

private:
    static constexpr std::string_view interruptions[] = {
        "\x1B[32m", "\x1B[m", "\x1B[44m", "\x1B[49m", "\xC3\xA9", "\xE4\xB8\x80", "\xCC\x81", "\x1B[2;1H", "\x1B[99;1H",
        "\x1B[2;3r", "\x1B[r", "\x1B#6", "\x1B#5", "\x1B[4h", "\x1B[4l", "\x1B]8;;https://example.invalid/\x1B\\",
        "\x1B]8;;\x1B\\", "\x1B[?1049h", "\x1B[?1049l", "\x1B[20h", "\x1B[20l", "\x1BT", "\t", "\x1BN", "\x1B(0",
        "\x1B(B", "\x1B[2b", "\x1B[?69h\x1B[2;5s", "\x1B[?69l", "\x1B[?7l", "\x1B[?7h", "\x1B[3S", "\x1B[?5h",
        "\x1B[?5l", "\x1B[2K", "\x1B[1;3H", "\r", "\n", "\x1B" "7", "\x1B" "8",
    };
    static constexpr std::string_view lineEnds[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r", ""};

    int below(int n) { return static_cast<int>(m_random() % static_cast<std::uint32_t>(n)); }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[below(static_cast<int>(N))];
    }

    int lineLength()
    {
        const int lengths[] = {0, 1, 2, m_columns - 2, m_columns - 1, m_columns, m_columns + 1, 2 + below(m_columns)};
        return std::max(pick(lengths), 0);
    }

    void appendLine(std::string& out)
    {
        for (int length = lineLength(); length > 0; --length)
            out += static_cast<char>(0x20 + below(0x5F));
        out += pick(lineEnds);
    }

    // Enough lines of two characters or more for some to leave the screen within the burst; now and
    // then enough for the passing lines to be handed over in several groups.
    void appendBurst(std::string& out)
    {
        for (int lines = below(8) == 0 ? 60 + below(150) : 1 + below(3 * maximumRows); lines > 0; --lines) {
            for (int length = 2 + below(m_columns - 2); length > 0; --length)
                out += static_cast<char>(0x20 + below(0x5F));
            out += "\r\n";
        }
    }

    static constexpr int maximumRows = 6;
    std::mt19937 m_random;
    int m_columns;
};

struct HistorySetup {
    int rows;
    int columns;
    int historyLimit;
};

} // namespace

// Lines scrolling into history leave the screen, history and records the per-byte parser leaves:
// read whole, in reads of random sizes and one byte per read.
TEST(FastPathDifferential, LinesScrollingIntoHistoryLeaveTheStateOfThePerByteParser)
{
    static constexpr HistorySetup setups[] = {{4, 10, 6}, {6, 23, 40}, {3, 5, 2}, {5, 12, 1000}, {2, 7, 3}};
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const HistorySetup& setup = setups[seed % std::size(setups)];
        const std::string bytes = PlainLineGenerator(seed, setup.columns).stream(1500);
        TestTerminal reference(setup.rows, setup.columns);
        TestTerminal whole(setup.rows, setup.columns);
        TestTerminal split(setup.rows, setup.columns);
        TestTerminal bytewise(setup.rows, setup.columns);
        for (TestTerminal* t : {&reference, &whole, &split, &bytewise}) {
            configure(*t, {setup.rows, setup.columns, 1, 0});
            (*t)->scrollbackLimit = setup.historyLimit;
        }
        ASSERT_TRUE(reference.feedThroughParserAlone(bytes));
        std::mt19937 splits(seed);
        const std::string label = "seed " + std::to_string(seed);
        expectEveryFeedLikeThePerByteParser(reference, whole, split, bytewise, bytes, splits, label);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << label << " stream: " << escaped(bytes);
            return;
        }
    }
}
