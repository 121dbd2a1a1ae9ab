#pragma once

// The window as it draws itself, read back through the toolkit's own renderer.

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "WindowFixture.h"

namespace Halcyrune::Linux {

// The window as it draws itself: premultiplied BGRA rows; empty when it has nothing to draw yet.
struct WindowPixels {
    std::vector<guchar> bytes;
    int width = 0;
    int height = 0;
    // The window draws its frame around its widgets: they sit this far in from the drawing's corner.
    double frameX = 0;
    double frameY = 0;

    // One pixel of the drawing as 0xAARRGGBB.
    std::uint32_t pixel(int column, int row) const
    {
        guchar const* const p = &bytes[std::size_t(row * width * 4 + column * 4)];
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }

    // One pixel as 0xAARRGGBB at a point of `widget`; 0 outside the drawing.
    std::uint32_t at(GtkWidget* widget, double x, double y) const
    {
        graphene_point_t const inWidget = GRAPHENE_POINT_INIT(float(x), float(y));
        graphene_point_t inWindow;
        if (!gtk_widget_compute_point(widget, app().window, &inWidget, &inWindow))
            return 0;
        int const column = int(inWindow.x + frameX);
        int const row = int(inWindow.y + frameY);
        if (column < 0 || row < 0 || column >= width || row >= height)
            return 0;
        return pixel(column, row);
    }
};

inline WindowPixels renderWindow()
{
    WindowPixels pixels;
    GtkWidget* const window = app().window;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &pixels.frameX, &pixels.frameY);
    int const width = gtk_widget_get_width(window) + int(2 * pixels.frameX);
    int const height = gtk_widget_get_height(window) + int(2 * pixels.frameY);
    GdkPaintable* const paintable = gtk_widget_paintable_new(window);
    GtkSnapshot* const snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* const node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node)
        return pixels;
    graphene_rect_t const viewport = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    GdkTexture* const texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &viewport);
    gsk_render_node_unref(node);
    pixels.width = gdk_texture_get_width(texture);
    pixels.height = gdk_texture_get_height(texture);
    pixels.bytes.resize(std::size_t(pixels.width * pixels.height * 4));
    gdk_texture_download(texture, pixels.bytes.data(), std::size_t(pixels.width * 4));
    g_object_unref(texture);
    return pixels;
}

} // namespace Halcyrune::Linux
