#pragma once

// The press-and-drag state machine of a pointer selection. It applies no distance or time threshold:
// the caller counts clicks, and any drag (even back onto the pressed cell) begins a character
// selection. Cells are whatever the callbacks expect; the session passes visible rows and logical
// columns.

#include <cstdint>

namespace Halcyrune::Selection {

struct Gesture {
    std::int32_t pressRow = 0;
    std::int32_t pressColumn = 0;
    std::int32_t dragRow = 0; // the latest press or drag
    std::int32_t dragColumn = 0;
    std::int32_t clickCount = 1; // 1, 2 or 3
    std::uint8_t started = 0; // this gesture has begun or extended a selection
    std::uint8_t open = 0; // the button is down
};

// What a gesture does to a selection. A step left out does nothing (hasSelection then answers false).
class GestureOperations {
public:
    virtual void beginCharacter(int row, int column) {}
    virtual void beginWord(int row, int column) {}
    virtual void beginLine(int row, int column) {}
    virtual void update(int row, int column) {}
    virtual void clear() {}
    virtual bool hasSelection() const { return false; }

protected:
    ~GestureOperations() = default;
};

enum class GestureMode : std::uint8_t {
    normal = 0, // the press starts afresh
    extend = 1, // the press moves the moving end of an existing selection
};

void gestureReset(Gesture* gesture);
// A press. True when it began or extended a selection, or (a single click) cleared one.
bool gestureBegin(
    Gesture* gesture, GestureOperations* operations, int row, int column, int clickCount, GestureMode mode);
// A drag while the button is down; false when the gesture is not open.
bool gestureDrag(Gesture* gesture, GestureOperations* operations, int row, int column);

} // namespace Halcyrune::Selection
