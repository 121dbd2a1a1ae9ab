/*
 * Lays a platform's key bindings over the shared ones, keeping the order of the shared list.
 */
#include "preferences/KeyBindings.h"

#include <algorithm>

namespace Halcyrune::Preferences {

std::vector<KeyBindingEntry> resolveKeyBindings(Values const& values, Platform platform)
{
    std::vector<KeyBindingEntry> resolved = values.keyBindings;
    // A platform without an entry in the settings simply gets the shared bindings.
    auto const index = static_cast<std::size_t>(platform);
    if (index >= values.platforms.size())
        return resolved;
    for (KeyBindingEntry const& binding : values.platforms[index].keyBindings) {
        // The search covers bindings appended by this loop too, so a chord repeated in the
        // platform section keeps its first position and takes the last action.
        auto same = std::find_if(resolved.begin(), resolved.end(),
            [&](KeyBindingEntry const& existing) { return existing.chord == binding.chord; });
        if (same != resolved.end())
            same->action = binding.action;
        else
            resolved.push_back(binding);
    }
    return resolved;
}

std::vector<KeyBindingEntry> resolveCurrentKeyBindings(Values const& values)
{
    return resolveKeyBindings(values, Platform::Linux);
}

} // namespace Halcyrune::Preferences
