/*
 * Decodes single-byte and multi-byte legacy text into code points or UTF-8, across input that may
 * be split at any byte. encReset chooses the encoding, and encFeed takes one byte and reports a
 * code point, an invalid sequence or the need for more bytes. Between calls EncDecoder holds the
 * unfinished character: stage is non-zero while bytes are pending, lead and gbBytes keep those
 * bytes. encDecodeToUTF8 drives encFeed over whole buffers, copies ASCII runs directly and stops
 * without losing anything when the output is full.
 */
#include "text/LegacyEncodings.h"

#include <algorithm>
#include <cstring>

#include "text/LegacyEncodingTables.h"
#include "text/UTF8.h"

namespace Halcyrune::Unicode {
namespace {

namespace Tables = LegacyTables;

// The four-byte sequence 90 30 81 30 has this linear index, 15 * 12,600, and stands for U+10000.
constexpr std::uint32_t gbSupplementaryStart = 189'000;

// Drops whatever was pending but keeps the encoding, so the next byte starts a new character.
std::uint8_t invalidByte(EncDecoder& decoder)
{
    decoder.lead = 0;
    decoder.gbBytes = 0;
    decoder.stage = 0;
    return encInvalid;
}

std::uint8_t character(EncDecoder& decoder, std::uint32_t value, std::uint32_t& codePoint)
{
    // Zero is how the table lookups and gbFourByteCodePoint report an unmapped sequence. A real
    // NUL does not come this way, because encFeed returns ASCII itself.
    if (value == 0)
        return invalidByte(decoder);
    decoder.lead = 0;
    decoder.gbBytes = 0;
    decoder.stage = 0;
    codePoint = value;
    return encCodePoint;
}

// Stage 1 means the next byte is a second or final one, stage 2 that a middle byte is due. gbBytes
// is left untouched.
std::uint8_t pendLead(EncDecoder& decoder, std::uint16_t lead, std::uint8_t stage)
{
    decoder.lead = lead;
    decoder.stage = stage;
    return encNeedMore;
}

const std::uint16_t* singleByteTable(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Latin1: return Tables::latin1High;
    case Encoding::ISO8859_15: return Tables::iso885915High;
    case Encoding::KOI8R: return Tables::koi8rHigh;
    default: return Tables::cp1252High;
    }
}

std::uint8_t feedShiftJIS(EncDecoder& decoder, std::uint8_t byte, std::uint32_t& codePoint)
{
    if (decoder.stage)
        return character(decoder, Tables::lookup(Tables::shiftJis, std::uint8_t(decoder.lead), byte), codePoint);
    // Half-width katakana are single bytes at a fixed offset: 0xA1 + 0xFEC0 = U+FF61, up to 0xDF
    // giving U+FF9F.
    if (byte >= 0xA1 && byte <= 0xDF)
        return character(decoder, byte + 0xFEC0u, codePoint);
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC))
        return pendLead(decoder, byte, 1);
    return invalidByte(decoder);
}

// The high byte of lead records the prefix: 0xFF00 after 0x8E, 0x8000 after 0x8F, nothing for a
// plain two-byte character. 8F B0 A1 goes from 0x8000 at stage 2 to 0x80B0 at stage 1, then looks
// up B0 A1 in the G3 table.
std::uint8_t feedEUCJP(EncDecoder& decoder, std::uint8_t byte, std::uint32_t& codePoint)
{
    const bool inRange = byte >= 0xA1 && byte <= 0xFE;
    if (decoder.stage == 0) {
        if (byte == 0x8E)
            return pendLead(decoder, 0xFF00, 1);
        if (byte == 0x8F)
            return pendLead(decoder, 0x8000, 2);
        return inRange ? pendLead(decoder, byte, 1) : invalidByte(decoder);
    }
    if (decoder.stage == 2)
        return inRange ? pendLead(decoder, 0x8000 | byte, 1) : invalidByte(decoder);
    // Has to come before the 0x8000 test, because 0xFF00 has that bit set too.
    if (decoder.lead == 0xFF00)
        return byte >= 0xA1 && byte <= 0xDF ? character(decoder, byte + 0xFEC0u, codePoint) : invalidByte(decoder);
    if (decoder.lead & 0x8000)
        return character(decoder, Tables::lookup(Tables::eucJpG3, decoder.lead & 0xFF, byte), codePoint);
    return character(decoder, Tables::lookup(Tables::eucJp, std::uint8_t(decoder.lead), byte), codePoint);
}

std::uint8_t feedDoubleByte(EncDecoder& decoder, const Tables::DoubleByteTable& table, std::uint8_t byte,
                            std::uint32_t& codePoint)
{
    if (decoder.stage)
        return character(decoder, Tables::lookup(table, std::uint8_t(decoder.lead), byte), codePoint);
    // Any lead from 0x81 to 0xFE is accepted here; whether the pair exists is left to the table
    // lookup.
    return byte == 0x80 || byte == 0xFF ? invalidByte(decoder) : pendLead(decoder, byte, 1);
}

// Reads the four bytes as digits of a mixed-radix number with 10, 126 and 10 values in the last
// three places. 81 30 81 30 gives 0, and E3 32 9A 35 gives 1,237,575, which maps to U+10FFFF. The
// caller has already checked the byte ranges; a result of 0 means no character.
std::uint32_t gbFourByteCodePoint(std::uint32_t bytes)
{
    const std::uint32_t b1 = bytes >> 24, b2 = (bytes >> 16) & 0xFF, b3 = (bytes >> 8) & 0xFF, b4 = bytes & 0xFF;
    const std::uint32_t linear = (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
    if (linear >= gbSupplementaryStart) {
        const std::uint32_t codePoint = linear - gbSupplementaryStart + 0x10000;
        return codePoint <= 0x10FFFF ? codePoint : 0;
    }
    const auto* end = std::end(Tables::gb4Bmp);
    // Finds the first range starting after linear, so the one before it is the candidate. An index
    // in the gap between two ranges has no code point.
    const auto* range = std::upper_bound(std::begin(Tables::gb4Bmp), end, linear,
                                         [](std::uint32_t value, const Tables::GB4Range& r) { return value < r.first; });
    if (range == std::begin(Tables::gb4Bmp))
        return 0;
    --range;
    return linear <= range->last ? range->firstCodePoint + (linear - range->first) : 0;
}

// A two-byte character ends at the second byte unless that byte is a digit, which announces a
// four-byte one. For 81 30 81 30 gbBytes grows from 0x8130 to 0x813081 before the last byte
// completes it.
std::uint8_t feedGB18030(EncDecoder& decoder, std::uint8_t byte, std::uint32_t& codePoint)
{
    const bool digit = byte >= '0' && byte <= '9';
    if (decoder.stage == 0) {
        if (byte == 0x80 || byte == 0xFF)
            return invalidByte(decoder);
        // Stage 1 is used for both the second and the fourth byte, and gbBytes being 0 is what
        // tells them apart.
        decoder.gbBytes = 0;
        return pendLead(decoder, byte, 1);
    }
    if (decoder.stage == 2) {
        if (byte < 0x81 || byte > 0xFE)
            return invalidByte(decoder);
        decoder.gbBytes = decoder.gbBytes << 8 | byte;
        decoder.stage = 1;
        return encNeedMore;
    }
    if (decoder.gbBytes == 0) {
        if (digit) {
            decoder.gbBytes = std::uint32_t(decoder.lead) << 8 | byte;
            decoder.stage = 2;
            return encNeedMore;
        }
        if (byte < 0x40 || byte == 0x7F)
            return invalidByte(decoder);
        return character(decoder, Tables::lookup(Tables::gbk, std::uint8_t(decoder.lead), byte), codePoint);
    }
    if (!digit)
        return invalidByte(decoder);
    return character(decoder, gbFourByteCodePoint(decoder.gbBytes << 8 | byte), codePoint);
}

std::size_t utf8Length(std::uint32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Writes a code point the decoders produced (never a surrogate: no table holds one) as UTF-8.
void putUTF8(std::uint8_t* out, std::uint32_t codePoint, std::size_t length)
{
    // length must be utf8Length of the code point. U+FF71 takes three bytes: EF BD B1.
    switch (length) {
    case 1: out[0] = static_cast<std::uint8_t>(codePoint); break;
    case 2:
        out[0] = static_cast<std::uint8_t>(0xC0 | codePoint >> 6);
        out[1] = static_cast<std::uint8_t>(0x80 | (codePoint & 0x3F));
        break;
    case 3:
        out[0] = static_cast<std::uint8_t>(0xE0 | codePoint >> 12);
        out[1] = static_cast<std::uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | (codePoint & 0x3F));
        break;
    default:
        out[0] = static_cast<std::uint8_t>(0xF0 | codePoint >> 18);
        out[1] = static_cast<std::uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[3] = static_cast<std::uint8_t>(0x80 | (codePoint & 0x3F));
    }
}

std::size_t asciiRun(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t run = 0;
    for (; run + 8 <= size; run += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + run, 8);
        // Any high bit in the word ends the fast loop, whatever the byte order; the byte loop
        // below then finds the exact end. memcpy is used because the position may be unaligned.
        if (word & 0x8080808080808080ull)
            break;
    }
    while (run < size && bytes[run] < 0x80)
        ++run;
    return run;
}

// Appends one code point, or U+FFFD for an invalid result, when it fits.
bool emit(std::uint8_t result, std::uint32_t codePoint, std::span<std::uint8_t> output, std::size_t& written)
{
    if (result == encInvalid)
        codePoint = 0xFFFD;
    const std::size_t length = utf8Length(codePoint);
    // Nothing is written when it does not fit, which lets the caller retry the same byte later.
    if (output.size() - written < length)
        return false;
    putUTF8(output.data() + written, codePoint, length);
    written += length;
    return true;
}

} // namespace

void encReset(EncDecoder& decoder, Encoding encoding)
{
    decoder = EncDecoder {encoding, 0, 0, 0};
}

std::uint8_t encFeed(EncDecoder& decoder, std::uint8_t byte, std::uint32_t& codePoint)
{
    // Limited to stage 0, because a second byte may lie in the ASCII range: in Shift_JIS 83 5C is
    // one katakana, not a backslash after a lead byte.
    if (decoder.stage == 0 && byte < 0x80) {
        codePoint = byte;
        return encCodePoint;
    }
    switch (decoder.encoding) {
    case Encoding::UTF8: codePoint = byte; return encCodePoint;
    case Encoding::Latin1:
    case Encoding::ISO8859_15:
    case Encoding::KOI8R:
    case Encoding::Windows1252: {
        // Single-byte encodings never leave a byte pending, so byte is at least 0x80 here and the
        // index starts at 0. 0xFFFF marks an unassigned byte.
        const std::uint16_t value = singleByteTable(decoder.encoding)[byte - 0x80];
        return value == 0xFFFF ? invalidByte(decoder) : character(decoder, value, codePoint);
    }
    case Encoding::ShiftJIS: return feedShiftJIS(decoder, byte, codePoint);
    case Encoding::EUCJP: return feedEUCJP(decoder, byte, codePoint);
    case Encoding::CP949: return feedDoubleByte(decoder, Tables::cp949, byte, codePoint);
    case Encoding::GB18030: return feedGB18030(decoder, byte, codePoint);
    case Encoding::Big5: return feedDoubleByte(decoder, Tables::big5, byte, codePoint);
    }
    return invalidByte(decoder);
}

// A character left incomplete at the end of the input stays in the decoder and is finished by the
// next call. Output needs room for 4 bytes to be sure of progress; with less, consumed may come
// back as 0.
std::size_t encDecodeToUTF8(EncDecoder& decoder, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                            std::size_t& consumed)
{
    std::size_t pos = 0;
    std::size_t written = 0;
    while (pos < input.size()) {
        if (decoder.stage == 0) {
            const std::size_t run = asciiRun(input.data() + pos, input.size() - pos);
            if (run > 0) {
                const std::size_t copied = std::min(run, output.size() - written);
                if (copied)
                    std::memcpy(output.data() + written, input.data() + pos, copied);
                pos += copied;
                written += copied;
                // The output is full, and consumed will point at the first ASCII byte not copied.
                if (copied < run)
                    break;
                continue;
            }
        }
        // encFeed clears the pending bytes on both success and failure, so a copy is needed to
        // undo it if the result does not fit.
        const EncDecoder before = decoder;
        const bool wasPending = decoder.stage != 0;
        std::uint32_t codePoint = 0;
        const std::uint8_t result = encFeed(decoder, input[pos], codePoint);
        if (result != encNeedMore && !emit(result, codePoint, output, written)) {
            // The byte is fed again next time, to the decoder as it was.
            decoder = before;
            break;
        }
        // Keeps a broken lead byte from swallowing what follows: EUC-JP 8E 41 gives U+FFFD and
        // then A. If the byte is invalid on its own as well, a second U+FFFD is written.
        if (result == encInvalid && wasPending) {
            // The byte broke the pending character: it is decoded again on its own. If what it gives does
            // not fit, the decoder stays reset and the byte is fed again next time.
            const std::uint8_t again = encFeed(decoder, input[pos], codePoint);
            if (again != encNeedMore && !emit(again, codePoint, output, written))
                break;
        }
        ++pos;
    }
    consumed = pos;
    return written;
}

// Several names map to a wider encoding that contains the named one: euckr to CP949, gbk and
// gb2312 to GB18030. An empty or unknown name gives nullopt.
std::optional<Encoding> encodingFromName(std::string_view name)
{
    static constexpr struct {
        std::string_view alias;
        Encoding encoding;
    } aliases[] = {
        {"utf8", Encoding::UTF8},         {"latin1", Encoding::Latin1},           {"iso88591", Encoding::Latin1},
        {"l1", Encoding::Latin1},         {"iso885915", Encoding::ISO8859_15},    {"latin9", Encoding::ISO8859_15},
        {"l9", Encoding::ISO8859_15},     {"koi8r", Encoding::KOI8R},             {"koi8", Encoding::KOI8R},
        {"windows1252", Encoding::Windows1252}, {"cp1252", Encoding::Windows1252}, {"shiftjis", Encoding::ShiftJIS},
        {"sjis", Encoding::ShiftJIS},     {"cp932", Encoding::ShiftJIS},          {"eucjp", Encoding::EUCJP},
        {"euckr", Encoding::CP949},       {"cp949", Encoding::CP949},             {"uhc", Encoding::CP949},
        {"gb18030", Encoding::GB18030},   {"gbk", Encoding::GB18030},             {"gb2312", Encoding::GB18030},
        {"big5", Encoding::Big5},
    };
    if (name.empty())
        return std::nullopt;
    for (const auto& entry : aliases)
        if (tokenEq(name, entry.alias))
            return entry.encoding;
    return std::nullopt;
}

} // namespace Halcyrune::Unicode
