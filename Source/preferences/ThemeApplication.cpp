/*
 * Writes a theme's colours into a terminal's palette and derives the colours of the surrounding
 * interface from a palette. Applying a theme runs in a fixed order: copy the theme, adapt it for
 * colour blindness, restore the standard extended colours, then save the result as the base
 * palette and raise the generation. Palette channels are 16 bits wide, while the interface colours
 * are computed as packed 8-bit RGB.
 */
#include "preferences/Themes.h"

#include "selection/PaletteAdaptation.h"
#include "vt/ContrastFloor.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Themes {

namespace {

PaletteRGB widened(const ThemeColor& color)
{
    // Multiplying by 257 repeats the byte in both halves, so 0x1A becomes 0x1A1A and 255 becomes
    // 65535. Taking the high byte, as packed does, gives the original value back.
    return {static_cast<std::uint16_t>(color.red * 257), static_cast<std::uint16_t>(color.green * 257),
            static_cast<std::uint16_t>(color.blue * 257)};
}

constexpr std::uint16_t cubeLevel(int level)
{
    // The first step is larger than the rest: the levels are 0, 95, 135, 175, 215 and 255 before
    // widening.
    return static_cast<std::uint16_t>((level == 0 ? 0 : 55 + 40 * level) * 257);
}

// The standard 6 × 6 × 6 cube and grey ramp, whatever a program had set there.
void standardExtendedColors(TermPalette& palette)
{
    // Reads k as three base-6 digits, red first. For k = 123 the digits are 3, 2, 3, so entry 139
    // becomes 175, 135, 175.
    for (int k = 0; k < 216; ++k)
        palette.colors[16 + k] = {cubeLevel(k / 36), cubeLevel(k / 6 % 6), cubeLevel(k % 6)};
    // Runs from 8 to 238 in steps of 10 and fills entries 232 to 255.
    for (int step = 0; step < 24; ++step) {
        const auto grey = static_cast<std::uint16_t>((8 + 10 * step) * 257);
        palette.colors[232 + step] = {grey, grey, grey};
    }
}

// The high byte of each channel, packed 0xRRGGBB.
std::uint32_t packed(const PaletteRGB& color)
{
    return static_cast<std::uint32_t>(color.red >> 8) << 16 | static_cast<std::uint32_t>(color.green >> 8) << 8
        | static_cast<std::uint32_t>(color.blue >> 8);
}

std::uint32_t channel(std::uint32_t rgb, int shift)
{
    return rgb >> shift & 0xFF;
}

// Each channel moved the given per cent of the way towards the target value.
std::uint32_t mixed(std::uint32_t rgb, int target, int percent)
{
    std::uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        // Signed, because target - c is negative when a channel moves down. The division drops the
        // fraction: 21 moved 8 per cent towards 255 gains 18 and becomes 39.
        const int c = static_cast<int>(channel(rgb, shift));
        const int value = std::clamp(c + (target - c) * percent / 100, 0, 255);
        result |= static_cast<std::uint32_t>(value) << shift;
    }
    return result;
}

} // namespace

// Sets the sixteen ANSI colours, the defaults and the cursor. Entries from 16 up get only their
// flag here; applyThemeToTerminal fills in their colours afterwards.
void applyToTermPalette(const Theme& theme, TermPalette& palette)
{
    for (int i = 0; i < 16; ++i) {
        palette.colors[i] = widened(theme.ansi[i]);
        palette.indexFlags[i] = theme.ansi[i].alpha;
    }
    std::fill(std::begin(palette.indexFlags) + 16, std::end(palette.indexFlags), TermPalette::directlySet);
    palette.defaultForeground = widened(theme.foreground);
    palette.defaultBackground = widened(theme.background);
    palette.cursorColor = widened(theme.cursor);
}

// An unknown index returns false before anything in the terminal has changed.
bool applyThemeToTerminal(Terminal& terminal, int index)
{
    const Theme* theme = get(index);
    if (!theme)
        return false;
    applyToTermPalette(*theme, terminal.palette);
    Accessibility::adaptPalette(terminal.palette, Accessibility::paletteAdaptation());
    // Must follow adaptPalette, so the cube and the grey ramp end up with their standard values
    // whatever the adaptation did to them.
    standardExtendedColors(terminal.palette);
    // Taken last, so the base palette holds the adapted colours and the restored extended ones.
    terminal.basePalette = terminal.palette;
    ++terminal.paletteGeneration;
    return true;
}

// Adapts the palette the terminal already has, without loading a theme or resetting the extended
// colours. It starts from the current colours, so a second call works on the result of the first.
// With mode none, neither the palettes nor the generation change.
void adaptOwnPalette(Terminal& terminal)
{
    if (Accessibility::paletteAdaptation().mode == Accessibility::ColorblindMode::none)
        return;
    Accessibility::adaptPalette(terminal.palette, Accessibility::paletteAdaptation());
    terminal.basePalette = terminal.palette;
    ++terminal.paletteGeneration;
}

// Each step builds on an earlier one: the surface comes from the background, text and accent are
// fitted to that surface, and the accent fill and border come from the fitted colours. Reordering
// would measure contrast against the wrong colour.
Rendering::ChromeStyle resolveChromeStyle(const TermPalette& palette)
{
    using Rendering::PerceptualContrast::contrastFloor;
    const std::uint32_t foreground = packed(palette.defaultForeground);
    const std::uint32_t background = packed(palette.defaultBackground);
    const std::uint32_t blue = packed(palette.colors[4]);

    Rendering::ChromeStyle style;
    // The weights add up to 10000, so the limit is a weighted brightness of 128. The background
    // #15171c gives 229358 and counts as dark.
    style.dark = 2126 * channel(background, 16) + 7152 * channel(background, 8) + 722 * channel(background, 0) < 1280000;
    const int pole = style.dark ? 255 : 0;
    const int counterpole = style.dark ? 0 : 255;
    // Shifts the background slightly towards white on dark and towards black on light; #15171c
    // becomes #27292e.
    style.surface = mixed(background, pole, 8);
    style.text = contrastFloor(foreground, style.surface, 75);
    style.dimText = contrastFloor(foreground, style.surface, 60);
    style.accent = contrastFloor(blue, style.surface, 75);
    // Moves the accent 86 per cent of the way back towards the background's end of the scale,
    // leaving a faint tint; the text on it is then fitted to this fill, not to the surface.
    style.accentFill = mixed(style.accent, counterpole, 86);
    style.textOnAccent = contrastFloor(foreground, style.accentFill, 75);
    style.border = mixed(style.text, counterpole, 35);
    return style;
}

} // namespace Halcyrune::Themes
