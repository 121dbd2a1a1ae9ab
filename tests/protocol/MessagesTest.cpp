/*
 * Pins the wire form of the connection messages, their limits, the sentences shown when a
 * connection ends, and the timing that judges a link stalled or silent. Messages are encoded and
 * compared as bytes or sizes; the two with a decoder here are also read back and cut short. The
 * tests share nothing but the encoding helpers.
 */
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "osc/TextSizing.h"
#include "protocol/Messages.h"

#include <memory>
#include <tuple>

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

TEST(ConnectionMessages, FixedBodies)
{
    EXPECT_EQ(hexOf(encoded(Probe {1})), "01 00 00 00 00 00 00 00");
    EXPECT_EQ(hexOf(encoded(View {ViewState::live})), "00");
    EXPECT_EQ(encoded(ImageWant {{1, 2}}).size(), 16u);
    EXPECT_EQ(hexOf(encoded(Bye {})), "00 00 00");
    EXPECT_EQ(encoded(Facts {}).size(), 20u);
    const auto faces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>();
    EXPECT_EQ(encoded(*faces).size(), 12876u);

    Ack ack {0x0102, 7, 9, {{300, {1, 2, 3}}}};
    const Bytes body = encoded(ack);
    ASSERT_EQ(body.size(), 8u + 4 + 8 + 1 + 2 + 24);
    // The 20 bytes skipped are the 8 + 4 + 8 of the fixed fields. Then comes the count 1, and 300
    // as a variable-length number: its low seven bits with the continue bit give AC, the rest
    // gives 02.
    EXPECT_EQ(hexOf(std::span(body).subspan(20, 3)), "01 AC 02");

    Resync resync {ResyncReason {4}, 5, {6, 7}};
    EXPECT_EQ(encoded(resync).size(), 1u + 8 + 1 + 16);
}

TEST(ConnectionMessages, BulkChunkTailOnlyOnTheLastChunk)
{
    // 200 bytes of data need a two-byte length, as lengths above 127 do.
    BulkChunk chunk {3, 0, false, Bytes(200, 1), {}, 9};
    EXPECT_EQ(encoded(chunk).size(), 4u + 4 + 1 + 2 + 200) << "no tag, no value before the last chunk";
    chunk.last = true;
    // A missing final value writes nothing at all, not even a flag; a present one takes 5 bytes, a
    // 01 and four little-endian bytes.
    chunk.finalValue.reset();
    EXPECT_EQ(encoded(chunk).size(), 4u + 4 + 1 + 2 + 200 + 32);
    chunk.finalValue = 0x0A0B0C0D;
    const Bytes last = encoded(chunk);
    ASSERT_EQ(last.size(), 4u + 4 + 1 + 2 + 200 + 32 + 5);
    EXPECT_EQ(hexOf(std::span(last).last(5)), "01 0D 0C 0B 0A");

    // A host reads each form back, and refuses one cut short or with a byte over.
    for (const BulkChunk& sent : {BulkChunk {3, 1, false, Bytes(200, 1), {}, {}}, BulkChunk {3, 2, true, {7}, {4}, {}},
                                  BulkChunk {3, 2, true, {}, {4}, 0x0A0B0C0D}}) {
        const Bytes body = encoded(sent);
        const std::optional<BulkChunk> read = decodeBulkChunk(body);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::tie(read->transferId, read->index, read->last, read->data, read->tag, read->finalValue),
                  std::tie(sent.transferId, sent.index, sent.last, sent.data, sent.tag, sent.finalValue));
        EXPECT_FALSE(decodeBulkChunk(std::span(body).first(body.size() - 1)));
        Bytes longer = body;
        // After a last chunk without a value, the extra byte sits where the 01 that opens a value
        // would be. A 2 there must be refused as well.
        longer.push_back(sent.last ? 2 : 0);
        EXPECT_FALSE(decodeBulkChunk(longer));
    }
}

TEST(ConnectionMessages, FactsReadBackWithTheirPalettes)
{
    Facts facts;
    facts.screenValues = {100, 30, 9, 18, 900, 540};
    facts.screenWord = 7;
    facts.screenFocus = 1;
    facts.palettesPresent = true;
    facts.palette.seedDefaults();
    facts.palette.colors[3] = {1, 2, 3};
    facts.secondPalette = facts.palette;
    // Starts as a copy of the first palette and is then set apart at colour 4, so that each
    // palette is checked by a colour of its own.
    facts.secondPalette.colors[4] = {4, 5, 6};
    const Bytes body = encoded(facts);
    const std::optional<Facts> read = decodeFacts(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->screenValues, facts.screenValues);
    EXPECT_EQ(read->screenWord, 7u);
    EXPECT_EQ(read->screenFocus, 1);
    EXPECT_TRUE(read->palette.colors[3] == facts.palette.colors[3]);
    EXPECT_TRUE(read->secondPalette.colors[4] == facts.secondPalette.colors[4]);
    EXPECT_FALSE(decodeFacts(std::span(body).first(body.size() - 1)));
    // 19 is one byte less than the shortest form, the 20 bytes of facts without palettes.
    EXPECT_FALSE(decodeFacts(std::span(body).first(19)));
    EXPECT_TRUE(decodeFacts(encoded(Facts {})));
}

TEST(ConnectionMessages, ByeRefusesEveryBrokenLimitAndWritesNothing)
{
    const ByeTrailer trailer {{true, 2, "0.3.2"}, "host"};
    // Starts from a trailer that is accepted and breaks one field at a time, so a refusal can be
    // put down to that field.
    const auto withTrailer = [&](auto change) {
        Bye bye {ByeReason::ended, "", trailer};
        change(*bye.trailer);
        return bye;
    };
    const Bye refused[] = {
        {ByeReason {23}, "", std::nullopt},
        {ByeReason::ended, std::string("a\0b", 3), std::nullopt},
        {ByeReason::ended, "\xC3", std::nullopt},
        {ByeReason::ended, "\xC0\xAF", std::nullopt},
        {ByeReason::ended, "\xED\xA0\x80", std::nullopt},
        {ByeReason::ended, "\xF4\x90\x80\x80", std::nullopt},
        {ByeReason::ended, std::string(0xFFFF, 'x'), std::nullopt},
        withTrailer([](ByeTrailer& t) { t.build.generation = 0; }),
        withTrailer([](ByeTrailer& t) { t.build.known = false; }),
        withTrailer([](ByeTrailer& t) { t.build.appVersion = std::string(33, '1'); }),
        withTrailer([](ByeTrailer& t) { t.secondText = std::string(65, 'h'); }),
        withTrailer([](ByeTrailer& t) { t.secondText = std::string("\0", 1); }),
    };
    for (const Bye& bye : refused) {
        // The buffer already holds a byte, so the check shows that a refused message neither adds
        // to the output nor clears it.
        Bytes out {9};
        encode(out, bye);
        EXPECT_EQ(out, Bytes {9}) << int(bye.reason) << " text of " << bye.text.size();
    }

    // The largest text that keeps the body within 0xFFFF bytes: reason, 3 length bytes, trailer flag.
    const Bye largest {ByeReason::hostHeardNothing, std::string(0xFFFF - 5, 'x'), std::nullopt};
    EXPECT_EQ(encoded(largest).size(), 0xFFFFu);
    const Bye full = withTrailer([](ByeTrailer& t) { t.build.appVersion = std::string(32, '1'); });
    const Bytes body = encoded(full);
    // Reason, empty text, trailer flag, the generation 2 in two bytes, then the version's length
    // 32. The known flag takes no byte of its own.
    EXPECT_EQ(hexOf(std::span(body).first(6)), "00 00 01 02 00 20");
    EXPECT_EQ(body.size(), 3u + 2 + 33 + 5);
}

TEST(ConnectionMessages, ByeNoticeSentences)
{
    // Reason 0 and values past the last reason, 22, share the general sentence.
    for (const int reason : {0, 23, 255})
        EXPECT_EQ(byeNotice(ByeReason(reason)), "The connection ended.");
    EXPECT_EQ(byeNotice(ByeReason::hostHeardNothing),
              "The host heard nothing from this device for too long and dropped the connection. Reconnecting.");
    EXPECT_EQ(byeNotice(ByeReason::unreadableData),
              "The connection ended on data that couldn\xE2\x80\x99t be read. Connect again.");
    EXPECT_EQ(byeNotice(ByeReason::fellBehind),
              "This device fell too far behind the host\xE2\x80\x99s output. Reconnecting after a pause.");
    for (int reason = 0; reason <= 22; ++reason)
        EXPECT_EQ(byeNotice(ByeReason(reason)).find('\''), std::string_view::npos) << reason;
}

TEST(LinkHealth, JudgementAndNextChange)
{
    // The stall clock starts at 100 and lasts 50; the silence clock starts at 200 and lasts 1000.
    // A stall needs more than its time, so it begins at 151, but silence begins on reaching its
    // time, at 1200.
    LinkFacts facts {100, 200, 50, 1000};
    LinkJudgement judged = judgeLink(facts, 150);
    EXPECT_FALSE(judged.stalled) << "exactly stallAfter is not yet a stall";
    EXPECT_EQ(judged.elapsed, 0u) << "silentSince later than now";
    EXPECT_FALSE(judged.silent);
    EXPECT_EQ(judged.stallSince, 100u);
    EXPECT_TRUE(judgeLink(facts, 151).stalled);
    EXPECT_TRUE(judgeLink(facts, 1200).silent);
    EXPECT_EQ(judgeLink(facts, 1199).elapsed, 999u);

    EXPECT_EQ(nextStallMicroseconds(facts, 120), 151u) << "the earlier of stall and silence";
    EXPECT_EQ(nextStallMicroseconds(facts, 160), 1200u) << "already stalled: only silence counts";
    EXPECT_EQ(nextStallMicroseconds(facts, 1300), std::nullopt);
    // A clock without a start or without a duration gives no time: here only silence counts, at 10
    // + 5 = 15, and in the next line neither does.
    EXPECT_EQ(nextStallMicroseconds(LinkFacts {std::nullopt, 10, std::nullopt, 5}, 0), 15u);
    EXPECT_EQ(nextStallMicroseconds(LinkFacts {100, std::nullopt, std::nullopt, 5}, 0), std::nullopt);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
