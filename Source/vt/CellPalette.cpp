/*
 * Narrows a terminal's 16-bit palette to 8-bit colours and works out the two colours a cell is
 * drawn with. A pen's palette index, direct colour or default is first turned into plain channels,
 * and the attributes are then applied to that pair in a fixed order.
 */
#include "vt/CellPalette.h"

#include <utility>

namespace Halcyrune {

namespace {

constexpr std::uint8_t narrowed(std::uint16_t channel)
{
    // Adding 32768, half the divisor, rounds to nearest: 0x0080 gives 65408 / 65535 = 0, while
    // 0x0081 gives 65663 / 65535 = 1. The largest product fits in 32 bits.
    return static_cast<std::uint8_t>((channel * 255u + 32768u) / 65535u);
}

constexpr CellPalette::Packed packed(const PaletteRGB& color)
{
    return {narrowed(color.red), narrowed(color.green), narrowed(color.blue), 255};
}

static_assert(narrowed(0x8080) == 128 && narrowed(0x0101) == 1 && narrowed(0x0080) == 0 && narrowed(0xffff) == 255);

struct Channels {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

Channels channelsOf(const CellPalette::Packed& color)
{
    return {color.red, color.green, color.blue};
}

Channels channelsOf(const RGB& color)
{
    return {color.red, color.green, color.blue};
}

} // namespace

CellPalette CellPalette::fromTerminalPalette(const TermPalette& palette)
{
    CellPalette result;
    for (int i = 0; i < TermPalette::indexedColors; ++i)
        result.colors[i] = packed(palette.colors[i]);
    result.defaultForeground = packed(palette.defaultForeground);
    result.defaultBackground = packed(palette.defaultBackground);
    result.cursorColor = packed(palette.cursorColor);
    result.boldAsBright = false;
    return result;
}

void CellPalette::resolve(const Pen& pen, ReverseMode reverse, std::uint8_t foreground[3], std::uint8_t background[3]) const
{
    // The default stays in place for any index that is neither in the palette nor directColor.
    Channels front = channelsOf(defaultForeground);
    if (pen.foreground < TermPalette::indexedColors) {
        // Bold moves only indexes 0 to 7, so colour 1 becomes 9; direct and default colours are
        // unaffected.
        const bool bright = boldAsBright && pen.foreground < 8 && pen.flags.contains(VT::Attribute::bold);
        front = channelsOf(colors[pen.foreground + (bright ? 8 : 0)]);
    } else if (pen.foreground == directColor) {
        front = channelsOf(pen.foregroundRGB);
    }
    Channels back = channelsOf(defaultBackground);
    if (pen.background < TermPalette::indexedColors)
        back = channelsOf(colors[pen.background]);
    else if (pen.background == directColor)
        back = channelsOf(pen.backgroundRGB);

    // Screen and pen reversal cancel each other when both are set.
    const bool reversed = (reverse == ReverseMode::reversed) != pen.flags.contains(VT::Attribute::inverse);
    const bool invisible = pen.flags.contains(VT::Attribute::conceal);
    if (reversed)
        std::swap(front, back);
    // The swap must come first, so that concealed text takes the background actually drawn and
    // faint text moves towards it. Conceal wins over faint. Faint averages and truncates, so 255
    // on 0 becomes 127.
    if (invisible)
        front = back;
    else if (pen.flags.contains(VT::Attribute::faint))
        front = {static_cast<std::uint8_t>((back.red + front.red) / 2), static_cast<std::uint8_t>((back.green + front.green) / 2),
                 static_cast<std::uint8_t>((back.blue + front.blue) / 2)};
    foreground[0] = front.red;
    foreground[1] = front.green;
    foreground[2] = front.blue;
    background[0] = back.red;
    background[1] = back.green;
    background[2] = back.blue;
}

} // namespace Halcyrune
