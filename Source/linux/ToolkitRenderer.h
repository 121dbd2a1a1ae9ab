#pragma once

// The toolkit renderer our windows are drawn with. GTK composites a window with OpenGL by default;
// where OpenGL is a software rasterizer (a machine without a graphics driver, a virtual display) each
// frame is the whole window rasterized again on the processor, so that a caret step costs tens of
// milliseconds and an echo waits for the whole window. Its cairo renderer repaints only the bands of
// a pane that changed (PaneFrameBands.h): on such displays our windows use it. A renderer the user
// names in GSK_RENDERER is left alone.
//
// On a machine with no graphics device at all the toolkit's OpenGL can only be a software one, yet the
// toolkit still loads it when it opens the display (the rasterizer's compiler alone is a hundred
// megabytes to map and relocate): there its OpenGL is switched off while the toolkit starts.

#include <filesystem>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace Halcyrune::Linux {

// Whether an OpenGL renderer string names a rasterizer that runs on the processor.
bool isSoftwareGLRenderer(std::string_view rendererName);

// Makes cairo the renderer of the display's windows when the user chose none and the display's OpenGL
// draws on the processor; true when it did. Call before the first window is realized.
bool preferCairoOverSoftwareGL(GdkDisplay* display);

// Whether a device directory (/dev) holds no graphics device: no DRM node under dri/ and no NVIDIA
// device node.
bool lacksGraphicsDevice(std::filesystem::path const& devices);

// Before the toolkit starts: on a machine without a graphics device, when the user set no GDK_DEBUG and
// named no toolkit renderer but cairo, keeps the toolkit from loading OpenGL (GDK_DEBUG=gl-disable); true when it
// did. `releaseToolkitOpenGLHold` takes the setting back once the toolkit has read it, before any child
// is started, so that no program inherits it.
bool holdToolkitOpenGLWithoutGraphicsDevice();
void releaseToolkitOpenGLHold();

} // namespace Halcyrune::Linux
