/*
 * Copies the configuration's link underline choices into a frame capture's options. The three
 * per-kind fields are written only when per-kind styling is asked for; otherwise they keep
 * whatever the caller had put there.
 */
#include "rendering/LinkSettings.h"

#include "preferences/Effective.h"
#include "rendering/FrameCapture.h"

namespace Halcyrune::Preferences::Effective {

void applyLinkSettings(Rendering::TerminalSnapshotOptions& options, const Rendering::RenderConfiguration& configuration,
    const Terminal* terminal, bool perKindLinkStyling)
{
    options.linkDecoration = configuration.underlineLinks ? 1 : 0;
    options.linkUnderlineStyle = std::uint8_t(linkUnderlineVTStyle(configuration.linkUnderlineStyle));
    if (perKindLinkStyling) {
        options.perKindLinkStyling = true;
        options.linkKindOf = Rendering::terminalLinkKindResolver();
        options.linkKindContext = terminal;
    }
}

} // namespace Halcyrune::Preferences::Effective
