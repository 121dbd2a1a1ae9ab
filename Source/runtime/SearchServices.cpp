#include "runtime/TerminalSession.h"

#include "vt/Terminal.h"

// A pane's search as the front end reaches it. The incremental search controller and its worker are
// not part of the session yet: no controller is ever made, so every entry point takes the branch of
// a pane without one, and the published search status stays what the session last stored.

namespace Halcyrune::Runtime {

std::shared_ptr<Search::SearchController> TerminalSession::searchController()
{
    return m_searchController;
}

void TerminalSession::setSearchQuery(const Search::Request&)
{
    // Without a controller no search runs: the answer is a finished search that found nothing, so the
    // search bar does not wait for one forever.
    clearScrollbackSearch();
}

Search::Status TerminalSession::searchStatus() const
{
    return m_runtime->readSnapshot().search;
}

TerminalSession::SearchStepResult TerminalSession::stepSearchMatch(SearchStep)
{
    SearchStepResult result;
    {
        ModelReadScope hold(*this);
        if (!terminal())
            return result;
    }
    const Search::Status status = searchStatus();
    result.matchCount = status.matchCount;
    result.activeOrdinal = status.activeOrdinal;
    result.activeMatchEpoch = status.activeMatchEpoch;
    result.invalidPattern = status.invalidPattern != 0;
    return result;
}

Search::Status TerminalSession::searchScrollbackAndWait(const Search::Request&)
{
    Search::Status status;
    status.complete = 1;
    return status;
}

void TerminalSession::clearScrollbackSearch()
{
    {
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

void TerminalSession::detachSearch()
{
    m_searchController.reset();
}

} // namespace Halcyrune::Runtime
