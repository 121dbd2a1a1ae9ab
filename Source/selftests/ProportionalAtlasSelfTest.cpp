// Proportionally spaced text through the whole system: runs placed by the text-sizing OSC, stored by the
// terminal, drawn by the GPU from its proportional glyph and strip sheets and by the processor, pixel for
// pixel alike; and around the pixels the bookkeeping that selection, copying, the caret and the grid
// rely on. Two faces (a FreeType face and the built-in bitmap strike), two grid widths, three alignments.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/FontFrames.h"
#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/LinuxPane.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/LigatureSheet.h"
#include "rendering/UnifontRasterizer.h"
#include "runtime/TerminalSession.h"
#include "screen/CellText.h"
#include "selection/Session.h"
#include "vt/BytePipeline.h"
#include "vt/ProportionalLayout.h"
#include "vt/Resize.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// The text measurer of the test pane: runs are shaped by the renderer's own strip sheet, so that the
// terminal lays them out exactly as the renderer draws them.
std::int32_t measureWithStripSheet(void* context, std::span<const std::uint32_t> codePoints, std::uint8_t face,
    std::uint32_t, std::span<ProportionalShapedGlyph> glyphs, float* cellAdvance)
{
    auto* const renderer = static_cast<Linux::VulkanRenderer*>(context);
    // Filled in before the early return, so the caller learns the cell width even when no glyphs
    // can be shaped.
    if (cellAdvance)
        *cellAdvance = float(renderer->cellWidth);
    Rendering::LigatureSheet* const sheet = renderer->proportionalStripSheet();
    if (!sheet || renderer->cellWidth <= 0)
        return 0;
    // Only the two low bits choose the face, so the value converted stays between 0 and 3: a 5
    // would select face 1.
    return sheet->shapeProportionalRun(codePoints, Rendering::FontFace(face & 3), glyphs);
}

// Pairs a face with the scale the processor's glyph source needs for it. The rasterizer is
// borrowed, and its owner in smokeProportionalAtlas outlives the loop over the modes.
struct AtlasMode {
    std::string_view name;
    Rendering::GlyphRasterizer* rasterizer;
    int embeddedBitmapScale;
};

// Pixels at the same offset whose four bytes differ.
std::size_t atlasDifferingPixels(DrawnFrame const& a, DrawnFrame const& b)
{
    // Reads `b` at the offsets of `a` without a check of its own, so the caller must first make
    // sure that both buffers have the same size.
    std::size_t differing = 0;
    for (std::size_t at = 0; at + 4 <= a.pixels.size(); at += 4)
        differing += std::equal(&a.pixels[at], &a.pixels[at] + 4, &b.pixels[at]) ? 0 : 1;
    return differing;
}

// Some pixel of pixel rows [top, bottom) and columns [left, right) differs in colour from the frame's last.
bool atlasInked(DrawnFrame const& frame, int top, int bottom, int left, int right)
{
    // The last pixel lies in the empty bottom row and stands for the background colour. The frame
    // must not be empty, or the subtraction would wrap around.
    std::size_t const last = frame.pixels.size() - 4;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            std::size_t const at = (std::size_t(y) * std::size_t(frame.width) + std::size_t(x)) * 4;
            if (at + 4 <= frame.pixels.size() && frame.differsInColour(at, last))
                return true;
        }
    }
    return false;
}

} // namespace

// For each face, grid width and alignment this places one long run, draws it on both renderers and
// lays it out once more itself. That layout supplies the expected caret and owner, while the text
// serves to check the stored and copied characters. Pixel and bookkeeping failures are counted
// apart, and all combinations run unless a setup step fails.
int smokeProportionalAtlas(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-proportional-atlas";
    std::FILE* const out = call.out;
    std::FILE* const err = call.err;
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(4, 48);
    if (!terminal)
        return noTerminal(name, err);
    Runtime::TerminalSession* const session = Linux::activePane()->session;

    auto const native
        = fontsDirectoryRasterizer({.pixelSize = 16, .path = fontsDirectoryFacePath(), .applicationSpacing = false});
    Rendering::UnifontRasterizer bitmap(1, 0, 0);
    if (!native->primaryFace() || !native->hasProportionalFace()) {
        fmt::print(err, "{}: FAILED \u2014 no native proportional face\n", name);
        return selfTestFailed;
    }
    int pixelFailures = 0;
    int bookkeepingFailures = 0;

    ProcessorGlyphSource processorSource;
    std::array<AtlasMode, 2> const modes {{{"native", native.get(), 0}, {"bitmap", &bitmap, 1}}};
    for (AtlasMode const& mode : modes) {
        processorSource.use(*mode.rasterizer, mode.embeddedBitmapScale);
        Linux::VulkanRenderer renderer;
        renderer.useRasterizer(*mode.rasterizer);
        // Shared way out for setup failures. The measurer is removed before the shutdown, because
        // its context points to a renderer that lives only for this round of the loop.
        auto abandon = [&](std::string_view why) {
            session->setTextMeasurer(nullptr, nullptr);
            renderer.shutdown();
            fmt::print(err, "{}: FAILED \u2014 {}\n", name, why);
            return selfTestFailed;
        };
        if (!renderer.init())
            return abandon("Vulkan init failed");

        float const w = mode.rasterizer->cellMetrics().cellWidth;
        constexpr std::string_view probe = "WWii j ";
        std::vector<std::uint32_t> const probePoints(probe.begin(), probe.end());
        // Two glyph places for each of the seven probe characters, the same allowance the full
        // text gets below.
        std::array<ProportionalShapedGlyph, 14> probeGlyphs {};
        int const probeCount = mode.rasterizer->shapeProportionalRun(probePoints, Rendering::FontFace::regular, probeGlyphs);
        float advances = 0;
        for (int i = 0; i < probeCount; ++i)
            advances += probeGlyphs[std::size_t(i)].advance;
        // Written as a negated comparison so that a NaN sum is turned away too. The sum is a
        // divisor further down and must be positive.
        if (probeCount <= 0 || !(advances > 0))
            return abandon("no proportional advances");
        // The cell width rounded to a whole pixel, at least 1: 8.4 becomes 8 and 8.5 becomes 9.
        // The expected layout and the owner check both count cells in this unit.
        int const r = std::max(1, int(w + 0.5f));

        bool dedicatedReached = false;
        for (int const columns : {48, 1024}) {
            resize(*terminal, 4, columns, Modes::ReflowMode::rewrap, Modes::AnchorMode::plain,
                Modes::ResizeUrgency::complete);
            // A frame is drawn at the new size before the measurer is set, because the measurer
            // takes the cell width and the strip sheet from this renderer.
            if (!drawOnGpu(renderer, terminal).drawn)
                return abandon("initial frame failed");
            session->setTextMeasurer(measureWithStripSheet, &renderer);

            // Fills about 85 percent of the row, which leaves the alignments room to move the run.
            // With 48 columns, 8-pixel cells and a probe 40 pixels wide, 326.4 / 40 gives 8
            // copies, or 57 characters with the closing letter.
            int const copies = std::max(1, int(float(columns) * 0.85f * float(r) / advances));
            std::string text;
            for (int i = 0; i < copies; ++i)
                text += probe;
            // The probe ends in a space, which leaves no ink. A visible last letter is needed for
            // the check at the end of the run.
            text += 'W';
            std::vector<std::uint32_t> const points(text.begin(), text.end());
            std::vector<ProportionalShapedGlyph> shaped(2 * points.size());
            // Cuts the buffer down to the glyphs really shaped, with a negative count taken as
            // none, so that shaped.size() and shaped.back() can be relied on below.
            shaped.resize(std::size_t(
                std::max(0, mode.rasterizer->shapeProportionalRun(points, Rendering::FontFace::regular, shaped))));

            for (unsigned const h : {0u, 2u, 3u}) {
                // Each pass starts from a cleared screen with default attributes. The cursor is
                // hidden so that it cannot add ink or differences of its own.
                VT::processBytes(terminal, "\x1b[2J\x1b[H\x1b[0m\x1b[?25l");
                terminal->scaledTextEnabled = true;
                terminal->proportionalTextEnabled = true;
                // Row 0 is plain text, row 1 a run of 48 narrow letters in 20 cells, and row 2 the
                // run under test, as wide as the grid and in its own colour. The checks below rely
                // on these row numbers.
                VT::processBytes(terminal,
                    fmt::format("mono grid stays fixed\r\n\x1b]66;p=1:c=20;{}\a\r\n\x1b[38;2;237;157;43m"
                                "\x1b]66;p=1:c={}:h={};{}\a",
                        std::string(48, 'i'), columns, h, text));

                DrawnFrame const gpu = drawOnGpu(renderer, terminal);
                // The counters are read only after a successful draw, so that those of an earlier
                // frame are not taken for this one's.
                std::int32_t const dedicated = gpu.drawn ? renderer.lastFrame.lastProportionalGlyphCount : 0;
                std::int32_t const tiles = gpu.drawn ? renderer.lastFrame.lastProportionalStripCount : 0;
                DrawnFrame const cpu = drawOnProcessor(terminal);
                bool const comparable = cpu.drawn && gpu.drawn && cpu.width == gpu.width && cpu.height == gpu.height
                    && cpu.pixels.size() == gpu.pixels.size();
                std::size_t const differing = comparable ? atlasDifferingPixels(cpu, gpu) : 0;

                std::vector<Rendering::ProportionalGlyphPlacement> placements(shaped.size());
                // Computes the expected placement from the same glyphs, width and alignment the
                // terminal was given. The caret, owner and ink checks are all measured against it.
                Rendering::ProportionalRunLayout const layout
                    = Rendering::layoutProportionalRun(shaped, points, columns, std::uint8_t(h), double(r), placements);
                bool const placed = layout.placementCount > 0;
                float const tail = placed ? placements[std::size_t(layout.placementCount - 1)].x : 0.0f;
                // The cell in which the last glyph begins, kept within the grid. A start at 325.5
                // with 8-pixel cells gives floor(40.69) = 40.
                int const expectedOwner = std::min(columns - 1, std::max(0, int(std::floor(tail / float(r)))));
                int const pointCount = int(points.size());
                // Asks just right of the last glyph's start, so that the answer does not hang on
                // which side of the boundary an exact hit falls.
                bool const caret
                    = Rendering::proportionalRunCodePointAt(placements, layout, pointCount, double(tail) + 0.01)
                    == pointCount - 1;

                bool tailInk = false;
                if (comparable && !cpu.pixels.empty()) {
                    // The terminal has four rows, so a quarter of the height is one row and the
                    // run fills the third. At 64 pixels that is pixel rows 32 to 47.
                    int const q = cpu.height / 4;
                    float const lastAdvance = shaped.empty() ? 0.0f : shaped.back().advance;
                    // Leaves two pixels of slack on each side for ink that reaches past the
                    // advance. The inner limit keeps the result from going below zero: a start at
                    // 1.4 gives max(1, 2) - 2 = 0.
                    int const left = std::min(cpu.width, std::max(int(std::floor(tail)), 2) - 2);
                    int const right = std::min(cpu.width, std::max(int(std::ceil(tail + lastAdvance)), -2) + 2);
                    tailInk = atlasInked(cpu, 2 * q, 3 * q, left, right);
                }
                // At least one glyph must start between two pixels. If all starts were whole
                // numbers, equal frames would say nothing about fractional placement.
                bool fractional = false;
                for (int i = 0; i < layout.placementCount; ++i) {
                    float const x = placements[std::size_t(i)].x;
                    fractional = fractional || x != std::floor(x);
                }
                Cell const* const anchor = terminal->grid ? terminal->grid->cellAt(2, 0) : nullptr;
                std::span<const std::uint32_t> const stored
                    = anchor ? runTextCodePoints(terminal, *anchor) : std::span<const std::uint32_t> {};
                // The form with both ends compares the lengths as well, so a stored run that was
                // cut short does not pass as a matching prefix.
                bool const storedWhole = std::equal(stored.begin(), stored.end(), points.begin(), points.end());

                // Stays -1 if nothing was placed, which can never equal the expected owner, since
                // that is at least 0.
                int owner = -1;
                if (placed && pointCount > 0) {
                    std::vector<std::uint16_t> owners(points.size());
                    Rendering::proportionalRunCellOwners(placements, layout, pointCount, columns, double(r), owners);
                    owner = owners.back();
                }
                Selection::Session selection;
                Selection::init(selection);
                Selection::selectAllText(selection, *terminal);
                std::string const copiedText = Selection::copiedText(selection, *terminal);
                // Searches within the copied text, because selecting everything brings the other
                // rows along.
                bool const copied = copiedText.find(text) != std::string::npos;

                Screen::State const& cursor = *terminal->activeScreen();
                // A run as wide as the grid must leave the cursor in the last column with the wrap
                // still pending. The flag for a flowed run belongs on row 2 and must not reach the
                // plain row 0.
                bool const grid = terminal->grid && cursor.cursorColumn == columns - 1 && cursor.pendingWrap != 0
                    && (terminal->grid->rowMetaAt(2).flags & RowFlag::holdsFlowedRun) != 0
                    && (terminal->grid->rowMetaAt(0).flags & RowFlag::holdsFlowedRun) == 0;

                // The run falls back to strips when the glyph sheet cannot place it, as when two letters' ink
                // overlaps, and then comes as two tiles at least; a face whose letters keep apart at this size
                // has it drawn whole from the glyph sheet, after the 48 letters of row 1.
                bool const wholeFromSheet = tiles == 0 && std::size_t(std::max(dedicated, 0)) >= 48 + shaped.size();
                // Equal pixels are not enough, since two blank frames would be equal too. The run
                // must also have come from one of the two sheets, left ink at its end and used
                // fractional positions.
                bool const pixels
                    = comparable && differing == 0 && (tiles >= 2 || wholeFromSheet) && tailInk && fractional;
                fmt::print(out,
                    "  {} columns={} h={} characters={} dedicated={} tiles={} differing={} fractional={} tail-ink={} "
                    "stored={} copied={} caret={} owner={}/{} grid={} pixels={}\n",
                    mode.name, columns, h, points.size(), dedicated, tiles, differing, int(fractional), int(tailInk),
                    int(storedWhole), int(copied), int(caret), owner, expectedOwner, int(grid), verdictWord(pixels));
                if (!copied) {
                    // Only explains a failure already found: the row after the second line break
                    // is compared with the text up to the first mismatch, and -1 stands for a side
                    // that has ended.
                    std::size_t const second = copiedText.find('\n', copiedText.find('\n') + 1);
                    std::string_view const row = second == std::string::npos
                        ? std::string_view {}
                        : std::string_view(copiedText).substr(second + 1);
                    std::size_t mismatch = 0;
                    while (mismatch < text.size() && mismatch < row.size() && row[mismatch] == text[mismatch])
                        ++mismatch;
                    int const expectedByte = mismatch < text.size() ? int(std::uint8_t(text[mismatch])) : -1;
                    int const actualByte = mismatch < row.size() ? int(std::uint8_t(row[mismatch])) : -1;
                    fmt::print(out, "    copied-row length={} first-mismatch={} expected-byte={} actual-byte={}\n",
                        row.size(), mismatch, expectedByte, actualByte);
                }
                pixelFailures += pixels ? 0 : 1;
                bookkeepingFailures += grid && owner == expectedOwner && storedWhole && caret && copied ? 0 : 1;
                // Collected over all widths and alignments of a face. A face that never had as
                // many as the 48 letters of row 1 drawn from the glyph sheet costs one pixel
                // failure after the loop, even if all its frames were equal.
                dedicatedReached = dedicatedReached || dedicated >= 48;
            }
        }
        session->setTextMeasurer(nullptr, nullptr);
        renderer.shutdown();
        processorSource.release();
        pixelFailures += dedicatedReached ? 0 : 1;
    }
    bool const passed = pixelFailures == 0 && bookkeepingFailures == 0;
    fmt::print(out, "{}: pixel failures={}, source/caret/owner failures={} -- {}\n", name, pixelFailures,
        bookkeepingFailures, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
