#pragma once

// What a pointer event in a pane does: a mouse report, a DEC locator report, a highlight-tracking
// report, a selection gesture, a click that moves the shell's cursor, a scroll of the viewport or a
// burst of cursor keys. The per-pane state these decisions need lives in the PointerLadder.
//
// Everything here runs on the main thread with the pane's model lock held; nothing takes a lock.

#include "platform/Clock.h"
#include "platform/MousePointerShape.h"
#include "screen/RowViews.h"
#include "selection/Tracking.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Halcyrune {
struct Terminal;
namespace Preferences {
struct Values;
}
namespace Selection {
struct Session;
}
} // namespace Halcyrune

namespace Halcyrune::Input {

enum class PointerButton : std::uint8_t {
    left = 0,
    middle = 1,
    right = 2,
    other = 3,
    none = 4,
    button8 = 5,
    button9 = 6,
    button10 = 7,
    button11 = 8,
};

int xtermButtonCode(PointerButton button);

// Scroll deltas are positive upwards (towards older lines) and to the right.
enum class WheelDirection : std::uint8_t {
    down = 0,
    up = 1,
    left = 2,
    right = 3,
};

int xtermWheelButtonCode(WheelDirection direction);
WheelDirection wheelDirectionFromScrollDelta(double dx, double dy);
double wheelDominantDelta(double dx, double dy);
// Meta stands for Alt.
int xtermMouseModifiers(bool shift, bool meta, bool control);

// The last reported cell and pixel, so that motion inside them is not reported again.
struct MotionDedup {
    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t pixelX = 0;
    std::int32_t pixelY = 0;

    bool shouldReport(std::int32_t newRow, std::int32_t newColumn);
    bool shouldReport1016(std::int32_t x, std::int32_t y);
    void noteCell(std::int32_t newRow, std::int32_t newColumn);
    void notePress(std::int32_t newRow, std::int32_t newColumn);
};

// Modifier flags in the order Super, Control, Alt, Shift.
struct ModifierChord {
    std::uint8_t super = 0;
    std::uint8_t control = 0;
    std::uint8_t alt = 0;
    std::uint8_t shift = 0;

    bool empty() const { return !super && !control && !alt && !shift; }
    friend bool operator==(const ModifierChord&, const ModifierChord&) = default;
};

// "shift", "ctrl+alt", …: names compared without regard to case; unknown names are ignored.
ModifierChord chordFromSpec(std::string_view chordText);

struct PointerFact {
    enum class Kind : std::uint8_t {
        press = 0,
        release = 1,
        motion = 2,
    };
    Kind kind = Kind::press;
    PointerButton button = PointerButton::left;
    std::int64_t row = 0; // the cell under the pointer in the visible screen (may lie outside it)
    std::int64_t column = 0;
    std::int64_t pixelX = -1; // in the text area; negative when not known
    std::int64_t pixelY = -1;
    double columnPosition = 0; // cells with fractions; not finite when not known
    double rowPosition = 0;
    std::int32_t deltaX = 0; // relative motion while the pointer is locked
    std::int64_t deltaY = 0;
    bool shift = false;
    bool alt = false;
    bool control = false;
    bool super = false;
    std::int64_t clickCount = 1;
    std::int64_t viewportOffset = 0; // lines the view is scrolled back into history
    bool buttonHeld = false;
    bool keepSelection = false;
    std::uint32_t locatorModifiers = 0;
    bool hintAllowed = false;
    bool forceSelection = false;
};

ModifierChord chordOf(const PointerFact& fact);
// The chord is held when the fact's modifiers are exactly it, and it is not empty.
bool chordHeld(const ModifierChord& chord, const PointerFact& fact);

struct PointerPolicy {
    bool smartDoubleClick = false;
    std::uint8_t reserved = 0;
    bool linksOverrideReporting = true;
    ModifierChord blockSelectChord {0, 0, 1, 0};
    ModifierChord selectChord {0, 0, 0, 1};
    std::uint8_t deleteByte = 0x7F;
    bool rightDoubleClickDeletes = true;
};

PointerPolicy pointerPolicyFromPreferences(const Preferences::Values& values);

// A pane's pointer state; a new pane starts from a value-initialised ladder.
struct PointerLadder {
    MotionDedup dedup;
    bool highlightPending = false;
    std::int32_t highlightStartColumn = 0; // 1-based
    std::int32_t highlightStartRow = 0;
    bool gestureActive = false;
    bool clickToMoveArmed = false;
    std::int64_t clickToMoveRow = 0;
    std::int64_t clickToMoveColumn = 0;
    Ticks clickToMoveTick = 0;
    bool rightReleaseArmed = false;
    std::int64_t rightReleaseRow = 0;
    std::int64_t rightReleaseColumn = 0;
    Ticks rightReleaseTick = 0;
    bool rightPressRepeats = false; // the last right press repeated the armed release
    std::uint32_t dragHintCount = 0;
    bool selectionOverride = false;
    bool dragStarted = false;
    bool pressCellKnown = false;
    std::int64_t pressRow = 0;
    std::int64_t pressColumn = 0;
    std::uint8_t hintKind = 0;
    Ticks hintTick = 0;
    bool grabbed = false;
    std::uint32_t grabCount = 0;
    bool chordHeld = false;
    Ticks chordStart = 0;
    // The user broke the lock with the chord: the program may not take the pointer again until the user
    // presses a button in the pane, or a hostile program would hold it for as long as it runs.
    bool lockRefused = false;
    // Where the pointer last stood on the Tektronix page during graphic input, in addresses: a key
    // typed then answers with it.
    std::int16_t crosshairX = 0;
    std::int16_t crosshairY = 0;
    // The fraction of a line carried from one scroll delta to the next, per axis.
    double verticalRemainder = 0;
    double horizontalRemainder = 0;
};

struct PointerRoute {
    static constexpr std::size_t reportCapacity = 160;
    static constexpr std::size_t locatorCapacity = 32;

    bool handled = false;
    bool repaint = false;
    bool selectionChanged = false;
    bool gestureActive = false;
    bool hasSelectionAtRelease = false;
    bool highlightTracking = false;
    bool tektronixInput = false;
    char report[reportCapacity] = {};
    std::size_t reportLength = 0;
    std::vector<char> keys; // cursor keys and DEL bytes for the shell
    struct LastReport {
        bool set = false;
        std::uint8_t eventType = 0;
        std::int32_t buttonCode = 0;
        std::int32_t modifiers = 0;
        std::int64_t row = 0;
        std::int64_t column = 0;
        std::int64_t pixelX = -1;
        std::int64_t pixelY = -1;
    } last;
    char locator[locatorCapacity] = {};
    std::size_t locatorLength = 0;
    std::uint8_t hint = 0; // 2: show the drag hint

    std::string_view reportBytes() const { return {report, reportLength}; }
    std::string_view keyBytes() const { return {keys.data(), keys.size()}; }
};

PointerRoute routePointer(PointerLadder& ladder, Terminal& terminal, Selection::Session* selection,
                          const PointerFact& fact, const PointerPolicy& policy, Ticks now);

struct ScrollFact {
    double dx = 0;
    double dy = 0;
    bool precise = false; // a touchpad rather than wheel notches
    bool alternateScroll = false; // the preference that turns the wheel into cursor keys
    std::int64_t row = 0;
    std::int64_t column = 0;
    std::int64_t pixelX = -1;
    std::int64_t pixelY = -1;
    bool shift = false;
    bool alt = false;
    bool control = false;
};

struct ScrollRoute {
    static constexpr std::size_t capacity = 512;
    bool scrollsViewport = false;
    std::int32_t lines = 0; // for the viewport, positive up
    bool handled = false;
    char bytes[capacity] = {};
    std::size_t length = 0;

    std::string_view text() const { return {bytes, length}; }
};

// A printable key typed in Tektronix graphic input answers the crosshair with its character and the
// pointer's last place on the page, and ends graphic input; false when it is not graphic input's.
bool tektronixKeyReport(PointerLadder& ladder, Terminal& terminal, std::uint32_t codePoint);
ScrollRoute routeScroll(PointerLadder& ladder, Terminal& terminal, const ScrollFact& fact,
                        const Screen::ScrollTuning::Policy& tuning);

// Pointer lock: the release chord (Control+Super alone, 30 ticks) and the hints.
struct PointerLockKeyState {
    bool control = false;
    bool super = false;
    bool shift = false;
    bool alt = false;
    bool otherKey = false;
};

inline constexpr Ticks pointerLockChordTicks = 30;
inline constexpr Ticks hintLifeTicks = 180;

void notePointerLockGrab(PointerLadder& ladder, bool grab);
void notePointerLockChord(PointerLadder& ladder, const PointerLockKeyState& keys, Ticks now);
bool tickPointerLockChord(PointerLadder& ladder, const PointerLockKeyState& keys, Ticks now);
Ticks pointerLockChordTicksUntilDeadline(const PointerLadder& ladder, Ticks now);
std::uint8_t hintShowing(const PointerLadder& ladder, Ticks now);
Ticks hintExpiryTicks(const PointerLadder& ladder);

// What the hover pointer and a click should do at one moment.
struct PointerMoment {
    ModifierChord chord;
    bool reporting = false; // the child reports the mouse
    bool force = false;
};

struct PointerReportingState {
    bool reporting = false;
    bool selectChordHeld = false;
    bool blockSelectChordHeld = false;
    bool superAlone = false;
    std::uint8_t reserved = 0;
    bool linksOverride = false;
};

PointerReportingState pointerReportingState(const PointerMoment& moment, const PointerPolicy& policy);

// What the pointer hovers over, for its shape.
struct PointerShapeContext {
    bool forceDefault = false; // e.g. the pointer is hidden or outside the text
    bool overLink = false;
    bool dragging = false; // a drag of something other than a selection
    bool blockSelect = false; // the block-select chord is held
    bool selectionOverride = false; // the select chord overrides the program's reporting
    bool pastText = false; // beyond the written text of the row
    bool selecting = false;
};

// The hover shape; the terminal may be null.
PAL::MousePointerShape pointerShape(const Terminal* terminal, const PointerShapeContext& context);

// Where the view stays when output arrives.
bool isSnapPolicyConsulted(SelectionPresence presence, std::int64_t linesAdded);
// The new offset, or none when the view follows the output.
std::optional<std::int64_t> viewportAfterOutput(SelectionPresence presence, std::int64_t linesAdded, OutputSnapPolicy policy,
                                 std::int64_t maximum, std::int64_t offset);

} // namespace Halcyrune::Input
