#include "selection/Gesture.h"

namespace Halcyrune::Selection {

namespace {

// Where the caller passed none: every step does nothing.
class NoOperations final : public GestureOperations {};

} // namespace

void gestureReset(Gesture* gesture)
{
    if (gesture)
        *gesture = Gesture {};
}

bool gestureBegin(
    Gesture* gesture, GestureOperations* operations, int row, int column, int clickCount, GestureMode mode)
{
    if (!gesture)
        return false;
    NoOperations none;
    GestureOperations& ops = operations ? *operations : none;
    gesture->pressRow = gesture->dragRow = row;
    gesture->pressColumn = gesture->dragColumn = column;
    gesture->open = 1;
    gesture->started = 0;
    // A fourth click starts the cycle again as a single click.
    gesture->clickCount = clickCount < 4 ? clickCount : 1;

    if (mode == GestureMode::extend && ops.hasSelection()) {
        ops.update(row, column);
        gesture->started = 1;
        return true;
    }
    if (gesture->clickCount >= 2) {
        if (gesture->clickCount >= 3)
            ops.beginLine(row, column);
        else
            ops.beginWord(row, column);
        gesture->started = 1;
        return true;
    }
    // A single press only drops what was there; a drag begins the new selection.
    const bool had = ops.hasSelection();
    ops.clear();
    return had;
}

bool gestureDrag(Gesture* gesture, GestureOperations* operations, int row, int column)
{
    if (!gesture || !gesture->open)
        return false;
    NoOperations none;
    GestureOperations& ops = operations ? *operations : none;
    gesture->dragRow = row;
    gesture->dragColumn = column;
    if (!gesture->started) {
        ops.beginCharacter(gesture->pressRow, gesture->pressColumn);
        gesture->started = 1;
    }
    ops.update(row, column);
    return true;
}

} // namespace Halcyrune::Selection
