/*
 * Draws a terminal through the software rasterizer and through Vulkan, then checks the two RGBA
 * frames against each other or against simple smoke conditions. Frames are byte vectors with a
 * width and height, four bytes a pixel. The oracle path rasterizes on the CPU, renders the same
 * terminal on the GPU, passes both frames to a judge that collects report lines and a status, and
 * logs those lines last. Other helpers describe pixel differences, read back visible row text and
 * run a blocking search. Passing runs return 0, while Vulkan setup or grid-render failures go
 * through gpuSkip rather than counting as a mismatch.
 */
#include "selftests/ImageOracle.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

#include "selftests/GpuFixture.h"
#include "selftests/SelfTestModes.h"
#include "selftests/SelfTest.h"
#include "selftests/PngOutput.h"
#include "codec/SHA256.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/SearchBar.h"
#include "gpu/VulkanRenderer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "rendering/SoftwareRenderer.h"
#include "runtime/TerminalRuntime.h"
#include "screen/HistoryClearing.h"
#include "selection/SearchRequest.h"
#include "vt/Terminal.h"

namespace Halcyrune::App {


// Returns a renderer that is ready to draw, or null when init fails, so callers must test the
// pointer. The caller owns the result and its shutdown. The rasterizer is selected before init,
// the same order compareImageOracle uses.
std::unique_ptr<Linux::VulkanRenderer> initTestRenderer()
{
    auto renderer = std::make_unique<Linux::VulkanRenderer>();
    renderer->useRasterizer(Linux::currentRasterizer());
    if (!renderer->init()) {
        renderer->shutdown();
        return nullptr;
    }
    return renderer;
}

bool drawGpuFrame(Linux::VulkanRenderer& renderer, Terminal* terminal, RgbaFrame& frame, int viewOffset,
    Selection::Session const* selection)
{
    // Clearing first means a failed draw cannot leave pixels from an earlier call in a reused
    // frame.
    frame = {};
    if (!terminal)
        return false;
    return renderer.renderGrid(Linux::app().rasterContext, terminal, frame.pixels, frame.width, frame.height,
        viewOffset, selection, nullptr, PAL::monotonicTicks(), {});
}

bool drawCpuFrame(Terminal* terminal, RgbaFrame& frame)
{
    frame = {};
    if (!terminal)
        return false;
    return Linux::app().rasterContext.rasterizeTerm(
        terminal, frame.pixels, frame.width, frame.height, 0, nullptr, nullptr, PAL::monotonicTicks(), nullptr);
}

// Exact equality, alpha included; dimensions are compared too because 2x8 and 4x4 frames hold
// equally many bytes.
bool sameFrame(RgbaFrame const& a, RgbaFrame const& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

CpuGpu compareDrawn(bool cpuDrew, RgbaFrame const& cpu, bool gpuDrew, RgbaFrame const& gpu)
{
    return compareFrames(cpuDrew, cpu.pixels, cpu.width, cpu.height, gpuDrew, gpu.pixels, gpu.width, gpu.height);
}

// Does no logging itself: text goes into verdict.lines, each marked for stderr or stdout, and
// files go through the supplied writer, so the caller decides where both end up. Status is 0 for a
// pass and 1 for a fail.
OracleVerdict judgeOracleFrames(std::string_view name, RgbaFrame const& cpu, RgbaFrame const& gpu, int tolerance,
    FileWriter const& write)
{
    OracleVerdict verdict;
    auto say = [&](bool toError, std::string text) { verdict.lines.push_back({toError, std::move(text)}); };
    // Frames of different size have no matching pixels to compare, so this ends before any PNG is
    // encoded or written.
    if (cpu.width != gpu.width || cpu.height != gpu.height) {
        say(true, fmt::format("{}: size mismatch CPU {}x{} vs GPU {}x{}", name, cpu.width, cpu.height, gpu.width,
                      gpu.height));
        verdict.status = 1;
        return verdict;
    }
    std::vector<std::uint8_t> const cpuPng = Rendering::encodePNG(cpu.pixels, cpu.width, cpu.height);
    std::vector<std::uint8_t> const gpuPng = Rendering::encodePNG(gpu.pixels, gpu.width, gpu.height);
    std::string const gpuPath = fmt::format("/tmp/{}.png", name);
    // A failed write only omits this report line; the verdict depends on the frames alone.
    if (write(gpuPath, gpuPng))
        say(false, fmt::format("{}: wrote {} ({}x{})", name, gpuPath, gpu.width, gpu.height));
    write(fmt::format("/tmp/{}-cpu.png", name), cpuPng);
    std::string const cpuDigest = Crypto::sha256Hex(cpuPng);
    std::string const gpuDigest = Crypto::sha256Hex(gpuPng);
    say(false, fmt::format("{}: CPU sha256 = {}", name, cpuDigest));
    say(false, fmt::format("{}: GPU sha256 = {}", name, gpuDigest));

    // The digests cover the encoded PNGs rather than the raw pixels, so this match relies on both
    // frames going through the same encoder.
    bool pass = cpuPng.size() == gpuPng.size() && cpuDigest == gpuDigest;
    if (!pass) {
        // Stopping at the shorter buffer keeps the index valid in both.
        std::size_t const compared = std::min(cpu.pixels.size(), gpu.pixels.size());
        std::size_t differing = 0;
        int largest = 0;
        for (std::size_t i = 0; i < compared; ++i) {
            // Widening to int before subtracting keeps the sign, so 3 against 5 gives -2 and then
            // a delta of 2.
            int const delta = std::abs(int(cpu.pixels[i]) - int(gpu.pixels[i]));
            if (delta != 0) {
                ++differing;
                largest = std::max(largest, delta);
            }
        }
        say(false, fmt::format("{}: {} / {} RGBA bytes differ, max |delta| = {}", name, differing, compared, largest));
        // Only a tolerance of exactly 1 relaxes the verdict; with any other value a digest
        // mismatch stays a failure. The limit is per byte, not on how many differ: 500 bytes off
        // by 1 pass, while a single byte off by 2 fails.
        if (tolerance == 1) {
            say(false, fmt::format("{}: the frames may differ by {} a channel", name, 1));
            pass = largest <= 1;
        }
    }
    say(false, fmt::format("{}: {}", name, pass ? "PASS" : "FAIL"));
    verdict.status = pass ? 0 : 1;
    return verdict;
}

// The CPU frame comes first because it is the reference: without it the test fails outright,
// whereas a missing GPU frame is reported as a skip.
int compareImageOracle(std::string_view name, Terminal* terminal, int tolerance)
{
    Linux::App& application = Linux::app();
    RgbaFrame cpu;
    if (!terminal
        || !application.rasterContext.rasterizeTerm(
            terminal, cpu.pixels, cpu.width, cpu.height, 0, nullptr, nullptr, PAL::monotonicTicks(), nullptr)) {
        PAL::logLine(stderr, "{}: CPU rasterize failed", name);
        return selfTestFailed;
    }
    RgbaFrame gpu;
    bool drawn = false;
    {
        Linux::VulkanRenderer renderer;
        renderer.useRasterizer(Linux::currentRasterizer());
        if (!renderer.init()) {
            renderer.shutdown();
            return gpuSkip(name, vulkanInitFailed);
        }
        drawn = renderer.renderGrid(application.rasterContext, terminal, gpu.pixels, gpu.width, gpu.height, 0,
            nullptr, nullptr, PAL::monotonicTicks(), {});
        // Runs whether or not the grid was drawn, so the drawn flag is examined only after the
        // renderer is released.
        renderer.shutdown();
    }
    if (!drawn)
        return gpuSkip(name, renderGridFailed);
    OracleVerdict const verdict
        = judgeOracleFrames(name, cpu, gpu, tolerance, [](std::string const& path, std::span<std::uint8_t const> bytes) {
              return writeFile(path, OutputName::defaultInTmp, bytes) != WriteOutcome::notOpened;
          });
    for (ReportLine const& line : verdict.lines)
        PAL::logLine(line.toError ? stderr : stdout, "{}", line.text);
    return verdict.status;
}

// Summarizes mismatching pixels as a count, a bounding box and the first differing pair. A pixel
// counts once however many of its channels differ.
std::string describeDifference(std::span<std::uint8_t const> reference, std::span<std::uint8_t const> ours, int width)
{
    if (reference.size() != ours.size())
        return "sizes differ";
    // Prevents division by zero below; with width 1, x stays 0 and y becomes the pixel index.
    if (width <= 0)
        width = 1;
    std::size_t count = 0;
    std::size_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::string first;
    std::size_t const pixels = reference.size() / 4;
    for (std::size_t k = 0; k < pixels; ++k) {
        std::uint8_t const* a = reference.data() + 4 * k;
        std::uint8_t const* b = ours.data() + 4 * k;
        if (std::equal(a, a + 4, b))
            continue;
        // Turns the linear index into coordinates: with width 100, pixel 250 is x 50, y 2.
        std::size_t const x = k % std::size_t(width);
        std::size_t const y = k / std::size_t(width);
        // The first mismatch seeds the box, since starting from the zero initial values would pin
        // both minimums at 0.
        if (count == 0) {
            minX = maxX = x;
            minY = maxY = y;
            first = fmt::format("({},{}) gtk {},{},{},{} ours {},{},{},{}", x, y, a[0], a[1], a[2], a[3], b[0], b[1],
                b[2], b[3]);
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        ++count;
    }
    if (count == 0)
        return "identical";
    return fmt::format("{} px differ in x {}..{} y {}..{}, first {}", count, minX, maxX, minY, maxY, first);
}

// Returns one character per requested column, so string positions equal column numbers. Columns or
// rows outside the terminal read as the default blank cell, and anything outside printable ASCII
// becomes a question mark.
std::string visibleRowText(Terminal const& terminal, int viewOffset, int row, int columns)
{
    std::string text;
    text.reserve(std::size_t(std::max(columns, 0)));
    int const history = Screen::scrollbackCount(&terminal);
    // Scrolling applies only to screen 0, and the offset is clamped to the stored history.
    int const offset
        = terminal.activeScreenIndex != 0 || viewOffset < 0 ? 0 : std::min(viewOffset, history);
    for (int column = 0; column < columns; ++column) {
        Cell cell = defaultBlankCell;
        if (row >= 0 && row < terminal.rows && column < terminal.columns) {
            int const line = history - offset + row;
            if (line < history) {
                Screen::ScrollLine const* stored = Screen::scrollbackLine(&terminal, line);
                // A stored line may be shorter than the terminal is wide; columns past its end
                // stay blank.
                if (stored && stored->cells && column < stored->length)
                    cell = stored->cells[column];
            } else if (terminal.grid) {
                if (Cell const* onScreen = terminal.grid->cellAt(row - offset, column))
                    cell = *onScreen;
            }
        }
        text.push_back(cell.codePoint >= 0x20 && cell.codePoint <= 0x7E ? char(cell.codePoint) : '?');
    }
    return text;
}

// Blocks until the search finishes. A null session yields a default status, and a null query is
// searched as empty text.
Search::Status runSearchAndWait(Runtime::TerminalSession* session, char const* query, std::uint8_t patternForm)
{
    if (!session)
        return Search::Status {};
    Search::Request request;
    request.text = query ? query : "";
    request.regularExpression = patternForm;
    request.caseRule = 1;
    request.normalization = 0; // the search's process-wide form: none
    Search::Status const status = session->searchScrollbackAndWait(request);
    Linux::LinuxPane* const pane = Linux::activePane();
    // The outcome is shown only when the active pane hosts this session; the status is returned
    // either way.
    if (pane && pane->session == session)
        Linux::showSearchOutcome(*pane, status);
    return status;
}

// Checks the order of the channels rather than exact values, so small rounding differences in the
// clear colour do not matter.
bool smokeCentreHolds(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
{
    return alpha == 255 && green > red && blue > red;
}

// Takes the first pixel as background and looks for any pixel with a different colour, ignoring
// alpha. Fewer than two pixels cannot show a difference, hence the 8-byte minimum.
bool frameHasText(std::span<std::uint8_t const> pixels)
{
    if (pixels.size() < 8)
        return false;
    for (std::size_t i = 4; i + 4 <= pixels.size(); i += 4) {
        if (pixels[i] != pixels[0] || pixels[i + 1] != pixels[1] || pixels[i + 2] != pixels[2])
            return true;
    }
    return false;
}

int runSmoke(ModeCall const&)
{
    constexpr char const* name = "smoke(vulkan)";
    std::vector<std::uint8_t> pixels;
    bool cleared = false;
    {
        Linux::VulkanRenderer renderer;
        if (!renderer.init()) {
            renderer.shutdown();
            return gpuSkip(name, vulkanInitFailed);
        }
        cleared = renderer.renderClear(640, 384, 0.05f, 0.45f, 0.5f, pixels);
        renderer.shutdown();
    }
    // Byte offset of row 192, column 320 in the 640x384 image: 123200 pixels times 4 is 492800.
    constexpr std::size_t centre = (192 * 640 + 320) * 4;
    if (!cleared || pixels.size() < centre + 4) {
        PAL::logLine(stderr, "{}: render failed", name);
        return selfTestFailed;
    }
    std::uint8_t const* const p = pixels.data() + centre;
    bool const pass = smokeCentreHolds(p[0], p[1], p[2], p[3]);
    PAL::logLine(stdout, "{}: center RGBA = {} {} {} {} \u2014 {}", name, p[0], p[1], p[2], p[3], pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// Exercises the CPU rasterizer alone, with no Vulkan device needed. Fonts and the canned terminal
// are set up before the active terminal is fetched and drawn.
int runSmokeGrid(ModeCall const&)
{
    constexpr char const* name = "smoke(grid)";
    Linux::setupFonts();
    initTermCanned();
    Terminal* const terminal = activeTerminal();
    RgbaFrame frame;
    if (!terminal
        || !Linux::app().rasterContext.rasterizeTerm(
            terminal, frame.pixels, frame.width, frame.height, 0, nullptr, nullptr, PAL::monotonicTicks(), nullptr)
        || frame.pixels.empty()) {
        PAL::logLine(stderr, "{}: rasterize failed", name);
        return selfTestFailed;
    }
    bool const hasText = frameHasText(frame.pixels);
    PAL::logLine(stdout, "{}: {}x{} \u2014 {}", name, frame.width, frame.height,
        hasText ? "PASS (has text)" : "FAIL (blank)");
    return hasText ? 0 : 1;
}

} // namespace Halcyrune::App
