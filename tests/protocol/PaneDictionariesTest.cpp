/*
 * Drives a PaneDictionaries through what a pane feeds it, pens by value, links by id and clusters
 * by pool index, and checks the lists, indexes and checkpoint counts that result. Links and
 * clusters come from a test terminal whose link table and cluster pool are then edited in place,
 * which shows how the dictionaries react when the screen changes under an entry already noted.
 * Limits are measured from the last noteCheckpointed, and roll starts the next epoch empty. Fixed
 * bytes and hash values pin the wire form of a link definition and the exact input of each hash.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "protocol/ContentHashes.h"
#include "protocol/PaneDictionaries.h"
#include "screen/Hyperlinks.h"
#include "osc/Dispatch.h"
#include "vt/TestTerminal.h"

#include <cstring>

// The pens, link definitions and cluster hashes behind a pane's row records: what noting adds, when
// the dictionaries are past their epoch's limits, and what a roll leaves.

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

std::uint16_t linkAtOrigin(Testing::TestTerminal& t) { return t.cell(0, 0).linkID; }

TEST(PaneDictionaries, LinksAreNotedOncePerDefinition)
{
    Testing::TestTerminal t(OSC::services());
    // The link is open only while L is printed, so the first cell carries the id that linkAtOrigin
    // reads.
    t.feed("\x1b]8;id=doc;http://a.example/\x1b\\L\x1b]8;;\x1b\\");
    const std::uint16_t id = linkAtOrigin(t);
    ASSERT_NE(id, 0);
    ASSERT_EQ(linkDefinition(*t, id), (LinkDefinition {id, "doc", "http://a.example/"}));

    PaneDictionaries dictionaries;
    dictionaries.noteLink(*t, id);
    dictionaries.noteLink(*t, id);
    ASSERT_EQ(dictionaries.links.size(), 1u);

    // The same id with a changed URI: a second definition, and the index follows it.
    Attributes::Hyperlinks::Table& table = *t->hyperlinks;
    // The table is addressed by slot, not by id. The assertion must come before the copy, since a
    // negative slot would write outside the table; the new URI is as long as the old one, 17
    // characters, so it fits.
    const int slot = Attributes::Hyperlinks::slotOfID(table, t->linkStart, t->linkCount, id);
    ASSERT_GE(slot, 0);
    std::strcpy(table.uris[slot], "http://b.example/");
    dictionaries.noteLink(*t, id);
    ASSERT_EQ(dictionaries.links.size(), 2u);
    EXPECT_EQ(dictionaries.links[0].uri, "http://a.example/");
    EXPECT_EQ(dictionaries.links[1], (LinkDefinition {id, "doc", "http://b.example/"}));
    // The index holds a position in links, so it moves from 0 to 1 while the older definition
    // keeps its place.
    EXPECT_EQ(dictionaries.linkIndex.at(id), 1u);

    // Ids without a definition add nothing.
    for (const std::uint16_t absent : {std::uint16_t(0), static_cast<std::uint16_t>(id + 100)}) {
        EXPECT_FALSE(linkDefinition(*t, absent));
        dictionaries.noteLink(*t, absent);
    }
    // Definitions are looked up in the terminal passed in: the same id means nothing in one that
    // never saw the link.
    Testing::TestTerminal plain(OSC::services());
    dictionaries.noteLink(*plain, id);
    EXPECT_EQ(dictionaries.links.size(), 2u);
    EXPECT_EQ(dictionaries.linkIndex.size(), 1u);
}

TEST(PaneDictionaries, LinkDefinitionWireForm)
{
    Bytes out;
    WireWriter writer {&out};
    writeLinkDefinition(writer, {0x0102, "id", "http://x/"});
    // The id 0x0102 goes out low byte first as 02 01, then each text follows its own length byte:
    // 02 for "id", 09 for the URI.
    EXPECT_EQ(hexOf(out), "02 01 02 69 64 09 68 74 74 70 3A 2F 2F 78 2F");
}

TEST(PaneDictionaries, ClustersAreTakenFromThePoolAndConfirmed)
{
    Testing::TestTerminal t(OSC::services());
    // Three clusters of three code points each: the pool's entries 1 to 3.
    t.feed(Testing::utf8(U"a\u0301\u0302 e\u0301\u0302 o\u0301\u0302"));
    ASSERT_EQ(t->clusterPool.count, 3u);

    PaneDictionaries dictionaries;
    // Noting entry 2 hashes entries 1 to 3 in one go. Pool indexes start at 1, so the hash of
    // entry n sits at clusterHashes[n - 1], and 0 is refused.
    EXPECT_TRUE(dictionaries.noteCluster(*t, 2));
    ASSERT_EQ(dictionaries.clusterHashes.size(), 3u) << "the whole pool is taken";
    EXPECT_EQ(dictionaries.clusterHashes[0], clusterHash(t->clusterPool.sequence(1)));
    EXPECT_FALSE(dictionaries.noteCluster(*t, 4)) << "beyond the pool";
    EXPECT_FALSE(dictionaries.noteCluster(*t, 0));

    // An entry that changed since its hash was taken is no longer the cluster the dictionaries know.
    t->clusterPool.entries[1].codePoints[2] = 0x0303;
    // The entries array counts from 0, so entries[1] is cluster 2. Its last code point went from
    // 0x0302 to 0x0303 and no longer matches the stored hash, while cluster 3 still does.
    EXPECT_FALSE(dictionaries.noteCluster(*t, 2));
    EXPECT_TRUE(dictionaries.noteCluster(*t, 3));

    // A pool smaller than the hashes taken was reset: nothing more is taken.
    Testing::TestTerminal other(OSC::services());
    other.feed(Testing::utf8(U"a\u0301\u0302"));
    EXPECT_FALSE(dictionaries.takeClusters(*other));
    EXPECT_EQ(dictionaries.clusterHashes.size(), 3u);
}

TEST(PaneDictionaries, ClusterHashLayout)
{
    EXPECT_EQ(clusterHash({}), rowHash(Bytes {0x00}));
    const std::uint32_t codePoints[] = {0x61, 0x1F600};
    // The hashed bytes are a count, then each code point as four bytes, low byte first: 0x1F600
    // becomes 00 F6 01 00.
    EXPECT_EQ(clusterHash(codePoints), rowHash(Bytes {0x02, 0x61, 0, 0, 0, 0x00, 0xF6, 0x01, 0x00}));
    // The hashes are unseeded XXH3 with the default secret.
    EXPECT_EQ(rowHash({}), 0x2D06800538D394C2u);
    EXPECT_EQ(blockHash({}), 0x2D06800538D394C2u);
    EXPECT_EQ(digestOf({}), (ID128 {0x6001C324468D497Fu, 0x99AA06D3014798D8u}));
}

TEST(PaneDictionaries, PensShareAnIndexWhenOnlyTheirDroppedBitsDiffer)
{
    PaneDictionaries dictionaries;
    Pen marked = defaultPen;
    marked.underline = 0xE000 | defaultColor;
    Pen bold = defaultPen;
    bold.flags = AttributeSet::fromRaw(0x0001);
    // The lookup ignores the extra bits set in marked.underline, so defaultPen finds entry 0
    // although the stored pen differs from it. The flags do count, which gives bold its own index.
    EXPECT_EQ(dictionaries.penIndexOf(marked), 0u);
    EXPECT_EQ(dictionaries.penIndexOf(bold), 1u);
    EXPECT_EQ(dictionaries.penIndexOf(defaultPen), 0u);
    ASSERT_EQ(dictionaries.pens.size(), 2u);
    EXPECT_EQ(dictionaries.pens[0].underline, 0xE000 | defaultColor) << "the pen first seen is kept";
}

// Spreads the low 24 bits of n over the three colour channels, so numbers below 2^24 give distinct
// pens: 65545 is 0x010009 and becomes {9, 0, 1}.
Pen numberedPen(std::uint32_t n)
{
    Pen pen = defaultPen;
    pen.foreground = directColor;
    pen.foregroundRGB = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16)};
    return pen;
}

TEST(PaneDictionaries, EpochLimitsCountGrowthSinceTheLastCheckpoint)
{
    PaneDictionaries dictionaries;
    for (std::uint32_t n = 0; n < 10; ++n)
        dictionaries.penIndexOf(numberedPen(n));
    // Resizing is enough here, as the checkpoint counts and the limits look at sizes and not at
    // the entries.
    dictionaries.links.resize(3);
    dictionaries.clusterHashes.resize(5);
    dictionaries.noteCheckpointed();
    EXPECT_EQ(dictionaries.pensAtCheckpoint, 10u);
    EXPECT_EQ(dictionaries.linksAtCheckpoint, 3u);
    EXPECT_EQ(dictionaries.clustersAtCheckpoint, 5u);

    for (std::uint32_t n = 10; n < 10 + 65535; ++n)
        dictionaries.penIndexOf(numberedPen(n));
    // There are 65545 pens by now, but the 10 held at the checkpoint do not count towards the
    // limit.
    EXPECT_FALSE(dictionaries.isPastEpochLimits()) << "65535 new pens";
    dictionaries.penIndexOf(numberedPen(10 + 65535));
    EXPECT_TRUE(dictionaries.isPastEpochLimits()) << "65536 new pens";
    // Pens were added in order of n, so n is also the index. Known pens are still found once the
    // limit is passed.
    EXPECT_EQ(dictionaries.penIndexOf(numberedPen(77)), 77u);

    for (const bool links : {true, false}) {
        PaneDictionaries grown;
        const auto grow = [&](std::size_t n) {
            if (links)
                grown.links.resize(n);
            else
                grown.clusterHashes.resize(n);
        };
        // Nothing was checkpointed in this fresh object, so its size is its growth: 4096 is still
        // within the limit and 4097 is past it.
        grow(4096);
        EXPECT_FALSE(grown.isPastEpochLimits()) << (links ? "links" : "clusters");
        grow(4097);
        EXPECT_TRUE(grown.isPastEpochLimits()) << (links ? "links" : "clusters");
    }
}

TEST(PaneDictionaries, RollEmptiesEverythingButTheEpoch)
{
    Testing::TestTerminal t(OSC::services());
    t.feed("\x1b]8;;http://a/\x1b\\L" + Testing::utf8(U"a\u0301\u0302"));
    PaneDictionaries dictionaries;
    dictionaries.epoch = 6;
    dictionaries.penIndexOf(defaultPen);
    dictionaries.noteLink(*t, linkAtOrigin(t));
    ASSERT_TRUE(dictionaries.noteCluster(*t, 1));
    // Makes the three checkpoint counts nonzero, so the zero sum after the roll proves a reset.
    dictionaries.noteCheckpointed();
    ASSERT_EQ(dictionaries.links.size(), 1u);

    dictionaries.roll();
    EXPECT_EQ(dictionaries.epoch, 7u);
    EXPECT_EQ(dictionaries.pensAtCheckpoint + dictionaries.linksAtCheckpoint + dictionaries.clustersAtCheckpoint, 0u);
    EXPECT_TRUE(dictionaries.pens.empty() && dictionaries.links.empty() && dictionaries.linkIndex.empty()
                && dictionaries.clusterHashes.empty());
    EXPECT_EQ(dictionaries.penIndex.size(), 0u);
    Pen bold = defaultPen;
    bold.flags = AttributeSet::fromRaw(0x0001);
    // Had the pen from before the roll stayed, bold would have been given index 1.
    EXPECT_EQ(dictionaries.penIndexOf(bold), 0u) << "pens are numbered afresh";
}

} // namespace
} // namespace Halcyrune::ProtocolTest
