#pragma once

// The bodies of the messages a host sends: what the client reads into its connection and what a host
// writes. Every decoder takes one frame's payload and gives the record only when every field is in
// bounds and no byte is left over; every encoder appends a body (framing is appendFrame's).

#include "protocol/Builds.h"
#include "protocol/ID128.h"
#include "protocol/Welcome.h"
#include "workspace/PaneFacts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// The frame kinds a host sends.
namespace HostKind {
inline constexpr std::uint8_t accept = 1;
inline constexpr std::uint8_t welcome = 2;
inline constexpr std::uint8_t probeAnswer = 6;
inline constexpr std::uint8_t notice = 7;
inline constexpr std::uint8_t closing = 8;
inline constexpr std::uint8_t resultPiece = 12;
inline constexpr std::uint8_t bulk = 14;
inline constexpr std::uint8_t structure = 15;
inline constexpr std::uint8_t listed = 16;
inline constexpr std::uint8_t sequence = 17;
inline constexpr std::uint8_t bind = 19;
inline constexpr std::uint8_t picture = 32;
inline constexpr std::uint8_t update = 33;
inline constexpr std::uint8_t receipt = 37;
inline constexpr std::uint8_t pasteAck = 40;
inline constexpr std::uint8_t facts = 41;
inline constexpr std::uint8_t ended = 42;
inline constexpr std::uint8_t history = 43;
inline constexpr std::uint8_t effect = 48;
inline constexpr std::uint8_t clipboardRequest = 49;
} // namespace HostKind

namespace AcceptFlag {
inline constexpr std::uint8_t pastes = 1u << 0;
inline constexpr std::uint8_t calls = 1u << 1;
} // namespace AcceptFlag

struct AcceptMessage {
    std::uint32_t role = 0;
    std::uint8_t flags = 0;
    std::uint8_t faceMode = 0;
    std::uint32_t pastePieceLimit = 0;
    std::uint32_t pasteByteLimit = 0;
    std::uint32_t pasteWindow = 0;
    std::vector<std::uint32_t> stallThresholds; // at most 8

    friend bool operator==(const AcceptMessage&, const AcceptMessage&) = default;
};

inline constexpr std::size_t maxWelcomePanes = 1024;
inline constexpr std::size_t maxListedPanes = 1024;

struct WelcomeMessage {
    Welcome welcome;
    ID128 attachment;
    ID128 client;
};

struct ProbeAnswer {
    std::uint64_t value = 0; // the probe's own value, sent back
};

struct ClosingMessage {
    std::uint8_t reason = 0;
    std::optional<PeerBuild> build; // known when present
    std::string secondText;
};

struct ResultPiece {
    std::uint32_t id = 0;
    bool last = false;
    std::span<const std::uint8_t> bytes;
};

struct BulkPiece {
    std::uint32_t transfer = 0;
    std::uint32_t index = 0;
    bool last = false;
    std::span<const std::uint8_t> bytes;
};

struct StructureMessage {
    std::uint32_t workspace = 0;
    std::uint64_t revision = 0;
    std::uint32_t transfer = 0;
};

struct SequenceMessage {
    std::uint64_t sequence = 0;
    bool urgent = false;
};

struct BindMessage {
    ID128 hostPane;
    std::uint64_t historyBase = 0;
};

struct PictureMessage {
    std::uint64_t picture = 0;
    std::uint32_t transfer = 0;
};

// An update's head; the changes after it are read against the replica it applies to.
struct UpdateHead {
    std::uint64_t picture = 0;
    std::uint64_t basePicture = 0;
    std::span<const std::uint8_t> changes;
};

inline constexpr std::size_t maxReceiptDiscards = 1024;

struct ReceiptMessage {
    std::uint64_t written = 0;
    std::uint64_t second = 0;
    std::vector<std::uint64_t> discarded; // rising

    friend bool operator==(const ReceiptMessage&, const ReceiptMessage&) = default;
};

struct PasteAckMessage {
    std::uint64_t paste = 0;
    std::uint64_t acknowledged = 0; // bytes the host wrote of it
};

inline constexpr std::size_t maxEndedText = 1024;

// The host ended the pane; the text says how.
struct EndedMessage {
    std::string text;
};

namespace HistoryFlag {
inline constexpr std::uint8_t wrapped = 1u << 0; // the line continues on the next one
} // namespace HistoryFlag

struct HistoryPiece {
    std::uint64_t index = 0;
    std::uint8_t flag = 0;
    std::span<const std::uint8_t> record;
};

// A pane's facts field by field in record order; the reader checks every text and count against the
// record's limits and fails on any fault.
void writePaneFacts(WireWriter& writer, const PaneFacts& facts);
bool readPaneFacts(WireReader& reader, PaneFacts& facts);

// A pane's status records: their number, then each record; the reader refuses a record the writer's
// bounds would have dropped.
void writeStatusRecords(WireWriter& writer, const StatusRecords& records);
bool readStatusRecords(WireReader& reader, StatusRecords& records);

struct ListedMessage {
    ID128 pane;
    std::optional<PaneFacts> facts;
    std::optional<StatusRecords> status;
};

void encode(std::vector<std::uint8_t>& out, const ListedMessage& message);
std::optional<ListedMessage> decodeListed(std::span<const std::uint8_t> body);
std::optional<PaneFacts> decodePaneFacts(std::span<const std::uint8_t> body);
void encode(std::vector<std::uint8_t>& out, const AcceptMessage& message);
void encode(std::vector<std::uint8_t>& out, const WelcomeMessage& message);
void encode(std::vector<std::uint8_t>& out, const ClosingMessage& message);
void encode(std::vector<std::uint8_t>& out, const StructureMessage& message);
void encode(std::vector<std::uint8_t>& out, const SequenceMessage& message);
void encode(std::vector<std::uint8_t>& out, const BindMessage& message);
void encode(std::vector<std::uint8_t>& out, const PictureMessage& message);
void encode(std::vector<std::uint8_t>& out, const ReceiptMessage& message);
void encode(std::vector<std::uint8_t>& out, const PasteAckMessage& message);
void encodeResultPiece(std::vector<std::uint8_t>& out, std::uint32_t id, bool last, std::span<const std::uint8_t> bytes);
void encodeBulkPiece(std::vector<std::uint8_t>& out, const BulkPiece& piece);
void encodeUpdateHead(std::vector<std::uint8_t>& out, std::uint64_t picture, std::uint64_t basePicture);
void encodeEnded(std::vector<std::uint8_t>& out, std::string_view text);
void encodeHistoryPiece(std::vector<std::uint8_t>& out, const HistoryPiece& piece);

std::optional<AcceptMessage> decodeAccept(std::span<const std::uint8_t> body);
std::optional<WelcomeMessage> decodeWelcome(std::span<const std::uint8_t> body);
std::optional<std::uint64_t> decodeProbeAnswer(std::span<const std::uint8_t> body);
std::optional<ClosingMessage> decodeClosing(std::span<const std::uint8_t> body);
std::optional<ResultPiece> decodeResultPiece(std::span<const std::uint8_t> body);
std::optional<BulkPiece> decodeBulkPiece(std::span<const std::uint8_t> body);
std::optional<StructureMessage> decodeStructure(std::span<const std::uint8_t> body);
std::optional<SequenceMessage> decodeSequence(std::span<const std::uint8_t> body);
std::optional<BindMessage> decodeBind(std::span<const std::uint8_t> body);
std::optional<PictureMessage> decodePicture(std::span<const std::uint8_t> body);
std::optional<UpdateHead> decodeUpdateHead(std::span<const std::uint8_t> body);
std::optional<ReceiptMessage> decodeReceipt(std::span<const std::uint8_t> body);
std::optional<PasteAckMessage> decodePasteAck(std::span<const std::uint8_t> body);
std::optional<std::string> decodeEnded(std::span<const std::uint8_t> body);
std::optional<HistoryPiece> decodeHistoryPiece(std::span<const std::uint8_t> body);

// An effect packet of a pane, with the bulk transfer that carries its payload (0: it carries none).
struct EffectMessage {
    std::span<const std::uint8_t> packet;
    std::uint32_t transfer = 0;
};

inline constexpr std::size_t maxWantedClipboardTypes = 32;
inline constexpr std::size_t maxClipboardTypeText = 255;
inline constexpr std::uint8_t clipboardSelectorCount = 12;

// The host asks for the client's clipboard (or another selection, by the selector a clipboard effect
// uses): the answer goes back as bulk transfer `transfer`, whose last chunk carries `tag`, and holds the
// wanted types, most wanted first (none: plain text).
struct ClipboardRequestMessage {
    std::uint32_t transfer = 0; // not 0
    std::array<std::uint8_t, 32> tag {};
    std::uint8_t selector = 0;
    std::vector<std::string> types;

    friend bool operator==(const ClipboardRequestMessage&, const ClipboardRequestMessage&) = default;
};

void encode(std::vector<std::uint8_t>& out, const EffectMessage& message);
void encode(std::vector<std::uint8_t>& out, const ClipboardRequestMessage& message);
std::optional<EffectMessage> decodeEffectMessage(std::span<const std::uint8_t> body);
std::optional<ClipboardRequestMessage> decodeClipboardRequest(std::span<const std::uint8_t> body);

} // namespace Halcyrune::Protocol::Sync
