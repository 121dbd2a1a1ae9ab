#pragma once

// A mode option that the mode table lists but this build does not run yet, for the checks of the message
// such an option ends with; which modes are missing changes as they are built. Empty once every mode runs.

#include <algorithm>
#include <string>

#include "app/Modes.h"

inline std::string unbuiltModeOption()
{
    auto const modes = Halcyrune::App::modeTable();
    auto const found = std::find_if(
        modes.begin(), modes.end(), [](Halcyrune::App::ModeEntry const& mode) { return mode.run == nullptr; });
    return found == modes.end() ? std::string() : std::string(found->option);
}
