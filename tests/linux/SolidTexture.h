#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

namespace Halcyrune::Linux {

// A white texture of the given size, as a frame the tests hand to a pane's picture.
inline GdkTexture* solidTexture(int width, int height)
{
    std::vector<guint8> pixels(std::size_t(width * height * 4), 0xff);
    GBytes* const bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* const texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, gsize(width) * 4);
    g_bytes_unref(bytes);
    return texture;
}

} // namespace Halcyrune::Linux
