#pragma once

// The paintable a pane's picture shows for the whole life of the pane. Each frame swaps the texture it
// draws and invalidates only its contents, so the toolkit repaints the picture without laying the
// window out again; its size changes, and the picture is measured again, only when the pane's
// presented size does.

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>

#include "linux/PaneFrameBands.h"
#include "linux/TexturePool.h"

namespace Halcyrune::Linux {

// Where a frame's texture goes inside the paintable: `width` × `height` is the paintable's own size
// (the pane's presented size), everything outside it is clipped, and the texture fills `bounds`.
// `pixelsPerUnit` is the window's scale: frames shown as pixels are drawn at that many of their pixels
// to a unit of the picture, whatever size the picture has.
struct PaneFramePlacement {
    int width = 1;
    int height = 1;
    graphene_rect_t bounds {};
    int pixelsPerUnit = 1;
};

// A new paintable with no frame yet (it draws nothing); the caller owns the reference.
GdkPaintable* newPaneFramePaintable();

bool isPaneFramePaintable(GdkPaintable* paintable);

// Shows `texture` (a new reference is taken) at `placement` from the next paint on.
void showPaneFrame(GdkPaintable* paintable, GdkTexture* texture, PaneFramePlacement const& placement);

// Shows a frame's own pixels (`width` × `height`, RGBA bytes with straight alpha or cairo's words) at
// `placement`, whose bounds must be the frame's size: drawn as cairo bands (PaneFrameBands.h) for the
// cairo renderer. The paintable keeps the pixels to find the next frame's changes and gives back the
// frame they replace, null for the first.
std::unique_ptr<PixelVector> showPaneFramePixels(GdkPaintable* paintable, std::unique_ptr<PixelVector> pixels,
    int width, int height, PaneFramePlacement const& placement,
    Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba);

// The pixels of the frame the paintable shows as bands, lent for the next frame to be drawn over in
// place; null when it shows none.
std::unique_ptr<PixelVector> takeShownPaneFramePixels(GdkPaintable* paintable);

// Rows of the lent pixels are about to be drawn over (PaneFrameBands::willDrawOver).
void paneFramePixelsWillChange(GdkPaintable* paintable, FrameRowSpan rows);

// Lent pixels no frame was drawn into go back to the paintable.
void giveBackPaneFramePixels(GdkPaintable* paintable, std::unique_ptr<PixelVector> pixels);

// As `showPaneFramePixels`, for a frame drawn over the lent pixels that changed only in `changed` rows.
std::unique_ptr<PixelVector> showRedrawnPaneFramePixels(GdkPaintable* paintable, std::unique_ptr<PixelVector> pixels,
    int width, int height, PaneFramePlacement const& placement, FrameRowSpan changed,
    Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba);

// Paints the shown bands again whole at the next paint, as new nodes; false when it shows no bands.
bool repaintPaneFrameWhole(GdkPaintable* paintable);

// Lets go of the band images and frames kept for the frames to come (PaneFrameBands.h); bands still
// drawn from an earlier frame are made anew and painted.
void dropPaneFrameSpares(GdkPaintable* paintable);

// The bands the paintable draws, none while it shows a texture; for tests.
std::size_t paneFrameBandCount(GdkPaintable* paintable);

// The paintable's current frame texture, or null before the first or while it shows pixels; for tests.
GdkTexture* paneFrameTexture(GdkPaintable* paintable);

} // namespace Halcyrune::Linux
