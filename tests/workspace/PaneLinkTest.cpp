/*
 * Exercises the mailbox that carries news from a pane link to its observer. Frames, a facts flag
 * and link states are queued in PaneLinkEvents, where newer news replaces older, and deliver hands
 * them to the attached observer in that order. A callback may delete the observer or the link, or
 * attach another observer, so several tests check what a running delivery does afterwards. The
 * counted LifeRef cell, which lets a holder see that its target is gone, and the check on history
 * requests come last.
 */
#include <gtest/gtest.h>

#include "workspace/PaneLink.h"
#include "workspace/WorkspaceIntent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyrune;
using namespace Halcyrune::Session;
using Protocol::Sync::HistoryPriority;
using Protocol::Sync::LineRange;

namespace {

// A link that is nothing but its mailbox and the cell naming it.
struct MailboxLink {
    // The cell holds the address of this object, so a MailboxLink must not be copied or moved.
    MailboxLink() { events.link = LifeRef::create(this); }
    // Runs before events is destroyed, while the cell can still be reached. Anyone else holding a
    // reference then finds a null target instead of a dangling pointer.
    ~MailboxLink() { events.link.clearTarget(); }
    PaneLinkEvents events;
};

// Writes each call to a log that outlives it; a call may run an action (which may destroy anything).
struct Recorder final : PaneLinkObserver {
    // The log is held by reference, so it must be declared before the recorder. The name is a
    // prefix that tells two recorders apart in one log.
    explicit Recorder(std::vector<std::string>& log, std::string name = "") : log(log), name(std::move(name)) {}

    void frameReady(const FrameReady& frame) override
    {
        log.push_back(name + "frame " + std::to_string(frame.frames));
        // Has to stay the last statement: the action may delete this recorder, after which its
        // members are gone.
        run(onFrame);
    }
    void factsChanged() override
    {
        log.push_back(name + "facts");
        run(onFacts);
    }
    void linkStateChanged(const LinkState& state) override
    {
        log.push_back(name + "state " + std::to_string(state.detail));
        run(onState);
    }
    // Static, so it needs no recorder once the action returns. Calling an empty std::function
    // would throw, hence the test.
    static void run(const std::function<void()>& action)
    {
        if (action)
            action();
    }

    std::vector<std::string>& log;
    std::string name;
    std::function<void()> onFrame, onFacts, onState;
};

// Only the count varies, so two calls with the same count give equal frames, which the repeat
// checks rely on.
FrameReady frame(std::uint64_t count) { return {1, count, 10, 0}; }
// The time is a separate argument so that a test can queue a state that is new in its time alone.
LinkState state(std::uint16_t detail, std::uint64_t time = 0) { return {1, time, 1, 0, detail}; }

void queueAll(PaneLinkEvents& events, std::uint64_t frames, std::uint16_t detail)
{
    events.queueFrame(frame(frames));
    events.factsPending = true;
    events.queueLinkState(state(detail));
}

using Log = std::vector<std::string>;

} // namespace

TEST(PaneLinkEvents, FrameFactsAndStateArriveOnceInThatOrder)
{
    Log log;
    MailboxLink link;
    Recorder observer(log);
    EXPECT_TRUE(link.events.attach(observer));
    queueAll(link.events, 1, 7);
    link.events.deliver();
    EXPECT_EQ(log, (Log {"frame 1", "facts", "state 7"}));
    // The first delivery emptied the mailbox, so this one makes no calls.
    link.events.deliver();
    EXPECT_EQ(log.size(), 3u);
}

TEST(PaneLinkEvents, NewsCoalescesBetweenDeliveries)
{
    Log log;
    MailboxLink link;
    Recorder observer(log);
    link.events.attach(observer);
    link.events.queueFrame(frame(1));
    link.events.queueFrame(frame(2)); // replaces the first
    link.events.factsPending = true;
    // A flag and not a counter: raised twice, it still gives one call.
    link.events.factsPending = true;
    link.events.queueLinkState(state(3, 100));
    link.events.deliver();
    EXPECT_EQ(log, (Log {"frame 2", "facts", "state 3"}));

    // The same frame again, or a state that differs only in its time, is no news.
    link.events.queueFrame(frame(2));
    link.events.queueLinkState(state(3, 200));
    link.events.deliver();
    EXPECT_EQ(log.size(), 3u);
}

TEST(PaneLinkEvents, NewsWaitsForALiveObserver)
{
    Log log;
    MailboxLink link;
    queueAll(link.events, 1, 2);
    link.events.deliver(); // nobody attached
    {
        Recorder gone(log);
        link.events.attach(gone);
    }
    link.events.deliver(); // attached, but destroyed
    EXPECT_TRUE(log.empty());
    // News that cannot be delivered is kept, all three kinds of it, for whoever attaches next.
    EXPECT_TRUE(link.events.pendingFrame && link.events.factsPending && link.events.pendingLinkState);

    Recorder observer(log);
    link.events.attach(observer);
    link.events.deliver();
    EXPECT_EQ(log, (Log {"frame 1", "facts", "state 2"}));
}

TEST(PaneLinkEvents, AnObserverThatDestroysItselfHearsNothingMore)
{
    Log log;
    MailboxLink link;
    auto* observer = new Recorder(log);
    // Deletes the recorder in the middle of its own call, with facts and state still undelivered.
    observer->onFrame = [observer] { delete observer; };
    link.events.attach(*observer);
    queueAll(link.events, 1, 2);
    link.events.deliver();
    EXPECT_EQ(log, (Log {"frame 1"}));
    // What was pending went with that delivery.
    EXPECT_FALSE(link.events.pendingFrame || link.events.factsPending || link.events.pendingLinkState);
    // The flag must fall even when a delivery ends early, or later calls to deliver would be taken
    // for nested ones.
    EXPECT_FALSE(link.events.delivering);

    Recorder next(log, "next ");
    link.events.attach(next);
    link.events.deliver();
    EXPECT_EQ(log.size(), 1u);
}

TEST(PaneLinkEvents, AnObserverThatDestroysTheLinkGetsNoLaterCall)
{
    Log log;
    auto* link = new MailboxLink;
    Recorder observer(log);
    // Frees the mailbox while its own deliver is running, so deliver may not touch a member after
    // this callback.
    observer.onFacts = [link] { delete link; };
    link->events.attach(observer);
    queueAll(link->events, 1, 2);
    link->events.deliver();
    // The link pointer dangles from here on, so only the log and the observer are examined.
    EXPECT_EQ(log, (Log {"frame 1", "facts"}));
    // The observer outlives the link; its own cell is still referenced only by itself.
    EXPECT_EQ(observer.lifeCell().references(), 1u);
}

TEST(PaneLinkEvents, AnObserverReplacedDuringDeliveryHearsNoMore)
{
    Log log;
    MailboxLink link;
    Recorder first(log, "first ");
    Recorder second(log, "second ");
    first.onFrame = [&] {
        link.events.attach(second);
        link.events.deliver(); // inside a delivery: returns at once
        // Raised after the running delivery has taken its batch, so it belongs to the next one.
        // The facts and state of the first batch are dropped, not passed on to second.
        link.events.factsPending = true;
    };
    link.events.attach(first);
    queueAll(link.events, 1, 2);
    link.events.deliver();
    EXPECT_EQ(log, (Log {"first frame 1"}));
    // Facts raised during the callback wait for the next delivery, which goes to the new observer.
    link.events.deliver();
    EXPECT_EQ(log, (Log {"first frame 1", "second facts"}));
}

TEST(PaneLinkEvents, OnlyANewObserverIsOwedTheLastNewsAgain)
{
    Log log;
    MailboxLink link;
    Recorder observer(log);
    link.events.attach(observer);
    link.events.queueFrame(frame(4));
    link.events.queueLinkState(state(1));
    link.events.deliver();
    ASSERT_EQ(log.size(), 2u);

    // Attaching the same observer again returns false and keeps the memory of what was last
    // delivered, so equal news stays suppressed.
    EXPECT_FALSE(link.events.attach(observer));
    link.events.queueFrame(frame(4));
    link.events.queueLinkState(state(1));
    link.events.deliver();
    EXPECT_EQ(log.size(), 2u);

    Recorder other(log, "other ");
    // A new observer has heard nothing yet, so frame 4 and state 1 count as news again.
    EXPECT_TRUE(link.events.attach(other));
    link.events.queueFrame(frame(4));
    link.events.queueLinkState(state(1));
    link.events.deliver();
    EXPECT_EQ(log, (Log {"frame 4", "state 1", "other frame 4", "other state 1"}));
}

TEST(LifeRef, TheLastReferenceFreesTheCellAndTheTargetCanBeSeenGone)
{
    int object = 0;
    LifeRef first = LifeRef::create(&object);
    LifeRef second = first;
    EXPECT_EQ(first.references(), 2u);
    // A move hands the reference over: second ends up empty and the count stays at 2.
    LifeRef third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.references(), 2u);
    // Cleared through first but read through third, as both share one cell.
    first.clearTarget();
    EXPECT_EQ(third.target(), nullptr);
    first = third; // the same cell: nothing changes
    EXPECT_EQ(third.references(), 2u);
    first.reset();
    EXPECT_EQ(third.references(), 1u);
}

TEST(HistoryRequest, OnlyOrderedNonEmptyRangesAtAKnownPriorityAreWellFormed)
{
    struct Case {
        // A raw number, so that values outside the known priorities, such as 3 and 255, can be
        // tried.
        std::uint8_t priority;
        std::vector<LineRange> ranges;
        bool accepted;
    };
    // Ranges are half-open, so 0 to 10 and 10 to 20 may touch. Overlap, descending order and an
    // end not above its start are refused. An empty list passes if the priority is known.
    const Case cases[] = {
        {0, {{0, 10}, {10, 20}}, true},
        {2, {}, true},
        {0, {{0, 10}, {5, 20}}, false},
        {0, {{10, 20}, {0, 5}}, false},
        {0, {{5, 5}}, false},
        {0, {{6, 5}}, false},
        {3, {{0, 10}}, false},
        {255, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Protocol::Sync::historyRequestWellFormed(static_cast<HistoryPriority>(c.priority), c.ranges),
                  c.accepted)
            << int(c.priority) << " " << c.ranges.size();

    std::vector<LineRange> ordered;
    // These ranges are ordered and touch each other, so the 65th can only be refused for the
    // count.
    for (std::uint64_t index = 0; index < 64; ++index)
        ordered.push_back({index, index + 1});
    EXPECT_TRUE(Protocol::Sync::historyRequestWellFormed(HistoryPriority {}, ordered));
    ordered.push_back({64, 65});
    EXPECT_FALSE(Protocol::Sync::historyRequestWellFormed(HistoryPriority {}, ordered));
}
