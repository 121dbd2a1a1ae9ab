/*
 * Runs the shared reader and writer checks over generated texts and hand-picked awkward ones. Each
 * check returns an empty text on success and a description of the failure otherwise, so the tests
 * compare its result with "". The generator takes its random source by reference, so successive
 * calls in one test continue a single sequence from a fixed seed.
 */
#include <gtest/gtest.h>

#include <random>

#include "preferences/ReaderInvariants.h"
#include "preferences/Writer.h"

using namespace Halcyrune::Preferences;
namespace ReaderChecks = Halcyrune::Preferences::Testing;

namespace {

// Builds config-like text from fragments that exercise headers, quoting, lists and numbers, with
// a sprinkling of arbitrary bytes.
std::string randomText(std::mt19937& random)
{
    // The line feed is listed three times, so it is drawn three times as often as a fragment
    // listed once.
    static char const* const fragments[] = {"[", "]", "[[", "]]", "=", "\"", "\\", "\\u", "\\U0001F600", "#", ",",
        " ", "\t", "\r", "\n", "\n", "\n", "font", "size", "themes", "ansi", "linux.keys", "keys", "ctrl+t",
        "capabilities.local", "profiles", "scope", "ephemeral", "font.range_map", "range", "mode", "custom", "1",
        "-5", "1e3", "1e999", "0x10", ".", "true", "FALSE", "\"#ff0000\"", "[\"a\",", "\"b\"]", "cursor", "shape",
        "\"bar\"", "tags", "match_host", "\xEF\xBB\xBF", "\xC3\xA9", "name", "drag_modifier", "window", "\f", "\v"};
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    // A length of 0 gives an empty text, which the checks must accept too.
    for (int i = length(random); i > 0; --i) {
        if (percent(random) < 5)
            text += static_cast<char>(byte(random));
        else
            text += fragments[pick(random)];
    }
    return text;
}

} // namespace

TEST(ReaderRobustness, RandomTextsKeepEveryInvariant)
{
    std::mt19937 random(20240917);
    for (int i = 0; i < 1500; ++i) {
        std::string const text = randomText(random);
        std::string const violation = ReaderChecks::readerInvariantViolation(text);
        ASSERT_EQ(violation, "") << "text: " << testing::PrintToString(text);
    }
}

TEST(ReaderRobustness, HostileShapes)
{
    // The text with null bytes needs its explicit length of 4; without it the constructor would
    // stop at the first null.
    std::string const texts[] = {std::string(100000, '['), std::string(5000, '\n'), "x = [" + std::string(20000, '"'),
        std::string("\0\0=\0", 4), "[" + std::string(300, 'a') + "]\n" + std::string(300, 'b'), "k = \"\\",
        "k = [\"\\\n]\n", "[[font.range_map]]\n[[font.range_map]]\n"};
    for (std::string const& text : texts) {
        EXPECT_EQ(ReaderChecks::readerInvariantViolation(text), "") << testing::PrintToString(text.substr(0, 40));
    }
}

TEST(ReaderRobustness, WrittenSettingsReadBackWhateverTheDocument)
{
    std::mt19937 random(4242);
    for (int i = 0; i < 1500; ++i) {
        std::string const generated = randomText(random);
        // The same text with a byte-order mark, and with every line feed after a carriage return.
        std::string crlf;
        // A line feed already preceded by a carriage return becomes two returns and a line feed,
        // which still counts as a carriage-return ending.
        for (char c : generated)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        for (std::string const& text : {generated, "\xEF\xBB\xBF" + generated, crlf}) {
            ASSERT_EQ(ReaderChecks::writerInvariantViolation(text), "")
                << "text: " << testing::PrintToString(text)
                << "\nwritten: " << testing::PrintToString(setSectionKey(text, "font", "size", "14.0"));
        }
    }
}

TEST(ReaderRobustness, ALineThatReadsAsAKeyEndsAListLeftOpen)
{
    // Found by the fuzzer: a rewrite of the list's key closes it, and what followed must not then become
    // a setting of its own.
    for (std::string const text : {"[font]\nsize = [\nsize\f= 3\n", "[font]\nsize = [\n\fsize\v=\f3\n",
             "[font]\nsize = [\nsize\r= 3\n"}) {
        // If the line after the open list survived the rewrite as a key, font.size would read back
        // as 3, not 14.0.
        EXPECT_EQ(ReaderChecks::writerInvariantViolation(text), "") << testing::PrintToString(text);
    }
}
