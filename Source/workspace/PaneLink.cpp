/*
 * Validates history requests and implements the mailbox that carries a link's news to its
 * observer. News waits in one pending slot per kind, and a delivery empties those slots before it
 * calls out, so whatever a callback queues stays for a later delivery. The observer is reached
 * only through its life cell, since a callback may destroy either side.
 */
#include "workspace/PaneLink.h"

#include <utility>

namespace Halcyrune {

namespace Protocol::Sync {

bool historyRequestWellFormed(HistoryPriority priority, std::span<const LineRange> ranges)
{
    if (static_cast<std::uint8_t>(priority) >= historyPriorityLevels || ranges.size() > historyRangeLimit)
        return false;
    std::uint64_t previousEnd = 0;
    // Ranges may touch but not overlap: after 0..5, a range 5..9 passes and 4..9 fails. An empty
    // list passes.
    for (const LineRange& range : ranges) {
        if (range.start >= range.end || range.start < previousEnd)
            return false;
        previousEnd = range.end;
    }
    return true;
}

} // namespace Protocol::Sync

namespace Session {

PaneLinkObserver::PaneLinkObserver() : m_life(LifeRef::create(this)) {}

PaneLinkObserver::~PaneLinkObserver()
{
    m_life.clearTarget();
}

bool PaneLinkEvents::attach(PaneLinkObserver& newObserver)
{
    if (observer && observer.target() == &newObserver)
        return false;
    observer = newObserver.lifeCell();
    lastFrame.reset();
    lastLinkState.reset();
    return true;
}

void PaneLinkEvents::queueFrame(const FrameReady& frame)
{
    // The last frame outlives its delivery, so a repeat is dropped even after the pending slot was
    // emptied.
    if (lastFrame == frame)
        return;
    lastFrame = frame;
    pendingFrame = frame;
}

void PaneLinkEvents::queueLinkState(const LinkState& state)
{
    if (lastLinkState && lastLinkState->connected == state.connected && lastLinkState->detail == state.detail)
        return;
    lastLinkState = state;
    pendingLinkState = state;
}

void PaneLinkEvents::deliver()
{
    if (delivering || !observer)
        return;
    // Both references keep their cells (not their objects) alive through the calls below.
    LifeRef receiver = observer;
    if (!receiver.target())
        return;
    // Moved into locals because the mailbox may be gone after the first callback.
    const std::optional<FrameReady> frame = std::exchange(pendingFrame, std::nullopt);
    const std::optional<LinkState> state = std::exchange(pendingLinkState, std::nullopt);
    const bool facts = std::exchange(factsPending, false);
    delivering = true;
    LifeRef self = link;

    // Whether the observer still lives and is still the one attached; asked only while the link
    // (and so this mailbox) lives.
    const auto stillAttached = [&] { return receiver.target() != nullptr && observer == receiver; };
    if (frame)
        static_cast<PaneLinkObserver*>(receiver.target())->frameReady(*frame);
    // The link is tested first, since stillAttached reads the mailbox inside it. An observer
    // attached during a callback gets none of this batch.
    if (self.target() && stillAttached() && facts)
        static_cast<PaneLinkObserver*>(receiver.target())->factsChanged();
    if (self.target() && stillAttached() && state)
        static_cast<PaneLinkObserver*>(receiver.target())->linkStateChanged(*state);
    if (self.target())
        delivering = false;
    self.reset();
    receiver.reset();
}

} // namespace Session
} // namespace Halcyrune
