#include <poll.h>

#include "app/Modes.h"
#include "selftests/PngOutput.h"
#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/OutputLoop.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "runtime/TerminalSession.h"

namespace Halcyrune::App {

namespace {

constexpr int drainWaits = 12;
constexpr int drainWaitMilliseconds = 80;

int streamDescriptor(Linux::LinuxPane const* pane)
{
    return pane && pane->session ? pane->session->runtime().streamFileDescriptor() : -1;
}

// Parses what the child writes, on this thread, until it exits or the waits run out; a quiet wait does
// not end them.
void drainUntilExitOrQuiet(Linux::LinuxPane& pane)
{
    int const descriptor = streamDescriptor(&pane);
    for (int wait = 0; wait < drainWaits; ++wait) {
        pollfd ready {descriptor, POLLIN, 0};
        if (poll(&ready, 1, drainWaitMilliseconds) <= 0 || ready.revents == 0)
            continue;
        if (Linux::drainPane(pane).closed)
            return;
    }
}

} // namespace

int runDumpPngLive(ModeCall const& call)
{
    Linux::setupFonts();
    // No ingest thread (there is no application): the output is read here, without the toolkit's main loop.
    Linux::LinuxPane* const pane = Linux::launchShell() ? Linux::activePane() : nullptr;
    if (!pane) {
        PAL::logLine(stderr, "dump-png-live: failed to launch shell");
        return 1;
    }
    drainUntilExitOrQuiet(*pane);
    if (call.argument)
        return writePNG(call.argument, nullptr, 0, nullptr, OutputName::given);
    return writePNG(dumpPngLiveDefaultPath, nullptr, 0, nullptr, OutputName::defaultInTmp);
}

} // namespace Halcyrune::App
