/*
 * Decides which environment variables are marks of another terminal and which entries carry a
 * credential; the first check compares a bare name with a fixed list, the second looks at the
 * start of a whole NAME=value entry.
 */
#include "platform/SessionEnvironment.h"

#include <algorithm>

namespace Halcyrune::Session {

const std::array<std::string_view, 32> enclosingTerminalEnvironmentNames = {
    "TMUX",
    "TMUX_PANE",
    "STY",
    "ZELLIJ",
    "TERMINFO",
    "TERM_SESSION_ID",
    "TERM_FEATURES",
    "TERMINAL_EMULATOR",
    "LC_TERMINAL",
    "LC_TERMINAL_VERSION",
    "COLORFGBG",
    "WINDOWID",
    "ITERM_SESSION_ID",
    "ITERM_PROFILE",
    "KITTY_WINDOW_ID",
    "KITTY_PID",
    "KITTY_PUBLIC_KEY",
    "KITTY_LISTEN_ON",
    "KITTY_INSTALLATION_DIR",
    "XTERM_VERSION",
    "XTERM_SHELL",
    "XTERM_LOCALE",
    "VTE_VERSION",
    "GNOME_TERMINAL_SCREEN",
    "GNOME_TERMINAL_SERVICE",
    "TILIX_ID",
    "TERMINATOR_UUID",
    "TERMINATOR_DBUS_NAME",
    "TERMINATOR_DBUS_PATH",
    "WT_SESSION",
    "WT_PROFILE_ID",
    "SHELL_SESSION_ID",
};

bool isEnclosingTerminalEnvironmentName(std::string_view name)
{
    return std::find(enclosingTerminalEnvironmentNames.begin(), enclosingTerminalEnvironmentNames.end(), name)
        != enclosingTerminalEnvironmentNames.end();
}

bool isCredentialEnvironmentEntry(std::string_view entry)
{
    // The equals sign is part of the prefix, so the name must match in full:
    // HALCYRUNE_AGENT_TOKEN=x matches, while HALCYRUNE_AGENT_TOKEN_FILE=x and a name without a
    // value do not.
    return entry.starts_with("HALCYRUNE_AGENT_TOKEN=") || entry.starts_with("HZY_REMOTE_TOKEN=");
}

} // namespace Halcyrune::Session
