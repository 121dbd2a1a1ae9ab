#include "protocol/Messages.h"

#include "codec/FastUTF8.h"
#include "osc/TextSizing.h"
#include "protocol/PaletteBlock.h"
#include "protocol/WireSizes.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune::Protocol::Sync {

namespace {

constexpr std::uint64_t maxByeBody = 0xFFFF;
constexpr std::size_t maxByeVersion = 32;
constexpr std::size_t maxByeSecondText = 64;

bool wireText(std::string_view text, std::size_t limit)
{
    return text.size() <= limit && std::memchr(text.data(), 0, text.size()) == nullptr
        && Codec::FastUTF8::validate(text.data(), text.size());
}

bool byeFits(const Bye& bye)
{
    if (static_cast<std::uint8_t>(bye.reason) > lastByeReason || !wireText(bye.text, maxByeBody))
        return false;
    std::uint64_t size = 1 + textWireSize(bye.text) + 1;
    if (bye.trailer) {
        const ByeTrailer& trailer = *bye.trailer;
        if (!trailer.build.known || trailer.build.generation == 0 || !wireText(trailer.build.appVersion, maxByeVersion)
            || !wireText(trailer.secondText, maxByeSecondText))
            return false;
        size += 2 + textWireSize(trailer.build.appVersion) + textWireSize(trailer.secondText);
    }
    return size <= maxByeBody;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t(0) : a + b; }

constexpr std::string_view byeSentences[] = {
    "The connection ended.",
    "This app and the host are from different builds of Halcyrune. Update the older one.",
    "The connection ended on data that couldn\u2019t be read. Connect again.",
    "The connection ended on a message over the size limit. Connect again.",
    "The connection ended on a message this app and the host don\u2019t share. Update both to the same build.",
    "The connection ended on data for a pane it wasn\u2019t showing. Connect again.",
    "The connection ended on a transfer that arrived damaged or too large. Connect again.",
    "This workspace moved to another connection.",
    "This workspace is already reconnecting on another connection.",
    "The connection is paused while this device sleeps.",
    "The host is updating. Your workspaces are being kept for reconnecting.",
    "This host requires an access token.",
    "This host doesn\u2019t recognize the access token.",
    "The access token for this host has expired.",
    "The access token for this host was revoked.",
    "This access token doesn\u2019t allow this request.",
    "The host refused a second sign-in on one connection. Connect again.",
    "Nobody on the host could allow this connection. Open this workspace on the host first.",
    "The host can\u2019t open that SSH destination. Give a plain host name or user@host.",
    "This workspace is no longer available on the host. Choose another workspace, or create a new one.",
    "The host has reached its session limit. Close a session on the host, then try again.",
    "This device fell too far behind the host\u2019s output. Reconnecting after a pause.",
    "The host heard nothing from this device for too long and dropped the connection. Reconnecting.",
};
static_assert(std::size(byeSentences) == lastByeReason + 1);

} // namespace

void putFacts(WireWriter& writer, const Facts& facts)
{
    for (const std::uint16_t value : facts.screenValues)
        writer.u16(value);
    writer.u32(facts.screenWord);
    writer.u8(facts.wideAckPacing);
    writer.u8(facts.doubleAckPacing);
    writer.u8(facts.screenFocus);
}

void encode(std::vector<std::uint8_t>& out, const Facts& message)
{
    WireWriter writer {&out};
    putFacts(writer, message);
    writer.boolean(message.palettesPresent);
    if (message.palettesPresent)
        putPaletteBlock(writer, message.palette, message.secondPalette);
}

std::optional<Facts> decodeFacts(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    Facts facts;
    for (std::uint16_t& value : facts.screenValues)
        value = reader.u16();
    facts.screenWord = reader.u32();
    facts.wideAckPacing = reader.u8();
    facts.doubleAckPacing = reader.u8();
    facts.screenFocus = reader.u8();
    facts.palettesPresent = reader.boolean();
    if (reader.ok && facts.palettesPresent) {
        facts.palette.seedDefaults();
        if (readPalette(reader, facts.palette)) {
            facts.secondPalette = facts.palette;
            readPalette(reader, facts.secondPalette);
        }
    }
    if (!reader.ok || reader.remaining() != 0)
        return std::nullopt;
    return facts;
}

void encode(std::vector<std::uint8_t>& out, const Ack& message)
{
    WireWriter writer {&out};
    writer.u64(message.lastSequence);
    writer.u32(message.delayMicroseconds);
    writer.u64(message.receivedCount);
    writer.varint(message.panes.size());
    for (const AckPane& pane : message.panes) {
        writer.varint(pane.channel);
        for (const std::uint64_t value : pane.progress)
            writer.u64(value);
    }
}

void encode(std::vector<std::uint8_t>& out, const Probe& message) { WireWriter {&out}.u64(message.value); }

void encode(std::vector<std::uint8_t>& out, const BulkChunk& message)
{
    WireWriter writer {&out};
    writer.u32(message.transferId);
    writer.u32(message.index);
    writer.boolean(message.last);
    writer.varint(message.data.size());
    writer.bytes(message.data);
    if (!message.last)
        return;
    writer.bytes(message.tag);
    if (message.finalValue) {
        writer.u8(1);
        writer.u32(*message.finalValue);
    }
}

std::optional<BulkChunk> decodeBulkChunk(std::span<const std::uint8_t> body)
{
    WireReader reader(body);
    BulkChunk chunk;
    chunk.transferId = reader.u32();
    chunk.index = reader.u32();
    chunk.last = reader.boolean();
    const std::uint64_t length = reader.varint();
    if (!reader.ok || length > maxBulkChunkData || length > reader.remaining())
        return std::nullopt;
    const std::span<const std::uint8_t> data = body.subspan(static_cast<std::size_t>(reader.position),
                                                            static_cast<std::size_t>(length));
    chunk.data.assign(data.begin(), data.end());
    reader.position += length;
    if (chunk.last) {
        for (std::uint8_t& byte : chunk.tag)
            byte = reader.u8();
        if (reader.ok && reader.remaining() != 0) {
            if (reader.u8() != 1)
                return std::nullopt;
            chunk.finalValue = reader.u32();
        }
    }
    if (!reader.ok || reader.remaining() != 0)
        return std::nullopt;
    return chunk;
}

void encode(std::vector<std::uint8_t>& out, const Bye& message)
{
    if (!byeFits(message))
        return;
    WireWriter writer {&out};
    writer.u8(static_cast<std::uint8_t>(message.reason));
    writer.utf8(message.text);
    writer.boolean(message.trailer.has_value());
    if (message.trailer) {
        writer.u16(message.trailer->build.generation);
        writer.utf8(message.trailer->build.appVersion);
        writer.utf8(message.trailer->secondText);
    }
}

void encode(std::vector<std::uint8_t>& out, const OSC::TextSizing::ProportionalFaceFacts& message)
{
    WireWriter writer {&out};
    writer.u32(message.cellAdvance);
    for (const std::uint16_t value : message.meanLetterAdvance)
        writer.u16(value);
    for (const auto& table : message.advances)
        for (const std::uint16_t value : table)
            writer.u16(value);
    for (const auto& table : message.variantCellSixteenths)
        writer.bytes(table);
}

void encode(std::vector<std::uint8_t>& out, const Resync& message)
{
    WireWriter writer {&out};
    writer.u8(static_cast<std::uint8_t>(message.reason));
    writer.u64(message.value);
    writer.varint(message.values.size());
    for (const std::uint64_t value : message.values)
        writer.u64(value);
}

void encode(std::vector<std::uint8_t>& out, const View& message) { out.push_back(static_cast<std::uint8_t>(message.state)); }

void encode(std::vector<std::uint8_t>& out, const ImageWant& message)
{
    WireWriter writer {&out};
    writer.u64(message.image[0]);
    writer.u64(message.image[1]);
}

std::string_view byeNotice(ByeReason reason)
{
    const auto index = static_cast<std::uint8_t>(reason);
    return byeSentences[index <= lastByeReason ? index : 0];
}

LinkJudgement judgeLink(const LinkFacts& facts, std::uint64_t now)
{
    LinkJudgement judgement;
    judgement.stallSince = facts.stallSince;
    if (facts.silentSince) {
        const std::uint64_t elapsed = now > *facts.silentSince ? now - *facts.silentSince : 0;
        judgement.elapsed = elapsed;
        judgement.silent = elapsed >= facts.silenceAfter;
    }
    if (facts.stallAfter && facts.stallSince)
        judgement.stalled = now > *facts.stallSince && now - *facts.stallSince > *facts.stallAfter;
    return judgement;
}

std::optional<std::uint64_t> nextStallMicroseconds(const LinkFacts& facts, std::uint64_t now)
{
    const LinkJudgement judgement = judgeLink(facts, now);
    std::optional<std::uint64_t> next;
    if (facts.silentSince && !judgement.silent)
        next = saturatingSum(*facts.silentSince, facts.silenceAfter);
    if (facts.stallSince && facts.stallAfter && !judgement.stalled) {
        const std::uint64_t stall = saturatingSum(saturatingSum(*facts.stallSince, *facts.stallAfter), 1);
        next = next ? std::min(*next, stall) : stall;
    }
    return next;
}

} // namespace Halcyrune::Protocol::Sync
