// The software renderer's analytic compositors: decorations, overlays, the toolkit caret, the focused pill
// ring and procedural box fills. Every shape is evaluated at pixel centres; the graphics renderer's shaders
// compute the same formulas, so the arithmetic here is fixed.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rendering/BoxDrawSink.h"
#include "rendering/SkipInk.h"
#include "rendering/SoftwarePixels.h"
#include "rendering/SoftwareRenderer.h"

namespace Halcyrune::Rendering {

namespace {

using SoftwarePixels::bounded;
using SoftwarePixels::mix;
using SoftwarePixels::toByte;

// The negated test also sends a NaN to 0, so a distance or ink value that cannot be computed gives
// no coverage instead of spreading into the pixels.
float clamp01(float value)
{
    if (!(value > 0))
        return 0;
    return value < 1 ? value : 1;
}

// Coverage rounded to the 1/51 steps of crisp frames.
float crisped(float coverage, bool crisp) { return crisp ? std::floor(coverage * 51 + 0.5f) / 51 : coverage; }

// The pixels whose centres a rectangle may hold, clipped to the frame: [left, right) × [top, bottom).
struct PixelWindow {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // A rectangle wholly outside the frame is clamped to equal edges, so it reads as empty here
    // and the pixel loops do not run.
    bool empty() const { return left >= right || top >= bottom; }
};

// The low edges are floored and the high ones rounded up, so the window may take in a border pixel
// whose centre lies outside. From 2.7 to 5.2 it gives columns 2 to 5, though the centres 2.5 and
// 5.5 fall outside the rectangle; callers that need exactness test each centre again.
PixelWindow windowOf(float x0, float y0, float x1, float y1, std::int32_t width, std::int32_t height)
{
    const auto clipped = [](float value, std::int32_t limit) {
        // Clamping to the frame comes before the conversion to int, and it is what keeps every
        // index later passed to pixelAt inside the buffer.
        return int(std::clamp(bounded(value), 0.0f, float(limit)));
    };
    return {clipped(std::floor(x0), width), clipped(std::floor(y0), height), clipped(std::ceil(x1), width),
        clipped(std::ceil(y1), height)};
}

// The sizes are tested for being positive before the casts, because a negative one would become a
// huge unsigned number. The product is formed in size_t, and a span longer than the frame is
// accepted.
bool frameHolds(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height)
{
    return width > 0 && height > 0 && pixels.size() >= std::size_t(width) * std::size_t(height) * 4;
}

// Does no bounds check: callers first pass frameHolds and then take x and y from a range clipped
// to the frame. Rows follow each other without padding.
std::uint8_t* pixelAt(std::span<std::uint8_t> pixels, std::int32_t width, int x, int y)
{
    return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
}

// Colour bytes over the pixel with weight a of 255; alpha 255.
void blendOpaque(std::uint8_t* pixel, const std::uint8_t (&color)[3], unsigned a)
{
    pixel[0] = mix(pixel[0], color[0], a);
    pixel[1] = mix(pixel[1], color[1], a);
    pixel[2] = mix(pixel[2], color[2], a);
    pixel[3] = 255;
}

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Distance from the centre of a rounded rectangle of size w × h (offsets dx, dy from its corner) to its
// outline: negative inside; the 4-norm corner when superellipse is set.
float roundedBoxDistance(float dx, float dy, float w, float h, float radius, bool superellipse)
{
    // Zero until the point comes within radius of a side, then how far it has gone into that
    // margin. With w 20, radius 4 and dx 18.5 this is 4 - 10 + 8.5 = 2.5; if qy is 0 the result is
    // 2.5 - 4 = -1.5, the right side being 1.5 pixels away.
    const float qx = std::max(0.0f, radius - w / 2 + std::abs(dx - w / 2));
    const float qy = std::max(0.0f, radius - h / 2 + std::abs(dy - h / 2));
    // Two nested square roots take the fourth root of the summed fourth powers. Such a corner
    // reaches further out than the circular one of the same radius.
    const float distance = superellipse ? std::sqrt(std::sqrt(qx * qx * qx * qx + qy * qy * qy * qy)) : length(qx, qy);
    return distance - radius;
}

// ---- skip ink ----

struct InkProbe {
    CoverageImage image;
    // The centre is in texels of the image and is rewritten for each pixel probed, while the image
    // and bounds are set once per decoration.
    float centreX = 0;
    float centreY = 0;
    Vec4 bounds; // minX, minY, maxX, maxY
};

// Returns the strongest ink in a disc of taps around the probe's centre. It takes the maximum, not
// an average, so one fully inked texel is enough to cut the line. With taps 2, 13 of the 25 grid
// points lie within the disc.
float probeInk(const InkProbe& probe, int taps, float stepX, float stepY)
{
    const CoverageImage& image = probe.image;
    float ink = 0;
    for (int k = -taps; k <= taps; ++k) {
        for (int m = -taps; m <= taps; ++m) {
            if (k * k + m * m > taps * taps)
                continue;
            // The small offset keeps a coordinate that should be a whole number, but was rounded
            // slightly below it, from falling into the previous texel: 11.999 becomes about 12.007
            // and reads column 12.
            const float x = probe.centreX + float(m) * stepX + 1.0f / 128;
            const float y = probe.centreY + float(k) * stepY + 1.0f / 128;
            // Taps outside the clip count as no ink, so whatever else the sheet holds next to this
            // glyph cannot cut the line. The high edges are exclusive.
            if (!(x >= probe.bounds.x && x < probe.bounds.z && y >= probe.bounds.y && y < probe.bounds.w))
                continue;
            // The clip is not checked against the image size, so the index is clamped as well
            // before the texel is read.
            const int column = std::clamp(int(bounded(x)), 0, image.width - 1);
            const int row = std::clamp(int(bounded(y)), 0, image.height - 1);
            const float texel
                = float(image.pixels[std::size_t(row) * std::size_t(image.width) + std::size_t(column)]) / 255;
            ink = std::max(ink, texel);
            // Full ink cannot be exceeded, so the remaining taps are skipped.
            if (ink >= 1)
                return ink;
        }
    }
    return ink;
}

// probeInk relies on this: with a width or height of 0 its clamps would have an upper limit of -1,
// below the lower one, and there would be no texel to read.
bool usable(const CoverageImage& image)
{
    return image.pixels && image.width > 0 && image.height > 0;
}

} // namespace

// Maps a sheet number from the instance to the image to probe. The atlas images point at the
// atlas's own pixels, so a result must not be kept beyond a change to that atlas.
CoverageImage SoftwareRenderer::inkSource(std::uint32_t kind) const
{
    const auto atlasImage = [](const Atlas& atlas) {
        // Only an atlas with one byte per pixel can be read as coverage. Any other, or one whose
        // buffer is shorter than its stated size, gives an empty image, which usable() rejects and
        // the caller treats as no ink.
        if (atlas.bytesPerPixel != 1 || atlas.pitch <= 0 || atlas.height <= 0
            || atlas.pixels.size() < std::size_t(atlas.pitch) * std::size_t(atlas.height))
            return CoverageImage {};
        // The pitch is passed as the width because probeInk multiplies the row by the width; at
        // one byte per pixel the two units agree.
        return CoverageImage {atlas.pixels.data(), atlas.pitch, atlas.height};
    };
    switch (kind) {
    case 1: return proportionalStripSheet;
    case SkipInkSheet::ligatureStrip: return ligatureSheet;
    case 3: return proportionalSheet;
    // Wide glyphs live in their own atlas here; reading their texel rectangles in the primary atlas
    // would cut the line where some other glyph has ink.
    case SkipInkSheet::wideAtlas: return atlasImage(wideAtlas);
    // Every number not named above reads the primary atlas.
    default: return atlasImage(monoAtlas);
    }
}

void SoftwareRenderer::compositeDecoration(const DecorationInstance& instance, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height) const
{
    const float x0 = instance.bandMin.x;
    const float y0 = instance.bandMin.y;
    const float bandWidth = instance.bandMax.x - x0;
    const float thickness = instance.bandMax.y - y0;
    const float opacity = instance.color.alpha;
    // Written as a negated test so that a NaN extent or opacity returns here too.
    if (!(bandWidth > 0 && thickness > 0 && opacity > 0) || !frameHolds(pixels, width, height))
        return;
    const PixelWindow window = windowOf(x0, y0, instance.bandMax.x, instance.bandMax.y, width, height);
    if (window.empty())
        return;

    const float half = thickness / 2;
    // The style is a whole number held in a float: 1 draws dots, 2 dashes, 3 a wave, and any other
    // value a solid band.
    const float style = instance.style;
    const float stroke = instance.thickness;
    const float period = instance.period;

    // Skip ink: the three sources the probes read (own column, left and right neighbour); a source without
    // an image or with an empty clip reads as no ink.
    InkProbe probes[3];
    bool present[3] = {};
    const bool skipInk = instance.skipInk > 0.5f;
    int taps = 1;
    float stepX = 0;
    float stepY = 0;
    if (skipInk) {
        // The radius is rounded to a whole number of taps from 1 to 64. The lower limit keeps the
        // two divisions below defined, and dividing the step by the taps puts the outermost tap on
        // each axis one full tapStep from the centre.
        taps = std::max(1, int(std::clamp(bounded(instance.tapRadius + 0.5f), 0.0f, 64.0f)));
        stepX = instance.tapStep.x / float(taps);
        stepY = instance.tapStep.y / float(taps);
        // Three sheet numbers of 3 bits each, own column lowest, hence the limit of 511. A value
        // of 25 is 3 × 8 + 1: sheet 1 for the own column, 3 for the left neighbour and 0 for the
        // right.
        const auto kinds = std::uint32_t(std::clamp(bounded(instance.inkSheets + 0.5f), 0.0f, 511.0f));
        const Vec4* clips[3] = {&instance.inkClip, &instance.leftInkClip, &instance.rightInkClip};
        for (int i = 0; i < 3; ++i) {
            const CoverageImage image = inkSource((kinds >> (3 * i)) & 7u);
            present[i] = usable(image) && clips[i]->x < clips[i]->z;
            probes[i] = {image, 0, 0, *clips[i]};
        }
    }
    // When no source can be read the whole mapping into texels is skipped for each pixel.
    const bool probing = present[0] || present[1] || present[2];

    const float red = instance.color.red;
    const float green = instance.color.green;
    const float blue = instance.color.blue;
    for (int py = window.top; py < window.bottom; ++py) {
        const float e = float(py) + 0.5f - y0;
        // The top edge is inclusive and the bottom exclusive, so of two bands that share an edge
        // only one paints a pixel centred on it.
        if (!(e >= 0 && e < thickness))
            continue;
        // The share of this pixel row that lies within the band; only the dashed style uses it.
        // For a band from 10.25 to 11.75, rows 10 and 11 each get 0.75.
        const float rowCoverage = std::min(e + 0.5f, thickness) - std::max(e - 0.5f, 0.0f);
        for (int px = window.left; px < window.right; ++px) {
            const float f = float(px) + 0.5f - x0;
            if (!(f >= 0 && f < bandWidth))
                continue;
            float g = 0;
            if (style == 1) {
                // Dots have a radius of at least 1 and sit in the middle of cells at least three
                // radii wide. A thickness of 2 with period 4 gives radius 1 and cells of max(2, 3)
                // = 3 pixels, so the dots are centred at 1.5, 4.5 and so on.
                const float radius = std::max(half, 1.0f);
                const float p = std::max(period / 2, 3 * radius);
                const float dx = f - (std::floor(f / p) + 0.5f) * p;
                g = clamp01(radius + 0.5f - length(dx, e - half)) * opacity;
            } else if (style == 2) {
                // One dash and its gap take the period or six strokes, whichever is longer, and
                // the first 65 percent is drawn. With stroke 1 and period 4 the cycle is 6:
                // centres 0.5 to 3.5 are drawn, 4.5 and 5.5 are gap.
                const float q = f / std::max(period, 6 * stroke);
                g = q - std::floor(q) >= 0.65f ? 0 : opacity * rowCoverage;
            } else if (style == 3) {
                // Half the width of the wave's line. The amplitude gives up this much so that the
                // crests stay in the band: thickness 6 and stroke 1 give w 0.8 and amplitude 2.2,
                // and the centre runs from 0.8 to 5.2. In a thin band the minimum amplitude of 0.5
                // wins.
                const float w = 0.8f * stroke;
                const float amplitude = std::max(0.5f, half - w);
                // One full sine turn per period, which is held to at least 2 pixels so that the
                // division stays defined. The coverage below uses the vertical distance to this
                // centre, not the shortest distance to the curve.
                const float centre = std::sin(f / std::max(period, 2.0f) * 6.2831855f) * amplitude + half;
                g = clamp01(w + 0.5f - std::abs(e - centre)) * opacity;
            } else {
                // A solid band has no partial rows: a row whose centre is inside gets the full
                // opacity.
                g = opacity;
            }
            if (g > 0 && probing) {
                // The position in the band as fractions, which the lines below map linearly into
                // each source's texels. At fx 0.25 a slot from 10 to 18 gives 12 for the own
                // column, 20 for the left neighbour and 4 for the right one; the last two lie
                // beyond their slots, where only overhanging ink can be found.
                const float fx = f / bandWidth;
                const float fy = e / thickness;
                const Vec4& own = instance.inkRect; // (u0, v0, u1, v1)
                const Vec4& left = instance.leftInkRect; // (x0, x1, y0, y1)
                const Vec4& right = instance.rightInkRect;
                probes[0].centreX = own.x + (own.z - own.x) * fx;
                probes[0].centreY = own.y + (own.w - own.y) * fy;
                // The left neighbour's slot reaches into this column one cell to its right, the right
                // neighbour's one cell to its left.
                probes[1].centreX = left.x + (left.y - left.x) * (fx + 1);
                probes[1].centreY = left.z + (left.w - left.z) * fy;
                probes[2].centreX = right.x + (right.y - right.x) * (fx - 1);
                probes[2].centreY = right.z + (right.w - right.z) * fy;
                float ink = 0;
                for (int i = 0; i < 3 && ink < 1; ++i) {
                    if (present[i])
                        ink = std::max(ink, probeInk(probes[i], taps, stepX, stepY));
                }
                // Partial ink thins the line in proportion, so the cut has soft edges where the
                // glyph has them.
                g *= clamp01(1 - ink);
            }
            // Rounding comes after the ink is applied, so that the final weight, and not just the
            // shape, falls on the crisp steps.
            g = crisped(g, crispEdges);
            if (!(g > 0))
                continue;
            std::uint8_t* pixel = pixelAt(pixels, width, px, py);
            // The weight g already includes the opacity, so the colour channels enter without
            // being multiplied by alpha.
            pixel[0] = toByte(float(pixel[0]) / 255 * (1 - g) + red * g);
            pixel[1] = toByte(float(pixel[1]) / 255 * (1 - g) + green * g);
            pixel[2] = toByte(float(pixel[2]) / 255 * (1 - g) + blue * g);
            pixel[3] = 255;
        }
    }
}

// Sends the caret and the focused ring to compositors of their own and draws the rest itself:
// filled rectangles, rings, rounded boxes, and a smaller rectangle or disc placed inside the
// instance's rectangle.
void SoftwareRenderer::compositeOverlay(const OverlayInstance& instance, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height) const
{
    const float kind = instance.shape;
    if (kind == shapeCode(OverlayShape::toolkitCaret)) {
        compositeToolkitCaret(instance, pixels, width, height);
        return;
    }
    if (kind < -2.5f) {
        compositeFocusedPillRing(instance, pixels, width, height);
        return;
    }
    const float x0 = instance.rectMin.x;
    const float y0 = instance.rectMin.y;
    const float w = instance.rectMax.x - x0;
    const float h = instance.rectMax.y - y0;
    const float opacity = instance.color.alpha;
    // The weight of a fully covered pixel, rounded to a byte: opacity 0.5 gives 128. An opacity
    // that rounds to 0 draws nothing.
    const int a0 = std::clamp(int(bounded(opacity * 255 + 0.5f)), 0, 255);
    if (!(w > 0 && h > 0) || a0 <= 0 || !frameHolds(pixels, width, height))
        return;
    const PixelWindow window = windowOf(x0, y0, instance.rectMax.x, instance.rectMax.y, width, height);
    const std::uint8_t color[3]
        = {toByte(instance.color.red), toByte(instance.color.green), toByte(instance.color.blue)};
    const float radius = instance.cornerRadius;
    const float stroke = instance.ringWidth;
    // For this shape the instance's rectangle only limits which pixels are visited; the shape
    // itself comes from params0, in frame pixels.
    const bool inner = kind == shapeCode(OverlayShape::subRectangle);
    const bool superellipse = instance.squircle > 0.5f;
    const Vec4& box = instance.params0; // the inner shape: left, top, right, bottom
    const float discX = (box.x + box.z) / 2;
    const float discY = (box.y + box.w) / 2;
    for (int py = window.top; py < window.bottom; ++py) {
        const float dy = float(py) + 0.5f - y0;
        if (!(dy >= 0 && dy < h))
            continue;
        for (int px = window.left; px < window.right; ++px) {
            const float dx = float(px) + 0.5f - x0;
            if (!(dx >= 0 && dx < w))
                continue;
            // A ring with square corners needs no distance: pixels whose centre is not within
            // stroke of a side are skipped. In a width of 10 with stroke 2 the side bars are
            // columns 0, 1, 8 and 9.
            if (stroke > 0 && !(radius > 0) && !(dx < stroke || dx >= w - stroke || dy < stroke || dy >= h - stroke))
                continue;
            int a = a0;
            // A plain rectangle skips this block and keeps a0, so its edges are hard and
            // crispEdges makes no difference to it.
            if (inner || radius > 0) {
                float coverage = 0;
                if (inner && radius > 0) {
                    float d = length(float(px) + 0.5f - discX, float(py) + 0.5f - discY) - radius;
                    // Turns the disc into a ring lying just inside its outline. With stroke 2, d =
                    // -1 gives -1, the middle of the ring, while d = -3 gives 1, which is outside
                    // it.
                    if (stroke > 0)
                        d = std::abs(d + stroke / 2) - stroke / 2;
                    // Coverage falls from 1 to 0 across one pixel centred on the outline: it is 1
                    // at d = -0.5, one half at 0 and none at 0.5.
                    coverage = clamp01(0.5f - d);
                } else if (inner) {
                    // The overlap of the pixel with the box along x; a box starting at 3.25 gives
                    // pixel 3 a share of 0.75. Each axis is clamped before the product, because
                    // two negative overlaps would otherwise multiply to a positive coverage.
                    const float across = clamp01(std::min(float(px + 1), box.z) - std::max(float(px), box.x));
                    const float down = clamp01(std::min(float(py + 1), box.w) - std::max(float(py), box.y));
                    coverage = across * down;
                } else {
                    const float d = roundedBoxDistance(dx, dy, w, h, radius, superellipse);
                    if (stroke > 0) {
                        const float ring = std::abs(d + stroke / 2) - stroke / 2;
                        // In crisp frames a rounded ring is all or nothing per pixel, with no
                        // intermediate steps.
                        coverage = crispEdges ? (ring < 0 ? 1.0f : 0.0f) : clamp01(0.5f - ring);
                    } else {
                        coverage = clamp01(0.5f - d);
                    }
                }
                coverage = crisped(coverage, crispEdges);
                a = std::min(255, int(bounded(coverage * opacity * 255 + 0.5f)));
                if (a <= 0)
                    continue;
            }
            blendOpaque(pixelAt(pixels, width, px, py), color, unsigned(a));
        }
    }
}

// Draws a rectangle with hard edges in integer arithmetic: a pixel gets the full weight if its
// centre is inside, otherwise nothing.
void SoftwareRenderer::compositeToolkitCaret(const OverlayInstance& instance, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height) const
{
    const float opacity = instance.color.alpha;
    if (!(opacity > 0))
        return;
    // The opacity is capped before the multiplication so that a huge value cannot overflow the
    // rounding, then the result is limited to 255. Opacity 0.5 gives 127.5, which rounds to 128.
    const int a = int(std::min(255L, std::lround(std::min(opacity, 2.0f) * 255)));
    if (a < 1 || !frameHolds(pixels, width, height))
        return;
    const auto edge = [](float value, std::int32_t limit) {
        // The first pixel whose centre is at or beyond the edge. A caret from 2.6 to 3.6 gives
        // edges 3 and 4 and so fills column 3 alone; a width of one pixel stays one column
        // wherever it lands.
        return int(std::clamp(std::ceil(bounded(value - 0.5f)), 0.0f, float(limit)));
    };
    const int left = edge(instance.rectMin.x, width);
    const int right = edge(instance.rectMax.x, width);
    const int top = edge(instance.rectMin.y, height);
    const int bottom = edge(instance.rectMax.y, height);
    const std::uint8_t color[3]
        = {toByte(instance.color.red), toByte(instance.color.green), toByte(instance.color.blue)};
    // Each product divided by 255 and rounded on its own, as the toolkit draws its caret.
    const auto share = [](unsigned t) { return (t + 128 + ((t + 128) >> 8)) >> 8; };
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            std::uint8_t* pixel = pixelAt(pixels, width, x, y);
            // With a pixel value of 100, colour 200 and a 128, the shares are 50 and 100 and the
            // result is 150. Merging the two products before rounding could change the last digit.
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t(
                    std::min(255u, share(pixel[c] * unsigned(255 - a)) + share(color[c] * unsigned(a))));
            pixel[3] = 255;
        }
    }
}

// Draws a pill with a dark halo around it and a window cut into its middle that keeps the frame's
// pixels. Within the cut's columns, strips directly above and below the pill are first painted
// with the fill colour. The rectangle limits what is drawn, halo included, while the pill's own
// edges come from params0.
void SoftwareRenderer::compositeFocusedPillRing(const OverlayInstance& instance, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height) const
{
    if (!frameHolds(pixels, width, height))
        return;
    const PixelWindow window
        = windowOf(instance.rectMin.x, instance.rectMin.y, instance.rectMax.x, instance.rectMax.y, width, height);
    const Vec4& pill = instance.params0; // left, top, right, bottom
    const float haloWidth = instance.params1.x;
    const float haloStrength = instance.params1.y;
    const float cutLeft = instance.params1.z;
    const float cutRight = instance.params1.w;
    const float stroke = instance.ringWidth;
    const float shade = instance.shadeLevel;
    const float radius = instance.cornerRadius;
    const std::uint8_t ring[3]
        = {toByte(instance.color.red), toByte(instance.color.green), toByte(instance.color.blue)};
    // The opacity float carries the fill colour as 0xRRGGBB.
    // Not through `bounded`: every colour with a red above 0x0F lies beyond its limit.
    const float packedColor = instance.color.alpha;
    // Limited to the 24-bit range before the conversion, which would be undefined for a negative
    // or oversized float; a NaN becomes 0. A float holds every whole number up to 0xffffff
    // exactly, so no colour bit is lost.
    const std::uint32_t packed = !(packedColor > 0) ? 0u
        : packedColor >= float(0xffffff)           ? 0xffffffu
                                                   : std::uint32_t(packedColor);
    // The casts keep the low byte of each shift: 0x336699 gives 0x33, 0x66 and 0x99.
    const std::uint8_t fillColor[3]
        = {std::uint8_t(packed >> 16), std::uint8_t(packed >> 8), std::uint8_t(packed)};
    const float pillWidth = pill.z - pill.x;
    const float pillHeight = pill.w - pill.y;
    for (int py = window.top; py < window.bottom; ++py) {
        const float cy = float(py) + 0.5f;
        const bool above = stroke > 0 && pill.y - stroke <= cy && cy < pill.y;
        // Here shadeLevel is the height in pixels of the strip under the pill, not a stipple level
        // as in compositeBoxFill.
        const bool below = shade > 0 && pill.w <= cy && cy < pill.w + shade;
        const bool pillRow = cy >= pill.y && cy < pill.w;
        for (int px = window.left; px < window.right; ++px) {
            const float cx = float(px) + 0.5f;
            const bool inCut = cutLeft <= cx && cx < cutRight;
            if (inCut && !above && !below && pillRow)
                continue; // the window the ring frames
            const float d = roundedBoxDistance(cx - pill.x, cy - pill.y, pillWidth, pillHeight, radius, false);
            float c = clamp01(0.5f - d);
            // The halo is at full strength up to the outline and fades to none at haloWidth.
            // Squaring makes it drop faster at first: with width 4 and d 1 it is 0.75, squared
            // 0.5625, and then scaled by haloStrength.
            const float halo = haloWidth > 0 ? 1 - clamp01(d / haloWidth) : 0;
            float s = haloStrength * halo * halo;
            c = crisped(c, crispEdges);
            s = crisped(s, crispEdges);
            const int a = std::clamp(int(bounded(c * 255 + 0.5f)), 0, 255);
            const int b = std::clamp(int(bounded(s * 255 + 0.5f)), 0, 255);
            // Filled pixels must be written even where neither ring nor halo reaches them, so they
            // are exempt from the skip below.
            const bool fill = inCut && (above || below);
            if (!fill && a <= 0 && b <= 0)
                continue;
            std::uint8_t* pixel = pixelAt(pixels, width, px, py);
            for (int k = 0; k < 3; ++k) {
                unsigned base = fill ? fillColor[k] : pixel[k];
                // The halo darkens the base towards black, with 127 added to round to nearest. It
                // has to come before the ring colour, or it would darken the ring too.
                if (b > 0)
                    base = (base * unsigned(255 - b) + 127) / 255;
                if (a > 0)
                    base = mix(base, ring[k], unsigned(a));
                pixel[k] = std::uint8_t(base);
            }
            pixel[3] = 255;
        }
    }
}

namespace {

struct Vec {
    float x = 0;
    float y = 0;
};

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
// Its sign tells on which side of a the vector b lies; the triangle and line distances rest on
// that.
float cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }

float segmentDistance(Vec p, Vec a, Vec b)
{
    const Vec pa = p - a;
    const Vec ba = b - a;
    const float lengthSquared = dot(ba, ba);
    // The nearest point is held to the segment: for a segment from 0 to 4 and a point at 6 on the
    // same line, t is 1.5, limited to 1, and the distance is 2. If both ends coincide t is 0 and
    // the distance to that point results.
    const float t = lengthSquared > 0 ? std::clamp(dot(pa, ba) / lengthSquared, 0.0f, 1.0f) : 0.0f;
    return length(pa.x - ba.x * t, pa.y - ba.y * t);
}

// Signed distance to the triangle abc, negative inside.
float triangleDistance(Vec p, Vec a, Vec b, Vec c)
{
    const float distance = std::min({segmentDistance(p, a, b), segmentDistance(p, b, c), segmentDistance(p, c, a)});
    const float s1 = cross(b - a, p - a);
    const float s2 = cross(c - b, p - b);
    const float s3 = cross(a - c, p - c);
    // Accepts either winding, because the point is inside when the three cross products agree in
    // sign. A point on an edge counts as inside, at distance 0.
    const bool inside = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
    return inside ? -distance : distance;
}

// Signed distance to the line through a and b, negative on the side of `inside`.
float lineDistance(Vec p, Vec a, Vec b, Vec inside)
{
    const Vec direction = b - a;
    // The minimum prevents a division by zero when a and b coincide; the cross product is then 0
    // as well, and so is the distance.
    const float span = std::max(length(direction.x, direction.y), 0.000001f);
    const float side = cross(direction, inside - a) > 0 ? -1.0f : 1.0f;
    return side * cross(direction, p - a) / span;
}

// The signed distance (negative inside) of an analytic box-fill shape at pixel offset (A, v) of a w × h
// record.
float shapeDistance(const OverlayInstance& instance, float kind, Vec p, float w, float h)
{
    // The parameters hold points as fractions of the record, scaled to pixels below, so the same
    // shape fits every cell size. Some kinds read the same slots as radii, a direction or a line
    // width instead.
    const Vec4& q0 = instance.params0;
    const Vec4& q1 = instance.params1;
    const Vec p1 {q0.x * w, q0.y * h};
    const Vec p2 {q0.z * w, q0.w * h};
    const Vec p3 {q1.x * w, q1.y * h};
    const float k = q1.z * h;
    // Kinds are whole numbers in a float, so they are told apart at the halves. Each test below
    // relies on the earlier ones having returned.
    if (kind >= 6.5f)
        return ellipticalArcDistance({p.x, p.y}, {p1.x, p1.y}, {p2.x, p2.y}, {p3.x, p3.y}, {q1.z, q1.w});
    if (kind < 1.5f)
        return triangleDistance(p, p1, p2, p3);
    // A line from p1 through p2 to p3 with half width k; taking the distance to the segments
    // rounds its ends and its corner.
    if (kind < 2.5f)
        return std::min(segmentDistance(p, p1, p2), segmentDistance(p, p2, p3)) - k;
    if (kind < 4.5f) {
        const float rx = std::max(0.001f, p2.x);
        const float ry = std::max(0.001f, p2.y);
        const float x = p.x - p1.x;
        const float y = p.y - p1.y;
        const float k0 = std::max(length(x / rx, y / ry), 0.0001f);
        const float k1 = std::max(length(x / (rx * rx), y / (ry * ry)), 0.000001f);
        // An approximate distance to the ellipse centred at p1 with radii p2, found by dividing
        // its equation by its slope. For a circle it is exact: radius 10 at x = 12 gives k0 1.2,
        // k1 0.12 and 0.2 × 1.2 / 0.12 = 2.
        float u = (k0 - 1) * k0 / k1;
        // Kind 4 keeps only a band along the inside of the ellipse's outline, twice p3.y wide.
        if (kind >= 3.5f)
            u = std::abs(u + p3.y) - p3.y;
        // The larger of two distances is the intersection of the shapes, here the ellipse and one
        // half of the plane. A q1.x of 1 keeps the part right of the centre, -1 the part left of
        // it.
        return std::max(-(p.x - p1.x) * q1.x, u);
    }
    float r = lineDistance(p, p1, p2, p3);
    // Kind 5 intersects the sides of two lines meeting at p2 into a wedge with a sharp corner;
    // kind 6 keeps the single line.
    if (kind < 5.5f)
        r = std::max(r, lineDistance(p, p2, p3, p1));
    // Reduces the area to a band 2k wide along the inside of its border.
    return std::abs(r + k) - k;
}

} // namespace

void SoftwareRenderer::compositeBoxFill(const OverlayInstance& instance, std::span<std::uint8_t> pixels,
    std::int32_t width, std::int32_t height) const
{
    const float kind = instance.shape;
    const float shade = instance.shadeLevel;
    // Rectangles without a shade are drawn by compositeOverlay. With a shade they stay here,
    // because only this method stipples.
    if ((kind == 0 || kind == shapeCode(OverlayShape::subRectangle)) && !(shade > 0)) {
        compositeOverlay(instance, pixels, width, height);
        return;
    }
    const float x0 = instance.rectMin.x;
    const float y0 = instance.rectMin.y;
    const float w = instance.rectMax.x - x0;
    const float h = instance.rectMax.y - y0;
    const float opacity = instance.color.alpha;
    if (!(w > 0 && h > 0 && opacity > 0) || !frameHolds(pixels, width, height))
        return;
    const PixelWindow window = windowOf(x0, y0, instance.rectMax.x, instance.rectMax.y, width, height);
    const std::uint8_t color[3]
        = {toByte(instance.color.red), toByte(instance.color.green), toByte(instance.color.blue)};
    // Rounds a positive value to the nearest whole number and holds it within 65536 either way, so
    // the conversion stays in range.
    const auto parameter = [](float value) { return int(std::clamp(bounded(value + 0.5f), -65536.0f, 65536.0f)); };
    // A shade of n pixels in every 4; a level too faint for one pixel in 4 draws nothing.
    const int stipple = shade > 0 ? parameter(shade * 4) : 0;
    // A shade of 0.1 gives int(0.4 + 0.5) = 0 and returns here, while 0.5 gives 2 of every 4
    // pixels.
    if (shade > 0 && stipple < 1)
        return;
    // params0.x serves two purposes: the shift of the pattern when there is a shade, the bits of
    // the mask otherwise. The shade is tested first in the loop.
    const unsigned phase = unsigned(parameter(instance.params0.x));
    const bool mask = kind < -0.5f;
    const auto maskBits = std::uint32_t(parameter(instance.params0.x));
    const int maskColumns = std::max(1, parameter(instance.params0.y));
    const int maskRows = parameter(instance.params0.z);
    // The cell borders are rounded to whole pixels so that neighbouring cells meet without a gap.
    // A height of 16 gives borders at 5 and 11, hence rows of 5, 6 and 5 pixels.
    const float halfWidth = std::round(w / 2);
    const float halfHeight = std::round(h / 2);
    const float thirdHeight = std::round(h / 3);
    const float twoThirdsHeight = std::round(2 * h / 3);
    for (int py = window.top; py < window.bottom; ++py) {
        const float v = float(py) + 0.5f - y0;
        if (!(v >= 0 && v < h))
            continue;
        for (int px = window.left; px < window.right; ++px) {
            const float along = float(px) + 0.5f - x0;
            if (!(along >= 0 && along < w))
                continue;
            float coverage = 1;
            if (stipple >= 1) {
                // Uses frame coordinates, not offsets in the record, so the pattern runs on across
                // neighbouring records with equal phase. At level 1 and phase 0, row 0 draws
                // columns 0, 4, 8 and row 1 draws 2, 6, 10. Unsigned sums keep a negative phase
                // well defined.
                if (int((unsigned(px) + 2u * unsigned(py) + phase) & 3u) >= stipple)
                    continue;
            } else if (mask) {
                const int column = std::min(along >= halfWidth ? 1 : 0, maskColumns - 1);
                int row = 0;
                if (maskRows == 2)
                    row = v >= halfHeight ? 1 : 0;
                else
                    row = v < thirdHeight ? 0 : v < twoThirdsHeight ? 1 : 2;
                // Keeps the row within the mask; a mask of one row therefore uses row 0 for the
                // whole height.
                row = std::max(0, std::min(row, maskRows - 1));
                // Bits run row by row from the lowest: with two columns, the right cell of the
                // second row is bit 3.
                const int bit = column + maskColumns * row;
                // The range is tested before the shift, which is undefined for 32 or more. Cells
                // beyond the mask's bits stay blank.
                if (bit < 0 || bit >= 32 || ((maskBits >> unsigned(bit)) & 1u) == 0)
                    continue;
            } else if (kind >= 0.5f) {
                coverage = clamp01(0.5f - shapeDistance(instance, kind, {along, v}, w, h));
                if (!(coverage > 0))
                    continue;
            }
            // Stippled pixels, set mask cells and whole rectangles arrive with coverage 1, so only
            // the analytic shapes are affected.
            coverage = crisped(coverage, crispEdges);
            const int a = std::min(255, int(bounded(coverage * opacity * 255 + 0.5f)));
            if (a <= 0)
                continue;
            blendOpaque(pixelAt(pixels, width, px, py), color, unsigned(a));
        }
    }
}

} // namespace Halcyrune::Rendering
