/*
 * Measures how thick a font draws its box lines and where they sit, as fractions of the cell.
 * measureBoxStrokeProfile draws the reference glyphs one after another into one shared bitmap and
 * hands each to foldBoxReferenceScan. That looks up the band the glyph belongs to, scans into a
 * local one and copies it into the profile only if it came out measured. The reading itself is in
 * scanBand, which adds up coverage line by line, groups inked lines into runs and lets the number
 * of runs decide between a single and a double stroke.
 */
#include "rendering/BoxStrokeProfile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "rendering/GlyphRasterizer.h"

namespace Halcyrune::Rendering::BoxDrawing {
namespace {

constexpr std::array<std::uint32_t, 6> referenceCodePoints {0x2500, 0x2502, 0x2501, 0x2503, 0x2550, 0x2551};

// Inked lines of one stroke scan; `last` inclusive.
struct Run {
    int first = 0;
    int last = 0;
    int length() const { return last - first + 1; }
    float middle() const { return float(first + last + 1) / 2; }
};

// Where a reference glyph's scan goes in a profile.
struct Target {
    BandOrientation orientation;
    BoxStrokeBand* single;
    BoxDoubleBand* doubled;
};

// On success exactly one of the two band pointers is set, and that choice later tells scanBand
// which run count to accept. For other code points the target stays unwritten, so the result must
// be checked before it is read.
bool targetOf(BoxStrokeProfile& profile, std::uint32_t codePoint, Target* target)
{
    switch (codePoint) {
    case 0x2500:
        *target = {BandOrientation::horizontal, &profile.lightHorizontal, nullptr};
        return true;
    case 0x2501:
        *target = {BandOrientation::horizontal, &profile.heavyHorizontal, nullptr};
        return true;
    case 0x2502:
        *target = {BandOrientation::vertical, &profile.lightVertical, nullptr};
        return true;
    case 0x2503:
        *target = {BandOrientation::vertical, &profile.heavyVertical, nullptr};
        return true;
    case 0x2550:
        *target = {BandOrientation::horizontal, nullptr, &profile.doubleHorizontal};
        return true;
    case 0x2551:
        *target = {BandOrientation::vertical, nullptr, &profile.doubleVertical};
        return true;
    default:
        return false;
    }
}

} // namespace

void scanBand(std::span<const std::uint8_t> coverage, int width, int height, BandOrientation orientation,
    BoxStrokeBand* single, BoxDoubleBand* doubled)
{
    // Dividing the size avoids an overflowing width × height. A 10 × 20 cell given 199 bytes has
    // 19 full rows and is refused.
    if (width < 1 || height < 1 || coverage.size() / std::size_t(width) < std::size_t(height))
        return;
    const bool horizontal = orientation == BandOrientation::horizontal;
    // Lines run across the stroke; each is read over the middle third of its length, away from the ends
    // where strokes of a font's glyph may taper or join.
    const int lines = horizontal ? height : width;
    const int along = horizontal ? width : height;
    // A length of 10 is read from 3 up to, but not including, 7.
    const int from = along / 3;
    const int to = along - along / 3;
    if (to <= from)
        return;
    // A line fully covered over this stretch weighs 1, so mass counts lines and takes partly
    // covered ones as fractions.
    const float scale = float(to - from) * 255;
    Run runs[3];
    int runCount = 0;
    double mass = 0; // coverage-weighted line count
    double moment = 0; // and position
    for (int i = 0; i < lines; ++i) {
        std::uint32_t sum = 0;
        bool inked = false;
        for (int k = from; k < to; ++k) {
            const std::uint8_t value = horizontal ? coverage[std::size_t(i) * std::size_t(width) + std::size_t(k)]
                                                  : coverage[std::size_t(k) * std::size_t(width) + std::size_t(i)];
            sum += value;
            // One pixel of at least half coverage inks the line. Fainter lines form no run but
            // still count in mass and moment.
            inked |= value >= 128;
        }
        const double weight = sum / double(scale);
        mass += weight;
        moment += weight * (i + 0.5);
        if (!inked)
            continue;
        if (runCount > 0 && runs[runCount - 1].last == i - 1) {
            runs[runCount - 1].last = i;
            continue;
        }
        if (runCount == 3)
            return; // a fourth run: not a stroke we can read
        runs[runCount++] = {i, i};
    }
    const float cross = float(lines);
    // With rows 9 and 10 fully covered in a 20-row cell, mass is 2 and moment 9.5 + 10.5 = 20, so
    // position is 10 / 20 = 0.5 and thickness 2 / 20 = 0.1.
    if (runCount == 1 && single != nullptr) {
        single->measured = true;
        if (mass > 0) {
            single->position = float(moment / mass) / cross;
            single->thickness = float(mass) / cross;
        } else {
            single->position = runs[0].middle() / cross;
            single->thickness = float(runs[0].length()) / cross;
        }
    } else if (runCount == 2 && doubled != nullptr) {
        if (std::abs(runs[0].length() - runs[1].length()) > 1)
            return;
        doubled->measured = true;
        doubled->centre = (runs[0].middle() + runs[1].middle()) / 2 / cross;
        doubled->thickness = float(runs[0].length() + runs[1].length()) / 2 / cross;
        doubled->gap = float(runs[1].first - runs[0].last - 1) / cross;
    }
}

std::span<const std::uint32_t> boxStrokeReferenceCodePoints()
{
    return referenceCodePoints;
}

BoxStrokeProfile measureBoxStrokeProfile(GlyphRasterizer& rasterizer, int width, int height)
{
    BoxStrokeProfile profile;
    // Tested before the conversion to std::size_t, where a negative side would turn into a huge
    // allocation.
    if (width <= 0 || height <= 0)
        return profile;
    std::vector<std::uint8_t> bitmap(std::size_t(width) * std::size_t(height));
    for (std::uint32_t codePoint : referenceCodePoints) {
        // The glyphs share the buffer, so ink left from the one before could be scanned as part of
        // the next.
        std::fill(bitmap.begin(), bitmap.end(), std::uint8_t(0));
        if (rasterizer.rasterizeGlyph(codePoint, FontFace::regular, 0, width, height, bitmap.data()))
            foldBoxReferenceScan(&profile, codePoint, bitmap, width, height);
    }
    return profile;
}

void foldBoxReferenceScan(
    BoxStrokeProfile* profile, std::uint32_t codePoint, std::span<const std::uint8_t> coverage, int width, int height)
{
    Target target;
    if (profile == nullptr || !targetOf(*profile, codePoint, &target))
        return;
    // Scanned into a fresh band so that a band that does not come out measured keeps what it held.
    BoxStrokeBand single;
    BoxDoubleBand doubled;
    // Only the pointer that suits the glyph is passed, so a light line that reads as two runs, or
    // a double one that reads as one, fills nothing.
    scanBand(coverage, width, height, target.orientation, target.single ? &single : nullptr,
        target.doubled ? &doubled : nullptr);
    if (target.single != nullptr && single.measured)
        *target.single = single;
    if (target.doubled != nullptr && doubled.measured)
        *target.doubled = doubled;
}

} // namespace Halcyrune::Rendering::BoxDrawing
