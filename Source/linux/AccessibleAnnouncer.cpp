// When and what the accessible terminal tells assistive technology.

#include <cmath>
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

template <typename... Arguments>
void call(const std::function<void(Arguments...)>& hook, Arguments... arguments)
{
    if (hook)
        hook(arguments...);
}

double now(const AccessibleState& state)
{
    return state.hooks.seconds ? state.hooks.seconds() : 0;
}

} // namespace

void updateTerminal(AccessibleState& state, Snapshot snapshot, Rendering::Point<float> origin,
    Rendering::Size<float> cellSize)
{
    state.placement = {origin, cellSize};
    bool changed = false;
    if (!sameText(snapshot, state.current)) {
        state.logAttributes.clear();
        changed = true;
    } else {
        changed = snapshot.caret != state.current.caret || !sameSelection(snapshot, state.current);
    }
    state.current = std::move(snapshot);
    if (!changed)
        return;
    const double time = now(state);
    if (time - state.lastNotify >= announcementInterval) {
        state.lastNotify = time;
        if (const std::uint32_t timer = std::exchange(state.notifyTimer, 0); timer && state.hooks.removeTimer)
            state.hooks.removeTimer(timer);
        state.notifyPending = false;
        notifyChanges(state);
        return;
    }
    if (state.notifyPending)
        return;
    state.notifyPending = true;
    // A hair over a whole millisecond is rounding, not another millisecond to wait.
    const auto delay
        = static_cast<std::uint32_t>(std::ceil((state.lastNotify + announcementInterval - time) * 1000 - 1e-6));
    state.notifyTimer = state.hooks.armTimer ? state.hooks.armTimer(delay) : 0;
}

void notifyDue(AccessibleState& state)
{
    state.notifyTimer = 0;
    state.notifyPending = false;
    state.lastNotify = now(state);
    notifyChanges(state);
}

void notifyChanges(AccessibleState& state)
{
    const AnnounceHooks& hooks = state.hooks;
    if (!sameText(state.current, state.published)) {
        state.servingPublished = true;
        call(hooks.textRemoved, characterCount(state.published));
        state.servingPublished = false;
        call(hooks.textInserted, characterCount(state.current));
        call(hooks.caretMoved);
        call(hooks.selectionMoved);
    } else {
        if (state.current.caret != state.published.caret)
            call(hooks.caretMoved);
        if (!sameSelection(state.current, state.published))
            call(hooks.selectionMoved);
    }
    state.published = state.current;
}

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
