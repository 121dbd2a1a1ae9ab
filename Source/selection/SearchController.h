#pragma once

// One pane's incremental scrollback search. Queries arrive from the user interface (setQuery), the
// shared worker runs the work in slices (runSlice): the screen first, then the history newest line
// first, publishing partial results as it goes and rescanning the screen when output arrives. Matches
// are numbered by ordinals from 0 at the bottom-most one. Memory stays bounded for any scrollback: a
// window of at most 16,384 consecutive ordinals is kept as hits, every history line only as a count.
// Stepping outside the window refills it around the new ordinal from the counts and a rescan of just
// the lines it covers.
//
// Lock order: the controller mutex (a whole slice), then the terminal's model mutex, then the status
// mutex. The user-interface calls take only the query or the status mutex, so they never wait for a
// slice; step and labels run with the model mutex held by the caller and take no controller lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Match counts of history lines by logical line number, for the lines [first, end).
class LineCounts {
public:
    std::uint64_t first() const { return m_first; }
    std::uint64_t end() const { return m_end; }
    std::uint64_t sum() const { return m_sum; }
    std::uint64_t at(std::uint64_t line) const
    {
        return line >= m_first && line < m_end ? m_ring[line & (m_ring.size() - 1)] : 0;
    }
    // Lines past the end are added, counting 0 until set; lines before the first are ignored.
    void set(std::uint64_t line, std::uint64_t count);
    void trimBefore(std::uint64_t line);
    // Room for that many lines from the first without growing again.
    void reserve(std::uint64_t lines);
    void clear();
    // The sum over the lines at or after `line`.
    std::uint64_t sumFrom(std::uint64_t line) const;

private:
    void reserveFor(std::uint64_t end);

    std::vector<std::uint64_t> m_ring; // indexed by line modulo its size, a power of two
    std::uint64_t m_first = 0;
    std::uint64_t m_end = 0;
    std::uint64_t m_sum = 0;
};

class SearchController;
using SearchExecutor = BasicSearchExecutor<SearchController>;

class SearchController {
public:
    static constexpr std::size_t windowLimit = 0x4000;
    static constexpr std::uint64_t labelCap = 200;

    enum class Phase : std::uint8_t {
        none = 0,
        start = 1,
        extend = 2, // history lines added since the last pass
        history = 3,
        deferred = 4,
        plan = 8,    // walk the counts for the lines a refill covers
        capture = 9, // capture those lines
        refillHistory = 11,
        refillDeferred = 12,
        publishRefill = 13,
        idle = 14, // starts a refill when one was asked for
    };
    enum class Completion : std::uint8_t { partial = 0, complete = 1 };

    SearchController(Terminal& terminal, std::mutex& modelMutex, std::shared_ptr<WakeCounter> wake);
    ~SearchController();
    SearchController(const SearchController&) = delete;
    SearchController& operator=(const SearchController&) = delete;

    static std::shared_ptr<SearchController> make(Terminal& terminal, std::mutex& modelMutex);

    void setListener(SearchListener* listener); // null: nobody is told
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
    // Asks for the window to be rebuilt around an ordinal (wrapped into the matches); model lock held.
    void queueRefill(std::int64_t ordinal, StepDirection direction);

    // What the window holds, for inspection; model lock held.
    std::uint64_t windowFirstOrdinal() const { return m_firstOrdinal; }
    std::size_t windowSize() const { return m_window.size(); }
    std::int32_t activeIndex() const { return m_activeIndex; }
    // The longest time a slice held the model lock (processor time of the holding thread), for measuring.
    std::chrono::nanoseconds longestModelLockHold() const
    {
        return std::chrono::nanoseconds(m_longestModelHold.load(std::memory_order_relaxed));
    }

private:
    // The model lock as a slice takes it, timing the hold.
    class ModelLock {
    public:
        explicit ModelLock(SearchController& controller);
        ~ModelLock();
        ModelLock(const ModelLock&) = delete;
        ModelLock& operator=(const ModelLock&) = delete;

    private:
        SearchController& m_controller;
        std::lock_guard<std::mutex> m_lock;
        std::int64_t m_taken = 0; // the thread's processor time, in nanoseconds
    };

    enum class Anchor : std::uint8_t { none = 0, screen = 1, history = 2 };
    struct PendingLine {
        std::uint64_t line = 0;
        std::uint64_t matches = 0;
        std::size_t firstHit = 0;
        std::size_t stored = 0;
    };
    struct ScreenLine {
        std::optional<std::uint64_t> number; // its logical line number, when it has one
        std::uint64_t matches = 0;
        std::size_t firstHit = 0;
        std::size_t stored = 0;
    };
    struct RefillLine {
        std::uint64_t line = 0;
        std::uint64_t lastOrdinal = 0; // of the line's last match in the text
        std::uint64_t count = 0;
    };

    void beginJob(std::uint64_t generation);
    void startJob();
    void startJobLocked();
    void reserveHistoryCounts();
    void startExtension();
    void scanScreen();
    void historyWork();
    void deferredWork();
    void finishHistory();
    void restartJob();
    void releaseSnapshot();
    void dropPending();
    bool captureHistory(std::optional<Screen::LineStore::SnapshotRange> range); // model lock held
    void publishPendingIfDue(bool force, Completion completion);
    void publishPending(Completion completion);
    void publishScreen();

    // Model lock held for all of these.
    std::uint64_t firstCompleteLine() const;
    std::optional<Hit> activeHit() const;
    void rebuildWindow();
    void restoreActive(const std::optional<Hit>& previous, std::int32_t previousIndex);
    void loseAnchor();
    void recordStatus(Completion completion);
    bool refillPending() const { return m_refillRequests.load() != m_refillsHandled.load(); }
    void queueHitRefill(const Hit& hit, std::int64_t offset, StepDirection direction);
    std::int64_t locateHit(const Hit& hit);

    void startRefill();
    void planRefill();
    void captureRefill();
    void refillHistoryWork();
    void refillDeferredWork();
    void publishRefill();
    void cancelRefill();

    bool generationCurrent() const { return m_generation.load() == m_jobGeneration; }
    static bool collectHistoryHit(void* context, const HistoryHit& hit);
    static bool collectHistoryLine(void* context, std::uint64_t line);
    static bool collectRefillHit(void* context, const HistoryHit& hit);

    Terminal* m_terminal = nullptr;
    std::mutex* m_modelMutex = nullptr;
    SearchListener* m_listener = nullptr;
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
    std::uint64_t m_scannedUpTo = 0; // history is searched below this line
    std::uint64_t m_jobLineEnd = 0;  // the line end the running history pass covers
    std::size_t m_deferredNext = 0;
    std::chrono::steady_clock::time_point m_lastPublication;

    // History results not yet merged into the window; a line that overflows keeps its last hits.
    std::vector<HistoryHit> m_pendingHits;
    std::vector<PendingLine> m_pendingLines;
    std::vector<std::size_t> m_pendingRing; // per pending line: the next stored hit to overwrite

    // Read by step, labels and the projection; changed only under the model lock.
    LineCounts m_counts;
    std::vector<Hit> m_screenHits; // of the last published screen scan, bottom-most first
    std::vector<ScreenLine> m_screenLines;
    std::vector<HistoryHit> m_windowHistory; // the window's history hits: newest line first, last match first
    std::vector<Hit> m_window;
    // The window's history hits with the positions they were given, on the layout of the stamp.
    struct Converted {
        HistoryHit from;
        Hit hit;
    };
    std::vector<Converted> m_converted;
    ScreenStamp m_convertedStamp;
    Anchor m_anchor = Anchor::none;
    Hit m_anchorHit;
    std::uint64_t m_anchorLine = 0;
    std::uint64_t m_afterAnchor = 0; // hits of the anchor line before it in ordinal order
    std::uint64_t m_firstOrdinal = 0;
    std::uint64_t m_screenCount = 0;
    std::uint64_t m_matchCount = 0;
    std::int32_t m_activeIndex = -1;
    std::optional<Hit> m_pendingActive;
    std::uint32_t m_activeEpoch = 0;
    std::uint32_t m_revealEpoch = 0;
    bool m_complete = false;
    bool m_invalid = false;
    std::uint64_t m_publications = 0;
    std::uint64_t m_labelLimit = 0;

    // Refill requests: asked for under the model lock, taken by a slice.
    std::atomic<std::uint64_t> m_refillRequests{0};
    std::atomic<std::uint64_t> m_refillsHandled{0};
    std::int64_t m_refillTarget = 0;
    StepDirection m_refillDirection = StepDirection::next;
    std::optional<Hit> m_hitTarget;
    std::int64_t m_hitTargetOffset = 0;

    // The refill being built.
    bool m_refillRunning = false;
    std::uint64_t m_refillSeen = 0;
    std::uint64_t m_refillStart = 0;
    std::uint64_t m_refillEnd = 0;
    std::uint64_t m_refillOrdinal = 0;
    ScreenStamp m_refillStamp;
    std::vector<Hit> m_refillScreenHits;
    std::vector<RefillLine> m_refillLines;
    std::vector<HistoryHit> m_refillHits;
    std::uint64_t m_planLine = 0;    // the plan walks the lines below it
    std::uint64_t m_planOrdinal = 0; // the ordinal of the next line's last match in the text
    std::uint64_t m_refillLine = 0;
    std::uint64_t m_refillLineHits = 0;

    Status m_status;
    std::atomic<std::int64_t> m_longestModelHold{0}; // nanoseconds
};

} // namespace Halcyrune::Search
