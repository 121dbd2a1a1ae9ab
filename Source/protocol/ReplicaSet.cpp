/*
 * Holds a terminal for each host pane, along with the pane's effect receipt and shared history. A
 * terminal is either owned by its entry or lent by a caller, and a lent one must outlive its
 * entry. Forgetting a pane drops only the entry, while ending it also drops the receipt and
 * history and moves the entry to a bounded list of ended panes.
 */
#include "protocol/ReplicaSet.h"

#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

ReplicaSet::Held::Held() = default;
ReplicaSet::Held::~Held() = default;

Terminal* ReplicaSet::Held::terminal() const { return owned ? owned.get() : lent; }

ReplicaSet::ReplicaSet() = default;
ReplicaSet::~ReplicaSet() = default;

ReplicaSet::Held* ReplicaSet::find(ID128 hostPane) const
{
    for (const Entry& entry : entries)
        if (entry.hostPane == hostPane)
            return entry.held.get();
    return nullptr;
}

// Any earlier entry for the pane is dropped first, so references to it become invalid. The new
// reference survives growth of the list, because each Held has its own allocation.
ReplicaSet::Held& ReplicaSet::hold(ID128 hostPane, std::unique_ptr<Terminal> terminal)
{
    forget(hostPane);
    auto held = std::make_unique<Held>();
    held->owned = std::move(terminal);
    return *entries.emplace_back(Entry {hostPane, std::move(held)}).held;
}

ReplicaSet::Held& ReplicaSet::holdLent(ID128 hostPane, Terminal& terminal)
{
    forget(hostPane);
    auto held = std::make_unique<Held>();
    held->lent = &terminal;
    return *entries.emplace_back(Entry {hostPane, std::move(held)}).held;
}

void ReplicaSet::forget(ID128 hostPane)
{
    std::erase_if(entries, [&](const Entry& entry) { return entry.hostPane == hostPane; });
}

void ReplicaSet::forgetLent(const Terminal& terminal)
{
    std::erase_if(entries, [&](const Entry& entry) { return entry.held->lent == &terminal; });
}

void ReplicaSet::end(ID128 hostPane, EndReason reason)
{
    std::erase_if(effectReceipts, [&](const auto& receipt) { return receipt.first == hostPane; });
    std::erase_if(histories, [&](const auto& history) { return history.first == hostPane; });
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.hostPane == hostPane; });
    if (found == entries.end())
        return;
    std::unique_ptr<Held> held = std::move(found->held);
    entries.erase(found);
    // The lender may destroy its terminal later, so an ended record keeps only an owned one.
    held->lent = nullptr;
    // At the limit the oldest record makes room.
    if (ended.size() >= endedLimit)
        ended.erase(ended.begin());
    ended.push_back({currentSession.value_or(ID128 {}), hostPane, std::move(held), reason, 0});
}

// Searches from the newest, so a pane that ended twice in one session gives its latest record. A
// later end can invalidate the pointer.
const ReplicaSet::Ended* ReplicaSet::findEnded(ID128 session, ID128 hostPane) const
{
    for (auto entry = ended.rbegin(); entry != ended.rend(); ++entry)
        if (entry->session == session && entry->hostPane == hostPane)
            return &*entry;
    return nullptr;
}

EffectReceiptState ReplicaSet::effectReceipt(ID128 hostPane) const
{
    for (const auto& [pane, state] : effectReceipts)
        if (pane == hostPane)
            return state;
    return {};
}

bool ReplicaSet::keepEffectReceipt(ID128 hostPane, EffectReceiptState state)
{
    if (hostPane.isZero() || state.highestEffect < state.batchEnd)
        return false;
    for (auto& [pane, kept] : effectReceipts) {
        if (pane != hostPane)
            continue;
        // Neither number may go back: after 10 and 12, the pair 11 and 12 is kept and 9 and 12 is
        // refused.
        if (state.batchEnd < kept.batchEnd || state.highestEffect < kept.highestEffect)
            return false;
        kept = state;
        return true;
    }
    // A full list refuses new panes but still updates known ones.
    if (effectReceipts.size() >= receiptLimit)
        return false;
    effectReceipts.emplace_back(hostPane, state);
    return true;
}

std::shared_ptr<HistoryCache> ReplicaSet::history(ID128 hostPane) const
{
    for (const auto& [pane, cache] : histories)
        if (pane == hostPane)
            return cache;
    return {};
}

void ReplicaSet::keepHistory(ID128 hostPane, std::shared_ptr<HistoryCache> cache)
{
    histories.emplace_back(hostPane, std::move(cache));
}

} // namespace Halcyrune::Protocol::Sync
