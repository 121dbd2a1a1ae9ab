#pragma once

// A pane's frame as the cairo renderer takes it: horizontal bands of cairo image surfaces
// (premultiplied, native-endian ARGB), each in a render node of its own. A band whose pixels are the
// same as in the frame shown before keeps its node, and the toolkit, finding the same node, repaints
// and sends to the display only the bands that changed. The toolkit would otherwise convert every
// pixel of a memory texture to cairo's format on every paint.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "linux/TexturePool.h"

namespace Halcyrune::Linux {

// Rows per band: small enough that a key's echo repaints little, large enough that a full repaint is a
// few dozen nodes.
inline constexpr int paneFrameBandRows = 32;

// `count` pixels of 8-bit R, G, B, A in byte order with straight alpha, as cairo's premultiplied ARGB
// words; rounded as the toolkit's own conversion rounds, so the picture is the same either way.
void premultiplyForCairo(std::uint8_t const* rgba, std::uint32_t* argb, std::size_t count);

// For each band of a `width` × `height` RGBA frame, whether its pixels differ between `before` and
// `after`; every band when `before` is of another size.
std::vector<bool> changedBands(PixelVector const& before, int beforeWidth, int beforeHeight, PixelVector const& after,
    int width, int height);

// Band images whose recordings the toolkit has let go of, kept for the next bands of their size: in a
// flood every band is drawn anew each frame, and a new image is new pages, each a fault to the system,
// while a freed one may go back to it.
// An image comes back when the last recording that shows it goes, which may be after the bands that made
// it; the toolkit's cairo renderer lets go of them on the main thread.
class SpareBandImages {
public:
    SpareBandImages() = default;
    ~SpareBandImages();
    SpareBandImages(SpareBandImages const&) = delete;
    SpareBandImages& operator=(SpareBandImages const&) = delete;

    // A spare image of `width` × `rows` pixels, or null; spares of another width are let go first.
    cairo_surface_t* take(int width, int rows);
    // Keeps the image while there is room and it is of the width drawn now; destroys it otherwise.
    void keep(cairo_surface_t* image);
    // At most a frame's bands are kept.
    void setLimit(std::size_t bands) { m_limit = bands; }
    // Destroys every spare.
    void drop();
    std::size_t count() const { return m_images.size(); }

private:
    int m_width = 0;
    std::size_t m_limit = 0;
    std::vector<cairo_surface_t*> m_images;
};

// Pixel rows [first, end) of a frame.
struct FrameRowSpan {
    int first = 0;
    int end = 0;
};

class PaneFrameBands {
public:
    PaneFrameBands() = default;
    ~PaneFrameBands();
    PaneFrameBands(PaneFrameBands const&) = delete;
    PaneFrameBands& operator=(PaneFrameBands const&) = delete;

    // Takes the frame's RGBA pixels, drawn with its top-left corner at `origin`, and gives back the
    // frame it replaces (null for the first), whose vector the caller may reuse.
    std::unique_ptr<PixelVector> show(std::unique_ptr<PixelVector> pixels, int width, int height,
        graphene_point_t origin);
    // Hands out the pixels of the frame shown, for the next frame to be drawn over in place; null when
    // there are none. The nodes stay until the next `show`.
    std::unique_ptr<PixelVector> takeShownPixels();
    // Shows a frame drawn over the pixels `takeShownPixels` handed out, which differs from the frame shown
    // only in `changed`: the other bands keep their nodes without being compared. Any other frame is
    // shown as `show` would, and the frame it replaces is given back.
    std::unique_ptr<PixelVector> showRedrawn(std::unique_ptr<PixelVector> pixels, int width, int height, graphene_point_t origin,
        FrameRowSpan changed);
    // Makes every band's node anew from the kept pixels, so that the toolkit paints the whole frame again;
    // false when no frame is kept here.
    bool renewAll();
    // Drops the nodes and the spare band images, and hands back the kept frame.
    std::unique_ptr<PixelVector> clear();
    // Lets go of the band images kept for the next frames: an idle pane keeps only the bands it shows.
    void dropSpares() { m_spares->drop(); }
    std::size_t spareCount() const { return m_spares->count(); }
    bool empty() const { return m_nodes.empty(); }
    std::vector<GskRenderNode*> const& nodes() const { return m_nodes; }

private:
    std::unique_ptr<PixelVector> m_pixels;
    int m_width = 0;
    int m_height = 0;
    graphene_point_t m_origin {};
    std::vector<GskRenderNode*> m_nodes;
    std::shared_ptr<SpareBandImages> m_spares = std::make_shared<SpareBandImages>();
    bool m_lent = false; // the shown pixels are out with `takeShownPixels`

    void rebuild(PixelVector const& pixels, int width, int height, graphene_point_t origin,
        std::vector<bool> const& changed);
};

} // namespace Halcyrune::Linux
