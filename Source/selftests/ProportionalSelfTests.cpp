// One run of proportionally spaced text as a strip of the ligature sheet: measured in cells of the
// proportional face, drawn right-aligned with slack, found again in its slot, and cut at the cell when
// squeezed into one.

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "linux/Fonts.h"
#include "rendering/LigatureSheet.h"
#include "rendering/ProportionalGlyphSheet.h"

namespace Halcyrune::App {

// Setup problems (no face, no shaper, an unusable sheet, no proportional face, no first strip)
// return at once, since later steps need them. The other checks are counted and turned into one
// verdict at the end, so a single run can report several failures.
int runSmokeProportionalStrip(ModeCall const& call)
{
    std::FILE* const out = call.out;
    std::FILE* const err = call.err;
    Linux::setupFonts();
    std::string const path = fontsDirectoryFacePath();
    if (path.empty()) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 no bundled primary face beside the binary\n");
        return selfTestFailed;
    }
    auto const rasterizer = fontsDirectoryRasterizer({.pixelSize = terminalFontPixelSize(), .path = path});
    if (!rasterizer->primaryFace() || !rasterizer->hasLigatureShaping()) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 the bundled face did not load a shaper\n");
        return selfTestFailed;
    }
    int const w = int(rasterizer->cellMetrics().cellWidth);
    constexpr int margin = 2;
    // The sheet works through the rasterizer's raw pointer. Declared after the rasterizer, it is
    // destroyed before it, and that order must stay.
    Rendering::LigatureSheet sheet(w, int(rasterizer->cellMetrics().cellHeight), margin, margin, rasterizer.get());
    if (!sheet.usable()) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 the sheet reports itself unusable\n");
        return selfTestFailed;
    }
    if (!sheet.hasProportionalFace()) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 fontconfig resolved no sans-serif face\n");
        return selfTestFailed;
    }
    int failures = 0;
    auto fail = [&](std::string const& text) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 {}\n", text);
        ++failures;
    };

    constexpr std::array<std::uint32_t, 9> text {'R', 'e', 'm', 'i', 'n', 'd', ' ', 'm', 'e'};
    int const cells = Rendering::proportionalRunCellsInFace(rasterizer.get(), text, float(w));
    fmt::print(out, "  \"Remind me\" measures {} cell(s) at a {}px cell\n", cells, w);
    if (cells < 1)
        fail(fmt::format("the measurement answered {}", cells));
    sheet.endFrame();

    constexpr Rendering::SizedTile plain {0x1000001};
    constexpr std::uint8_t right = 1;
    constexpr std::uint8_t left = 0;
    // Only the cell count and the alignment vary between calls. Text, cell width, face and tile
    // stay the same, so asking twice with equal arguments should find the same slot.
    auto strip = [&](int count, std::uint8_t alignment) {
        return sheet.proportionalStrip(text, count, alignment, 0.0f, float(w), Rendering::FontFace::regular, 0, 0, plain);
    };
    // Two cells more than the text measures: a run of 7 cells is laid out in 9, which leaves slack
    // for right alignment to use.
    Rendering::ProportionalStrip const first = strip(cells + 2, right);
    if (!first.slot.valid) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 the strip is absent\n");
        return selfTestFailed;
    }
    // Read after the first strip was made and used again below as the bounds of the squeezed
    // strip's slot.
    int const slotWidth = sheet.decision().slotWidth;
    int const slotHeight = sheet.decision().slotHeight;
    fmt::print(out, "  strip {:.0f} px wide, quad from {:.0f} px past the pen\n", first.stripWidth, first.stripX);
    if (!(first.stripWidth > 0 && first.stripWidth <= float(slotWidth)))
        fail("the strip's width is outside its slot");
    if (first.stripX < 0)
        fail(fmt::format("a right-aligned run with slack did not move right ({:.0f})", first.stripX));

    // Any non-zero byte counts as ink, wherever it lies on the sheet; this shows that something
    // was drawn, not where.
    std::span<std::uint8_t const> const pixels = sheet.pixels();
    std::size_t inked = 0;
    for (std::uint8_t const value : pixels)
        inked += value != 0 ? 1 : 0;
    fmt::print(out, "  {} inked px across the sheet\n", inked);
    if (inked == 0)
        fail("the sheet holds no ink");

    // Takes the first drawing as uploaded, so that a dirty sheet after the next call can only come
    // from that call having drawn again.
    sheet.markUploaded();
    Rendering::ProportionalStrip const repeated = strip(cells + 2, right);
    // A hit means the same slot corner and a sheet that stayed clean; an equal corner alone would
    // not rule out a redraw in place.
    if (!repeated.slot.valid || repeated.slot.rect.x0 != first.slot.rect.x0 || repeated.slot.rect.y0 != first.slot.rect.y0
        || sheet.dirty())
        fail("a repeated run did not hit its slot");

    Rendering::ProportionalStrip const squeezed = strip(1, left);
    // One cell plus 2 px twice: 14 for a 10 px cell. Both literals equal the margin, so a change
    // there has to be carried over here. The sum is a whole number, so comparing floats exactly is
    // fine.
    float const expected = float(w) + 2 + 2.0f;
    if (!squeezed.slot.valid || squeezed.stripWidth != expected)
        fail(fmt::format("an overflowing run's strip is {:.0f} px, not {:.0f}", squeezed.stripWidth, expected));
    if (squeezed.slot.valid) {
        std::span<std::uint8_t const> const after = sheet.pixels();
        std::size_t const stride = std::size_t(sheet.sheetWidth());
        int const x0 = int(squeezed.slot.rect.x0);
        int const y0 = int(squeezed.slot.rect.y0);
        std::size_t beyond = 0;
        for (int y = y0; y < y0 + slotHeight; ++y) {
            // Skips the first margin and the cell, then scans to the slot's end. With a 10 px cell
            // and x0 = 0 the scan starts at texel 12, so the strip's own trailing margin, texels
            // 12 and 13, must be blank too.
            for (int x = x0 + w + 2; x < x0 + slotWidth; ++x) {
                std::size_t const at = std::size_t(y) * stride + std::size_t(x);
                // The bounds are tested before the read; a negative coordinate would already have
                // wrapped in the unsigned index.
                if (y >= 0 && x >= 0 && at < after.size() && after[at] != 0)
                    ++beyond;
            }
        }
        if (beyond > 0)
            fail(fmt::format("{} texel(s) of an overflowing run reached past its cell", beyond));
    }

    if (failures > 0) {
        fmt::print(err, "smoke-proportional-strip: FAILED \u2014 {} check(s)\n", failures);
        return selfTestFailed;
    }
    fmt::print(out, "smoke-proportional-strip: PASS (measured, drawn with ink, cached on repeat, cut at the cell on "
                    "overflow)\n");
    return selfTestPassed;
}

} // namespace Halcyrune::App
