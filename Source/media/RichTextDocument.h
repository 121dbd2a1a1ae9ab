#pragma once

// A small formatted document as programs send it for a rectangle of cells: its characters, the runs of
// formatting over them, a font table and a colour table, and the strict reader that builds it from a
// UTF-8-only subset of RTF. Anything outside the subset is refused, never skipped, so that the sender
// learns at once that its document would not show as written. Nothing here throws; the three vectors
// are the only allocations.

#include "platform/Expected.h"
#include "text/FallibleVector.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune::RichText {

// Style bits of a run.
inline constexpr std::uint8_t boldStyle = 0x01;
inline constexpr std::uint8_t italicStyle = 0x02;
inline constexpr std::uint8_t underlineStyle = 0x04;
inline constexpr std::uint8_t strikeStyle = 0x08;

// How a paragraph's line height follows from its spacing value.
enum class LineRule : std::uint8_t {
    natural = 0, // the natural height
    atLeast = 1, // at least lineSpacing twips
    exactly = 2, // exactly lineSpacing twips
    multiple = 3, // lineSpacing 240ths of the natural height
};

// Font families of a font entry (and of a face).
enum class FontFamily : std::uint8_t { unspecified = 0, serif = 1, monospace = 2 };

struct Paragraph {
    LineRule lineRule = LineRule::natural;
    std::uint16_t lineSpacing = 0;
    std::int16_t spaceBefore = 0; // twips, as are the four below
    std::int16_t spaceAfter = 0;
    std::int16_t leftIndent = 0;
    std::int16_t rightIndent = 0;
    std::int16_t firstIndent = 0;
};

inline constexpr std::uint8_t noFont = 255;

struct Run {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t fontSize = 24; // half-points, 2-1000
    std::uint8_t font = noFont;  // index into the document's fonts
    std::uint8_t foreground = 0; // index into colors; 0 the default colour
    std::uint8_t highlight = 0;  // index into colors; 0 none
    std::uint8_t style = 0;
    std::uint8_t alignment = 0;  // 0 not set, 1 left, 2 centre, 3 right
    Paragraph paragraph;
};

struct FontEntry {
    char name[255] = {};
    std::uint8_t nameLength = 0;
    FontFamily family = FontFamily::unspecified;

    std::string_view nameView() const { return {name, nameLength}; }
};

struct ColorEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t isAuto = 0; // the entry named no component
};

inline constexpr std::uint32_t maximumCharacters = 4096;
inline constexpr std::uint32_t maximumRuns = 512;
inline constexpr std::uint32_t maximumFonts = 16;
inline constexpr std::uint32_t maximumColors = 16;
inline constexpr std::size_t maximumDocumentBytes = 16384;

struct Document {
    FallibleVector<std::uint32_t> text; // Unicode scalar values; U+000A between paragraphs
    FallibleVector<Run> runs;           // cover text in order, neighbours never equal
    FallibleVector<FontEntry> fonts;
    ColorEntry colors[maximumColors] = {};
    std::uint8_t colorCount = 0;
};

enum class ReadError : std::uint8_t {
    notRTF = 0,
    malformed = 1,
    invalidUTF8 = 2,
    unsupported = 3,
    tooLarge = 4,
    tooDeep = 5,
    tooMuchText = 6,
    tooManyRuns = 7,
    tooManyFonts = 8,
    fontNameTooLong = 9,
    tooManyColors = 10,
    outOfRange = 11,
    outOfMemory = 12,
};

Expected<Document, ReadError> readRTF(std::span<const std::uint8_t> bytes);
inline Expected<Document, ReadError> readRTF(std::string_view bytes)
{
    return readRTF(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool operator==(const Paragraph& a, const Paragraph& b);
bool operator==(const Run& a, const Run& b);
bool operator==(const Document& a, const Document& b);

// The style bit a toggle word sets ("b", "i", "ul", "strike"), 0 for any other word.
std::uint8_t styleOfToggle(std::string_view word);

// The run of a character by binary search; the runs must cover it.
std::uint32_t runIndexOf(const Document& document, std::uint32_t index);

} // namespace Halcyrune::RichText
