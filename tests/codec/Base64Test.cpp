/*
 * Checks base64 encoding and decoding into buffers the caller supplies: the output, the room each
 * direction needs and the texts decoding refuses. Most tests go through two helpers that allocate
 * a buffer of a chosen size, call the codec and turn a refusal into nullopt, so one comparison
 * covers success and failure alike.
 */
#include "codec/Base64.h"

#include <gtest/gtest.h>

#include "codec/CodecFixtures.h"

namespace Halcyrune::Codec {
namespace {

using CodecTest::Bytes;
using CodecTest::bytesOf;

std::optional<std::string> encoded(const Bytes& input, std::size_t room)
{
    // The filler is outside the base64 alphabet, so a position counted in the result but never
    // written shows up in the comparison.
    std::string output(room, '?');
    const auto text = base64Encode(input, std::span<char>(output));
    if (!text)
        return std::nullopt;
    // The result must be a view that starts at the first byte of the caller's buffer, not storage
    // of the codec's own.
    EXPECT_EQ(text->data(), output.data());
    return std::string(text->begin(), text->end());
}

std::optional<std::string> decoded(std::string_view text, std::size_t room = 64)
{
    Bytes output(room);
    const auto bytes = base64Decode(text, output);
    if (!bytes)
        return std::nullopt;
    EXPECT_EQ(bytes->data(), output.data());
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Test, EncodesWithPadding)
{
    // One byte over a whole group gives two padding characters, two bytes give one. FB FF BF
    // splits into the six-bit values 62, 63, 62, 63, which reach the last two characters of the
    // alphabet.
    const struct {
        const char* input;
        const char* text;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
                 {"\xFB\xFF\xBF", "+/+/"}, {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="}};
    for (const auto& c : cases)
        EXPECT_EQ(encoded(bytesOf(c.input), 64), c.text) << c.input;
}

TEST(Base64Test, EncodingNeedsRoomForWholeGroups)
{
    EXPECT_EQ(encoded(bytesOf("abc"), 4), "YWJj");
    EXPECT_EQ(encoded(bytesOf("abc"), 3), std::nullopt);
    // Four bytes take two groups, 8 characters; 7 would hold the six significant ones but not all
    // the padding.
    EXPECT_EQ(encoded(bytesOf("abcd"), 7), std::nullopt);
    EXPECT_EQ(encoded({}, 0), "");
}

TEST(Base64Test, DecodesWithOrWithoutPadding)
{
    // In YR== the values are 24 and 17, bits 011000 and 010001: the first eight make 0x61, and the
    // last four, 0001, are dropped.
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {{"", ""},       {"YWJj", "abc"},    {"YQ==", "a"},   {"YQ", "a"}, {"YWI=", "ab"},
                 {"YWI", "ab"},  {"YWJjZA", "abcd"}, {"+/+/", "\xFB\xFF\xBF"},
                 // Leftover bits of a short last chunk are ignored.
                 {"YR==", "a"}};
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(Base64Test, RefusesAnythingButTheAlphabet)
{
    const char* cases[] = {"YW Jj", "YWJj\n", "\tYWJj", "YW\rJj", "Y",    "YWJjY", "YQ=",  "=",    "==",
                           "YWJj====", "YW=j", "YQ=A", "=YWJ", "-_-_", "YWJ*", "YWJ\x80", "YWJ\x01", "YWJj="};
    for (const char* text : cases)
        EXPECT_EQ(decoded(text), std::nullopt) << text;
    // The explicit length keeps the zero byte in the text; as a C string it would end at YW, which
    // decodes.
    EXPECT_EQ(decoded(std::string_view("YW\0j", 4)), std::nullopt);
}

TEST(Base64Test, DecodingNeedsRoomForTheBytes)
{
    EXPECT_EQ(decoded("YWJj", 2), std::nullopt);
    EXPECT_EQ(decoded("YWJj", 3), "abc");
    EXPECT_EQ(decoded("YWI=", 2), "ab");
    EXPECT_EQ(decoded("", 0), "");
}

TEST(Base64Test, DecodedLengthIsTheRoomDecodingNeeds)
{
    for (std::string_view text : {"", "YQ", "YQ==", "YWI", "YWI=", "YWJj", "YWJjZA", "YWJjZA=="}) {
        const std::size_t length = base64DecodedLength(text);
        EXPECT_EQ(decoded(text, length).value_or("?").size(), length) << text;
        // The length is unsigned, so subtracting one from zero would wrap to a huge room.
        if (length > 0) {
            EXPECT_EQ(decoded(text, length - 1), std::nullopt) << text;
        }
    }
    EXPECT_EQ(base64DecodedLength("YWJjZ"), 3u); // a lone character decodes to nothing
}

TEST(Base64Test, EveryByteRoundTrips)
{
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 256u, 257u, 4096u}) {
        const Bytes input = CodecTest::randomBytes(length, static_cast<std::uint32_t>(length));
        // Integer division rounds up to whole groups: 256 bytes give 258 / 3 * 4 = 344 characters,
        // exactly the room needed.
        const auto text = encoded(input, (length + 2) / 3 * 4);
        ASSERT_TRUE(text);
        Bytes output(length);
        const auto bytes = base64Decode(*text, output);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Bytes(bytes->begin(), bytes->end()), input);
    }
}

} // namespace
} // namespace Halcyrune::Codec
