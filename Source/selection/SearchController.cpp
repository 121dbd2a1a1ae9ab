#include "selection/SearchController.h"

#include <algorithm>

#include "screen/RowViews.h"
#include "selection/SearchProjection.h"
#include "vt/Terminal.h"

namespace Halcyrune::Search {

namespace {

using Screen::ScrollSearch::CaseSensitivity;

constexpr std::size_t publishHits = 512;
constexpr std::uint64_t publishLines = 512;
constexpr auto publishInterval = std::chrono::milliseconds(8);
constexpr std::uint64_t snapshotFacts = 0x4000;
constexpr std::size_t labelCodePoints = 1024;

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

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

void SearchController::setChangedCallback(void (*callback)(void* context), void* context)
{
    std::lock_guard lock(m_controllerMutex);
    m_changed = callback;
    m_changedContext = context;
}

bool SearchController::setQuery(const Request& request)
{
    std::lock_guard lock(m_queryMutex);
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

void SearchController::detach()
{
    std::lock_guard lock(m_controllerMutex);
    m_attached = false;
    m_terminal = nullptr;
    m_modelMutex = nullptr;
    m_changed = nullptr;
    m_changedContext = nullptr;
    releaseSnapshot();
    m_phase = Phase::idle;
}

bool SearchController::hasWork() const
{
    return m_attached.load()
        && (m_generation.load() != m_seenGeneration.load() || m_busy.load() || (m_live.load() && m_dirty.load()));
}

void SearchController::noteModelChanged(const Terminal& terminal)
{
    if (!m_live.load() || m_dirty.load())
        return;
    const ScreenStamp stamp = ScreenStamp::read(terminal);
    if (stamp == m_lastStamp)
        return;
    m_lastStamp = stamp;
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

    if (m_phase != Phase::start && m_live
        && (m_screenScanRunning || (m_dirty && (m_phase == Phase::idle || !m_screenSliceRan)))) {
        scanScreen();
        m_screenSliceRan = true;
    } else {
        switch (m_phase) {
        case Phase::start: startJob(); break;
        case Phase::history: historyWork(); m_screenSliceRan = false; break;
        case Phase::deferred: deferredWork(); m_screenSliceRan = false; break;
        default: break;
        }
    }

    const Status after = status();
    if (!(before == after) && m_changed)
        m_changed(m_changedContext);
    m_busy = m_screenScanRunning || (m_phase != Phase::none && m_phase != Phase::idle);
    m_seenGeneration = m_jobGeneration;
    return hasWork();
}

Status SearchController::searchAndWait(const Request& request, std::int64_t timeoutMilliseconds)
{
    if (!setQuery(request)) {
        std::lock_guard query(m_queryMutex);
        std::lock_guard held(m_statusMutex);
        if (m_status.complete && m_request == request && m_status.generation == m_generation.load())
            m_generation.fetch_add(1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (runSlice() && std::chrono::steady_clock::now() < deadline) {
    }
    return status();
}

void SearchController::beginJob(std::uint64_t generation)
{
    m_jobGeneration = generation;
    {
        std::lock_guard query(m_queryMutex);
        m_jobRequest = m_request;
    }
    releaseSnapshot();
    m_historyHits.clear();
    m_pendingHits.clear();
    m_pendingLines = 0;
    m_historyMatches = 0;
    m_screenScanRunning = false;
    m_dirty = false;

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
            m_phase = Phase::start;
            m_live = true;
            return;
        }
    }
    m_program.reset();
    m_live = false;
    std::lock_guard model(*m_modelMutex);
    if (!generationCurrent())
        return;
    m_window.clear();
    m_matchCount = m_screenCount = 0;
    m_activeIndex = -1;
    ++m_activeEpoch;
    m_invalid = !request.text.empty();
    m_phase = Phase::idle;
    recordStatus(Completion::complete);
}

void SearchController::startJob()
{
    {
        std::lock_guard model(*m_modelMutex);
        if (!generationCurrent())
            return;
        Terminal& terminal = *m_terminal;
        m_window.clear();
        m_labelLimit = std::min<std::uint64_t>(m_jobRequest.labelLimit, labelCap);
        m_matchCount = m_screenCount = 0;
        m_activeIndex = -1;
        ++m_activeEpoch;
        m_invalid = false;
        m_deferredNext = 0;
        m_historyHits.clear();
        m_historyMatches = 0;

        bool history = false;
        if (terminal.activeScreenIndex == 0 && terminal.lineStore && Screen::historyRowCount(terminal) > 0) {
            m_snapshot = std::make_unique<Screen::LineStore::Snapshot>();
            m_snapshot->lock = PAL::makePriorityInheritingLock();
            if (terminal.lineStore->captureSnapshot(*m_snapshot, snapshotFacts)) {
                m_historyScan.begin(*m_snapshot, m_program, m_form);
                history = true;
            } else {
                releaseSnapshot();
            }
        }
        m_screenScan.begin(terminal, m_jobRequest.scope, std::nullopt);
        m_lastStamp = m_screenScan.stamp();
        m_dirty = false;
        m_screenScanRunning = true;
        m_lastPublication = std::chrono::steady_clock::now();
        m_phase = history ? Phase::history : Phase::idle;
        recordStatus(Completion::partial);
    }
}

void SearchController::scanScreen()
{
    if (!m_screenScanRunning) {
        std::lock_guard model(*m_modelMutex);
        if (!generationCurrent())
            return;
        const ScreenStamp stamp = ScreenStamp::read(*m_terminal);
        const ScreenStamp& was = m_screenScan.stamp();
        // Only screen rows changed: the history results stand. Anything else searches afresh.
        if (stamp.screenIndex != was.screenIndex || stamp.historyEpoch != was.historyEpoch
            || stamp.lineEnd != was.lineEnd || stamp.layoutRevision != was.layoutRevision) {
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
        std::lock_guard model(*m_modelMutex);
        if (!m_screenScan.capturePrefix(*m_terminal)) {
            m_screenScanRunning = false;
            m_dirty = true;
        }
        return;
    }
    if (m_screenScan.step(m_program, m_form))
        return; // more of the screen to match
    m_screenScanRunning = false;
    std::lock_guard model(*m_modelMutex);
    if (!generationCurrent())
        return;
    const ScreenStamp stamp = ScreenStamp::read(*m_terminal);
    const ScreenStamp& scanned = m_screenScan.stamp();
    if (stamp.screenIndex != scanned.screenIndex || stamp.layoutRevision != scanned.layoutRevision
        || stamp.historyEpoch != scanned.historyEpoch) {
        m_dirty = true;
        return;
    }
    m_screenCount = m_screenScan.matchesSoFar();
    ++m_publications;
    rebuildWindow();
    recordStatus(m_phase == Phase::idle ? Completion::complete : Completion::partial);
}

void SearchController::restartJob()
{
    releaseSnapshot();
    m_pendingHits.clear();
    m_pendingLines = 0;
    m_screenScanRunning = false;
    m_phase = Phase::start;
}

bool SearchController::collectHistoryHit(void* context, const HistoryHit& hit)
{
    auto& self = *static_cast<SearchController*>(context);
    self.m_pendingHits.push_back(hit);
    return true;
}

bool SearchController::collectHistoryLine(void* context, std::uint64_t)
{
    ++static_cast<SearchController*>(context)->m_pendingLines;
    return true;
}

void SearchController::historyWork()
{
    const HistoryScan::StepResult result = m_historyScan.step(1, collectHistoryHit, this, collectHistoryLine);
    switch (result) {
    case HistoryScan::StepResult::needsFacts: {
        std::lock_guard model(*m_modelMutex);
        if (!generationCurrent())
            return;
        const bool captured = m_terminal->lineStore
            && m_terminal->lineStore->captureRegionFacts(*m_snapshot, m_historyScan.regionsRemaining() - 1);
        if (!captured)
            restartJob();
        return;
    }
    case HistoryScan::StepResult::finished:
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
    if (m_deferredNext < deferred.size()) {
        std::lock_guard model(*m_modelMutex);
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
    m_phase = Phase::idle;
    publishPendingIfDue(true, Completion::complete);
    releaseSnapshot();
}

void SearchController::publishPendingIfDue(bool force, Completion completion)
{
    const bool due = force || m_pendingHits.size() >= publishHits || m_pendingLines >= publishLines
        || std::chrono::steady_clock::now() - m_lastPublication >= publishInterval;
    if (!due)
        return;
    // Deferred lines arrive after the region pass: keep history newest line first, each line in
    // document order.
    m_historyHits.insert(m_historyHits.end(), m_pendingHits.begin(), m_pendingHits.end());
    std::stable_sort(m_historyHits.begin(), m_historyHits.end(),
        [](const HistoryHit& a, const HistoryHit& b) { return a.line > b.line; });
    m_historyMatches = m_historyHits.size();
    m_pendingHits.clear();
    m_pendingLines = 0;
    m_lastPublication = std::chrono::steady_clock::now();
    std::lock_guard model(*m_modelMutex);
    if (!generationCurrent())
        return;
    rebuildWindow();
    recordStatus(m_screenScanRunning ? Completion::partial : completion);
}

void SearchController::rebuildWindow()
{
    const Terminal& terminal = *m_terminal;
    const std::optional<Hit> active = m_activeIndex >= 0 && std::size_t(m_activeIndex) < m_window.size()
        ? std::optional<Hit>(m_window[std::size_t(m_activeIndex)])
        : std::nullopt;
    const std::int32_t previousIndex = m_activeIndex;
    std::vector<Hit> window;
    window.reserve(std::min<std::size_t>(windowLimit, m_screenScan.hits().size() + m_historyHits.size()));
    for (const Hit& hit : m_screenScan.hits()) {
        if (window.size() == windowLimit)
            break;
        window.push_back(hit);
    }
    // Within a line the last match comes first.
    for (std::size_t i = 0; i < m_historyHits.size() && window.size() < windowLimit;) {
        std::size_t end = i;
        while (end < m_historyHits.size() && m_historyHits[end].line == m_historyHits[i].line)
            ++end;
        for (std::size_t k = end; k-- > i && window.size() < windowLimit;) {
            const HistoryHit& hit = m_historyHits[k];
            const Screen::PositionResult position
                = Screen::historyPosition(terminal, hit.line, std::uint32_t(hit.start));
            if (position)
                window.push_back(Hit {*position, hit.end});
        }
        i = end;
    }
    m_window.swap(window);
    m_matchCount = m_screenCount + m_historyMatches;

    std::int32_t index = -1;
    if (active) {
        const auto found = std::find(m_window.begin(), m_window.end(), *active);
        if (found != m_window.end())
            index = std::int32_t(found - m_window.begin());
    }
    if (index < 0 && !m_window.empty())
        index = std::min<std::int32_t>(std::int32_t(m_window.size()) - 1, std::max(previousIndex, 0));
    const bool same = active && index >= 0 && m_window[std::size_t(index)] == *active;
    m_activeIndex = index;
    if (!same) {
        ++m_activeEpoch;
        if (index >= 0)
            ++m_revealEpoch;
    }
}

void SearchController::recordStatus(Completion completion)
{
    Terminal& terminal = *m_terminal;
    m_complete = completion == Completion::complete && !m_dirty;
    Screen::ScrollSearch::publishLogicalHits(terminal, m_window, m_activeIndex, m_activeEpoch);
    std::int32_t reveal = -1;
    if (const Screen::ScrollSearch::Segment* segment = Screen::ScrollSearch::activeMatch(terminal)) {
        const int history = Screen::historyRowCount(terminal);
        reveal = std::clamp(history + terminal.rows / 3 - segment->row, 0, history);
    }
    std::lock_guard lock(m_statusMutex);
    m_status.generation = m_jobGeneration;
    m_status.publications = m_publications;
    m_status.matchCount = std::int64_t(m_matchCount);
    m_status.activeOrdinal = m_activeIndex >= 0 ? m_activeIndex : -1;
    m_status.activeMatchEpoch = m_activeEpoch;
    m_status.revealEpoch = m_revealEpoch;
    m_status.revealOffset = reveal;
    m_status.complete = m_complete;
    m_status.invalidPattern = m_invalid;
    m_status.truncated = m_window.size() < m_matchCount;
}

bool SearchController::step(StepDirection direction)
{
    if (m_window.empty() || !m_terminal)
        return false;
    std::int64_t ordinal = std::max(m_activeIndex, 0) + (direction == StepDirection::next ? 1 : -1);
    const std::int64_t count = std::int64_t(m_window.size());
    if (m_complete && count == std::int64_t(m_matchCount))
        ordinal = ((ordinal % count) + count) % count;
    if (ordinal < 0 || ordinal >= count)
        return true; // the window holds no hit there yet
    if (ordinal != m_activeIndex) {
        m_activeIndex = std::int32_t(ordinal);
        ++m_activeEpoch;
        ++m_revealEpoch;
    }
    recordStatus(m_complete ? Completion::complete : Completion::partial);
    return true;
}

std::vector<Label> SearchController::labels() const
{
    std::vector<Label> out;
    if (!m_terminal || m_labelLimit == 0)
        return out;
    const Terminal& terminal = *m_terminal;
    for (const Hit& hit : m_window) {
        if (out.size() >= m_labelLimit)
            break;
        const Screen::LocationResult where
            = Screen::resolvePosition(terminal, hit.position, Screen::RevisionCheck::exact);
        if (!where)
            continue;
        Label label {hit.position, {}, where->row, where->column};
        std::size_t codePoints = 0;
        for (int column = 0; column < terminal.columns && codePoints < labelCodePoints; ++column) {
            const Cell* cell = Screen::absoluteCell(&terminal, where->row, column);
            if (!cell)
                break;
            appendUtf8(label.text, cell->codePoint == 0 ? U' ' : cell->codePoint);
            ++codePoints;
        }
        while (!label.text.empty() && label.text.back() == ' ')
            label.text.pop_back();
        out.push_back(std::move(label));
    }
    return out;
}

void SearchController::releaseSnapshot()
{
    if (m_snapshot) {
        Screen::LineStore::releaseSnapshot(*m_snapshot);
        m_snapshot.reset();
    }
}

} // namespace Halcyrune::Search
