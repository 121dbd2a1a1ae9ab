#include "runtime/TerminalSession.h"

#include "osc/Notifications.h"
#include "vt/Terminal.h"

// The session's clients of its terminal. They are called on the ingest thread in the middle of a
// parse, with the model lock held, where nothing may touch the front end: each request becomes an
// entry of a short queue that the main thread empties, and one bit of the event word. The bit is
// raised last, so that a main thread that sees it finds the entry.

namespace Halcyrune::Runtime {

namespace {

constexpr std::int32_t moveWindow = 3;
constexpr std::int32_t sizeInPixels = 4;
constexpr std::int32_t sizeInCells = 8;

bool coalesces(std::int32_t operation)
{
    return operation == moveWindow || operation == sizeInPixels || operation == sizeInCells;
}

} // namespace

void TerminalSession::BufferingWindowClient::push(WindowRequest request)
{
    if (!owner)
        return;
    std::vector<WindowRequest>& queue = owner->windowRequests;
    if (request.kind == WindowRequestKind::windowOperation && !queue.empty()) {
        WindowRequest& newest = queue.back();
        if (newest.kind == WindowRequestKind::windowOperation && newest.value == request.value
            && coalesces(request.value)) {
            if (request.value == moveWindow) {
                newest.argument1 = request.argument1;
                newest.argument2 = request.argument2;
            } else {
                // A size the request leaves out keeps the one already asked for.
                if (request.argument1 >= 0)
                    newest.argument1 = request.argument1;
                if (request.argument2 >= 0)
                    newest.argument2 = request.argument2;
            }
            return;
        }
    }
    if (queue.size() >= windowRequestLimit)
        return;
    queue.push_back(std::move(request));
    owner->raise(windowRequestBit);
}

void TerminalSession::BufferingWindowClient::resize(std::int32_t rows, std::int32_t columns)
{
    push({WindowRequestKind::windowOperation, sizeInCells, rows, columns, {}});
}

void TerminalSession::BufferingWindowClient::setColumnMode(bool columns132)
{
    push({WindowRequestKind::columnMode, columns132 ? 1 : 0, 0, 0, {}});
}

void TerminalSession::BufferingWindowClient::performWindowOperation(std::int32_t operation, std::int32_t first,
                                                                    std::int32_t second)
{
    push({WindowRequestKind::windowOperation, operation, first, second, {}});
}

void TerminalSession::BufferingWindowClient::requestAttention(AttentionRequest request)
{
    push({WindowRequestKind::attention, static_cast<std::int32_t>(request), 0, 0, {}});
}

void TerminalSession::BufferingWindowClient::stealFocus()
{
    push({WindowRequestKind::stealFocus, 0, 0, 0, {}});
}

void TerminalSession::BufferingWindowClient::selectColorPreset(std::string_view preset)
{
    push({WindowRequestKind::colorPreset, 0, 0, 0, std::string(preset)});
}

bool TerminalSession::BufferingWindowClient::setFont(std::string_view face, double size, double relativeStep)
{
    Terminal* terminal = owner ? owner->terminal() : nullptr;
    if (!terminal || face.size() > fontFamilyLimit)
        return false;
    // Fonts belong to the window: the main thread takes the queue when the pass raises the font bit.
    const bool admitted = terminal->fontRequests.append(std::string(face), size, relativeStep);
    terminal->fontRequestsPending |= admitted;
    return admitted;
}

bool TerminalSession::BufferingWindowClient::resetFontSize()
{
    Terminal* terminal = owner ? owner->terminal() : nullptr;
    if (!terminal)
        return false;
    const bool admitted = terminal->fontRequests.appendConfiguredSize();
    terminal->fontRequestsPending |= admitted;
    return admitted;
}

void TerminalSession::BufferingShellClient::postNotificationRequest(const NotificationRequest& request)
{
    if (!owner)
        return;
    OSC::ResolvedNotification shown = OSC::resolveNotificationDisplay(request.title, request.body);
    if (shown.title.empty() && shown.body.empty())
        return;
    std::vector<QueuedNotification>& queue = owner->notificationRequests;
    if (!queue.empty()) {
        const QueuedNotification& newest = queue.back();
        if (newest.title == shown.title && newest.body == shown.body && newest.identifier == request.identifier)
            return;
    }
    if (queue.size() >= notificationLimit)
        return;
    queue.push_back({std::move(shown.title), std::move(shown.body), std::string(request.identifier), request.occasion});
    owner->raise(notificationBit);
}

void TerminalSession::BufferingTriggerClient::onTrigger(std::uint8_t kind, std::string_view argument,
                                                        std::string_view matchedText, std::int32_t, std::int32_t)
{
    if (!owner)
        return;
    // Highlights are drawn by the terminal itself; only actions with an effect for the front end queue.
    const auto action = static_cast<Triggers::Action>(kind);
    switch (action) {
    case Triggers::Action::notify:
    case Triggers::Action::copy:
    case Triggers::Action::setTitle:
    case Triggers::Action::runCommand:
    case Triggers::Action::webhook:
        break;
    default:
        return;
    }
    if (owner->triggerReports.size() >= triggerReportLimit)
        return;
    owner->triggerReports.push_back({action, std::string(argument), std::string(matchedText)});
    owner->raise(triggerBit);
}

} // namespace Halcyrune::Runtime
