#pragma once

// The command palette in the window: the lists it searches, filled from the active pane, the
// workspace, the key-binding catalog, the themes and the settings; and what its rows do when run.
// Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "palette/BeamSession.h"
#include "preferences/Catalogue.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

struct LinuxPane;

// Refills every list but the search hits; the caller holds the terminal's model lock where the ingest
// thread may use it. Without a terminal the terminal-bound lists are empty.
void fillBeamScopes(Terminal* terminal);
// One row per setting with a value that the palette can edit: booleans, words of a vocabulary, numbers
// with a range.
std::vector<CommandPalette::PaletteCommand> beamSettingsCommands();
// The setting a "beam.setting.<section>.<key>" id names; null for any other id.
Preferences::WriteDescriptor const* beamSettingDescriptorFor(std::string_view id);
// Holds settings rows against every write descriptor and the live configuration: each editable setting
// has exactly one row of its control kind and nothing else has one. The first problem found, or "".
std::string checkBeamSettingDescriptors(std::span<CommandPalette::PaletteCommand const> rows);
// The tabs of the active window, then the panes of its active tab when it has two or more.
std::vector<CommandPalette::PaletteCommand> beamGoToCommands();
// The pane's search hits as rows, their positions remembered for the rows' ids.
std::vector<CommandPalette::PaletteCommand> beamFindCommands(LinuxPane* pane);
// Keeps the pane's search in step with the text typed in the search-hit list, and clears the search
// once the palette leaves that list.
void refreshBeamFindScope();
// Does what the action's id names; anything but a run does nothing.
void runBeamAction(CommandPalette::BeamAction const& action);

// The "toggle_beam" action: fills the lists and opens the palette, or closes it.
void toggleBeamPalette();
// A key while the palette is open: true when the palette took it.
bool offerKeyToBeam(std::uint32_t code, std::uint32_t modifiers, std::uint32_t text);

} // namespace Halcyrune::Linux
