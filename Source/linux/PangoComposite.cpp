/*
 * The public entry point composites in a fixed order onto the caller's pixel buffer, holding the
 * storage mutex throughout because the cached rasters and fonts are shared between calls. Quads
 * and their drawings are paired into placements, whose geometry is rounded to whole-pixel boxes,
 * and a canvas walks those boxes. Text takes two steps: Pango and cairo draw a block into its own
 * raster, which is then blended into the frame. Colours are premultiplied by alpha from the moment
 * they are built, and the blending depends on that.
 */
#include "linux/PangoRichText.h"

#include "linux/PangoRichTextStorage.h"
#include "rendering/CursorQuad.h"
#include "rendering/FrameCapture.h"

#include <algorithm>
#include <cmath>

// Drawing a frame's rich-text blocks over its RGBA pixels: run backgrounds, each block's text from its
// cached raster (drawn with Pango only when the block's stamp changes), highlights and the cursor over
// the text. Every fill is clipped to the frame and leaves the renderer's overlay regions alone.

namespace Halcyrune::Linux {

namespace {

// 64 MiB, which a single 4096 by 4096 raster at four bytes a pixel uses up exactly.
constexpr std::uint64_t rasterBudget = 0x4000000; // bytes of new and kept rasters one call may show
// Recorded coordinates are divided by this before they reach cairo, and the block's scale is
// multiplied by it, so the two cancel. With a scale of 1/4096, a recorded x of 8192 becomes 2
// cairo units and lands 2 pixels in.
constexpr double pixelUnits = 4096;
constexpr std::uint32_t ellipsisMark = 0x2026;

// Channels are stored already multiplied by alpha, so half-transparent white is 128 in all four
// fields.
struct RasterColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
};

RasterColor rasterColor(float red, float green, float blue, float alpha)
{
    auto byte = [](double value) { return std::uint8_t(std::clamp(std::lround(value), 0L, 255L)); };
    // Alpha is rounded first and the channels are scaled by the rounded byte, so a channel within
    // 0 to 1 cannot end up larger than alpha. Red 0.5 at alpha 0.5 gives alpha 128 and red 64.
    const std::uint8_t a = byte(double(alpha) * 255);
    return {byte(double(red) * a), byte(double(green) * a), byte(double(blue) * a), a};
}

// A half-open pixel box.
struct FillBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

int roundedPixel(double value)
{
    // Written as a negated comparison so that NaN also takes this branch.
    if (!(value > -1e9))
        return -1000000000;
    // Stopping at a billion leaves room in an int for callers to add a raster's width or a ring's
    // width to the result without overflow.
    if (!(value < 1e9))
        return 1000000000;
    return int(std::lround(value));
}

FillBox boxOf(double left, double top, double right, double bottom)
{
    // Edges are rounded, not sizes, so boxes that share an edge still meet: 0 to 10.4 and 10.4 to
    // 20.8 become 0 to 10 and 10 to 21, with no gap or overlap.
    return {roundedPixel(left), roundedPixel(top), roundedPixel(right), roundedPixel(bottom)};
}

FillBox intersection(const FillBox& a, const FillBox& b)
{
    // Boxes that do not meet give an inverted result, which stays inverted through further
    // intersections and makes the canvas loops run zero times.
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The frame's pixels with the overlay regions that no fill may touch.
class Canvas {
public:
    // The canvas borrows the pixels and overlays. Rows are taken as tightly packed, four bytes a
    // pixel, and composite checks the buffer size before building one.
    Canvas(std::span<std::uint8_t> pixels, int width, int height, std::span<const Rendering::Rect<int>> overlays)
        : m_pixels(pixels), m_width(width), m_height(height), m_overlays(overlays)
    {
    }

    // Calls paint(x, y, pixel) for every pixel of the box inside the frame and outside the overlays.
    template <typename Paint> void each(FillBox box, Paint&& paint)
    {
        // Clipping comes before any pointer is formed, so callers may pass boxes that are
        // negative, inverted or far outside the frame.
        box = intersection(box, {0, 0, m_width, m_height});
        for (int y = box.y0; y < box.y1; ++y) {
            std::uint8_t* row = m_pixels.data() + std::size_t(y) * std::size_t(m_width) * 4;
            for (int x = box.x0; x < box.x1; ++x) {
                if (!m_overlays.empty() && inOverlay(x, y))
                    continue;
                paint(x, y, row + std::size_t(x) * 4);
            }
        }
    }

    void fill(const FillBox& box, RasterColor color)
    {
        // Skipping a wholly zero colour only saves the walk, since blending it would return the
        // old bytes unchanged.
        if (color.alpha == 0 && color.red == 0 && color.green == 0 && color.blue == 0)
            return;
        each(box, [&](int, int, std::uint8_t* pixel) { blend(pixel, color); });
    }

    static void blend(std::uint8_t* pixel, RasterColor color)
    {
        // Source-over for premultiplied colour, where adding 127 rounds the division to nearest.
        // Half-transparent white (128) over 255 keeps 127 parts: (255 * 127 + 127) / 255 is 127,
        // and 128 + 127 is 255. The sum fits a byte as long as no channel exceeds its alpha.
        const unsigned keep = 255u - color.alpha;
        pixel[0] = std::uint8_t(color.red + (pixel[0] * keep + 127) / 255);
        pixel[1] = std::uint8_t(color.green + (pixel[1] * keep + 127) / 255);
        pixel[2] = std::uint8_t(color.blue + (pixel[2] * keep + 127) / 255);
        pixel[3] = std::uint8_t(color.alpha + (pixel[3] * keep + 127) / 255);
    }

private:
    bool inOverlay(int x, int y) const
    {
        // Comparing the offset with the width avoids forming x plus width, which could overflow
        // for a huge region. A region at x 10 with width 5 covers pixels 10 to 14.
        for (const Rendering::Rect<int>& region : m_overlays)
            if (x >= region.x && y >= region.y && x - region.x < region.width && y - region.y < region.height)
                return true;
        return false;
    }

    std::span<std::uint8_t> m_pixels;
    int m_width;
    int m_height;
    std::span<const Rendering::Rect<int>> m_overlays;
};

// One block of the frame: where it lies and what it draws.
struct Placed {
    // Both references point into the frame or at composite's static empty drawing, so a placement
    // must not outlive the frame.
    const RichText::BlockQuad& quad;
    const RichText::BlockDrawing& drawing;
    float cellWidth = 0;
    float cellHeight = 0;

    // The block's visible rectangles in pixels; the whole block when it names none.
    template <typename Visit> void eachVisible(Visit&& visit) const
    {
        const double x = quad.position[0];
        const double y = quad.position[1];
        if (drawing.visibleRects.empty()) {
            visit(boxOf(x, y, x + double(quad.size[0]), y + double(quad.size[1])));
            return;
        }
        // These rectangles are in cells relative to the block. With cells 8 pixels wide and the
        // block at x 100, a rectangle at x 2 of width 3 covers pixels 116 to 140.
        for (const RichText::VisibleRect& rect : drawing.visibleRects)
            visit(boxOf(rect.x * double(cellWidth) + x, rect.y * double(cellHeight) + y,
                (rect.x + rect.width) * double(cellWidth) + x, (rect.y + rect.height) * double(cellHeight) + y));
    }
};

void paintBackgrounds(Canvas& canvas, const Placed& block)
{
    const RichText::BlockDrawing& drawing = block.drawing;
    const double sx = block.quad.scale[0];
    const double sy = block.quad.scale[1];
    for (const RichText::DrawnCluster& box : drawing.clusters) {
        // A style index past the end marks a cluster without a style, which has no background.
        if (box.style >= drawing.styles.size() || !drawing.styles[box.style].highlighted)
            continue;
        const RichText::DrawnStyle& style = drawing.styles[box.style];
        const RasterColor color {style.highlight[0], style.highlight[1], style.highlight[2], 255};
        const double x = block.quad.position[0];
        const double y = block.quad.position[1];
        // Clusters are in the block's own units, and its scale turns them into pixels. Widening to
        // double before adding keeps the sum from being computed in the narrower field type.
        const FillBox area = boxOf(box.x * sx + x, box.top * sy + y, (double(box.x) + box.width) * sx + x,
            (double(box.top) + box.height) * sy + y);
        block.eachVisible([&](const FillBox& visible) { canvas.fill(intersection(area, visible), color); });
    }
}

void paintHighlights(Canvas& canvas, std::span<const RichText::HighlightQuad> highlights)
{
    // Highlights already carry frame pixels, so neither a block's scale nor its visible rectangles
    // apply to them.
    for (const RichText::HighlightQuad& quad : highlights)
        canvas.fill(boxOf(quad.x, quad.y, quad.x + quad.width, quad.y + quad.height),
            rasterColor(quad.red, quad.green, quad.blue, quad.alpha));
}

void paintRaster(Canvas& canvas, const Placed& block, const BlockRaster& raster)
{
    // The origin is rounded to a whole pixel so that raster pixels map one to one onto frame
    // pixels without resampling.
    const int left = roundedPixel(block.quad.position[0]);
    const int top = roundedPixel(block.quad.position[1]);
    const FillBox extent {left, top, left + raster.width, top + raster.height};
    block.eachVisible([&](const FillBox& visible) {
        canvas.each(intersection(extent, visible), [&](int x, int y, std::uint8_t* pixel) {
            const std::uint32_t word
                = raster.pixels[std::size_t(y - top) * std::size_t(raster.width) + std::size_t(x - left)];
            if (word == 0)
                return;
            // Cairo's ARGB32 is a premultiplied 32-bit word with alpha in the top byte, so
            // shifting works on either byte order. The word 0x80400000 unpacks to alpha 128 and
            // red 64, ready to blend.
            Canvas::blend(pixel, {std::uint8_t(word >> 16), std::uint8_t(word >> 8), std::uint8_t(word),
                                     std::uint8_t(word >> 24)});
        });
    });
}

void showRecordedLines(cairo_t* cairo, const std::vector<PangoParagraph>& paragraphs,
    const FallibleVector<RichText::ShapedLine>& records)
{
    // Walks layout lines and records together, pairing them by first code point, which needs the
    // records in ascending start order. If lines start at 0, 12 and 30 and records at 0 and 30,
    // the line at 12 is not drawn and the line at 30 still finds its record.
    std::uint64_t at = 0;
    for (const PangoParagraph& paragraph : paragraphs) {
        const int count = pango_layout_get_line_count(paragraph.layout);
        for (int n = 0; n < count; ++n) {
            PangoLayoutLine* line = pango_layout_get_line_readonly(paragraph.layout, n);
            // Pango gives a line's start as a byte index into its paragraph's UTF-8 text, while
            // records count code points through the whole block.
            const std::uint32_t first = paragraph.first + paragraph.codePointAt(line->start_index);
            while (at < records.size() && records[at].start < first)
                ++at;
            if (at == records.size())
                return;
            const RichText::ShapedLine& record = records[at];
            if (record.start != first)
                continue;
            // Position comes from the record, not from Pango's own line placement. Pango draws a
            // line from its baseline, so the line's baseline offset is added to its top.
            cairo_move_to(cairo, record.x / pixelUnits, (double(record.top) + record.baseline) / pixelUnits);
            pango_cairo_show_layout_line(cairo, line);
        }
    }
}

void showBoxes(cairo_t* cairo, PangoFontMap* fontMap, const PangoFontLists& fonts, const RichText::BlockDrawing& drawing,
    double tabInterval)
{
    std::vector<std::uint32_t> text;
    for (const RichText::DrawnCluster& box : drawing.clusters) {
        text.clear();
        // An ellipsis cluster shows the mark in place of the text it covers.
        if (box.ellipsis)
            text.push_back(ellipsisMark);
        else
            for (std::uint32_t i = box.start; i < box.end && i < drawing.text.size(); ++i)
                text.push_back(drawing.text[i]);
        if (text.empty())
            continue;
        RichText::DrawnStyle style;
        const bool styled = box.style < drawing.styles.size();
        if (styled) {
            style = drawing.styles[box.style];
            // The paragraph holds only this cluster's text, so the style's range is rebased onto
            // it: a style over 100 to 120 becomes 0 to 3 for a cluster of three code points.
            style.start = 0;
            style.end = std::uint32_t(text.size());
        }
        ParagraphShape shape;
        shape.tabInterval = tabInterval;
        const PangoParagraph paragraph = buildParagraph(
            fontMap, text, styled ? std::span(&style, 1) : std::span<const RichText::DrawnStyle> {}, fonts, shape);
        // A cluster's baseline is used as it stands, without adding its top as a recorded line
        // needs.
        cairo_move_to(cairo, box.x / pixelUnits, box.baseline / pixelUnits);
        pango_cairo_show_layout_line(cairo, pango_layout_get_line_readonly(paragraph.layout, 0));
    }
}

void drawBlock(PangoRichText::PangoStorage& storage, const Placed& block, BlockRaster& raster)
{
    const RichText::BlockQuad& quad = block.quad;
    const RichText::BlockDrawing& drawing = block.drawing;
    // Clears to transparent as well as sizing, so that pixels left untouched stay zero and
    // paintRaster can skip them.
    raster.pixels.assign(std::size_t(raster.width) * std::size_t(raster.height), 0);
    // Cairo draws straight into the vector's memory, so the vector must not be resized until the
    // surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(raster.pixels.data()),
        CAIRO_FORMAT_ARGB32, raster.width, raster.height, raster.width * 4);
    cairo_t* cairo = cairo_create(surface);
    if (cairo_status(cairo) == CAIRO_STATUS_SUCCESS) {
        cairo_scale(cairo, double(quad.scale[0]) * pixelUnits, double(quad.scale[1]) * pixelUnits);
        cairo_set_source_rgb(cairo, quad.foreground[0] / 255.0, quad.foreground[1] / 255.0, quad.foreground[2] / 255.0);
        const double margins = double(drawing.insets.left) + drawing.insets.right;
        // Clipped text gets -1, Pango's value for no wrapping. Otherwise the pixel width is
        // converted to cairo units and the insets come off: 800 pixels at a scale of 1/4096 with
        // insets of 10 on both sides gives 780. The floor of zero keeps a block narrower than its
        // insets from producing a negative width.
        const double wrap = drawing.overflow == RichText::Overflow::clip
            ? -1
            : std::max(0.0, double(quad.size[0]) / (double(quad.scale[0]) * pixelUnits) - margins);
        const double tabInterval = double(drawing.cellWidth) * 8 / pixelUnits;
        // Recorded lines are laid out again in whole paragraphs at the same wrap width, because a
        // line is drawn only if it breaks where its record starts. Without records, clusters are
        // shaped one by one.
        if (!drawing.lines.empty()) {
            const std::vector<PangoParagraph> paragraphs = buildParagraphs(storage.usedFontMap(),
                std::span(drawing.text.data(), drawing.text.size()),
                std::span(drawing.styles.data(), drawing.styles.size()), wrap, tabInterval, storage.fonts);
            showRecordedLines(cairo, paragraphs, drawing.lines);
        } else
            showBoxes(cairo, storage.usedFontMap(), storage.fonts, drawing, tabInterval);
        // Pending drawing must reach the vector before paintRaster reads it directly.
        cairo_surface_flush(surface);
        ++storage.rasterCount;
    }
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

// The cursor where a caret inside a block put it, as the overlay pass would draw it.
bool richTextCursor(const Rendering::TerminalFrameInputs& frame, Rendering::OverlayQuad& quad)
{
    const Rendering::CursorRenderState& cursor = frame.cursorState();
    if (!frame.cursorPresent() || !frame.richTextMovedCursor || cursor.row < 0
        || cursor.shape != Rendering::CursorShape::Bar)
        return false;
    const Rendering::BuildInputs& in = frame.inputs();
    Rendering::CursorQuadParameters p = Rendering::cursorQuadParameters(cursor, in.rows, in.columns,
        in.cellMetrics.cellWidth, in.cellMetrics.cellHeight, in.gridOrigin.x, in.gridOrigin.y);
    p.referenceCellHeight = in.logicalCellHeight;
    // The font size serves as the inset base only when the cell is taller than the font: size 14
    // in a cell of 20 gives 14, in a cell of 14 gives 0.
    p.insetBase = in.fontSize > 0 && in.logicalCellHeight > in.fontSize ? in.fontSize : 0;
    p.caretAspectRatio = in.caretAspect;
    p.caretPixelGrid = in.caretGridPixels;
    return Rendering::buildCursorQuad(p, quad);
}

void paintCursor(Canvas& canvas, const Rendering::OverlayQuad& quad)
{
    const FillBox box = boxOf(quad.x0, quad.y0, quad.x1, quad.y1);
    const RasterColor color = rasterColor(quad.color.red, quad.color.green, quad.color.blue, quad.color.alpha);
    const int ring = roundedPixel(quad.ringWidth);
    // A ring narrower than half a pixel rounds to zero, and the cursor is then filled solid.
    if (ring < 1) {
        canvas.fill(box, color);
        return;
    }
    // For a box from 0 to 10 and a ring of 2 the hole runs from 2 to 8. A ring too thick for the
    // box inverts the hole, so the whole box is painted. A single pass blends corner pixels once,
    // which matters for a translucent colour.
    const FillBox hole {box.x0 + ring, box.y0 + ring, box.x1 - ring, box.y1 - ring};
    canvas.each(box, [&](int x, int y, std::uint8_t* pixel) {
        if (x >= hole.x0 && x < hole.x1 && y >= hole.y0 && y < hole.y1)
            return;
        Canvas::blend(pixel, color);
    });
}

} // namespace

void PangoRichText::composite(const Rendering::TerminalFrameInputs& frame, std::span<std::uint8_t> pixels, int width,
    int height, std::span<const Rendering::Rect<int>> overlays, bool drawCursor)
{
    // The canvas indexes by width and height alone, so a buffer of any other size is left
    // untouched.
    if (width < 1 || height < 1 || pixels.size() != std::size_t(width) * std::size_t(height) * 4)
        return;
    PangoStorage& storage = *m_storage;
    std::lock_guard lock(storage.mutex);
    Canvas canvas(pixels, width, height, overlays);

    // Stands in for a quad without a drawing. It is static because placements keep a reference to
    // it after the lambda returns.
    static const RichText::BlockDrawing nothing;
    const std::size_t count = frame.richTextQuads.size();
    const float cellWidth = frame.inputs().cellMetrics.cellWidth;
    const float cellHeight = frame.inputs().cellMetrics.cellHeight;
    auto placed = [&](std::size_t i) {
        const RichText::BlockDrawing* drawing
            = i < frame.richTextDrawings.size() && frame.richTextDrawings[i] ? frame.richTextDrawings[i].get() : &nothing;
        return Placed {frame.richTextQuads[i], *drawing, cellWidth, cellHeight};
    };

    // Rasters live only while their block is in the frame, so a block that leaves and comes back
    // is drawn anew.
    for (auto entry = storage.rasters.begin(); entry != storage.rasters.end();) {
        const bool shown = std::any_of(frame.richTextQuads.begin(), frame.richTextQuads.end(),
            [&](const RichText::BlockQuad& quad) { return quad.blockId == entry->first; });
        entry = shown ? std::next(entry) : storage.rasters.erase(entry);
    }

    // Backgrounds of all blocks go down before any text, so one block's background cannot cover a
    // neighbour's glyphs.
    for (std::size_t i = 0; i < count; ++i)
        paintBackgrounds(canvas, placed(i));
    if (frame.richTextHighlightsUnderText)
        paintHighlights(canvas, frame.richTextHighlights);

    std::uint64_t rasterBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Placed block = placed(i);
        // Rounded up so that a fractional last pixel has room: 100.2 becomes 101.
        const double rasterWidth = std::ceil(double(block.quad.size[0]));
        const double rasterHeight = std::ceil(double(block.quad.size[1]));
        const double bytes = rasterWidth * rasterHeight * 4;
        // The negated tests also reject NaN, and comparing as doubles happens before any integer
        // cast, so huge sizes cannot overflow. A block over budget loses its raster and shows no
        // text, but later smaller ones may still fit: after 4000 by 4000 takes 64,000,000 bytes,
        // 1000 by 1000 is refused and 500 by 500 is accepted.
        if (!(rasterWidth >= 1) || !(rasterHeight >= 1) || !(double(rasterBytes) + bytes <= double(rasterBudget))) {
            storage.rasters.erase(block.quad.blockId);
            continue;
        }
        rasterBytes += std::uint64_t(bytes);
        // A block seen for the first time gets an empty entry here, and its empty pixels force the
        // draw below.
        BlockRaster& raster = storage.rasters[block.quad.blockId];
        if (raster.pixels.empty() || raster.stamp != block.quad.drawingHash || raster.width != int(rasterWidth)
            || raster.height != int(rasterHeight)) {
            // The size must be stored before drawBlock, which allocates from it.
            raster.stamp = block.quad.drawingHash;
            raster.width = int(rasterWidth);
            raster.height = int(rasterHeight);
            drawBlock(storage, block, raster);
        }
        paintRaster(canvas, block, raster);
    }

    if (!frame.richTextHighlightsUnderText)
        paintHighlights(canvas, frame.richTextHighlights);
    Rendering::OverlayQuad cursor;
    if (drawCursor && richTextCursor(frame, cursor))
        paintCursor(canvas, cursor);
}

} // namespace Halcyrune::Linux
