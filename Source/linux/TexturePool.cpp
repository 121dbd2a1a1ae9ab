#include "linux/TexturePool.h"

#include <gtk/gtk.h>

#include "linux/App.h"

namespace Halcyrune::Linux {

std::unique_ptr<PixelVector> takePixels(std::mutex& mutex, PixelPool& pool)
{
    {
        std::lock_guard const lock(mutex);
        if (!pool.empty()) {
            std::unique_ptr<PixelVector> pixels = std::move(pool.back());
            pool.pop_back();
            return pixels;
        }
    }
    return std::make_unique<PixelVector>();
}

void givePixelsBack(std::mutex& mutex, PixelPool& pool, std::unique_ptr<PixelVector> pixels)
{
    if (!pixels)
        return;
    {
        std::lock_guard const lock(mutex);
        if (pool.size() < pixelPoolLimit) {
            pool.push_back(std::move(pixels));
            return;
        }
    }
    pixels.reset();
}

namespace {

// The toolkit drops the texture's bytes, possibly on another thread.
void releaseMemoryFrame(void* data)
{
    App& application = app();
    givePixelsBack(application.texturePoolMutex, application.texturePool,
        std::unique_ptr<PixelVector>(static_cast<PixelVector*>(data)));
}

} // namespace

GdkTexture* makeMemoryFrameTexture(std::unique_ptr<PixelVector> pixels, int width, int height)
{
    PixelVector* const vector = pixels.release();
    GBytes* const bytes = g_bytes_new_with_free_func(vector->data(), vector->size(), releaseMemoryFrame, vector);
    GdkTexture* const texture
        = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, static_cast<gsize>(width) * 4);
    g_bytes_unref(bytes);
    return texture;
}

} // namespace Halcyrune::Linux
