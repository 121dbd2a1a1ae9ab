#pragma once

// HALCYRUNE_GRID_CACHE: whether the renderer keeps the previous frame's image to redraw only what
// changed.

namespace Halcyrune::Rendering {

enum class GridCacheSetting : unsigned char {
    on = 0,
    off = 1,
    notRecognised = 2,
};

// Null and "" are the default (on); otherwise exactly "0", "1", "off" or "on".
GridCacheSetting parseGridCacheSetting(const char* text);

// Reads the environment variable once per process, warning once on standard error about a value it
// does not know (the cache then stays on).
bool isRetainedGridCacheEnabled();

} // namespace Halcyrune::Rendering
