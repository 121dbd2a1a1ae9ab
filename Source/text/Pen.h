#pragma once

#include "platform/OptionSet.h"

#include <cstdint>
#include <type_traits>

namespace Halcyrune {

namespace VT {

// The attribute bits of a pen's (and a cell's) flag word.
enum class Attribute : std::uint16_t {
    bold = 0x0001,
    faint = 0x0002,
    italic = 0x0004,
    underline = 0x0008,
    blink = 0x0010,
    inverse = 0x0020,
    conceal = 0x0040,
    strike = 0x0080,
    // Cell-only: never set in a pen.
    multicellLead = 0x0100,
    multicellContinuation = 0x0200,
    // SGR 76: 0x0400 alone chooses text presentation, 0x0C00 emoji presentation. In a cell 0x0800
    // is the cell's own emoji presentation and the pen's bit is never copied.
    presentationOverride = 0x0400,
    emojiPresentation = 0x0800,
    protected_ = 0x1000, // DECSCA; survives SGR 0
    overline = 0x2000,
    framed = 0x4000,
    encircled = 0x8000,
};

} // namespace VT

using AttributeSet = Bits::OptionSet<VT::Attribute>;

// Colour codes of the pen's colour words: 0-255 palette index, then these two.
inline constexpr std::uint16_t defaultColor = 256;
inline constexpr std::uint16_t directColor = 257;

struct RGB {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;

    friend constexpr bool operator==(RGB, RGB) = default;
};

// The drawing attributes. Its 20 bytes are copied into every printed cell and are also its form on
// the Sync wire, so every field is a plain integer and unused bits stay zero.
// Colour rule: an RGB triple holds a colour only while its colour code is directColor; setting a
// palette index or the default clears it to zero. Two pens (and two cells) that draw the same are
// therefore equal byte for byte, however the host reached them.
struct Pen {
    AttributeSet flags;
    std::uint16_t foreground; // colour code
    std::uint16_t background; // colour code
    std::uint16_t underline;  // see PenFields: colour code, semantic role, normal-text marks
    RGB foregroundRGB;
    RGB backgroundRGB;
    RGB underlineRGB;
    std::uint8_t decoration;
    std::uint8_t sizing;
    std::uint8_t face;
};

static_assert(sizeof(Pen) == 20);
static_assert(std::is_trivially_copyable_v<Pen> && std::has_unique_object_representations_v<Pen>);

// A bit field inside one of the pen's packed words.
template <typename Word>
struct PenField {
    std::uint8_t shift;
    std::uint8_t width;

    constexpr Word mask() const { return static_cast<Word>(((1u << width) - 1u) << shift); }
    constexpr unsigned get(Word word) const { return (word & mask()) >> shift; }
    constexpr void set(Word& word, unsigned value) const
    {
        word = static_cast<Word>((word & ~mask()) | ((value << shift) & mask()));
    }
};

namespace PenFields {
// `underline` word.
inline constexpr PenField<std::uint16_t> underlineColor {0, 9};
inline constexpr PenField<std::uint16_t> semanticRole {9, 2}; // 1 prompt, 2 command input
inline constexpr PenField<std::uint16_t> foregroundIsNormalText {11, 1};
inline constexpr PenField<std::uint16_t> backgroundIsNormalText {12, 1};
// `decoration` byte.
inline constexpr PenField<std::uint8_t> underlineStyle {0, 3}; // 0 none, 1 single, 2 double, 3-5 curly, dotted, dashed
inline constexpr PenField<std::uint8_t> superscript {3, 1};
inline constexpr PenField<std::uint8_t> subscript {4, 1};
inline constexpr PenField<std::uint8_t> ideogram {5, 3};
// `sizing` byte.
inline constexpr PenField<std::uint8_t> rapidBlink {0, 1};
inline constexpr PenField<std::uint8_t> textSizeSlot {1, 4};
inline constexpr PenField<std::uint8_t> weight {5, 3};
// `face` byte.
inline constexpr PenField<std::uint8_t> blockRow {0, 3};
inline constexpr PenField<std::uint8_t> richTextCovered {3, 1};
inline constexpr PenField<std::uint8_t> guarded {4, 1};
inline constexpr PenField<std::uint8_t> font {5, 2};
inline constexpr PenField<std::uint8_t> proportional {7, 1};
} // namespace PenFields

// Default colours, nothing else.
inline constexpr Pen defaultPen {{0}, defaultColor, defaultColor, defaultColor, {}, {}, {}, 0, 0, 0};

// The pen as SGR 0 leaves it: only DEC protection, the semantic role and the guard survive.
constexpr void resetPen(Pen& pen)
{
    const auto protectedBit = static_cast<std::uint16_t>(VT::Attribute::protected_);
    pen.flags = AttributeSet::fromRaw(static_cast<std::uint16_t>(pen.flags.raw() & protectedBit));
    pen.foreground = defaultColor;
    pen.background = defaultColor;
    pen.underline = static_cast<std::uint16_t>((pen.underline & PenFields::semanticRole.mask()) | defaultColor);
    pen.foregroundRGB = {};
    pen.backgroundRGB = {};
    pen.underlineRGB = {};
    pen.decoration = 0;
    pen.sizing = 0;
    pen.face = static_cast<std::uint8_t>(pen.face & PenFields::guarded.mask());
}

} // namespace Halcyrune
