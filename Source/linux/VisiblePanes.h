#pragma once

// The panes a frame shows and the terminal reads the small views over them make.

#include <mutex>
#include <optional>
#include <vector>

#include "runtime/TerminalSession.h"

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Linux {

struct App;
struct LinuxPane;

// The records of the leaves of the active window's active tab, first child before second; leaves
// without a record are left out.
std::vector<LinuxPane*> visiblePanes(App& application);

// The pane's terminal, read under the session's model read scope while an ingest thread may write
// it; null without a session or terminal.
class PaneTerminalRead {
public:
    explicit PaneTerminalRead(LinuxPane& pane);
    // Without waiting: the terminal is null while the ingest thread holds the model.
    PaneTerminalRead(LinuxPane& pane, std::try_to_lock_t);
    PaneTerminalRead(PaneTerminalRead const&) = delete;
    PaneTerminalRead& operator=(PaneTerminalRead const&) = delete;

    Terminal* terminal() const { return m_terminal; }

private:
    std::optional<Runtime::TerminalSession::ModelReadScope> m_scope;
    Terminal* m_terminal = nullptr;
};

} // namespace Halcyrune::Linux
