#pragma once

// The vectors a pane's frame is drawn into, recycled through a small pool so that a steady stream of
// frames allocates none. A texture owns its frame's vector and gives it back when the toolkit lets go
// of it, on whichever thread that happens (FrameTextures.h); the pool is guarded by its mutex for that
// reason.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Halcyrune::Linux {

using PixelVector = std::vector<std::uint8_t>;
using PixelPool = std::vector<std::unique_ptr<PixelVector>>;

// Spare vectors beyond this are freed rather than kept.
inline constexpr std::size_t pixelPoolLimit = 3;

// The last spare vector, or a new empty one.
std::unique_ptr<PixelVector> takePixels(std::mutex& mutex, PixelPool& pool);
// Keeps the vector while the pool has room; frees it otherwise (outside the lock).
void givePixelsBack(std::mutex& mutex, PixelPool& pool, std::unique_ptr<PixelVector> pixels);
// Frees every spare vector (outside the lock): an idle window keeps only the frames it shows.
void dropSparePixels(std::mutex& mutex, PixelPool& pool);

} // namespace Halcyrune::Linux
