#pragma once

// A freshly built terminal takes the configuration before its child starts: decoding, theme and
// colour vision, cursor, Tektronix colours, clipboard and sequence policies, bell, encoding, widths,
// scrollback and output triggers.

#include "vt/SequenceGate.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Halcyrune {

struct Terminal;

namespace Preferences {
struct Values;
}

namespace Runtime {

// How a new pane chooses its theme; the seeding takes it and, for now, always follows the
// configuration.
enum class LaunchThemePolicy : std::uint8_t {
    fromConfiguration = 0,
};

// The theme registry as the seeding sees it.
struct SeedThemes {
    int count = 0;                                   // built-in and custom together
    int (*indexForName)(const char* name) = nullptr; // -1 when none matches
};
SeedThemes registeredThemes();
// The configured theme when it exists, else "Noir", else the first; -1 when there is no theme.
int seedThemeIndex(const std::optional<std::string>& configured, const SeedThemes& themes);

// Applies the configuration to a terminal no other thread sees yet, and returns the account of the
// trigger entries that could not be installed (empty when all were).
std::string seedTerminalConfiguration(Terminal& terminal, const Preferences::Values& values, LaunchThemePolicy policy);
// As above with the theme registry given.
std::string seedTerminalConfiguration(Terminal& terminal, const Preferences::Values& values, LaunchThemePolicy policy,
                                      const SeedThemes& themes);

// The colour-vision adaptation of every pane's palette, from appearance.colorblind_mode (none when unset
// or not a known mode).
void seedColourVision(const Preferences::Values& values);

// The settings a running terminal takes again when the configuration changes: clipboard policies, the
// sequence gate, the cursor, the Tektronix colours and the width of ambiguous characters.
void applyLiveTerminalSettings(Terminal& terminal, const Preferences::Values& values);

// The OSC, DCS and APC allow and deny lists of the security settings; an unset list is empty.
VT::SequenceGate sequenceGateFromPreferences(const Preferences::Values& values);

} // namespace Runtime
} // namespace Halcyrune
