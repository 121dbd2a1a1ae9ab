#pragma once

// Every colour a frame draws with: the terminal palette narrowed to 8 bits once per frame, a pen resolved
// to its text and background colours, text lifted to a contrast floor, the cell under a block cursor
// recoloured, underline colours, and dim grey text on a see-through background recognised as secondary
// ink. Pure and allocation-free; the only state is the sRGB tables, built once per process.

#include <cstdint>

#include "rendering/FrameVectors.h"
#include "text/Pen.h"
#include "vt/TermPalette.h"

namespace Halcyrune::Rendering {

struct BuildInputs;

struct RGB8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend constexpr bool operator==(const RGB8&, const RGB8&) = default;
};

// The drawing palette: the 256 indexed colours, then the default foreground and the default background.
struct Palette8 {
    static constexpr int defaultForeground = 256;
    static constexpr int defaultBackground = 257;

    RGB8 entries[258];
};

// A cell's text (foreground) and background colours.
struct ResolvedCell {
    RGB8 foreground;
    RGB8 background;
    friend constexpr bool operator==(const ResolvedCell&, const ResolvedCell&) = default;
};

static_assert(sizeof(RGB8) == 3 && sizeof(ResolvedCell) == 6 && sizeof(Palette8) == 258 * 3);

// What the text under a block cursor is drawn in.
struct CursorTextInk {
    enum class Mode : std::uint8_t {
        keep = 0, // the text's own colour
        contrastGrey = 1, // a grey that stands out from the cursor colour
        explicitColor = 2, // `color`
    };
    Mode mode = Mode::keep;
    RGBA color;
};

// sRGB transfer: entries 0 to 255 decode each 8-bit code to linear light; 256 to 510 decode the midpoints
// (code + 0.5) / 255 between neighbouring codes, the thresholds for encoding back; 511 to 766 are
// code / 255. `unit` is code / 255 alone.
struct SrgbTransferTables {
    float transfer[767];
    float unit[256];
};

// Built on first use under a one-time guard; read-only afterwards.
const SrgbTransferTables& srgbTransferTables();

inline float unitFromByte(std::uint8_t byte)
{
    return srgbTransferTables().unit[byte];
}

// weight × a + (1 − weight) × b channel by channel in linear light, back in sRGB; alpha 1. Chrome drawn
// over the background mixes this way so it keeps its hue on dark and light themes alike.
RGBA mixInLinearLight(const RGBA& a, const RGBA& b, float weight);

// An 8-bit colour packed red low, as channels over 255 with alpha 1.
RGBA unitColorFromPacked(std::uint32_t packedRedLow);

// The terminal palette with every 16-bit channel narrowed to 8 bits, rounding.
Palette8 narrowPalette(const TermPalette& palette);

// An index below 256 gives its entry; any other the default foreground (foreground true) or background.
// Packed red in bits 0 to 7, green 8 to 15, blue 16 to 23.
std::uint32_t resolvePaletteColor(const Palette8& palette, std::uint16_t index, bool foreground);

// The text and background colours of a pen. Bold text in colours 0 to 7 takes the bright variant when
// bold is bright; inverse video against screen reverse video swaps the pair; faint text is halfway to its
// background, concealed text is its background.
ResolvedCell resolveCell(const Pen& pen, const Palette8& palette, bool reverseVideo, bool boldIsBright);

// The cell with its text lifted to a perceptual contrast of 75 on the background (60 for faint text);
// unchanged when text and background are equal or the text is concealed.
ResolvedCell enhanceTextContrast(const ResolvedCell& cell, const Pen& pen);

// A cell under a block cursor: the background blended towards the cursor colour by the blend, the text
// moved by the same blend towards the ink's colour.
struct BakedCursorCell {
    RGBA text;
    RGBA background;
};
BakedCursorCell bakeBlockCursor(
    const RGBA& text, const RGBA& background, const RGBA& cursor, float blend, const CursorTextInk& ink);

// How far apart (in every channel, of 1) a block cursor and the background it covers must lie for the
// cursor to be seen.
inline constexpr float cursorVanishingDistance = 32 / 255.0f;

// The colour a block cursor draws in over a cell: its own, unless that lies within
// cursorVanishingDistance of the cell's background in every channel (a reverse-video screen whose ground
// is the cursor's colour), then the cell's text colour; black or white by the background's lightness
// when the text is as near. The cursor's alpha is kept.
RGBA legibleCursorColor(const RGBA& cursor, const RGBA& text, const RGBA& background);

// The underline colour of a pen, packed red low; the fallback for the default code.
std::uint32_t resolveUnderlineColor(const Pen& pen, const Palette8& palette, RGB8 fallback);
// The underline alpha: the default alpha for the default code, else the colour alpha, scaled by the
// index's alpha byte for palette colours when a table is given.
float resolveUnderlineAlpha(const Pen& pen, const std::uint8_t* paletteAlpha, float defaultAlpha, float colorAlpha);

// How strongly grey text on a see-through cell reads as secondary ink: 0 when it does not; otherwise the
// text alpha times how far the text lies from the side it fades towards.
float secondaryTextCoverage(
    const RGBA& text, const RGBA& cellBackground, const RGBA& opaqueCellBackground, const RGBA& frameBackground);

// The text colour of a cell drawn with secondary ink: a negative alpha marks it for the glyph pipelines.
RGBA nativeSecondaryInkVibrant(
    const RGBA& text, const RGBA& cellBackground, const BuildInputs& inputs, RGB8 cellBackgroundBytes);

// The luminance class (0 to 4) of a text colour, the variant of glyph renderings that suits it.
std::uint8_t luminanceClassOf(RGB8 color);

} // namespace Halcyrune::Rendering
