#pragma once

// The frame envelope of the Sync stream: a kind byte, the channel and the payload length as minimal
// LEB128 varints, then the payload. Connection-level kinds travel on channel 0, every other kind on a
// pane's channel.

#include <cstdint>
#include <span>
#include <vector>

namespace Halcyrune::Protocol::Sync {

enum class FrameKind : std::uint8_t {
    Facts = 3,
    Ack = 4,
    Probe = 5,
    BulkChunk = 9,
    Bye = 10,
    TypographyFacts = 11,
    Call = 13,
    ProportionalFaceFacts = 18,
    Resync = 34,
    View = 36,
    Keys = 65,
    Pointer = 66,
    Paste = 67,
    PasteAbort = 68,
    Raw = 69,
    Focus = 70,
    ImageWant = 75,
};

inline constexpr std::uint32_t maxPayloadBytes = 0xFFFF;
inline constexpr std::size_t maxFrameHeaderBytes = 9;

// Valid kinds are 1-19, 32-34, 36, 37, 40-43, 48-56 and 64-77.
constexpr bool isValidFrameKind(std::uint8_t kind)
{
    return (kind >= 1 && kind <= 19) || (kind >= 32 && kind <= 34) || kind == 36 || kind == 37
        || (kind >= 40 && kind <= 43) || (kind >= 48 && kind <= 56) || (kind >= 64 && kind <= 77);
}

// Kinds 1-10 and 12-18 address the connection itself.
constexpr bool isConnectionLevelKind(std::uint8_t kind) { return kind < 19 && ((0x7F7FEu >> kind) & 1) != 0; }

struct FrameHeader {
    FrameKind kind {};
    std::uint32_t channel = 0;
    std::uint64_t payloadLength = 0;
};

enum class EnvelopeError : std::uint8_t {
    badLength = 1,
    unknownKind = 2,
    badChannel = 3,
};

enum class FrameRead : std::uint8_t {
    needMore = 0,
    complete = 1,
    invalid = 2,
};

// Appends one whole frame; false, with nothing appended, for a payload over 0xFFFF bytes or a channel
// that breaks the kind's channel rule.
bool appendFrame(std::vector<std::uint8_t>& out, FrameKind kind, std::uint32_t channel,
                 std::span<const std::uint8_t> payload);

// Recognises a frame header at the front of bytes without looking at the payload. A refused header
// leaves header unchanged and sets error; a header that needs more bytes writes nothing.
FrameRead readFrameHeader(std::span<const std::uint8_t> bytes, FrameHeader& header, EnvelopeError& error);

// The header's own size as well, for walking a stream frame by frame (the payload starts headerSize
// bytes after the kind byte).
struct SizedFrameHeader {
    FrameHeader header;
    std::uint64_t headerSize = 0;
};
FrameRead readSizedFrameHeader(std::span<const std::uint8_t> bytes, SizedFrameHeader& header, EnvelopeError& error);

} // namespace Halcyrune::Protocol::Sync
