#pragma once

// Shared by the run emitters: where a run may start, how it commits and where it leaves the cursor.

#include "vt/ParserState.h"

#include <cstdint>
#include <optional>

namespace Halcyrune {

struct Terminal;

namespace VT::RunDetail {

// The stretch of the cursor row a run may fill: from the cursor column to the right limit, cut
// before the first live sized cell on a row holding sized text.
struct RunPlace {
    std::int32_t row;
    std::int32_t column;
    std::int32_t right; // R: the right margin with DECLRMM, else the last column
    std::int32_t room;  // cells from the cursor column that the run may use
};

// The preconditions every emitter but the continuation of a cluster shares. asciiOnly adds that
// the set in GL is ASCII and presentation is not fixed by SGR (the ASCII run checks those itself).
std::optional<RunPlace> runPlace(Terminal& terminal, bool asciiOnly);

// How many bytes from the start are printable ASCII (0x20-0x7E), looking at no more than limit.
std::int32_t printablePrefix(const std::uint8_t* bytes, std::int32_t limit);

// Whether the code point would join the cluster of the cell printed last, as the per-character
// path decides it (the terminal's grapheme state is left untouched).
bool joinsPreviousCluster(const Terminal& terminal, std::uint32_t codePoint);

// Whether the bytes after a run supersede a CCH snapshot of its last character, so that the
// Capture form may take the run whole; a tab also supersedes after an ASCII run.
bool supersedesCapture(const std::uint8_t* data, std::int32_t index, std::int32_t end, bool tabSupersedes);

// Before the first write of a run over columns place.column .. last: the snapshot is discarded, the
// row's output triggers are forgotten, bands of sized glyphs it overwrites are erased and wide
// characters it cuts at either end are repaired.
void beginRunWrite(Terminal& terminal, const RunPlace& place, std::int32_t last);

// The cursor after a run whose last character starts at lastColumn and whose cells end before
// endColumn: pending wrap on that character when the run reached the right limit.
void placeCursorAfterRun(Terminal& terminal, const RunPlace& place, std::int32_t lastColumn, std::int32_t endColumn);

// Narrow and wide characters with the clusters they open (marks, skin tones, ZWJ sequences,
// variation selectors) from data[start] in one span, up to the first character that needs the
// cluster emitter or the per-character path. Returns the bytes taken, 0 for none.
std::int32_t emitMixedTextRun(Terminal& terminal, const RunPlace& place, const std::uint8_t* data, std::int32_t start,
                              std::int32_t end, GraphicCapture form);

// Unicode property byte bits.
inline constexpr std::uint8_t widthClassMask = 0x03;
inline constexpr std::uint8_t emojiPresentationBit = 0x04;
inline constexpr std::uint8_t graphemeClassBits = 0x78;
inline constexpr std::uint8_t pictographicBit = 0x80;

// The fixed ranges of wide characters tested before any table lookup: CJK ideographs, their
// extensions and compatibility forms, and Hangul syllables.
constexpr bool inWideRange(std::uint32_t cp)
{
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xAC00 && cp <= 0xD7A3)
        || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

constexpr bool isC1CodePoint(std::uint32_t cp) { return cp >= 0x80 && cp <= 0x9F; }

// The bytes of a well-formed code point in UTF-8.
constexpr std::int32_t utf8Length(std::uint32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

constexpr bool isContinuationByte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

struct Decoded {
    std::uint32_t codePoint;
    std::int32_t length; // 0: ill-formed, or cut by the end of the buffer
};

// The well-formed UTF-8 character from a lead byte 0x80 up.
inline Decoded decodeMultibyte(const std::uint8_t* bytes, std::int32_t available)
{
    const std::uint8_t lead = bytes[0];
    if (lead < 0xE0) {
        if (lead < 0xC2 || available < 2 || !isContinuationByte(bytes[1]))
            return {0, 0};
        return {(std::uint32_t(lead & 0x1F) << 6) | (bytes[1] & 0x3F), 2};
    }
    if (lead < 0xF0) {
        if (available < 3 || !isContinuationByte(bytes[1]) || !isContinuationByte(bytes[2]))
            return {0, 0};
        const std::uint32_t cp = (std::uint32_t(lead & 0x0F) << 12) | (std::uint32_t(bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            return {0, 0};
        return {cp, 3};
    }
    if (lead > 0xF4 || available < 4 || !isContinuationByte(bytes[1]) || !isContinuationByte(bytes[2])
        || !isContinuationByte(bytes[3]))
        return {0, 0};
    const std::uint32_t cp = (std::uint32_t(lead & 0x07) << 18) | (std::uint32_t(bytes[1] & 0x3F) << 12)
        | (std::uint32_t(bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF)
        return {0, 0};
    return {cp, 4};
}

} // namespace VT::RunDetail
} // namespace Halcyrune
