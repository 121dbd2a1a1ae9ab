#include "protocol/HostMessages.h"

#include "codec/Wire.h"

namespace Halcyrune::Protocol::Sync {

namespace HostMessagesDetail {

constexpr std::size_t maxStallThresholds = 8;
constexpr std::size_t maxVersionText = 64;
constexpr std::size_t maxSecondText = 255;

template<typename Record>
std::optional<Record> whole(const WireReader& reader, Record&& record)
{
    if (!reader.ok || !reader.atEnd())
        return std::nullopt;
    return std::forward<Record>(record);
}

std::span<const std::uint8_t> rest(WireReader& reader)
{
    if (!reader.ok)
        return {};
    const std::span<const std::uint8_t> tail(reader.data + reader.position, reader.remaining());
    reader.position = reader.size;
    return tail;
}

} // namespace HostMessagesDetail

void encode(std::vector<std::uint8_t>& out, const AcceptMessage& message)
{
    WireWriter writer {&out};
    writer.u32(message.role);
    writer.u8(message.flags);
    writer.u8(message.faceMode);
    writer.u32(message.pastePieceLimit);
    writer.u32(message.pasteByteLimit);
    writer.u32(message.pasteWindow);
    writer.u8(static_cast<std::uint8_t>(message.stallThresholds.size()));
    for (const std::uint32_t value : message.stallThresholds)
        writer.u32(value);
}

std::optional<AcceptMessage> decodeAccept(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    AcceptMessage message;
    message.role = reader.u32();
    message.flags = reader.u8();
    message.faceMode = reader.u8();
    message.pastePieceLimit = reader.u32();
    message.pasteByteLimit = reader.u32();
    message.pasteWindow = reader.u32();
    const std::uint8_t count = reader.u8();
    if (!reader.ok || count > HostMessagesDetail::maxStallThresholds
        || (message.flags & ~(AcceptFlag::pastes | AcceptFlag::calls)) != 0)
        return std::nullopt;
    for (std::uint8_t index = 0; index < count; ++index)
        message.stallThresholds.push_back(reader.u32());
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const WelcomeMessage& message)
{
    WireWriter writer {&out};
    putID128(writer, message.welcome.session);
    writer.boolean(message.welcome.previousSession.has_value());
    if (message.welcome.previousSession)
        putID128(writer, *message.welcome.previousSession);
    putID128(writer, message.attachment);
    putID128(writer, message.client);
    writer.varint(message.welcome.panes.size());
    for (const WelcomePane& pane : message.welcome.panes) {
        putID128(writer, pane.pane);
        writer.u8(pane.state);
        writer.u64(pane.written.value_or(0));
    }
}

std::optional<WelcomeMessage> decodeWelcome(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    WelcomeMessage message;
    message.welcome.session = readID128(reader);
    if (reader.boolean())
        message.welcome.previousSession = readID128(reader);
    message.attachment = readID128(reader);
    message.client = readID128(reader);
    const std::uint64_t count = reader.varint();
    if (!reader.ok || count > maxWelcomePanes || count * 25 > reader.remaining())
        return std::nullopt;
    for (std::uint64_t index = 0; index < count; ++index) {
        WelcomePane pane;
        pane.pane = readID128(reader);
        pane.state = reader.u8();
        const std::uint64_t written = reader.u64();
        if (written != 0)
            pane.written = written;
        if (pane.state > welcomePaneEnded)
            return std::nullopt;
        message.welcome.panes.push_back(pane);
    }
    return HostMessagesDetail::whole(reader, std::move(message));
}

std::optional<std::uint64_t> decodeProbeAnswer(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    const std::uint64_t value = reader.u64();
    return HostMessagesDetail::whole(reader, std::uint64_t {value});
}

void encode(std::vector<std::uint8_t>& out, const ClosingMessage& message)
{
    WireWriter writer {&out};
    writer.u8(message.reason);
    writer.boolean(message.build.has_value());
    if (message.build) {
        writer.u16(message.build->generation);
        writer.utf8(message.build->appVersion);
        writer.utf8(message.secondText);
    }
}

std::optional<ClosingMessage> decodeClosing(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ClosingMessage message;
    message.reason = reader.u8();
    if (reader.boolean()) {
        PeerBuild build {true, reader.u16(), std::string(reader.utf8(HostMessagesDetail::maxVersionText))};
        message.secondText = reader.utf8(HostMessagesDetail::maxSecondText);
        if (build.generation == 0)
            return std::nullopt;
        message.build = std::move(build);
    }
    if (message.reason > lastByeReason)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encodeResultPiece(std::vector<std::uint8_t>& out, std::uint32_t id, bool last, std::span<const std::uint8_t> bytes)
{
    WireWriter writer {&out};
    writer.u32(id);
    writer.boolean(last);
    writer.bytes(bytes);
}

std::optional<ResultPiece> decodeResultPiece(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ResultPiece piece;
    piece.id = reader.u32();
    piece.last = reader.boolean();
    piece.bytes = HostMessagesDetail::rest(reader);
    return HostMessagesDetail::whole(reader, std::move(piece));
}

void encodeBulkPiece(std::vector<std::uint8_t>& out, const BulkPiece& piece)
{
    WireWriter writer {&out};
    writer.u32(piece.transfer);
    writer.u32(piece.index);
    writer.boolean(piece.last);
    writer.bytes(piece.bytes);
}

std::optional<BulkPiece> decodeBulkPiece(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    BulkPiece piece;
    piece.transfer = reader.u32();
    piece.index = reader.u32();
    piece.last = reader.boolean();
    piece.bytes = HostMessagesDetail::rest(reader);
    if (piece.transfer == 0)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(piece));
}

void encode(std::vector<std::uint8_t>& out, const StructureMessage& message)
{
    WireWriter writer {&out};
    writer.u32(message.workspace);
    writer.u64(message.revision);
    writer.u32(message.transfer);
}

std::optional<StructureMessage> decodeStructure(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    StructureMessage message {reader.u32(), reader.u64(), reader.u32()};
    if (message.transfer == 0)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const SequenceMessage& message)
{
    WireWriter writer {&out};
    writer.u64(message.sequence);
    writer.boolean(message.urgent);
}

std::optional<SequenceMessage> decodeSequence(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    SequenceMessage message;
    message.sequence = reader.u64();
    message.urgent = reader.boolean();
    if (message.sequence == 0)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const BindMessage& message)
{
    WireWriter writer {&out};
    putID128(writer, message.hostPane);
    writer.u64(message.historyBase);
}

std::optional<BindMessage> decodeBind(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    BindMessage message;
    message.hostPane = readID128(reader);
    message.historyBase = reader.u64();
    if (message.hostPane.isZero())
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const PictureMessage& message)
{
    WireWriter writer {&out};
    writer.u64(message.picture);
    writer.u32(message.transfer);
}

std::optional<PictureMessage> decodePicture(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    PictureMessage message;
    message.picture = reader.u64();
    message.transfer = reader.u32();
    if (message.picture == 0 || message.transfer == 0)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encodeUpdateHead(std::vector<std::uint8_t>& out, std::uint64_t picture, std::uint64_t basePicture)
{
    WireWriter writer {&out};
    writer.u64(picture);
    writer.u64(basePicture);
}

std::optional<UpdateHead> decodeUpdateHead(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    UpdateHead head;
    head.picture = reader.u64();
    head.basePicture = reader.u64();
    head.changes = HostMessagesDetail::rest(reader);
    if (head.picture <= head.basePicture)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(head));
}

void encode(std::vector<std::uint8_t>& out, const ReceiptMessage& message)
{
    WireWriter writer {&out};
    writer.u64(message.written);
    writer.u64(message.second);
    writer.varint(message.discarded.size());
    for (const std::uint64_t number : message.discarded)
        writer.u64(number);
}

std::optional<ReceiptMessage> decodeReceipt(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ReceiptMessage message;
    message.written = reader.u64();
    message.second = reader.u64();
    const std::uint64_t count = reader.varint();
    if (!reader.ok || count > maxReceiptDiscards || count * 8 != reader.remaining())
        return std::nullopt;
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t number = reader.u64();
        if (number == 0 || (!message.discarded.empty() && number <= message.discarded.back()))
            return std::nullopt;
        message.discarded.push_back(number);
    }
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const PasteAckMessage& message)
{
    WireWriter writer {&out};
    writer.u64(message.paste);
    writer.u64(message.acknowledged);
}

std::optional<PasteAckMessage> decodePasteAck(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    PasteAckMessage message;
    message.paste = reader.u64();
    message.acknowledged = reader.u64();
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encodeEnded(std::vector<std::uint8_t>& out, std::string_view text)
{
    WireWriter writer {&out};
    writer.utf8(text);
}

std::optional<std::string> decodeEnded(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    std::string text(reader.utf8(maxEndedText));
    return HostMessagesDetail::whole(reader, std::move(text));
}

void encodeHistoryPiece(std::vector<std::uint8_t>& out, const HistoryPiece& piece)
{
    WireWriter writer {&out};
    writer.u64(piece.index);
    writer.u8(piece.flag);
    writer.bytes(piece.record);
}

std::optional<HistoryPiece> decodeHistoryPiece(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    HistoryPiece piece;
    piece.index = reader.u64();
    piece.flag = reader.u8();
    piece.record = HostMessagesDetail::rest(reader);
    if (piece.flag > 1)
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(piece));
}

} // namespace Halcyrune::Protocol::Sync
