#pragma once

// Keeping a session's selection, gesture rows and scrolled-back view on their text while output
// scrolls it into history, history evicts it, or a resize rewraps it. Buffer rows renumber under all
// of these; the session therefore names its ends by logical position (the line and the written cells
// before the cell) and finds them again when the numbering moved. What cannot be found again is
// dropped, never moved elsewhere.
//
// Everything here except the locking form of updateAfterOutput runs with the pane's model lock held.

#include <cstdint>
#include <mutex>

#include "screen/HistoryClearing.h"

namespace Halcyrune {
struct Terminal;
struct SelectionState;
} // namespace Halcyrune

namespace Halcyrune::Input {

// What output does to a view scrolled back into history.
enum class OutputSnapPolicy : std::uint8_t {
    returnToLive = 0, // return to the live screen
    holdOnText = 1, // keep the view on the text it shows
    hold = 2, // keep the view (a selection is active or the view is at the bottom)
};

// Whether a selection is being made while output arrives.
enum class SelectionPresence : std::uint8_t {
    none = 0,
    selecting = 1,
};

} // namespace Halcyrune::Input

namespace Halcyrune::Selection {

struct Session;

// The view after a batch of output or a resize.
struct ViewportFollow {
    std::int64_t viewOffset = 0;
    bool held = false; // kept on its text rather than returned to the bottom
};

struct OutputFollow {
    std::int64_t viewOffset = 0;
    std::uint8_t held = 0;
    std::uint8_t selectionChanged = 0;
};

// FNV-1a 64 over the active screen: each row's used width (4 bytes, least significant first) and its
// cells as stored, 32 bytes each. Equal screens give equal digests whatever form their rows are kept in.
std::uint64_t screenDigest(const Terminal& terminal);

// Brings the selection's and the gesture's buffer rows up to the terminal's current numbering; true
// when the selection was dropped or moved. Called for every frame: while no output was processed, no
// cell written and the selection not changed since the last call it returns at once.
bool synchronizeBufferRows(Session& session, const Terminal& terminal);
// Names the selection's cells and the gesture's rows and records what was named.
void nameEnds(Session& session, const Terminal& terminal);
// Re-names the ends when the selection or the gesture changed since they were last named.
void endsNamedOnReturn(Session& session, const Terminal& terminal);

// Re-names the ends on leaving the scope of an operation that may change the selection.
class EndsNamedOnReturn {
public:
    EndsNamedOnReturn(Session& session, const Terminal& terminal) : session(session), terminal(terminal) {}
    ~EndsNamedOnReturn() { endsNamedOnReturn(session, terminal); }
    EndsNamedOnReturn(const EndsNamedOnReturn&) = delete;
    EndsNamedOnReturn& operator=(const EndsNamedOnReturn&) = delete;

private:
    Session& session;
    const Terminal& terminal;
};

// The view: anchoring its top line while scrolled back, and following output and resizes.
void observeViewport(Session& session, const Terminal& terminal, std::int64_t viewOffset);
void noteViewportBeforeResize(Session& session, const Terminal& terminal, std::int64_t viewOffset);
int viewportAfterResize(Session& session, const Terminal& terminal, std::int64_t viewOffset);
// From the facts published with a delivery alone; touches no terminal state.
ViewportFollow viewportAfterOutput(Session& session, std::int64_t viewOffset, Input::OutputSnapPolicy policy,
    const Screen::HistoryFacts& facts);
ViewportFollow anchoredViewportAfterOutput(Session& session, const Terminal& terminal, std::int64_t viewOffset,
    Input::OutputSnapPolicy policy);
Input::OutputSnapPolicy outputSnapPolicy(const Session& session, const Terminal& terminal, std::int64_t viewOffset);

// After each delivered batch of output, with the model lock held.
OutputFollow updateAfterOutput(Session& session, Terminal& terminal, std::int64_t viewOffset,
    Input::OutputSnapPolicy policy);
// The same from the front end's thread, taking the lock itself: it waits for the lock only when a
// selection, a gesture or a view anchor needs the terminal, and otherwise only tries it.
OutputFollow updateAfterOutput(Session& session, Terminal& terminal, std::mutex& modelMutex, std::int64_t viewOffset,
    const Screen::HistoryFacts& facts);

// A drag to a cell already mapped to the gesture's rows and logical columns, through the session's
// own operations; neither synchronises nor re-names.
bool dragGestureCell(Session& session, const Terminal& terminal, int visibleRow, int logicalColumn, int viewOffset);

// After a resize: a rectangle, or anything on the alternate screen, cannot be carried across a new
// layout. True when the selection was dropped.
bool dropSelectionAcrossResize(SelectionState& selection, std::uint32_t layoutRevisionBefore, const Terminal& terminal);

} // namespace Halcyrune::Selection
