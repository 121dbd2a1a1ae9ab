#pragma once

#include <vector>

#include "preferences/Values.h"

namespace Halcyrune::Preferences {

// The bindings of [keys] merged with those of the platform's keys section: a platform binding
// replaces the action of the first binding with the same chord (compared byte for byte), else it
// is appended.
std::vector<KeyBindingEntry> resolveKeyBindings(Values const& values, Platform platform);

// The same for this build's platform, linux.
std::vector<KeyBindingEntry> resolveCurrentKeyBindings(Values const& values);

} // namespace Halcyrune::Preferences
