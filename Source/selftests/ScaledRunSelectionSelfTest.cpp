// A selection over a proportional run of scaled text: it copies the run's letters and tints the background
// behind all of the run's ink, a glyph reaching past the cell it begins in included, on the processor and
// on the GPU alike.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "selftests/FontsDirectoryFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/PngOutput.h"
#include "selftests/SelfTest.h"
#include "selftests/SelfTestPane.h"
#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/Fonts.h"
#include "gpu/VulkanRenderer.h"
#include "osc/TextSizing.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "rendering/SoftwareRenderer.h"
#include "runtime/TerminalSession.h"
#include "screen/CellText.h"
#include "screen/RowViews.h"
#include "selection/Session.h"
#include "text/Cell.h"
#include "text/Pen.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {

namespace {

// One state of the terminal drawn by both renderers.
struct FramePair {
    std::vector<std::uint8_t> cpu;
    std::vector<std::uint8_t> gpu;
    // The size of the processor's frame; the GPU's size is only compared with it.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // drew means that both renderers gave a frame, and same can be true only when drew is.
    // Agreement is therefore skipped, not failed, when a frame is absent.
    bool drew = false;
    bool same = false;

    CpuGpu agreement() const { return same ? CpuGpu::pass : drew ? CpuGpu::fail : CpuGpu::skipped; }
};

// Both renderers get the same terminal, context and selection and no cursor overlay, so that a
// difference between the frames comes from the rendering itself.
FramePair drawFramePair(Terminal* terminal, Linux::VulkanRenderer& renderer, Selection::Session const* selection)
{
    FramePair pair;
    Linux::RasterContext& context = Linux::app().rasterContext;
    bool const cpuDrew = context.rasterizeTerm(
        terminal, pair.cpu, pair.width, pair.height, 0, selection, nullptr, PAL::monotonicTicks(), nullptr);
    int gpuWidth = 0;
    int gpuHeight = 0;
    bool const gpuDrew = renderer.renderGrid(
        context, terminal, pair.gpu, gpuWidth, gpuHeight, 0, selection, nullptr, PAL::monotonicTicks(), {});
    pair.drew = cpuDrew && gpuDrew && pair.width > 0 && pair.height > 0;
    // Agreement is exact, byte for byte and without tolerance; the dimensions are compared too,
    // since buffers of equal length could have different shapes.
    pair.same = pair.drew && gpuWidth == pair.width && gpuHeight == pair.height && pair.cpu.size() == pair.gpu.size()
        && pair.cpu == pair.gpu;
    return pair;
}

// The text measurer of the test pane: the test's own face, which the renderers draw with too.
std::int32_t shapeWithTestFace(void* context, std::span<const std::uint32_t> codePoints, std::uint8_t face,
    std::uint32_t, std::span<ProportionalShapedGlyph> glyphs, float* cellAdvance)
{
    // The context is the pointer handed to setTextMeasurer, so that call must pass a
    // FreeTypeRasterizer and keep it alive while it is installed.
    auto* const rasterizer = static_cast<Linux::FreeTypeRasterizer*>(context);
    if (cellAdvance)
        *cellAdvance = rasterizer->cellMetrics().cellWidth;
    // Only the low two bits of the face are used, so 5 is shaped as face 1.
    return rasterizer->shapeProportionalRun(codePoints, Rendering::FontFace(face & 3), glyphs);
}

// One selection to try. Rows count from the top of the screen; copies is the text expected from
// it, and tints tells whether the background in the o's columns must be tinted entirely or not at
// all.
struct SelectionArm {
    std::string_view name;
    std::int32_t anchorRow;
    std::int32_t anchorColumn;
    std::int32_t headRow;
    std::int32_t headColumn;
    std::string_view copies;
    bool tints;
};

} // namespace

// Lays out a scaled run, finds where its last letter begins and ends, then compares frames with
// and without a selection over exactly those columns. Once the test's face is installed, every way
// out goes through finish.
int smokeScaledRunSelection(ModeCall const& call)
{
    constexpr std::string_view name = "smoke-scaled-run-selection";
    std::FILE* const out = call.out;
    std::FILE* const err = call.err;
    Linux::setupFonts();
    Terminal* const terminal = startTestPane(6, 30);
    if (!terminal)
        return noTerminal(name, err);
    Linux::LinuxPane& pane = *Linux::activePane();

    auto const rasterizer
        = fontsDirectoryRasterizer({.pixelSize = 26, .path = fontsDirectoryFacePath(), .applicationSpacing = false});
    if (!rasterizer->primaryFace() || !rasterizer->hasProportionalFace()) {
        fmt::print(err, "{}: FAILED \u2014 no native proportional face\n", name);
        return selfTestFailed;
    }
    Linux::RasterContext& context = Linux::app().rasterContext;
    // The application's context outlives this function but the rasterizer does not, so finish has
    // to put the current one back. The software renderer is reset after each swap.
    context.setGlyphRasterizer(rasterizer.get());
    context.resetSoftwareRenderer();
    pane.session->setTextMeasurer(shapeWithTestFace, rasterizer.get());
    Linux::VulkanRenderer renderer;
    // Whatever the verdict, nothing is left pointing at the test's face.
    auto finish = [&](int status) {
        renderer.shutdown();
        pane.session->setTextMeasurer(nullptr, nullptr);
        context.setGlyphRasterizer(&Linux::currentRasterizer());
        context.resetSoftwareRenderer();
        // Hands the status back so that a failing check can clean up and return in one statement.
        return status;
    };

    // Both switches must be on before the bytes are processed, since the runs are laid out as they
    // arrive.
    terminal->scaledTextEnabled = true;
    terminal->proportionalTextEnabled = true;
    // The cursor is hidden first. Two line feeds then step past the double-height text on rows 0
    // and 1, so the triple-size run starts at row 2, column 0, and covers rows 2 to 4.
    constexpr std::string_view bytes = "\x1b[?25lAx\x1b]66;s=2;X\x1b\\yz \x1b]66;p=1:c=6:s=2;Hello\x1b\\|\r\n\r\n"
                                       "\x1b]66;p=1:c=6:s=3;Hello\x1b\\|";
    // A hex escape takes in all hex digits that follow it, so an edit that merges one with the
    // text changes this count.
    static_assert(bytes.size() == 77);
    VT::processBytes(terminal, bytes);

    constexpr int runRow = 2;
    Cell const blank {};
    Cell const* const found = terminal->grid && terminal->rows >= 3 && terminal->columns > 0
        ? terminal->grid->cellAt(runRow, 0)
        : nullptr;
    // Without a grid or a cell the checks below read a default cell instead of dereferencing null.
    Cell const& anchor = found ? *found : blank;
    std::uint32_t const slot = PenFields::textSizeSlot.get(anchor.pen.sizing);
    // The slot's range is tested first, so the lookup of its specification sees only 1 to 15.
    if (slot < 1 || slot > 15 || !isProportionalTextSizeSpec(*terminal, slot) || isMulticellContinuation(anchor)) {
        fmt::print(err, "{}: FAILED \u2014 no scaled run anchored at row {}\n", name, runRow);
        return finish(selfTestFailed);
    }
    std::span<const std::uint32_t> const text = runTextCodePoints(terminal, anchor);
    // One entry for each letter of "Hello": the run cell in which it begins. The count c receives
    // how many cells the run takes.
    std::array<std::uint16_t, 5> owners {};
    std::int32_t c = 0;
    if (text.size() != 5
        || !OSC::TextSizing::proportionalRunCellOwners(
            *terminal, text, 6, 0, OSC::TextSizing::runStyleOf(anchor.pen), owners, &c)) {
        fmt::print(err, "{}: FAILED \u2014 the run did not measure\n", name);
        return finish(selfTestFailed);
    }
    int const o = owners[4];
    // Cells count from 0, so the text's last cell is c - 1. If the o begins in cell 2 and c is 4,
    // its ink reaches into cell 3. A face that keeps it inside its own cell does not fail the
    // test; the log line says so.
    bool const inkPastCell = c - 1 > o;
    PAL::logLine(out, "smoke-scaled-run-selection: o begins in cell {}, the text reaches cell {} ({} columns){}", o,
        c - 1, 3 * c, inkPastCell ? "" : " -- the face keeps the o inside its cell, so the ink past it is not exercised");

    // Both pointers are set before init, so that the GPU side draws with the same face as the
    // processor and the measurer.
    renderer.rasterizer = rasterizer.get();
    renderer.sheetRasterizer = rasterizer.get();
    if (!renderer.init()) {
        // Cleans up only; the result comes from gpuSkip, because a machine without a working
        // Vulkan device is skipped, not failed.
        finish(selfTestSkipped);
        return gpuSkip(name, vulkanInitFailed, out);
    }
    // The frame without a selection is the reference: the arms below count a pixel as tinted when
    // it differs from this one.
    FramePair const baseline = drawFramePair(terminal, renderer, nullptr);
    bool passed = baseline.drew && baseline.same;
    if (!baseline.drew)
        fmt::print(out, "{}: the arms drew no frame\n", name);

    int const scale = context.deviceScale();
    // Rounds to the nearest pixel before scaling: a 12.6 px cell becomes 13, and 26 at a device
    // scale of 2. At least 1 px is kept.
    int const cellWidth = std::max(1, int(rasterizer->cellMetrics().cellWidth + 0.5f)) * scale;
    int const cellHeight = std::max(1, int(rasterizer->cellMetrics().cellHeight + 0.5f)) * scale;
    // Run cells are three columns wide at this size. With the o in cell 2 and c = 4, the columns
    // are 9 to 11, past the cell it begins in; without ink there, the o's own cell is used.
    int const c0 = 3 * (o + (inkPastCell ? 1 : 0));
    int const c1 = 3 * c - 1;
    // Row 3 is the middle of the run. With c = 4 the first arm goes from column 2 to column 10,
    // inside the first and last run cells, and still has to copy all of the text. The mirror swaps
    // its ends. Columns 0 to 5 cover two run cells, hence "He", and do not reach the o.
    std::array<SelectionArm, 3> const arms {{
        {"F", 3, 2, 3, 3 * c - 2, "Hello", true},
        {"F-mirror", 3, 3 * c - 2, 3, 2, "Hello", true},
        {"short", 3, 0, 3, 5, "He", false},
    }};
    for (SelectionArm const& arm : arms) {
        pane.viewOffset = 0;
        Selection::init(pane.selection);
        // Selection rows count from the start of the history, so screen row 3 with 10 history rows
        // is row 13; the alternate screen has no such offset.
        int const base = terminal->activeMode() == ScreenMode::alternate ? 0 : Screen::historyRowCount(*terminal);
        pane.selection.selection = SelectionState {.active = 1,
            .anchorRow = base + arm.anchorRow,
            .anchorColumn = arm.anchorColumn,
            .headRow = base + arm.headRow,
            .headColumn = arm.headColumn,
            .mode = SelectionMode::character};
        std::string const copied = Linux::selectionText();
        FramePair const pair = drawFramePair(terminal, renderer, &pane.selection);

        std::size_t background = 0;
        std::size_t cpuTinted = 0;
        std::size_t gpuTinted = 0;
        // The pixel loop indexes all four buffers with one offset, so it runs only for frames of
        // equal size. Otherwise background stays 0 and the arm fails.
        if (baseline.drew && pair.drew && pair.width == baseline.width && pair.height == baseline.height
            && pair.gpu.size() == baseline.gpu.size()) {
            auto const same = [](std::vector<std::uint8_t> const& a, std::size_t at, std::vector<std::uint8_t> const& b,
                                  std::size_t from) { return std::equal(&a[at], &a[at] + 4, &b[from]); };
            // Covers rows 2 to 4, the run's full height, clipped to the frame.
            for (int y = 2 * cellHeight; y < std::min(baseline.height, 5 * cellHeight); ++y) {
                for (int x = c0 * cellWidth; x < std::min(baseline.width, 3 * c * cellWidth); ++x) {
                    std::size_t const at = (std::size_t(y) * std::size_t(baseline.width) + std::size_t(x)) * 4;
                    // The frame's first pixel stands for the background colour. Pixels that differ
                    // from it, such as ink and its soft edges, are left out, so a tint is judged
                    // on plain background only.
                    if (!same(baseline.cpu, at, baseline.cpu, 0))
                        continue;
                    ++background;
                    cpuTinted += same(pair.cpu, at, baseline.cpu, at) ? 0 : 1;
                    gpuTinted += same(pair.gpu, at, baseline.gpu, at) ? 0 : 1;
                }
            }
        }
        std::size_t const wanted = arm.tints ? background : 0;
        // Background must have been found; otherwise the arm that wants no tint would pass with 0
        // equal to 0.
        bool const ok = copied == arm.copies && background > 0 && cpuTinted == wanted && gpuTinted == wanted && pair.same;
        PAL::logLine(out,
            "smoke-scaled-run-selection: {} rect {},{},{},{} copied \"{}\" (want \"{}\"), o's columns {}-{}: {} of {} "
            "background pixel(s) tinted on CPU, {} on GPU (want {}), CPU==GPU {} -- {}",
            arm.name, arm.anchorRow, arm.anchorColumn, arm.headRow, arm.headColumn, copied, arm.copies, c0, c1,
            cpuTinted, background, gpuTinted, wanted, cpuGpuWord(pair.agreement()), ok ? "ok" : "WRONG");
        // Frames are written only for a failing arm that has pixels to show, one file for each
        // renderer.
        if (!ok && pair.drew) {
            for (auto const& [frame, side] : {std::pair {&pair.cpu, "cpu"}, {&pair.gpu, "gpu"}}) {
                std::string const path = fmt::format("/tmp/scaled_run_selection_{}_{}.png", arm.name, side);
                std::vector<std::uint8_t> const png = Rendering::encodePNG(*frame, pair.width, pair.height);
                if (writeFile(path, OutputName::defaultInTmp, png) != WriteOutcome::notOpened)
                    fmt::print(out, "{}: wrote {}\n", name, path);
            }
        }
        passed = passed && ok;
    }
    // Cleans up before the verdict is printed; its return value is dropped because passed decides
    // the status.
    finish(selfTestPassed);
    fmt::print(out, "{}: {}\n", name, verdictWord(passed));
    return passed ? selfTestPassed : selfTestFailed;
}

} // namespace Halcyrune::App
