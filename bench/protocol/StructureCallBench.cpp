#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "AllocationCounter.h"
#include "LiveRemoteSession.h"

// Building, checking and queuing one workspace structure call against a picture of 64 panes (four
// tabs of 16), up to the pump that hands it to the channel. A pane is moved from the last tab beside
// a pane of the first, so both lookups walk the model.

namespace StructureCallBench {

namespace Session = Halcyrune::Session;

void BM_StructureCallWith64Panes(benchmark::State& state)
{
    LiveRemoteSession::LiveCore live;
    Session::RemoteSessionCore& core = *live.core;

    std::shared_ptr<Session::Layout::Workspace> model = Session::Layout::Workspace::create();
    const std::uint32_t window = model->surfaceAt(0);
    const std::uint32_t firstTab = model->activeTab(window);
    for (int tab = 0; tab < 4; ++tab) {
        if (tab > 0)
            model->addTab(window);
        for (int pane = 1; pane < 16; ++pane)
            model->splitFocusedPane(window, Halcyrune::Panes::Orientation::vertical, 0.5f);
    }
    const std::uint32_t moved = model->focusedPane(window);
    model->setActiveTab(window, firstTab);
    const std::uint32_t target = model->focusedPane(window);
    core.workspaceModel = model;
    core.workspaceNumber = 1;
    core.structureRevision = 42;

    Session::WorkspaceIntent intent;
    intent.kind = Session::WorkspaceIntentType::movePaneToTab;
    intent.window = window;
    intent.pane = moved;
    intent.target = target;
    intent.targetTab = firstTab;
    intent.side = 1;

    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        if (core.sendWorkspaceVerb(intent) == 0) {
            state.SkipWithError("the call was refused");
            break;
        }
        core.pendingStructureCalls.clear();
    }
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Halcyrune::Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StructureCallWith64Panes);

} // namespace StructureCallBench
