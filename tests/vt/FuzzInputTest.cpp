#include <gtest/gtest.h>

#include "vt/TerminalFuzzInput.h"

#include <random>
#include <string_view>
#include <vector>

using namespace Halcyrune;

namespace {

// Pieces that random bytes would rarely form: introducers, terminators, parameters, mode switches.
constexpr std::string_view tokens[] = {
    "\x1b", "\x1b[", "\x1b[?", "\x1b]", "\x1bP", "\x1b_", "\x1b^", "\x1bX", "\x1b\\", "\x07", "\x9b", "\x9c",
    "\x9d", "\x90", "\xc2\x9b", "\x1b" "c", "\x1b[?2l", "\x1bY", "\x1b%@", "\x1b%G", "4:3m", ";", ":", "1",
    "99999999", "\x1bP$q", "52;c;", "\x1b]P1a0b0c0", "\x1b]R", "\x18", "\x1a", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
    "\xed\xa0\x80", "\x1b Z", "\x1b G", "\x1b=", "m", "H", "h", "l", "q", "\x1b#8", "\x1b(0", "\r\n",
    "\x1bPtmux;\x1b\x1b", "\x1bP+q", "\x1bP1$t", "\x1bP1$p", "\x1bP1;1;1;4{ @", "\x1bP|", "/", "\x1b[2$w",
};

std::vector<std::uint8_t> generateInput(std::mt19937& random)
{
    std::vector<std::uint8_t> input;
    const int pieces = static_cast<int>(random() % 64);
    input.push_back(static_cast<std::uint8_t>(random()));
    input.push_back(static_cast<std::uint8_t>(random()));
    for (int piece = 0; piece < pieces; ++piece) {
        if (random() % 3 == 0) {
            const std::string_view token = tokens[random() % std::size(tokens)];
            input.insert(input.end(), token.begin(), token.end());
            continue;
        }
        const int run = static_cast<int>(random() % 12);
        for (int i = 0; i < run; ++i)
            input.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0x20 + random() % 0x5F));
    }
    return input;
}

} // namespace

// A fixed share of what the libFuzzer target explores, through the same entry point, so that every
// run of the suite walks the parser over hostile input under the sanitizers.
TEST(FuzzInput, TwentyThousandGeneratedInputsRunClean)
{
    std::mt19937 random(20);
    for (int count = 0; count < 20000; ++count) {
        const std::vector<std::uint8_t> input = generateInput(random);
        Testing::feedFuzzInput(input);
    }
}

TEST(FuzzInput, ShortAndEmptyInputs)
{
    Testing::feedFuzzInput({});
    const std::uint8_t one[] = {0x1b};
    Testing::feedFuzzInput(one);
    const std::uint8_t setupOnly[] = {0xff, 0xff};
    Testing::feedFuzzInput(setupOnly);
}
