/*
 * Decodes a version 1 COLR table straight from its big-endian bytes and fills FreeType's records
 * from them. tableOf loads the bytes once for a face and keeps them in the face's generic slot,
 * where the readers find them again. A walk begins at colorGlyphPaint, which yields a pointer into
 * those bytes; paint decodes the record there and hands out child pointers, a layer iterator or a
 * colour line. paintLayers and colorlineStops then advance those iterators in place, so the
 * pointers hold only while the face lives.
 */
#pragma once

// Reads the paint graphs of a font's colour table for the painter where the FreeType at hand does not
// (Debian's FreeType 2.12 is built without that interface). It answers in FreeType's own records, so the
// painter walks exactly what it would walk through FreeType. Only the paint formats the tests build are
// read; the table bytes are kept with the face.

#include <cstdint>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_TRUETYPE_TABLES_H

#include "fonts/ColorGlyphPainter.h"

namespace ColorPaintReader {

struct Table {
    // Paints and iterators point into this buffer, so it must not be resized once tableOf has
    // returned it.
    std::vector<FT_Byte> bytes;
    // The three offsets count from the start of bytes. A zero here or in clipList means the font
    // has no such list.
    std::size_t baseGlyphList = 0;
    std::size_t layerList = 0;
    std::size_t clipList = 0;
};

inline std::uint32_t u16(const FT_Byte* p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}
inline std::int32_t i16(const FT_Byte* p)
{
    // The narrowing cast restores the sign: bytes FF FE read as 65534 and become -2.
    return std::int16_t(u16(p));
}
inline std::uint32_t u24(const FT_Byte* p)
{
    return std::uint32_t(p[0]) << 16 | u16(p + 1);
}
inline std::uint32_t u32(const FT_Byte* p)
{
    return u16(p) << 16 | u16(p + 2);
}

// FreeType calls the finalizer with the face itself when the face is destroyed, hence the cast
// from void.
inline void releaseTable(void* object)
{
    auto* face = static_cast<FT_Face>(object);
    delete static_cast<Table*>(face->generic.data);
    face->generic.data = nullptr;
}

// The face's colour table, loaded on first use and released with the face.
inline Table* tableOf(FT_Face face)
{
    // Whatever is in the slot is taken for a Table, so no other code may use generic.data of a
    // face read here.
    if (face->generic.data != nullptr)
        return static_cast<Table*>(face->generic.data);
    FT_ULong length = 0;
    const FT_ULong tag = FT_MAKE_TAG('C', 'O', 'L', 'R');
    // A null buffer with length 0 only asks for the table's size. 34 bytes is the whole version 1
    // header, so the offsets read below, which end at byte 26, lie inside it.
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length < 34)
        return nullptr;
    auto* table = new Table;
    table->bytes.resize(length);
    FT_Load_Sfnt_Table(face, tag, 0, table->bytes.data(), &length);
    const FT_Byte* p = table->bytes.data();
    if (u16(p) != 1) {
        delete table;
        return nullptr;
    }
    // The first 14 bytes are the version and the version 0 fields, which are passed over.
    table->baseGlyphList = u32(p + 14);
    table->layerList = u32(p + 18);
    table->clipList = u32(p + 22);
    // Data and finalizer are set together and last, so a refused table leaves the slot empty and
    // the next call tries again.
    face->generic.data = table;
    face->generic.finalizer = releaseTable;
    return table;
}

// The requested root transform is ignored and the flag is answered as 0, so the graph comes back
// in unscaled font units.
inline FT_Bool colorGlyphPaint(FT_Face face, FT_UInt glyph, FT_Color_Root_Transform, FT_OpaquePaint* paint)
{
    Table* table = tableOf(face);
    if (table == nullptr || table->baseGlyphList == 0)
        return 0;
    const FT_Byte* list = table->bytes.data() + table->baseGlyphList;
    const std::uint32_t count = u32(list);
    for (std::uint32_t i = 0; i < count; ++i) {
        // After a 4-byte count come 6-byte records, a 16-bit glyph and a 32-bit offset: record 2
        // starts at list + 16.
        const FT_Byte* record = list + 4 + i * 6;
        if (u16(record) == glyph) {
            // The offset counts from the start of the list, not from the record.
            paint->p = const_cast<FT_Byte*>(list) + u32(record + 2);
            paint->insert_root_transform = 0;
            return 1;
        }
    }
    return 0;
}

// Child offsets count from the first byte of the parent paint, so both that byte and the offset's
// own place are passed.
inline FT_OpaquePaint child(const FT_Byte* paint, const FT_Byte* offset)
{
    return {const_cast<FT_Byte*>(paint) + u24(offset), 0};
}

inline FT_ColorLine colourLine(const FT_Byte* paint, const FT_Byte* offset)
{
    const FT_Byte* line = paint + u24(offset);
    FT_ColorLine result;
    // FreeType numbers the extend modes as the table does, so the byte is cast across.
    result.extend = FT_PaintExtend(line[0]);
    result.color_stop_iterator.num_color_stops = u16(line + 1);
    result.color_stop_iterator.current_color_stop = 0;
    result.color_stop_iterator.p = const_cast<FT_Byte*>(line) + 3;
    return result;
}

inline FT_Fixed fromUnits(const FT_Byte* p)
{
    // Whole units become 16.16 by multiplying, which also holds for negatives: -2 gives -131072.
    return FT_Fixed(i16(p)) * 65536;
}
inline FT_Fixed fromF2Dot14(const FT_Byte* p)
{
    // 2.14 becomes 16.16: 1.0 is stored as 16384, and 16384 * 4 is 65536.
    return FT_Fixed(i16(p)) * 4;
}

inline FT_Bool paint(FT_Face face, FT_OpaquePaint opaque, FT_COLR_Paint* out)
{
    Table* table = tableOf(face);
    if (table == nullptr || opaque.p == nullptr)
        return 0;
    const FT_Byte* p = opaque.p;
    // Zeroed first because some formats below set only the format, and a caller would otherwise
    // read stale members of the union.
    std::memset(out, 0, sizeof *out);
    switch (p[0]) {
    case 1:
        out->format = FT_COLR_PAINTFORMAT_COLR_LAYERS;
        out->u.colr_layers.layer_iterator.num_layers = p[1];
        out->u.colr_layers.layer_iterator.layer = 0;
        // The layer list is a 4-byte count, then 4-byte offsets. A first layer of 3 puts the
        // iterator at layerList + 16.
        out->u.colr_layers.layer_iterator.p = table->bytes.data() + table->layerList + 4 + 4 * u32(p + 2);
        return 1;
    case 2:
        out->format = FT_COLR_PAINTFORMAT_SOLID;
        out->u.solid.color.palette_index = FT_UInt16(u16(p + 1));
        out->u.solid.color.alpha = FT_F2Dot14(i16(p + 3));
        return 1;
    case 4: {
        out->format = FT_COLR_PAINTFORMAT_LINEAR_GRADIENT;
        auto& g = out->u.linear_gradient;
        g.colorline = colourLine(p, p + 1);
        g.p0 = {fromUnits(p + 4), fromUnits(p + 6)};
        g.p1 = {fromUnits(p + 8), fromUnits(p + 10)};
        g.p2 = {fromUnits(p + 12), fromUnits(p + 14)};
        return 1;
    }
    case 6: {
        out->format = FT_COLR_PAINTFORMAT_RADIAL_GRADIENT;
        auto& g = out->u.radial_gradient;
        g.colorline = colourLine(p, p + 1);
        g.c0 = {fromUnits(p + 4), fromUnits(p + 6)};
        // Radii are unsigned, so fromUnits would turn one of 40000 negative.
        g.r0 = FT_Pos(u16(p + 8)) * 65536;
        g.c1 = {fromUnits(p + 10), fromUnits(p + 12)};
        g.r1 = FT_Pos(u16(p + 14)) * 65536;
        return 1;
    }
    case 8:
        out->format = FT_COLR_PAINTFORMAT_SWEEP_GRADIENT;
        return 1;
    case 10:
        out->format = FT_COLR_PAINTFORMAT_GLYPH;
        out->u.glyph.paint = child(p, p + 1);
        out->u.glyph.glyphID = u16(p + 4);
        return 1;
    case 11:
        out->format = FT_COLR_PAINTFORMAT_COLR_GLYPH;
        out->u.colr_glyph.glyphID = u16(p + 1);
        return 1;
    case 12: {
        out->format = FT_COLR_PAINTFORMAT_TRANSFORM;
        out->u.transform.paint = child(p, p + 1);
        const FT_Byte* m = p + u24(p + 4);
        FT_Affine23& a = out->u.transform.affine;
        // The table stores the matrix by columns, xx, yx, xy, yy, dx, dy, already in 16.16. The
        // cast through int32 keeps the sign where FT_Fixed has 64 bits.
        a.xx = FT_Fixed(std::int32_t(u32(m)));
        a.yx = FT_Fixed(std::int32_t(u32(m + 4)));
        a.xy = FT_Fixed(std::int32_t(u32(m + 8)));
        a.yy = FT_Fixed(std::int32_t(u32(m + 12)));
        a.dx = FT_Fixed(std::int32_t(u32(m + 16)));
        a.dy = FT_Fixed(std::int32_t(u32(m + 20)));
        return 1;
    }
    case 14:
        out->format = FT_COLR_PAINTFORMAT_TRANSLATE;
        out->u.translate.paint = child(p, p + 1);
        out->u.translate.dx = fromUnits(p + 4);
        out->u.translate.dy = fromUnits(p + 6);
        return 1;
    case 18:
        // Format 18 is the scale that carries a centre; FreeType reports it under the same name as
        // the plain one.
        out->format = FT_COLR_PAINTFORMAT_SCALE;
        out->u.scale.paint = child(p, p + 1);
        out->u.scale.scale_x = fromF2Dot14(p + 4);
        out->u.scale.scale_y = fromF2Dot14(p + 6);
        out->u.scale.center_x = fromUnits(p + 8);
        out->u.scale.center_y = fromUnits(p + 10);
        return 1;
    case 24:
        out->format = FT_COLR_PAINTFORMAT_ROTATE;
        return 1;
    case 28:
        out->format = FT_COLR_PAINTFORMAT_SKEW;
        return 1;
    case 32:
        out->format = FT_COLR_PAINTFORMAT_COMPOSITE;
        out->u.composite.source_paint = child(p, p + 1);
        out->u.composite.composite_mode = FT_Composite_Mode(p[4]);
        out->u.composite.backdrop_paint = child(p, p + 5);
        return 1;
    default:
        return 0;
    }
}

inline FT_Bool paintLayers(FT_Face face, FT_LayerIterator* layers, FT_OpaquePaint* out)
{
    Table* table = tableOf(face);
    if (table == nullptr || layers->layer >= layers->num_layers)
        return 0;
    // The iterator stands on an offset entry, and that offset counts from the start of the layer
    // list.
    out->p = table->bytes.data() + table->layerList + u32(layers->p);
    out->insert_root_transform = 0;
    layers->p += 4;
    ++layers->layer;
    return 1;
}

inline FT_Bool colorlineStops(FT_Face, FT_ColorStop* stop, FT_ColorStopIterator* stops)
{
    if (stops->current_color_stop >= stops->num_color_stops)
        return 0;
    const FT_Byte* p = stops->p;
    using Offset = decltype(stop->stop_offset);
    // FreeType's headers declare the offset as 2.14 or as 16.16, and its size tells which: a
    // stored 8192, one half, stays 8192 or becomes 32768.
    stop->stop_offset = sizeof(Offset) == 2 ? Offset(i16(p)) : Offset(i16(p) * 4);
    stop->color.palette_index = FT_UInt16(u16(p + 2));
    stop->color.alpha = FT_F2Dot14(i16(p + 4));
    stops->p += 6;
    ++stops->current_color_stop;
    return 1;
}

// Corners in 1/64 pixels at the face's size.
inline FT_Bool clipBox(FT_Face face, FT_UInt glyph, FT_ClipBox* box)
{
    Table* table = tableOf(face);
    if (table == nullptr || table->clipList == 0 || face->size == nullptr)
        return 0;
    const FT_Byte* list = table->bytes.data() + table->clipList;
    const std::uint32_t count = u32(list + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A format byte and a 32-bit count come first, then 7-byte records of first glyph, last
        // glyph and a 24-bit offset. Both ends of the range belong to it.
        const FT_Byte* record = list + 5 + i * 7;
        if (glyph < u16(record) || glyph > u16(record + 2))
            continue;
        const FT_Byte* b = list + u24(record + 4);
        // The box holds a format byte, then xMin, yMin, xMax and yMax. A scale of 32768, one half
        // in 16.16, takes 100 units to 50, in 1/64 pixels.
        const auto scaled = [&](const FT_Byte* v, FT_Fixed scale) { return FT_MulFix(i16(v), scale); };
        const FT_Fixed xs = face->size->metrics.x_scale;
        const FT_Fixed ys = face->size->metrics.y_scale;
        box->bottom_left = {scaled(b + 1, xs), scaled(b + 3, ys)};
        box->top_left = {scaled(b + 1, xs), scaled(b + 7, ys)};
        box->top_right = {scaled(b + 5, xs), scaled(b + 7, ys)};
        box->bottom_right = {scaled(b + 5, xs), scaled(b + 3, ys)};
        return 1;
    }
    return 0;
}

inline Halcyrune::Linux::PaintGraphSource source()
{
    // The functions are matched by position, so their order must follow PaintGraphSource.
    return {colorGlyphPaint, paint, paintLayers, colorlineStops, clipBox};
}

} // namespace ColorPaintReader
