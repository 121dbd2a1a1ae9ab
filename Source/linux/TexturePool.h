#pragma once

// The pixels of a pane's frame on their way to the toolkit: the vectors a frame is drawn into, recycled
// through a small pool so that a steady stream of frames allocates none, and the textures that wrap
// them. A texture owns its vector and gives it back when the toolkit lets go of it, on whichever
// thread that happens; the pool is guarded by its mutex for that reason.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GdkTexture GdkTexture;

namespace Halcyrune::Linux {

using PixelVector = std::vector<std::uint8_t>;
using PixelPool = std::vector<std::unique_ptr<PixelVector>>;

// Spare vectors beyond this are freed rather than kept.
inline constexpr std::size_t pixelPoolLimit = 3;

// The last spare vector, or a new empty one.
std::unique_ptr<PixelVector> takePixels(std::mutex& mutex, PixelPool& pool);
// Keeps the vector while the pool has room; frees it otherwise (outside the lock).
void givePixelsBack(std::mutex& mutex, PixelPool& pool, std::unique_ptr<PixelVector> pixels);

// A texture over the frame's RGBA8 rows (width × 4 bytes each, straight alpha). The texture takes the
// vector; when it is released the vector returns to the application's pool.
GdkTexture* makeMemoryFrameTexture(std::unique_ptr<PixelVector> pixels, int width, int height);

} // namespace Halcyrune::Linux
