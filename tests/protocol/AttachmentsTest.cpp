/*
 * Exercises the wire form of the attachments list: encoding and decoding it back, the input that
 * the decoder must refuse, and the size function, which gives the encoded length and judges
 * whether a list is valid. Bad input is made by changing one sample entry before encoding or by
 * patching encoded bytes at fixed offsets, so a change to the entry layout means new offsets here.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "WireBuilders.h"
#include "protocol/Attachments.h"

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

TEST(AttachmentsList, EmptyAndRoundTrip)
{
    // Eight bytes hold the number, lowest byte first, and a varint holds the entry count, so an
    // empty list takes nine bytes.
    EXPECT_EQ(hexOf(attachmentsBytes({7, {}})), "07 00 00 00 00 00 00 00 00");
    EXPECT_EQ(decodeAttachments(attachmentsBytes({7, {}})), (AttachmentsList {7, {}}));

    AttachmentsList list {42, {sampleAttachment(1), sampleAttachment(2), sampleAttachment(3)}};
    const Bytes bytes = attachmentsBytes(list);
    EXPECT_EQ(decodeAttachments(bytes), list);
    const AttachmentsSize size = attachmentsNotifySize(list);
    EXPECT_TRUE(size.valid);
    EXPECT_EQ(size.bytes, bytes.size());
}

TEST(AttachmentsList, RefusedLists)
{
    const auto withEntry = [](auto change) {
        AttachmentsList list {1, {sampleAttachment(4)}};
        change(list.entries[0]);
        return attachmentsBytes(list);
    };
    // The empty list is cut back to its number, then a count of 1025 and as many entries follow,
    // each taken from a one-entry list past its nine-byte head. Count and content agree, so the
    // decoder has to refuse the number of entries itself.
    Bytes tooMany = attachmentsBytes({1, {}});
    tooMany.resize(8);
    WireWriter {&tooMany}.varint(1025);
    for (int i = 0; i < 1025; ++i) {
        const Bytes entry = attachmentsBytes({0, {sampleAttachment(5)}});
        tooMany.insert(tooMany.end(), entry.begin() + 9, entry.end());
    }
    Bytes manyPanes = withEntry([](AttachmentEntry& e) { e.heldPanes.assign(257, ID128 {1, 2}); });
    Bytes announcedPanes = withEntry([](AttachmentEntry& e) { e.heldPanes.clear(); });
    // Byte 31, after the 9-byte head and 25 minus 3 bytes of the entry, holds the pane count,
    // which was 0 after the clear.
    announcedPanes[9 + 16 + 6] = 0x05; // five panes announced, none there

    // The ten-byte count at the end encodes 2^63, which must be refused before it is used to
    // reserve memory or to loop. The joined case has one byte left over after a complete list.
    const Bytes refused[] = {
        Bytes(8, 0),
        tooMany,
        withEntry([](AttachmentEntry& e) { e.state = 3; }),
        manyPanes,
        announcedPanes,
        withEntry([](AttachmentEntry& e) { e.text = std::string(0x10000, 't'); }),
        withEntry([](AttachmentEntry& e) { e.detail = AttachmentDetail {1, 2, "", std::string(257, 's'), ""}; }),
        withEntry([](AttachmentEntry& e) { e.presences = {{{1, 1}, 3}}; }),
        withEntry([](AttachmentEntry& e) { e.text = "\xC3"; }),
        joined({attachmentsBytes({1, {sampleAttachment(6)}}), {0}}),
        {1, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
    };
    for (const Bytes& bytes : refused)
        EXPECT_FALSE(decodeAttachments(bytes)) << bytes.size() << " bytes";

    // Flag bytes must be 0 or 1, so a 2 is refused and not read as true.
    Bytes flag2 = attachmentsBytes({1, {sampleAttachment(4)}});
    flag2[9 + 16] = 2;
    EXPECT_FALSE(decodeAttachments(flag2));
    Bytes fourFlags2 = attachmentsBytes({1, {sampleAttachment(4)}});
    fourFlags2[9 + 16 + 5] = 2;
    EXPECT_FALSE(decodeAttachments(fourFlags2));
}

TEST(AttachmentsList, NotifySizeValidity)
{
    const auto validity = [](auto change) {
        AttachmentsList list {1, {sampleAttachment(7)}};
        change(list.entries[0]);
        return attachmentsNotifySize(list).valid;
    };
    // The unchanged sample passes, so each false below comes from the change made to it. The
    // duplicate-pane case needs the sample to hold at least one pane.
    EXPECT_TRUE(validity([](AttachmentEntry&) {}));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.identity = {}; }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.state = 3; }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.heldPanes.push_back(e.heldPanes[0]); }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.heldPanes.push_back({}); }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.heldPanes.resize(257, ID128 {3, 3}); }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.text = std::string(0x10000, 't'); }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.detail = AttachmentDetail {0, 0, "", std::string(257, 's'), ""}; }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.presences = {{{1, 1}, 3}}; }));
    EXPECT_FALSE(validity([](AttachmentEntry& e) { e.presences = {{{}, 0}}; }));
    EXPECT_FALSE(attachmentsNotifySize({1, std::vector<AttachmentEntry>(1025, sampleAttachment(8))}).valid);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
