/*
 * Times Kitty::resolvePlaceholders alone, with no window and no drawing. placeholderScreen sends a
 * picture and a screenful of cells through the byte pipeline, and the benchmarks then resolve that
 * unchanged screen repeatedly into an array allocated beforehand. One overload reads the terminal
 * itself; the other reads a grid of copied cells and calls readCluster for their code points. The
 * count from the last iteration is checked after the loop: 10,000 quads with a virtual placement,
 * none without.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "media/KittyGraphics.h"
#include "media/KittyPlaceholders.h"
#include "media/MediaServices.h"
#include "screen/CellText.h"
#include "screen/RowViews.h"
#include "text/UTF8.h"
#include "vt/BytePipeline.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

// Kitty's Unicode placeholders on a 200 x 50 screen full of placeholder cells, each row opened by a cell
// with its row and column marks and continued by bare cells: the tiles resolved from the terminal and from
// a captured copy of its cells, and the same screen when no image has a virtual placement.

namespace {

namespace VT = Halcyrune::VT;
namespace Kitty = Halcyrune::Kitty;
namespace Image = Halcyrune::Image;

constexpr int columns = 200;
constexpr int rows = 50;

const VT::Services& placeholderBenchServices()
{
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Image::installServices(filled);
        return filled;
    }();
    return table;
}

std::string utf8(std::uint32_t codePoint)
{
    std::string out;
    Halcyrune::Unicode::appendUTF8(out, codePoint);
    return out;
}

// A 400 x 200 RGB picture of image 42 over the whole screen (virtual or placed the ordinary way) and the
// cells that show it.
std::unique_ptr<Halcyrune::Terminal> placeholderScreen(bool virtualPlacement)
{
    auto terminal = std::make_unique<Halcyrune::Terminal>();
    VT::useServices(*terminal, placeholderBenchServices());
    Halcyrune::resize(*terminal, rows, columns, Halcyrune::Modes::ReflowMode::keepLines,
        Halcyrune::Modes::AnchorMode::plain, Halcyrune::Modes::ResizeUrgency::complete);
    const std::vector<std::uint8_t> pixels(std::size_t(400) * 200 * 3, 0x5A);
    std::string payload(4 * ((pixels.size() + 2) / 3), '\0');
    const auto encoded = Halcyrune::Codec::base64Encode(pixels, std::span(payload.data(), payload.size()));
    // c=200 and r=50 repeat the constants columns and rows and must change with them. C=1 leaves
    // the cursor where it is, and U=1 makes the placement virtual. The colour sequence at the end
    // ties the cells to the picture: a placeholder names its image by its foreground colour, so
    // palette entry 42 has to match i=42 and has to be set before the first cell is written.
    std::string bytes = std::string("\x1b_Ga=T,f=24,s=400,v=200,i=42,q=2,C=1,c=200,r=50") + (virtualPlacement ? ",U=1" : "")
        + ";" + std::string(encoded ? encoded->data() : "") + "\x1b\\\x1b[38;5;42m";
    const std::string cell = utf8(Kitty::placeholderCodePoint);
    for (int row = 0; row < rows; ++row) {
        // Cursor rows count from 1 and the marks from 0, hence row + 1 beside
        // rowColumnDiacritics[row]. The second mark stands for column 0.
        bytes += "\x1b[" + std::to_string(row + 1) + "H" + cell + utf8(Kitty::rowColumnDiacritics[row])
            + utf8(Kitty::rowColumnDiacritics[0]);
        // A bare placeholder takes the row of its left neighbour and the next column, so the cell
        // at column 5 shows tile column 5 without marks of its own.
        for (int column = 1; column < columns; ++column)
            bytes += cell;
    }
    VT::processBytes(terminal.get(), bytes);
    Kitty::drainAsyncDecodes(terminal.get());
    return terminal;
}

// Called back through PlaceholderGrid. The context must be the terminal the cells were copied
// from, because their code points are looked up there; that terminal has to outlive the grid.
int readCluster(const Halcyrune::Cell& cell, std::span<std::uint32_t> codePoints, const void* context)
{
    const auto* terminal = static_cast<const Halcyrune::Terminal*>(context);
    return Halcyrune::cellStoredClusterCodePoints(*terminal, cell, codePoints.data(), int(codePoints.size()));
}

void PlaceholdersFromTheTerminal(benchmark::State& state)
{
    const auto terminal = placeholderScreen(true);
    std::vector<Image::ImageQuad> quads(std::size_t(columns) * rows);
    int count = 0;
    for (auto _ : state) {
        count = Kitty::resolvePlaceholders(terminal.get(), {8, 16}, {0, 0}, 1, 0, quads);
        benchmark::DoNotOptimize(quads.data());
    }
    // One quad for each cell is expected, so neighbouring tiles must not be merged into wider
    // ones.
    if (count != columns * rows)
        state.SkipWithError("the screen did not resolve into a tile per cell");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * columns * rows);
}

void PlaceholdersFromACapture(benchmark::State& state)
{
    const auto terminal = placeholderScreen(true);
    std::vector<Halcyrune::Cell> cells;
    for (int row = 0; row < rows; ++row) {
        const Halcyrune::Screen::ResolvedRow resolved = Halcyrune::Screen::resolveVisibleRow(terminal.get(), 0, row);
        // Rows are appended whole, which puts a cell at row * columns + column: row 3, column 5 is
        // at 605.
        cells.insert(cells.end(), resolved.cells, resolved.cells + columns);
    }
    // The grid points into the vector's storage, so it is made after the last insert; growing the
    // vector later could move the cells away from under it.
    const Kitty::PlaceholderGrid grid {cells.data(), cells.size(), columns, rows, readCluster, terminal.get()};
    std::vector<Image::ImageQuad> quads(std::size_t(columns) * rows);
    int count = 0;
    for (auto _ : state) {
        count = Kitty::resolvePlaceholders(grid, terminal->imageSlots, {8, 16}, {0, 0}, quads);
        benchmark::DoNotOptimize(quads.data());
    }
    if (count != columns * rows)
        state.SkipWithError("the capture did not resolve into a tile per cell");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * columns * rows);
}

void PlaceholdersWithoutAVirtualPlacement(benchmark::State& state)
{
    const auto terminal = placeholderScreen(false);
    std::vector<Image::ImageQuad> quads(std::size_t(columns) * rows);
    int count = 0;
    for (auto _ : state) {
        count = Kitty::resolvePlaceholders(terminal.get(), {8, 16}, {0, 0}, 1, 0, quads);
        benchmark::DoNotOptimize(count);
    }
    // A count of zero would also come from a picture that never arrived, so the slot is checked as
    // well.
    if (count != 0 || terminal->imageSlots[0].used != 1)
        state.SkipWithError("the picture is missing or was drawn through the cells");
}

} // namespace

BENCHMARK(PlaceholdersFromTheTerminal)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlaceholdersFromACapture)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlaceholdersWithoutAVirtualPlacement)->Unit(benchmark::kNanosecond);
