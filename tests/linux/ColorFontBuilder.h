/*
 * Turns a font described by plain structs into the bytes of an sfnt file. A test fills a Font with
 * glyphs, characters, a palette and paints, or with bitmap strikes, and build() writes each table
 * into a Bytes buffer of its own before joining them behind a directory. Paints are made by the
 * small helper functions as shared nodes and written out recursively by writePaint. Where a
 * position is not known yet, a zero is written and patched later, so the order of the writes is
 * part of the format.
 */
#pragma once

// Builds small colour fonts in memory for the tests: TrueType outlines made of rectangles, a palette, paint
// graphs of colour glyphs, and colour bitmap strikes of PNG images. Only the tables FreeType and HarfBuzz
// need are written.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ColorFontBuilder {

// A growing buffer that writes numbers with the high byte first, as both sfnt tables and PNG
// chunks need.
struct Bytes {
    std::vector<std::uint8_t> data;

    std::size_t size() const { return data.size(); }
    // Keeps only the low byte; u16 relies on this when it passes its whole value for the second
    // byte.
    void u8(unsigned v) { data.push_back(std::uint8_t(v)); }
    void u16(unsigned v)
    {
        u8(v >> 8);
        u8(v);
    }
    // Negative values become two's complement: -200 is written as FF 38. Values outside the 16-bit
    // range wrap.
    void i16(int v) { u16(unsigned(std::uint16_t(std::int16_t(v)))); }
    void u24(unsigned v)
    {
        u8(v >> 16);
        u16(v & 0xFFFF);
    }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    // Two integer bits and 14 fraction bits: 1.0 becomes 16384, written 40 00. The range is -2 to
    // just under 2, and 2.0 itself would wrap to -2.
    void f2dot14(double v) { i16(int(std::lround(v * 16384.0))); }
    // Signed 16.16 fixed point: 1.5 becomes 98304, written 00 01 80 00.
    void fixed(double v) { u32(std::uint32_t(std::int32_t(std::lround(v * 65536.0)))); }
    // Reads four characters without looking for the end, so the string must have at least four.
    void tag(const char* t)
    {
        for (int i = 0; i < 4; ++i)
            u8(std::uint8_t(t[i]));
    }
    void append(const std::vector<std::uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); }
    // Pads to a multiple of four counted from the start of this buffer, so 5 bytes become 8 and 8
    // stay 8.
    void pad4()
    {
        while (data.size() % 4 != 0)
            u8(0);
    }
    // Overwrites bytes that must already be there; the buffer does not grow. Callers reserve the
    // place with a zero of the same width.
    void patch16(std::size_t at, unsigned v)
    {
        data[at] = std::uint8_t(v >> 8);
        data[at + 1] = std::uint8_t(v);
    }
    void patch24(std::size_t at, unsigned v)
    {
        data[at] = std::uint8_t(v >> 16);
        patch16(at + 1, v & 0xFFFF);
    }
    void patch32(std::size_t at, std::uint32_t v)
    {
        patch16(at, v >> 16);
        patch16(at + 2, v & 0xFFFF);
    }
};

// ---- Paint graphs ----

struct Stop {
    double offset = 0;
    // Entry in the font's palette, not a colour.
    unsigned index = 0;
    double alpha = 1;
};

// The colours along a gradient, shared by the linear, radial and sweep paints.
struct Line {
    unsigned extend = 0; // 0 pad, 1 repeat, 2 reflect
    std::vector<Stop> stops;
};

struct Paint;
using PaintRef = std::shared_ptr<const Paint>;

// One node of a COLR version 1 paint graph. The format number decides which of the other fields
// writePaint reads; the rest keep their defaults and are not written.
struct Paint {
    unsigned format = 0;
    unsigned index = 0; // palette index of a solid; glyph of a glyph or colour glyph paint
    double alpha = 1;
    unsigned count = 0; // layers
    unsigned first = 0;
    std::array<int, 6> points {}; // gradient points, offsets and centres in font units
    std::array<double, 6> values {}; // scales, angles and the affine matrix
    unsigned mode = 0;
    Line line;
    // For a composite this is the source, and backdrop is what it is combined with.
    PaintRef child;
    PaintRef backdrop;
};

// Nodes are constant and shared, so one paint can be used in several places; writePaint writes it
// out again for each use.
inline PaintRef make(Paint paint)
{
    return std::make_shared<const Paint>(std::move(paint));
}
inline PaintRef solid(unsigned index, double alpha = 1)
{
    Paint p;
    p.format = 2;
    p.index = index;
    p.alpha = alpha;
    return make(p);
}
// Names a run of entries in Font::layerList rather than child paints, so first + count must stay
// within that list.
inline PaintRef layers(unsigned first, unsigned count)
{
    Paint p;
    p.format = 1;
    p.first = first;
    p.count = count;
    return make(p);
}
// The first two points are where the colour line starts and ends; the third sets the direction
// along which each colour extends.
inline PaintRef linear(Line line, int x0, int y0, int x1, int y1, int x2, int y2)
{
    Paint p;
    p.format = 4;
    p.line = std::move(line);
    p.points = {x0, y0, x1, y1, x2, y2};
    return make(p);
}
inline PaintRef radial(Line line, int x0, int y0, int r0, int x1, int y1, int r1)
{
    Paint p;
    p.format = 6;
    p.line = std::move(line);
    p.points = {x0, y0, r0, x1, y1, r1};
    return make(p);
}
inline PaintRef sweep(Line line, int cx, int cy)
{
    Paint p;
    p.format = 8;
    p.line = std::move(line);
    p.points = {cx, cy};
    // The format reads a stored sweep angle as (value + 1) × 180 degrees, so 0 and 1 make the
    // gradient run from 180 to 360 degrees.
    p.values = {0, 1};
    return make(p);
}
inline PaintRef glyph(unsigned id, PaintRef child)
{
    Paint p;
    p.format = 10;
    p.index = id;
    p.child = std::move(child);
    return make(p);
}
inline PaintRef colourGlyph(unsigned id)
{
    Paint p;
    p.format = 11;
    p.index = id;
    return make(p);
}
// x' = xx·x + xy·y + dx, y' = yx·x + yy·y + dy.
inline PaintRef transform(PaintRef child, double xx, double yx, double xy, double yy, double dx, double dy)
{
    Paint p;
    p.format = 12;
    // This is already the order of the file's matrix, column by column with the offsets last, and
    // writePaint copies it unchanged.
    p.values = {xx, yx, xy, yy, dx, dy};
    p.child = std::move(child);
    return make(p);
}
inline PaintRef translate(PaintRef child, int dx, int dy)
{
    Paint p;
    p.format = 14;
    p.points = {dx, dy};
    p.child = std::move(child);
    return make(p);
}
// The centre is in font units, and the scales are stored as F2Dot14, so each must stay below 2.
inline PaintRef scaleAround(PaintRef child, double sx, double sy, int cx, int cy)
{
    Paint p;
    p.format = 18;
    p.values = {sx, sy};
    p.points = {cx, cy};
    p.child = std::move(child);
    return make(p);
}
inline PaintRef rotate(PaintRef child, double turns)
{
    Paint p;
    p.format = 24;
    p.values = {turns};
    p.child = std::move(child);
    return make(p);
}
// Both angles use the same unit as rotate: 1.0 is 180 degrees.
inline PaintRef skew(PaintRef child, double x, double y)
{
    Paint p;
    p.format = 28;
    p.values = {x, y};
    p.child = std::move(child);
    return make(p);
}
inline PaintRef composite(PaintRef source, unsigned mode, PaintRef backdrop)
{
    Paint p;
    p.format = 32;
    p.mode = mode;
    p.child = std::move(source);
    p.backdrop = std::move(backdrop);
    return make(p);
}

// Takes 3 bytes and 6 more per stop, so a line of two stops is 15 bytes long.
inline void writeLine(Bytes& out, const Line& line)
{
    out.u8(line.extend);
    out.u16(unsigned(line.stops.size()));
    for (const Stop& stop : line.stops) {
        out.f2dot14(stop.offset);
        out.u16(stop.index);
        out.f2dot14(stop.alpha);
    }
}

// Writes a paint and, after it, everything it refers to; offsets are from the paint's own start.
inline void writePaint(Bytes& out, const Paint& p)
{
    const std::size_t start = out.size();
    // Zero means the paint has no such field. It cannot be a real position, because the format
    // byte is written before any offset.
    std::size_t childOffset = 0;
    std::size_t lineOffset = 0;
    std::size_t affineOffset = 0;
    std::size_t backdropOffset = 0;
    out.u8(p.format);
    switch (p.format) {
    case 1:
        out.u8(p.count);
        out.u32(p.first);
        break;
    case 2:
        out.u16(p.index);
        out.f2dot14(p.alpha);
        break;
    case 4:
    case 6:
        lineOffset = out.size();
        // Placeholder for the 24-bit offset of the colour line. With six coordinates the paint is
        // 1 + 3 + 12 = 16 bytes, so the line starts at offset 16.
        out.u24(0);
        for (int v : p.points)
            out.i16(v);
        break;
    case 8:
        lineOffset = out.size();
        out.u24(0);
        out.i16(p.points[0]);
        out.i16(p.points[1]);
        out.f2dot14(p.values[0]);
        out.f2dot14(p.values[1]);
        break;
    case 10:
        childOffset = out.size();
        out.u24(0);
        out.u16(p.index);
        break;
    case 11:
        out.u16(p.index);
        break;
    case 12:
        childOffset = out.size();
        out.u24(0);
        // The matrix lies outside the paint behind an offset of its own. The paint takes 7 bytes
        // and the matrix 24, so the child follows at offset 31.
        affineOffset = out.size();
        out.u24(0);
        break;
    case 14:
        childOffset = out.size();
        out.u24(0);
        out.i16(p.points[0]);
        out.i16(p.points[1]);
        break;
    case 18:
        childOffset = out.size();
        out.u24(0);
        out.f2dot14(p.values[0]);
        out.f2dot14(p.values[1]);
        out.i16(p.points[0]);
        out.i16(p.points[1]);
        break;
    case 24:
        childOffset = out.size();
        out.u24(0);
        out.f2dot14(p.values[0]);
        break;
    case 28:
        childOffset = out.size();
        out.u24(0);
        out.f2dot14(p.values[0]);
        out.f2dot14(p.values[1]);
        break;
    case 32:
        childOffset = out.size();
        out.u24(0);
        out.u8(p.mode);
        backdropOffset = out.size();
        out.u24(0);
        break;
    default:
        break;
    }
    if (lineOffset != 0) {
        out.patch24(lineOffset, unsigned(out.size() - start));
        writeLine(out, p.line);
    }
    if (affineOffset != 0) {
        out.patch24(affineOffset, unsigned(out.size() - start));
        for (double v : p.values)
            out.fixed(v);
    }
    // The child goes in once the parent's fixed part is complete. A glyph paint is 1 + 3 + 2 = 6
    // bytes, so its child's offset is 6. Without a child the offset stays zero.
    if (childOffset != 0 && p.child) {
        out.patch24(childOffset, unsigned(out.size() - start));
        writePaint(out, *p.child);
    }
    // Has to follow the whole source graph, whose length is known only now. A composite takes 8
    // bytes and a solid source 5, which puts the backdrop at offset 13.
    if (backdropOffset != 0 && p.backdrop) {
        out.patch24(backdropOffset, unsigned(out.size() - start));
        writePaint(out, *p.backdrop);
    }
}

// ---- Bitmaps ----

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // One bit per step: 0u - (crc & 1u) is all ones when the low bit is set and zero
        // otherwise, so the polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of straight RGBA pixels, stored without compression.
inline std::vector<std::uint8_t> png(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        // Each row starts with its filter type, 0 for none, so a picture 2 pixels wide has rows of
        // 9 bytes.
        raw.u8(0);
        for (int x = 0; x < width * 4; ++x)
            raw.u8(rgba[std::size_t(y * width * 4 + x)]);
    }
    Bytes zlib;
    zlib.u8(0x78);
    zlib.u8(0x01);
    std::size_t done = 0;
    // A stored block holds at most 65535 bytes, so 70000 bytes become a block of 65535 and a last
    // one of 4465. The body runs once even for empty data, because the stream needs a block marked
    // as last.
    do {
        const std::size_t block = std::min<std::size_t>(65535, raw.size() - done);
        zlib.u8(done + block == raw.size() ? 1 : 0);
        // Deflate wants the length with its low byte first, followed by its complement, so the
        // buffer's own u16 does not fit here.
        zlib.u8(block & 0xFF);
        zlib.u8(block >> 8);
        zlib.u8(~block & 0xFF);
        zlib.u8((~block >> 8) & 0xFF);
        zlib.data.insert(zlib.data.end(), raw.data.begin() + std::ptrdiff_t(done),
            raw.data.begin() + std::ptrdiff_t(done + block));
        done += block;
    } while (done < raw.size());
    // The Adler-32 checksum that ends a zlib stream, taken over the rows before they were split
    // into blocks.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t v : raw.data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    zlib.u32((b << 16) | a);

    Bytes out;
    for (unsigned v : {0x89u, 0x50u, 0x4Eu, 0x47u, 0x0Du, 0x0Au, 0x1Au, 0x0Au})
        out.u8(v);
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
        out.u32(std::uint32_t(body.size()));
        // Taken after the length, because the checksum covers the type and the body but not the
        // length.
        const std::size_t start = out.size();
        out.tag(type);
        out.append(body);
        out.u32(crc32(out.data.data() + start, out.size() - start));
    };
    Bytes header;
    header.u32(std::uint32_t(width));
    header.u32(std::uint32_t(height));
    // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter
    // methods and no interlacing.
    for (unsigned v : {8u, 6u, 0u, 0u, 0u})
        header.u8(v);
    chunk("IHDR", header.data);
    chunk("IDAT", zlib.data);
    chunk("IEND", {});
    return out.data;
}

// Width and height are each stored in one byte of the strike's glyph metrics, so neither may
// exceed 255.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // straight
};

// One strike: its height is ascender - descender (FreeType's strike height), its glyphs 1..n.
struct Strike {
    int ppem = 0;
    int ascender = 0;
    int descender = 0; // negative
    // The first entry is glyph 1, since glyph 0 has no bitmap.
    std::vector<Bitmap> glyphs;
};

// ---- The font ----

struct Rect {
    // In font units with y pointing up. The bounding boxes take x0 and y0 as the lower corner, so
    // they must not exceed x1 and y1.
    int x0, y0, x1, y1;
};

struct Glyph {
    std::vector<Rect> outline; // rectangles, each one contour
    int advance = 1000;
};

struct Font {
    std::string family = "Test Colour";
    int unitsPerEm = 1000;
    std::vector<Glyph> glyphs {Glyph {}}; // glyph 0 is the missing glyph
    std::map<std::uint32_t, unsigned> characters; // code point to glyph
    std::vector<std::array<std::uint8_t, 4>> palette; // red, green, blue, alpha
    std::map<unsigned, PaintRef> colourGlyphs; // glyph to root paint
    std::vector<PaintRef> layerList;
    std::map<unsigned, Rect> clipBoxes;
    std::vector<Strike> strikes; // a bitmap font instead of outlines

    // Returns the new glyph's number, 1 for the first one added because glyph 0 is already there.
    // Character 0 means the glyph is not mapped, and mapping a character again replaces its
    // earlier glyph.
    unsigned add(Glyph glyph, std::uint32_t character = 0)
    {
        glyphs.push_back(std::move(glyph));
        const unsigned id = unsigned(glyphs.size() - 1);
        if (character != 0)
            characters[character] = id;
        return id;
    }

    std::vector<std::uint8_t> build() const;
    void writeTo(const std::string& path) const
    {
        const std::vector<std::uint8_t> bytes = build();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
            std::streamsize(bytes.size()));
    }
};

inline std::vector<std::uint8_t> Font::build() const
{
    // The map keeps the tags sorted, as the table directory requires, and gives both loops at the
    // end the same order.
    std::map<std::string, std::vector<std::uint8_t>> tables;
    const unsigned glyphCount = strikes.empty()
        ? unsigned(glyphs.size())
        : unsigned(std::max<std::size_t>(glyphs.size(), strikes.front().glyphs.size() + 1));
    const bool outlines = strikes.empty();

    Bytes glyf;
    Bytes loca;
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::size_t mostPoints = 0, mostContours = 0;
    for (const Glyph& g : glyphs) {
        // Written before the test for an empty outline, so such a glyph starts where the next one
        // does and has length zero, which is how the format marks it. The entry after the loop
        // closes the last glyph, making one more entry than there are glyphs.
        loca.u32(std::uint32_t(glyf.size()));
        if (g.outline.empty())
            continue;
        int gx0 = g.outline[0].x0, gy0 = g.outline[0].y0, gx1 = g.outline[0].x1, gy1 = g.outline[0].y1;
        for (const Rect& r : g.outline) {
            gx0 = std::min(gx0, r.x0);
            gy0 = std::min(gy0, r.y0);
            gx1 = std::max(gx1, r.x1);
            gy1 = std::max(gy1, r.y1);
        }
        xMin = std::min(xMin, gx0);
        yMin = std::min(yMin, gy0);
        xMax = std::max(xMax, gx1);
        yMax = std::max(yMax, gy1);
        mostContours = std::max(mostContours, g.outline.size());
        mostPoints = std::max(mostPoints, g.outline.size() * 4);
        glyf.i16(int(g.outline.size()));
        glyf.i16(gx0);
        glyf.i16(gy0);
        glyf.i16(gx1);
        glyf.i16(gy1);
        // The index of each contour's last point: 3, 7, 11 and so on, as each rectangle has four
        // points.
        for (std::size_t i = 0; i < g.outline.size(); ++i)
            glyf.u16(unsigned(i * 4 + 3));
        glyf.u16(0);
        // Marks a point on the curve and sets none of the flags for short or repeated coordinates,
        // so each delta below takes a full 16 bits.
        for (std::size_t i = 0; i < g.outline.size() * 4; ++i)
            glyf.u8(0x01);
        // Clockwise rectangles: (x0,y0) (x0,y1) (x1,y1) (x1,y0), as deltas.
        int x = 0, y = 0;
        std::vector<std::pair<int, int>> points;
        for (const Rect& r : g.outline)
            for (auto p : {std::pair {r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}})
                points.push_back(p);
        // All x deltas come before all y deltas, and they run on from one rectangle to the next
        // without starting over. A rectangle from (100, 0) to (300, 700) gives x 100, 0, 200, 0
        // and y 0, 700, 0, -700.
        for (auto [px, py] : points) {
            glyf.i16(px - x);
            x = px;
        }
        for (auto [px, py] : points) {
            glyf.i16(py - y);
            y = py;
        }
        glyf.pad4();
    }
    loca.u32(std::uint32_t(glyf.size()));
    if (outlines) {
        tables["glyf"] = glyf.data;
        tables["loca"] = loca.data;
    }

    Bytes head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0);
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);
    head.u16(unsigned(unitsPerEm));
    // The creation and modification times, left at zero so that the same font gives the same
    // bytes.
    for (int i = 0; i < 4; ++i)
        head.u32(0);
    head.i16(xMin);
    head.i16(yMin);
    head.i16(xMax);
    head.i16(yMax);
    head.u16(0);
    head.u16(8);
    head.i16(2);
    // Says that loca holds 32-bit offsets, which must agree with how loca is written above.
    head.i16(1);
    head.i16(0);
    tables["head"] = head.data;

    // With 1000 units per em this gives 800 and -200, which together span exactly one em.
    const int ascender = unitsPerEm * 4 / 5;
    const int descender = -unitsPerEm / 5;
    Bytes hhea;
    hhea.u32(0x00010000);
    hhea.i16(ascender);
    hhea.i16(descender);
    hhea.i16(0);
    hhea.u16(unsigned(unitsPerEm));
    hhea.i16(0);
    hhea.i16(0);
    hhea.i16(xMax);
    hhea.i16(1);
    hhea.i16(0);
    hhea.i16(0);
    for (int i = 0; i < 5; ++i)
        hhea.i16(0);
    // The number of full entries in hmtx; because it equals the glyph count, that table needs no
    // shortened tail.
    hhea.u16(glyphCount);
    tables["hhea"] = hhea.data;

    Bytes hmtx;
    for (unsigned i = 0; i < glyphCount; ++i) {
        // Glyphs that exist only as bitmaps have no entry in the list and advance by one em.
        hmtx.u16(unsigned(i < glyphs.size() ? glyphs[i].advance : unitsPerEm));
        hmtx.i16(0);
    }
    tables["hmtx"] = hmtx.data;

    Bytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(glyphCount);
    maxp.u16(unsigned(mostPoints));
    maxp.u16(unsigned(mostContours));
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    for (int i = 0; i < 8; ++i)
        maxp.u16(0);
    tables["maxp"] = maxp.data;

    Bytes cmap;
    cmap.u16(0);
    cmap.u16(1);
    // Platform 3 with encoding 10 covers all of Unicode, which goes with the format 12 subtable
    // that starts at byte 12.
    cmap.u16(3);
    cmap.u16(10);
    cmap.u32(12);
    cmap.u16(12);
    cmap.u16(0);
    cmap.u32(std::uint32_t(16 + 12 * characters.size()));
    cmap.u32(0);
    cmap.u32(std::uint32_t(characters.size()));
    for (auto [character, id] : characters) {
        // Each character is a group of its own, with the same first and last code point. Groups
        // must ascend, which the order of the map provides.
        cmap.u32(character);
        cmap.u32(character);
        cmap.u32(id);
    }
    tables["cmap"] = cmap.data;

    Bytes name;
    const std::vector<std::pair<unsigned, std::string>> names {
        {1, family}, {2, "Regular"}, {4, family + " Regular"}, {6, "TestColour-Regular"}};
    name.u16(0);
    name.u16(unsigned(names.size()));
    // The strings start after the header and the records: 6 + 12 × 4 = 54.
    name.u16(unsigned(6 + 12 * names.size()));
    Bytes strings;
    for (const auto& [id, text] : names) {
        name.u16(3);
        name.u16(1);
        name.u16(0x409);
        name.u16(id);
        name.u16(unsigned(text.size() * 2));
        name.u16(unsigned(strings.size()));
        // Each byte becomes one UTF-16 unit, which is right for ASCII names; that is why the
        // length above is doubled, 14 bytes for "Regular".
        for (char c : text)
            strings.u16(unsigned(static_cast<unsigned char>(c)));
    }
    name.append(strings.data);
    tables["name"] = name.data;

    Bytes post;
    // Version 3 carries no glyph names, so nothing follows the header.
    post.u32(0x00030000);
    for (int i = 0; i < 7; ++i)
        post.u32(0);
    tables["post"] = post.data;

    if (!palette.empty()) {
        Bytes cpal;
        cpal.u16(0);
        cpal.u16(unsigned(palette.size()));
        cpal.u16(1);
        cpal.u16(unsigned(palette.size()));
        // The colours start after the 12-byte header and the single palette's 2-byte start index.
        cpal.u32(14);
        cpal.u16(0);
        for (const auto& c : palette) {
            // The file stores blue, green, red, alpha, while the palette holds red first.
            cpal.u8(c[2]);
            cpal.u8(c[1]);
            cpal.u8(c[0]);
            cpal.u8(c[3]);
        }
        tables["CPAL"] = cpal.data;
    }

    if (!colourGlyphs.empty()) {
        Bytes colr;
        colr.u16(1);
        colr.u16(0);
        colr.u32(0);
        colr.u32(0);
        colr.u16(0);
        // The positions of the header's list offsets are kept and patched when a list is written;
        // a list that is left out keeps offset zero.
        const std::size_t baseListAt = colr.size();
        colr.u32(0);
        const std::size_t layerListAt = colr.size();
        colr.u32(0);
        const std::size_t clipListAt = colr.size();
        colr.u32(0);
        colr.u32(0);
        colr.u32(0);

        // Offsets inside the list count from here, not from the start of the table. With one
        // colour glyph the list takes 4 + 6 = 10 bytes, so its paint is at offset 10.
        const std::size_t baseList = colr.size();
        colr.patch32(baseListAt, std::uint32_t(baseList));
        colr.u32(std::uint32_t(colourGlyphs.size()));
        std::vector<std::size_t> offsets;
        for (const auto& entry : colourGlyphs) {
            colr.u16(entry.first);
            offsets.push_back(colr.size());
            colr.u32(0);
        }
        std::size_t i = 0;
        for (const auto& entry : colourGlyphs) {
            colr.patch32(offsets[i++], std::uint32_t(colr.size() - baseList));
            writePaint(colr, *entry.second);
        }
        if (!layerList.empty()) {
            const std::size_t list = colr.size();
            colr.patch32(layerListAt, std::uint32_t(list));
            colr.u32(std::uint32_t(layerList.size()));
            offsets.clear();
            for (std::size_t k = 0; k < layerList.size(); ++k) {
                offsets.push_back(colr.size());
                colr.u32(0);
            }
            // The paints follow only after all the offsets, because the offsets must form one
            // unbroken array.
            for (std::size_t k = 0; k < layerList.size(); ++k) {
                colr.patch32(offsets[k], std::uint32_t(colr.size() - list));
                writePaint(colr, *layerList[k]);
            }
        }
        if (!clipBoxes.empty()) {
            const std::size_t list = colr.size();
            colr.patch32(clipListAt, std::uint32_t(list));
            colr.u8(1);
            colr.u32(std::uint32_t(clipBoxes.size()));
            offsets.clear();
            for (const auto& entry : clipBoxes) {
                // First and last glyph of the range are the same, so each box belongs to one
                // glyph. With a single box the list takes 12 bytes, which is that box's offset.
                colr.u16(entry.first);
                colr.u16(entry.first);
                offsets.push_back(colr.size());
                colr.u24(0);
            }
            std::size_t k = 0;
            for (const auto& entry : clipBoxes) {
                colr.patch24(offsets[k++], unsigned(colr.size() - list));
                colr.u8(1);
                colr.i16(entry.second.x0);
                colr.i16(entry.second.y0);
                colr.i16(entry.second.x1);
                colr.i16(entry.second.y1);
            }
        }
        tables["COLR"] = colr.data;
    }

    if (!strikes.empty()) {
        Bytes cbdt;
        cbdt.u16(3);
        cbdt.u16(0);
        Bytes cblc;
        cblc.u16(3);
        cblc.u16(0);
        cblc.u32(std::uint32_t(strikes.size()));
        std::vector<std::size_t> sizeRecords;
        for (const Strike& s : strikes) {
            // The 48-byte records of all strikes must stand together before any index data, so
            // their positions are kept and patched in the next loop.
            sizeRecords.push_back(cblc.size());
            cblc.u32(0); // index subtable array offset
            cblc.u32(0); // its size
            cblc.u32(1);
            cblc.u32(0);
            for (int direction = 0; direction < 2; ++direction) {
                cblc.u8(std::uint8_t(std::int8_t(s.ascender)));
                cblc.u8(std::uint8_t(std::int8_t(s.descender)));
                cblc.u8(std::uint8_t(s.ppem));
                cblc.u8(1);
                cblc.u8(0);
                for (int k = 0; k < 7; ++k)
                    cblc.u8(0);
            }
            cblc.u16(1);
            cblc.u16(unsigned(s.glyphs.size()));
            cblc.u8(std::uint8_t(s.ppem));
            cblc.u8(std::uint8_t(s.ppem));
            cblc.u8(32);
            cblc.u8(1);
        }
        for (std::size_t k = 0; k < strikes.size(); ++k) {
            const Strike& s = strikes[k];
            const std::size_t array = cblc.size();
            cblc.u16(1);
            cblc.u16(unsigned(s.glyphs.size()));
            // The subtable follows its single 8-byte array entry.
            cblc.u32(8);
            // Index format 1 has 32-bit offsets, and image format 17 is small metrics followed by
            // a PNG.
            cblc.u16(1);
            cblc.u16(17);
            const std::size_t imageData = cbdt.size();
            cblc.u32(std::uint32_t(imageData));
            for (const Bitmap& bitmap : s.glyphs) {
                cblc.u32(std::uint32_t(cbdt.size() - imageData));
                const std::vector<std::uint8_t> image = png(bitmap.width, bitmap.height, bitmap.rgba);
                cbdt.u8(unsigned(bitmap.height));
                cbdt.u8(unsigned(bitmap.width));
                cbdt.u8(0);
                // The top of the bitmap is placed at the strike's ascender; the advance below is
                // the bitmap's width.
                cbdt.u8(unsigned(std::int8_t(s.ascender)));
                cbdt.u8(unsigned(bitmap.width));
                cbdt.u32(std::uint32_t(image.size()));
                cbdt.append(image);
            }
            // One offset more than there are glyphs: a reader takes each image's length as the
            // difference between neighbours, and the last one needs an end.
            cblc.u32(std::uint32_t(cbdt.size() - imageData));
            cblc.patch32(sizeRecords[k], std::uint32_t(array));
            cblc.patch32(sizeRecords[k] + 4, std::uint32_t(cblc.size() - array));
        }
        tables["CBDT"] = cbdt.data;
        tables["CBLC"] = cblc.data;
    }

    Bytes font;
    font.u32(0x00010000);
    font.u16(unsigned(tables.size()));
    unsigned power = 1, log = 0;
    // Finds the largest power of two that does not exceed the table count. Nine tables give 8 and
    // 3, so the fields become 128, 3 and 144 - 128 = 16.
    while (power * 2 <= tables.size()) {
        power *= 2;
        ++log;
    }
    font.u16(power * 16);
    font.u16(log);
    font.u16(unsigned(tables.size()) * 16 - power * 16);
    // The first table follows the directory, at 12 + 16 × 9 = 156 for nine tables.
    std::size_t offset = 12 + 16 * tables.size();
    for (const auto& [tag, body] : tables) {
        font.tag(tag.c_str());
        std::uint32_t sum = 0;
        // Adds the table up as big-endian words, letting the sum wrap at 32 bits. Missing bytes of
        // the last word count as zero, matching the padding written below.
        for (std::size_t k = 0; k < body.size(); k += 4) {
            std::uint32_t word = 0;
            for (std::size_t j = 0; j < 4; ++j)
                word = (word << 8) | (k + j < body.size() ? body[k + j] : 0);
            sum += word;
        }
        font.u32(sum);
        font.u32(std::uint32_t(offset));
        font.u32(std::uint32_t(body.size()));
        // The directory records the true size, but the next table starts at the rounded one: a
        // body of 5 bytes moves it by 8. The rounding must agree with pad4 below.
        offset += (body.size() + 3) / 4 * 4;
    }
    for (const auto& entry : tables) {
        font.append(entry.second);
        font.pad4();
    }
    return font.data;
}

} // namespace ColorFontBuilder
