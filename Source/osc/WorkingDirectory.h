#pragma once

// The pane's working directory (the one the shell reports, else the one the runtime samples from the
// foreground process), the host the shell names when it is not this machine, and the document
// location of OSC 6.

#include "vt/Capabilities.h"

#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

// Whether the terminal's policy (or, without one, the built-in decision) allows the capability.
bool capabilityAllowed(const Terminal& terminal, Capability capability);

void handleWorkingDirectory(Terminal& terminal, std::string_view payload); // OSC 7
void handleCurrentFileURL(Terminal& terminal, std::string_view payload);   // OSC 6

// Every shell report of a directory comes here: controls are removed and the directory stored as
// the reported one; directoryChanged is set when the pane directory changed. Callers tell the shell
// client.
void setCurrentDirectory(Terminal& terminal, std::string_view text);

// Each stores its text cut to its limit at a character boundary. The directory setters return
// whether the pane directory changed; the host setter whether the host changed.
bool setReportedDirectoryString(Terminal& terminal, std::string_view text);
bool setSampledDirectoryString(Terminal& terminal, std::string_view text);
bool resolvePaneDirectory(Terminal& terminal);
bool setReportedHostString(Terminal& terminal, std::string_view text);
void setRemoteHostString(Terminal& terminal, std::string_view text);
void setCurrentFileURLString(Terminal& terminal, std::string_view text);

void oscH_currentFileURL(Terminal& terminal, std::string_view text);
void oscH_workingDirectory(Terminal& terminal, std::string_view text);

} // namespace OSC
} // namespace Halcyrune
