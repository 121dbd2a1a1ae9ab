#pragma once

// One pane's incremental scrollback search. Queries arrive from the user interface (setQuery), the
// shared worker runs the work in slices (runSlice): the screen first, then the history newest line
// first, publishing partial results as it goes and rescanning the screen when output arrives. Matches
// are numbered by ordinals from 0 at the bottom-most one; a window of at most 16,384 of them is kept.
//
// Lock order: the controller mutex (a whole slice), then the terminal's model mutex, then the status
// mutex. The user-interface calls take only the query or the status mutex, so they never wait for a
// slice; step and labels run with the model mutex held by the caller and take no controller lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "screen/LineStore.h"
#include "selection/HistoryScan.h"
#include "selection/ScreenScan.h"
#include "selection/SearchExecutor.h"
#include "selection/SearchRequest.h"
#include "selection/SearchStatus.h"

namespace Halcyrune::Search {

enum class StepDirection : std::uint8_t { next = 0, previous = 1 };

struct Label {
    Screen::LogicalPosition position;
    std::string text; // the row where the hit starts, trailing spaces removed
    std::int32_t row = 0;
    std::int32_t column = 0;
};

class SearchController;
using SearchExecutor = BasicSearchExecutor<SearchController>;

class SearchController {
public:
    static constexpr std::size_t windowLimit = 0x4000;
    static constexpr std::uint64_t labelCap = 200;

    enum class Phase : std::uint8_t { none = 0, start = 1, history = 3, deferred = 4, idle = 14 };
    enum class Completion : std::uint8_t { partial = 0, complete = 1 };

    SearchController(Terminal& terminal, std::mutex& modelMutex, std::shared_ptr<WakeCounter> wake);
    ~SearchController();
    SearchController(const SearchController&) = delete;
    SearchController& operator=(const SearchController&) = delete;

    static std::shared_ptr<SearchController> make(Terminal& terminal, std::mutex& modelMutex);

    void setChangedCallback(void (*callback)(void* context), void* context);
    bool setQuery(const Request& request);
    Status status() const;
    std::uint64_t generation() const { return m_generation.load(); }
    void detach();
    bool hasWork() const;
    // Model lock held (the runtime calls it at each publication of a drain pass).
    void noteModelChanged(const Terminal& terminal);
    bool runSlice();
    Status searchAndWait(const Request& request, std::int64_t timeoutMilliseconds);
    // Model lock held by the caller.
    bool step(StepDirection direction);
    std::vector<Label> labels() const;

private:
    void beginJob(std::uint64_t generation);
    void startJob();
    void scanScreen();
    void historyWork();
    void deferredWork();
    void finishHistory();
    void restartJob();
    void releaseSnapshot();
    void publishPendingIfDue(bool force, Completion completion);
    void rebuildWindow(); // model lock held
    void recordStatus(Completion completion); // model lock held
    bool generationCurrent() const { return m_generation.load() == m_jobGeneration; }
    static bool collectHistoryHit(void* context, const HistoryHit& hit);
    static bool collectHistoryLine(void* context, std::uint64_t line);

    Terminal* m_terminal = nullptr;
    std::mutex* m_modelMutex = nullptr;
    void (*m_changed)(void*) = nullptr;
    void* m_changedContext = nullptr;
    std::shared_ptr<WakeCounter> m_wake;

    mutable std::mutex m_controllerMutex;
    mutable std::mutex m_queryMutex;
    mutable std::mutex m_statusMutex;

    Request m_request;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_attached{true};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_dirty{false};
    std::atomic<bool> m_live{false};
    std::atomic<std::uint64_t> m_seenGeneration{0};

    std::uint64_t m_jobGeneration = 0;
    Request m_jobRequest;
    Screen::ScrollSearch::CompiledRegex m_program;
    Unicode::NormalizationForm m_form = Unicode::NormalizationForm::NFC;
    Phase m_phase = Phase::none;
    bool m_screenScanRunning = false;
    bool m_screenSliceRan = false;

    std::unique_ptr<Screen::LineStore::Snapshot> m_snapshot;
    HistoryScan m_historyScan;
    ScreenScan m_screenScan;
    ScreenStamp m_lastStamp;
    std::size_t m_deferredNext = 0;
    std::chrono::steady_clock::time_point m_lastPublication;

    // History results: every line's hits in document order, newest line first; pending ones not yet
    // merged into the window.
    std::vector<HistoryHit> m_historyHits;
    std::uint64_t m_historyMatches = 0;
    std::vector<HistoryHit> m_pendingHits;
    std::uint64_t m_pendingLines = 0;

    // Read by step, labels and the projection; changed only under the model lock.
    std::vector<Hit> m_window;
    std::uint64_t m_screenCount = 0;
    std::uint64_t m_matchCount = 0;
    std::int32_t m_activeIndex = -1;
    std::uint32_t m_activeEpoch = 0;
    std::uint32_t m_revealEpoch = 0;
    bool m_complete = false;
    bool m_invalid = false;
    std::uint64_t m_publications = 0;
    std::uint64_t m_labelLimit = 0;

    Status m_status;
};

} // namespace Halcyrune::Search
