#pragma once

// The link underline settings of a frame capture, taken from the render configuration.

#include "preferences/RenderConfiguration.h"
#include "rendering/FrameRecords.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Preferences::Effective {

// Sets the capture's link-underline switch and link underline style from the configuration and, when
// links are styled per kind, the callback that asks the terminal for a link's kind.
void applyLinkSettings(Rendering::TerminalSnapshotOptions& options, const Rendering::RenderConfiguration& configuration,
    const Terminal* terminal, bool perKindLinkStyling);

} // namespace Halcyrune::Preferences::Effective
