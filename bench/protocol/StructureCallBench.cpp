#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "AllocationCounter.h"
#include "protocol/RemoteSession.h"

// Building, checking and queuing one workspace structure call against a picture of 64 panes (four
// tabs of 16), up to the pump that hands it to the channel. A pane is moved from the last tab beside
// a pane of the first, so both lookups walk the model.

namespace StructureCallBench {

namespace Sync = Halcyrune::Protocol::Sync;
namespace Session = Halcyrune::Session;

class IdleChannel : public Halcyrune::Transport::Channel {
public:
    bool start(Halcyrune::Transport::Receiver&) override { return true; }
    bool hostKeyRejected() const override { return false; }
    bool reachedHost() const override { return true; }
    std::optional<std::uint64_t> closeCode() const override { return std::nullopt; }
    void write(const std::uint8_t*, std::size_t) override { ++writes; }
    bool sendDatagram(const std::uint8_t*, std::size_t) override { return true; }
    void close() override {}
    std::int64_t queuedBytes() const override { return 0; }
    std::int64_t sendLimit() const override { return -1; }
    std::uint64_t writes = 0;
};

class DirectServices : public Session::RemoteSessionServices {
public:
    void connect(bool, Session::ConnectOutcome outcome) override { outcome(std::make_unique<IdleChannel>(), false); }
    std::optional<Session::ConnectFailure> lastFailure() const override { return std::nullopt; }
    bool canResume() const override { return false; }
    void connectResuming(Session::ResumeRequest, Session::ConnectOutcome outcome) override { connect(false, outcome); }
    void forgetWorkspace() override {}
};

class DroppingScheduler : public Session::WorkScheduler {
public:
    void post(Session::PostedWork&&, double) override {}
};

void BM_StructureCallWith64Panes(benchmark::State& state)
{
    DirectServices services;
    Session::RemoteSessionListener listener;
    DroppingScheduler scheduler;
    auto sync = std::make_unique<Sync::SyncClientCore>([] { return std::uint64_t {1'000'000}; });
    sync->replaceAttachment(std::make_unique<Sync::ClientAttachment>(8u << 20, nullptr));
    Session::RemoteSessionCore core(services, listener, scheduler, std::move(sync), 7);
    core.connect();

    Sync::ConnectionSettings settings;
    settings.silenceFloor = 1'000'000;
    auto connection = std::make_unique<Sync::ClientConnection>(settings, Sync::ClientIdentity {});
    connection->state = Sync::ConnectionState::open;
    connection->callsEnabled = true;
    core.syncCore->attachment->connect(std::move(connection));
    core.syncCore->attachmentLive = true;
    core.live = true;
    core.transition(Session::State::connected, {});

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
