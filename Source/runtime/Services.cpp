/*
 * Fills the table of functions through which the terminal code reaches triggers, tmux input, key
 * encoding, sound, images and the other modules. The adapters here translate between the table's
 * plain types and the trigger engine's, and route tmux bytes to the terminal of the pane they
 * belong to. The table is built once, on first use, and shared afterwards.
 */
#include "runtime/Services.h"

#include "media/DragDropSession.h"
#include "media/MediaServices.h"
#include "media/Sound.h"
#include "media/Tektronix.h"
#include "osc/Dispatch.h"
#include "runtime/KeyEncoding.h"
#include "runtime/TmuxControl.h"
#include "runtime/Triggers.h"
#include "vt/Parser.h"
#include "vt/Services.h"
#include "vt/Terminal.h"
#include "vt/Triggers.h"

#include <algorithm>

namespace Halcyrune::Runtime {

namespace {

int evaluateTriggerLine(Triggers::Engine& engine, std::string_view line, VT::TriggerMatch* matches, int capacity)
{
    Triggers::Matched found[Triggers::maximumRules];
    // A capacity below 0 becomes 0 and one above maximumRules is cut to it, so the span never
    // exceeds the local array. The caller's array must hold at least capacity entries.
    const int count = engine.evaluateLine(line, std::span<Triggers::Matched>(found, static_cast<std::size_t>(
                                                                                        std::clamp(capacity, 0, Triggers::maximumRules))));
    for (int i = 0; i < count; ++i)
        matches[i] = {static_cast<std::uint8_t>(found[i].action), found[i].argument, found[i].span.first,
                      found[i].span.last};
    return count;
}

int triggerRuleCount(const Triggers::Engine& engine)
{
    return engine.ruleCount;
}

// On false, first and last are left untouched.
bool expandTriggerWord(const Triggers::Engine& engine, std::string_view line, std::int32_t index, std::int32_t& first,
                       std::int32_t& last)
{
    const std::optional<Triggers::Span> span = engine.expandSelection(line, index);
    if (!span)
        return false;
    first = span->first;
    last = span->last;
    return true;
}

// The terminal that shows a tmux pane: the one the resolver names, else this one.
Terminal& paneTerminal(Terminal& terminal, std::int32_t pane)
{
    // The answer is kept until the pane changes, so a run of bytes for one pane asks the resolver
    // once. The fallback to this terminal is kept the same way.
    if (terminal.tmuxTargetPane != pane || !terminal.tmuxTargetTerminal) {
        const auto resolve = terminal.services().tmuxPaneResolver;
        Terminal* resolved = resolve ? resolve(terminal.services().hookContext, pane) : nullptr;
        terminal.tmuxTargetPane = pane;
        terminal.tmuxTargetTerminal = resolved ? resolved : &terminal;
    }
    return *terminal.tmuxTargetTerminal;
}

void deliverToParser(void* context, std::uint8_t byte)
{
    Terminal& terminal = *static_cast<Terminal*>(context);
    // Decided byte by byte, as the client's active state and current pane can change within one
    // stream. The context is the terminal feedTmuxInput passed.
    Terminal& target = Protocol::Tmux::isActive(terminal.tmuxClient)
        ? paneTerminal(terminal, terminal.tmuxClient.currentPane)
        : terminal;
    VT::processByteInner(target, byte, VT::GraphicCapture::Capture);
}

void feedTmuxInput(Terminal& terminal, std::uint8_t byte)
{
    Protocol::Tmux::feedInput(terminal.tmuxClient, byte, &terminal, deliverToParser);
}

} // namespace

void installServices(VT::Services& services)
{
    // The modules fill their entries first; an assignment below replaces whatever they put in the
    // same slot.
    OSC::installServices(services);
    VT::installSoundServices(services);
    Image::installServices(services);
    Tek::installServices(services);
    DragDrop::installServices(services);
    services.evaluateTriggerLine = evaluateTriggerLine;
    services.triggerRuleCount = triggerRuleCount;
    services.expandTriggerWord = expandTriggerWord;
    services.feedTmuxInput = feedTmuxInput;
    services.encodeKeyPress = encodeTerminalKey;
}

const VT::Services& services()
{
    // A local static is initialised once even when threads race for the first call. Starting from
    // the inert table leaves a working entry wherever no module installs one.
    static const VT::Services table = [] {
        VT::Services filled = VT::inertServices();
        installServices(filled);
        return filled;
    }();
    return table;
}

} // namespace Halcyrune::Runtime
