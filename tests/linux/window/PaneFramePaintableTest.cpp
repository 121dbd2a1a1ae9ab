// How the paintable a pane's picture keeps draws its frame. Render nodes need the toolkit started, so
// these run with the window tests, without opening a window.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <vector>

#include "linux/PaneFramePaintable.h"

#include "WindowFixture.h"

#include "linux/SolidTexture.h"

namespace Halcyrune::Linux {
namespace {

// The texture node a snapshot of the paintable holds, with the bounds the whole drawing covers.
struct Drawn {
    GdkTexture* texture = nullptr;
    graphene_rect_t textureBounds {};
    graphene_rect_t bounds {};
    bool any = false;
};

void findTexture(GskRenderNode* node, Drawn& drawn)
{
    switch (gsk_render_node_get_node_type(node)) {
    case GSK_TEXTURE_NODE:
        drawn.texture = gsk_texture_node_get_texture(node);
        gsk_render_node_get_bounds(node, &drawn.textureBounds);
        return;
    case GSK_TRANSFORM_NODE:
        findTexture(gsk_transform_node_get_child(node), drawn);
        return;
    case GSK_CLIP_NODE:
        findTexture(gsk_clip_node_get_child(node), drawn);
        return;
    default:
        return;
    }
}

Drawn snapshotAt(GdkPaintable* paintable, double width, double height)
{
    Drawn drawn;
    GtkSnapshot* const snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* const node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return drawn;
    drawn.any = true;
    gsk_render_node_get_bounds(node, &drawn.bounds);
    findTexture(node, drawn);
    gsk_render_node_unref(node);
    return drawn;
}

using PaneFrameDrawing = WindowFixture;

TEST_F(PaneFrameDrawing, TheFrameIsPlacedClippedAndScaledToTheAreaAsked)
{
    GdkPaintable* const paintable = newPaneFramePaintable();
    EXPECT_FALSE(snapshotAt(paintable, 60, 30).any) << "a paintable without a frame draws nothing";
    GdkTexture* const texture = solidTexture(80, 40);
    // The texture reaches past the paintable's own 60 × 30: the overhang is clipped away.
    showPaneFrame(paintable, texture, {60, 30, GRAPHENE_RECT_INIT(4, 2, 80, 40)});
    g_object_unref(texture);

    Drawn const own = snapshotAt(paintable, 60, 30);
    ASSERT_EQ(own.texture, texture);
    EXPECT_FLOAT_EQ(own.textureBounds.origin.x, 4);
    EXPECT_FLOAT_EQ(own.textureBounds.origin.y, 2);
    EXPECT_FLOAT_EQ(own.bounds.size.width, 56);
    EXPECT_FLOAT_EQ(own.bounds.size.height, 28);

    // Asked to fill twice its size, as on a scaled-down picture, the clipped drawing doubles too.
    Drawn const doubled = snapshotAt(paintable, 120, 60);
    EXPECT_FLOAT_EQ(doubled.bounds.origin.x, 8);
    EXPECT_FLOAT_EQ(doubled.bounds.size.width, 112);
    EXPECT_FLOAT_EQ(doubled.bounds.size.height, 56);
    g_object_unref(paintable);
}

} // namespace
} // namespace Halcyrune::Linux
