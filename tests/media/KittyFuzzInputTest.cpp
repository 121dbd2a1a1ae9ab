/*
 * Builds record lists, by seeded random choice or by hand, and passes them to
 * kittyGraphicsViolation, which plays each into a new terminal and returns the first broken rule,
 * or an empty string. putRecord writes the layout that takeRecord reads back, so the two must
 * change together. One test mixes transmissions with other commands, the next prints placeholder
 * cells among virtual placements, and the last checks that kitty's replies are told apart from
 * other answers.
 */
#include <gtest/gtest.h>

#include "KittyFuzzInputs.h"
#include "codec/WidePNG.h"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

// A fixed share of what fuzz/media/KittyGraphicsFuzz explores, through its entry point: commands of every
// action among chunked transmissions of PNGs and zlib streams, whole and damaged.

namespace {

using Record = std::vector<std::uint8_t>;

// The length goes out low byte first in 16 bits, so 48 bytes give 0x30 0x00. A body over 65535
// bytes would be written whole under a cut length, and its tail read as further records.
void putRecord(Record& input, std::uint8_t kind, std::string_view bytes)
{
    input.push_back(kind);
    input.push_back(static_cast<std::uint8_t>(bytes.size()));
    input.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    input.insert(input.end(), bytes.begin(), bytes.end());
}

std::string asText(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(KittyFuzzInput, CommandsAmongChunkedTransmissions)
{
    std::vector<std::uint8_t> plain(48, 0x3C);
    // compressBound gives room for the worst case; compress2 then sets length to the bytes
    // written, and the resize below drops the unused tail.
    uLongf length = compressBound(48);
    std::vector<std::uint8_t> stream(length);
    ASSERT_EQ(compress2(stream.data(), &length, plain.data(), 48, 6), Z_OK);
    stream.resize(length);
    // The 48 plain bytes fit both 4 x 4 RGB and 4 x 3 RGBA. Payloads are drawn apart from the
    // transmissions, so many pairs mismatch and reach the refusals.
    const std::string payloads[] = {asText(WidePNG::greyRow(9)), asText(stream), asText(plain), std::string(7, 'x')};
    static constexpr const char* transmissions[] = {"a=T,f=100,i=1", "a=t,f=24,s=4,v=4,o=z,i=2", "a=T,f=32,s=4,v=3,i=3,p=2",
        "a=f,i=3,z=-5", "a=T,f=24,s=2,v=2,I=4,U=1,c=2,r=2", "a=q,f=100,i=9", "a=T,f=100,I=5,C=1,X=3,Y=40"};
    static constexpr const char* commands[] = {"a=p,i=1,p=7,c=3", "a=p,i=3,p=7,z=-2", "a=d,d=x,x=2", "a=d,d=R,x=1,y=3",
        "a=d,d=A", "a=d,d=N,I=4", "a=a,i=3,r=2,c=3", "a=d,d=f,i=3", "a=d,d=Z,z=-2", "a=q,i=1", "a=p,I=5,U=1",
        "a=t,f=24,s=1,v=1,i=2,m=1;AAAA", "m=1;AAAA", "a=d,d=c", "a=p,p=7", "a=k", "a=f,i=1"};
    std::mt19937 random(124);
    std::vector<Record> inputs;
    for (int count = 0; count < 300; ++count) {
        Record input;
        const int steps = 1 + static_cast<int>(random() % 8);
        for (int step = 0; step < steps; ++step) {
            if (random() % 2 == 0) {
                // The kind is odd, from 1 to 15, which cuts the base64 into chunks of 16 to 128
                // characters; the record after it is taken as data whatever its kind.
                putRecord(input, static_cast<std::uint8_t>(2 * (random() % 8) + 1), transmissions[random() % std::size(transmissions)]);
                std::string payload = payloads[random() % std::size(payloads)];
                // An XOR with 1 to 255 is sure to change the byte, where 0 would leave it whole.
                if (random() % 4 == 0 && !payload.empty())
                    payload[random() % payload.size()] ^= static_cast<char>(1 + random() % 255);
                putRecord(input, 0, payload);
            } else {
                putRecord(input, 0, commands[random() % std::size(commands)]);
            }
        }
        // Cuts anywhere, even inside a record's three header bytes: takeRecord shortens a body to
        // what is left and stops at a stump under three bytes.
        if (random() % 5 == 0 && !input.empty())
            input.resize(random() % input.size());
        inputs.push_back(std::move(input));
    }
    inputs.push_back({});
    for (const Record& input : inputs)
        ASSERT_EQ(KittyFuzz::kittyGraphicsViolation(KittyFuzz::Bytes(input.data(), input.size())), "");
}

TEST(KittyFuzzInput, PlaceholderTextAmongVirtualPlacements)
{
    // Virtual placements of RGB pictures 4 x 4 (64 bytes as data), and text of placeholder cells in
    // colours naming them, their marks drawn from kitty's first, second and last diacritics.
    const std::string picture(48, '\x5a');
    // 671088647 is 0x28000007, so its low 24 bits are 7 too and the same text colour can fit both
    // images.
    static constexpr const char* transmissions[] = {"a=T,U=1,f=24,s=4,v=4,i=7,c=2,r=2,q=2",
        "a=T,U=1,f=24,s=4,v=4,i=7,p=3,q=2", "a=T,U=1,f=24,s=4,v=4,i=671088647,c=4,r=1,q=2",
        "a=T,f=24,s=4,v=4,i=8,q=2", "a=p,i=7,U=1,c=0,r=3", "a=d,d=I,i=7"};
    static constexpr const char* marks[] = {"\xcc\x85", "\xcc\x8d", "\xf0\x9d\x89\x84"};
    static constexpr const char* pieces[] = {"\x1b[38;5;7m", "\x1b[38;2;0;0;7m", "\x1b[39m", "\x1b[58;5;3m",
        "\x1b[58;2;0;0;0m", "\x1b[59m", "x", "\r\n", "\x1b[H", "\x1b[2J", "\x1b[5;38H", "\x1b[12H\n\n",
        "\x1b[?1049h", "\x1b[?1049l"};
    std::mt19937 random(125);
    for (int count = 0; count < 100; ++count) {
        Record input;
        const int steps = 2 + static_cast<int>(random() % 6);
        for (int step = 0; step < steps; ++step) {
            if (step == 0 || random() % 3 == 0) {
                putRecord(input, static_cast<std::uint8_t>(2 * (random() % 8) + 1), transmissions[random() % std::size(transmissions)]);
                putRecord(input, 0, picture);
                continue;
            }
            // Mostly placeholder cells with none to three marks, among colours and motions.
            std::string text = "\x1b[38;5;7m";
            for (int piece = 1 + static_cast<int>(random() % 24); piece > 0; --piece) {
                if (random() % 4 == 0) {
                    text += pieces[random() % std::size(pieces)];
                    continue;
                }
                text += "\xf4\x8e\xbb\xae";
                for (int mark = static_cast<int>(random() % 4); mark > 0; --mark)
                    text += marks[random() % std::size(marks)];
            }
            putRecord(input, 128, text);
        }
        ASSERT_EQ(KittyFuzz::kittyGraphicsViolation(KittyFuzz::Bytes(input.data(), input.size())), "") << count;
    }
}

TEST(KittyFuzzInput, OtherRepliesAmongKittysPassAndKittysAreStillChecked)
{
    // Text whose query has another answer (DA1), as the fuzzer found it, then with a kitty query.
    const std::vector<std::uint8_t> daInText {0x9c, 0xc2, 0xcc, 0x1b, 0x5b, 0x63, 0x3d, 0x3a};
    // 0x9c is 156, an even kind from 128 up, and its length 0xccc2 is cut to the five bytes left:
    // ESC [ c and two more characters.
    EXPECT_EQ(KittyFuzz::kittyGraphicsViolation(KittyFuzz::Bytes(daInText.data(), daInText.size())), "");
    Record mixed;
    putRecord(mixed, 128, "\x1b[5n\x1b]11;?\x07\x1bP$qm\x1b\\\x1b[c");
    putRecord(mixed, 0, "a=q,i=3,s=1,v=1,f=24;AAAA");
    putRecord(mixed, 128, "\x1b[6n");
    EXPECT_EQ(KittyFuzz::kittyGraphicsViolation(KittyFuzz::Bytes(mixed.data(), mixed.size())), "");

    struct Case {
        std::string replies;
        bool whole;
    };
    // The last kitty reply is 3 + 4 + 100 + 2 = 109 bytes, over the limit though properly ended;
    // the two before it lack the terminator.
    const Case cases[] = {
        {"\x1b[?62;22c\x1b_Gi=1;OK\x1b\\\x1b[0n", true},
        {"\x1b]11;rgb:0000/0000/0000\x07\x1b_Gi=2;OK\x1b\\", true},
        {"\x1bP1$r0m\x1b\\\x1b_Gi=2;ENOENT:x\x1b\\", true},
        {"\x1b[c\x1b_Gi=1;OK", false},
        {"\x1b_G", false},
        {"\x1b[0n\x1b_Gi=1;" + std::string(100, 'E') + "\x1b\\", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KittyFuzz::replyViolation(c.replies).empty(), c.whole) << c.replies;
}

} // namespace
