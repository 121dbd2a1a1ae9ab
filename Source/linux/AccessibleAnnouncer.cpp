// When and what the accessible terminal tells assistive technology.

#include <cmath>
#include <string_view>
#include <utility>

#include "linux/AccessibleTerminal.h"

namespace Halcyrune::Linux::Accessibility {

namespace {

bool sameText(const Snapshot& a, const Snapshot& b)
{
    return a.text.size() == b.text.size() && a.text == b.text;
}

bool sameSelection(const Snapshot& a, const Snapshot& b)
{
    return a.selectionStart == b.selectionStart && a.selectionEnd == b.selectionEnd;
}

// `Arguments` is deduced from both the hook and the values, so the passed types must match the
// hook's signature exactly. An empty hook is skipped.
template <typename... Arguments>
void call(const std::function<void(Arguments...)>& hook, Arguments... arguments)
{
    if (hook)
        hook(arguments...);
}

// Reads the entry after `index` for the end offset, so the table needs one closing entry past the
// last character.
std::string_view character(const Snapshot& snapshot, std::uint32_t index)
{
    std::uint64_t const start = snapshot.characterBytes[index];
    return std::string_view(snapshot.text).substr(start, snapshot.characterBytes[index + 1] - start);
}

// The characters that differ: `start` is where the common beginning ends; the common end follows
// `removedEnd` in the old text and `insertedEnd` in the new.
struct ChangedSpan {
    std::uint32_t start = 0;
    std::uint32_t removedEnd = 0;
    std::uint32_t insertedEnd = 0;
};

// Compares whole characters from both ends, so offsets never split a multi-byte one. "abcd" to
// "abXcd" gives start 2, removedEnd 2, insertedEnd 3: a pure insertion.
ChangedSpan changedSpan(const Snapshot& before, const Snapshot& after)
{
    std::uint32_t const beforeCount = characterCount(before);
    std::uint32_t const afterCount = characterCount(after);
    std::uint32_t start = 0;
    while (start < beforeCount && start < afterCount && character(before, start) == character(after, start))
        ++start;
    // The end scan stops where the common beginning ended, so no character counts twice. "aa" to
    // "aaa" gives {2, 2, 3}, not a negative removal.
    std::uint32_t common = 0;
    while (common < beforeCount - start && common < afterCount - start
        && character(before, beforeCount - 1 - common) == character(after, afterCount - 1 - common))
        ++common;
    return {start, beforeCount - common, afterCount - common};
}

double now(const AccessibleState& state)
{
    return state.hooks.seconds ? state.hooks.seconds() : 0;
}

} // namespace

// Stores each snapshot at once but limits how often changes are announced. The first change after
// a quiet interval goes out immediately; later ones within the interval share one delayed
// announcement of the newest state.
void updateTerminal(AccessibleState& state, Snapshot snapshot, Rendering::Point<float> origin,
    Rendering::Size<float> cellSize)
{
    state.placement = {origin, cellSize};
    bool changed = false;
    if (!sameText(snapshot, state.current)) {
        state.logAttributes.clear();
        changed = true;
    } else {
        // The comparison is with the last snapshot received, not the last announced, so a repeated
        // snapshot leaves a pending announcement alone.
        changed = snapshot.caret != state.current.caret || !sameSelection(snapshot, state.current);
    }
    state.current = std::move(snapshot);
    if (!changed)
        return;
    const double time = now(state);
    if (time - state.lastNotify >= announcementInterval) {
        state.lastNotify = time;
        // The timer is cancelled and its id cleared before announcing, so the same change is not
        // announced again when it would have fired.
        if (const std::uint32_t timer = std::exchange(state.notifyTimer, 0); timer && state.hooks.removeTimer)
            state.hooks.removeTimer(timer);
        state.notifyPending = false;
        notifyChanges(state);
        return;
    }
    // The armed timer will read `state.current` when it fires, so it already covers this newer
    // snapshot.
    if (state.notifyPending)
        return;
    state.notifyPending = true;
    // A hair over a whole millisecond is rounding, not another millisecond to wait.
    const auto delay
        = static_cast<std::uint32_t>(std::ceil((state.lastNotify + announcementInterval - time) * 1000 - 1e-6));
    // With an interval of 0.25 s, a last announcement at 10.0 and the time now 10.1, the delay is
    // 150 ms.
    state.notifyTimer = state.hooks.armTimer ? state.hooks.armTimer(delay) : 0;
}

void notifyDue(AccessibleState& state)
{
    state.notifyTimer = 0;
    state.notifyPending = false;
    state.lastNotify = now(state);
    notifyChanges(state);
}

// Announces the difference between `published` and `current`. Changes that cancelled out while
// waiting produce no calls.
void notifyChanges(AccessibleState& state)
{
    const AnnounceHooks& hooks = state.hooks;
    if (!sameText(state.current, state.published)) {
        ChangedSpan const span = changedSpan(state.published, state.current);
        if (span.removedEnd > span.start) {
            // The removed range indexes the old text, so the flag is raised for just this call;
            // the inserted range below indexes the new text.
            state.servingPublished = true;
            call(hooks.textRemoved, span.start, span.removedEnd);
            state.servingPublished = false;
        }
        if (span.insertedEnd > span.start)
            call(hooks.textInserted, span.start, span.insertedEnd);
        // After a text change both hooks run without comparing, as equal offsets may now point at
        // different text.
        call(hooks.caretMoved);
        call(hooks.selectionMoved);
    } else {
        if (state.current.caret != state.published.caret)
            call(hooks.caretMoved);
        if (!sameSelection(state.current, state.published))
            call(hooks.selectionMoved);
    }
    // Updated last, because the hooks and comparisons above still need the old snapshot.
    state.published = state.current;
}

// Publishes at once when the interval has passed, else arms at most one timer. Nothing here sets
// `timer` back to 0, so the caller must do so before another can be armed.
void throttlePublish(double now, double lastPublish, std::uint32_t& timer, const std::function<void()>& publishNow,
    const std::function<std::uint32_t()>& armTimer)
{
    if (now - lastPublish >= publishInterval) {
        publishNow();
        return;
    }
    if (timer == 0)
        timer = armTimer();
}

} // namespace Halcyrune::Linux::Accessibility
