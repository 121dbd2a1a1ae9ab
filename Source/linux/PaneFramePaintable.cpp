#include "linux/PaneFramePaintable.h"

#include <algorithm>

#include "linux/PaneFrameBands.h"

namespace Halcyrune::Linux {

namespace {

struct PaneFrame {
    GObject parent;
    GdkTexture* texture;
    PaneFrameBands* bands; // drawn instead of the texture while it holds any
    PaneFramePlacement placement;
};

struct PaneFrameClass {
    GObjectClass parent;
};

GType paneFrameType();

PaneFrame* asPaneFrame(GdkPaintable* paintable)
{
    return reinterpret_cast<PaneFrame*>(paintable);
}

void snapshotPaneFrame(GdkPaintable* paintable, GdkSnapshot* target, double width, double height)
{
    PaneFrame const& frame = *asPaneFrame(paintable);
    bool const banded = !frame.bands->empty();
    if (!frame.texture && !banded)
        return;
    GtkSnapshot* const snapshot = GTK_SNAPSHOT(target);
    gtk_snapshot_save(snapshot);
    if (banded) {
        // Pixels for the cairo renderer are never stretched: a scaled cairo paint takes pixman's slow
        // filtered path, near a second for a large window on a busy machine, and the picture may differ
        // from the frame's size for a frame or two (the first paint, before the picture had a size; a
        // resize not yet drawn), after which a frame of the new size follows. Meanwhile the frame shows
        // at its own pixels, cut to the picture.
        float const perUnit = float(std::max(frame.placement.pixelsPerUnit, 1));
        gtk_snapshot_scale(snapshot, 1.0f / perUnit, 1.0f / perUnit);
        graphene_rect_t const clip = GRAPHENE_RECT_INIT(0, 0, float(width) * perUnit, float(height) * perUnit);
        gtk_snapshot_push_clip(snapshot, &clip);
        for (GskRenderNode* const band : frame.bands->nodes())
            gtk_snapshot_append_node(snapshot, band);
    } else {
        float const ownWidth = float(frame.placement.width);
        float const ownHeight = float(frame.placement.height);
        // The picture may be asked to fill a size other than the frame's own for a moment (a resize not
        // yet drawn): the frame is stretched to it, as any paintable would be.
        gtk_snapshot_scale(snapshot, float(width) / ownWidth, float(height) / ownHeight);
        graphene_rect_t const clip = GRAPHENE_RECT_INIT(0, 0, ownWidth, ownHeight);
        gtk_snapshot_push_clip(snapshot, &clip);
        gtk_snapshot_append_texture(snapshot, frame.texture, &frame.placement.bounds);
    }
    gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
}

int intrinsicWidth(GdkPaintable* paintable)
{
    return asPaneFrame(paintable)->placement.width;
}

int intrinsicHeight(GdkPaintable* paintable)
{
    return asPaneFrame(paintable)->placement.height;
}

// Neither static contents nor a static size: the picture listens for both invalidations.
GdkPaintableFlags paneFrameFlags(GdkPaintable*)
{
    return GdkPaintableFlags(0);
}

void initPaintableInterface(void* data, void*)
{
    GdkPaintableInterface* const iface = static_cast<GdkPaintableInterface*>(data);
    iface->snapshot = snapshotPaneFrame;
    iface->get_flags = paneFrameFlags;
    iface->get_intrinsic_width = intrinsicWidth;
    iface->get_intrinsic_height = intrinsicHeight;
}

void disposePaneFrame(GObject* object)
{
    PaneFrame* const frame = reinterpret_cast<PaneFrame*>(object);
    g_clear_object(&frame->texture);
    frame->bands->clear();
    // The type has no subclasses, so the instance's class is this one and its parent is GObject's.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->dispose(object);
}

void finalizePaneFrame(GObject* object)
{
    delete reinterpret_cast<PaneFrame*>(object)->bands;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void initPaneFrameClass(void* klass, void*)
{
    G_OBJECT_CLASS(klass)->dispose = disposePaneFrame;
    G_OBJECT_CLASS(klass)->finalize = finalizePaneFrame;
}

void initPaneFrame(GTypeInstance* instance, void*)
{
    PaneFrame* const frame = reinterpret_cast<PaneFrame*>(instance);
    frame->texture = nullptr;
    frame->bands = new PaneFrameBands;
    frame->placement = PaneFramePlacement {};
}

GType registerPaneFrameType()
{
    GTypeInfo const info {
        sizeof(PaneFrameClass), nullptr, nullptr, initPaneFrameClass, nullptr, nullptr, sizeof(PaneFrame), 0,
        initPaneFrame, nullptr,
    };
    GType const type = g_type_register_static(G_TYPE_OBJECT, "HalcyrunePaneFrame", &info, GTypeFlags(0));
    GInterfaceInfo const paintable {initPaintableInterface, nullptr, nullptr};
    g_type_add_interface_static(type, GDK_TYPE_PAINTABLE, &paintable);
    return type;
}

GType paneFrameType()
{
    // Registered once per process by GLib's own rules; the function-local static only remembers the id.
    static GType const type = registerPaneFrameType();
    return type;
}

} // namespace

GdkPaintable* newPaneFramePaintable()
{
    return GDK_PAINTABLE(g_object_new(paneFrameType(), nullptr));
}

bool isPaneFramePaintable(GdkPaintable* paintable)
{
    return paintable && G_TYPE_CHECK_INSTANCE_TYPE(paintable, paneFrameType());
}

namespace {

void place(GdkPaintable* paintable, PaneFramePlacement const& given)
{
    PaneFrame& frame = *asPaneFrame(paintable);
    PaneFramePlacement placement = given;
    placement.width = std::max(placement.width, 1);
    placement.height = std::max(placement.height, 1);
    bool const resized = placement.width != frame.placement.width || placement.height != frame.placement.height;
    frame.placement = placement;
    if (resized)
        gdk_paintable_invalidate_size(paintable);
    gdk_paintable_invalidate_contents(paintable);
}

} // namespace

void showPaneFrame(GdkPaintable* paintable, GdkTexture* texture, PaneFramePlacement const& placement)
{
    PaneFrame& frame = *asPaneFrame(paintable);
    g_set_object(&frame.texture, texture);
    frame.bands->clear();
    place(paintable, placement);
}

std::unique_ptr<PixelVector> showPaneFramePixels(GdkPaintable* paintable, std::unique_ptr<PixelVector> pixels,
    int width, int height, PaneFramePlacement const& placement, Rendering::FramePixelFormat format)
{
    PaneFrame& frame = *asPaneFrame(paintable);
    g_clear_object(&frame.texture);
    std::unique_ptr<PixelVector> replaced
        = frame.bands->show(std::move(pixels), width, height, placement.bounds.origin, format);
    place(paintable, placement);
    return replaced;
}

std::unique_ptr<PixelVector> takeShownPaneFramePixels(GdkPaintable* paintable)
{
    if (!isPaneFramePaintable(paintable))
        return nullptr;
    return asPaneFrame(paintable)->bands->takeShownPixels();
}

void paneFramePixelsWillChange(GdkPaintable* paintable, FrameRowSpan rows)
{
    if (isPaneFramePaintable(paintable))
        asPaneFrame(paintable)->bands->willDrawOver(rows);
}

void giveBackPaneFramePixels(GdkPaintable* paintable, std::unique_ptr<PixelVector> pixels)
{
    if (isPaneFramePaintable(paintable))
        asPaneFrame(paintable)->bands->giveBack(std::move(pixels));
}

std::unique_ptr<PixelVector> showRedrawnPaneFramePixels(GdkPaintable* paintable, std::unique_ptr<PixelVector> pixels,
    int width, int height, PaneFramePlacement const& placement, FrameRowSpan changed, Rendering::FramePixelFormat format)
{
    PaneFrame& frame = *asPaneFrame(paintable);
    g_clear_object(&frame.texture);
    std::unique_ptr<PixelVector> replaced
        = frame.bands->showRedrawn(std::move(pixels), width, height, placement.bounds.origin, changed, format);
    place(paintable, placement);
    return replaced;
}

bool repaintPaneFrameWhole(GdkPaintable* paintable)
{
    if (!isPaneFramePaintable(paintable) || !asPaneFrame(paintable)->bands->renewAll())
        return false;
    gdk_paintable_invalidate_contents(paintable);
    return true;
}

void dropPaneFrameSpares(GdkPaintable* paintable)
{
    if (isPaneFramePaintable(paintable) && asPaneFrame(paintable)->bands->dropSpares())
        gdk_paintable_invalidate_contents(paintable);
}

std::size_t paneFrameBandCount(GdkPaintable* paintable)
{
    return asPaneFrame(paintable)->bands->nodes().size();
}

GdkTexture* paneFrameTexture(GdkPaintable* paintable)
{
    return asPaneFrame(paintable)->texture;
}

} // namespace Halcyrune::Linux
