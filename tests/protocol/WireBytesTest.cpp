// The bytes of every Sync message kind, pinned: peers and stored sessions read them, so a change to a
// message's field list must show here. Every sample sets each field to a value of its own, so that a
// field dropped or moved on either side changes the bytes or fails the read back.

#include "ProtocolFixtures.h"
#include "osc/TextSizing.h"
#include "protocol/HostImageMessages.h"
#include "protocol/HostMessages.h"
#include "protocol/Input.h"
#include "protocol/MessageKinds.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

// One pinned message: body is what the encoder produces now and hex is what it must produce. kind
// links the case to its row of the kind table, and name shows up in failures.
struct WireCase {
    const char* name;
    std::uint8_t kind;
    Bytes body;
    std::string hex;
};

// The kind comes from the record's type, so kind and body cannot disagree. Messages written by
// encoding functions of their own are listed in hostCases with braces instead.
template<typename Record>
WireCase wireCase(const char* name, const Record& record, std::string hex)
{
    return {name, kindOf<Record>(), encoded(record), std::move(hex)};
}

// The 64-bit FNV-1a of a body, for the one body too long to spell out.
std::uint64_t fnvOf(std::span<const std::uint8_t> bytes)
{
    // The XOR comes before the multiplication, which is meant to wrap modulo 2^64. An empty body
    // would give the start value itself.
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x100000001B3u;
    return hash;
}

// countingBytes<32>(0x80) gives 0x80 to 0x9F; the cast wraps a value past 0xFF back to 0. Bytes
// that differ from their neighbours show a swap, which equal bytes would hide.
template<std::size_t N>
std::array<std::uint8_t, N> countingBytes(std::uint8_t first)
{
    std::array<std::uint8_t, N> bytes {};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Several numbers wider than a byte have different bytes, so their order shows: revision
// 0x01020304 appears as 04 03 02 01. Some signed fields are negative and come out zigzag coded, -5
// as 09 and -17 as 21 in hex. The same record serves the "pane facts" and "listed" cases, so a
// change here moves both.
PaneFacts samplePaneFacts()
{
    return {
        .revision = 0x01020304,
        .title = "T",
        .directory = "D",
        .homeDirectory = "H",
        .fourthText = "F",
        .processName = "P",
        .processCommandLine = "C",
        .shellCommand = "S",
        .deviceName = "V",
        .hostName = "N",
        .rows = 0x1112,
        .columns = 0x1314,
        .exit = {1, 2, 3, -5},
        .foreground = {0x21222324, "g", 6},
        .foregroundFlag = 7,
        .prompt = 8,
        .progressState = 9,
        .progressPercent = 10,
        .tabStatus = IndicatorFacts {11, 12, 13, "i"},
        .tabColor = std::array<std::uint8_t, 3> {14, 15, 16},
        .badge = "b",
        .userVariables = {{"n", "v"}},
        .lastExitStatus = -17,
        .cellWidth = 18,
        .cellHeight = -19,
        .textAreaWidth = 20,
        .textAreaHeight = 21,
        .geometry = {GeometryOwner {22, 23}, 24, 25, std::array<std::uint64_t, 2> {26, 27}},
        .activityStamps = {28, 29},
        .further = 30,
        .remote = 1,
        .attention = {1, 1, "a", "y"},
    };
}

// In the images case the number is given both as the entry's key and as imageId, yet it stands
// once in the placement's bytes. 0x91 and 0x81 are above 127 and take two varint bytes each, 91 01
// and 81 01. Row -3 and z -14 are zigzag coded as 05 and 1B.
Image::TerminalImagePlacement samplePlacement(std::uint32_t number)
{
    return {.used = 1, .imageId = number, .placementId = 0x81, .hasPlacementId = 1, .column = 2, .row = -3,
            .columns = 4, .rows = 5, .offsetX = 6, .offsetY = 7, .cropX = 8, .cropY = 9, .cropWidth = 10,
            .cropHeight = 11, .pixelWidth = 12, .pixelHeight = 13, .z = -14, .cursorPolicy = 1, .screen = 1};
}

Facts sampleFacts()
{
    Facts facts {{1, 2, 3, 4, 5, 6}, 0x07080910, 11, 12, 1, true, {}, {}};
    facts.palette.seedDefaults();
    facts.palette.colors[3] = {0x1234, 0x5678, 0x9ABC};
    // Copied after colour 3 has changed, so both palettes hold that change and differ in colour 4
    // alone. The pinned body lists just colour 4 for the second palette, which means it is written
    // as its difference from the first. Copying before colour 3 was set would change the bytes.
    facts.secondPalette = facts.palette;
    facts.secondPalette.colors[4] = {0x0102, 0x0304, 0x0506};
    return facts;
}

std::vector<WireCase> hostCases()
{
    static const Bytes payload {0xA1, 0xA2};
    // The first pane carries a flag and a value, the second neither. The missing value is still
    // written, as eight zero bytes, so the entries keep one width.
    const WelcomeMessage welcome {
        {{1, 2}, ID128 {3, 4}, {{{5, 6}, welcomePaneEnded, 7}, {{8, 9}, 0, std::nullopt}}}, {10, 11}, {12, 13}};
    const StatusRecord status {"id", "ap", "ti", "me", OSC::ProgramState::working, OSC::BlockedKind::none, 50};
    // Filled below by the functions that write such messages. They must be complete before the
    // list at the end copies them into its cases.
    Bytes result, bulk, update, ended, history, facts, probeAnswer;
    MessageBody<ProbeAnswer>::encode(probeAnswer, {0x46});
    encodeResultPiece(result, 0x41, true, payload);
    encodeBulkPiece(bulk, {0x42, 3, true, payload});
    encodeUpdateHead(update, 0x44, 0x43);
    encodeEnded(ended, "bye");
    encodeHistoryPiece(history, {0x45, HistoryFlag::wrapped, payload});
    // The pane facts are written through a bare WireWriter into the buffer it points to. The
    // listed case contains the same bytes after its 16-byte identity.
    WireWriter writer {&facts};
    writePaneFacts(writer, samplePaneFacts());
    return {
        wireCase("accept",
            AcceptMessage {0x51, AcceptFlag::pastes | AcceptFlag::calls, 2, 0x52, 0x53, 0x54, {0x55, 0x56}},
            "51 00 00 00 03 02 52 00 00 00 53 00 00 00 54 00 00 00 02 55 00 00 00 56 00 00 00"),
        wireCase("welcome", welcome,
            "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 "
            "00 0A 00 00 00 00 00 00 00 0B 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 0D 00 00 00 00 00 00 "
            "00 02 05 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 02 07 00 00 00 00 00 00 00 08 00 00 00 00 "
            "00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
        {"probe answer", kindOf<ProbeAnswer>(), probeAnswer, "46 00 00 00 00 00 00 00"},
        wireCase("closing", ClosingMessage {3, PeerBuild {true, 0x0102, "1.2"}, "sx"},
            "03 01 02 01 03 31 2E 32 02 73 78"),
        {"result piece", kindOf<ResultPiece>(), result, "41 00 00 00 01 A1 A2"},
        {"bulk", kindOf<BulkPiece>(), bulk, "42 00 00 00 03 00 00 00 01 A1 A2"},
        wireCase("structure", StructureMessage {0x61, 0x62, 0x63}, "61 00 00 00 62 00 00 00 00 00 00 00 63 00 00 00"),
        wireCase("listed", ListedMessage {{0x64, 0x65}, samplePaneFacts(), StatusRecords {0x31, {status}}},
            "64 00 00 00 00 00 00 00 65 00 00 00 00 00 00 00 01 04 03 02 01 01 54 01 44 01 48 01 46 01 50 01 "
            "43 01 53 01 56 01 4E 12 11 14 13 01 02 03 09 24 23 22 21 01 67 0C 07 08 09 0A 01 0B 0C 0D 01 69 "
            "01 0E 0F 10 01 62 01 01 6E 01 76 01 21 24 25 28 2A 01 16 00 00 00 00 00 00 00 17 00 00 00 00 00 "
            "00 00 18 19 01 1A 00 00 00 00 00 00 00 1B 00 00 00 00 00 00 00 1C 00 00 00 00 00 00 00 1D 00 00 "
            "00 00 00 00 00 1E 00 00 00 00 00 00 00 01 01 01 01 61 01 79 01 31 01 02 69 64 02 61 70 02 74 69 "
            "02 6D 65 02 00 64"),
        wireCase("sequence", SequenceMessage {0x66, true}, "66 00 00 00 00 00 00 00 01"),
        wireCase("bind", BindMessage {{0x67, 0x68}, 0x69},
            "67 00 00 00 00 00 00 00 68 00 00 00 00 00 00 00 69 00 00 00 00 00 00 00"),
        wireCase("picture", PictureMessage {0x6A, 0x6B}, "6A 00 00 00 00 00 00 00 6B 00 00 00"),
        {"update", kindOf<UpdateHead>(), update, "44 00 00 00 00 00 00 00 43 00 00 00 00 00 00 00"},
        wireCase("receipt", ReceiptMessage {0x71, 0x72, {0x73, 0x74}},
            "71 00 00 00 00 00 00 00 72 00 00 00 00 00 00 00 02 73 00 00 00 00 00 00 00 74 00 00 00 00 00 00 "
            "00"),
        wireCase("paste ack", PasteAckMessage {0x75, 0x76}, "75 00 00 00 00 00 00 00 76 00 00 00 00 00 00 00"),
        {"pane facts", kindOf<PaneFacts>(), facts,
            "04 03 02 01 01 54 01 44 01 48 01 46 01 50 01 43 01 53 01 56 01 4E 12 11 14 13 01 02 03 09 24 23 "
            "22 21 01 67 0C 07 08 09 0A 01 0B 0C 0D 01 69 01 0E 0F 10 01 62 01 01 6E 01 76 01 21 24 25 28 2A "
            "01 16 00 00 00 00 00 00 00 17 00 00 00 00 00 00 00 18 19 01 1A 00 00 00 00 00 00 00 1B 00 00 00 "
            "00 00 00 00 1C 00 00 00 00 00 00 00 1D 00 00 00 00 00 00 00 1E 00 00 00 00 00 00 00 01 01 01 01 "
            "61 01 79"},
        {"ended", kindOf<EndedMessage>(), ended, "03 62 79 65"},
        {"history", kindOf<HistoryPiece>(), history, "45 00 00 00 00 00 00 00 01 A1 A2"},
        wireCase("effect", EffectMessage {payload, 0x77}, "02 A1 A2 77 00 00 00"),
        wireCase("clipboard request", ClipboardRequestMessage {0x78, countingBytes<32>(0x80), 3, {"text/plain", "a"}},
                 "78 00 00 00 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 93 94 95 96 97 98 99 9A 9B "
                 "9C 9D 9E 9F 03 02 0A 74 65 78 74 2F 70 6C 61 69 6E 01 61"),
        wireCase("images", ImagesMessage {{{0x91, {0x92, 0x93, 32, 300, 2}}}, {{0x91, samplePlacement(0x91)}}},
                 "01 91 01 92 00 00 00 00 00 00 00 93 00 00 00 00 00 00 00 20 AC 02 02 01 91 01 81 01 01 02 05 04 "
                 "05 06 07 08 09 0A 0B 0C 0D 1B 01 01"),
        wireCase("image data", ImageDataMessage {{0x94, 0x95, 24, 3, 200}, 0x96, ImageDataCompression::zlib},
                 "94 00 00 00 00 00 00 00 95 00 00 00 00 00 00 00 18 03 C8 01 96 01 01"),
        wireCase("sample", SampleMessage {7, {0x97, 0x98, countingBytes<32>(0x40)}, 0x99},
            "07 97 00 00 00 98 00 00 00 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 "
            "57 58 59 5A 5B 5C 5D 5E 5F 99 01"),
    };
}

std::vector<WireCase> clientCases()
{
    // A last chunk carries its 32 tag bytes and an optional number after the data, here 01 22 00
    // 00 00. The chunk that is not last ends right after its data, which is why this kind has two
    // cases.
    const BulkChunk last {0x21, 2, true, {0xB1, 0xB2}, countingBytes<32>(0x60), 0x22};
    const Bye bye {ByeReason::hostUpdating, "gone", ByeTrailer {{true, 0x0203, "4.5"}, "zz"}};
    return {
        wireCase("client facts", sampleFacts(),
            "01 00 02 00 03 00 04 00 05 00 06 00 10 09 08 07 0B 0C 01 01 01 03 34 12 78 56 BC 9A C0 C0 C0 C0 "
            "C0 C0 10 10 10 10 14 14 C0 C0 C0 C0 C0 C0 00 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 "
            "C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 00 00 00 00 00 01 04 02 01 04 03 06 05 C0 C0 C0 C0 C0 C0 "
            "10 10 10 10 14 14 C0 C0 C0 C0 C0 C0 00 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 "
            "C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 00 00 00 00 00"),
        wireCase("ack", Ack {0x31, 0x32, 0x33, {{300, {0x34, 0x35, 0x36}}, {1, {7, 8, 9}}}},
            "31 00 00 00 00 00 00 00 32 00 00 00 33 00 00 00 00 00 00 00 02 AC 02 34 00 00 00 00 00 00 00 35 "
            "00 00 00 00 00 00 00 36 00 00 00 00 00 00 00 01 07 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 "
            "09 00 00 00 00 00 00 00"),
        wireCase("probe", Probe {0x37}, "37 00 00 00 00 00 00 00"),
        wireCase("bulk chunk, last", last,
            "21 00 00 00 02 00 00 00 01 02 B1 B2 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 "
            "74 75 76 77 78 79 7A 7B 7C 7D 7E 7F 01 22 00 00 00"),
        wireCase("bulk chunk, not last", BulkChunk {0x23, 1, false, {0xB3}, {}, std::nullopt},
            "23 00 00 00 01 00 00 00 00 01 B3"),
        wireCase("bye", bye, "0A 04 67 6F 6E 65 01 03 02 03 34 2E 35 02 7A 7A"),
        wireCase("resync", Resync {ResyncReason {2}, 0x41, {0x42, 0x43}},
            "02 41 00 00 00 00 00 00 00 02 42 00 00 00 00 00 00 00 43 00 00 00 00 00 00 00"),
        wireCase("view", View {ViewState::live}, "00"),
        wireCase("image want", ImageWant {{0x44, 0x45}}, "44 00 00 00 00 00 00 00 45 00 00 00 00 00 00 00"),
        wireCase("keys", Keys {0x51, {{0x52, 0x53, 1, "k", {0x54, 0x55, 0x56}, 2}, {0x57, 0, 0, {}, {}, 0}}},
            "51 00 00 00 00 00 00 00 02 52 00 00 00 53 00 01 01 6B 54 00 00 00 55 00 00 00 56 00 00 00 02 57 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
        wireCase("pointer", Pointer {0x61, {{1, 2, {0x62, 0x63, 0x64, 0x65, 0x66}}}},
            "61 00 00 00 00 00 00 00 01 01 02 62 00 63 00 64 00 65 00 66 00"),
        wireCase("raw", Raw {0x71, {0x72, 0x73}}, "71 00 00 00 00 00 00 00 02 72 73"),
        wireCase("paste", Paste {0x74, 0x75, true, "pp"},
            "74 00 00 00 00 00 00 00 75 00 00 00 00 00 00 00 01 02 70 70"),
        wireCase("paste abort", PasteAbort {0x76}, "76 00 00 00 00 00 00 00"),
        wireCase("focus", Focus {true}, "01"),
    };
}

// EXPECT lets the loop go on after a mismatch, so one run names each case that changed.
TEST(WireBytes, EveryHostMessageKind)
{
    for (const WireCase& c : hostCases())
        EXPECT_EQ(hexOf(c.body), c.hex) << c.name;
}

TEST(WireBytes, EveryClientMessageKind)
{
    for (const WireCase& c : clientCases())
        EXPECT_EQ(hexOf(c.body), c.hex) << c.name;
}

// Every record of the kind table has a pinned body, and reads it back through its own field list.
TEST(WireBytes, EveryKindReadsBackItsBody)
{
    std::vector<WireCase> cases = hostCases();
    // The temporary vector lives until the loop ends, so its elements can be moved out.
    for (WireCase& c : clientCases())
        cases.push_back(std::move(c));
    std::size_t rows = 0;
    // The lambda runs once per table row, with the row as its template argument. A return, also
    // the one inside a failed ASSERT, ends that row and not the test, so the remaining rows still
    // run.
    MessageKinds::forEach([&]<typename Row>() {
        using Record = typename Row::Type;
        // Counted before the skip below, so that the total covers the kind left to its own test.
        ++rows;
        if constexpr (std::is_same_v<Record, ProportionalFaceFacts>)
            return; // its own test below
        // find takes the first case of a kind, so for bulk chunks it is the last chunk, with tag
        // and number, that is read back. Its sibling is checked by its bytes in
        // EveryClientMessageKind.
        const auto found = std::ranges::find(cases, Row::kind, &WireCase::kind);
        ASSERT_NE(found, cases.end()) << "kind " << int(Row::kind) << " has a pinned body";
        SCOPED_TRACE(found->name);
        const std::optional<Record> read = MessageBody<Record>::decode(found->body);
        ASSERT_TRUE(read);
        // The comparison is between bytes, so Record needs no equality operator; a field that
        // decode fills with another value shows up when it is written again.
        Bytes again;
        MessageBody<Record>::encode(again, *read);
        EXPECT_EQ(hexOf(again), found->hex);
        // The pieces end in bytes taken whole; every other body refuses a byte left over.
        constexpr bool endsInBytes = std::is_same_v<Record, ResultPiece> || std::is_same_v<Record, BulkPiece>
                                  || std::is_same_v<Record, UpdateHead> || std::is_same_v<Record, HistoryPiece>;
        // One byte more is payload to the four pieces, so they still decode. For the others it
        // must make decode return nothing, which shows that they check for the end of the body.
        EXPECT_EQ(MessageBody<Record>::decode(joined({found->body, {0xEE}})).has_value(), endsInBytes);
    });
    EXPECT_EQ(rows, MessageKinds::kinds.size());
    // The counts match because two exceptions cancel out: ProportionalFaceFacts has a row but no
    // case, and bulk chunks have one row but two cases. That makes 22 host and 15 client cases for
    // 37 rows, and a new kind needs a case of its own.
    EXPECT_EQ(rows, cases.size()) << "one pinned body per kind, and the last bulk chunk's sibling";
}

TEST(WireBytes, ProportionalFaceFacts)
{
    // Kept on the heap, as the record is a large one: its body alone takes 12876 bytes.
    auto faces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>();
    faces->cellAdvance = 0x0A0B0C0D;
    faces->meanLetterAdvance = {1, 2, 3, 4};
    // Values sit inside the arrays and in their last places, so an array cut short or a table
    // written out of order alters the bytes and with them the hash.
    faces->advances[1][5] = 0x0102;
    faces->advances[3].back() = 0x0304;
    faces->variantCellSixteenths[2][7] = 9;
    faces->variantCellSixteenths[0].back() = 10;
    const Bytes body = encoded(*faces);
    EXPECT_EQ(body.size(), 12876u);
    // The hash stands in for the hex text. A mismatch tells that bytes changed but not which, so
    // the size above is the first thing to compare.
    EXPECT_EQ(fnvOf(body), 12265378258282440636u);
    const auto read = MessageBody<ProportionalFaceFacts>::decode(body);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == *faces);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
