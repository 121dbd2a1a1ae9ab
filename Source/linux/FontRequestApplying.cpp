// Font changes programs ask for (OSC 50, 7770, 7777) reach the window here: the pane's terminal queues
// them on the ingest thread and raises the font bit; the main thread takes them in order and applies
// them to the window's one font. Afterwards every pane's terminal learns the face and size in effect.

#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/KeyInput.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

#include <vector>

namespace Halcyrune::Linux {

namespace {

std::vector<OSC::FontRequestQueue::Operation> takeFontRequests(Runtime::TerminalSession& session)
{
    Runtime::TerminalSession::ModelReadScope scope(session);
    Terminal* const terminal = session.terminal();
    if (!terminal)
        return {};
    OSC::FontRequestQueue& queue = terminal->fontRequests;
    std::vector<OSC::FontRequestQueue::Operation> taken = std::move(queue.pending);
    queue.pending.clear();
    if (!taken.empty())
        queue.appliedSequence = taken.back().sequence;
    return taken;
}

void applyFontRequest(OSC::FontRequestQueue::Operation const& request)
{
    App& application = app();
    if (request.kind == OSC::FontRequestKind::configuredSize) {
        applyFontZoom(application.configuredFontSize);
        return;
    }
    if (!request.face.empty())
        applyFontFamily(request.face);
    if (request.size > 0 || request.step != 0)
        applyFontZoom((request.size > 0 ? request.size : application.fontSize) + request.step);
}

} // namespace

void recordFontsInEffect(Terminal& terminal)
{
    terminal.fontRequests.faceInEffect = faceInEffect();
    terminal.fontRequests.sizeInEffect = app().fontSize;
}

void recordFontsInEffect()
{
    for (std::unique_ptr<LinuxPane> const& pane : app().panes) {
        if (!pane->session)
            continue;
        Runtime::TerminalSession::ModelReadScope scope(*pane->session);
        if (Terminal* const terminal = pane->session->terminal())
            recordFontsInEffect(*terminal);
    }
}

void applyFontRequests(LinuxPane& pane)
{
    if (!pane.session)
        return;
    std::vector<OSC::FontRequestQueue::Operation> const requests = takeFontRequests(*pane.session);
    for (OSC::FontRequestQueue::Operation const& request : requests)
        applyFontRequest(request);
    if (!requests.empty())
        recordFontsInEffect();
}

} // namespace Halcyrune::Linux
