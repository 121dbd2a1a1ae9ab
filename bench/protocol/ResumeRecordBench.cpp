/*
 * Times writeRecord of a client attachment, once with every replica marked as changed before each
 * write and once with none changed. Attached prepares the same panes for both, giving each a
 * terminal full of text, a replica entry, a history cache and a place among the held panes. The
 * records end in CountingStore, which keeps their sizes alone, and report turns those sizes and
 * the allocation count into counters.
 */
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "DenseScreen.h"
#include "protocol/ClientAttachment.h"
#include "screen/Scrolling.h"
#include "vt/Terminal.h"

#include <memory>
#include <string>
#include <vector>

// A resume record of four dense 200 x 50 replicas, each with 10,000 lines of history in its cache and
// its scrollback, within an 8 MiB picture budget, to a store that wants history: every picture taken
// afresh, and again with the pictures unchanged since the last record.

namespace {

using Halcyrune::Protocol::Sync::ClientAttachment;
using Halcyrune::Protocol::Sync::ResumeRecord;

constexpr int paneCount = 4;
constexpr int historyLines = 10'000;

struct CountingStore : Halcyrune::Protocol::Sync::ResumeRecordStore {
    std::uint64_t pictures = 0;
    std::uint64_t history = 0;
    std::uint8_t wantsHistory() override { return 1; }
    bool storeRecord(const ResumeRecord& record) override
    {
        pictures = Halcyrune::Protocol::Sync::pictureBytes(record);
        // Starts from zero for every record, so the counters show the size of the last record and
        // not a sum over iterations.
        history = 0;
        for (const auto& pane : record.panes)
            history += pane.history.size();
        return true;
    }
    bool isBusy() override { return false; }
};

// Fills a cache with lines numbered 0 to 9,999 and sets head to 10,000, one past the last. The
// pane number goes into the first identity and the text, so no two panes share the same history.
std::shared_ptr<Halcyrune::Protocol::Sync::HistoryCache> historyOf(int pane)
{
    auto cache = std::make_shared<Halcyrune::Protocol::Sync::HistoryCache>();
    cache->firstIdentity = {1, static_cast<std::uint64_t>(pane + 1)};
    cache->secondIdentity = {2, 1};
    cache->generation = 1;
    for (int i = 0; i < historyLines; ++i) {
        Halcyrune::Protocol::Sync::DecodedLine line;
        const std::string text = "line " + std::to_string(i) + " of pane " + std::to_string(pane) + ": "
            + std::string(150, static_cast<char>('a' + i % 26));
        for (const char c : text)
            line.cells.push_back(Halcyrune::Cell {static_cast<std::uint32_t>(c), Halcyrune::defaultPen, 0, 0, 0});
        line.cells.resize(Halcyrune::Bench::denseColumns, Halcyrune::defaultBlankCell);
        cache->lines[static_cast<std::uint64_t>(i)] = std::move(line);
    }
    cache->head = historyLines;
    return cache;
}

struct Attached {
    CountingStore store;
    // Keeps the address of store and is declared after it, so it is destroyed while the store
    // still exists. The budget 8u << 20 is 8,388,608 bytes.
    ClientAttachment attachment {8u << 20, &store};

    Attached()
    {
        attachment.attached = true;
        for (int pane = 0; pane < paneCount; ++pane) {
            const Halcyrune::Protocol::Sync::ID128 identity {static_cast<std::uint64_t>(pane + 1), 7};
            auto terminal = Halcyrune::Bench::denseScreen();
            // Set before the text goes in, so that lines leaving the screen are kept up to this
            // limit.
            terminal->scrollbackLimit = Halcyrune::Screen::historyLimitFromSetting(historyLines);
            std::string scrollback;
            for (int i = 0; i < historyLines; ++i)
                scrollback += "scrolled line " + std::to_string(i) + "\r\n";
            Halcyrune::VT::processBytes(terminal.get(), scrollback);
            // The scrolled lines have replaced what the screen showed, so the dense text has to
            // come after them.
            Halcyrune::VT::processBytes(terminal.get(), Halcyrune::Bench::denseScreenText());
            // The terminal is moved from here on; the replica, its history and the held pane must
            // all use the same identity.
            auto& held = attachment.replicas.hold(identity, std::move(terminal));
            held.shownPicture = 1;
            held.setScreenReady(true);
            attachment.replicas.keepHistory(identity, historyOf(pane));
            attachment.heldPanes.emplace_back().pane = identity;
        }
    }

    // A higher picture number makes a replica count as changed, so the next record takes its
    // picture afresh.
    void nextPictures()
    {
        for (auto& entry : attachment.replicas.entries)
            ++entry.held->shownPicture;
    }
};

void report(benchmark::State& state, const CountingStore& store, std::uint64_t before)
{
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(Halcyrune::Bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
    state.counters["pictureBytes"] = static_cast<double>(store.pictures);
    state.counters["historyBytes"] = static_cast<double>(store.history);
}

void BM_WriteRecordFreshPictures(benchmark::State& state)
{
    Attached attached;
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state) {
        attached.nextPictures();
        attached.attachment.writeRecord();
    }
    report(state, attached.store, before);
}
BENCHMARK(BM_WriteRecordFreshPictures)->Unit(benchmark::kMillisecond);

void BM_WriteRecordUnchangedPictures(benchmark::State& state)
{
    Attached attached;
    // One write before the count and the loop takes the first pictures, so that even the first
    // timed write finds them unchanged.
    attached.attachment.writeRecord();
    const std::uint64_t before = Halcyrune::Bench::allocationCount();
    for (auto _ : state)
        attached.attachment.writeRecord();
    report(state, attached.store, before);
}
BENCHMARK(BM_WriteRecordUnchangedPictures)->Unit(benchmark::kMillisecond);

} // namespace
