/*
 * Connects a session to its scrollback search. The controller is made on the first query and
 * scheduled on the shared executor; its answers come back through the follower, which copies them
 * into the runtime's snapshot and signals the front end. Readers compare the snapshot's generation
 * with the controller's, so an answer to an older query is not shown as the current one. Teardown
 * goes through detachSearch, which unhooks the model observer before it drops the controller.
 */
#include "runtime/TerminalSession.h"

#include "selection/SearchController.h"
#include "vt/Terminal.h"

// A pane's search as the front end reaches it. The controller runs on the shared search worker; what it
// finds reaches the front end through the runtime's published snapshot. Lock order: the controller's
// mutex, then the model mutex, which is why the hook is removed before the controller is detached.

namespace Halcyrune::Runtime {

namespace {

// The state the front end sees while a query's first results are not yet published.
Search::Status pendingStatus(std::uint64_t generation)
{
    Search::Status pending;
    pending.generation = generation;
    pending.activeMatchEpoch = ~std::uint32_t(0);
    return pending;
}

} // namespace

// Takes the model lock to copy the controller's status into the runtime and republish. The signal
// is sent after the lock is released, so a front end woken by it does not find the lock still held
// here.
void TerminalSession::SearchFollower::searchChanged()
{
    TerminalSession& session = m_session;
    {
        std::lock_guard lock(session.m_modelMutex);
        const std::shared_ptr<Search::SearchController>& controller = session.m_searchController;
        if (!controller || !session.m_runtime)
            return;
        const Search::Status status = controller->status();
        // If query 5 was set while results of query 4 were arriving, status carries 4 and the
        // controller 5, and nothing is published.
        if (status.generation != controller->generation())
            return; // an older query's answer
        session.m_runtime->searchStatus = status;
        session.m_runtime->republishSnapshot();
    }
    session.raise(searchBit);
    session.signalDrain();
}

// Uses the raw controller pointer unchecked, so searchController sets it before installing the
// observer, and detachSearch removes the observer before releasing the controller.
void TerminalSession::SearchFollower::modelChanged(Terminal& terminal)
{
    controller->noteModelChanged(terminal);
}

// Returns the existing controller or builds one for the current terminal; null when the session
// has no terminal.
std::shared_ptr<Search::SearchController> TerminalSession::searchController()
{
    if (m_searchController)
        return m_searchController;
    Terminal* t = nullptr;
    {
        ModelReadScope hold(*this);
        t = terminal();
    }
    if (!t)
        return nullptr;
    std::shared_ptr<Search::SearchController> controller = Search::SearchController::make(*t, m_modelMutex);
    controller->setListener(&m_searchFollower);
    {
        ModelReadScope hold(*this);
        m_searchController = controller;
        m_searchTerminal = t;
        m_searchFollower.controller = controller.get();
        m_runtime->modelObserver = &m_searchFollower;
    }
    Search::SearchExecutor::shared().schedule(controller);
    return controller;
}

// Does not wait for results. The signal goes out even when setQuery asks for no scheduling, so the
// front end rereads the status.
void TerminalSession::setSearchQuery(const Search::Request& request)
{
    const std::shared_ptr<Search::SearchController> controller = searchController();
    if (!controller) {
        clearScrollbackSearch();
        return;
    }
    if (controller->setQuery(request))
        Search::SearchExecutor::shared().schedule(controller);
    raise(searchBit);
    signalDrain();
}

Search::Status TerminalSession::searchStatus() const
{
    const Search::Status published = m_runtime->readSnapshot().search;
    // With generation 6 published and 7 in the controller, callers get a pending status for 7
    // instead of the matches of 6.
    if (m_searchController && m_searchController->generation() != published.generation)
        return pendingStatus(m_searchController->generation());
    return published;
}

TerminalSession::SearchStepResult TerminalSession::stepSearchMatch(SearchStep step)
{
    bool stepped = false;
    {
        ModelReadScope hold(*this);
        Terminal* t = terminal();
        if (!t)
            return {};
        const std::shared_ptr<Search::SearchController>& controller = m_searchController;
        // A step needs the terminal the controller was built on and results of the current query.
        // Otherwise nothing moves and the caller gets the present status.
        if (controller && t == m_searchTerminal && controller->status().generation == controller->generation()) {
            controller->step(step == SearchStep::next ? Search::StepDirection::next : Search::StepDirection::previous);
            m_runtime->searchStatus = controller->status();
            m_runtime->republishSnapshot();
            stepped = true;
        }
    }
    if (stepped) {
        raise(searchBit);
        signalDrain();
    }
    const Search::Status status = searchStatus();
    SearchStepResult result;
    result.matchCount = status.matchCount;
    result.activeOrdinal = status.activeOrdinal;
    result.activeMatchEpoch = status.activeMatchEpoch;
    result.invalidPattern = status.invalidPattern != 0;
    return result;
}

Search::Status TerminalSession::searchScrollbackAndWait(const Search::Request& request)
{
    const std::shared_ptr<Search::SearchController> controller = searchController();
    if (!controller) {
        Search::Status status;
        status.complete = 1;
        return status;
    }
    controller->searchAndWait(request, 30000);
    // Read from the snapshot, so the answer is still pending if the published generation differs
    // from the controller's when the wait ends.
    return searchStatus();
}

void TerminalSession::clearScrollbackSearch()
{
    if (m_searchController) {
        m_searchController->searchAndWait(Search::clearingRequest(), 0);
        return;
    }
    {
        // With no controller there is no search to cancel: drop the terminal's projection and
        // publish an empty, complete status directly.
        ModelReadScope hold(*this);
        if (Terminal* t = terminal())
            t->searchProjection.reset();
        Search::Status cleared;
        cleared.complete = 1;
        m_runtime->searchStatus = cleared;
        m_runtime->republishSnapshot();
    }
    raise(searchBit);
    signalDrain();
}

// Does nothing without a controller, so a second call is harmless.
void TerminalSession::detachSearch()
{
    if (!m_searchController)
        return;
    if (m_runtime) {
        // A running slice holds the controller mutex and waits for the model lock: release it first.
        std::lock_guard lock(m_modelMutex);
        m_runtime->modelObserver = nullptr;
    }
    m_searchController->detach();
    m_searchController.reset();
    m_searchTerminal = nullptr;
}

} // namespace Halcyrune::Runtime
