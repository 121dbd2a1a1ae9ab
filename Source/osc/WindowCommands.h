#pragma once

// The OSC commands that speak of the window rather than the screen: titles and icon names, the
// application identifier, the rxvt queries, the fullscreen content display, and
// the permission reports.

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace OSC {

enum class LabelTarget : std::uint8_t {
    icon = 0,
    window = 1,
    both = 2,
};

// Stores a label (hexadecimal when the title modes say so) as valid UTF-8 without C0 or direction
// controls, cut to 4096 bytes.
void setLabels(Terminal& terminal, std::string_view text, LabelTarget target);

void oscH_title(Terminal& terminal, std::string_view text);
void oscH_iconName(Terminal& terminal, std::string_view text);
void oscH_windowTitle(Terminal& terminal, std::string_view text);
void oscH_applicationIdentifier(Terminal& terminal, std::string_view text);
void oscH_urxvtVersion(Terminal& terminal, std::string_view text);
void oscH_urxvtCellSize(Terminal& terminal, std::string_view text);
void oscH_fullscreenContentDisplay(Terminal& terminal, std::string_view text);

// OSC 60, 61 and 62: the permission flags that are set, and a category's refused or existing operations.
enum class CategoryReport : std::uint8_t {
    disallowed = 0,
    allowable = 1,
};
void oscH_allowedOperations(Terminal& terminal, std::string_view text);
void oscH_disallowedOperations(Terminal& terminal, std::string_view text);
void oscH_allowableOperations(Terminal& terminal, std::string_view text);
void reportCategoryOperations(Terminal& terminal, std::string_view text, std::int32_t number, CategoryReport report);

// Whether each kind of operation may run now: the permission flags and the capability decisions.
bool colorSetAllowed(Terminal& terminal);
bool colorReadAllowed(Terminal& terminal);
bool fontSetAllowed(Terminal& terminal);
bool fontReadAllowed(Terminal& terminal);
bool mouseAllowed(Terminal& terminal);
bool terminalCapabilityAllowed(Terminal& terminal);
bool windowMutationAllowed(Terminal& terminal);
bool windowStateAllowed(Terminal& terminal);
bool windowGeometryAllowed(Terminal& terminal);
bool windowSizeAllowed(Terminal& terminal);
bool windowTitleReadAllowed(Terminal& terminal);
bool titleStackAllowed(Terminal& terminal);
bool pageAllowed(Terminal& terminal);
bool checksumAllowed(Terminal& terminal);
bool neverAllowed(Terminal& terminal);
bool selectionReadAllowed(Terminal& terminal);
bool selectionWriteAllowed(Terminal& terminal);

} // namespace OSC
} // namespace Halcyrune
