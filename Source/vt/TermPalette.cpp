/*
 * Fills a palette with its starting colours: 16 listed ones, a 6 × 6 × 6 cube from index 16, 24
 * greys from index 232, and the default, cursor and special colours beside them.
 */
#include "vt/TermPalette.h"

#include <algorithm>
#include <iterator>

namespace Halcyrune {

namespace {

// An 8-bit value in both bytes of a 16-bit channel.
constexpr PaletteRGB widened(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // Multiplying by 257 repeats the byte: 0xcd becomes 0xcdcd, and 255 becomes the full 65535.
    return {std::uint16_t(red * 257), std::uint16_t(green * 257), std::uint16_t(blue * 257)};
}

constexpr PaletteRGB ansiColors[16] = {
    {0x0000, 0x0000, 0x0000}, {0xcdcd, 0x0000, 0x0000}, {0x0000, 0xcdcd, 0x0000}, {0xcdcd, 0xcdcd, 0x0000},
    {0x0000, 0x0000, 0xeeee}, {0xcdcd, 0x0000, 0xcdcd}, {0x0000, 0xcdcd, 0xcdcd}, {0xe5e5, 0xe5e5, 0xe5e5},
    {0x7f7f, 0x7f7f, 0x7f7f}, {0xffff, 0x0000, 0x0000}, {0x0000, 0xffff, 0x0000}, {0xffff, 0xffff, 0x0000},
    {0x5c5c, 0x5c5c, 0xffff}, {0xffff, 0x0000, 0xffff}, {0x0000, 0xffff, 0xffff}, {0xffff, 0xffff, 0xffff},
};

// The levels are 0, 95, 135, 175, 215 and 255; the first step is larger than the others.
constexpr std::uint8_t cubeLevel(int level) { return level == 0 ? 0 : std::uint8_t(55 + 40 * level); }

constexpr PaletteRGB defaultText {0xc0c0, 0xc0c0, 0xc0c0};

} // namespace

void TermPalette::seedDefaults()
{
    std::copy(std::begin(ansiColors), std::end(ansiColors), colors);
    // Red changes slowest and blue fastest. For n = 123 the levels are 3, 2 and 3, so index 139
    // gets 175, 135, 175.
    for (int n = 0; n < 216; ++n)
        colors[16 + n] = widened(cubeLevel(n / 36), cubeLevel(n / 6 % 6), cubeLevel(n % 6));
    // The greys run from 8 to 238, so pure black and white are not among them.
    for (int step = 0; step < 24; ++step) {
        const auto grey = std::uint8_t(8 + 10 * step);
        colors[232 + step] = widened(grey, grey, grey);
    }
    defaultForeground = defaultText;
    defaultBackground = {0x1010, 0x1010, 0x1414};
    cursorColor = defaultText;
    std::fill(std::begin(indexFlags), std::end(indexFlags), directlySet);
    std::fill(std::begin(specialColors), std::end(specialColors), defaultText);
    std::fill(std::begin(specialColorSet), std::end(specialColorSet), std::uint8_t(0));
}

} // namespace Halcyrune
