#pragma once

// The routines the self-tests share: the CPU/GPU image oracle, a one-line account of where two frames
// differ, the first characters of a visible row, and a search that runs to its end on the calling thread.
// The oracle's verdict over two frames is a pure function, so that a table can reach it without a device.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/TerminalSession.h"
#include "selection/SearchStatus.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::App {

// Four bytes a pixel (red, green, blue, alpha), rows top to bottom without gaps.
struct RgbaFrame {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// A line a routine wants printed: on standard error when `toError`, else on standard output.
struct ReportLine {
    bool toError = false;
    std::string text; // without the newline
};

// Writes bytes to a path; false when the file did not open (passed over in silence).
using FileWriter = std::function<bool(std::string const& path, std::span<std::uint8_t const> bytes)>;

struct OracleVerdict {
    int status = 1; // 0 PASS, 1 FAIL
    std::vector<ReportLine> lines;
};

// The oracle once both frames exist: the size check, both PNGs written as /tmp/NAME.png (GPU) and
// /tmp/NAME-cpu.png (CPU), their digests, and when they differ the byte count and the verdict at
// `tolerance` (0 or 1 a channel).
OracleVerdict judgeOracleFrames(std::string_view name, RgbaFrame const& cpu, RgbaFrame const& gpu, int tolerance,
    FileWriter const& write);

// Draws the terminal on both renderers (a private Vulkan renderer for the GPU) and prints the verdict:
// 0 PASS, 1 FAIL (or no CPU frame), 77 when no GPU frame could be made.
int compareImageOracle(std::string_view name, Terminal* terminal, int tolerance);

// "identical", "sizes differ", or "N px differ in x A..B y C..D, first (X,Y) gtk R,G,B,A ours R,G,B,A".
std::string describeDifference(
    std::span<std::uint8_t const> reference, std::span<std::uint8_t const> ours, int width);

// The visible row's first `columns` characters, at the view offset: printable ASCII as itself, anything
// else (never-written cells included) as "?".
std::string visibleRowText(Terminal const& terminal, int viewOffset, int row, int columns);

// A search of screen and scrollback as the search bar asks it (ignoring case), run to its end; the
// active pane's bar and view follow the outcome. No session: a status without matches.
Search::Status runSearchAndWait(Runtime::TerminalSession* session, char const* query, std::uint8_t patternForm);

// "--smoke"'s verdict on the cleared frame's centre pixel: opaque and bluish-green.
bool smokeCentreHolds(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha);
// "--smoke-grid"'s test: some whole pixel after the first differs from it in red, green or blue.
bool frameHasText(std::span<std::uint8_t const> pixels);

} // namespace Halcyrune::App
