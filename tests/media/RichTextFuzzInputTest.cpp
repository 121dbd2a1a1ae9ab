/*
 * Builds 400 inputs from a fixed seed, then runs them in turn and stops at the first that breaks a
 * promise. An input is four random choice bytes followed by an RTF document pieced together from
 * the tables, so one string drives both the block and the text.
 */
#include <gtest/gtest.h>

#include "RichTextFuzzInputs.h"

#include <random>
#include <string>
#include <vector>

// A fixed share of what fuzz/media/RichTextFuzz explores, through its entry point: documents assembled from
// the subset's pieces, some damaged, read and then laid out and measured in blocks of every kind.

namespace {

TEST(RichTextFuzzInput, AssembledDocuments)
{
    static constexpr const char* pieces[] = {"abc ", "word ", "\xE4\xB8\x80\xE4\xB8\x80", "e\xCC\x81", " ", "  ",
        "\\par ", "\\line ", "\\tab ", "\\b ", "\\b0 ", "\\i ", "\\ul ", "\\ulnone ", "\\strike ", "\\plain ",
        "\\fs1000 ", "\\fs2 ", "\\fs48 ", "\\pard ", "\\qc ", "\\qr ", "\\qj ", "\\sl-480 ", "\\sl360 ",
        "\\slmult1\\sl480 ", "\\sb120 ", "\\sa240 ", "\\li720 ", "\\ri360 ", "\\fi-360 ", "\\fi32767 ",
        "{\\*\\generator x}", "\\~", "\\_", "\\-", "\\{", "\\}", "\\\\", "\\bullet ", "\\emdash "};
    // Pieces that the reader refuses in some places or always.
    static constexpr const char* faults[] = {"\\'e9", "\\u233 ", "\\fs- ", "\t", ";", "\\deff0 ",
        "\\slmult1\\sl2401 ", "\\f0 ", "\\f1 ", "\\cf1 ", "\\highlight2 ", "}"};
    static constexpr const char* headers[] = {"", "{\\fonttbl{\\f0\\fmodern Mono;}{\\f1\\froman Serif;}}",
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green9\\blue200;}",
        "{\\fonttbl{\\f0\\fswiss Sans;}{\\f1 Other;}}{\\colortbl;;\\red1;}"};
    // The standard fixes this engine's sequence for a seed, and % is used instead of a
    // distribution, so a failing input comes back on the next run.
    std::mt19937 random(129);
    std::vector<std::string> inputs;
    for (int count = 0; count < 400; ++count) {
        std::string input;
        for (int i = 0; i < 4; ++i)
            input.push_back(static_cast<char>(random() & 0xFF));
        input += "{\\rtf1";
        input += headers[random() % std::size(headers)];
        const int steps = 1 + static_cast<int>(random() % 40);
        // Counts the groups opened by the loop, so its own closing braces cannot end the outer
        // group.
        int open = 0;
        for (int step = 0; step < steps; ++step) {
            if (random() % 12 == 0) {
                input += open > 0 && random() % 2 ? "}" : "{";
                open += input.back() == '{' ? 1 : -1;
                continue;
            }
            const std::string_view piece = random() % 40 == 0 ? faults[random() % std::size(faults)]
                                                              : pieces[random() % std::size(pieces)];
            for (int repeat = random() % 8 == 0 ? 30 : 1; repeat > 0; --repeat)
                input += piece;
        }
        // With two groups still open this appends "}}}", the last brace for the outer group.
        input += std::string(static_cast<std::size_t>(open), '}') + "}";
        if (random() % 10 == 0)
            input[4 + random() % (input.size() - 4)] = static_cast<char>(random() & 0xFF);
        // Keeps the four choice bytes and drops at least one byte of the document.
        if (random() % 12 == 0)
            input.resize(4 + random() % (input.size() - 4));
        inputs.push_back(std::move(input));
    }
    int accepted = 0;
    for (const std::string& input : inputs) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        ASSERT_EQ(RichTextFuzz::richTextViolation(bytes), "") << input;
        // A refused document also yields an empty violation, so the check above would pass if
        // nothing were read; this count rules that out.
        accepted += Halcyrune::RichText::readRTF(bytes.subspan(4)).has_value();
    }
    // Enough of them are read to reach layout and measurement.
    EXPECT_GT(accepted, 200);
}

} // namespace
