#pragma once

// The local workspace of the front end: the layout of windows, tabs and split panes together with
// the session of every local pane. It makes a pane's session from a launch command and closes panes,
// tabs and whole windows so that the layout and the sessions stay in step. Main thread only; it takes
// no lock of its own.

#include "platform/Clock.h"
#include "runtime/LaunchCommand.h"
#include "workspace/WorkspaceLayout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Halcyrune {

namespace Preferences {
struct Values;
}

namespace Runtime {

class TerminalSession;

// Drops the reference it holds on a session; the last reference destroys the session.
struct SessionRelease {
    void operator()(TerminalSession* session) const;
};
using SessionReference = std::unique_ptr<TerminalSession, SessionRelease>;

enum class CloseTabStatus : std::uint8_t {
    closed = 1,
    refused = 2,
};

struct CloseTabResult {
    CloseTabStatus status = CloseTabStatus::refused;
    Session::Layout::SurfaceID closedSurface = 0; // the window closed along with its last tab
};

class WorkspaceSession {
public:
    static constexpr int slotCount = 256;

    struct SessionSlot {
        Session::Layout::PaneID pane = 0;
        Session::Layout::SurfaceID surface = 0; // the window the pane was created in
        SessionReference session;               // null: the slot is free
        Ticks launchedAt = 0;
    };

    // Told of each session the workspace makes, once its program is launched and before its output is read.
    class CreationListener {
    public:
        virtual void sessionCreated(TerminalSession& session) = 0;

    protected:
        ~CreationListener() = default;
    };

    explicit WorkspaceSession(const Preferences::Values& values);
    // Ends every session still running and drops the references.
    ~WorkspaceSession();
    WorkspaceSession(const WorkspaceSession&) = delete;
    WorkspaceSession& operator=(const WorkspaceSession&) = delete;

    // A started session running the command for the pane, or null with nothing left behind (memory,
    // a remote target, no child, no ingest thread). The caller places it.
    // cellPixels: the cell the window draws with, {0, 0} when unknown. The program is told its first grid
    // in pixels from it, before the window has measured the pane: a program that asks at once (an image
    // viewer sizing its picture) must not see no pixels.
    SessionReference makeLocalSession(const LaunchCommand& command, Session::Layout::PaneID pane,
                                      std::array<std::int32_t, 2> cellPixels = {});
    // A started session without a pseudo-terminal for a remote pane, or null (memory).
    SessionReference makeRemoteSession();
    // Puts the session into a free slot; false, handing it back untouched, when all slots are taken.
    bool placeSession(Session::Layout::SurfaceID surface, Session::Layout::PaneID pane, SessionReference& session);

    // Closes a pane of the surface's active tab, and the tab or the whole window with its last pane.
    void closePane(Session::Layout::SurfaceID surface, Session::Layout::PaneID pane);
    CloseTabResult closeTab(Session::Layout::SurfaceID surface, Session::Layout::TabID tab);
    void closeWindowSurface(Session::Layout::SurfaceID surface);
    // Every pane here is local and takes focus through its own pane link: nothing more to pass on.
    void noteFocus(Session::Layout::SurfaceID surface);

    // The session running the pane; null when none.
    TerminalSession* sessionForPane(Session::Layout::PaneID pane) const;

    std::unique_ptr<Session::Layout::Workspace> workspace;
    std::array<SessionSlot, slotCount> sessionSlots;
    bool deferIngest = false; // the caller starts each pane's ingest itself
    // Bit 0 and bit 1 become the two text-sizing switches of every new pane's start parameters.
    std::uint8_t runtimeFlags = 0;
    const Preferences::Values* preferences = nullptr;
    std::string socketPath; // the control socket announced to children; empty for none
    std::string lastSeedReport; // what the last seeding had to say about the triggers
    CreationListener* creationListener = nullptr;

private:
    // A session made, started and seeded from the configuration, with no program yet; null (memory).
    SessionReference startedSession();
    SessionSlot* slotForPane(Session::Layout::PaneID pane);
    // Whether a session placed for the surface has had its runtime closed by someone else.
    bool surfaceHasClosedRuntime(Session::Layout::SurfaceID surface) const;
    void releaseSlot(SessionSlot& slot);
};

} // namespace Runtime
} // namespace Halcyrune
