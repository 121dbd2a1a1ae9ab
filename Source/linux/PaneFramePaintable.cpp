#include "linux/PaneFramePaintable.h"

#include <algorithm>

namespace Halcyrune::Linux {

namespace {

struct PaneFrame {
    GObject parent;
    GdkTexture* texture;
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
    if (!frame.texture)
        return;
    GtkSnapshot* const snapshot = GTK_SNAPSHOT(target);
    float const ownWidth = float(frame.placement.width);
    float const ownHeight = float(frame.placement.height);
    gtk_snapshot_save(snapshot);
    // The picture may be asked to fill a size other than the frame's own for a moment (a resize not
    // yet drawn): the frame is stretched to it, as any paintable would be.
    gtk_snapshot_scale(snapshot, float(width) / ownWidth, float(height) / ownHeight);
    graphene_rect_t const clip = GRAPHENE_RECT_INIT(0, 0, ownWidth, ownHeight);
    gtk_snapshot_push_clip(snapshot, &clip);
    gtk_snapshot_append_texture(snapshot, frame.texture, &frame.placement.bounds);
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
    // The type has no subclasses, so the instance's class is this one and its parent is GObject's.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->dispose(object);
}

void initPaneFrameClass(void* klass, void*)
{
    G_OBJECT_CLASS(klass)->dispose = disposePaneFrame;
}

void initPaneFrame(GTypeInstance* instance, void*)
{
    PaneFrame* const frame = reinterpret_cast<PaneFrame*>(instance);
    frame->texture = nullptr;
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

void showPaneFrame(GdkPaintable* paintable, GdkTexture* texture, PaneFramePlacement const& given)
{
    PaneFrame& frame = *asPaneFrame(paintable);
    PaneFramePlacement placement = given;
    placement.width = std::max(placement.width, 1);
    placement.height = std::max(placement.height, 1);
    bool const resized = placement.width != frame.placement.width || placement.height != frame.placement.height;
    g_set_object(&frame.texture, texture);
    frame.placement = placement;
    if (resized)
        gdk_paintable_invalidate_size(paintable);
    gdk_paintable_invalidate_contents(paintable);
}

GdkTexture* paneFrameTexture(GdkPaintable* paintable)
{
    return asPaneFrame(paintable)->texture;
}

} // namespace Halcyrune::Linux
