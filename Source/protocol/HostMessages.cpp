#include "protocol/HostMessages.h"

#include "codec/Wire.h"
#include "protocol/Messages.h"

#include <limits>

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

void putText(WireWriter& writer, const std::string& text) { writer.utf8(text); }

bool getText(WireReader& reader, std::string& text, std::size_t limit)
{
    text = reader.utf8(limit);
    return reader.ok;
}

} // namespace HostMessagesDetail

void writePaneFacts(WireWriter& writer, const PaneFacts& facts)
{
    using HostMessagesDetail::putText;
    writer.u32(facts.revision);
    for (const std::string* text : {&facts.title, &facts.directory, &facts.homeDirectory, &facts.fourthText,
                                    &facts.processName, &facts.processCommandLine, &facts.shellCommand,
                                    &facts.deviceName, &facts.hostName})
        putText(writer, *text);
    writer.u16(facts.rows);
    writer.u16(facts.columns);
    writer.u8(facts.exit.exited);
    writer.u8(facts.exit.detail);
    writer.u8(facts.exit.secondDetail);
    writer.svarint(facts.exit.code);
    writer.u32(facts.foreground.processGroup);
    putText(writer, facts.foreground.name);
    writer.svarint(facts.foreground.changeCount);
    writer.u8(facts.foregroundFlag);
    writer.u8(facts.prompt);
    writer.u8(facts.progressState);
    writer.u8(facts.progressPercent);
    writer.boolean(facts.tabStatus.has_value());
    if (facts.tabStatus) {
        writer.u8(facts.tabStatus->red);
        writer.u8(facts.tabStatus->green);
        writer.u8(facts.tabStatus->blue);
        putText(writer, facts.tabStatus->text);
    }
    writer.boolean(facts.tabColor.has_value());
    if (facts.tabColor)
        writer.bytes(*facts.tabColor);
    putText(writer, facts.badge);
    writer.varint(facts.userVariables.size());
    for (const UserVariableFact& variable : facts.userVariables) {
        putText(writer, variable.name);
        putText(writer, variable.value);
    }
    writer.boolean(facts.lastExitStatus.has_value());
    if (facts.lastExitStatus)
        writer.svarint(*facts.lastExitStatus);
    for (const std::int16_t value : {facts.cellWidth, facts.cellHeight, facts.textAreaWidth, facts.textAreaHeight})
        writer.svarint(value);
    writer.boolean(facts.geometry.owner.has_value());
    if (facts.geometry.owner) {
        writer.u64(facts.geometry.owner->high);
        writer.u64(facts.geometry.owner->low);
    }
    writer.u8(facts.geometry.first);
    writer.u8(facts.geometry.second);
    writer.boolean(facts.geometry.pair.has_value());
    if (facts.geometry.pair) {
        writer.u64((*facts.geometry.pair)[0]);
        writer.u64((*facts.geometry.pair)[1]);
    }
    writer.u64(facts.activityStamps[0]);
    writer.u64(facts.activityStamps[1]);
    writer.u64(facts.further);
    writer.u8(facts.remote);
    writer.u8(facts.attention.bell);
    writer.u8(facts.attention.notification);
    putText(writer, facts.attention.title);
    putText(writer, facts.attention.body);
}

bool readPaneFacts(WireReader& reader, PaneFacts& facts)
{
    using HostMessagesDetail::getText;
    const auto small = [&](std::int64_t low, std::int64_t high) {
        const std::int64_t value = reader.svarint();
        if (value < low || value > high)
            reader.ok = false;
        return value;
    };
    const auto flag = [&](std::uint8_t most) {
        const std::uint8_t value = reader.u8();
        if (value > most)
            reader.ok = false;
        return value;
    };
    facts = {};
    facts.revision = reader.u32();
    const std::pair<std::string*, std::size_t> texts[] = {
        {&facts.title, PaneFacts::titleBytes},           {&facts.directory, PaneFacts::directoryBytes},
        {&facts.homeDirectory, PaneFacts::homeBytes},    {&facts.fourthText, PaneFacts::fourthTextBytes},
        {&facts.processName, PaneFacts::processNameBytes}, {&facts.processCommandLine, PaneFacts::commandLineBytes},
        {&facts.shellCommand, PaneFacts::shortTextBytes}, {&facts.deviceName, PaneFacts::shortTextBytes},
        {&facts.hostName, PaneFacts::shortTextBytes}};
    for (const auto& [text, limit] : texts)
        getText(reader, *text, limit);
    facts.rows = reader.u16();
    facts.columns = reader.u16();
    facts.exit.exited = flag(1);
    facts.exit.detail = flag(2);
    facts.exit.secondDetail = reader.u8();
    facts.exit.code = static_cast<std::int32_t>(small(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    facts.foreground.processGroup = reader.u32();
    getText(reader, facts.foreground.name, PaneFacts::shortTextBytes);
    facts.foreground.changeCount = static_cast<std::int32_t>(small(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    facts.foregroundFlag = reader.u8();
    facts.prompt = reader.u8();
    facts.progressState = reader.u8();
    facts.progressPercent = flag(100);
    if (reader.boolean()) {
        IndicatorFacts indicator {reader.u8(), reader.u8(), reader.u8(), {}};
        getText(reader, indicator.text, PaneFacts::indicatorTextBytes);
        facts.tabStatus = std::move(indicator);
    }
    if (reader.boolean())
        facts.tabColor = std::array<std::uint8_t, 3> {reader.u8(), reader.u8(), reader.u8()};
    getText(reader, facts.badge, PaneFacts::badgeBytes);
    const std::uint64_t variables = reader.varint();
    if (!reader.ok || variables > PaneFacts::userVariableLimit)
        return false;
    for (std::uint64_t index = 0; index < variables && reader.ok; ++index) {
        UserVariableFact variable;
        getText(reader, variable.name, PaneFacts::userVariableNameBytes);
        getText(reader, variable.value, PaneFacts::userVariableValueBytes);
        facts.userVariables.push_back(std::move(variable));
    }
    if (reader.boolean())
        facts.lastExitStatus = static_cast<std::int32_t>(small(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    for (std::int16_t* value : {&facts.cellWidth, &facts.cellHeight, &facts.textAreaWidth, &facts.textAreaHeight})
        *value = static_cast<std::int16_t>(small(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    if (reader.boolean())
        facts.geometry.owner = GeometryOwner {reader.u64(), reader.u64()};
    facts.geometry.first = reader.u8();
    facts.geometry.second = reader.u8();
    if (reader.boolean())
        facts.geometry.pair = std::array<std::uint64_t, 2> {reader.u64(), reader.u64()};
    facts.activityStamps = {reader.u64(), reader.u64()};
    facts.further = reader.u64();
    facts.remote = flag(1);
    facts.attention.bell = flag(1);
    facts.attention.notification = flag(1);
    getText(reader, facts.attention.title, PaneFacts::attentionTextBytes);
    getText(reader, facts.attention.body, PaneFacts::attentionTextBytes);
    return reader.ok;
}

void encode(std::vector<std::uint8_t>& out, const ListedMessage& message)
{
    WireWriter writer {&out};
    putID128(writer, message.pane);
    writer.boolean(message.facts.has_value());
    if (message.facts)
        writePaneFacts(writer, *message.facts);
    writer.boolean(message.status.has_value());
    if (message.status)
        writeStatusRecords(writer, *message.status);
}

void writeStatusRecords(WireWriter& writer, const StatusRecords& records)
{
    writer.varint(records.number);
    writer.varint(records.records.size());
    for (const StatusRecord& record : records.records)
        writeStatusRecord(writer, record);
}

bool readStatusRecords(WireReader& reader, StatusRecords& records)
{
    constexpr std::size_t textBytes = 4096;
    const std::uint64_t number = reader.varint();
    const std::uint64_t count = reader.varint();
    if (!reader.ok || number > UINT32_MAX || count > StatusRecords::recordLimit || count > reader.remaining())
        return false;
    records.number = static_cast<std::uint32_t>(number);
    records.records.resize(static_cast<std::size_t>(count));
    for (StatusRecord& record : records.records) {
        record.id = reader.utf8(StatusRecords::idBytes);
        record.app = reader.utf8(StatusRecords::appBytes);
        record.title = reader.utf8(textBytes);
        record.message = reader.utf8(textBytes);
        record.state = static_cast<OSC::ProgramState>(reader.u8());
        record.kind = static_cast<OSC::BlockedKind>(reader.u8());
        const std::int64_t progress = reader.svarint();
        if (!reader.ok || progress < INT32_MIN || progress > INT32_MAX)
            return false;
        record.progress = static_cast<std::int32_t>(progress);
    }
    return boundedForWire(records).records.size() == records.records.size();
}

std::optional<PaneFacts> decodePaneFacts(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    PaneFacts facts;
    if (!readPaneFacts(reader, facts))
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(facts));
}

std::optional<ListedMessage> decodeListed(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ListedMessage message;
    message.pane = readID128(reader);
    if (reader.boolean()) {
        PaneFacts facts;
        if (!readPaneFacts(reader, facts))
            return std::nullopt;
        message.facts = std::move(facts);
    }
    if (reader.boolean()) {
        StatusRecords status;
        if (!readStatusRecords(reader, status))
            return std::nullopt;
        message.status = std::move(status);
    }
    if (message.pane.isZero())
        return std::nullopt;
    return HostMessagesDetail::whole(reader, std::move(message));
}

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

void encode(std::vector<std::uint8_t>& out, const EffectMessage& message)
{
    WireWriter writer {&out};
    writer.varint(message.packet.size());
    writer.bytes(message.packet);
    writer.u32(message.transfer);
}

std::optional<EffectMessage> decodeEffectMessage(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    EffectMessage message;
    const std::uint64_t length = reader.varint();
    if (!reader.ok || length == 0 || length > reader.remaining())
        return std::nullopt;
    message.packet = body.subspan(static_cast<std::size_t>(reader.position), static_cast<std::size_t>(length));
    reader.position += length;
    message.transfer = reader.u32();
    return HostMessagesDetail::whole(reader, std::move(message));
}

void encode(std::vector<std::uint8_t>& out, const ClipboardRequestMessage& message)
{
    WireWriter writer {&out};
    writer.u32(message.transfer);
    writer.bytes(message.tag);
    writer.u8(message.selector);
    writer.varint(message.types.size());
    for (const std::string& type : message.types)
        writer.utf8(type);
}

std::optional<ClipboardRequestMessage> decodeClipboardRequest(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    ClipboardRequestMessage message;
    message.transfer = reader.u32();
    for (std::uint8_t& byte : message.tag)
        byte = reader.u8();
    message.selector = reader.u8();
    const std::uint64_t count = reader.varint();
    if (!reader.ok || message.transfer == 0 || message.selector >= clipboardSelectorCount
        || count > maxWantedClipboardTypes)
        return std::nullopt;
    for (std::uint64_t i = 0; i < count && reader.ok; ++i) {
        const std::string_view type = reader.utf8(maxClipboardTypeText);
        if (type.empty())
            return std::nullopt;
        message.types.emplace_back(type);
    }
    return HostMessagesDetail::whole(reader, std::move(message));
}

} // namespace Halcyrune::Protocol::Sync
