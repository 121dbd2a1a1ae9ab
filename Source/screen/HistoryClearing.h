#pragma once

// Removing rows from history and screen, pulling history back onto the screen, and the clears the
// user runs from key bindings and the command palette. Rows are absolute rows: history first,
// oldest first, then the screen. Every operation that renumbers absolute rows other than by
// appending raises the terminal's bufferRowEpoch, so that anything holding an absolute row (a
// selection, a shell-integration record) knows to look again.
//
// A null terminal makes every operation do nothing (queries answer 0 or null).

#include <cstdint>
#include <functional>
#include <span>

#include "screen/LineStore.h"

namespace Halcyrune {

struct SelectionState;

namespace Screen {
struct Model;
}

// Clears the screen and the history but keeps the cursor row left of the cursor (the line being
// typed) as the new first row, with the cursor after it.
void clearBufferPreserveInput(Screen::Model* terminal);

// The history limit: below 25 stores 24, above 1,000,000 stores 1,000,000. An existing store keeps
// its capacity until it is created again or re-initialised by a resize.
void setScrollbackLimit(Screen::Model* terminal, int limit);

namespace Screen {

// Where clearScreen keeps the screen from.
enum class ClearBoundary : std::uint8_t {
    prompt = 0, // the row where the current prompt began, when that row is on the screen
    cursor = 1, // the cursor row (also any other value)
};

// What a clear sends to the program when it cannot act on the screen itself: Ctrl-L, redraw.
inline constexpr std::uint8_t redrawRequest[1] = {0x0C};

using ClearedCallback = std::function<void()>;
using ReplyCallback = std::function<void(std::span<const std::uint8_t>)>;

struct HistoryFacts {
    std::int32_t historyRows = 0;      // 0 while the alternate screen is active
    std::uint64_t appendedTotal = 0;   // rows ever appended to the store
    std::int32_t bufferRowEpoch = 0;
};

// Removing rows.
void dropScrollback(Screen::Model* terminal);                  // all history (ED 3)
void dropScrollbackBefore(Screen::Model* terminal, int n);     // the n oldest history rows
void dropRowsBefore(Screen::Model* terminal, int n);           // the first n absolute rows, of the primary screen
void pullHistoryDown(Screen::Model* terminal, int n);          // the newest n history rows back onto the screen
// Deletes the rows from the previous command row down to the current prompt (or the cursor row)
// and refills the screen from history; returns that command row, or -1 when there is none.
int dropRowsToPreviousMark(Screen::Model* terminal);
// Clears the line attribute and the wrapped flag of every row of the active screen.
void resetLiveRowMetadata(Screen::Model* terminal);

// The user clears. onCleared and reply are called only when set; the selection (when given) is
// dropped by every clear that happens.
// 0 cleared, 1 not possible here (redraw requested through reply), 2 nothing to clear.
std::uint8_t clearScreen(Screen::Model* terminal, ClearBoundary boundary, SelectionState* selection,
                         const ClearedCallback& onCleared, const ReplyCallback& reply);
// Screen and history, keeping the line being typed; always ends with a redraw request.
void clearBuffer(Screen::Model* terminal, SelectionState* selection, const ClearedCallback& onCleared,
                 const ReplyCallback& reply);
void clearScrollback(Screen::Model* terminal, SelectionState* selection, const ClearedCallback& onCleared);
// 0 cleared back to the previous command, 1 no such command (the whole buffer was cleared instead)
// or no terminal, 2 not possible here (redraw requested through reply).
std::uint8_t clearToPreviousMark(Screen::Model* terminal, SelectionState* selection, const ClearedCallback& onCleared,
                                 const ReplyCallback& reply);
// clearToPreviousMark without a selection or a reply; a clear sets *counter to 0.
std::uint8_t clearToMarkOrFull(Screen::Model* terminal, int* counter);

// Queries.
int scrollbackCount(const Screen::Model* terminal);
int scrollableRowCount(const Screen::Model* terminal); // 0 while the alternate screen is active
// The history row at index (0 the oldest), its folded block decoded; null outside the history.
const ScrollLine* scrollbackLine(const Screen::Model* terminal, int index);
std::uint64_t scrollbackTotalAppended(const Screen::Model* terminal);
HistoryFacts historyFacts(const Screen::Model* terminal);

} // namespace Screen
} // namespace Halcyrune
