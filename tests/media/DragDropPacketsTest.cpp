/*
 * Pins the packet text format at its edges, with tables of inputs set against the exact result or
 * error. Reading goes through parsePacket, which splits a packet into metadata and payload.
 * Writing goes through framePacket, reached mostly by way of framed, and through writeHeader for
 * the size of the header area. The remaining tests cover the checks on MIME type lists and machine
 * identifiers and the names that errors carry in replies.
 */
#include "media/DragDropPackets.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

namespace DragDrop = Halcyrune::DragDrop;
using DragDrop::Error;

// Gives the framed bytes, or "error " and the error's name, so that one string comparison covers
// both success and refusal.
std::string framed(const DragDrop::Metadata& metadata, std::string_view payload = {})
{
    // The array starts uninitialised, so only the first *length characters may be read.
    std::array<char, DragDrop::packetBufferSize> out;
    const auto length = DragDrop::framePacket(metadata, payload, out);
    return length ? std::string(out.data(), *length) : std::string("error ") + std::string(DragDrop::errorName(length.error()));
}

TEST(DragDropPackets, ReaderAcceptsOrRefusesEachForm)
{
    struct Case {
        std::string text;
        std::optional<Error> error;
    };
    // The limits come in pairs: x takes -2147483648 to 4294967295 and fails one step beyond either
    // end, 256 characters of metadata pass and 257 do not, and a payload may hold 4096 but not
    // 4097. An unknown key such as z is accepted once, yet repeating it is invalid, as for a known
    // key.
    const Case cases[] = {
        {"", std::nullopt},
        {"t=q", std::nullopt},
        {"t=a;", std::nullopt},
        {"t=a:", std::nullopt},
        {"t=a:z=1", std::nullopt},
        {"x=-2147483648", std::nullopt},
        {"x=4294967295", std::nullopt},
        {"X=-1", std::nullopt},
        {"t=a::x=1", Error::invalid},
        {"t=a:t=A", Error::invalid},
        {"t=a:z=1:z=2", Error::invalid},
        {"t=ab", Error::invalid},
        {"t=", Error::invalid},
        {"t=Z", Error::invalid},
        {"x=+1", Error::invalid},
        {"x=1a", Error::invalid},
        {"x=", Error::invalid},
        {"x=-", Error::invalid},
        {"x=4294967296", Error::invalid},
        {"x=-2147483649", Error::invalid},
        {"i=-1", Error::invalid},
        {"o=-1", Error::invalid},
        {"m=2", Error::invalid},
        {"\x80=1", Error::invalid},
        {std::string(256, 'z').replace(0, 2, "z="), std::nullopt},
        {std::string(257, 'z').replace(0, 2, "z="), Error::tooBig},
        {"t=a;" + std::string(4096, 'A'), std::nullopt},
        {"t=a;" + std::string(4097, 'A'), Error::tooBig},
    };
    for (const Case& entry : cases) {
        const auto packet = DragDrop::parsePacket(entry.text);
        SCOPED_TRACE(entry.text.substr(0, 40));
        // Stops the test on a mismatch, so error() below is read only from a packet that really
        // failed.
        ASSERT_EQ(packet.has_value(), !entry.error.has_value());
        if (entry.error) {
            EXPECT_EQ(packet.error(), *entry.error);
        }
    }
}

TEST(DragDropPackets, ReaderFillsFieldsAndPayload)
{
    // With no t key the command reads as 'a', and only commandGiven tells this apart from a packet
    // that says t=a.
    const auto empty = DragDrop::parsePacket("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->metadata.command, 'a');
    EXPECT_FALSE(empty->metadata.commandGiven);
    EXPECT_TRUE(empty->payload.empty());

    // Only the first semicolon after the metadata separates; later ones belong to the payload.
    const auto data = DragDrop::parsePacket("t=p:x=1;AAAA;BBBB");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->metadata.command, 'p');
    EXPECT_TRUE(data->metadata.commandGiven);
    EXPECT_EQ(data->metadata.x, 1);
    EXPECT_EQ(data->payload, "AAAA;BBBB");

    // Leading zeros are still decimal, so 007 is 7, and X and Y are fields apart from x and y.
    const auto numbers = DragDrop::parsePacket("x=007:y=-3:X=9:Y=10:i=11:o=2:m=1");
    ASSERT_TRUE(numbers);
    const DragDrop::Metadata& metadata = numbers->metadata;
    EXPECT_EQ(metadata.x, 7);
    EXPECT_EQ(metadata.y, -3);
    EXPECT_EQ(metadata.X, 9);
    EXPECT_EQ(metadata.Y, 10);
    EXPECT_EQ(metadata.i, 11u);
    EXPECT_EQ(metadata.o, 2u);
    EXPECT_TRUE(metadata.moreGiven);
    EXPECT_TRUE(metadata.more);
}

TEST(DragDropPackets, WriterPutsFieldsInOrder)
{
    DragDrop::Metadata query;
    query.command = 'q';
    query.i = 7;
    EXPECT_EQ(framed(query), "\x1b]72;t=q:i=7;\x1b\\");

    // i is set before o here but written after it: the writer has its own field order.
    DragDrop::Metadata offer;
    offer.command = 'o';
    offer.i = 3;
    offer.o = 2;
    EXPECT_EQ(framed(offer), "\x1b]72;t=o:o=2:i=3;\x1b\\");

    DragDrop::Metadata motion;
    motion.command = 'm';
    motion.x = -5;
    // A field set to zero is still written, because presence decides and not the value. In the
    // same way moreGiven alone brings out m=0 while more stays false.
    motion.Y = 0;
    motion.moreGiven = true;
    EXPECT_EQ(framed(motion, "text/plain"), "\x1b]72;t=m:x=-5:Y=0:m=0;text/plain\x1b\\");

    DragDrop::Metadata wrong;
    wrong.command = 'z';
    EXPECT_EQ(framed(wrong), "error EINVAL");
    // One above the largest value the reader takes; the field is wide enough to hold it, so the
    // writer has to refuse it.
    DragDrop::Metadata far;
    far.x = 4294967296LL;
    EXPECT_EQ(framed(far), "error EINVAL");
    EXPECT_EQ(framed(query, std::string(4097, 'A')), "error EINVAL");
    std::array<char, 10> small;
    EXPECT_EQ(DragDrop::framePacket(query, "payload", small).error(), Error::tooBig);
}

TEST(DragDropPackets, HeaderPastItsAreaIsRefused)
{
    // Seven numbers never fill 256 bytes; a smaller area shows the same bound being kept.
    DragDrop::Metadata metadata;
    metadata.command = 'm';
    metadata.x = 1234567;
    metadata.y = 1234567;
    std::array<char, 256> area;
    ASSERT_TRUE(DragDrop::writeHeader(metadata, area));
    // With both numbers the header needs 29 characters: 18 up to the end of x, 10 for ":y=1234567"
    // and 1 for the closing ";".
    std::array<char, 20> tight;
    EXPECT_EQ(DragDrop::writeHeader(metadata, tight).error(), Error::invalid);
    metadata.y.reset();
    std::array<char, 19> roomy;
    EXPECT_EQ(DragDrop::writeHeader(metadata, roomy).value(), 19u);
    std::array<char, 18> exact; // ESC ]72;t=m:x=1234567 fills it, leaving no room for ";"
    EXPECT_EQ(DragDrop::writeHeader(metadata, exact).error(), Error::invalid);
}

TEST(DragDropPackets, MIMETypeListsAreCountedAndChecked)
{
    // Builds "a/0 a/1" up to "a/127", 128 types with single spaces and none at either end.
    std::string many;
    for (int n = 0; n < 128; ++n)
        many += (n ? " a/" : "a/") + std::to_string(n);
    struct Case {
        std::string list;
        int count; // -1 EINVAL, -2 EFBIG
    };
    // A type may have 255 characters ("a/" and 253 more) but not 256. A malformed 129th entry
    // gives EINVAL where a well-formed one gives EFBIG, so form outranks the count, while 32769
    // characters give EFBIG even without a slash. The literal with \x7f is split because the hex
    // escape would otherwise take in the "a" after it.
    const Case cases[] = {
        {"", 0},
        {"text/plain text/uri-list", 2},
        {" text/plain", -1},
        {"text/plain ", -1},
        {"text/plain  text/html", -1},
        {"plain", -1},
        {"text/pl\x7f" "ain", -1},
        {"a/" + std::string(254, 'b'), -1},
        {"a/" + std::string(253, 'b'), 1},
        {many, 128},
        {many + " a/z", -2},
        {many + " nope", -1},
        {std::string(32769, 'a'), -2},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.list.substr(0, 30));
        const auto count = DragDrop::countMIMETypes(entry.list);
        if (entry.count >= 0) {
            ASSERT_TRUE(count);
            EXPECT_EQ(*count, entry.count);
        } else {
            ASSERT_FALSE(count);
            EXPECT_EQ(count.error(), entry.count == -1 ? Error::invalid : Error::tooBig);
        }
    }
    // The index counts from zero, and one past the end gives no value instead of an error.
    EXPECT_EQ(DragDrop::mimeAt("a/b c/d", 1), "c/d");
    EXPECT_EQ(DragDrop::mimeAt("a/b", 1), std::nullopt);
    EXPECT_EQ(DragDrop::mimeAt("", 0), std::nullopt);
}

TEST(DragDropPackets, MachineIdentifiersAndErrorNames)
{
    EXPECT_TRUE(DragDrop::isMachineID("host:1"));
    EXPECT_TRUE(DragDrop::isMachineID("my host:1"));
    EXPECT_FALSE(DragDrop::isMachineID("host"));
    EXPECT_FALSE(DragDrop::isMachineID(""));
    EXPECT_FALSE(DragDrop::isMachineID("host:\x7f"));
    // Made of colons, so a missing colon cannot be the reason for the refusal; the length is.
    EXPECT_FALSE(DragDrop::isMachineID(std::string(4097, ':')));
    // Fixes the numeric value of each listed error as well as its name; 9 shows the fallback for a
    // value without a name.
    const std::pair<int, std::string_view> names[] = {{0, "EINVAL"}, {1, "EFBIG"}, {2, "ENOMEM"}, {3, "EPERM"},
        {4, "ENOENT"}, {5, "EMFILE"}, {6, "EIO"}, {9, "EUNKNOWN"}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(DragDrop::errorName(static_cast<Error>(value)), name);
}

} // namespace
