#include "selection/Gesture.h"

namespace Halcyrune::Selection {

namespace {

const GestureOperations noOperations {};

bool reportsSelection(const GestureOperations& operations)
{
    return operations.hasSelection && operations.hasSelection(operations.context);
}

} // namespace

void gestureReset(Gesture* gesture)
{
    if (gesture)
        *gesture = Gesture {};
}

bool gestureBegin(
    Gesture* gesture, const GestureOperations* operations, int row, int column, int clickCount, GestureMode mode)
{
    if (!gesture)
        return false;
    const GestureOperations& ops = operations ? *operations : noOperations;
    gesture->pressRow = gesture->dragRow = row;
    gesture->pressColumn = gesture->dragColumn = column;
    gesture->open = 1;
    gesture->started = 0;
    // A fourth click starts the cycle again as a single click.
    gesture->clickCount = clickCount < 4 ? clickCount : 1;

    if (mode == GestureMode::extend && reportsSelection(ops)) {
        if (ops.update)
            ops.update(ops.context, row, column);
        gesture->started = 1;
        return true;
    }
    if (gesture->clickCount >= 2) {
        auto beginExpanded = gesture->clickCount >= 3 ? ops.beginLine : ops.beginWord;
        if (beginExpanded)
            beginExpanded(ops.context, row, column);
        gesture->started = 1;
        return true;
    }
    // A single press only drops what was there; a drag begins the new selection.
    const bool had = reportsSelection(ops);
    if (ops.clear)
        ops.clear(ops.context);
    return had;
}

bool gestureDrag(Gesture* gesture, const GestureOperations* operations, int row, int column)
{
    if (!gesture || !gesture->open)
        return false;
    const GestureOperations& ops = operations ? *operations : noOperations;
    gesture->dragRow = row;
    gesture->dragColumn = column;
    if (!gesture->started) {
        if (ops.beginCharacter)
            ops.beginCharacter(ops.context, gesture->pressRow, gesture->pressColumn);
        gesture->started = 1;
    }
    if (ops.update)
        ops.update(ops.context, row, column);
    return true;
}

} // namespace Halcyrune::Selection
