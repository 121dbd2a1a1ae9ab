#include "protocol/PaletteBlock.h"

namespace Halcyrune::Protocol::Sync {

namespace {

void putColor(WireWriter& writer, const PaletteRGB& color)
{
    writer.u16(color.red);
    writer.u16(color.green);
    writer.u16(color.blue);
}

template<typename Differs, typename PutValue>
void putSparse(WireWriter& writer, Differs differs, PutValue putValue)
{
    std::uint64_t count = 0;
    for (int i = 0; i < TermPalette::indexedColors; ++i)
        count += differs(i) ? 1 : 0;
    writer.varint(count);
    int previous = 0;
    for (int i = 0; i < TermPalette::indexedColors; ++i) {
        if (!differs(i))
            continue;
        writer.varint(static_cast<std::uint64_t>(i - previous));
        putValue(i);
        previous = i;
    }
}

} // namespace

void putPalette(WireWriter& writer, const TermPalette& palette, const TermPalette& reference)
{
    putSparse(
        writer, [&](int i) { return palette.colors[i] != reference.colors[i]; },
        [&](int i) { putColor(writer, palette.colors[i]); });
    putColor(writer, palette.defaultForeground);
    putColor(writer, palette.defaultBackground);
    putColor(writer, palette.cursorColor);
    putSparse(
        writer, [&](int i) { return palette.indexFlags[i] != reference.indexFlags[i]; },
        [&](int i) { writer.varint(palette.indexFlags[i]); });
    for (const PaletteRGB& color : palette.specialColors)
        putColor(writer, color);
    for (const std::uint8_t set : palette.specialColorSet)
        writer.u8(set);
}

void putPaletteBlock(WireWriter& writer, const TermPalette& palette, const TermPalette& second)
{
    TermPalette defaults;
    defaults.seedDefaults();
    putPalette(writer, palette, defaults);
    putPalette(writer, second, palette);
}

} // namespace Halcyrune::Protocol::Sync
