#include <gtest/gtest.h>

#include "osc/OSCFuzzInput.h"

#include <random>
#include <string_view>
#include <vector>

using namespace Halcyrune;

namespace {

// Pieces random bytes would rarely form: OSC framing, command numbers, label forms, command words
// and the window operations that read what OSC commands store.
constexpr std::string_view tokens[] = {
    "\x1b]", "\x9d", "\x1b\\", "\x9c", "\x07", "\x1b" "c", ";", "0;", "1;", "2;", "l", "L", "I", "60", "61;", "62;",
    "allowColorOps", "allowWinOps", "allowWindowOps", "ALLOWFONTOPS", "176;", "?", "702;", "776;", "777;", "notify;",
    "7402;", "ar=16:9", "ar=9:1", "fit=scale", "fit=stretch", "scale=200", "fill=pass", "fill=00ff80", "=", "99999",
    "52;c;", "1337;", "\x1b[22;0;3t", "\x1b[22t", "\x1b[23t", "\x1b[21t", "\x1b[20t", "\x1b[>0;1t", "\x1b[>0;1T",
    "\x1b[#S", "\x1b[9;90]", "\x1b[30t", "\x1b[14t", "414243", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x85",
    "\x1b_G", "\x1bP$q", "\x1bPq",
    // Colour commands and colour texts.
    "4;", "5;", "10;", "12;", "17;", "21;", "104;", "110", "117", "30001", "30101", "\x1b]P", "\x1b]R", "\x1b[#P",
    "\x1b[3#P", "\x1b[#Q", "\x1b[#R", "red", "#fff", "rgb:", "rgbi:", "hsl:", "CIELab:", "CIEXYZ:", "TekHVC:", "/",
    "e999", "1e308", "0.5", "foreground=", "cursor_text", "selection_background=?",
    "5522;type=read", "5522;type=write", "5522;type=wdata:mime=dGV4dC9wbGFpbg==;", "5522;type=walias:mime=", ":id=",
    ";Lg==", "aGVsbG8=", "!", "52;s0;", "52;;?",
    // Shell integration, directories, statuses, contexts, notifications and progress.
    "133;A", "133;N;aid=x", "133;C", "133;D;1", "133;P;k=r", "133;I", "133;L", "aid=", "633;E;", "633;P;Cwd=",
    "633;A", "\\x20", "7;file://", "%2", "%4", "6;", "7501;", "state=working", "state=clear", "id=a/b", "title=",
    "3008;start=", "3008;end=", "\\x3b", "type=shell", "9;4;", "9;9;", "9;12", "99;", "d=0:", "p=body;", "e=1;",
    "666;", "vte.progress.value=", "vte.", "\x1b[?1049h", "\x1b[?1049l", "\n",
    // Links, pointer shapes, tab decorations and text sizing.
    "8;;", "8;id=a;", "http://x/", "22;", ">text", "<", "?__current__,", "hand2,", "21337;", "indicator=#00ff00",
    "status=", "6;1;bg;", "red;brightness;", "*;default", "66;", "s=2;", "w=3;", "p=1:c=5;", "p=1:q=1:i=7;", "h=3:",
    "n=1:d=2:", "\xef\xb8\x8f", "\xe2\x83\xa3", "\x1b[2$~\x1b[1$}",
};

std::vector<std::uint8_t> generateInput(std::mt19937& random)
{
    std::vector<std::uint8_t> input;
    input.push_back(static_cast<std::uint8_t>(random()));
    const int pieces = static_cast<int>(random() % 48);
    for (int piece = 0; piece < pieces; ++piece) {
        if (random() % 2 == 0) {
            const std::string_view token = tokens[random() % std::size(tokens)];
            input.insert(input.end(), token.begin(), token.end());
            continue;
        }
        const int run = static_cast<int>(random() % 10);
        for (int i = 0; i < run; ++i)
            input.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0x20 + random() % 0x5F));
    }
    return input;
}

} // namespace

// A fixed share of what the libFuzzer target explores, through the same entry point, so that every
// run of the suite walks the dispatcher over hostile input under the sanitizers.
TEST(OSCFuzzInput, FiveThousandGeneratedInputsRunClean)
{
    std::mt19937 random(34);
    testing::internal::CaptureStderr(); // the overflowed gate's warning
    for (int count = 0; count < 5000; ++count)
        Testing::feedOSCFuzzInput(generateInput(random));
    testing::internal::GetCapturedStderr();
}

TEST(OSCFuzzInput, EmptyAndSetupOnlyInputs)
{
    Testing::feedOSCFuzzInput({});
    const std::uint8_t setupOnly[] = {0xff};
    testing::internal::CaptureStderr();
    Testing::feedOSCFuzzInput(setupOnly);
    testing::internal::GetCapturedStderr();
}
