#pragma once

// The textures that carry a pane's frame to the toolkit: a memory texture over the frame's pixels, or,
// with a toolkit that imports them, a dma-buf texture over the image the graphics renderer exported.
// Each owns what it wraps and gives it back when the toolkit lets go of it, on whichever thread that
// happens.

#include <gtk/gtk.h>

#include <memory>

#include "linux/TexturePool.h"
#include "gpu/VulkanRenderer.h"
#include "rendering/CairoPixels.h"

namespace Halcyrune::Linux {

// A texture over the frame's rows (width × 4 bytes each: RGBA8 with straight alpha, or cairo's words).
// The texture takes the vector; when it is released the vector returns to the application's pool.
GdkTexture* makeMemoryFrameTexture(std::unique_ptr<PixelVector> pixels, int width, int height,
    Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba);

#if GTK_CHECK_VERSION(4, 14, 0)
// A texture over an exported frame's dma-buf (8-bit R, G, B, A in byte order, linear, straight alpha).
// It takes the descriptor and frees the frame's export slot once the compositor lets go. Null when the
// toolkit refuses the import: the refusal is logged, the descriptor closed, the slot freed, and exports
// stop for the rest of the run.
GdkTexture* makeExportedFrameTexture(GdkDisplay* display, VulkanRenderer::ExportedFrame const& frame);
#endif

} // namespace Halcyrune::Linux
