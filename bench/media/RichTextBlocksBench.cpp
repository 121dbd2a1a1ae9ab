// Rich-text blocks: the reconciliation after a chunk of output when the screen holds 256 one-row blocks
// of four cells each, twenty to a row of an 80 × 24 screen, all standing on their marked cells.
#include <benchmark/benchmark.h>

#include "media/MediaServices.h"
#include "media/RichTextBlocks.h"
#include "media/RichTextTerminal.h"
#include "vt/Resize.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <cstdlib>
#include <memory>

namespace {

namespace RT = Halcyrune::RichText;
namespace VT = Halcyrune::VT;

const VT::Services& blockBenchServices()
{
    // Built on the first call and kept for the whole run, so terminals can go on referring to it.
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        Halcyrune::Image::installServices(filled);
        return filled;
    }();
    return table;
}

std::unique_ptr<Halcyrune::Terminal> screenOfBlocks()
{
    auto terminal = std::make_unique<Halcyrune::Terminal>();
    VT::useServices(*terminal, blockBenchServices());
    Halcyrune::resize(*terminal, 24, 80, Halcyrune::Modes::ReflowMode::keepLines, Halcyrune::Modes::AnchorMode::plain,
        Halcyrune::Modes::ResizeUrgency::complete);
    auto document = RT::readRTF("{\\rtf1 abcd}");
    if (!document)
        std::abort();
    for (int n = 0; n < 256; ++n) {
        // Twenty blocks of four cells fill the 80 columns. The last, n = 255, lands on row 12 at
        // column 60, so the blocks stay within the 24 rows.
        terminal->activeScreen()->cursorRow = n / 20;
        terminal->activeScreen()->cursorColumn = n % 20 * 4;
        RT::Placement placement;
        placement.width = 4;
        placement.height = 1;
        placement.keepCursor = 1;
        // placeBlock is handed its document by move, so each block gets a fresh copy and the
        // parsed original serves the next turn. Any failure aborts, because fewer blocks would
        // make the timing meaningless.
        RT::Document copy;
        if (!copy.text.tryAssign(document->text.begin(), document->text.end())
            || !copy.runs.tryAssign(document->runs.begin(), document->runs.end())
            || !RT::placeBlock(*terminal, placement, std::move(copy)))
            std::abort();
    }
    return terminal;
}

void ReconcileTwoHundredFiftySixBlocks(benchmark::State& state)
{
    const auto terminal = screenOfBlocks();
    for (auto _ : state) {
        // Nothing is written between calls, so each iteration finds the same screen.
        RT::reconcileBlocks(*terminal);
        benchmark::DoNotOptimize(RT::existingRecord(*terminal)->blocks.primaryBlocks.size());
    }
    // If reconciling had dropped a block, later iterations would have had less to do.
    if (RT::existingRecord(*terminal)->blocks.primaryBlocks.size() != 256)
        state.SkipWithError("a block was lost");
}
BENCHMARK(ReconcileTwoHundredFiftySixBlocks);

} // namespace
