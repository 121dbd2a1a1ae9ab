#include "vt/TextRuns.h"

#include "codec/FastUTF8.h"

#include <cstring>
#include <string_view>

namespace Halcyrune::VT {

namespace {

constexpr std::uint8_t escape = 0x1B;
// Parameter and intermediate bytes a CSI may carry before its final byte, at most.
constexpr std::int32_t csiBodyLimit = 64;

constexpr bool isCSIBody(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
constexpr bool isCSIFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

bool contains(const std::uint8_t* data, std::int32_t length, std::uint8_t byte)
{
    return std::memchr(data, byte, static_cast<std::size_t>(length)) != nullptr;
}

// Whether some `final` in the span may end an escape sequence (ESC T is CCH, ESC % changes the coding
// system). Only controls keep an escape open, and the span's first byte may go on with one left
// open by the read before; after any other byte the byte is text or part of another sequence. Text
// full of capital T's keeps the boundary this way.
bool mayEndEscape(const std::uint8_t* data, std::int32_t length, std::uint8_t final)
{
    const std::uint8_t* const end = data + length;
    for (const std::uint8_t* at = data; at < end; ++at) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, final, static_cast<std::size_t>(end - at)));
        if (!at)
            return false;
        if (at == data || at[-1] < 0x20 || at[-1] > 0x7E)
            return true;
    }
    return false;
}

// Whether data[final] ends a CSI: ESC [ and at most csiBodyLimit body bytes before it.
bool endsCSI(const std::uint8_t* data, std::int32_t final)
{
    std::int32_t at = final - 1;
    const std::int32_t lowest = final - 1 - csiBodyLimit;
    while (at >= 0 && at > lowest && isCSIBody(data[at]))
        --at;
    return at >= 1 && data[at] == '[' && data[at - 1] == escape;
}

} // namespace

std::int32_t graphicCancellationBoundary(const std::uint8_t* data, std::int32_t length)
{
    if (length <= 0 || mayEndEscape(data, length, 'T') || contains(data, length, 0x94) || mayEndEscape(data, length, '%'))
        return 0;
    for (std::int32_t at = length - 1; at > 0; --at) {
        const std::uint8_t byte = data[at];
        if (byte == '\n' || (isCSIFinal(byte) && endsCSI(data, at)))
            return at;
    }
    return 0;
}

bool graphicCaptureBeforeAnySuccessor(const std::uint8_t* data, std::int32_t index, std::int32_t end)
{
    if (index >= end)
        return false;
    const std::uint8_t byte = data[index];
    if (byte == '\n' || byte == '\r' || (byte >= 0x20 && byte <= 0x7E))
        return true;
    if (byte == escape) {
        if (index + 1 >= end)
            return false;
        const std::uint8_t next = data[index + 1];
        if (next == 'P' || next == 'X' || next == ']' || next == '^' || next == '_')
            return true;
        if (next != '[')
            return false;
        std::int32_t at = index + 2;
        const std::int32_t limit = at + csiBodyLimit;
        while (at < end && at < limit && isCSIBody(data[at]))
            ++at;
        return at < end && isCSIFinal(data[at]);
    }
    // A complete character from U+00A0 up prints, and takes a snapshot of its own.
    if (byte < 0xC2 || byte > 0xF4)
        return false;
    const auto [length, wellFormed] = Codec::FastUTF8::sequenceAt(
        std::string_view(reinterpret_cast<const char*>(data + index), static_cast<std::size_t>(end - index)));
    return wellFormed && (byte != 0xC2 || data[index + 1] >= 0xA0);
}

} // namespace Halcyrune::VT
