/*
 * Searches a terminal's history and screen in short slices and publishes a bounded window of hits
 * with a status. setQuery raises a generation; runSlice notices it, starts a job and then does one
 * piece of work per call, either on the screen or in the current phase. Slices run under
 * m_controllerMutex and take the model lock where they touch the terminal or publish, checking
 * first that the screen's stamp still fits what was scanned. Ordinals run through the screen's
 * hits and then through history from the newest line back, and the window is a stretch of them
 * starting at m_firstOrdinal. step moves inside that stretch or queues a refill, which later
 * slices plan, scan and publish. Per-line counts cover the history matches the window has no room
 * for.
 */
#include "selection/SearchController.h"

#include <algorithm>
#include <ctime>

#include "screen/RowViews.h"
#include "selection/SearchProjection.h"
#include "vt/Terminal.h"

namespace Halcyrune::Search {

namespace {

using Screen::ScrollSearch::CaseSensitivity;

// Pending history results are published as soon as they reach this many hits, the number of lines
// below, or the age below, whichever comes first. Each publication takes the model lock and
// rebuilds the window, so smaller values cost more locking.
constexpr std::size_t publishHits = 512;
constexpr std::uint64_t publishLines = 512;
constexpr auto publishInterval = std::chrono::milliseconds(8);
constexpr std::uint64_t snapshotFacts = 0x4000;
constexpr std::size_t labelCodePoints = 1024;
constexpr std::uint64_t planLines = 512; // history lines a refill plan walks per slice

// Newest line first, within a line the last match first: the window's order.
bool windowOrder(const HistoryHit& a, const HistoryHit& b)
{
    return a.line != b.line ? a.line > b.line : a.start > b.start;
}

// The stamp fields a result must share with the scan that made it: always the screen and the history
// numbering, and, where rows must not have moved either, the layout.
enum class ScanStampFields : std::uint8_t { numbering = 0, numberingAndLayout = 1 };

bool scanStampHolds(const ScreenStamp& now, const ScreenStamp& scanned, ScanStampFields kept)
{
    return now.screenIndex == scanned.screenIndex && now.historyEpoch == scanned.historyEpoch
        && (kept == ScanStampFields::numbering || now.layoutRevision == scanned.layoutRevision);
}

std::int64_t wrapped(std::int64_t ordinal, std::int64_t count)
{
    // The remainder of a negative number is negative or zero in C++, hence the second step: with 5
    // matches, -1 gives -1, then 4, and 5 gives 0. The count must be positive.
    return ((ordinal % count) + count) % count;
}

} // namespace

// ---- per-line counts ----------------------------------------------------------------------------

void LineCounts::reserveFor(std::uint64_t end)
{
    // The counts live in a ring whose size is a power of two, so a line's slot is its number
    // masked by size - 1. The ring has to hold the whole span from m_first to the end, or two
    // lines would share a slot.
    const std::uint64_t span = end - m_first;
    if (span <= m_ring.size())
        return;
    std::size_t size = std::max<std::size_t>(m_ring.size(), 64);
    while (size < span)
        size *= 2;
    std::vector<std::uint64_t> ring(size, 0);
    for (std::uint64_t line = m_first; line < m_end; ++line)
        ring[line & (size - 1)] = m_ring[line & (m_ring.size() - 1)];
    m_ring.swap(ring);
}

// Room is measured as a distance from m_first, so this works before the range has settled on real
// line numbers. Reserving 1000 lines gives a ring of at least 1024 slots.
void LineCounts::reserve(std::uint64_t lines)
{
    reserveFor(m_first + lines);
}

void LineCounts::set(std::uint64_t line, std::uint64_t count)
{
    if (m_first == m_end && m_sum == 0 && line < m_first) {
        m_first = m_end = line; // an empty range starts wherever the first line lands
    }
    // Lines below the range have been trimmed, and a late count for one is dropped.
    if (line < m_first)
        return;
    if (line >= m_end) {
        reserveFor(line + 1);
        for (std::uint64_t fresh = m_end; fresh <= line; ++fresh)
            m_ring[fresh & (m_ring.size() - 1)] = 0;
        m_end = line + 1;
    }
    std::uint64_t& slot = m_ring[line & (m_ring.size() - 1)];
    // Replaces the line's share of the sum instead of adding to it, so counting a line twice does
    // no harm: setting 3 over 5 turns a sum of 20 into 18.
    m_sum = m_sum - slot + count;
    slot = count;
}

void LineCounts::trimBefore(std::uint64_t line)
{
    if (line <= m_first)
        return;
    // Trimming past the end leaves an empty range that starts at the given line. The publishing
    // methods trim before they set, so that the range begins at the first complete history line
    // and does not stretch from zero.
    if (line >= m_end) {
        m_sum = 0;
        m_first = m_end = line;
        return;
    }
    for (; m_first < line; ++m_first)
        m_sum -= m_ring[m_first & (m_ring.size() - 1)];
}

void LineCounts::clear()
{
    // The ring keeps its storage and its old values; set zeroes slots as they come into the range.
    m_first = m_end = m_sum = 0;
}

std::uint64_t LineCounts::sumFrom(std::uint64_t line) const
{
    std::uint64_t sum = 0;
    // A linear walk, with a start below the range raised to m_first. A line at or past the end
    // gives 0.
    for (std::uint64_t at = std::max(line, m_first); at < m_end; ++at)
        sum += m_ring[at & (m_ring.size() - 1)];
    return sum;
}

// ---- the model lock ------------------------------------------------------------------------------

namespace {

// The calling thread's processor time: a hold measured by it leaves out the time the thread waited
// for a processor, which is the machine's doing rather than the slice's.
std::int64_t threadNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

SearchController::ModelLock::ModelLock(SearchController& controller)
    : m_controller(controller), m_lock(*controller.m_modelMutex), m_taken(threadNanoseconds())
{
}

// This body runs before m_lock is destroyed, so the model mutex is still held here. Two holders
// therefore cannot interleave between the comparison and the store, and the longest hold is not
// overwritten by a shorter one.
SearchController::ModelLock::~ModelLock()
{
    const std::int64_t held = threadNanoseconds() - m_taken;
    if (held > m_controller.m_longestModelHold.load(std::memory_order_relaxed))
        m_controller.m_longestModelHold.store(held, std::memory_order_relaxed);
}

// ---- interface ----------------------------------------------------------------------------------

SearchController::SearchController(Terminal& terminal, std::mutex& modelMutex, std::shared_ptr<WakeCounter> wake)
    : m_terminal(&terminal), m_modelMutex(&modelMutex), m_wake(std::move(wake))
{
}

SearchController::~SearchController()
{
    releaseSnapshot();
}

std::shared_ptr<SearchController> SearchController::make(Terminal& terminal, std::mutex& modelMutex)
{
    return std::make_shared<SearchController>(terminal, modelMutex, SearchExecutor::shared().wakeCounter());
}

void SearchController::setListener(SearchListener* listener)
{
    // A running slice holds this mutex and calls the listener under it, so once this returns no
    // slice is still using the old listener.
    std::lock_guard lock(m_controllerMutex);
    m_listener = listener;
}

bool SearchController::setQuery(const Request& request)
{
    std::lock_guard lock(m_queryMutex);
    // Generation 0 means no query has been set yet, so the first request counts as new even when
    // it equals a default-constructed one. Repeating the current request changes nothing and
    // answers false.
    if (m_generation.load() != 0 && request == m_request)
        return false;
    m_request = request;
    m_generation.fetch_add(1);
    return true;
}

Status SearchController::status() const
{
    std::lock_guard lock(m_statusMutex);
    return m_status;
}

// Waits for a running slice to end, since both hold m_controllerMutex. Afterwards runSlice and
// step answer false and labels answers an empty list, because each checks m_terminal first.
void SearchController::detach()
{
    std::lock_guard lock(m_controllerMutex);
    m_attached = false;
    m_terminal = nullptr;
    m_modelMutex = nullptr;
    m_listener = nullptr;
    releaseSnapshot();
    m_phase = Phase::idle;
}

bool SearchController::hasWork() const
{
    // A changed screen is work only while m_live is set: without a compiled program there is
    // nothing to scan it for.
    return m_attached.load()
        && (m_generation.load() != m_seenGeneration.load() || m_busy.load() || refillPending()
            || (m_live.load() && m_dirty.load()));
}

void SearchController::noteModelChanged(const Terminal& terminal)
{
    // Once m_dirty is set a rescan is already owed, so the stamp is not read again. Beyond that
    // this reads the terminal and m_lastStamp without locking, so the caller must hold the model
    // mutex, under which the slices write m_lastStamp.
    if (!m_live.load() || m_dirty.load())
        return;
    const ScreenStamp stamp = ScreenStamp::read(terminal);
    if (stamp == m_lastStamp)
        return;
    m_lastStamp = stamp;
    // The exchange limits waking to the change from clean to dirty; a burst of output wakes the
    // worker once until a scan clears the flag.
    if (!m_dirty.exchange(true))
        wake(*m_wake);
}

bool SearchController::runSlice()
{
    std::lock_guard lock(m_controllerMutex);
    if (!m_terminal)
        return false;
    m_busy = true;
    const Status before = status();
    const std::uint64_t generation = m_generation.load();
    if (generation != m_jobGeneration)
        beginJob(generation);
    // A newer request makes the running refill pointless. Cancelling returns the phase to idle,
    // from where startRefill takes up the newest target.
    if (m_refillRunning && m_refillRequests.load() != m_refillSeen)
        cancelRefill();

    // A started screen scan is carried through to its end. A new one begins when the phase is idle
    // or when history has had a slice since the last screen slice, so steady output cannot starve
    // the history scan. A running refill is not interrupted, and a starting job begins its own
    // screen scan.
    if (!m_refillRunning && m_phase != Phase::start && m_live
        && (m_screenScanRunning || (m_dirty && (m_phase == Phase::idle || !m_screenSliceRan)))) {
        scanScreen();
        m_screenSliceRan = true;
    } else {
        switch (m_phase) {
        case Phase::start: startJob(); break;
        case Phase::extend: startExtension(); break;
        case Phase::history: historyWork(); m_screenSliceRan = false; break;
        case Phase::deferred: deferredWork(); m_screenSliceRan = false; break;
        case Phase::plan: planRefill(); break;
        case Phase::capture: captureRefill(); break;
        case Phase::refillHistory: refillHistoryWork(); break;
        case Phase::refillDeferred: refillDeferredWork(); break;
        case Phase::publishRefill: publishRefill(); break;
        case Phase::idle:
            // A refill waits until the changed screen has been scanned, because its ordinals count
            // from the screen's hits.
            if (refillPending() && !m_dirty)
                startRefill();
            break;
        default: break;
        }
    }

    const Status after = status();
    // Called with m_controllerMutex held but without the model lock, and only when the status
    // differs from the one before the slice.
    if (!(before == after) && m_listener)
        m_listener->searchChanged();
    m_busy = m_screenScanRunning || (m_phase != Phase::none && m_phase != Phase::idle);
    // Records the generation this slice worked on, not the current one. A query set during the
    // slice leaves the two different, so hasWork stays true.
    m_seenGeneration = m_jobGeneration;
    return hasWork();
}

Status SearchController::searchAndWait(const Request& request, std::int64_t timeoutMilliseconds)
{
    // The same request again: a finished search is run afresh by raising the generation, while one
    // still under way is simply carried on.
    if (!setQuery(request)) {
        std::lock_guard query(m_queryMutex);
        std::lock_guard held(m_statusMutex);
        if (m_status.complete && m_request == request && m_status.generation == m_generation.load())
            m_generation.fetch_add(1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // Slices run on the calling thread and the deadline is looked at between them. At least one
    // slice runs, the last may overrun the deadline, and after a timeout the returned status can
    // be incomplete.
    while (runSlice() && std::chrono::steady_clock::now() < deadline) {
    }
    return status();
}

// ---- jobs ---------------------------------------------------------------------------------------

void SearchController::beginJob(std::uint64_t generation)
{
    // setQuery may store another request between the caller's reading of the generation and the
    // copy below. The job then starts with the newer request under the older number, and the next
    // slice sees the higher generation and begins again.
    m_jobGeneration = generation;
    {
        std::lock_guard query(m_queryMutex);
        m_jobRequest = m_request;
    }
    releaseSnapshot();
    dropPending();
    if (m_refillRunning)
        cancelRefill();
    m_screenScanRunning = false;
    m_dirty = false;
    {
        // step and labels take no lock of their own and read these fields, so they are changed
        // under the model lock.
        const ModelLock model(*this);
        m_counts.clear();
        m_pendingActive.reset();
        m_hitTarget.reset();
        m_anchor = Anchor::none;
        m_firstOrdinal = 0;
        // A step queued for the previous query is marked as handled; its ordinal means nothing
        // among the new matches.
        m_refillsHandled = m_refillRequests.load();
    }

    const Request& request = m_jobRequest;
    if (!request.text.empty()) {
        const std::string pattern = request.regularExpression ? request.text
                                                              : Screen::ScrollSearch::escapeLiteral(request.text);
        std::string error;
        const auto form = static_cast<Unicode::NormalizationForm>(request.normalization);
        std::optional<Screen::ScrollSearch::CompiledRegex> program = Screen::ScrollSearch::compilePattern(
            pattern, static_cast<CaseSensitivity>(request.caseRule), form, error);
        if (program && *program) {
            m_program = *program;
            m_form = Screen::ScrollSearch::matchingNormalizationForm(form);
            // The old window stays published until startJob replaces it in this same slice.
            m_phase = Phase::start;
            m_live = true;
            return;
        }
    }
    // Reached with an empty query or a refused pattern. Both publish an empty, complete result,
    // and clearing m_live stops screen changes from asking for scans; a refused pattern alone is
    // reported as invalid.
    m_program.reset();
    m_live = false;
    const ModelLock model(*this);
    if (!generationCurrent())
        return;
    m_window.clear();
    m_windowHistory.clear();
    m_screenHits.clear();
    m_screenLines.clear();
    m_matchCount = m_screenCount = 0;
    m_activeIndex = -1;
    ++m_activeEpoch;
    m_invalid = !request.text.empty();
    m_phase = Phase::idle;
    recordStatus(Completion::complete);
}

// Copies history into m_snapshot so that matching can run without the model lock; the caller holds
// that lock during the capture. No range means the whole history. False means nothing was
// captured, as on a screen other than index 0, and leaves no snapshot behind when the capture
// itself failed.
bool SearchController::captureHistory(std::optional<Screen::LineStore::SnapshotRange> range)
{
    Terminal& terminal = *m_terminal;
    if (terminal.activeScreenIndex != 0 || !terminal.lineStore)
        return false;
    if (!m_snapshot) {
        m_snapshot = std::make_unique<Screen::LineStore::Snapshot>();
        m_snapshot->lock = PAL::makePriorityInheritingLock();
    }
    if (!terminal.lineStore->captureSnapshot(*m_snapshot, snapshotFacts, range)) {
        releaseSnapshot();
        return false;
    }
    return true;
}

void SearchController::startJob()
{
    startJobLocked();
    reserveHistoryCounts();
}

void SearchController::reserveHistoryCounts()
{
    // Grown here, without the model lock (only slices touch the counts), rather than line by line
    // inside a publication: a long history needs a ring of a megabyte.
    if (m_snapshot && m_snapshot->endNumber > m_snapshot->frontNumber)
        m_counts.reserve(m_snapshot->endNumber - m_snapshot->frontNumber);
}

void SearchController::startJobLocked()
{
    const ModelLock model(*this);
    if (!generationCurrent())
        return;
    Terminal& terminal = *m_terminal;
    // A restart keeps the match the user was on, to be found again once the new results are in.
    {
        std::lock_guard status(m_statusMutex);
        // The status carries this job's generation once the job has published something, which
        // tells a restart from a first start. On a first start the active hit belongs to the
        // previous query and is not carried over.
        if (m_status.generation == m_jobGeneration && !m_pendingActive)
            m_pendingActive = activeHit();
    }
    if (m_pendingActive && !Screen::resolvePosition(terminal, m_pendingActive->position, Screen::RevisionCheck::exact))
        m_pendingActive.reset();
    m_window.clear();
    m_windowHistory.clear();
    m_screenHits.clear();
    m_screenLines.clear();
    m_labelLimit = std::min<std::uint64_t>(m_jobRequest.labelLimit, labelCap);
    m_anchor = Anchor::none;
    m_counts.clear();
    m_deferredNext = 0;
    m_firstOrdinal = 0;
    m_matchCount = m_screenCount = 0;
    m_activeIndex = -1;
    // With a hit to find again, the epoch stays as it is, so that finding it does not look like a
    // new active match.
    if (!m_pendingActive)
        ++m_activeEpoch;
    m_invalid = false;

    bool history = false;
    // The snapshot and the screen scan begin under one hold of the lock, so they agree on where
    // history ends: the history scan answers for lines before m_jobLineEnd and the screen scan for
    // the rest.
    if (Screen::historyRowCount(terminal) > 0 && captureHistory(std::nullopt)) {
        m_historyScan.begin(*m_snapshot, m_program, m_form);
        history = true;
    }
    m_screenScan.begin(terminal, m_jobRequest.scope, std::nullopt);
    m_jobLineEnd = m_screenScan.stamp().lineEnd;
    m_lastStamp = m_screenScan.stamp();
    m_dirty = false;
    m_screenScanRunning = true;
    m_lastPublication = std::chrono::steady_clock::now();
    if (history) {
        m_phase = Phase::history;
    } else {
        m_phase = Phase::idle;
        // Nothing in history to scan counts as scanned, otherwise publishScreen would ask for an
        // extension over these lines.
        m_scannedUpTo = m_jobLineEnd;
    }
    // Publishes the cleared results at once as partial, so the hits of the previous search do not
    // linger while the scan runs.
    recordStatus(Completion::partial);
}

void SearchController::startExtension()
{
    {
        const ModelLock model(*this);
        if (!generationCurrent())
            return;
        const Terminal& terminal = *m_terminal;
        const ScreenStamp stamp = ScreenStamp::read(terminal);
        const ScreenStamp& scanned = m_screenScan.stamp();
        // A lower line end means lines were taken away from history, so counts already gathered
        // may belong to lines that are gone.
        if (!scanStampHolds(stamp, scanned, ScanStampFields::numbering) || stamp.lineEnd < scanned.lineEnd) {
            restartJob();
            return;
        }
        // Reads just the lines that entered history since the last history scan. If that scan
        // covered lines up to 1000 and the screen scan found history ending at 1040, the range is
        // 1000 up to but not including 1040, less what has been evicted.
        const std::uint64_t from = std::max(firstCompleteLine(), m_scannedUpTo);
        const std::uint64_t upTo = scanned.lineEnd;
        if (from < upTo && captureHistory(Screen::LineStore::SnapshotRange {from, upTo})) {
            m_historyScan.begin(*m_snapshot, m_program, m_form);
            m_deferredNext = 0;
            m_jobLineEnd = upTo;
            m_phase = Phase::history;
            return;
        }
        m_scannedUpTo = std::max(m_scannedUpTo, upTo);
        m_phase = Phase::idle;
    }
    // Outside the block above because publishPending takes the model mutex itself, and locking a
    // std::mutex twice on one thread is not allowed.
    publishPending(Completion::complete);
}

// Drops the work in progress and leaves the rest to startJobLocked in a later slice. It is called
// both with and without the model lock, so it must not take that lock and leaves the published
// window and counts alone.
void SearchController::restartJob()
{
    releaseSnapshot();
    dropPending();
    m_screenScanRunning = false;
    m_phase = Phase::start;
}

void SearchController::dropPending()
{
    // m_pendingLines and m_pendingRing are parallel, one entry per line, and the lines index into
    // m_pendingHits, so the three are emptied together.
    m_pendingHits.clear();
    m_pendingLines.clear();
    m_pendingRing.clear();
}

// ---- the screen -----------------------------------------------------------------------------------

void SearchController::scanScreen()
{
    // A screen scan is spread over slices: begin it, copy the prefix, match in steps, publish. The
    // first two and the last hold the model lock; the matching between them does not.
    if (!m_screenScanRunning) {
        const ModelLock model(*this);
        if (!generationCurrent())
            return;
        const ScreenStamp stamp = ScreenStamp::read(*m_terminal);
        const ScreenStamp& was = m_screenScan.stamp();
        // History results stand unless the screen was switched, history renumbered, or a reflow
        // took lines away; lines that scrolled off are counted when the new scan is published.
        if (!scanStampHolds(stamp, was, ScanStampFields::numbering)
            || (!scanStampHolds(stamp, was, ScanStampFields::numberingAndLayout) && stamp.lineEnd < was.lineEnd)) {
            m_dirty = false;
            restartJob();
            return;
        }
        m_screenScan.begin(*m_terminal, m_jobRequest.scope, std::nullopt);
        m_lastStamp = m_screenScan.stamp();
        m_dirty = false;
        m_screenScanRunning = true;
        return;
    }
    if (!m_screenScan.prefixCopied()) {
        const ModelLock model(*this);
        if (!m_screenScan.capturePrefix(*m_terminal)) {
            m_screenScanRunning = false;
            // The capture no longer fits the scan that was begun, so the scan is given up and a
            // fresh one requested.
            m_dirty = true;
        }
        return;
    }
    if (m_screenScan.step(m_program, m_form))
        return; // more of the screen to match
    m_screenScanRunning = false;
    publishScreen();
}

void SearchController::publishScreen()
{
    const ModelLock model(*this);
    if (!generationCurrent())
        return;
    const Terminal& terminal = *m_terminal;
    const ScreenStamp stamp = ScreenStamp::read(terminal);
    const ScreenStamp& scanned = m_screenScan.stamp();
    // The scanned rows may have moved, so these results are thrown away and the screen is scanned
    // again.
    if (!scanStampHolds(stamp, scanned, ScanStampFields::numberingAndLayout)) {
        m_dirty = true;
        return;
    }
    // Taken before the window is rebuilt, while m_activeIndex still refers to the old one. A hit
    // still being looked for stands in when none is active.
    const std::optional<Hit> previous = activeHit() ? activeHit() : m_pendingActive;
    const std::int32_t previousIndex = m_activeIndex;
    const std::uint64_t first = firstCompleteLine();
    m_counts.trimBefore(first);

    std::vector<ScreenLine> lines;
    lines.reserve(m_screenScan.lineResults().size());
    for (const ScreenScan::LineResult& result : m_screenScan.lineResults()) {
        ScreenLine line {std::nullopt, result.matches, std::size_t(result.firstHit), std::size_t(result.storedHits)};
        if (result.position.buffer == Screen::Buffer::primary)
            line.number = Screen::lineNumberOf(terminal, result.position.line);
        lines.push_back(line);
    }
    // Lines that scrolled off the screen keep their matches and ordinals as history lines; their hits
    // stay in the window when they lie in it (at or after a screen anchor; none after a history one).
    std::size_t anchorIndex = 0;
    // The anchor is looked up in the old screen hits, so this must come before they are replaced.
    // If it is not found, the index equals the size and the loop below carries none of the old
    // hits over.
    if (m_anchor == Anchor::screen) {
        const auto found = std::find(m_screenHits.begin(), m_screenHits.end(), m_anchorHit);
        anchorIndex = found == m_screenHits.end() ? m_screenHits.size() : std::size_t(found - m_screenHits.begin());
    }
    const Anchor anchorBefore = m_anchor;
    for (const ScreenLine& old : m_screenLines) {
        if (!old.number || *old.number >= scanned.lineEnd || *old.number < first)
            continue;
        const bool stillOnScreen = std::any_of(
            lines.begin(), lines.end(), [&](const ScreenLine& line) { return line.number == old.number; });
        if (stillOnScreen)
            continue;
        // The extension may read this line again later; set replaces the count, so the line is not
        // counted twice.
        m_counts.set(*old.number, old.matches);
        if (anchorBefore == Anchor::history)
            continue;
        for (std::size_t k = 0; k < old.stored && old.firstHit + k < m_screenHits.size(); ++k) {
            const std::size_t index = old.firstHit + k;
            const Hit& hit = m_screenHits[index];
            if (index < anchorIndex)
                continue;
            // The window's first hit has itself scrolled into history, so the anchor follows it. k
            // is how many stored hits of the line come before it: if the window began at the
            // line's third hit, m_afterAnchor becomes 2.
            if (anchorBefore == Anchor::screen && index == anchorIndex) {
                m_anchor = Anchor::history;
                m_anchorLine = *old.number;
                m_afterAnchor = k;
            }
            m_windowHistory.push_back(HistoryHit {*old.number, std::int32_t(hit.position.offset), hit.end});
        }
    }
    std::erase_if(m_windowHistory, [&](const HistoryHit& hit) { return hit.line < first; });
    // The lines just added are newer than the history hits already there but were appended after
    // them. Sorting comes before the cut so that the oldest hits are the ones dropped.
    std::sort(m_windowHistory.begin(), m_windowHistory.end(), windowOrder);
    if (m_windowHistory.size() > windowLimit)
        m_windowHistory.resize(windowLimit);

    m_screenHits = m_screenScan.hits();
    m_screenLines = std::move(lines);
    m_screenCount = m_screenScan.matchesSoFar();
    // rebuildWindow needs the new hits and m_screenCount, restoreActive searches the rebuilt
    // window, and recordStatus publishes what both produced, so these steps keep this order.
    rebuildWindow();
    restoreActive(previous, previousIndex);
    m_matchCount = m_screenCount + m_counts.sum();

    Completion completion = m_phase == Phase::idle ? Completion::complete : Completion::partial;
    // Lines scrolled into history past the point the history scan reached. Their range is scanned
    // next, and until then the result is partial.
    if (m_phase == Phase::idle && m_scannedUpTo < scanned.lineEnd) {
        m_phase = Phase::extend;
        completion = Completion::partial;
    }
    ++m_publications;
    recordStatus(completion);
}

// ---- history --------------------------------------------------------------------------------------

bool SearchController::collectHistoryHit(void* context, const HistoryHit& hit)
{
    // Runs from the history scan without the model lock and touches the pending buffers alone. The
    // hits of a line are expected to arrive together, since a change of line number opens a new
    // entry; only the last entry grows, which keeps its stored hits contiguous from firstHit.
    auto& self = *static_cast<SearchController*>(context);
    if (self.m_pendingLines.empty() || self.m_pendingLines.back().line != hit.line) {
        self.m_pendingLines.push_back(PendingLine {hit.line, 0, self.m_pendingHits.size(), 0});
        self.m_pendingRing.push_back(0);
    }
    PendingLine& line = self.m_pendingLines.back();
    ++line.matches;
    if (self.m_pendingHits.size() < windowLimit) {
        self.m_pendingHits.push_back(hit);
        // matches counts past the limit while stored does not. A line opened after the buffer
        // filled has matches but stored 0, and so contributes just its count.
        ++line.stored;
    } else if (line.stored > 0) {
        // Out of room: the line keeps its last hits, overwriting its oldest stored one.
        std::size_t& next = self.m_pendingRing.back();
        // With three slots holding hits 1, 2, 3, hits 4 and 5 overwrite the first two and leave 4,
        // 5, 3 with next at 2. Rotating by 2 in publishPending gives 3, 4, 5 again.
        self.m_pendingHits[line.firstHit + next] = hit;
        next = (next + 1) % line.stored;
    }
    return true;
}

bool SearchController::collectHistoryLine(void* context, std::uint64_t line)
{
    auto& self = *static_cast<SearchController*>(context);
    // Lines without hits are entered too, with 0 matches, so that publishing overwrites an old
    // count and removes old hits of the line. A line that collectHistoryHit has just opened is not
    // entered twice.
    if (self.m_pendingLines.empty() || self.m_pendingLines.back().line != line) {
        self.m_pendingLines.push_back(PendingLine {line, 0, self.m_pendingHits.size(), 0});
        self.m_pendingRing.push_back(0);
    }
    return true;
}

void SearchController::historyWork()
{
    const HistoryScan::StepResult result = m_historyScan.step(1, collectHistoryHit, this, collectHistoryLine);
    switch (result) {
    // The snapshot lacks facts about the next region. They are fetched under the model lock, and
    // the scan goes on in the next slice.
    case HistoryScan::StepResult::needsFacts: {
        const ModelLock model(*this);
        if (!generationCurrent())
            return;
        const bool captured = m_terminal->lineStore
            && m_terminal->lineStore->captureRegionFacts(*m_snapshot, m_historyScan.regionsRemaining() - 1);
        if (!captured)
            restartJob();
        return;
    }
    case HistoryScan::StepResult::finished:
        // Lines the scan put aside are read next from the live terminal. This phase is entered
        // even when there are none, because finishHistory is called from there.
        m_phase = Phase::deferred;
        break;
    case HistoryScan::StepResult::unreadable:
        restartJob();
        return;
    case HistoryScan::StepResult::budgetSpent:
        break;
    }
    publishPendingIfDue(false, Completion::partial);
}

void SearchController::deferredWork()
{
    const std::vector<std::uint64_t>& deferred = m_historyScan.deferredLines();
    // One line per slice, since these are matched with the model lock held.
    if (m_deferredNext < deferred.size()) {
        const ModelLock model(*this);
        if (!generationCurrent())
            return;
        scanHistoryLine(*m_terminal, deferred[m_deferredNext++], m_program, m_form, collectHistoryHit, this,
            collectHistoryLine);
    }
    if (m_deferredNext < deferred.size()) {
        publishPendingIfDue(false, Completion::partial);
        return;
    }
    finishHistory();
}

void SearchController::finishHistory()
{
    m_scannedUpTo = std::max(m_scannedUpTo, m_jobLineEnd);
    // The phase is set before publishing because publishPending may find the history renumbered
    // and call restartJob. Setting it afterwards would overwrite Phase::start and lose the
    // restart.
    m_phase = m_screenScan.stamp().lineEnd > m_scannedUpTo ? Phase::extend : Phase::idle;
    // Forced, so that a last batch below the thresholds is not left unpublished, and so that
    // completion is recorded even when nothing is pending.
    publishPendingIfDue(true, m_phase == Phase::idle ? Completion::complete : Completion::partial);
    releaseSnapshot();
}

void SearchController::publishPendingIfDue(bool force, Completion completion)
{
    const bool due = force || m_pendingHits.size() >= publishHits || m_pendingLines.size() >= publishLines
        || std::chrono::steady_clock::now() - m_lastPublication >= publishInterval;
    if (due)
        publishPending(completion);
}

void SearchController::publishPending(Completion completion)
{
    // Each line's hits last match first, an overflowed line's ring undone first; lines newest first.
    std::vector<HistoryHit> incoming;
    incoming.reserve(m_pendingHits.size());
    for (std::size_t i = 0; i < m_pendingLines.size(); ++i) {
        const PendingLine& line = m_pendingLines[i];
        auto begin = m_pendingHits.begin() + std::ptrdiff_t(line.firstHit);
        auto end = begin + std::ptrdiff_t(line.stored);
        if (line.stored > 0)
            std::rotate(begin, begin + std::ptrdiff_t(m_pendingRing[i] % line.stored), end);
        incoming.insert(incoming.end(), begin, end);
    }
    // The batch is moved out before the lock is taken. If a newer query or a restart follows, the
    // batch is simply lost, which is right because its lines belong to the old scan.
    std::vector<PendingLine> lines = std::move(m_pendingLines);
    dropPending();
    m_lastPublication = std::chrono::steady_clock::now();

    const ModelLock model(*this);
    if (!generationCurrent())
        return;
    const Terminal& terminal = *m_terminal;
    const ScreenStamp stamp = ScreenStamp::read(terminal);
    const ScreenStamp& scanned = m_screenScan.stamp();
    if (!scanStampHolds(stamp, scanned, ScanStampFields::numbering)) {
        restartJob();
        return;
    }
    const std::optional<Hit> previous = activeHit() ? activeHit() : m_pendingActive;
    const std::int32_t previousIndex = m_activeIndex;
    const std::uint64_t first = firstCompleteLine();
    m_counts.trimBefore(first);

    std::sort(lines.begin(), lines.end(), [](const PendingLine& a, const PendingLine& b) { return a.line > b.line; });
    // Lines that replace their hits in the window: with an anchor in history only the lines older
    // than it (the newer ones lie before the window); an overflowed line ends what can follow it.
    std::vector<std::uint64_t> replaced;
    std::optional<std::uint64_t> overflowLine;
    for (const PendingLine& line : lines) {
        // Evicted lines are gone, and lines at or past the end of history belong to the screen's
        // own count, so neither may enter the history counts.
        if (line.line < first || line.line >= stamp.lineEnd)
            continue;
        m_counts.set(line.line, line.matches);
        if (m_anchor == Anchor::history && line.line >= m_anchorLine)
            continue;
        replaced.push_back(line.line);
        // The newest line that has more matches than stored hits marks where the unbroken run of
        // hits ends.
        if (line.matches > line.stored && (!overflowLine || line.line > *overflowLine))
            overflowLine = line.line;
    }
    // lines was sorted newest first, while binary_search needs ascending order.
    std::sort(replaced.begin(), replaced.end());
    auto isReplaced = [&](std::uint64_t line) { return std::binary_search(replaced.begin(), replaced.end(), line); };
    // Old hits of a rescanned line go before its new ones are added, or the window would hold them
    // twice.
    std::erase_if(m_windowHistory, [&](const HistoryHit& hit) { return hit.line < first || isReplaced(hit.line); });
    for (const HistoryHit& hit : incoming) {
        if (isReplaced(hit.line))
            m_windowHistory.push_back(hit);
    }
    std::sort(m_windowHistory.begin(), m_windowHistory.end(), windowOrder);
    if (overflowLine)
        std::erase_if(m_windowHistory, [&](const HistoryHit& hit) { return hit.line < *overflowLine; });
    if (m_windowHistory.size() > windowLimit)
        m_windowHistory.resize(windowLimit);

    rebuildWindow();
    restoreActive(previous, previousIndex);
    m_matchCount = m_screenCount + m_counts.sum();
    // The history part may be done, but the total is not final while the screen is still being
    // scanned.
    recordStatus(m_screenScanRunning ? Completion::partial : completion);
}

// ---- the window -----------------------------------------------------------------------------------

std::uint64_t SearchController::firstCompleteLine() const
{
    // The oldest history line whose beginning is still stored; counts and window hits below it are
    // discarded by the publishing methods. On a screen without history the answer is 0, which
    // trims nothing.
    const Terminal& terminal = *m_terminal;
    if (terminal.activeScreenIndex != 0 || !terminal.lineStore)
        return 0;
    const Screen::LineStore& store = *terminal.lineStore;
    std::uint64_t first = store.frontLineNumber();
    if (store.count > 0 && !store.lineNumberAt(0))
        ++first; // its first row continues a line that was evicted
    return first;
}

std::optional<Hit> SearchController::activeHit() const
{
    if (m_activeIndex < 0 || std::size_t(m_activeIndex) >= m_window.size())
        return std::nullopt;
    return m_window[std::size_t(m_activeIndex)];
}

void SearchController::rebuildWindow()
{
    const Terminal& terminal = *m_terminal;
    const std::uint64_t oldFirst = m_firstOrdinal;
    const bool ordinalTargetPending = refillPending() && !m_hitTarget;
    const std::uint64_t requestsBefore = m_refillRequests.load();
    // Starts past the screen's hits, which is right for an anchor in history; the other two
    // anchors lower it below.
    std::size_t screenFrom = m_screenHits.size();
    if (m_anchor == Anchor::screen) {
        const auto found = std::find(m_screenHits.begin(), m_screenHits.end(), m_anchorHit);
        if (found == m_screenHits.end()) {
            loseAnchor();
            screenFrom = 0;
        } else {
            screenFrom = std::size_t(found - m_screenHits.begin());
        }
    } else if (m_anchor == Anchor::history && m_anchorLine < firstCompleteLine()) {
        loseAnchor();
    }
    if (m_anchor == Anchor::none)
        screenFrom = 0;

    std::vector<Hit> window;
    window.reserve(windowLimit);
    for (std::size_t i = screenFrom; i < m_screenHits.size() && window.size() < windowLimit; ++i)
        window.push_back(m_screenHits[i]);
    // History follows only when the screen's hits are all there: the ordinals must run on unbroken.
    // Positions made by the last rebuild on the same layout are kept (both lists are in window order):
    // each publication adds a few lines to a window of thousands.
    const ScreenStamp stamp = ScreenStamp::read(terminal);
    if (!scanStampHolds(stamp, m_convertedStamp, ScanStampFields::numberingAndLayout))
        m_converted.clear();
    std::vector<Converted> converted;
    converted.reserve(std::min(m_windowHistory.size(), windowLimit));
    // m_screenHits may hold fewer hits than m_screenCount says. History is then left out, because
    // the missing hits would make its positions in the window disagree with its ordinals.
    if (m_screenHits.size() == m_screenCount) {
        auto earlier = m_converted.cbegin();
        for (const HistoryHit& hit : m_windowHistory) {
            if (window.size() == windowLimit)
                break;
            // Both lists share the window order, so one forward walk finds the reusable positions.
            // A hit missing from the last rebuild is converted below, and left out if its position
            // no longer resolves.
            while (earlier != m_converted.cend() && windowOrder(earlier->from, hit))
                ++earlier;
            if (earlier != m_converted.cend() && earlier->from == hit) {
                window.push_back(earlier->hit);
                converted.push_back(*earlier);
                continue;
            }
            const Screen::PositionResult position
                = Screen::historyPosition(terminal, hit.line, std::uint32_t(hit.start));
            if (position) {
                window.push_back(Hit {*position, hit.end});
                converted.push_back(Converted {hit, window.back()});
            }
        }
    }
    m_converted.swap(converted);
    m_convertedStamp = stamp;
    m_window.swap(window);

    switch (m_anchor) {
    case Anchor::none: m_firstOrdinal = 0; break;
    case Anchor::screen: m_firstOrdinal = screenFrom; break;
    case Anchor::history:
        // Counts what lies before the window. With 30 matches on the screen, 12 in lines newer
        // than the anchor line and 2 hits of that line before the anchor, the window starts at
        // ordinal 44.
        m_firstOrdinal = m_screenCount + m_counts.sumFrom(m_anchorLine + 1) + m_afterAnchor;
        break;
    }
    // A queued step to an ordinal moves with the numbering, unless the anchor was lost just now.
    if (ordinalTargetPending && refillPending() && !m_hitTarget && m_refillRequests.load() == requestsBefore)
        m_refillTarget += std::int64_t(m_firstOrdinal) - std::int64_t(oldFirst);
}

void SearchController::loseAnchor()
{
    const Terminal& terminal = *m_terminal;
    // Must run before the window is replaced: it reads the old m_window, m_activeIndex and
    // m_firstOrdinal. The window falls back to the newest matches, and a refill is queued to bring
    // it back around the active hit.
    std::optional<Hit> hit = activeHit() ? activeHit() : m_pendingActive;
    if (hit && !Screen::resolvePosition(terminal, hit->position, Screen::RevisionCheck::exact))
        hit.reset();
    if (hit) {
        m_pendingActive = hit;
        if (!m_hitTarget) {
            // Turns a queued ordinal into steps from the active hit, because ordinals lose their
            // meaning with the anchor. A target of 61 with the active hit at 60 becomes one step.
            const std::int64_t steps = refillPending()
                ? m_refillTarget - (std::int64_t(m_firstOrdinal) + std::max(m_activeIndex, 0))
                : 0;
            queueHitRefill(*hit, steps, m_refillDirection);
        }
    } else {
        queueRefill(0, m_refillDirection);
    }
    m_anchor = Anchor::none;
    m_windowHistory.clear();
    m_firstOrdinal = 0;
}

void SearchController::restoreActive(const std::optional<Hit>& previous, std::int32_t previousIndex)
{
    std::int32_t index = -1;
    bool same = false;
    if (previous) {
        // The active match is followed by its position and end, not by its index, so new matches
        // ahead of it change the ordinal but not the match. When it is found, neither epoch moves.
        const auto found = std::find(m_window.begin(), m_window.end(), *previous);
        if (found != m_window.end()) {
            index = std::int32_t(found - m_window.begin());
            same = true;
            m_pendingActive.reset();
        }
    }
    if (!same) {
        const bool resolves = previous
            && Screen::resolvePosition(*m_terminal, previous->position, Screen::RevisionCheck::exact).has_value();
        // A full window may simply have left the hit out. In a window with room to spare its
        // absence is treated as the match being gone, unless it is already being looked for.
        if (previous && resolves && m_window.size() == windowLimit) {
            // It lies outside the window: fetch the window around it.
            m_pendingActive = previous;
            if (!m_hitTarget)
                queueHitRefill(*previous, 0, m_refillDirection);
        } else if (!m_window.empty() && !m_pendingActive) {
            // Falls back to the same place in the window, limited to its bounds: index 7 in a
            // window of 5 becomes 4, and with no earlier index the first hit is taken.
            index = std::min<std::int32_t>(std::int32_t(m_window.size()) - 1, std::max(previousIndex, 0));
        }
    }
    m_activeIndex = index;
    if (!same && !m_pendingActive) {
        ++m_activeEpoch;
        if (index >= 0)
            ++m_revealEpoch;
    }
}

void SearchController::recordStatus(Completion completion)
{
    Terminal& terminal = *m_terminal;
    // The scan is done and the kept hit has still not turned up in the window. If its position
    // resolves, a refill goes to look for it; otherwise the first hit becomes active.
    if (completion == Completion::complete && m_pendingActive && m_matchCount > 0) {
        const bool resolves
            = Screen::resolvePosition(terminal, m_pendingActive->position, Screen::RevisionCheck::exact).has_value();
        if (resolves && m_live) {
            if (!m_hitTarget)
                queueHitRefill(*m_pendingActive, 0, m_refillDirection);
        } else {
            m_pendingActive.reset();
            m_activeIndex = m_window.empty() ? -1 : 0;
            ++m_activeEpoch;
            if (!m_window.empty())
                ++m_revealEpoch;
        }
    } else if (completion == Completion::complete && m_pendingActive) {
        m_pendingActive.reset();
    }
    // Computed after the block above, which may have queued a refill and so turn a complete result
    // into an incomplete one.
    m_complete = completion == Completion::complete && !m_dirty && !refillPending();
    // Comes before the active segment is read, so that the reveal offset belongs to the window
    // being published now.
    Screen::ScrollSearch::publishLogicalHits(terminal, m_window, m_activeIndex, m_activeEpoch);
    std::int32_t reveal = -1;
    if (const Screen::ScrollSearch::Segment* segment = Screen::ScrollSearch::publishedActiveMatch(terminal)) {
        const int history = Screen::historyRowCount(terminal);
        // Places the match a third of the way down the view. With 1000 history rows, 30 screen
        // rows and the match on row 900, the offset is 1000 + 10 - 900 = 110, so the view starts
        // at row 890. A match near the bottom of the screen gives a negative number, clamped to 0.
        reveal = std::clamp(history + terminal.rows / 3 - segment->row, 0, history);
    }
    // The fields change together under this mutex, so status() cannot return a mixture of two
    // publications.
    std::lock_guard lock(m_statusMutex);
    m_status.generation = m_jobGeneration;
    m_status.publications = m_publications;
    m_status.matchCount = std::int64_t(m_matchCount);
    m_status.activeOrdinal = m_activeIndex >= 0 ? std::int64_t(m_firstOrdinal) + m_activeIndex : -1;
    m_status.activeMatchEpoch = m_activeEpoch;
    m_status.revealEpoch = m_revealEpoch;
    m_status.revealOffset = reveal;
    m_status.complete = m_complete;
    m_status.invalidPattern = m_invalid;
    m_status.truncated = m_window.size() < m_matchCount;
}

// ---- stepping -------------------------------------------------------------------------------------

bool SearchController::step(StepDirection direction)
{
    // Takes no lock, although it changes state the slices change under the model lock, so the
    // caller must hold that lock. Steps made while a refill is pending add up on its target, so
    // quick repeated steps are not lost.
    if (!m_terminal)
        return false;
    const std::int64_t delta = direction == StepDirection::next ? 1 : -1;
    const bool pending = refillPending();
    std::int64_t current = 0;
    if (!pending) {
        if (m_window.empty())
            return false;
        current = std::int64_t(m_firstOrdinal) + std::max(m_activeIndex, 0);
    } else if (m_hitTarget) {
        // Still looking for a known hit: the step applies once it is found.
        const Hit target = *m_hitTarget;
        const std::int64_t offset = m_hitTargetOffset + delta;
        queueHitRefill(target, offset, direction);
        return true;
    } else {
        if (m_window.empty() && m_matchCount == 0)
            return false;
        current = m_refillTarget;
    }
    std::int64_t ordinal = current + delta;
    // The ends are joined here only when the total is final. Otherwise -1 or an ordinal past the
    // known matches goes to startRefill, which wraps it by the count known then. With 12 complete
    // matches, next from 11 gives 0 and previous from 0 gives 11.
    if (!pending && m_complete && m_matchCount > 0)
        ordinal = wrapped(ordinal, std::int64_t(m_matchCount));
    m_pendingActive.reset();
    if (pending) {
        queueRefill(ordinal, direction);
        return true;
    }
    const std::int64_t index = ordinal - std::int64_t(m_firstOrdinal);
    if (index >= 0 && index < std::int64_t(m_window.size())) {
        // With a single match a step wraps onto itself, and the epochs stay as they are.
        if (index != m_activeIndex) {
            m_activeIndex = std::int32_t(index);
            ++m_activeEpoch;
            ++m_revealEpoch;
        }
        recordStatus(m_complete ? Completion::complete : Completion::partial);
    } else {
        queueRefill(ordinal, direction);
        // Recorded at once so that the status shows the search as incomplete until the refill has
        // been published.
        recordStatus(Completion::partial);
    }
    return true;
}

// ---- refill ---------------------------------------------------------------------------------------

void SearchController::queueRefill(std::int64_t ordinal, StepDirection direction)
{
    m_refillTarget = ordinal;
    m_refillDirection = direction;
    m_hitTarget.reset();
    m_hitTargetOffset = 0;
    // The counter is what makes a request visible: runSlice compares it with m_refillSeen to
    // cancel a refill running for an older target.
    m_refillRequests.fetch_add(1);
    wake(*m_wake);
}

void SearchController::queueHitRefill(const Hit& hit, std::int64_t offset, StepDirection direction)
{
    // Has to come first because queueRefill clears the hit target. The wake it sends is harmless
    // this early: startRefill reads the target under the model lock, which the callers hold.
    queueRefill(0, direction);
    m_hitTarget = hit;
    m_hitTargetOffset = offset;
}

// The ordinal of a hit, or -1 when it is no longer a match. A screen hit's ordinal is its index; a
// history hit's line is matched again in the live terminal to learn which of the line's matches it
// is.
std::int64_t SearchController::locateHit(const Hit& hit)
{
    const auto onScreen = std::find(m_screenHits.begin(), m_screenHits.end(), hit);
    if (onScreen != m_screenHits.end())
        return onScreen - m_screenHits.begin();
    const Terminal& terminal = *m_terminal;
    const std::optional<std::uint64_t> line = Screen::lineNumberOf(terminal, hit.position.line);
    // The bounds are tested before at() is used, and a line with no counted matches is not worth
    // scanning.
    if (!line || *line < m_counts.first() || *line >= m_counts.end() || m_counts.at(*line) == 0)
        return -1;
    struct Found {
        const Terminal* terminal;
        Hit target;
        std::uint64_t seen = 0;
        std::int64_t index = -1;
    } found {&terminal, hit};
    scanHistoryLine(
        terminal, *line, m_program, m_form,
        [](void* context, const HistoryHit& candidate) {
            auto& f = *static_cast<Found*>(context);
            const Screen::PositionResult position
                = Screen::historyPosition(*f.terminal, candidate.line, std::uint32_t(candidate.start));
            if (position && *position == f.target.position && candidate.end == f.target.end)
                f.index = std::int64_t(f.seen);
            ++f.seen;
            return true;
        },
        &found, nullptr);
    if (found.index < 0)
        return -1;
    const std::uint64_t count = m_counts.at(*line);
    // Matches are seen from the left while ordinals run from the right. With 30 on the screen, 12
    // in newer lines and 5 in this line, the fourth match (index 3) gets 30 + 12 + 5 - 1 - 3 = 43.
    return std::int64_t(m_screenCount + m_counts.sumFrom(*line + 1) + count - 1) - found.index;
}

void SearchController::startRefill()
{
    const ModelLock model(*this);
    if (!generationCurrent())
        return;
    m_refillSeen = m_refillRequests.load();
    const std::uint64_t count = m_matchCount;
    // With no matches there is nothing to fetch, and wrapping would divide by zero. The request is
    // marked as handled so that it does not keep the search busy.
    if (count == 0) {
        m_hitTarget.reset();
        m_refillsHandled = m_refillSeen;
        recordStatus(Completion::complete);
        return;
    }
    const ScreenStamp stamp = ScreenStamp::read(*m_terminal);
    if (m_live && !(stamp == m_screenScan.stamp())) {
        m_dirty = true; // the screen's results go first
        return;
    }
    std::int64_t target = m_refillTarget;
    if (m_hitTarget) {
        const std::int64_t found = locateHit(*m_hitTarget);
        // A hit that cannot be found counts as ordinal 0, and the queued steps are taken from
        // there.
        target = std::max<std::int64_t>(found, 0) + m_hitTargetOffset;
    }
    const std::uint64_t t = std::uint64_t(wrapped(target, std::int64_t(count)));
    std::uint64_t start = t;
    // The window is laid out in the direction of travel: going back, the target is its last hit,
    // going forward its first, so further steps the same way stay inside it for as long as
    // possible.
    if (m_refillDirection == StepDirection::previous)
        start = t < windowLimit ? 0 : t - (windowLimit - 1);
    const std::uint64_t end = std::min<std::uint64_t>(count, start + windowLimit);
    m_refillStart = start;
    m_refillEnd = end;
    m_refillOrdinal = t;
    m_refillStamp = stamp;
    m_refillScreenHits.clear();
    m_refillLines.clear();
    m_refillHits.clear();
    m_refillLine = ~std::uint64_t(0);
    m_refillLineHits = 0;
    for (std::uint64_t o = start; o < std::min<std::uint64_t>(end, m_screenCount) && o < m_screenHits.size(); ++o)
        m_refillScreenHits.push_back(m_screenHits[o]);

    // History ordinals begin where the screen's end. m_planLine is an exclusive end, so planRefill
    // decrements it before reading.
    m_planLine = m_counts.end();
    m_planOrdinal = m_screenCount;
    m_refillRunning = true;
    m_phase = Phase::plan;
}

void SearchController::planRefill()
{
    // The history lines the window covers, walked newest first with the ordinal each starts at, a
    // bounded stretch per slice. Only slices touch the counts, so no lock is needed.
    for (std::uint64_t walked = 0; walked < planLines && m_planLine > m_counts.first() && m_planOrdinal < m_refillEnd;
         ++walked) {
        const std::uint64_t line = --m_planLine;
        const std::uint64_t c = m_counts.at(line);
        // The line covers ordinals from m_planOrdinal up to m_planOrdinal + c. With the window
        // starting at 40, a line starting at 30 with 12 matches reaches 41 and is taken; with 10
        // matches it ends at 39 and is passed over.
        if (c > 0 && m_planOrdinal + c > m_refillStart)
            m_refillLines.push_back(RefillLine {line, m_planOrdinal, c});
        m_planOrdinal += c;
    }
    if (m_planLine > m_counts.first() && m_planOrdinal < m_refillEnd)
        return;
    // No history lines means the window lies wholly within the screen's hits, so there is nothing
    // to capture or scan.
    m_phase = m_refillLines.empty() ? Phase::publishRefill : Phase::capture;
}

void SearchController::captureRefill()
{
    const ModelLock model(*this);
    const ScreenStamp stamp = ScreenStamp::read(*m_terminal);
    // Planning went from new to old and enters this phase with at least one line, so front is the
    // newest and back the oldest.
    const std::uint64_t newest = m_refillLines.front().line;
    const std::uint64_t oldest = m_refillLines.back().line;
    if (!generationCurrent() || !scanStampHolds(stamp, m_refillStamp, ScanStampFields::numbering)
        || !captureHistory(Screen::LineStore::SnapshotRange {oldest, newest + 1})) {
        // The request is not marked as handled. The screen is scanned again, and the refill then
        // starts over with fresh counts.
        cancelRefill();
        m_dirty = true;
        return;
    }
    m_historyScan.begin(*m_snapshot, m_program, m_form);
    m_deferredNext = 0;
    m_phase = Phase::refillHistory;
}

bool SearchController::collectRefillHit(void* context, const HistoryHit& hit)
{
    auto& self = *static_cast<SearchController*>(context);
    if (hit.line != self.m_refillLine) {
        self.m_refillLine = hit.line;
        self.m_refillLineHits = 0;
    }
    const std::uint64_t k = self.m_refillLineHits++;
    const auto& lines = self.m_refillLines;
    // m_refillLines runs from high line numbers to low, hence the reversed comparison.
    const auto found = std::lower_bound(lines.begin(), lines.end(), hit.line,
        [](const RefillLine& line, std::uint64_t number) { return line.line > number; });
    // k is the match's place in the line from the left. More matches than were counted would make
    // the subtraction below wrap around, so the extra ones are ignored.
    if (found == lines.end() || found->line != hit.line || k >= found->count)
        return true;
    // lastOrdinal belongs to the line's last match. With 42 and 5 matches, k = 3 gives 42 + 5 - 1
    // - 3 = 43, in agreement with locateHit.
    const std::uint64_t ordinal = found->lastOrdinal + found->count - 1 - k;
    if (ordinal >= self.m_refillStart && ordinal < self.m_refillEnd)
        self.m_refillHits.push_back(hit);
    return true;
}

void SearchController::refillHistoryWork()
{
    // Forgets the last line seen, so a line read in this step is numbered from 0 even if the
    // previous step ended on the same number.
    m_refillLine = ~std::uint64_t(0);
    switch (m_historyScan.step(1, collectRefillHit, this, nullptr)) {
    case HistoryScan::StepResult::needsFacts: {
        const ModelLock model(*this);
        const bool captured = m_terminal->lineStore
            && m_terminal->lineStore->captureRegionFacts(*m_snapshot, m_historyScan.regionsRemaining() - 1);
        if (!captured) {
            cancelRefill();
            m_dirty = true;
        }
        return;
    }
    case HistoryScan::StepResult::finished: m_phase = Phase::refillDeferred; return;
    case HistoryScan::StepResult::unreadable:
        cancelRefill();
        m_dirty = true;
        return;
    case HistoryScan::StepResult::budgetSpent: return;
    }
}

void SearchController::refillDeferredWork()
{
    const std::vector<std::uint64_t>& deferred = m_historyScan.deferredLines();
    if (m_deferredNext < deferred.size()) {
        const ModelLock model(*this);
        m_refillLine = ~std::uint64_t(0);
        scanHistoryLine(*m_terminal, deferred[m_deferredNext++], m_program, m_form, collectRefillHit, this, nullptr);
    }
    // Tested after the scan, so the last deferred line, or having none at all, moves on to
    // publishing in this same slice.
    if (m_deferredNext >= deferred.size())
        m_phase = Phase::publishRefill;
}

void SearchController::publishRefill()
{
    // Hits arrive left to right within a line, and deferred lines arrive after the others, so the
    // order is restored here, before the lock is taken.
    std::sort(m_refillHits.begin(), m_refillHits.end(), windowOrder);
    const ModelLock model(*this);
    const Terminal& terminal = *m_terminal;
    // Demands the whole stamp unchanged, not just the numbering: the ordinals were planned against
    // the counts and screen hits of that moment.
    if (!generationCurrent() || m_refillRequests.load() != m_refillSeen
        || !(ScreenStamp::read(terminal) == m_refillStamp)) {
        cancelRefill();
        m_dirty = true;
        return;
    }
    const std::optional<Hit> previous = activeHit();
    if (m_refillStart < m_screenCount && !m_refillScreenHits.empty()) {
        // A window starting at ordinal 0 needs no anchor and so takes in new matches as they
        // appear. One starting further along is tied to its first hit, so that new matches do not
        // push it away.
        m_anchor = m_refillStart == 0 ? Anchor::none : Anchor::screen;
        m_anchorHit = m_refillScreenHits.front();
    } else if (!m_refillHits.empty()) {
        const HistoryHit& front = m_refillHits.front();
        const auto line = std::find_if(m_refillLines.begin(), m_refillLines.end(),
            [&](const RefillLine& candidate) { return candidate.line == front.line; });
        m_anchor = Anchor::history;
        m_anchorLine = front.line;
        // How many of the line's matches come before the window: a start of 44 in a line whose
        // last match has ordinal 42 leaves 2.
        m_afterAnchor = line != m_refillLines.end() ? m_refillStart - line->lastOrdinal : 0;
    } else {
        m_anchor = Anchor::none;
    }
    m_windowHistory = std::move(m_refillHits);
    m_refillHits.clear();
    rebuildWindow();
    if (m_anchor == Anchor::history && !m_window.empty())
        m_anchorHit = m_window.front();
    const std::int64_t index = std::int64_t(m_refillOrdinal) - std::int64_t(m_firstOrdinal);
    // rebuildWindow may leave out hits whose position does not resolve, so the index is held
    // within the window that was really built.
    m_activeIndex = m_window.empty() ? -1
                                     : std::int32_t(std::clamp<std::int64_t>(index, 0, std::int64_t(m_window.size()) - 1));
    if (!previous || !activeHit() || !(*previous == *activeHit())) {
        ++m_activeEpoch;
        ++m_revealEpoch;
    }
    m_pendingActive.reset();
    m_hitTarget.reset();
    ++m_publications;
    // Set before recordStatus, which reports the search as incomplete while a refill is pending.
    m_refillsHandled = m_refillSeen;
    cancelRefill();
    recordStatus(Completion::complete);
}

void SearchController::cancelRefill()
{
    if (!m_refillRunning)
        return;
    // Also the normal clean-up after publishRefill. The request counters are untouched, so a
    // refill cancelled before it was handled begins again from idle.
    releaseSnapshot();
    m_refillLines.clear();
    m_refillHits.clear();
    m_refillScreenHits.clear();
    m_refillRunning = false;
    m_phase = Phase::idle;
}

// ---- labels ---------------------------------------------------------------------------------------

std::vector<Label> SearchController::labels() const
{
    // Gives the text of the row on which each hit in the window starts, up to m_labelLimit labels.
    // It reads the window and the terminal without locking, so the caller must hold the model
    // lock.
    std::vector<Label> out;
    if (!m_terminal || m_labelLimit == 0)
        return out;
    const Terminal& terminal = *m_terminal;
    Screen::ScrollSearch::CellTextScratch scratch;
    for (const Hit& hit : m_window) {
        if (out.size() >= m_labelLimit)
            break;
        const Screen::LocationResult where
            = Screen::resolvePosition(terminal, hit.position, Screen::RevisionCheck::exact);
        // A hit whose position no longer resolves is passed over and uses up none of the limit.
        if (!where)
            continue;
        Label label {hit.position, {}, where->row, where->column};
        std::size_t codePoints = 0;
        for (int column = 0; column < terminal.columns && codePoints < labelCodePoints; ++column) {
            const Cell* cell = Screen::absoluteCell(&terminal, where->row, column);
            if (!cell)
                break;
            // The text a search reads: clusters, runs and inline pairs whole; nothing for continuations.
            const std::string_view text
                = Screen::ScrollSearch::cellSearchText(&terminal, cell, Unicode::NormalizationForm::None, scratch)
                      .value_or(std::string_view(" "));
            for (const char byte : text) {
                // Bytes of the form 10xxxxxx continue a character, so counting the others counts
                // code points. Because the limit is tested at a leading byte, the label cannot end
                // in the middle of a character.
                if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
                    if (codePoints == labelCodePoints)
                        break;
                    ++codePoints;
                }
                label.text += byte;
            }
        }
        while (!label.text.empty() && label.text.back() == ' ')
            label.text.pop_back();
        out.push_back(std::move(label));
    }
    return out;
}

// Does nothing when no snapshot is held, so the paths that end a scan can call it without
// checking, with or without the model lock.
void SearchController::releaseSnapshot()
{
    if (m_snapshot) {
        Screen::LineStore::releaseSnapshot(*m_snapshot);
        m_snapshot.reset();
    }
}

} // namespace Halcyrune::Search
