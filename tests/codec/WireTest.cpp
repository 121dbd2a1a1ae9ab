/*
 * Pins down the byte format of WireWriter and WireReader and how the reader fails. Values are
 * compared with fixed byte sequences and, in the integer tests, read back from them. A failed read
 * gives zero, false or empty text and clears the reader's ok flag, which later reads do not set
 * again. The last tests cover appendUTF8 and cut, which work on plain byte containers without a
 * reader or writer.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "codec/Wire.h"

using namespace Halcyrune::Protocol::Sync;

namespace {

using Bytes = std::vector<std::uint8_t>;

WireReader readerOver(const Bytes& bytes) { return WireReader(bytes.data(), bytes.size()); }

} // namespace

// Seven bits go into each byte, lowest first, and the top bit says that more follow. 300 is 2 *
// 128 + 44, so it gives 0x2C | 0x80 = 0xAC and then 0x02. The largest value fills nine bytes with
// 63 bits and leaves one bit for the tenth.
TEST(Wire, VarintGoldensRoundTrip)
{
    struct Case {
        std::uint64_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {16384, {0x80, 0x80, 0x01}},
        {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        Bytes out;
        WireWriter{&out}.varint(c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        WireReader reader = readerOver(c.bytes);
        EXPECT_EQ(reader.varint(), c.value);
        EXPECT_TRUE(reader.ok);
        EXPECT_TRUE(reader.atEnd());
    }
}

// Signs are folded into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. 63 maps to 126 and -64 to 127, the last values that fit one byte, while 64
// maps to 128 and takes two.
TEST(Wire, SvarintGoldensRoundTrip)
{
    struct Case {
        std::int64_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {-1, {0x01}},
        {1, {0x02}},
        {-2, {0x03}},
        {63, {0x7E}},
        {-64, {0x7F}},
        {64, {0x80, 0x01}},
        {std::numeric_limits<std::int64_t>::min(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {std::numeric_limits<std::int64_t>::max(), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        Bytes out;
        WireWriter{&out}.svarint(c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        WireReader reader = readerOver(c.bytes);
        EXPECT_EQ(reader.svarint(), c.value);
        EXPECT_TRUE(reader.ok && reader.atEnd());
    }
}

TEST(Wire, MalformedVarintsFailAndStayFailed)
{
    // A value has just one accepted form: 0xFF 0x00 would mean 127, which must be written as 0x7F.
    // The tenth byte has room for bit 63 only, so 0x02 there is too large.
    const Bytes cases[] = {
        {},                                                             // empty input
        {0x80, 0x00},                                                   // zero in two bytes
        {0xFF, 0x00},                                                   // non-minimal last byte
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},   // bit 64 and above
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},   // tenth byte zero
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00}, // eleventh byte
        {0x80, 0x80, 0x80},                                             // cut off
    };
    for (const Bytes& c : cases) {
        Bytes input = c;
        // The extra bytes lie beyond the size given to the reader. They would show a read past
        // that size, since 0x80 0x80 0x80 followed by 1 is a valid varint, and they let a u32 fit
        // once the size is raised below.
        input.insert(input.end(), {1, 2, 3, 4});
        WireReader reader(input.data(), c.size());
        EXPECT_EQ(reader.varint(), 0u);
        EXPECT_FALSE(reader.ok);
        // Sticky: later reads give zero even when the bytes would be there.
        reader.size = input.size();
        EXPECT_EQ(reader.u32(), 0u);
        EXPECT_EQ(reader.varint(), 0u);
        EXPECT_FALSE(reader.ok);
    }
}

TEST(Wire, FixedWidthsAreLittleEndian)
{
    Bytes out;
    WireWriter writer{&out};
    writer.u8(0xAB);
    writer.boolean(true);
    writer.boolean(false);
    writer.u16(258);
    writer.u32(258);
    writer.u64(0x0102030405060708ull);
    const std::uint8_t raw[] = {9, 8};
    writer.bytes(raw);
    EXPECT_EQ(out, (Bytes{0xAB, 0x01, 0x00, 0x02, 0x01, 0x02, 0x01, 0x00, 0x00, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8}));

    // The stream carries no types or field marks, so the reads must follow the order of the
    // writes.
    WireReader reader = readerOver(out);
    EXPECT_EQ(reader.u8(), 0xAB);
    EXPECT_TRUE(reader.boolean());
    EXPECT_FALSE(reader.boolean());
    EXPECT_EQ(reader.u16(), 258);
    EXPECT_EQ(reader.u32(), 258u);
    EXPECT_EQ(reader.u64(), 0x0102030405060708ull);
    // The two raw bytes 9, 8 read as one little-endian number, 9 + 8 * 256.
    EXPECT_EQ(reader.u16(), 0x0809);
    EXPECT_TRUE(reader.ok && reader.atEnd());
}

TEST(Wire, ShortFixedReadFailsWithoutMoving)
{
    const Bytes bytes{1, 2, 3};
    WireReader reader = readerOver(bytes);
    EXPECT_EQ(reader.u32(), 0u);
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(reader.position, 0u);
    // Three bytes are left, but the failed u32 has already stopped the reader, so this gives 0 and
    // not 1.
    EXPECT_EQ(reader.u8(), 0);

    // A null pointer with size 0 is a valid empty input: it is at its end from the start, and only
    // a read makes it fail.
    WireReader empty(nullptr, 0);
    EXPECT_TRUE(empty.atEnd());
    EXPECT_EQ(empty.u8(), 0);
    EXPECT_FALSE(empty.ok);
    EXPECT_TRUE(empty.atEnd());
}

TEST(Wire, BooleanOtherThanZeroOrOneFails)
{
    const Bytes two{0x02};
    WireReader reader = readerOver(two);
    EXPECT_FALSE(reader.boolean());
    EXPECT_FALSE(reader.ok);
}

TEST(Wire, Utf8Strings)
{
    Bytes out;
    WireWriter writer{&out};
    writer.utf8("abc");
    writer.utf8("");
    EXPECT_EQ(out, (Bytes{0x03, 0x61, 0x62, 0x63, 0x00}));

    struct Case {
        Bytes bytes;
        std::uint64_t maxBytes;
        bool accepted;
        std::string_view text;
    };
    // The first byte is the text's length in bytes, not characters, and maxBytes is inclusive:
    // three bytes pass with a limit of 3 and fail with 2. The zero-byte row needs an explicit view
    // length, because a view made from the bare literal would be empty.
    const Case cases[] = {
        {{0x03, 0x61, 0x62, 0x63}, 3, true, "abc"},
        {{0x03, 0x61, 0x62, 0x63}, 2, false, ""},
        {{0x02, 0xC3, 0xA9}, 8, true, "\xC3\xA9"},
        {{0x01, 0x00}, 8, true, std::string_view("\0", 1)},
        {{0x04, 0xF4, 0x8F, 0xBF, 0xBF}, 8, true, "\xF4\x8F\xBF\xBF"},
        {{0x03, 0xEF, 0xBF, 0xBF}, 8, true, "\xEF\xBF\xBF"},
        {{0x02, 0xC0, 0x80}, 8, false, ""},             // overlong
        {{0x02, 0xC1, 0xBF}, 8, false, ""},             // overlong
        {{0x03, 0xE0, 0x9F, 0xBF}, 8, false, ""},       // overlong three bytes
        {{0x03, 0xED, 0xA0, 0x80}, 8, false, ""},       // surrogate
        {{0x04, 0xF4, 0x90, 0x80, 0x80}, 8, false, ""}, // above U+10FFFF
        {{0x04, 0xF0, 0x8F, 0xBF, 0xBF}, 8, false, ""}, // overlong four bytes
        {{0x01, 0x80}, 8, false, ""},                   // stray continuation
        {{0x02, 0xE2, 0x82}, 8, false, ""},             // cut off by the length
        {{0x02, 0xC3, 0x41}, 8, false, ""},             // bad continuation
        {{0x01, 0xF5}, 8, false, ""},
        {{0x01, 0xFF}, 8, false, ""},
        {{0x05, 0x61, 0x62}, 8, false, ""},             // runs past the input
        {{0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3, 0x41}, 16, false, ""}, // bad byte after an ASCII word
        {{0x0B, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xC3, 0xA9}, 16, true, "abcdefghi\xC3\xA9"},
    };
    for (const Case& c : cases) {
        WireReader reader = readerOver(c.bytes);
        const std::string_view text = reader.utf8(c.maxBytes);
        EXPECT_EQ(reader.ok, c.accepted) << testing::PrintToString(c.bytes);
        EXPECT_EQ(text, c.text);
    }
}

TEST(Wire, Utf8LengthPastEndKeepsPositionAfterLength)
{
    const Bytes bytes{0x05, 0x61, 0x62};
    WireReader reader = readerOver(bytes);
    EXPECT_TRUE(reader.utf8(100).empty());
    EXPECT_FALSE(reader.ok);
    // The length byte has been consumed and the text has not, unlike a short fixed-width read,
    // which leaves the position where it was.
    EXPECT_EQ(reader.position, 1u);
}

TEST(Wire, AppendUTF8UsesShortestForm)
{
    struct Case {
        std::uint32_t codePoint;
        Bytes bytes;
    };
    // After 0 come the last code point of each encoded length and the first of the next, such as
    // 0x7FF in two bytes and 0x800 in three.
    const Case cases[] = {
        {0x00, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const Case& c : cases) {
        // The byte already present shows that appendUTF8 adds to the vector and does not replace
        // its contents.
        Bytes out{0x55};
        appendUTF8(out, c.codePoint);
        Bytes expected{0x55};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(out, expected) << std::hex << c.codePoint;
    }
}

TEST(Wire, CutNeverSplitsACharacter)
{
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // Limits count bytes. Some literals are split in two because a hex escape takes in every hex
    // digit that follows: "\xAC" "d" written as one would read \xACd.
    const Case cases[] = {
        {"abc", 3, "abc"},                        // within the limit
        {"abcd", 3, "abc"},                       // plain ASCII
        {"ab\xE2\x82\xAC", 4, "ab"},              // three-byte character across the limit
        {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},  // exactly fits
        {"ab\xE2\x82\xAC" "d", 5, "ab\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
        {"\xE2\x82\xAC", 2, ""},                  // nothing whole fits
        {"a\xE2\x82" "b", 3, "a"},                // a truncated character before the cut goes too
        {"\x80\x80\x80\x80", 2, ""},              // stray continuation bytes
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        cut(text, c.limit);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.limit;
    }
}

TEST(Wire, CutLongTitleEndingInMultiByteCharacters)
{
    std::string title(4090, 'x');
    while (title.size() < 5000)
        title += "\xE6\xBC\xA2"; // U+6F22
    // The title has grown to 4090 + 304 * 3 = 5002 bytes. The limit leaves 6 bytes after the x's,
    // exactly two characters, so the cut falls on a boundary and must not drop the second one.
    cut(title, 4096);
    EXPECT_LE(title.size(), 4096u);
    EXPECT_EQ(title.size(), 4090u + 6u);
    EXPECT_EQ(title.substr(4090), "\xE6\xBC\xA2\xE6\xBC\xA2");
}
