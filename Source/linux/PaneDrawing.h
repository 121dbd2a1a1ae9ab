#pragma once

// Drawing one pane for one frame and handing the picture to the toolkit: the presented cursor and the
// timers that keep it, the caret and the hint toast moving; the palette and hint chrome; the frame itself,
// by the graphics renderer or, when that cannot draw, the processor; and its texture in the pane's
// picture. Main thread only.

#include <future>
#include <optional>

#include "linux/LoopHooks.h"
#include "runtime/TerminalSession.h"

typedef struct _GtkWidget GtkWidget;

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;
struct VulkanRenderer;

// Draws the pane into `picture` (a GtkPicture). `scope` is the caller's hold of the pane's model, or null
// to take one here; the graphics renderer gives it back as soon as it has read the terminal. A pane
// without a terminal, or a frame that cannot be drawn, leaves the picture as it was.
void renderPaneInto(LinuxPane& pane, GtkWidget* picture, ModelScope* scope);

// The one-shot that brings the frame in which a held or lingering cursor settles, replacing the pane's
// armed one; none while nothing is held. The callback finds the pane through its token, so a pane closed
// in the meantime is not reached.
void armCursorPresentationTimer(LinuxPane& pane, double now);

// Where the input method is told the caret is after a frame of the active pane: the cell at the row and
// column of the pane's grid, in the coordinates of the window, the input method's client widget.
struct InputMethodCaret {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
InputMethodCaret inputMethodCaretArea(LinuxPane const& pane, GtkWidget* picture, int row, int column);

// The warning of the one-way switch to the processor.
inline constexpr char const* vulkanDemotionWarning = "Vulkan render failed; demoting to the CPU raster for this run";
// GLib's log domain of the front end's warnings.
inline constexpr char const* frontEndLogDomain = "halcyrune-linux";

// Makes the graphics renderer and brings its device up, with the grid, image and overlay pipelines, on a
// thread of its own: lavapipe spends hundreds of milliseconds there, which the window's first frames need
// not wait for. The processor draws until the device is up (or has failed); then the main loop settles
// the renderer, and the next frame is drawn with it. HALCYRUNE_RENDERER (RendererChoice.h) may keep the
// processor drawing: asked for, or where the only device draws on the processor.
void beginRenderer(App& application);
// Waits for the device begun by `beginRenderer`, then sets the renderer over the glyph rasterizer in force;
// `App::vulkanReady` says whether it came up. Later font changes reach it through the application's hooks.
// Later calls do nothing.
void settleRenderer(App& application);
// Whether no device is waiting to be opened or being opened: the renderer begun has been settled, or
// none is to be.
bool rendererSettled(App const& application);

} // namespace Halcyrune::Linux
