// Keeping a scrolled-back view on its text while output arrives and the pane is resized, and the
// per-delivery update that follows output with the selection, the gesture and the view together.

#include <algorithm>
#include <limits>

#include "screen/LineIdentity.h"
#include "screen/RowViews.h"
#include "selection/BufferRows.h"
#include "selection/Session.h"
#include "selection/Tracking.h"
#include "vt/Terminal.h"

namespace Halcyrune::Selection {

namespace {

// Sets the baseline that viewportAfterOutput subtracts from the next delivery's total, so lines
// already reflected in the view's offset are not added to it a second time.
void recordObservation(Session& session, const Terminal& terminal)
{
    session.observedScrollback = historyOf(terminal);
    session.observedAppendedLines = Screen::scrollbackTotalAppended(&terminal);
    session.observedLayoutRevision = terminal.bufferRowEpoch;
    session.observed = 1;
}

// Buffer rows count the history first and the live screen after it: with 100 history rows and an
// offset of 30 the top row is 70. An offset larger than the history gives row 0.
int topVisibleRow(int history, std::int64_t viewOffset)
{
    return static_cast<int>(std::max<std::int64_t>(history - viewOffset, 0));
}

// The buffer row the view anchor stands on now, when it is of this history's numbering and still found.
std::optional<int> anchoredRow(const Session& session, const Terminal& terminal)
{
    // A history epoch other than the one stored with the anchor rules it out before any lookup.
    if (!session.viewportAnchorValid || session.viewportAnchorEpoch != static_cast<std::int32_t>(terminal.historyEpoch))
        return std::nullopt;
    const Screen::LocationResult location =
        Screen::resolvePosition(terminal, session.viewportAnchor, Screen::RevisionCheck::exact);
    if (!location)
        return std::nullopt;
    return location->row;
}

// The inverse of topVisibleRow: row 70 of a 100-row history gives offset 30, and a row on the live
// screen (100 or more) gives 0.
std::int64_t offsetShowing(int history, int row)
{
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(history) - row, 0, history);
}

// The selection re-extended to the text now under a pointer that has not moved while output scrolled.
bool followStillPointer(Session& session, Terminal& terminal, std::int64_t viewOffset)
{
    const int history = historyOf(terminal);
    const int view = static_cast<int>(std::clamp<std::int64_t>(viewOffset, 0, history));
    // With 100 history rows, the pointer on visible row 5 and the view 30 back, the pointer is
    // over buffer row 75. If that is still the row of the last drag, there is nothing to extend.
    const int under = history + session.gesture.dragRow - view;
    if (under == session.dragBufferRow)
        return false;
    bool changed = false;
    if (session.caretArmed && session.gesture.clickCount == 2) {
        changed = dragGesture(session, terminal, session.gesture.dragRow, session.gesture.dragColumn, view,
            session.pointerX, session.pointerY);
    } else if (session.caretArmed) {
        charDragLinear(&session.selection, history + terminal.rows, terminal.columns, session.pressBufferRow,
            session.caretAnchorColumn, session.caretAnchorLetter, under, session.caretColumn, session.caretLetter);
        // This path calls charDragLinear directly, so the gesture is marked started here.
        // synchronizeBufferRows relies on the mark to notice a selection cleared under an open
        // gesture.
        session.gesture.started = 1;
        changed = true;
    } else {
        changed = dragGestureCell(session, terminal, session.gesture.dragRow, session.gesture.dragColumn, view);
    }
    session.dragBufferRow = under;
    return changed;
}

} // namespace

// Switches the session to anchoring, after which updateAfterOutput takes the model lock for every
// delivery. The anchor is marked valid only at the very end, so each early return leaves the
// session anchoring but without an anchor.
void observeViewport(Session& session, const Terminal& terminal, std::int64_t viewOffset)
{
    session.anchoringViewport = 1;
    session.viewportAnchorEpoch = static_cast<std::int32_t>(terminal.historyEpoch);
    recordObservation(session, terminal);
    session.viewportAnchorValid = 0;
    const int history = historyOf(terminal);
    if (viewOffset <= 0 || history == 0 || !terminal.lineStore)
        return;
    const int top = topVisibleRow(history, viewOffset);
    // Only success matters here: a top row that cannot be named gets no anchor. The anchor itself
    // is built below from the line's number and offset.
    if (!Screen::capturePosition(terminal, top, 0, 0))
        return;
    const std::optional<Screen::LineStore::RowPosition> place = terminal.lineStore->positionAt(top);
    // The offset is narrowed to 32 bits below, so a larger one is refused rather than cut to a
    // different place.
    if (!place || place->offset > std::numeric_limits<std::uint32_t>::max())
        return;
    const Screen::PositionResult anchor =
        Screen::historyPosition(terminal, place->number, static_cast<std::uint32_t>(place->offset));
    if (!anchor)
        return;
    session.viewportAnchor = *anchor;
    session.viewportAnchorValid = 1;
}

// Has to run before the new layout, while viewOffset still counts the old rows;
// viewportAfterResize then looks the anchor up in the new ones.
void noteViewportBeforeResize(Session& session, const Terminal& terminal, std::int64_t viewOffset)
{
    if (session.anchoringViewport) {
        if (!session.viewportAnchorValid)
            observeViewport(session, terminal, viewOffset);
        return;
    }
    const int history = historyOf(terminal);
    if (viewOffset <= 0 || history == 0) {
        session.viewportAnchorValid = 0;
        return;
    }
    const int top = topVisibleRow(history, viewOffset);
    // An anchor that already resolves to the top row is kept, so a series of resizes does not
    // shift the view a little each time. A lost anchor yields an empty optional, which equals no
    // row, and a new one is captured.
    if (anchoredRow(session, terminal) == top)
        return;
    const Screen::PositionResult anchor = Screen::capturePosition(terminal, top, 0, 0);
    session.viewportAnchorValid = anchor ? 1 : 0;
    if (anchor) {
        session.viewportAnchor = *anchor;
        session.viewportAnchorEpoch = static_cast<std::int32_t>(terminal.historyEpoch);
    }
}

int viewportAfterResize(Session& session, const Terminal& terminal, std::int64_t viewOffset)
{
    recordObservation(session, terminal);
    const int history = historyOf(terminal);
    if (viewOffset <= 0 || history == 0) {
        session.viewportAnchorValid = 0;
        return 0;
    }
    if (const std::optional<int> row = anchoredRow(session, terminal))
        return static_cast<int>(offsetShowing(history, *row));
    // The anchored text cannot be found, so the view goes to the oldest line. While anchoring,
    // that line becomes the new anchor.
    session.viewportAnchorValid = 0;
    if (session.anchoringViewport)
        observeViewport(session, terminal, history);
    return history;
}

ViewportFollow viewportAfterOutput(Session& session, std::int64_t viewOffset, Input::OutputSnapPolicy policy,
    const Screen::HistoryFacts& facts)
{
    // The previous observation is read before being overwritten, and the new one is stored even
    // when the view is at the bottom, so later growth is measured from this delivery.
    const bool hadObservation = session.observed != 0;
    const std::uint64_t appendedBefore = session.observedAppendedLines;
    const std::int32_t revisionBefore = session.observedLayoutRevision;
    session.observedScrollback = facts.historyRows;
    session.observedAppendedLines = facts.appendedTotal;
    session.observedLayoutRevision = facts.bufferRowEpoch;
    session.observed = 1;
    // An active selection overrides returnToLive and holds the view.
    if (viewOffset <= 0 || (policy == Input::OutputSnapPolicy::returnToLive && !session.selection.active))
        return {0, false};
    std::int64_t grown = 0;
    // Growth counts only within one layout revision and when the total rose. An offset of 30 with
    // 5 lines appended becomes 35; 98 with 5 appended in a 100-row history stops at 100.
    if (hadObservation && revisionBefore == facts.bufferRowEpoch && facts.appendedTotal > appendedBefore)
        grown = static_cast<std::int64_t>(
            std::min<std::uint64_t>(facts.appendedTotal - appendedBefore, std::numeric_limits<std::int32_t>::max()));
    // A history that shrank (cleared, or on another screen) cannot be scrolled back further than it reaches.
    return {std::min<std::int64_t>(viewOffset + grown, std::max(facts.historyRows, 0)), true};
}

ViewportFollow anchoredViewportAfterOutput(Session& session, const Terminal& terminal, std::int64_t viewOffset,
    Input::OutputSnapPolicy policy)
{
    const Screen::HistoryFacts facts = Screen::historyFacts(&terminal);
    // The offset found by counting lines is a first answer; a valid anchor replaces it below.
    ViewportFollow follow = viewportAfterOutput(session, viewOffset, policy, facts);
    if (!session.anchoringViewport)
        return follow;
    const int history = facts.historyRows;
    if (!follow.held || history == 0) {
        session.viewportAnchorValid = 0;
        return follow;
    }
    if (!session.viewportAnchorValid) {
        observeViewport(session, terminal, follow.viewOffset);
        return follow;
    }
    if (const std::optional<int> row = anchoredRow(session, terminal)) {
        // The anchored row is back on the live screen, so the view needs no offset.
        follow.viewOffset = *row >= history ? 0 : offsetShowing(history, *row);
        return follow;
    }
    // The anchored line left the history (or the history was renumbered): show the oldest line.
    follow.viewOffset = history;
    observeViewport(session, terminal, history);
    return follow;
}

Input::OutputSnapPolicy outputSnapPolicy(const Session& session, const Terminal& terminal, std::int64_t viewOffset)
{
    if (session.selection.active || viewOffset <= 0)
        return Input::OutputSnapPolicy::hold;
    return terminal.snapOnOutput ? Input::OutputSnapPolicy::returnToLive : Input::OutputSnapPolicy::holdOnText;
}

OutputFollow updateAfterOutput(Session& session, Terminal& terminal, std::int64_t viewOffset,
    Input::OutputSnapPolicy policy)
{
    // Its destructor runs after the pointer has been followed, so the names match the ends as
    // finally left.
    const EndsNamedOnReturn named(session, terminal);
    OutputFollow out;
    ViewportFollow follow;
    bool changed = false;
    if (hasEnds(session)) {
        // Synchronising comes first because followStillPointer compares against dragBufferRow in
        // the current numbering; the view comes next because the pointer's row depends on the new
        // offset.
        changed = synchronizeBufferRows(session, terminal);
        follow = anchoredViewportAfterOutput(session, terminal, viewOffset, policy);
        // Tested again since synchronising may have reset the gesture. The call stands left of the
        // || so that it runs even when the selection has already changed.
        if (session.gesture.open)
            changed = followStillPointer(session, terminal, follow.viewOffset) || changed;
    } else {
        follow = anchoredViewportAfterOutput(session, terminal, viewOffset, policy);
    }
    out.viewOffset = follow.viewOffset;
    out.held = follow.held ? 1 : 0;
    out.selectionChanged = changed ? 1 : 0;
    return out;
}

OutputFollow updateAfterOutput(Session& session, Terminal& terminal, std::mutex& modelMutex, std::int64_t viewOffset,
    const Screen::HistoryFacts& facts)
{
    if (hasEnds(session) || session.anchoringViewport) {
        const std::lock_guard<std::mutex> lock(modelMutex);
        return updateAfterOutput(session, terminal, viewOffset, outputSnapPolicy(session, terminal, viewOffset));
    }
    // Nothing to follow: the terminal is needed only for one mode flag, and never worth a wait.
    Input::OutputSnapPolicy policy = Input::OutputSnapPolicy::hold;
    // If the lock is busy the policy stays hold, and the view keeps its place for this delivery
    // even when the terminal would return to live.
    if (viewOffset > 0 && modelMutex.try_lock()) {
        policy = outputSnapPolicy(session, terminal, viewOffset);
        modelMutex.unlock();
    }
    const ViewportFollow follow = viewportAfterOutput(session, viewOffset, policy, facts);
    OutputFollow out;
    out.viewOffset = follow.viewOffset;
    out.held = follow.held ? 1 : 0;
    return out;
}

} // namespace Halcyrune::Selection
