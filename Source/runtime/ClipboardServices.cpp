/*
 * Settles clipboard reads and announces pastes to the program in the pane: a decision travels as a
 * command, while a paste notification is built from the terminal's clipboard policy and sent over
 * the pane link.
 */
#include "runtime/TerminalSession.h"

#include "osc/Clipboard.h"
#include "runtime/LocalPaneLink.h"
#include "vt/Terminal.h"

#include <string>

namespace Halcyrune::Runtime {

void TerminalSession::resolveClipboardRead(std::string_view requestText, OSC::ClipboardReadDecision decision)
{
    // The command's byte counts the other way round from the decision: 1 allows, 0 refuses.
    postCommand(Command::clipboardAnswer(decision == OSC::ClipboardReadDecision::allowed, requestText));
}

bool TerminalSession::sendPasteNotification(std::string_view pastedText, ClipboardBuffer buffer)
{
    std::string notification;
    {
        ModelReadScope hold(*this);
        Terminal* t = terminal();
        if (!t || !t->clipboardPasteEvents)
            return false;
        const VT::ClipboardPolicy& policy = t->clipboardPolicy;
        // With reading denied the program still hears of the paste, but gets an EPERM status in
        // place of the notification built from the text.
        if (policy.osc52Enabled && policy.osc52ReadPolicy != VT::ClipboardReadPolicy::deny)
            notification = OSC::clipboardPasteNotification(pastedText, buffer);
        else
            notification = "\x1b]5522;type=read:status=EPERM\x1b\\";
    }
    // The input only views the local string, which must therefore outlive the send.
    Session::PaneInput input;
    input.bytes = std::span(reinterpret_cast<const std::uint8_t*>(notification.data()), notification.size());
    paneLink().send(input);
    return true;
}

} // namespace Halcyrune::Runtime
