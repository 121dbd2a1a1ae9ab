/*
 * Turns a cell's pen and the palette into final colours, first in bytes and then in floats. The
 * 16-bit palette is narrowed to bytes, resolveCell picks a cell's two colours from it and applies
 * the pen's attributes, and enhanceTextContrast can then adjust the text of that result. The float
 * half blends a block cursor into a cell, keeps a cursor visible and works out ink for text on
 * translucent cells. Packed colours come in two byte orders, red lowest for palette and underline
 * results and red highest for the contrast code. The only shared state is a set of sRGB tables
 * built on first use.
 */
#include "rendering/ColorResolution.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rendering/FrameRecords.h"
#include "vt/ContrastFloor.h"

namespace Halcyrune::Rendering {

namespace {

constexpr double textFloor = 75;
constexpr double faintTextFloor = 60;
// Text whose channels spread more than this is coloured, not grey.
constexpr float greySpread = 0.04f;
// Two backgrounds closer than this (sum of channel differences) are the same.
constexpr float sameBackground = 0.015f;

double decodeSrgb(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double encodeSrgb(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// transfer holds three runs end to end: 256 linear values for the byte codes, 255 linear values
// for the midpoints between neighbouring codes, and from index 511 the codes as plain fractions.
// Changing one run's length moves the start of the next.
SrgbTransferTables buildTables()
{
    SrgbTransferTables tables {};
    for (int code = 0; code < 256; ++code) {
        tables.transfer[code] = float(decodeSrgb(code / 255.0));
        tables.transfer[511 + code] = float(code / 255.0);
        tables.unit[code] = float(code / 255.0);
    }
    for (int code = 0; code < 255; ++code)
        tables.transfer[256 + code] = float(decodeSrgb((code + 0.5) / 255.0));
    return tables;
}

constexpr std::uint8_t narrowed(std::uint16_t channel)
{
    // Rounds to the nearest byte: 32767 gives 127 and 32768 gives 128. The largest product, 65535
    // * 255, still fits 32 bits.
    return std::uint8_t((std::uint32_t(channel) * 255u + 32768u) / 65535u);
}

constexpr RGB8 narrowed(const PaletteRGB& color)
{
    return {narrowed(color.red), narrowed(color.green), narrowed(color.blue)};
}

constexpr RGB8 bytesOf(RGB color)
{
    return {color.red, color.green, color.blue};
}

constexpr std::uint32_t packedRedLow(RGB8 color)
{
    return std::uint32_t(color.red) | std::uint32_t(color.green) << 8 | std::uint32_t(color.blue) << 16;
}

constexpr std::uint32_t packedRedHigh(RGB8 color)
{
    return std::uint32_t(color.red) << 16 | std::uint32_t(color.green) << 8 | std::uint32_t(color.blue);
}

constexpr RGB8 unpackedRedHigh(std::uint32_t rgb)
{
    return {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
}

constexpr std::uint8_t mean(std::uint8_t a, std::uint8_t b)
{
    return std::uint8_t((unsigned(a) + unsigned(b)) / 2);
}

float luma(const RGBA& color)
{
    return 0.2126f * color.red + 0.7152f * color.green + 0.0722f * color.blue;
}

float channelSpread(const RGBA& color)
{
    return std::max({color.red, color.green, color.blue}) - std::min({color.red, color.green, color.blue});
}

float backgroundDistance(const RGBA& a, const RGBA& b)
{
    return std::fabs(a.red - b.red) + std::fabs(a.green - b.green) + std::fabs(a.blue - b.blue);
}

RGBA opaqueGrey(float level)
{
    return {level, level, level, 1};
}

// Linear from a to b, exact at both ends and never beyond b.
float towards(float a, float b, float u)
{
    if (u <= 0)
        return a;
    if (u >= 1)
        return b;
    const float value = a + (b - a) * u;
    return a < b ? std::min(value, b) : std::max(value, b);
}

RGBA towards(const RGBA& a, const RGBA& b, float u)
{
    return {towards(a.red, b.red, u), towards(a.green, b.green, u), towards(a.blue, b.blue, u),
        towards(a.alpha, b.alpha, u)};
}

} // namespace

const SrgbTransferTables& srgbTransferTables()
{
    static const SrgbTransferTables tables = buildTables();
    return tables;
}

// weight is the share of a, and the inputs' alpha is ignored. Black and white at 0.5 give about
// 0.735 rather than 0.5, because the average is taken on decoded values.
RGBA mixInLinearLight(const RGBA& a, const RGBA& b, float weight)
{
    const double w = weight;
    const auto mix = [w](float x, float y) { return float(encodeSrgb(w * decodeSrgb(x) + (1 - w) * decodeSrgb(y))); };
    return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), 1};
}

RGBA unitColorFromPacked(std::uint32_t packedRedLow)
{
    return {unitFromByte(std::uint8_t(packedRedLow)), unitFromByte(std::uint8_t(packedRedLow >> 8)),
        unitFromByte(std::uint8_t(packedRedLow >> 16)), 1};
}

Palette8 narrowPalette(const TermPalette& palette)
{
    Palette8 result;
    for (int i = 0; i < TermPalette::indexedColors; ++i)
        result.entries[i] = narrowed(palette.colors[i]);
    result.entries[Palette8::defaultForeground] = narrowed(palette.defaultForeground);
    result.entries[Palette8::defaultBackground] = narrowed(palette.defaultBackground);
    return result;
}

std::uint32_t resolvePaletteColor(const Palette8& palette, std::uint16_t index, bool foreground)
{
    if (index < 256)
        return packedRedLow(palette.entries[index]);
    return packedRedLow(palette.entries[foreground ? Palette8::defaultForeground : Palette8::defaultBackground]);
}

ResolvedCell resolveCell(const Pen& pen, const Palette8& palette, bool reverseVideo, bool boldIsBright)
{
    ResolvedCell cell;
    // The direct-colour marker is tested first so that the range checks below see only palette
    // codes and defaults.
    if (pen.foreground == directColor) {
        cell.foreground = bytesOf(pen.foregroundRGB);
    } else if (pen.foreground > 255) {
        cell.foreground = palette.entries[Palette8::defaultForeground];
    } else {
        // Only the first eight colours have a bright twin: bold colour 1 becomes entry 9, while 9
        // stays as it is.
        const bool bright = boldIsBright && pen.foreground < 8 && pen.flags.contains(VT::Attribute::bold);
        cell.foreground = palette.entries[pen.foreground + (bright ? 8 : 0)];
    }
    if (pen.background == directColor)
        cell.background = bytesOf(pen.backgroundRGB);
    else if (pen.background < 256)
        cell.background = palette.entries[pen.background];
    else
        cell.background = palette.entries[Palette8::defaultBackground];

    // Exclusive or: an inverse cell on a reversed screen would swap twice, which is no swap.
    if (pen.flags.contains(VT::Attribute::inverse) != reverseVideo)
        std::swap(cell.foreground, cell.background);
    // Comes after the swap so that the mean lands on the ink; before it, an inverse faint cell
    // would get a dimmed background instead.
    if (pen.flags.contains(VT::Attribute::faint))
        cell.foreground = {mean(cell.foreground.red, cell.background.red),
            mean(cell.foreground.green, cell.background.green), mean(cell.foreground.blue, cell.background.blue)};
    // Last, so that neither the swap nor the faint mix can bring the text back into view.
    if (pen.flags.contains(VT::Attribute::conceal))
        cell.foreground = cell.background;
    return cell;
}

ResolvedCell enhanceTextContrast(const ResolvedCell& cell, const Pen& pen)
{
    // Equal colours mean hidden text, and raising their contrast would reveal it.
    if (cell.foreground == cell.background || pen.flags.contains(VT::Attribute::conceal))
        return cell;
    const double floor = pen.flags.contains(VT::Attribute::faint) ? faintTextFloor : textFloor;
    const std::uint32_t text
        = PerceptualContrast::contrastFloor(packedRedHigh(cell.foreground), packedRedHigh(cell.background), floor);
    return {unpackedRedHigh(text), cell.background};
}

BakedCursorCell bakeBlockCursor(
    const RGBA& text, const RGBA& background, const RGBA& cursor, float blend, const CursorTextInk& ink)
{
    BakedCursorCell baked {text, background};
    // Lays the cursor over the background as source over destination with straight alpha. A white
    // cursor at blend 0.5 on opaque black gives kept 0.5, alpha 1 and a mid grey of 0.5.
    const float kept = (1 - blend) * background.alpha;
    const float alpha = blend + kept;
    if (alpha > 0) {
        baked.background = {(cursor.red * blend + background.red * kept) / alpha,
            (cursor.green * blend + background.green * kept) / alpha,
            (cursor.blue * blend + background.blue * kept) / alpha, alpha};
    }
    RGBA target;
    switch (ink.mode) {
    case CursorTextInk::Mode::keep:
        return baked;
    case CursorTextInk::Mode::contrastGrey:
        target = opaqueGrey(1 - (0.2126f * cursor.red + 0.7152f * cursor.green + 0.0722f * cursor.blue));
        break;
    case CursorTextInk::Mode::explicitColor:
        target = {ink.color.red, ink.color.green, ink.color.blue, 1};
        break;
    default:
        return baked;
    }
    baked.text = {text.red + blend * (target.red - text.red), text.green + blend * (target.green - text.green),
        text.blue + blend * (target.blue - text.blue), text.alpha + blend * (target.alpha - text.alpha)};
    return baked;
}

RGBA legibleCursorColor(const RGBA& cursor, const RGBA& text, const RGBA& background)
{
    const auto vanishesOn = [&](const RGBA& color) {
        return std::max({std::fabs(color.red - background.red), std::fabs(color.green - background.green),
                   std::fabs(color.blue - background.blue)})
            < cursorVanishingDistance;
    };
    // Tries the cursor's own colour, then the text's, then black or white against the background,
    // always with the cursor's alpha.
    if (!vanishesOn(cursor))
        return cursor;
    if (!vanishesOn(text))
        return {text.red, text.green, text.blue, cursor.alpha};
    const float lightness = 0.2126f * background.red + 0.7152f * background.green + 0.0722f * background.blue;
    const float level = lightness < 0.5f ? 1.0f : 0.0f;
    return {level, level, level, cursor.alpha};
}

std::uint32_t resolveUnderlineColor(const Pen& pen, const Palette8& palette, RGB8 fallback)
{
    const unsigned code = PenFields::underlineColor.get(pen.underline);
    if (code < 256)
        return packedRedLow(palette.entries[code]);
    if (code == directColor)
        return packedRedLow(bytesOf(pen.underlineRGB));
    return packedRedLow(fallback);
}

float resolveUnderlineAlpha(const Pen& pen, const std::uint8_t* paletteAlpha, float defaultAlpha, float colorAlpha)
{
    const unsigned code = PenFields::underlineColor.get(pen.underline);
    if (code == directColor)
        return colorAlpha;
    if (code >= 256)
        return defaultAlpha;
    // The table is optional. An entry of 128 with a colorAlpha of 1 gives about 0.502; the default
    // colour above ignores colorAlpha.
    return paletteAlpha ? colorAlpha * (float(paletteAlpha[code]) / 255.0f) : colorAlpha;
}

float secondaryTextCoverage(
    const RGBA& text, const RGBA& cellBackground, const RGBA& opaqueCellBackground, const RGBA& frameBackground)
{
    // Zero means the treatment does not apply, as for coloured or invisible text or an opaque
    // cell.
    if (channelSpread(text) > greySpread || text.alpha <= 0 || cellBackground.alpha >= 1)
        return 0;
    // The side the text fades towards: black on a frame darker than the cell, else white.
    const float fadeTo = luma(frameBackground) < luma(opaqueCellBackground) ? 0.0f : 1.0f;
    // On a cell unlike the frame, text must lie on the far side of the cell from fadeTo: lighter
    // than the cell when fading to black, darker when fading to white.
    if (backgroundDistance(cellBackground, frameBackground) > sameBackground
        && !((0.5f - fadeTo) * (luma(text) - luma(cellBackground)) > 0))
        return 0;
    // Keeps the divisor below away from zero.
    if (std::fabs(luma(opaqueCellBackground) - fadeTo) < 0.1f)
        return 0;
    // Places the text between the fade side at 0 and the cell at 1. With cell and frame at 0.2,
    // fadeTo is 1, and text at 0.6 gives -0.4 / -0.8 = 0.5.
    const float e = (luma(text) - fadeTo) / (luma(opaqueCellBackground) - fadeTo);
    if (e >= 1)
        return 0;
    // Text exactly at the fade colour gives e = 0, which the caller would read as not applicable;
    // the small floor keeps the result positive.
    return text.alpha * std::max(1e-7f, e);
}

RGBA nativeSecondaryInkVibrant(
    const RGBA& text, const RGBA& cellBackground, const BuildInputs& inputs, RGB8 cellBackgroundBytes)
{
    const RGBA& frame = inputs.backgroundColor;
    // A negative alpha marks vibrant ink, with its size as the opacity. Coloured text on a
    // frame-coloured translucent cell keeps its channels and gains only the mark.
    if (channelSpread(text) > greySpread && backgroundDistance(cellBackground, frame) <= sameBackground
        && cellBackground.alpha < 1 && text.alpha > 0)
        return {text.red, text.green, text.blue, -text.alpha};
    const RGBA opaqueCell {unitFromByte(cellBackgroundBytes.red), unitFromByte(cellBackgroundBytes.green),
        unitFromByte(cellBackgroundBytes.blue), 1};
    const float coverage = secondaryTextCoverage(text, cellBackground, opaqueCell, frame);
    if (coverage <= 0)
        return text;
    const float t = coverage / text.alpha;
    const float k = frame.red * 255.0f < float(cellBackgroundBytes.red) ? 0.0f : 1.0f;
    // A ramp of four stops: the fade side, the second and first secondary-ink colours, the far side.
    RGBA ramp;
    // For t = 0.45 the middle branch gives u = 0.5, halfway between the two ink colours; at 0.3
    // and 0.6 neighbouring branches meet in the same colour.
    if (t < 0.3f)
        ramp = towards(opaqueGrey(k), inputs.optionColorB, t / 0.3f);
    else if (t < 0.6f)
        ramp = towards(inputs.optionColorB, inputs.optionColorA, (t - 0.3f) / 0.3f);
    else
        ramp = towards(inputs.optionColorA, opaqueGrey(1 - k), (t - 0.6f) / 0.4f);
    return {ramp.red, ramp.green, ramp.blue, -(text.alpha * ramp.alpha)};
}

std::uint8_t luminanceClassOf(RGB8 color)
{
    // Bytes index the first run of the table, their linear values. Middle grey 128 is about 0.216
    // there, so it falls in class 1, not 2.
    const float* linear = srgbTransferTables().transfer;
    const float y = 0.2126f * linear[color.red] + 0.7152f * linear[color.green] + 0.0722f * linear[color.blue];
    if (y <= 0.125f)
        return 0;
    if (y < 0.375f)
        return 1;
    if (y < 0.625f)
        return 2;
    if (y < 0.875f)
        return 3;
    return 4;
}

} // namespace Halcyrune::Rendering
