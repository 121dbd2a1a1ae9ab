/*
 * Decides from an environment variable whether the grid cache is on, with the parsing kept apart
 * from the lookup so that it depends on its argument alone.
 */
#include "rendering/GridCacheSetting.h"

#include "platform/Log.h"

#include <cstdlib>
#include <string_view>

namespace Halcyrune::Rendering {

GridCacheSetting parseGridCacheSetting(const char* text)
{
    // A string_view must not be built from a null pointer, so an unset variable becomes empty
    // text.
    const std::string_view value = text ? text : "";
    if (value.empty() || value == "1" || value == "on")
        return GridCacheSetting::on;
    if (value == "0" || value == "off")
        return GridCacheSetting::off;
    return GridCacheSetting::notRecognised;
}

bool isRetainedGridCacheEnabled()
{
    static const bool enabled = [] {
        const char* text = std::getenv("HALCYRUNE_GRID_CACHE");
        // Null parses as on, so text is never null where the warning formats it.
        const GridCacheSetting setting = parseGridCacheSetting(text);
        if (setting == GridCacheSetting::notRecognised)
            PAL::logLine(stderr, "halcyrune: HALCYRUNE_GRID_CACHE={} is not one of 0, 1, off or on; the grid cache stays on",
                         text);
        return setting != GridCacheSetting::off;
    }();
    return enabled;
}

} // namespace Halcyrune::Rendering
