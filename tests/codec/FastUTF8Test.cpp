/*
 * Compares the UTF-8 validator and the UTF-32 converter with a slow decoder whose rules can be
 * read off the code. Each input goes through expectSameAsReference, which takes both the verdict
 * and the expected code points from referenceDecode, so the tests need not state what is valid.
 * The inputs run from hand-picked limits, through single changed bytes in longer runs, to random
 * mixtures with a fixed seed. Assertions in the helper end only the helper, so the long loops look
 * for a fatal failure themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/FastUTF8.h"

using namespace Halcyrune::Codec;

namespace {

// A plain reference decoder written straight from the definition of well-formed UTF-8.
bool referenceDecode(const std::string& bytes, std::vector<std::uint32_t>& out)
{
    // When false is returned, out still holds the code points decoded before the fault, so it has
    // meaning only after true.
    out.clear();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
        const std::uint8_t lead = b(i);
        std::size_t length;
        std::uint32_t cp;
        // The smallest code point that needs this many bytes. It rejects overlong forms: C1 BF
        // decodes to 0x7F, below the 0x80 a two-byte sequence must reach.
        std::uint32_t minimum;
        if (lead < 0x80) {
            length = 1, cp = lead, minimum = 0;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Must come before the continuation bytes are read, as the sequence may be cut off by the
        // end of the input.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((b(i + k) & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b(i + k) & 0x3F);
        }
        // ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, one past the last
        // code point.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += length;
    }
    return true;
}

void expectSameAsReference(const std::string& bytes)
{
    std::vector<std::uint32_t> expected;
    const bool valid = referenceDecode(bytes, expected);
    ASSERT_EQ(FastUTF8::validate(bytes.data(), bytes.size()), valid) << testing::PrintToString(bytes);
    // Exactly sized output: the converter must not write past the last code point (ASan checks).
    std::vector<std::uint32_t> out(valid ? expected.size() : bytes.size());
    const std::size_t count = FastUTF8::convertToUTF32(bytes.data(), bytes.size(), out.data());
    // The converter returns 0 both for invalid input and for empty input, so a count of 0 does not
    // tell them apart; validate() does.
    if (!valid || bytes.empty()) {
        ASSERT_EQ(count, 0u) << testing::PrintToString(bytes);
        return;
    }
    ASSERT_EQ(count, expected.size()) << testing::PrintToString(bytes);
    ASSERT_EQ(out, expected) << testing::PrintToString(bytes);
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(FastUTF8, KnownInputs)
{
    EXPECT_TRUE(FastUTF8::validate("", 0));
    // The short cases sit on both sides of the limits, such as F4 8F BF BF and F4 90 80 80. The
    // repeated ones are long, and the last puts its fault after 32 valid bytes.
    const std::string cases[] = {
        "", "A", "hello, world", "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        std::string(1, '\0'), "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "\xC3", "\xE4\xB8",
        repeat("A", 100), repeat("\xC3\xA9", 40), repeat("\xE4\xB8\xAD", 40), repeat("\xF0\x9F\x98\x80", 20),
        repeat("\xE0\xA0\x80", 20), repeat("\xED\x9F\xBF", 20), repeat("\xEE\x80\x80", 20),
        repeat("\xE0\x80\x80", 20), repeat("\xED\xA0\x80", 20), repeat("\xC2\x80", 16) + "\xC1\x80",
    };
    for (const std::string& bytes : cases)
        expectSameAsReference(bytes);
}

// Every single-byte corruption of runs that take the vector paths must be caught wherever it lands.
TEST(FastUTF8, CorruptionAtEveryPosition)
{
    const std::string runs[] = {
        repeat("x", 64),
        repeat("\xD0\xB6", 32),
        repeat("\xE4\xB8\xAD", 24),
        repeat("\xF0\x9F\x98\x80", 16),
        repeat("ab\xE2\x94\x80\xC3\xA9", 10),
    };
    // Values at the edges of the byte classes. 9F and A0 lie on either side of the limit that the
    // leads E0 and ED set for the next byte.
    const std::uint8_t replacements[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                         0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (const std::string& run : runs) {
        expectSameAsReference(run);
        for (std::size_t at = 0; at < run.size(); ++at) {
            for (std::uint8_t replacement : replacements) {
                std::string bytes = run;
                // The result may still be valid, as when 0x41 replaces an 'x', so the reference
                // decides and failure is not assumed.
                bytes[at] = static_cast<char>(replacement);
                expectSameAsReference(bytes);
                // Ending the text at the changed byte also tests it as the last byte, often with
                // its sequence cut short.
                expectSameAsReference(bytes.substr(0, at + 1));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(FastUTF8, RandomMixtures)
{
    std::mt19937 random(3);
    const std::string pieces[] = {"a", "Z", " ", "\xC3\xA9", "\xD0\xB6", "\xE4\xB8\xAD", "\xE2\x94\x80",
                                  "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\x80", "\xE0\x80", "\xFF"};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const int count = static_cast<int>(random() % 80);
        const bool clean = round % 2 == 0;
        for (int i = 0; i < count; ++i)
            bytes += pieces[random() % (clean ? 9 : std::size(pieces))];
        expectSameAsReference(bytes);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
