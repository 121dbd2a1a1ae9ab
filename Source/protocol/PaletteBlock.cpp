/*
 * Encodes a terminal palette as its differences from a reference, and applies such an encoding
 * over a palette that already holds the reference. Nothing in the stream names the field that
 * comes next, so putPalette and readPalette must visit the same fields in the same order and
 * widths. A bad count, index or flag clears the reader's ok flag, which ends the sparse loops; the
 * fields after them are still read and assigned, so a false result can leave the palette partly
 * overwritten.
 */
#include "protocol/PaletteBlock.h"

namespace Halcyrune::Protocol::Sync {

namespace {

void putColor(WireWriter& writer, const PaletteRGB& color)
{
    writer.u16(color.red);
    writer.u16(color.green);
    writer.u16(color.blue);
}

// The count goes ahead of the entries, so the table is walked twice and `differs` must answer
// alike both times. Indices travel as gaps: changes at 3, 4 and 10 give count 3, then gaps 3, 1
// and 6, each followed by its value.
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

PaletteRGB readColor(WireReader& reader)
{
    PaletteRGB color;
    color.red = reader.u16();
    color.green = reader.u16();
    color.blue = reader.u16();
    return color;
}

template<typename ReadValue>
void readSparse(WireReader& reader, ReadValue readValue)
{
    const std::uint64_t count = reader.varint();
    // A valid list names an index at most once, so a count above the table size is refused before
    // any entry is read.
    if (count > TermPalette::indexedColors)
        reader.ok = false;
    std::uint64_t index = 0;
    for (std::uint64_t k = 0; k < count && reader.ok; ++k) {
        const std::uint64_t step = reader.varint();
        index += step;
        // Only the first gap may be 0, for index 0; a later 0 would repeat an index. The bound is
        // tested before readValue, which subscripts the palette's arrays with the index.
        if ((k > 0 && step == 0) || index >= TermPalette::indexedColors) {
            reader.ok = false;
            break;
        }
        readValue(static_cast<int>(index));
    }
}

} // namespace

bool readPalette(WireReader& reader, TermPalette& palette)
{
    readSparse(reader, [&](int i) { palette.colors[i] = readColor(reader); });
    palette.defaultForeground = readColor(reader);
    palette.defaultBackground = readColor(reader);
    palette.cursorColor = readColor(reader);
    readSparse(reader, [&](int i) {
        const std::uint64_t flag = reader.varint();
        // The flag is stored in one byte, so 256 or more clears ok and readSparse takes no further
        // entry.
        if (flag > 255)
            reader.ok = false;
        palette.indexFlags[i] = static_cast<std::uint8_t>(flag);
    });
    for (PaletteRGB& color : palette.specialColors)
        color = readColor(reader);
    for (std::uint8_t& set : palette.specialColorSet)
        set = reader.u8();
    return reader.ok;
}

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
    // A reader mirrors this by reading the first palette over the defaults, then the second over a
    // copy of that result.
    putPalette(writer, second, palette);
}

} // namespace Halcyrune::Protocol::Sync
