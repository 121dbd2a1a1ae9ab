#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune::Unicode {

enum class Encoding : std::uint8_t {
    UTF8 = 0,
    Latin1 = 1,
    ISO8859_15 = 2,
    KOI8R = 3,
    Windows1252 = 4,
    ShiftJIS = 5,
    EUCJP = 6,
    CP949 = 7,
    GB18030 = 8,
    Big5 = 9,
};

// Byte-at-a-time decoder of a legacy encoding; it may hold part of a character between chunks.
struct EncDecoder {
    Encoding encoding = Encoding::UTF8;
    // The pending lead byte; for EUC-JP 0xFF00 after 0x8E, and 0x8000 or (0x8000 | first byte) after 0x8F.
    std::uint16_t lead = 0;
    // GB 18030: the bytes of a four-byte sequence gathered so far, first byte highest.
    std::uint32_t gbBytes = 0;
    // 0 between characters; otherwise how the next byte is read.
    std::uint8_t stage = 0;
};

enum : std::uint8_t { encNeedMore = 0, encCodePoint = 1, encInvalid = 2 };

void encReset(EncDecoder& decoder, Encoding encoding);

// 0: more bytes needed; 1: codePoint was written; 2: invalid. After 1 and 2 the decoder is between
// characters and the byte is consumed.
std::uint8_t encFeed(EncDecoder& decoder, std::uint8_t byte, std::uint32_t& codePoint);

// Converts a chunk to UTF-8, one U+FFFD per invalid byte or broken sequence (a bad trail byte is then
// decoded on its own). Stops early only when the output is full; consumed tells where to resume, and a
// byte whose character did not fit is not consumed.
std::size_t encDecodeToUTF8(EncDecoder& decoder, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                            std::size_t& consumed);

// Matches a setting value ignoring case (A-Z), spaces, '-', '.' and '_': "Shift_JIS", "EUC-KR", "Latin-1".
std::optional<Encoding> encodingFromName(std::string_view name);

} // namespace Halcyrune::Unicode
