#pragma once

// The pointer over a pane: presses, releases, motion, leaving and scrolling become pointer and scroll
// facts for the pane's session, which decides between mouse reports, selection and scrolling. Plain
// clicks on links, the middle-button paste and the hover pointer shape are handled here first. Main
// thread only; GTK's headers stay in the .cpp files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gpu/RasterContext.h"
#include "runtime/PointerRouting.h"

typedef struct _GtkGestureClick GtkGestureClick;
typedef struct _GtkGesture GtkGesture;
typedef struct _GtkEventControllerMotion GtkEventControllerMotion;
typedef struct _GtkEventControllerScroll GtkEventControllerScroll;
typedef struct _GtkDropTarget GtkDropTarget;
typedef struct _GdkDrop GdkDrop;
typedef struct _GValue GValue;

namespace Halcyrune::Linux {

struct LinuxPane;

// GDK's button numbers 1, 2, 3 and 8 to 11; every other (the scroll buttons among them) is `other`,
// which nothing reports.
Input::PointerButton pointerButtonForGdk(unsigned gdkButton);

// Modifier flags and held buttons of a GDK modifier state.
struct PointerModifiers {
    bool shift = false;
    bool alt = false;
    bool control = false;
    bool super = false;
};
PointerModifiers pointerModifiers(unsigned state);
// The locator's button mask: 4 for the first button, 2 the second, 1 the third.
std::int64_t heldButtonMask(unsigned state);

// How the last frame was placed in the picture, and the toolkit's scale.
struct FramePlacement {
    double deviceScale = 1;
    float presentScale = 1;
    float offsetX = 0;
    float offsetY = 0;
};
struct DevicePoint {
    float x = 0;
    float y = 0;
};
// A point of the picture (logical pixels) in the frame's device pixels.
DevicePoint framePointAt(FramePlacement const& placement, double x, double y);

struct CellPosition {
    std::int32_t row = 0;
    std::int32_t column = 0;
};
// What a frame point is mapped with: whole-pixel cell sizes, the terminal's size (0 rows: no terminal)
// and the renderer's column of an x in a row, which follows proportional rows.
struct CellMapping {
    int cellWidth = 8;
    int cellHeight = 16;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::function<std::int32_t(std::int32_t row, double x)> columnAt;
};
CellPosition cellForFramePoint(DevicePoint point, CellMapping const& mapping);

// The column and the position in cells of a frame x in a row, as the renderer in use lays the row out.
std::int32_t columnAt(std::int32_t row, double x);
double xInCellsAt(std::int32_t row, double x);

// The cell of the active pane under a point of its picture.
CellPosition cellAtPoint(double x, double y);
// The 1-based pixel of the text area under the point, limited to what programs are told of its size.
struct PixelPosition {
    std::int64_t x = 1;
    std::int64_t y = 1;
};
PixelPosition devicePixelAtPoint(double x, double y);

// A pointer fact as the pane's session takes it.
struct PointerEvent {
    Input::PointerFact::Kind kind = Input::PointerFact::Kind::press;
    Input::PointerButton button = Input::PointerButton::left;
    CellPosition cell;
    std::optional<PixelPosition> pixel; // only when the program asked for pixels
    double columnPosition = 0;
    unsigned state = 0;
    int pressCount = 1;
    std::int64_t viewOffset = 0;
};
Input::PointerFact pointerFactFor(PointerEvent const& event);

// Builds the fact for the point and routes it to the pane's session; true when the session took it.
bool forwardPointerFact(LinuxPane& pane, Input::PointerFact::Kind kind, Input::PointerButton button, double x,
                        double y, unsigned state, int pressCount);

// Makes the pane the focused one of its tab, as a pointer touching it does.
void focusPaneFromEvent(LinuxPane* pane);
// Sets the active picture's pointer shape for the point, and shows the link under it hovered when it
// is active (with the link modifier held, or a declared link that opens on a click).
void updateHoverCursor(double x, double y, unsigned state);
// Control going down or up over a still pointer: a detected link under it opens on a click only while
// Control is held, so the pointer's shape follows the key. Any other key changes nothing.
void updateHoverCursorForControl(unsigned keyval, unsigned state, bool pressed);
// Shows the link hovered over its span in the frames of its terminal (nothing for an empty hover) and
// repaints when that changes.
void showLinkHover(RasterContext::LinkHover const& hover);

// The controllers' handlers; the pane is the user data.
void onMousePressed(GtkGestureClick* gesture, int pressCount, double x, double y, void* pane);
void onMouseReleased(GtkGestureClick* gesture, int pressCount, double x, double y, void* pane);
void onMouseEnter(GtkEventControllerMotion* controller, double x, double y, void* pane);
void onMouseMotion(GtkEventControllerMotion* controller, double x, double y, void* pane);
void onMouseLeave(GtkEventControllerMotion* controller, void* pane);
bool onMouseScroll(GtkEventControllerScroll* controller, double dx, double dy, void* pane);

// Dropped files: their paths, shell-quoted and each followed by a space, go to the pane they landed on.
std::string assembleDroppedPaths(std::vector<std::string> const& paths);
bool onFileDrop(GtkDropTarget* target, GValue const* value, double x, double y, void* pane);
// A program that takes drops itself gets them instead of its files' paths.
bool onFileDropAccept(GtkDropTarget* target, GdkDrop* drop, void* pane);
// Drops into a program that registered as a drop target: the drag, the program's answers and its
// reads (FileDrop.cpp). The file drop takes only what the program does not.
void attachProgramDropTarget(LinuxPane& pane);
// Drags out of a pane whose program enabled them carry the program's offer (FileDrop.cpp). The drag
// shares the click's presses, which the click claims when the pane takes them.
void attachProgramDragSource(LinuxPane& pane, GtkGesture* click);
// Takes the program's queued drag-and-drop commands and acts on them (the drag-and-drop bit).
void serviceProgramDrops(LinuxPane& pane);

// Gives the pane's picture its click, motion, scroll and drop controllers.
void attachPointerControllers(LinuxPane& pane);

} // namespace Halcyrune::Linux
