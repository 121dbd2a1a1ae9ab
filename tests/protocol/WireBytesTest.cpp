// The bytes of every Sync message kind, pinned: peers and stored sessions read
// them, so a change to a message's field list must show here. Every sample sets
// each field to a value of its own, so that a field dropped or moved on either
// side changes the bytes or fails the read back.

#include "ProtocolFixtures.h"
#include "osc/TextSizing.h"
#include "protocol/HostImageMessages.h"
#include "protocol/HostMessages.h"
#include "protocol/Input.h"
#include "protocol/MessageKinds.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Halcyrune::ProtocolTest {
namespace {

using namespace Protocol::Sync;

// Encodes what a decoder read back; none when it refused the body.
using ReadBack =
    std::function<std::optional<Bytes>(std::span<const std::uint8_t>)>;

struct WireCase {
  const char *name;
  Bytes body;
  std::string hex;
  ReadBack readBack; // empty: no decoder of this kind
};

template <typename Decode> ReadBack readBackWith(Decode decode) {
  return [decode](std::span<const std::uint8_t> body) -> std::optional<Bytes> {
    const auto read = decode(body);
    if (!read)
      return std::nullopt;
    return encoded(*read);
  };
}

// The 64-bit FNV-1a of a body, for the one body too long to spell out.
std::uint64_t fnvOf(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const std::uint8_t byte : bytes)
    hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}

PaneFacts samplePaneFacts() {
  PaneFacts facts;
  facts.revision = 0x01020304;
  facts.title = "T";
  facts.directory = "D";
  facts.homeDirectory = "H";
  facts.fourthText = "F";
  facts.processName = "P";
  facts.processCommandLine = "C";
  facts.shellCommand = "S";
  facts.deviceName = "V";
  facts.hostName = "N";
  facts.rows = 0x1112;
  facts.columns = 0x1314;
  facts.exit = {1, 2, 3, -5};
  facts.foreground = {0x21222324, "g", 6};
  facts.foregroundFlag = 7;
  facts.prompt = 8;
  facts.progressState = 9;
  facts.progressPercent = 10;
  facts.tabStatus = IndicatorFacts{11, 12, 13, "i"};
  facts.tabColor = std::array<std::uint8_t, 3>{14, 15, 16};
  facts.badge = "b";
  facts.userVariables = {{"n", "v"}};
  facts.lastExitStatus = -17;
  facts.cellWidth = 18;
  facts.cellHeight = -19;
  facts.textAreaWidth = 20;
  facts.textAreaHeight = 21;
  facts.geometry = {GeometryOwner{22, 23}, 24, 25,
                    std::array<std::uint64_t, 2>{26, 27}};
  facts.activityStamps = {28, 29};
  facts.further = 30;
  facts.remote = 1;
  facts.attention = {1, 1, "a", "y"};
  return facts;
}

StatusRecords sampleStatus() {
  StatusRecords status;
  status.number = 0x31;
  status.records.push_back({"id", "ap", "ti", "me", OSC::ProgramState::working,
                            OSC::BlockedKind::none, 50});
  return status;
}

Image::TerminalImagePlacement samplePlacement(std::uint32_t number) {
  Image::TerminalImagePlacement p;
  p.used = 1;
  p.imageId = number;
  p.placementId = 0x81;
  p.hasPlacementId = 1;
  p.column = 2;
  p.row = -3;
  p.columns = 4;
  p.rows = 5;
  p.offsetX = 6;
  p.offsetY = 7;
  p.cropX = 8;
  p.cropY = 9;
  p.cropWidth = 10;
  p.cropHeight = 11;
  p.pixelWidth = 12;
  p.pixelHeight = 13;
  p.z = -14;
  p.cursorPolicy = 1;
  p.screen = 1;
  return p;
}

template <std::size_t N>
std::array<std::uint8_t, N> countingBytes(std::uint8_t first) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i)
    bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

template <typename Message>
WireCase hostCase(const char *name, const Message &message, std::string hex,
                  ReadBack readBack) {
  return {name, encoded(message), std::move(hex), std::move(readBack)};
}

std::vector<WireCase> hostCases() {
  static const Bytes payload{0xA1, 0xA2};
  WelcomeMessage welcome;
  welcome.welcome = {
      {1, 2},
      ID128{3, 4},
      {{{5, 6}, welcomePaneEnded, 7}, {{8, 9}, 0, std::nullopt}}};
  welcome.attachment = {10, 11};
  welcome.client = {12, 13};
  Bytes result, bulk, update, ended, history, probeAnswer;
  encodeResultPiece(result, 0x41, true, payload);
  encodeBulkPiece(bulk, {0x42, 3, true, payload});
  encodeUpdateHead(update, 0x44, 0x43);
  encodeEnded(ended, "bye");
  encodeHistoryPiece(history, {0x45, HistoryFlag::wrapped, payload});
  encode(probeAnswer, Probe{0x46});
  return {
      hostCase("accept",
               AcceptMessage{0x51,
                             AcceptFlag::pastes | AcceptFlag::calls,
                             2,
                             0x52,
                             0x53,
                             0x54,
                             {0x55, 0x56}},
               "51 00 00 00 03 02 52 00 00 00 53 00 00 00 54 00 00 00 02 55 00 "
               "00 00 56 00 00 00",
               readBackWith(decodeAccept)),
      hostCase("welcome", welcome,
               "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 03 00 00 00 "
               "00 00 00 "
               "00 04 00 00 00 00 00 00 00 0A 00 00 00 00 00 00 00 0B 00 00 00 "
               "00 00 00 "
               "00 0C 00 00 00 00 00 00 00 0D 00 00 00 00 00 00 00 02 05 00 00 "
               "00 00 00 "
               "00 00 06 00 00 00 00 00 00 00 02 07 00 00 00 00 00 00 00 08 00 "
               "00 00 00 "
               "00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
               readBackWith(decodeWelcome)),
      {"probe answer", probeAnswer, "46 00 00 00 00 00 00 00",
       readBackWith([](auto body) -> std::optional<Probe> {
         const auto value = decodeProbeAnswer(body);
         return value ? std::optional(Probe{*value}) : std::nullopt;
       })},
      hostCase("closing",
               ClosingMessage{3, PeerBuild{true, 0x0102, "1.2"}, "sx"},
               "03 01 02 01 03 31 2E 32 02 73 78", readBackWith(decodeClosing)),
      {"result piece", result, "41 00 00 00 01 A1 A2",
       [](auto body) -> std::optional<Bytes> {
         const auto read = decodeResultPiece(body);
         if (!read)
           return std::nullopt;
         Bytes out;
         encodeResultPiece(out, read->id, read->last, read->bytes);
         return out;
       }},
      {"bulk", bulk, "42 00 00 00 03 00 00 00 01 A1 A2",
       [](auto body) -> std::optional<Bytes> {
         const auto read = decodeBulkPiece(body);
         if (!read)
           return std::nullopt;
         Bytes out;
         encodeBulkPiece(out, *read);
         return out;
       }},
      hostCase("structure", StructureMessage{0x61, 0x62, 0x63},
               "61 00 00 00 62 00 00 00 00 00 00 00 63 00 00 00",
               readBackWith(decodeStructure)),
      hostCase(
          "listed",
          ListedMessage{{0x64, 0x65}, samplePaneFacts(), sampleStatus()},
          "64 00 00 00 00 00 00 00 65 00 00 00 00 00 00 00 01 04 03 02 01 01 "
          "54 01 "
          "44 01 48 01 46 01 50 01 43 01 53 01 56 01 4E 12 11 14 13 01 02 03 "
          "09 24 "
          "23 22 21 01 67 0C 07 08 09 0A 01 0B 0C 0D 01 69 01 0E 0F 10 01 62 "
          "01 01 "
          "6E 01 76 01 21 24 25 28 2A 01 16 00 00 00 00 00 00 00 17 00 00 00 "
          "00 00 "
          "00 00 18 19 01 1A 00 00 00 00 00 00 00 1B 00 00 00 00 00 00 00 1C "
          "00 00 "
          "00 00 00 00 00 1D 00 00 00 00 00 00 00 1E 00 00 00 00 00 00 00 01 "
          "01 01 "
          "01 61 01 79 01 31 01 02 69 64 02 61 70 02 74 69 02 6D 65 02 00 64",
          readBackWith(decodeListed)),
      hostCase("sequence", SequenceMessage{0x66, true},
               "66 00 00 00 00 00 00 00 01", readBackWith(decodeSequence)),
      hostCase("bind", BindMessage{{0x67, 0x68}, 0x69},
               "67 00 00 00 00 00 00 00 68 00 00 00 00 00 00 00 69 00 00 00 00 "
               "00 00 00",
               readBackWith(decodeBind)),
      hostCase("picture", PictureMessage{0x6A, 0x6B},
               "6A 00 00 00 00 00 00 00 6B 00 00 00",
               readBackWith(decodePicture)),
      {"update", update, "44 00 00 00 00 00 00 00 43 00 00 00 00 00 00 00",
       [](auto body) -> std::optional<Bytes> {
         const auto read = decodeUpdateHead(body);
         if (!read)
           return std::nullopt;
         Bytes out;
         encodeUpdateHead(out, read->picture, read->basePicture);
         out.insert(out.end(), read->changes.begin(), read->changes.end());
         return out;
       }},
      hostCase("receipt", ReceiptMessage{0x71, 0x72, {0x73, 0x74}},
               "71 00 00 00 00 00 00 00 72 00 00 00 00 00 00 00 02 73 00 00 00 "
               "00 00 00 "
               "00 74 00 00 00 00 00 00 00",
               readBackWith(decodeReceipt)),
      hostCase("paste ack", PasteAckMessage{0x75, 0x76},
               "75 00 00 00 00 00 00 00 76 00 00 00 00 00 00 00",
               readBackWith(decodePasteAck)),
      {"pane facts",
       [] {
         Bytes out;
         WireWriter writer{&out};
         writePaneFacts(writer, samplePaneFacts());
         return out;
       }(),
       "04 03 02 01 01 54 01 44 01 48 01 46 01 50 01 43 01 53 01 56 01 4E 12 "
       "11 "
       "14 13 01 02 03 09 24 23 22 21 01 67 0C 07 08 09 0A 01 0B 0C 0D 01 69 "
       "01 "
       "0E 0F 10 01 62 01 01 6E 01 76 01 21 24 25 28 2A 01 16 00 00 00 00 00 "
       "00 "
       "00 17 00 00 00 00 00 00 00 18 19 01 1A 00 00 00 00 00 00 00 1B 00 00 "
       "00 "
       "00 00 00 00 1C 00 00 00 00 00 00 00 1D 00 00 00 00 00 00 00 1E 00 00 "
       "00 "
       "00 00 00 00 01 01 01 01 61 01 79",
       [](auto body) -> std::optional<Bytes> {
         const auto read = decodePaneFacts(body);
         if (!read)
           return std::nullopt;
         Bytes out;
         WireWriter writer{&out};
         writePaneFacts(writer, *read);
         return out;
       }},
      {"ended", ended, "03 62 79 65",
       [](auto body) -> std::optional<Bytes> {
         const auto read = decodeEnded(body);
         if (!read)
           return std::nullopt;
         Bytes out;
         encodeEnded(out, *read);
         return out;
       }},
      {"history", history, "45 00 00 00 00 00 00 00 01 A1 A2",
       [](auto body) -> std::optional<Bytes> {
         const auto read = decodeHistoryPiece(body);
         if (!read)
           return std::nullopt;
         Bytes out;
         encodeHistoryPiece(out, *read);
         return out;
       }},
      hostCase("effect", EffectMessage{payload, 0x77}, "02 A1 A2 77 00 00 00",
               readBackWith(decodeEffectMessage)),
      hostCase("clipboard request",
               ClipboardRequestMessage{
                   0x78, countingBytes<32>(0x80), 3, {"text/plain", "a"}},
               "78 00 00 00 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 "
               "91 92 93 "
               "94 95 96 97 98 99 9A 9B 9C 9D 9E 9F 03 02 0A 74 65 78 74 2F 70 "
               "6C 61 69 "
               "6E 01 61",
               readBackWith(decodeClipboardRequest)),
      hostCase("images",
               ImagesMessage{{{0x91, {0x92, 0x93, 32, 300, 2}}},
                             {{0x91, samplePlacement(0x91)}}},
               "01 91 01 92 00 00 00 00 00 00 00 93 00 00 00 00 00 00 00 20 AC "
               "02 02 01 "
               "91 01 81 01 01 02 05 04 05 06 07 08 09 0A 0B 0C 0D 1B 01 01",
               readBackWith(decodeImages)),
      hostCase("image data",
               ImageDataMessage{
                   {0x94, 0x95, 24, 3, 200}, 0x96, ImageDataCompression::zlib},
               "94 00 00 00 00 00 00 00 95 00 00 00 00 00 00 00 18 03 C8 01 96 "
               "01 01",
               readBackWith(decodeImageData)),
      hostCase("sample",
               SampleMessage{7, {0x97, 0x98, countingBytes<32>(0x40)}, 0x99},
               "07 97 00 00 00 98 00 00 00 40 41 42 43 44 45 46 47 48 49 4A 4B "
               "4C 4D 4E "
               "4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 99 01",
               readBackWith(decodeSample)),
  };
}

std::vector<WireCase> clientCases() {
  Facts facts;
  facts.screenValues = {1, 2, 3, 4, 5, 6};
  facts.screenWord = 0x07080910;
  facts.wideAckPacing = 11;
  facts.doubleAckPacing = 12;
  facts.screenFocus = 1;
  facts.palettesPresent = true;
  facts.palette.seedDefaults();
  facts.palette.colors[3] = {0x1234, 0x5678, 0x9ABC};
  facts.secondPalette = facts.palette;
  facts.secondPalette.colors[4] = {0x0102, 0x0304, 0x0506};
  BulkChunk last{0x21, 2, true, {0xB1, 0xB2}, countingBytes<32>(0x60), 0x22};
  BulkChunk middle{0x23, 1, false, {0xB3}, {}, std::nullopt};
  const auto bulkBack = readBackWith(decodeBulkChunk);
  return {
      {"client facts", encoded(facts),
       "01 00 02 00 03 00 04 00 05 00 06 00 10 09 08 07 0B 0C 01 01 01 03 34 "
       "12 "
       "78 56 BC 9A C0 C0 C0 C0 C0 C0 10 10 10 10 14 14 C0 C0 C0 C0 C0 C0 00 "
       "C0 "
       "C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 "
       "C0 "
       "C0 C0 C0 C0 C0 00 00 00 00 00 01 04 02 01 04 03 06 05 C0 C0 C0 C0 C0 "
       "C0 "
       "10 10 10 10 14 14 C0 C0 C0 C0 C0 C0 00 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 "
       "C0 "
       "C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 C0 00 00 00 00 "
       "00",
       readBackWith(decodeFacts)},
      {"ack",
       encoded(
           Ack{0x31, 0x32, 0x33, {{300, {0x34, 0x35, 0x36}}, {1, {7, 8, 9}}}}),
       "31 00 00 00 00 00 00 00 32 00 00 00 33 00 00 00 00 00 00 00 02 AC 02 "
       "34 "
       "00 00 00 00 00 00 00 35 00 00 00 00 00 00 00 36 00 00 00 00 00 00 00 "
       "01 "
       "07 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 09 00 00 00 00 00 00 "
       "00",
       {}},
      {"probe", encoded(Probe{0x37}), "37 00 00 00 00 00 00 00", {}},
      {"bulk chunk, last", encoded(last),
       "21 00 00 00 02 00 00 00 01 02 B1 B2 60 61 62 63 64 65 66 67 68 69 6A "
       "6B "
       "6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F 01 22 00 "
       "00 "
       "00",
       bulkBack},
      {"bulk chunk, not last", encoded(middle),
       "23 00 00 00 01 00 00 00 00 01 B3", bulkBack},
      {"bye",
       encoded(Bye{ByeReason::hostUpdating, "gone",
                   ByeTrailer{{true, 0x0203, "4.5"}, "zz"}}),
       "0A 04 67 6F 6E 65 01 03 02 03 34 2E 35 02 7A 7A",
       {}},
      {"resync",
       encoded(Resync{ResyncReason{2}, 0x41, {0x42, 0x43}}),
       "02 41 00 00 00 00 00 00 00 02 42 00 00 00 00 00 00 00 43 00 00 00 00 "
       "00 "
       "00 00",
       {}},
      {"view", encoded(View{ViewState::live}), "00", {}},
      {"image want",
       encoded(ImageWant{{0x44, 0x45}}),
       "44 00 00 00 00 00 00 00 45 00 00 00 00 00 00 00",
       {}},
      {"keys",
       encoded(Keys{0x51,
                    {{0x52, 0x53, 1, "k", {0x54, 0x55, 0x56}, 2},
                     {0x57, 0, 0, {}, {}, 0}}}),
       "51 00 00 00 00 00 00 00 02 52 00 00 00 53 00 01 01 6B 54 00 00 00 55 "
       "00 "
       "00 00 56 00 00 00 02 57 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 "
       "00 00 00 00",
       {}},
      {"pointer",
       encoded(Pointer{0x61, {{1, 2, {0x62, 0x63, 0x64, 0x65, 0x66}}}}),
       "61 00 00 00 00 00 00 00 01 01 02 62 00 63 00 64 00 65 00 66 00",
       {}},
      {"raw",
       encoded(Raw{0x71, {0x72, 0x73}}),
       "71 00 00 00 00 00 00 00 02 72 73",
       {}},
      {"paste",
       encoded(Paste{0x74, 0x75, true, "pp"}),
       "74 00 00 00 00 00 00 00 75 00 00 00 00 00 00 00 01 02 70 70",
       {}},
      {"paste abort", encoded(PasteAbort{0x76}), "76 00 00 00 00 00 00 00", {}},
      {"focus", encoded(Focus{true}), "01", {}},
  };
}

void checkCases(const std::vector<WireCase> &cases) {
  for (const WireCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hexOf(c.body), c.hex);
    if (!c.readBack)
      continue;
    EXPECT_EQ(c.readBack(c.body), c.body) << "decode(encode(x)) is x";
  }
}

TEST(WireBytes, EveryHostMessageKind) { checkCases(hostCases()); }

TEST(WireBytes, EveryClientMessageKind) { checkCases(clientCases()); }

TEST(WireBytes, ProportionalFaceFacts) {
  auto faces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>();
  faces->cellAdvance = 0x0A0B0C0D;
  faces->meanLetterAdvance = {1, 2, 3, 4};
  faces->advances[1][5] = 0x0102;
  faces->advances[3].back() = 0x0304;
  faces->variantCellSixteenths[2][7] = 9;
  faces->variantCellSixteenths[0].back() = 10;
  const Bytes body = encoded(*faces);
  EXPECT_EQ(body.size(), 12876u);
  EXPECT_EQ(fnvOf(body), 12265378258282440636u);
}

// Every record of the kind table reads back, through its own field list, the body it writes.
TEST(WireBytes, EveryKindReadsBackItsBody)
{
    std::vector<WireCase> cases = hostCases();
    for (WireCase& c : clientCases())
        cases.push_back(std::move(c));
    const auto bodyOf = [&](std::string_view name) -> const Bytes& {
        const auto found = std::ranges::find_if(cases, [&](const WireCase& c) { return c.name == name; });
        EXPECT_NE(found, cases.end()) << name;
        return found->body;
    };
    const std::vector<std::pair<std::uint8_t, std::string_view>> named {
        {kindOf<AcceptMessage>(), "accept"}, {kindOf<WelcomeMessage>(), "welcome"},
        {kindOf<Facts>(), "client facts"}, {kindOf<Ack>(), "ack"}, {kindOf<Probe>(), "probe"},
        {kindOf<ProbeAnswer>(), "probe answer"}, {kindOf<ClosingMessage>(), "closing"},
        {kindOf<BulkChunk>(), "bulk chunk, last"}, {kindOf<Bye>(), "bye"}, {kindOf<ResultPiece>(), "result piece"},
        {kindOf<BulkPiece>(), "bulk"}, {kindOf<StructureMessage>(), "structure"}, {kindOf<ListedMessage>(), "listed"},
        {kindOf<SequenceMessage>(), "sequence"}, {kindOf<BindMessage>(), "bind"}, {kindOf<PictureMessage>(), "picture"},
        {kindOf<UpdateHead>(), "update"}, {kindOf<Resync>(), "resync"}, {kindOf<View>(), "view"},
        {kindOf<ReceiptMessage>(), "receipt"}, {kindOf<PasteAckMessage>(), "paste ack"},
        {kindOf<PaneFacts>(), "pane facts"}, {kindOf<EndedMessage>(), "ended"}, {kindOf<HistoryPiece>(), "history"},
        {kindOf<EffectMessage>(), "effect"}, {kindOf<ClipboardRequestMessage>(), "clipboard request"},
        {kindOf<ImagesMessage>(), "images"}, {kindOf<ImageDataMessage>(), "image data"}, {kindOf<SampleMessage>(), "sample"},
        {kindOf<Keys>(), "keys"}, {kindOf<Pointer>(), "pointer"}, {kindOf<Paste>(), "paste"},
        {kindOf<PasteAbort>(), "paste abort"}, {kindOf<Raw>(), "raw"}, {kindOf<Focus>(), "focus"},
        {kindOf<ImageWant>(), "image want"},
    };
    std::size_t rows = 0;
    MessageKinds::forEach([&]<typename Row>() {
        using Record = typename Row::Type;
        ++rows;
        if constexpr (std::is_same_v<Record, OSC::TextSizing::ProportionalFaceFacts>)
            return; // its own test below
        const auto found = std::ranges::find(named, Row::kind, &std::pair<std::uint8_t, std::string_view>::first);
        ASSERT_NE(found, named.end()) << "kind " << int(Row::kind) << " has a sample";
        SCOPED_TRACE(found->second);
        const Bytes& body = bodyOf(found->second);
        const std::optional<Record> read = MessageBody<Record>::decode(body);
        ASSERT_TRUE(read);
        Bytes again;
        MessageBody<Record>::encode(again, *read);
        EXPECT_EQ(hexOf(again), hexOf(body));
        // The pieces end in bytes taken whole; every other body refuses a byte left over.
        constexpr bool endsInBytes = std::is_same_v<Record, ResultPiece> || std::is_same_v<Record, BulkPiece>
                                  || std::is_same_v<Record, UpdateHead> || std::is_same_v<Record, HistoryPiece>;
        EXPECT_EQ(MessageBody<Record>::decode(joined({body, {0xEE}})).has_value(), endsInBytes);
    });
    EXPECT_EQ(rows, named.size() + 1);
}

} // namespace
} // namespace Halcyrune::ProtocolTest
