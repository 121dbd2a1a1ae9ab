/*
 * Hands out and takes back pixel vectors through a mutex-guarded pool, allocating and freeing them
 * outside the lock so that other threads wait only for a pointer to move.
 */
#include "linux/TexturePool.h"

namespace Halcyrune::Linux {

std::unique_ptr<PixelVector> takePixels(std::mutex& mutex, PixelPool& pool)
{
    {
        std::lock_guard const lock(mutex);
        if (!pool.empty()) {
            // A recycled vector keeps its old size and bytes.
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

void dropSparePixels(std::mutex& mutex, PixelPool& pool)
{
    // Declared outside the locked block, so the vectors are freed after the mutex is released.
    PixelPool spares;
    {
        std::lock_guard const lock(mutex);
        spares.swap(pool);
    }
}

} // namespace Halcyrune::Linux
