// Programming ligatures at the font layer, against the face beside the executable: how the ligature
// sheet cuts a row into runs and chunks, and which texts the shaper substitutes, with and without the
// ligature toggle and features.

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "linux/Fonts.h"
#include "rendering/LigatureSheet.h"

namespace Halcyrune::App {

namespace {

using Linux::FreeTypeRasterizer;
using ShapedGlyph = Rendering::GlyphRasterizer::ShapedGlyph;

// Widens each char to one code point, with no UTF-8 decoding. That is right for the ASCII literals
// used here; a multi-byte character would come out as several wrong code points.
std::vector<std::uint32_t> codePointsOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The rasterizers of both modes are built here at the same pixel size, so two of them made from
// one path can differ only in the toggle and the feature string. The caller owns the result.
std::unique_ptr<FreeTypeRasterizer> fixture(
    std::string const& path, Rendering::Ligatures ligatures, std::string const& features = {})
{
    return fontsDirectoryRasterizer(
        {.pixelSize = terminalFontPixelSize(), .path = path, .features = features, .ligatures = ligatures});
}

// Counts the bytes that are not zero, however faint, so an antialiased edge pixel weighs as much
// as a solid one.
std::size_t inkedBytes(std::span<std::uint8_t const> pixels)
{
    std::size_t inked = 0;
    for (std::uint8_t const value : pixels)
        inked += value != 0 ? 1 : 0;
    return inked;
}

} // namespace

int runSmokeLigatureSheet(ModeCall const& call)
{
    std::FILE* const out = call.out;
    std::FILE* const err = call.err;
    Linux::setupFonts();
    std::string const path = fontsDirectoryFacePath();
    // A missing face is a failure rather than a skip, so a build that forgot to bundle the font
    // cannot report a pass.
    if (path.empty()) {
        fmt::print(err, "smoke-ligature-sheet: FAILED \u2014 no bundled primary face beside the binary\n");
        return selfTestFailed;
    }
    auto const rasterizer = fixture(path, Rendering::Ligatures::on);
    // Without a face and a shaper the row checks below would have nothing to measure, so setup
    // problems return at once, while the checks themselves only count.
    if (!rasterizer->primaryFace() || !rasterizer->hasLigatureShaping()) {
        fmt::print(err, "smoke-ligature-sheet: FAILED \u2014 the bundled face did not load a shaper\n");
        return selfTestFailed;
    }
    // The metrics are cut to whole pixels once, and the same integers build the sheet and are
    // passed to shapeRow. The exact width comparisons further down depend on that.
    int const cellWidth = int(rasterizer->cellMetrics().cellWidth);
    int const cellHeight = int(rasterizer->cellMetrics().cellHeight);
    // The sheet is handed a plain pointer. The rasterizer is declared before it and so is
    // destroyed after it; keep that order.
    Rendering::LigatureSheet sheet(cellWidth, cellHeight, 0, 0, rasterizer.get());
    if (!sheet.usable()) {
        fmt::print(err, "smoke-ligature-sheet: FAILED \u2014 the sheet reports itself unusable\n");
        return selfTestFailed;
    }
    auto const& decision = sheet.decision();
    fmt::print(out, "  sheet {}x{} px, slot {}x{}, {} strip(s)\n", sheet.sheetWidth(), sheet.sheetHeight(),
        decision.slotWidth, decision.slotHeight, decision.slotCount);
    // From here on a failed check adds to the count and the test carries on, so one run shows
    // every broken expectation. The verdict is taken from the count at the end.
    int failures = 0;
    auto fail = [&](std::string const& text) {
        fmt::print(err, "smoke-ligature-sheet: FAILED \u2014 {}\n", text);
        ++failures;
    };

    // "x=>x": one run over all four columns.
    {
        std::array<Rendering::LigatureCell, 4> cells {{{'x'}, {'='}, {'>'}, {'x'}}};
        // Each column gets a value that no four-cell row can produce. shapeRow has to overwrite
        // all four entries, with a count of 0 where no run lies; a 99 still there afterwards means
        // that a run from an earlier row would leak into this one.
        std::array<Rendering::LigatureRun, 4> runs {};
        for (auto& run : runs)
            run.cellCount = 99;
        sheet.endFrame();
        sheet.shapeRow(cells, float(cellWidth), runs);
        int starts = 0;
        int covered = 0;
        // A run is repeated in every column it covers, each copy naming the same first column.
        // Counting the copies whose first column is their own index gives the number of runs, and
        // counting the non-empty entries gives the columns reached. For one run over the whole row
        // that is 1 and 4.
        for (int k = 0; k < 4; ++k) {
            Rendering::LigatureRun const& run = runs[std::size_t(k)];
            if (run.cellCount == 99) {
                fail(fmt::format("column {} was left holding a previous run", k));
                continue;
            }
            if (run.cellCount == 0)
                continue;
            if (run.firstColumn == k) {
                fmt::print(out, "  run at column {}, {} cell(s), used {:.0f} of slot {:.0f}\n", k, run.cellCount,
                    run.drawnWidth, run.slotWidth);
                ++starts;
            }
            if (!run.slot.valid)
                fail("a covered run carries no strip");
            ++covered;
            // An extent of zero would draw nothing, and one wider than the slot would read into
            // whatever lies beside it on the sheet.
            if (!(run.drawnWidth > 0 && run.drawnWidth <= run.slotWidth))
                fail("the inked extent is not inside its slot");
        }
        // The second test is reached only with exactly one run. It reads column 0, so it also
        // fails when the run starts later: a run over columns 1 and 2 leaves 0 cells in column 0
        // against 2 covered.
        if (starts != 1)
            fail(fmt::format("expected one run in \"{}\", found {}", "x=>x", starts));
        else if (std::int64_t(runs[0].cellCount) != covered)
            fail(fmt::format("a {}-cell run reached {} column(s)", runs[0].cellCount, covered));
    }

    // The one strip drawn so far stays inside its slot.
    {
        // The count runs over the whole sheet and not just the slot in use, so it must be taken
        // before the next row is shaped, which adds more strips.
        std::size_t const inked = inkedBytes(sheet.pixels());
        std::size_t const slotArea = std::size_t(decision.slotWidth) * std::size_t(decision.slotHeight);
        fmt::print(out, "  {} inked px of {} across the sheet\n", inked, sheet.pixels().size());
        if (inked == 0)
            fail("the sheet holds no ink");
        // A strip has background between its strokes, so even one confined to its slot should fall
        // short of the slot's area. With a slot of 321 by 20 pixels the limit is 6420.
        if (inked >= slotArea)
            fail(fmt::format("{} inked px exceeds one slot's {}; a strip reached past its own", inked, slotArea));
    }

    // "=>" twelve times: chunks of at most 16 cells, each its own slot and extent, insets at the seams.
    {
        // The length must exceed the cap for the row to split, and must not be a multiple of it if
        // a shorter chunk is to appear as well: 24 cells can fall into 16 and 8.
        constexpr int columns = 24;
        std::array<Rendering::LigatureCell, columns> cells {};
        for (int c = 0; c < columns; ++c)
            cells[std::size_t(c)].codePoint = c % 2 == 0 ? '=' : '>';
        std::array<Rendering::LigatureRun, columns> runs {};
        sheet.endFrame();
        sheet.shapeRow(cells, float(cellWidth), runs);
        int chunks = 0;
        int longest = 0;
        bool fullChunk = false;
        // The sums start true and are cleared by the first chunk that breaks them; the full chunk
        // and the inset start false and need only one chunk to show them.
        bool slotSum = true;
        bool extentSum = true;
        bool inset = false;
        for (int c = 0; c < columns; ++c) {
            Rendering::LigatureRun const& run = runs[std::size_t(c)];
            // Only the column where a chunk starts is looked at, so a chunk of 16 cells is counted
            // once and not 16 times.
            if (run.cellCount == 0 || run.firstColumn != c)
                continue;
            ++chunks;
            longest = std::max(longest, int(run.cellCount));
            fullChunk = fullChunk || run.cellCount == Rendering::LigatureSheet::longestRun;
            // The slot is the same for each chunk, whatever its length, while the extent follows
            // the chunk's own cells. At a cell width of 10 the slot must be 321 pixels, and the
            // extent 161 for a chunk of 16 cells or 81 for one of 8. The values are whole numbers,
            // so comparing floats for equality is exact at these sizes.
            slotSum = slotSum && run.slotWidth == float(32 * cellWidth + 1);
            extentSum = extentSum && run.drawnWidth == float(std::ceil(double(run.cellCount) * cellWidth + 1.0));
            // A positive clip on either side marks a chunk that was cut from a longer stretch. One
            // such chunk is enough, as the outer ends of the row have no neighbour.
            inset = inset || run.leftClip > 0 || run.rightClip > 0;
        }
        fmt::print(out,
            "  {} column(s) \u2192 {} chunk(s), longest {}, full chunk={}, slot sum={}, extent sum={}, context inset={}\n",
            columns, chunks, longest, int(fullChunk), int(slotSum), int(extentSum), int(inset));
        constexpr int cap = Rendering::LigatureSheet::longestRun;
        // 24 cells cannot fit in one chunk of at most 16, so fewer than two means that the cap was
        // ignored or that part of the row was not shaped.
        if (chunks < 2)
            fail(fmt::format("a {}-cell stretch produced {} chunk(s); it must split", columns, chunks));
        if (longest > cap)
            fail(fmt::format("a chunk of {} cells exceeds the {}-cell cap", longest, cap));
        if (!fullChunk)
            fail(fmt::format("no chunk reached the {}-cell cap, so the extent sum was not checked at full length", cap));
        if (!slotSum)
            fail(fmt::format("a chunk's slot is not {} cells plus one pixel; the slot derivation has drifted", 32));
        if (!extentSum)
            fail("a chunk's extent is not its cells plus one pixel; the extent derivation has drifted");
        if (!inset)
            fail("no chunk reported a context inset at its seam");
    }

    if (failures > 0) {
        fmt::print(err, "smoke-ligature-sheet: FAILED \u2014 {} check(s)\n", failures);
        return selfTestFailed;
    }
    fmt::print(out, "smoke-ligature-sheet: PASS (one short run, a long stretch chunked with insets, each chunk's slot "
                    "and extent their own sums, strips inside their own slots, uncovered columns reset)\n");
    return selfTestPassed;
}

namespace {

// A text and whether shaping it must replace at least one glyph. The rows without a substitution
// guard against a count that is positive for everything.
struct ShapingCase {
    std::string_view text;
    bool substitutes;
};

// The operator texts are walked twice: with ligatures on they must substitute, with them off they
// must not. The texts also have to fit the eight-glyph buffers that the loops use.
constexpr std::array<ShapingCase, 6> shapingCases {{
    {"=>", true},
    {"!==", true},
    {"->", true},
    {"===", true},
    {"ab", false},
    {"xy", false},
}};

// A text and whether its shaped strip must differ, pixel for pixel, from one drawn with the plain
// glyphs of its letters.
struct StripCase {
    std::string_view text;
    bool differs;
};

constexpr std::array<StripCase, 3> stripCases {{{"=>", true}, {"!==", true}, {"ab", false}}};

// Glyphs that differ from the face's own glyph of the code point at the same index.
int substitutedGlyphs(FreeTypeRasterizer const& rasterizer, std::span<std::uint32_t const> codePoints,
    std::span<ShapedGlyph const> glyphs)
{
    // The walk stops at the shorter of the two spans, so a glyph count that does not match the
    // text cannot read past either. Comparing by index assumes one glyph for each code point: for
    // "=>" glyph 0 is held against '=' and glyph 1 against '>', giving 0, 1 or 2.
    int substituted = 0;
    for (std::size_t i = 0; i < glyphs.size() && i < codePoints.size(); ++i)
        substituted += glyphs[i].glyph != rasterizer.glyphIndexForCodePoint(codePoints[i]) ? 1 : 0;
    return substituted;
}

} // namespace

int runSmokeLigatureShaping(ModeCall const& call)
{
    std::FILE* const out = call.out;
    std::FILE* const err = call.err;
    Linux::setupFonts();
    std::string const path = fontsDirectoryFacePath();
    if (path.empty()) {
        fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 no bundled primary face beside the binary, so nothing "
                        "was shaped\n");
        return selfTestFailed;
    }
    auto const rasterizer = fixture(path, Rendering::Ligatures::on);
    if (!rasterizer->primaryFace()) {
        fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 the bundled face at {} did not load\n", path);
        return selfTestFailed;
    }
    if (!rasterizer->hasLigatureShaping()) {
        fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 the bundled face loaded but carries no shaper\n");
        return selfTestFailed;
    }
    std::string const faceName = rasterizer->faceDescription();
    // Used by the lambda below and, directly, by the toggle stage, which assigns to it. No call to
    // fail may come before that stage, or its count would be lost.
    int failures = 0;
    auto fail = [&](std::string const& text) {
        fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 {}\n", text);
        ++failures;
    };

    // Shaping cases. Counted apart from the toggle stage, whose count the total continues from.
    int caseFailures = 0;
    for (ShapingCase const& row : shapingCases) {
        std::vector<std::uint32_t> const codePoints = codePointsOf(row.text);
        std::array<ShapedGlyph, 8> glyphs {};
        int const count = rasterizer->shapeTextRun(codePoints, 0, glyphs);
        int const cells = int(codePoints.size());
        // A ligature here still has to yield one glyph for each cell, so "!==" must come back as
        // 3. With another count the index comparison would pair glyphs with the wrong characters,
        // so the case is counted as failed and skipped.
        if (count != cells) {
            fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 \"{}\" shaped to {} glyphs from {} cells\n", row.text,
                count, cells);
            ++caseFailures;
            continue;
        }
        int const substituted = substitutedGlyphs(*rasterizer, codePoints, std::span(glyphs).first(std::size_t(count)));
        fmt::print(out, "  {:<4} {} glyph(s), {} substituted \u2014 {}\n", row.text, count, substituted,
            substituted > 0 ? "shaped" : "character map");
        // Both directions fail: an operator left as its plain glyphs, and plain letters that were
        // altered.
        if ((substituted > 0) != row.substitutes) {
            fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 \"{}\" expected {}\n", row.text,
                row.substitutes ? "a substitution" : "no substitution");
            ++caseFailures;
        }
    }

    // The toggle turns the substitutions off.
    {
        // A second rasterizer is built because the toggle is given at construction. It must still
        // have its shaper, otherwise the absence of substitutions would prove nothing about the
        // toggle.
        auto const suppressed = fixture(path, Rendering::Ligatures::off);
        if (!suppressed->primaryFace() || !suppressed->hasLigatureShaping()) {
            fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 the suppressed face did not load\n");
            failures = 1;
        } else {
            int ligating = 0;
            for (ShapingCase const& row : shapingCases) {
                if (!row.substitutes)
                    continue;
                std::vector<std::uint32_t> const codePoints = codePointsOf(row.text);
                std::array<ShapedGlyph, 8> glyphs {};
                int const count = suppressed->shapeTextRun(codePoints, 0, glyphs);
                if (count <= 0)
                    continue;
                if (substitutedGlyphs(*suppressed, codePoints, std::span(glyphs).first(std::size_t(count))) > 0) {
                    fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 \"{}\" still ligated with ligatures off\n",
                        row.text);
                    ++ligating;
                }
            }
            // The 4 is written out and matches the rows of the table that expect a substitution;
            // adding such a row means changing it here too.
            fmt::print(out, "  ligatures=off: {} of 4 operator(s) still ligating\n", ligating);
            failures = ligating;
        }
        // Joins the two counts after the toggle stage has set its own. One operator still ligating
        // and two failed cases make 3, and the later checks add to that.
        failures += caseFailures;
    }

    std::vector<std::uint32_t> const arrow = codePointsOf("=>");
    // An explicit feature wins over the toggle.
    {
        // The toggle is off, as in the stage before, but the feature string asks for calt by name.
        // At least one glyph of "=>" must then be substituted again.
        auto const explicitCalt = fixture(path, Rendering::Ligatures::off, "+calt");
        if (explicitCalt->primaryFace() && explicitCalt->hasLigatureShaping()) {
            std::array<ShapedGlyph, 2> glyphs {};
            int const count = explicitCalt->shapeTextRun(arrow, 0, glyphs);
            int const substituted
                = count > 0 ? substitutedGlyphs(*explicitCalt, arrow, std::span(glyphs).first(std::size_t(count))) : 0;
            fmt::print(out, "  ligatures=off features=+calt: {} substituted (expect > 0)\n", substituted);
            if (substituted == 0)
                fail("an explicit +calt lost to the toggle");
        }
    }

    // A heavy weight still ligates.
    {
        std::array<ShapedGlyph, 2> glyphs {};
        // The same arrow goes through the first rasterizer with another weight argument. It must
        // still give two glyphs, at least one of them not the face's plain glyph. The axis is only
        // reported, since the expectation is the same with or without one.
        int const count = rasterizer->shapeTextRun(arrow, 7, glyphs);
        int const substituted
            = count > 0 ? substitutedGlyphs(*rasterizer, arrow, std::span(glyphs).first(std::size_t(count))) : 0;
        fmt::print(out, "  => at weight 7: {} glyph(s), {} substituted (face {} a wght axis)\n", count, substituted,
            rasterizer->weightAxisIndex() >= 0 ? "has" : "lacks");
        if (count != 2 || substituted < 1)
            fail("\"=>\" lost its ligature when shaped bold");
    }

    // Too small an output span is refused whole.
    {
        // One place for a run of two cells. The answer must be 0 and not 1, because half a
        // ligature would be drawn as a broken shape.
        std::array<ShapedGlyph, 1> glyphs {};
        int const count = rasterizer->shapeTextRun(arrow, 0, glyphs);
        fmt::print(out, "  room for 1 glyph on a 2-cell run \u2192 {}\n", count);
        if (count != 0)
            fail(fmt::format("a run too long for its output span returned {} rather than 0", count));
    }

    // Strips: a ligature draws differently from its letters' own glyphs, plain letters alike.
    int const cellWidth = int(rasterizer->cellMetrics().cellWidth);
    int const cellHeight = int(rasterizer->cellMetrics().cellHeight);
    for (StripCase const& row : stripCases) {
        std::vector<std::uint32_t> const codePoints = codePointsOf(row.text);
        std::array<ShapedGlyph, 8> shaped {};
        // A negative count is raised to 0 before it becomes a span length; converted to an
        // unsigned size it would turn into a huge one.
        int const count = std::max(0, rasterizer->shapeTextRun(codePoints, 0, shaped));
        std::span<ShapedGlyph const> const ligated = std::span(shaped).first(std::size_t(count));
        // The copy keeps all the shaper's other values and swaps only the glyph numbers for those
        // of the character map. A difference between the strips then comes from the substitution
        // and not from placement.
        std::vector<ShapedGlyph> unligated(ligated.begin(), ligated.end());
        for (std::size_t i = 0; i < unligated.size(); ++i)
            unligated[i].glyph = i < codePoints.size() ? rasterizer->glyphIndexForCodePoint(codePoints[i]) : 0;
        int const cells = int(codePoints.size());
        int const width = cellWidth * cells;
        int const height = cellHeight;
        std::size_t const area = std::size_t(std::max(0, width)) * std::size_t(std::max(0, height));
        // Both buffers start fully inked, so the rasterizer has to clear them before it draws.
        // Starting from zero would hide a missing clear.
        std::vector<std::uint8_t> first(area, 0xFF);
        std::vector<std::uint8_t> second(area, 0xFF);
        // The second strip is drawn only when the first succeeded, and a failed draw skips the
        // case, as its buffers would hold nothing worth measuring.
        if (!rasterizer->rasteriseShapedRun(ligated, width, height, first)
            || !rasterizer->rasteriseShapedRun(unligated, width, height, second)) {
            fail(fmt::format("\"{}\" did not draw a {}x{} strip", row.text, width, height));
            continue;
        }
        bool const identical = first == second;
        std::size_t total = 0;
        int empty = 0;
        // Ink is counted cell by cell, with the rows packed at the strip's width. At a cell width
        // of 10, cell 1 takes columns 10 to 19 of each row.
        for (int cell = 0; cell < cells; ++cell) {
            std::size_t inCell = 0;
            for (int y = 0; y < height; ++y)
                for (int x = cell * cellWidth; x < (cell + 1) * cellWidth; ++x)
                    inCell += first[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0 ? 1 : 0;
            total += inCell;
            empty += inCell == 0 ? 1 : 0;
        }
        fmt::print(out, "  {:<4} strip {}x{}: {} inked px across {} cell(s), {} empty, {} the unligated draw\n", row.text,
            width, height, total, cells, empty, identical ? "matches" : "differs from");
        // A ligature may move its ink between cells, but here it must leave some in each one; an
        // empty cell would look like a lost character.
        if (empty > 0)
            fail(fmt::format("\"{}\" left {} of {} cell(s) with no ink", row.text, empty, cells));
        // Doubling the count avoids a division. Two cells of 10 by 20 pixels make an area of 400,
        // so 200 inked pixels already fail, and a buffer never cleared would have close to 400.
        if (2 * total >= area)
            fail(fmt::format("\"{}\" inked {} of {} strip pixels; a strip that is more ink than background was not "
                             "cleared",
                row.text, total, area));
        // "=>" must not be identical to its plain draw and "ab" must be, so the second kind of row
        // also shows that two draws of the same glyphs agree.
        if (!identical != row.differs)
            fail(fmt::format("\"{}\" expected the strip to {}", row.text,
                row.differs ? "differ from the unligated draw" : "match the unligated draw"));
    }

    if (failures > 0) {
        fmt::print(err, "smoke-ligature-shaping: FAILED \u2014 {} case(s), face \"{}\"\n", failures, faceName);
        return selfTestFailed;
    }
    fmt::print(out, "smoke-ligature-shaping: PASS ({} case(s) shaped against \"{}\", letters unshaped, an oversized run "
                    "refused)\n",
        shapingCases.size(), faceName);
    return selfTestPassed;
}

} // namespace Halcyrune::App
