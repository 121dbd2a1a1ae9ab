/*
 * Puts frames on the wire and takes their headers off it. Writing checks size and channel first,
 * then appends kind, channel, length and payload. Reading goes through one parser shared by both
 * public readers; it fills a local header that is copied to the caller only on success, and its
 * three outcomes are mapped to the public result. No state is kept between calls, so a header that
 * came up short is parsed again from its kind byte.
 */
#include "protocol/Frame.h"

#include "codec/Wire.h"

#include <array>

namespace Halcyrune::Protocol::Sync {

namespace {

struct Header {
    FrameKind kind {};
    std::uint32_t channel = 0;
    std::uint64_t payloadLength = 0;
    std::uint64_t headerSize = 0;
};

enum class HeaderParse : std::uint8_t {
    ok = 0,
    more = 1,
    bad = 2,
};

// Two truth values are compared: Ack (4) fits channel 0 alone, View (36) any channel but 0.
constexpr bool channelFitsKind(std::uint8_t kind, std::uint64_t channel)
{
    return isConnectionLevelKind(kind) == (channel == 0);
}

// Per kind byte: 0 unknown, 1 a pane kind, 2 a connection-level kind.
enum class KindClass : std::uint8_t {
    unknown = 0,
    pane = 1,
    connection = 2,
};

// Built at compile time with an entry for every byte value, so the parser can index it with an
// unchecked byte.
constexpr std::array<KindClass, 256> kindClasses = [] {
    std::array<KindClass, 256> classes {};
    for (int kind = 0; kind < 256; ++kind) {
        const auto byte = static_cast<std::uint8_t>(kind);
        classes[kind] = !isValidFrameKind(byte)       ? KindClass::unknown
                      : isConnectionLevelKind(byte) ? KindClass::connection
                                                    : KindClass::pane;
    }
    return classes;
}();

// Straight-line over at most 9 bytes; errors that the bytes at hand already decide win over "more".
HeaderParse parseHeader(std::span<const std::uint8_t> bytes, Header& header, EnvelopeError& error)
{
    const std::size_t size = bytes.size();
    if (size == 0)
        return HeaderParse::more;
    const std::uint8_t kind = bytes[0];
    const KindClass kindClass = kindClasses[kind];
    if (kindClass == KindClass::unknown) {
        error = EnvelopeError::unknownKind;
        return HeaderParse::bad;
    }

    std::size_t at = 1;
    std::uint64_t channel = 0;
    for (int k = 0;; ++k) {
        if (at >= size)
            return HeaderParse::more;
        const std::uint8_t byte = bytes[at++];
        channel |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
        if (byte < 0x80) {
            // A zero last byte is padding: 81 00 would be a second spelling of 1. The fifth byte
            // supplies bits 28 to 31, so anything above 0x0F would overflow the 32-bit channel.
            if ((k > 0 && byte == 0) || (k == 4 && byte > 0x0F)) {
                error = EnvelopeError::badChannel;
                return HeaderParse::bad;
            }
            break;
        }
        // A fifth byte that still announces another is refused at once, without waiting for a
        // sixth.
        if (k == 4) {
            error = EnvelopeError::badChannel;
            return HeaderParse::bad;
        }
    }
    // Tested before the length is touched, so a wrong channel is reported even when the length has
    // not arrived.
    if ((kindClass == KindClass::connection) != (channel == 0)) {
        error = EnvelopeError::badChannel;
        return HeaderParse::bad;
    }

    std::uint64_t length = 0;
    for (int k = 0;; ++k) {
        if (at >= size)
            return HeaderParse::more;
        const std::uint8_t byte = bytes[at++];
        length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
        if (byte < 0x80) {
            if (k > 0 && byte == 0) {
                error = EnvelopeError::badLength;
                return HeaderParse::bad;
            }
            break;
        }
        if (k == 2) {
            error = EnvelopeError::badLength;
            return HeaderParse::bad;
        }
    }
    // Three varint bytes can hold up to 2097151, so the limit needs its own test: FF FF 03 is
    // 65535 and passes, 80 80 04 is 65536 and is refused.
    if (length > maxPayloadBytes) {
        error = EnvelopeError::badLength;
        return HeaderParse::bad;
    }

    header.kind = static_cast<FrameKind>(kind);
    header.channel = static_cast<std::uint32_t>(channel);
    header.payloadLength = length;
    // Between 3 and 9: the kind, one to five channel bytes and one to three length bytes.
    header.headerSize = at;
    return HeaderParse::ok;
}

FrameRead readerResult(HeaderParse parse)
{
    switch (parse) {
    case HeaderParse::ok: return FrameRead::complete;
    case HeaderParse::more: return FrameRead::needMore;
    case HeaderParse::bad: break;
    }
    return FrameRead::invalid;
}

} // namespace

bool appendFrame(std::vector<std::uint8_t>& out, FrameKind kind, std::uint32_t channel,
                 std::span<const std::uint8_t> payload)
{
    // Both refusals come before the first write, which is what leaves out untouched on false.
    if (payload.size() > maxPayloadBytes || !channelFitsKind(static_cast<std::uint8_t>(kind), channel))
        return false;
    WireWriter writer {&out};
    writer.u8(static_cast<std::uint8_t>(kind));
    writer.varint(channel);
    writer.varint(payload.size());
    writer.bytes(payload);
    return true;
}

FrameRead readFrameHeader(std::span<const std::uint8_t> bytes, FrameHeader& header, EnvelopeError& error)
{
    Header parsed;
    const HeaderParse result = parseHeader(bytes, parsed, error);
    if (result == HeaderParse::ok)
        header = {parsed.kind, parsed.channel, parsed.payloadLength};
    return readerResult(result);
}

FrameRead readSizedFrameHeader(std::span<const std::uint8_t> bytes, SizedFrameHeader& header, EnvelopeError& error)
{
    Header parsed;
    const HeaderParse result = parseHeader(bytes, parsed, error);
    if (result == HeaderParse::ok)
        header = {{parsed.kind, parsed.channel, parsed.payloadLength}, parsed.headerSize};
    return readerResult(result);
}

} // namespace Halcyrune::Protocol::Sync
