/*
 * Defines how the host's messages are laid out on the wire and checked when read. One field
 * template per message lists the fields in order with their bounds, and both the writer and the
 * reader run it, so a change in a template changes encoding and decoding together. The public
 * functions are thin wrappers that pass a whole body through those templates. Pane facts and
 * status records can also be written to or read from a writer or reader already in use, so that
 * they can sit inside a larger record.
 */
#include "protocol/HostMessages.h"

#include "protocol/WireFields.h"

#include <algorithm>
#include <functional>

namespace Halcyrune::Protocol::Sync {

namespace HostMessagesDetail {

constexpr std::size_t maxStallThresholds = 8;
constexpr std::size_t maxVersionText = 64;
constexpr std::size_t maxSecondText = 255;
constexpr std::size_t statusTextBytes = 4096;

// Holds when the numbers start above 0 and strictly increase, which rules out zeros and repeats.
// The search looks for a neighbour pair whose first is not smaller: 1, 3, 4 has none and passes,
// 1, 3, 3 fails, and an empty list passes.
bool risingFromOne(const std::vector<std::uint64_t>& numbers)
{
    return (numbers.empty() || numbers.front() != 0)
        && std::ranges::adjacent_find(numbers, std::greater_equal {}) == numbers.end();
}

} // namespace HostMessagesDetail

// Each text has its own byte limit. The order of the calls is the wire order, so a new text cannot
// be slipped in between without changing the format.
template<typename V>
void paneTextFields(V& v, FieldsOf<V, PaneFacts>& f)
{
    v.text(f.title, PaneFacts::titleBytes);
    v.text(f.directory, PaneFacts::directoryBytes);
    v.text(f.homeDirectory, PaneFacts::homeBytes);
    v.text(f.fourthText, PaneFacts::fourthTextBytes);
    v.text(f.processName, PaneFacts::processNameBytes);
    v.text(f.processCommandLine, PaneFacts::commandLineBytes);
    v.text(f.shellCommand, PaneFacts::shortTextBytes);
    v.text(f.deviceName, PaneFacts::shortTextBytes);
    v.text(f.hostName, PaneFacts::shortTextBytes);
}

// The same layout serves a body of its own, the facts inside a listed pane and the stand-alone
// functions below. A change here therefore reaches all three.
template<typename V>
void fields(V& v, FieldsOf<V, PaneFacts>& f)
{
    v.le32(f.revision);
    paneTextFields(v, f);
    v.le16(f.rows, f.columns);
    // Where a second argument is given to a raw byte, it is the highest value allowed: 0 or 1
    // here, up to 2 for the detail, and up to 100 for the progress percentage.
    v.raw(f.exit.exited, 1);
    v.raw(f.exit.detail, 2);
    v.raw(f.exit.secondDetail);
    v.zig(f.exit.code);
    v.le32(f.foreground.processGroup);
    v.text(f.foreground.name, PaneFacts::shortTextBytes);
    v.zig(f.foreground.changeCount);
    v.raw(f.foregroundFlag);
    v.raw(f.prompt);
    v.raw(f.progressState);
    v.raw(f.progressPercent, 100);
    // The three colour bytes and the text form one optional unit, so a status cannot arrive with
    // only some of them.
    v.optional(f.tabStatus, [&](auto& status) {
        v.raw(status.red);
        v.raw(status.green);
        v.raw(status.blue);
        v.text(status.text, PaneFacts::indicatorTextBytes);
    });
    v.optional(f.tabColor, [&](auto& color) { v.bytes(color); });
    v.text(f.badge, PaneFacts::badgeBytes);
    // Three bounds apply: the number of variables, the bytes of each name and the bytes of each
    // value.
    v.list(f.userVariables, PaneFacts::userVariableLimit, [&](auto& variable) {
        v.text(variable.name, PaneFacts::userVariableNameBytes);
        v.text(variable.value, PaneFacts::userVariableValueBytes);
    });
    v.optional(f.lastExitStatus, [&](auto& status) { v.zig(status); });
    // The order of this list is the order on the wire.
    for (auto* measure : {&f.cellWidth, &f.cellHeight, &f.textAreaWidth, &f.textAreaHeight})
        v.zig(*measure);
    // The owner's halves are written one by one, the high half first.
    v.optional(f.geometry.owner, [&](auto& owner) { v.le64(owner.high, owner.low); });
    v.raw(f.geometry.first);
    v.raw(f.geometry.second);
    v.optional(f.geometry.pair, [&](auto& pair) { v.le64(pair[0], pair[1]); });
    v.le64(f.activityStamps[0], f.activityStamps[1], f.further);
    v.raw(f.remote, 1);
    v.raw(f.attention.bell, 1);
    v.raw(f.attention.notification, 1);
    v.text(f.attention.title, PaneFacts::attentionTextBytes);
    v.text(f.attention.body, PaneFacts::attentionTextBytes);
}

// The reader refuses a record the writer's bounds would have dropped.
template<typename V>
void fields(V& v, FieldsOf<V, StatusRecords>& records)
{
    v.var(records.number);
    v.list(records.records, StatusRecords::recordLimit, [&](auto& record) {
        v.text(record.id, StatusRecords::idBytes);
        v.text(record.app, StatusRecords::appBytes);
        v.text(record.title, HostMessagesDetail::statusTextBytes);
        v.text(record.message, HostMessagesDetail::statusTextBytes);
        v.raw(record.state);
        v.raw(record.kind);
        v.zig(record.progress);
    });
    // Compiled for the reader only. The records just read are put through the bounding function
    // and the counts are compared: if three arrive and two remain, the message is refused instead
    // of being silently shortened.
    if constexpr (V::decoding)
        v.require(boundedForWire(records).records.size() == records.records.size());
}

// Facts and status are optional independently of each other. A pane listed without facts is valid,
// and the session listing then looks for them on the pane's channel. A zero pane id is refused.
template<typename V>
void fields(V& v, FieldsOf<V, ListedMessage>& m)
{
    v.id(m.pane);
    v.optional(m.facts, [&](auto& facts) { fields(v, facts); });
    v.optional(m.status, [&](auto& status) { fields(v, status); });
    v.require(!m.pane.isZero());
}

template<typename V>
void fields(V& v, FieldsOf<V, AcceptMessage>& m)
{
    v.le32(m.role);
    v.raw(m.flags);
    // Clearing the two known bits must leave nothing, so a flag byte with any other bit set is
    // refused.
    v.require((m.flags & ~(AcceptFlag::pastes | AcceptFlag::calls)) == 0);
    v.raw(m.faceMode);
    v.le32(m.pastePieceLimit, m.pasteByteLimit, m.pasteWindow);
    // At most eight thresholds are carried. Their values and order are not checked here.
    v.shortList(m.stallThresholds, HostMessagesDetail::maxStallThresholds, [&](auto& threshold) { v.le32(threshold); });
}

template<typename V>
void fields(V& v, FieldsOf<V, WelcomeMessage>& m)
{
    v.id(m.welcome.session);
    v.optional(m.welcome.previousSession, [&](auto& session) { v.id(session); });
    v.id(m.attachment);
    v.id(m.client);
    // Each pane carries its id, a state no higher than the ended one, and a written count that may
    // be absent, which is distinct from a count of 0.
    v.list(m.welcome.panes, maxWelcomePanes, [&](auto& pane) {
        v.id(pane.pane);
        v.raw(pane.state, welcomePaneEnded);
        v.le64OrNone(pane.written);
    });
}

template<typename V>
void fields(V& v, FieldsOf<V, ProbeAnswer>& m) { v.le64(m.value); }

// The build and the second text travel only together.
template<typename V>
void fields(V& v, FieldsOf<V, ClosingMessage>& m)
{
    v.raw(m.reason, lastByeReason);
    // The second text lies inside the build's optional part, so without a build it is not written
    // even if it is set.
    v.optional(m.build, [&](auto& build) {
        // Takes no space on the wire: the presence of the build already says that it is known.
        v.implied(build.known, true);
        v.le16(build.generation);
        v.text(build.appVersion, HostMessagesDetail::maxVersionText);
        v.text(m.secondText, HostMessagesDetail::maxSecondText);
        // A build that is present must have a generation other than 0.
        v.require(build.generation != 0);
    });
}

// The remaining bytes belong to the piece and have no length of their own, so they must stay the
// last field.
template<typename V>
void fields(V& v, FieldsOf<V, ResultPiece>& m) { v.le32(m.id); v.raw(m.last); v.rest(m.bytes); }

template<typename V>
void fields(V& v, FieldsOf<V, BulkPiece>& m)
{
    v.le32(m.transfer, m.index);
    v.raw(m.last);
    v.rest(m.bytes);
    // Transfer number 0 is refused in the pieces as well as in the structure, picture and
    // clipboard messages that announce a transfer.
    v.require(m.transfer != 0);
}

// Workspace number 0 is not refused here. The session listing reports it as a failure when it goes
// through the held records.
template<typename V>
void fields(V& v, FieldsOf<V, StructureMessage>& m)
{
    v.le32(m.workspace);
    v.le64(m.revision);
    v.le32(m.transfer);
    v.require(m.transfer != 0);
}

// Sequence numbers start at 1, as 0 is refused.
template<typename V>
void fields(V& v, FieldsOf<V, SequenceMessage>& m) { v.le64(m.sequence); v.require(m.sequence != 0); v.raw(m.urgent); }

template<typename V>
void fields(V& v, FieldsOf<V, BindMessage>& m)
{
    v.id(m.hostPane);
    v.require(!m.hostPane.isZero());
    // Any history base is accepted, including 0 for a history covered from its first line.
    v.le64(m.historyBase);
}

template<typename V>
void fields(V& v, FieldsOf<V, PictureMessage>& m)
{
    v.le64(m.picture);
    v.le32(m.transfer);
    // Both numbers must be set: neither a picture without a number nor one without a transfer is
    // accepted.
    v.require(m.picture != 0 && m.transfer != 0);
}

// The changes after the head are the replica's to read.
template<typename V>
void fields(V& v, FieldsOf<V, UpdateHead>& m)
{
    v.le64(m.picture, m.basePicture);
    // An update must lead forward: picture 5 on base 4 passes, while 5 on 5 or 4 on 5 is refused.
    // A base of 0 is allowed, but a picture of 0 never is.
    v.require(m.picture > m.basePicture);
    v.rest(m.changes);
}

template<typename V>
void fields(V& v, FieldsOf<V, ReceiptMessage>& m)
{
    v.le64(m.written, m.second);
    v.list(m.discarded, maxReceiptDiscards, [&](auto& number) { v.le64(number); });
    // The order is part of the format, so a receipt whose discarded numbers repeat, go down or
    // include 0 is refused as a whole.
    v.require(HostMessagesDetail::risingFromOne(m.discarded));
}

// No relation between the paste number and the acknowledged amount is checked here.
template<typename V>
void fields(V& v, FieldsOf<V, PasteAckMessage>& m) { v.le64(m.paste, m.acknowledged); }

template<typename V>
void fields(V& v, FieldsOf<V, EndedMessage>& m) { v.text(m.text, maxEndedText); }

// The flag may be at most the wrapped value. The line record takes the rest of the body and is not
// decoded at this level.
template<typename V>
void fields(V& v, FieldsOf<V, HistoryPiece>& m)
{
    v.le64(m.index);
    v.raw(m.flag, HistoryFlag::wrapped);
    v.rest(m.record);
}

template<typename V>
void fields(V& v, FieldsOf<V, EffectMessage>& m)
{
    // Unlike the trailing bytes of other messages, the packet carries its own size, because the
    // transfer number follows it.
    v.sized(m.packet, widestOf<std::uint64_t>());
    v.require(!m.packet.empty());
    // Zero is accepted here, unlike in the messages that must name a transfer.
    v.le32(m.transfer);
}

template<typename V>
void fields(V& v, FieldsOf<V, ClipboardRequestMessage>& m)
{
    v.le32(m.transfer);
    v.require(m.transfer != 0);
    v.bytes(m.tag);
    // The selector is an index, so the highest one allowed is one below the count.
    v.raw(m.selector, clipboardSelectorCount - 1);
    v.list(m.types, maxWantedClipboardTypes, [&](auto& type) {
        v.text(type, maxClipboardTypeText);
        // Applies to each type by itself. An empty list passes, but an empty name in it does not.
        v.require(!type.empty());
    });
}

// The field templates above are visible only in this source file, so the message bodies are
// instantiated here. A new message needs a line of its own in this list.
template struct MessageBody<PaneFacts>;
template struct MessageBody<ListedMessage>;
template struct MessageBody<AcceptMessage>;
template struct MessageBody<WelcomeMessage>;
template struct MessageBody<ProbeAnswer>;
template struct MessageBody<ClosingMessage>;
template struct MessageBody<ResultPiece>;
template struct MessageBody<BulkPiece>;
template struct MessageBody<StructureMessage>;
template struct MessageBody<SequenceMessage>;
template struct MessageBody<BindMessage>;
template struct MessageBody<PictureMessage>;
template struct MessageBody<UpdateHead>;
template struct MessageBody<ReceiptMessage>;
template struct MessageBody<PasteAckMessage>;
template struct MessageBody<EndedMessage>;
template struct MessageBody<HistoryPiece>;
template struct MessageBody<EffectMessage>;
template struct MessageBody<ClipboardRequestMessage>;

// Appends the facts to a writer the caller already has, so they can be followed by other fields.
void writePaneFacts(WireWriter& writer, const PaneFacts& facts)
{
    FieldWriter v {writer};
    fields(v, facts);
}

bool readPaneFacts(WireReader& reader, PaneFacts& facts)
{
    FieldReader v {reader};
    // Clears whatever the caller's object held before, so old values do not survive into the new
    // facts.
    facts = {};
    fields(v, facts);
    // The field reader works on its own copy, so the position must be handed back for the caller
    // to continue after the facts. This happens on failure too, and the result tells the two cases
    // apart.
    reader = v.reader;
    return v.ok();
}

void writeStatusRecords(WireWriter& writer, const StatusRecords& records)
{
    FieldWriter v {writer};
    fields(v, records);
}

// Works like the pane facts reader: the position is returned in either case. On false, the records
// may be partly filled and should not be used.
bool readStatusRecords(WireReader& reader, StatusRecords& records)
{
    FieldReader v {reader};
    fields(v, records);
    reader = v.reader;
    return v.ok();
}

void encode(std::vector<std::uint8_t>& out, const ListedMessage& message) { encodeFields(out, message); }
std::optional<ListedMessage> decodeListed(std::span<const std::uint8_t> body) { return decodeFields<ListedMessage>(body); }
std::optional<PaneFacts> decodePaneFacts(std::span<const std::uint8_t> body) { return decodeFields<PaneFacts>(body); }

void encode(std::vector<std::uint8_t>& out, const AcceptMessage& message) { encodeFields(out, message); }
std::optional<AcceptMessage> decodeAccept(std::span<const std::uint8_t> body) { return decodeFields<AcceptMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const WelcomeMessage& message) { encodeFields(out, message); }
std::optional<WelcomeMessage> decodeWelcome(std::span<const std::uint8_t> body) { return decodeFields<WelcomeMessage>(body); }

// Unwraps the one-field message, so the caller gets the bare value or nothing. An answer of 0 is a
// value, not a failure.
std::optional<std::uint64_t> decodeProbeAnswer(std::span<const std::uint8_t> body)
{
    const std::optional<ProbeAnswer> answer = decodeFields<ProbeAnswer>(body);
    return answer ? std::optional(answer->value) : std::nullopt;
}

void encode(std::vector<std::uint8_t>& out, const ClosingMessage& message) { encodeFields(out, message); }
std::optional<ClosingMessage> decodeClosing(std::span<const std::uint8_t> body) { return decodeFields<ClosingMessage>(body); }

void encodeResultPiece(std::vector<std::uint8_t>& out, std::uint32_t id, bool last, std::span<const std::uint8_t> bytes)
{
    encodeFields(out, ResultPiece {id, last, bytes});
}

std::optional<ResultPiece> decodeResultPiece(std::span<const std::uint8_t> body) { return decodeFields<ResultPiece>(body); }

void encodeBulkPiece(std::vector<std::uint8_t>& out, const BulkPiece& piece) { encodeFields(out, piece); }
std::optional<BulkPiece> decodeBulkPiece(std::span<const std::uint8_t> body) { return decodeFields<BulkPiece>(body); }

void encode(std::vector<std::uint8_t>& out, const StructureMessage& message) { encodeFields(out, message); }
std::optional<StructureMessage> decodeStructure(std::span<const std::uint8_t> body) { return decodeFields<StructureMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const SequenceMessage& message) { encodeFields(out, message); }
std::optional<SequenceMessage> decodeSequence(std::span<const std::uint8_t> body) { return decodeFields<SequenceMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const BindMessage& message) { encodeFields(out, message); }
std::optional<BindMessage> decodeBind(std::span<const std::uint8_t> body) { return decodeFields<BindMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const PictureMessage& message) { encodeFields(out, message); }
std::optional<PictureMessage> decodePicture(std::span<const std::uint8_t> body) { return decodeFields<PictureMessage>(body); }

// Writes only the two picture numbers, leaving the changes empty. As the reader takes everything
// after the head as changes, their bytes can be appended directly behind it.
void encodeUpdateHead(std::vector<std::uint8_t>& out, std::uint64_t picture, std::uint64_t basePicture)
{
    encodeFields(out, UpdateHead {picture, basePicture, {}});
}

std::optional<UpdateHead> decodeUpdateHead(std::span<const std::uint8_t> body) { return decodeFields<UpdateHead>(body); }

void encode(std::vector<std::uint8_t>& out, const ReceiptMessage& message) { encodeFields(out, message); }
std::optional<ReceiptMessage> decodeReceipt(std::span<const std::uint8_t> body) { return decodeFields<ReceiptMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const PasteAckMessage& message) { encodeFields(out, message); }
std::optional<PasteAckMessage> decodePasteAck(std::span<const std::uint8_t> body) { return decodeFields<PasteAckMessage>(body); }

// Copies the text, because the message owns its string.
void encodeEnded(std::vector<std::uint8_t>& out, std::string_view text) { encodeFields(out, EndedMessage {std::string(text)}); }

// Moves the text out of the message. An empty text is still a result, and only a body that fails
// to decode gives none.
std::optional<std::string> decodeEnded(std::span<const std::uint8_t> body)
{
    std::optional<EndedMessage> ended = decodeFields<EndedMessage>(body);
    return ended ? std::optional(std::move(ended->text)) : std::nullopt;
}

void encodeHistoryPiece(std::vector<std::uint8_t>& out, const HistoryPiece& piece) { encodeFields(out, piece); }
std::optional<HistoryPiece> decodeHistoryPiece(std::span<const std::uint8_t> body) { return decodeFields<HistoryPiece>(body); }

void encode(std::vector<std::uint8_t>& out, const EffectMessage& message) { encodeFields(out, message); }
std::optional<EffectMessage> decodeEffectMessage(std::span<const std::uint8_t> body) { return decodeFields<EffectMessage>(body); }

void encode(std::vector<std::uint8_t>& out, const ClipboardRequestMessage& message) { encodeFields(out, message); }

std::optional<ClipboardRequestMessage> decodeClipboardRequest(std::span<const std::uint8_t> body)
{
    return decodeFields<ClipboardRequestMessage>(body);
}

} // namespace Halcyrune::Protocol::Sync
