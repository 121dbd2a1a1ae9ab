#pragma once

// The pointer lock: while the program in the focused pane of the active window holds mode 7403, the
// pointer is captured and hidden and its motion reaches the program as relative motion. On Wayland the
// compositor locks it (pointer constraints) and reports motion (relative pointer); on X11 the cursor is
// hidden and the pointer warped back to the picture's centre after each move. Holding Control+Super
// alone for half a second releases it, and the program cannot take it again until the user clicks in the
// pane. Main thread only; the toolkit's headers stay in the .cpp files.

#include <cstdint>
#include <string>
#include <utility>

#include "media/KittyKeyboard.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDisplay GdkDisplay;
typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;
struct zwp_locked_pointer_v1;
struct zwp_relative_pointer_v1;
struct zwp_pointer_constraints_v1;
struct zwp_relative_pointer_manager_v1;

namespace Halcyrune::Linux {

struct LinuxPane;

enum class PointerLockBackend : std::uint8_t { none = 0, x11 = 1, wayland = 2 };

// The display side of the lock, one per process.
struct PointerLockOS {
    PointerLockBackend backend = PointerLockBackend::none;
    // X11: where the pointer was, in root coordinates, before the lock; it goes back there on release.
    std::int32_t savedRootX = 0;
    std::int32_t savedRootY = 0;
    // X11: the centre last warped to, in the coordinates of the window's surface; -1 until a warp.
    std::int32_t warpX = -1;
    std::int32_t warpY = -1;
    zwp_locked_pointer_v1* lockedPointer = nullptr;
    zwp_relative_pointer_v1* relativePointer = nullptr;
    // Wayland: motion in device pixels since it was last taken.
    double deltaX = 0;
    double deltaY = 0;
    double scale = 1.0; // the widget's scale at engagement
    void (*wake)() = nullptr; // after each relative motion
};

// The compositor's globals the Wayland lock needs; either may be missing.
struct PointerLockWaylandGlobals {
    zwp_pointer_constraints_v1* constraints = nullptr;
    zwp_relative_pointer_manager_v1* relativePointerManager = nullptr;
};

struct PointerDelta {
    double x = 0;
    double y = 0;
};

// Binds the two globals of a Wayland display (nothing on any other display).
PointerLockWaylandGlobals bindPointerLockWaylandGlobals(GdkDisplay* display);
// Locks the pointer over the widget; false, with the reason in `refusal` when given, when it cannot.
bool pointerLockEngage(GtkWidget* widget, PointerLockWaylandGlobals const* globals, void (*wake)(),
                       PointerLockOS& os, std::string* refusal = nullptr);
// Undoes an engagement over the widget's window and resets the state; the widget gets its default
// cursor back.
void pointerLockRelease(GtkWidget* widget, PointerLockOS& os);
// X11: the motion since the last warp for a pointer at (x, y) of the widget, scaled to device pixels,
// and the pointer warped back to the centre. (0, 0) without an X11 lock; (-1, -1) only warps.
PointerDelta pointerLockX11Recentre(GtkWidget* widget, PointerLockOS& os, double x, double y);
// Wayland: the motion gathered since the last call; (0, 0) without a Wayland lock.
PointerDelta takeWaylandPointerLockDelta(PointerLockOS& os);
// Whether HALCYRUNE_POINTER_LOCK_TRACE asks for the lock's trace lines on standard error.
bool pointerLockTracing();

// The verdict for the active pane and its application (Window.h's updatePointerLock), and the
// engagement or release it asks for.
void applyPointerLock(bool hold);
// Every key press and release of the window: the release chord.
void notePointerLockChordFromKeyEvent(unsigned keyval, unsigned state, Keys::KeyEventType type);
int onPointerLockChordTick(void* user);
// The window's "notify::is-active".
void onPointerLockWindowActiveNotify(GObject* window, GParamSpec* property, void* user);
// The wake of a Wayland lock: asks for a frame, whose tick takes the motion.
void wakePointerLockFrame();
// The frame tick's part: the motion a Wayland lock gathered goes to the locking pane; an X11 lock engaged
// before its picture was laid out puts the pointer on the picture's centre.
void pointerLockFrameTick();
// Pointer motion over a picture: under an X11 lock it goes to the locking pane as relative motion and
// true is returned; nothing else is then done with it.
// (x, y) is a point of `over`, the picture the motion was seen over.
bool takeX11PointerLockMotion(GtkWidget* over, double x, double y, unsigned state);

} // namespace Halcyrune::Linux
