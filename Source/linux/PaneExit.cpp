// What becomes of a pane whose child has ended. Ordinarily its tab closes. Under "--hold", or when its
// program could not be started at all, the pane stays and says how the child ended, until a key closes
// it: a user who ran a command for its output, or mistyped a program's name, gets to read why.

#include <glib.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "linux/App.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "platform/PTYStream.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::Linux {

namespace {

// How long the exit status may trail the end of the child's output before the pane stops waiting.
constexpr guint exitStatusPollMilliseconds = 20;
constexpr int exitStatusPollLimit = 100;

bool holdRequested()
{
    Runtime::LaunchArguments const* const arguments = app().launchArguments;
    return arguments && arguments->hold;
}

PAL::PTYStream* paneStream(LinuxPane& pane)
{
    return pane.session ? pane.session->runtime().ptyStream() : nullptr;
}

// The runtime ends the child's output with a line of its own; the pane's line takes its place.
void replaceExitLine(LinuxPane& pane, std::string_view line)
{
    if (pane.session)
        pane.session->feedBytes("\x1b[A\r\x1b[2K" + std::string(line) + "\r\n");
}

// The program as the user named it; for a login shell, the name the runtime launched it under.
std::string programOf(LinuxPane& pane)
{
    if (!pane.program.empty() || !pane.session)
        return pane.program;
    std::string name = pane.session->runtime().processStateCopy().launchName;
    if (name.starts_with('-'))
        name.erase(0, 1);
    return name;
}

// True once the status is shown, or when there is no child left to learn it from.
bool showExitStatus(LinuxPane& pane)
{
    PAL::PTYStream* const stream = paneStream(pane);
    if (!stream)
        return true;
    stream->hasRunningChild(); // collects the status of a child that has gone
    PAL::ChildExit const exit = stream->childExit();
    if (!exit.exited)
        return false;
    replaceExitLine(pane, exit.signaled ? fmt::format("[Process ended by signal {}]", exit.exitCode)
                                        : fmt::format("[Process exited with status {}]", exit.exitCode));
    return true;
}

gboolean onExitStatusPoll(void* box)
{
    PaneToken const* const token = static_cast<PaneToken const*>(box);
    LinuxPane* const pane = token->pane;
    if (!pane)
        return G_SOURCE_REMOVE;
    if (showExitStatus(*pane) || ++pane->exitStatusPolls >= exitStatusPollLimit) {
        pane->exitStatusPolls = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void releasePolledToken(void* box)
{
    releaseToken(static_cast<PaneToken*>(box));
}

} // namespace

void paneChildEnded(LinuxPane& pane)
{
    if (pane.heldAfterExit)
        return;
    PAL::PTYStream* const stream = paneStream(pane);
    int const launchError = stream ? stream->childExit().launchError : 0;
    if (launchError != 0) {
        std::string const line = fmt::format(
            "halcyrune-linux: cannot run {}: {}", programOf(pane), std::generic_category().message(launchError));
        PAL::logLine(stderr, "{}", line);
        replaceExitLine(pane, line);
        pane.heldAfterExit = true;
        return;
    }
    if (!holdRequested()) {
        closePaneTab(&pane);
        return;
    }
    pane.heldAfterExit = true;
    if (showExitStatus(pane))
        return;
    retainToken(*pane.token);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, exitStatusPollMilliseconds, onExitStatusPoll, pane.token, releasePolledToken);
}

bool closeHeldPane(LinuxPane& pane)
{
    if (!pane.heldAfterExit)
        return false;
    closePaneTab(&pane);
    return true;
}

} // namespace Halcyrune::Linux
