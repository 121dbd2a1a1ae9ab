#pragma once

// The toolkit renderer our windows are drawn with. GTK composites a window with OpenGL by default;
// where OpenGL is a software rasterizer (a machine without a graphics driver, a virtual display) each
// frame is the whole window rasterized again on the processor, so that a caret step costs tens of
// milliseconds and an echo waits for the whole window. Its cairo renderer repaints only the bands of
// a pane that changed (PaneFrameBands.h): on such displays our windows use it. A renderer the user
// names in GSK_RENDERER is left alone.

#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace Halcyrune::Linux {

// Whether an OpenGL renderer string names a rasterizer that runs on the processor.
bool isSoftwareGLRenderer(std::string_view rendererName);

// Makes cairo the renderer of the display's windows when the user chose none and the display's OpenGL
// draws on the processor; true when it did. Call before the first window is realized.
bool preferCairoOverSoftwareGL(GdkDisplay* display);

} // namespace Halcyrune::Linux
