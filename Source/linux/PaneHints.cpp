/*
 * Picks the hint text for a frame from the session's pointer state and keeps at most one timer
 * pending for the frame after a timed hint. Layout gathers the facts, `showHint` reads the clock
 * and arms the timer, and `chooseHint` decides from its arguments alone. The timer's callback
 * clears the armed flag before it asks for a repaint, so that the next layout can arm it again.
 */
#include "linux/PaneHints.h"

#include <glib.h>

#include <cstdlib>

#include "linux/App.h"
#include "linux/Window.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// Three seconds.
constexpr Ticks timedHintTicks = 180;
constexpr std::uint32_t maximumLockState = 3;

std::string_view hintText(std::uint8_t kind)
{
    switch (HintKind(kind)) {
    case HintKind::pointerRelease:
        return pointerReleaseHint;
    case HintKind::shiftDrag:
        return shiftDragHint;
    case HintKind::none:
        break;
    }
    return {};
}

} // namespace

Ticks hintTicks()
{
    // Text that is not a number reads as tick 0.
    if (char const* const fake = std::getenv("HALCYRUNE_FAKE_TICKS"))
        return static_cast<Ticks>(std::strtoul(fake, nullptr, 10));
    return PAL::monotonicTicks();
}

// A fresh lock wins over a refused one, and both win over a timed hint; neither wants a timer.
HintChoice chooseHint(HintFacts const& facts, Ticks now)
{
    if (facts.lockActive && facts.lockState >= 1 && facts.lockState <= maximumLockState)
        return {pointerReleaseHint, std::nullopt};
    if (facts.lockRefused)
        return {pointerReclaimHint, std::nullopt};
    if (now - facts.start >= timedHintTicks)
        return {};
    HintChoice choice {hintText(facts.kind), std::nullopt};
    Ticks const end = facts.start + timedHintTicks;
    Ticks const remaining = end - now; // 1 to 180 here
    if (facts.kind != 0 && end != 0 && remaining > 0)
        choice.timerMilliseconds = (remaining * 1000 + 1000) / 60;
    return choice;
}

HintFacts hintFacts(Runtime::TerminalSession const& session, Terminal const& terminal)
{
    Input::PointerLadder const& ladder = session.pointerLadder();
    return {ladder.grabbed, ladder.grabCount, ladder.hintKind, ladder.hintTick,
        ladder.lockRefused && terminal.pointer.mode7403};
}

ShownHint showHint(App& application, HintFacts const& facts)
{
    HintChoice const choice = chooseHint(facts, hintTicks());
    // While a timer is pending the text is still shown.
    if (!choice.timerMilliseconds || application.hintTimerArmed)
        return {choice.text, std::nullopt};
    application.hintTimerArmed = true;
    g_timeout_add(*choice.timerMilliseconds, onHintTimer, nullptr);
    return {choice.text, choice.timerMilliseconds};
}

std::string_view layoutHintForFrame(Runtime::TerminalSession const& session, Terminal const& terminal)
{
    return showHint(app(), hintFacts(session, terminal)).text;
}

int onHintTimer(void*)
{
    app().hintTimerArmed = false;
    requestRepaint(repaintForContent);
    return G_SOURCE_REMOVE;
}

} // namespace Halcyrune::Linux
