#pragma once

// OSC 72 drag-and-drop packets: the text after "72;" is metadata (key=value fields joined by ":"),
// then optionally ";" and a payload. These read and write packets and check the small texts the
// session keeps (MIME type lists, machine identifiers). Pure functions, no allocation, any thread.

#include "platform/Expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune::DragDrop {

// Refusals, written to the program as their names.
enum class Error : std::uint8_t {
    invalid = 0,      // "EINVAL"
    tooBig = 1,       // "EFBIG"
    outOfMemory = 2,  // "ENOMEM"
    notPermitted = 3, // "EPERM"
    noEntry = 4,      // "ENOENT"
    noSlot = 5,       // "EMFILE"
    ioFailure = 6,    // "EIO"
};

std::string_view errorName(Error error);

struct Metadata {
    std::uint8_t command = 'a';
    std::optional<std::int64_t> x;
    std::optional<std::int64_t> y;
    std::optional<std::int64_t> X;
    std::optional<std::int64_t> Y;
    std::optional<std::uint32_t> i;
    std::optional<std::uint32_t> o;
    bool commandGiven = false;
    bool moreGiven = false;
    bool more = false;
};

struct Packet {
    Metadata metadata;
    std::string_view payload; // a view into the parsed text
};

inline constexpr std::size_t metadataLimit = 256;
inline constexpr std::size_t payloadLimit = 4096;
inline constexpr std::size_t headerLimit = 256;
inline constexpr std::size_t packetBufferSize = headerLimit + payloadLimit + 2;
inline constexpr std::size_t mimeListLimit = 32768;
inline constexpr std::size_t mimeEntryLimit = 128;
inline constexpr std::size_t machineIDLimit = 4096;

// The fourteen command letters.
inline constexpr std::string_view commandLetters = "aAmMrRopPeEkqQ";

Expected<Packet, Error> parsePacket(std::string_view text);

// The header (ESC "]72;t=" ... ";") of a packet written into area, whose size stands for the header
// limit; framePacket uses a 256-byte area.
Expected<std::size_t, Error> writeHeader(const Metadata& metadata, std::span<char> area);

// A whole packet (header, payload, ESC "\") into out; nothing is written on failure.
Expected<std::size_t, Error> framePacket(const Metadata& metadata, std::string_view payload, std::span<char> out);

// A payload of any size as packets: one when it fits, else pieces of at most 4096 bytes each carrying
// m=1 but the last, which carries m=0. Each packet goes to write (a callable taking a span of const
// char and answering whether it was taken); stops at the first refusal. False when anything failed.
template <typename Write>
bool frameLongPacket(const Metadata& metadata, std::string_view payload, Write&& write)
{
    char packet[packetBufferSize];
    const bool split = payload.size() > payloadLimit;
    Metadata piece = metadata;
    piece.moreGiven = piece.moreGiven || split;
    do {
        const std::string_view part = payload.substr(0, payloadLimit);
        payload.remove_prefix(part.size());
        if (split)
            piece.more = !payload.empty();
        const Expected<std::size_t, Error> length = framePacket(piece, part, packet);
        if (!length || !write(std::span<const char>(packet, *length)))
            return false;
    } while (!payload.empty());
    return true;
}

// Entries of a space-separated MIME type list, 0 for an empty list.
Expected<std::uint8_t, Error> countMIMETypes(std::string_view list);
std::optional<std::string_view> mimeAt(std::string_view list, std::size_t n);

bool isMachineID(std::string_view text);

} // namespace Halcyrune::DragDrop
