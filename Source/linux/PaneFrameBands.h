#pragma once

// A pane's frame as the cairo renderer takes it: horizontal bands of cairo's pixels (premultiplied,
// native-endian ARGB), each in a render node of its own. A band whose pixels are the same as in the frame
// shown before keeps its node, and the toolkit, finding the same node, repaints and sends to the display
// only the bands that changed. The toolkit would otherwise convert every pixel of a memory texture to
// cairo's format on every paint.
//
// A frame drawn in cairo's format is drawn by its bands from its own pixels, so a window holds one copy
// of its frame. Nodes the toolkit still holds keep drawing the frame they were made for: before rows of
// the frame are drawn over, the bands the live nodes draw there get a copy of their own, and a frame's
// pixels that leave the bands stay with the nodes that draw them. A frame of RGBA bytes (one with a
// rich-text layer composited into it) is copied into band images of cairo's format.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "linux/TexturePool.h"
#include "rendering/CairoPixels.h"

namespace Halcyrune::Linux {

// Rows per band: small enough that a key's echo repaints little, large enough that a full repaint is a
// few dozen nodes.
inline constexpr int paneFrameBandRows = 32;

using Rendering::premultiplyForCairo;

// For each band of a `width` × `height` frame, whether its pixels differ between `before` and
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

struct SharedBand; // the rows of a cairo frame one band's nodes draw

class PaneFrameBands {
public:
    PaneFrameBands() = default;
    ~PaneFrameBands();
    PaneFrameBands(PaneFrameBands const&) = delete;
    PaneFrameBands& operator=(PaneFrameBands const&) = delete;

    // Takes the frame's pixels, drawn with its top-left corner at `origin`, and gives back the frame it
    // replaces (null for the first), whose vector the caller may reuse.
    std::unique_ptr<PixelVector> show(std::unique_ptr<PixelVector> pixels, int width, int height,
        graphene_point_t origin, Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba);
    // Hands out the pixels of the frame shown, for the next frame to be drawn over in place; null when
    // there are none. The nodes stay until the next `show`. Rows of them are drawn over only after
    // `willDrawOver` named them.
    std::unique_ptr<PixelVector> takeShownPixels();
    // Rows of the lent pixels are about to be drawn over: the nodes that draw them keep what they show.
    // For the whole frame the lent vector gets other bytes, as a frame drawn whole needs none of the old.
    void willDrawOver(FrameRowSpan rows);
    // Takes back lent pixels no frame was drawn over.
    void giveBack(std::unique_ptr<PixelVector> pixels);
    // Shows a frame drawn over the pixels `takeShownPixels` handed out, which differs from the frame shown
    // only in `changed`: the other bands keep their nodes without being compared. Any other frame is
    // shown as `show` would, and the frame it replaces is given back.
    std::unique_ptr<PixelVector> showRedrawn(std::unique_ptr<PixelVector> pixels, int width, int height, graphene_point_t origin,
        FrameRowSpan changed, Rendering::FramePixelFormat format = Rendering::FramePixelFormat::rgba);
    // Makes every band's node anew from the kept pixels, so that the toolkit paints the whole frame again;
    // false when no frame is kept here.
    bool renewAll();
    // Drops the nodes and the spare band images, and hands back the kept frame.
    std::unique_ptr<PixelVector> clear();
    // Lets go of the band images and frames kept for the next frames: an idle pane keeps only the bands it
    // shows. Bands still drawn from a frame before the one shown are made anew from the frame shown, which
    // the toolkit must then paint: true when it must.
    bool dropSpares();
    std::size_t spareCount() const { return m_spares->count(); }
    // The frames' pixels held besides the one shown, by nodes or for reuse; for tests.
    std::size_t heldFrameCount() const;
    bool empty() const { return m_nodes.empty(); }
    std::vector<GskRenderNode*> const& nodes() const { return m_nodes; }

private:
    std::unique_ptr<PixelVector> m_pixels;
    int m_width = 0;
    int m_height = 0;
    graphene_point_t m_origin {};
    Rendering::FramePixelFormat m_format = Rendering::FramePixelFormat::rgba;
    std::vector<GskRenderNode*> m_nodes;
    std::shared_ptr<SpareBandImages> m_spares = std::make_shared<SpareBandImages>();
    PixelVector* m_lentVector = nullptr; // the shown pixels' vector while `takeShownPixels` lent it, whose
                                         // bytes a frame drawn whole swaps
    bool m_lentDrawnOver = false;        // it was, and holds other bytes than the shown frame's
    // Of a cairo frame: each band's rows the node shown draws (null for a band image), and every band
    // whose rows nodes may still draw, the frame's own or those of frames that left.
    std::vector<SharedBand*> m_bandRows;
    std::vector<SharedBand*> m_shared;
    std::vector<std::shared_ptr<PixelVector>> m_leftFrames; // pixels that left while nodes drew them

    void rebuild(PixelVector const& pixels, int width, int height, graphene_point_t origin,
        std::vector<bool> const& changed);
    GskRenderNode* sharedBandNode(PixelVector const& pixels, int width, int firstRow, int rows, graphene_point_t origin,
        std::size_t band);
    void forgetDeadBands();
    void copyBandsOver(FrameRowSpan rows);
    void keepFrameForNodes(PixelVector& pixels);
    std::size_t bandOf(int row) const;
    bool lent() const { return m_lentVector != nullptr; }
};

} // namespace Halcyrune::Linux
