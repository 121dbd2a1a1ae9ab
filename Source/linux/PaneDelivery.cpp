// Building a pane's delivery and applying it: bell, titles, the session's queued requests, progress,
// search, pointer lock and the repaint.

#include "linux/OutputLoop.h"

#include <glib.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "linux/App.h"
#include "linux/Fonts.h"
#include "linux/Palette.h"
#include "linux/PaneBanners.h"
#include "linux/PaneGeometry.h"
#include "linux/PointerInput.h"
#include "linux/ProgressBar.h"
#include "linux/VisiblePanes.h"
#include "linux/Window.h"
#include "platform/Log.h"
#include "preferences/LiveStore.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "selection/Tracking.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

using Runtime::TerminalSession;

bool hasBit(std::uint32_t flags, std::uint32_t bit)
{
    return (flags & bit) != 0;
}

// Seconds of the loop's clock since `start`, added to `total`.
class StepTimer {
public:
    // Binds to the caller's total by reference, so the total must outlive the timer. The time is
    // added in the destructor, which covers early returns from the timed scope; copying is deleted
    // because a copy would add the same span twice.
    explicit StepTimer(double& total) : m_total(total), m_start(app().loopClock.seconds()) {}
    ~StepTimer() { m_total += app().loopClock.seconds() - m_start; }
    StepTimer(StepTimer const&) = delete;
    StepTimer& operator=(StepTimer const&) = delete;

private:
    double& m_total;
    double m_start;
};

// Searches the pane map by record address, since the reverse lookup is needed here. A pane that is
// not in the map yields 0, which bannerIdentifier treats as "no pane" and leaves out of the id.
Session::Layout::PaneID idOfPane(LinuxPane const& pane)
{
    for (auto const& [id, record] : app().panesById)
        if (record == &pane)
            return id;
    return 0;
}

// A missing hook counts as an inactive window, so a bell rung then is recorded as unseen.
bool windowActive()
{
    ViewHooks const& hooks = app().viewHooks;
    return hooks.windowIsActive && hooks.windowIsActive();
}

void call(std::function<void()> const& hook)
{
    if (hook)
        hook();
}

// Expects a delivery that has a bell, which applyPaneDelivery checks before calling. The banner
// here bypasses bannerWanted: bellNotify alone decides, and its id is the same for all panes.
void ringBell(LinuxPane& pane, PaneDelivery const& delivery)
{
    App& application = app();
    bool const seen = &pane == activePane() && windowActive();
    // Sticky: a later bell that is seen does not clear the mark left by an earlier unseen one.
    pane.bellUnseen = pane.bellUnseen || !seen;
    // Only the audible bell beeps the display; the toolkit's error bell stands for either.
    if ((delivery.bellStyle & ~std::uint8_t(2)) == 1)
        call(application.loopHooks.displayBeep);
    call(application.loopHooks.errorBell);
    if (delivery.bellNotify == 1 && application.viewHooks.sendBanner)
        application.viewHooks.sendBanner(PaneBanner {"halcyrune-bell", "Halcyrune", "The terminal bell rang."});
}

// Keeps the selection and the scroll position in step with rows the output added. The pane's
// session must exist; applyPaneDelivery checks that.
void followOutput(LinuxPane& pane, PaneDelivery const& delivery)
{
    StepTimer timer(app().frameStatistics.followSeconds);
    Runtime::TerminalSession& session = *pane.session;
    Terminal* const terminal = session.paneLink().view().terminal;
    if (!terminal) {
        // Without a terminal there is no history to be scrolled into, so the view goes back to
        // offset 0.
        pane.viewOffset = 0;
        return;
    }
    // The model mutex is handed to the call and not locked here; the history figures come from the
    // delivery, not from a fresh snapshot.
    Selection::OutputFollow const follow = Selection::updateAfterOutput(
        pane.selection, *terminal, session.drainHost().modelMutex, pane.viewOffset, delivery.history);
    pane.viewOffset = static_cast<std::int32_t>(follow.viewOffset);
}

// The delivery carries just a flag that the search changed, so the status itself is read from the
// session's snapshot.
void showSearchChange(LinuxPane& pane)
{
    // The search controller comes with the scrollback search; until then the published status is
    // the whole answer.
    Search::Status const status = pane.session->runtime().readSnapshot().search;
    showSearchOutcome(pane, status);
    // The palette's search-hit list follows the outcome of the pane it searches.
    if (PaneToken const* const searched = app().paletteFindPane; searched && searched->pane == &pane)
        refreshBeamFindScope();
    requestRepaint(RepaintCause::content);
}

// Pops the front of a session queue under the model mutex; none once it is empty.
template <typename Element>
std::optional<Element> popFront(Runtime::TerminalSession& session, std::vector<Element>& queue)
{
    std::lock_guard lock(session.drainHost().modelMutex);
    if (queue.empty())
        return std::nullopt;
    Element element = std::move(queue.front());
    queue.erase(queue.begin());
    return element;
}

// The columns of the session's terminal as they are now; 0 without one.
int terminalColumns(Runtime::TerminalSession& session)
{
    std::lock_guard lock(session.drainHost().modelMutex);
    Terminal const* const terminal = session.paneLink().view().terminal;
    return terminal ? terminal->columns : 0;
}

// A switch of the column mode that the window was not told of (the program may not change the window)
// puts the terminal back at the pane's width, so that no part of the screen is cut off.
void followColumnMode(LinuxPane& pane)
{
    bool const wide = pane.session->runtime().readSnapshot().columns132;
    if (wide == pane.columnMode132)
        return;
    pane.columnMode132 = wide;
    // Reads and clears the mark in one step, so a column mode request handled by servicePaneQueues
    // excuses one switch and not the ones after it.
    if (std::exchange(pane.columnModeTold, false))
        return;
    // Must be cleared before the publish call, which then finds the window size marked as not yet
    // published.
    pane.publishedGeometry.windowSizePublished = false;
    publishPanePixelGeometry(pane);
}

// Fits the window to the terminal's columns, or, before the window's first layout (no hooks yet, or a
// picture without width), waits for it: widening from nothing would give a window of the wrong width.
void fitColumnsWhenLaidOut(LinuxPane& pane)
{
    LoopHooks const& hooks = app().loopHooks;
    std::optional<std::array<double, 2>> const picture = hooks.pictureSize ? hooks.pictureSize(pane) : std::nullopt;
    pane.columnModeWaiting = !picture || (*picture)[0] < 1;
    if (!pane.columnModeWaiting)
        fitWindowToColumns(app(), pane, terminalColumns(*pane.session));
}

} // namespace

// Retries the fits that were put off because the window had no layout. A pane that is not visible
// keeps its mark and is tried when a later call finds it visible. The fit may be put off again if
// the picture still has no width.
void fitWaitingColumnModes(App& application)
{
    for (LinuxPane* pane : visiblePanes(application))
        if (pane->columnModeWaiting && pane->session)
            fitColumnsWhenLaidOut(*pane);
}

// Builds the delivery from what a drain returned, with the flags filling in what the outcome does
// not carry: activity, search and the queued requests. Its counterpart deliveryFromSnapshot fills
// the same fields mostly from flags, so a new field needs a value in both.
PaneDelivery deliveryFromDrain(Runtime::DrainOutcome const& outcome, std::uint32_t flags)
{
    PaneDelivery delivery;
    // Either source is enough: bytes drained in this pass, or output the flags report.
    delivery.contentChanged = outcome.bytes > 0 || hasBit(flags, TerminalSession::outputBit);
    delivery.bellStyle = outcome.bell;
    delivery.bellRaise = outcome.bellRaise ? 1 : 0;
    delivery.bellUrgent = outcome.bellUrgent ? 1 : 0;
    delivery.bellNotify = outcome.bellUnfocused ? 1 : 0;
    delivery.bellCount = outcome.routedBells;
    delivery.titleChanged = outcome.titleChanged;
    // The two names shift here: the outcome's directoryChanged means a directory was reported, and
    // its factsChanged becomes the delivery's directoryChanged, which also rebuilds the tab strip.
    delivery.directoryReported = outcome.directoryChanged;
    delivery.directoryChanged = outcome.factsChanged;
    delivery.progressChanged = false;
    delivery.activityChanged = hasBit(flags, TerminalSession::activityBit);
    delivery.searchChanged = hasBit(flags, TerminalSession::searchBit);
    // No earlier pointer mode is passed in to compare with, so a change is assumed; for the active
    // pane this makes applyPaneDelivery refresh the pointer lock each time.
    delivery.pointerModeChanged = true;
    delivery.notificationsQueued = hasBit(flags, TerminalSession::notificationBit);
    delivery.windowRequestsQueued = hasBit(flags, TerminalSession::windowRequestBit);
    delivery.triggersQueued = hasBit(flags, TerminalSession::triggerBit);
    delivery.dragDropQueued = hasBit(flags, TerminalSession::dragDropBit);
    delivery.fontRequestsQueued = outcome.fontChanged;
    delivery.childExited = outcome.closed;
    delivery.history = {static_cast<std::int32_t>(outcome.historyRowsVisible), outcome.historyAppendedTotal,
        outcome.bufferRowEpoch};
    return delivery;
}

// Used where there is no drain outcome: the flags say what changed, and the snapshot supplies the
// pointer mode and the history figures.
PaneDelivery deliveryFromSnapshot(Runtime::RuntimeSnapshot const& snapshot, std::uint32_t flags,
    BellRecord const& bell, std::uint32_t bellCount, std::uint8_t pointerModeSeen)
{
    PaneDelivery delivery;
    delivery.contentChanged = hasBit(flags, TerminalSession::outputBit);
    // The bell record is read only when its bit is set, so the details of an earlier bell are not
    // delivered again. The count is copied either way, but applyPaneDelivery rings only when count
    // and style are both nonzero.
    if (hasBit(flags, TerminalSession::bellBit)) {
        delivery.bellStyle = bell.style;
        delivery.bellRaise = bell.raise ? 1 : 0;
        delivery.bellUrgent = bell.urgent ? 1 : 0;
        delivery.bellNotify = bell.unfocused ? 1 : 0;
    }
    delivery.bellCount = bellCount;
    delivery.titleChanged = hasBit(flags, TerminalSession::titleBit);
    delivery.directoryReported = hasBit(flags, TerminalSession::directoryBit);
    delivery.directoryChanged = hasBit(flags, TerminalSession::processBit);
    delivery.progressChanged = hasBit(flags, TerminalSession::progressBit);
    delivery.activityChanged = hasBit(flags, TerminalSession::activityBit);
    delivery.searchChanged = hasBit(flags, TerminalSession::searchBit);
    // pointerModeSeen has to be 0 or 1, the two values the snapshot's mode is turned into; another
    // value would read as a change each time.
    delivery.pointerModeChanged = (snapshot.mousePointerMode ? 1 : 0) != pointerModeSeen;
    delivery.notificationsQueued = hasBit(flags, TerminalSession::notificationBit);
    delivery.windowRequestsQueued = hasBit(flags, TerminalSession::windowRequestBit);
    delivery.triggersQueued = hasBit(flags, TerminalSession::triggerBit);
    delivery.dragDropQueued = hasBit(flags, TerminalSession::dragDropBit);
    delivery.fontRequestsQueued = hasBit(flags, TerminalSession::fontBit);
    delivery.childExited = hasBit(flags, TerminalSession::closedBit);
    delivery.history = {static_cast<std::int32_t>(snapshot.historyRowsVisible), snapshot.historyAppendedTotal,
        snapshot.bufferRowEpoch};
    return delivery;
}

// Applies one delivery in a fixed order: bell, view position, queued requests, progress, search,
// repaint. Those steps run for background panes too; the window title and pointer lock at the end
// belong to the active pane alone.
void applyPaneDelivery(LinuxPane& pane, PaneDelivery const& delivery)
{
    App& application = app();
    bool const bell = delivery.bellCount != 0 && delivery.bellStyle != 0;
    if (bell)
        ringBell(pane, delivery);
    // The tab's label is composed from the program's facts as well as the title.
    if (bell || delivery.activityChanged || delivery.directoryChanged) {
        updateWindowTitle();
        rebuildTabStrip();
    }
    // Runs before the repaint request further down, so the view offset is already adjusted when
    // the new content is to be drawn.
    if (delivery.contentChanged && pane.session)
        followOutput(pane, delivery);
    {
        StepTimer timer(application.frameStatistics.queuesSeconds);
        servicePaneQueues(pane, delivery);
    }
    // A segment that moves needs ticks even when nothing else asks for them.
    if (delivery.progressChanged && updateProgressBar())
        keepFrameClockRunning();
    if (delivery.searchChanged && pane.session)
        showSearchChange(pane);

    if (delivery.contentChanged)
        requestOutputRepaint(pane);
    // Titles and pointer mode of a background pane must not alter the window. Its activity and
    // directory changes were already handled above, because the tab strip shows other tabs as
    // well.
    if (&pane != activePane())
        return;
    if (delivery.titleChanged || delivery.directoryReported || delivery.directoryChanged) {
        StepTimer timer(application.frameStatistics.titleSeconds);
        updateWindowTitle();
    }
    if (delivery.pointerModeChanged) {
        StepTimer timer(application.frameStatistics.pointerSeconds);
        updatePointerLock();
    }
}

// Empties the queues whose flag is set, one request at a time through popFront. A queue without
// its flag is left alone until a delivery that sets it.
void servicePaneQueues(LinuxPane& pane, PaneDelivery const& delivery)
{
    if (!pane.session)
        return;
    Runtime::TerminalSession& session = *pane.session;
    // Looked up once, as the id is the same for all banners of this delivery.
    Session::Layout::PaneID const id = idOfPane(pane);
    if (delivery.notificationsQueued)
        while (auto request = popFront(session, session.notificationRequests))
            postPaneBanner(id, request->title, request->body, request->identifier, request->occasion);
    if (delivery.windowRequestsQueued) {
        // Focus stealing and the column mode reach the window; resizing and attention requests are not
        // honoured.
        while (auto request = popFront(session, session.windowRequests)) {
            if (request->kind == TerminalSession::WindowRequestKind::stealFocus)
                call(app().loopHooks.presentWindow);
            else if (request->kind == TerminalSession::WindowRequestKind::columnMode) {
                fitColumnsWhenLaidOut(pane);
                // Set while requests are handled, so that followColumnMode just below sees that
                // the window was told and does not put the terminal back at the pane's width.
                pane.columnModeTold = true;
            }
        }
    }
    // Not tied to a delivery flag: a switch the window was not told of queues no request, so only
    // comparing the snapshot reveals it. It must stay after the window requests, which set
    // columnModeTold.
    followColumnMode(pane);
    if (delivery.fontRequestsQueued)
        applyFontRequests(pane);
    if (delivery.dragDropQueued)
        serviceProgramDrops(pane);
    if (delivery.triggersQueued)
        while (auto report = popFront(session, session.triggerReports)) {
            // The effect is worked out from the report and the current preferences when the report
            // is handled, not when the trigger matched.
            Runtime::TriggerEffect const effect = Runtime::resolveTriggerEffect(
                std::uint8_t(report->action), report->argument, report->matchedText, Preferences::values());
            if (effect.kind != Runtime::TriggerEffectKind::none)
                applyTriggerEffect(pane, effect);
        }
}

void applyTriggerEffect(LinuxPane& pane, Runtime::TriggerEffect const& effect)
{
    App& application = app();
    switch (effect.kind) {
    case Runtime::TriggerEffectKind::none:
        return;
    case Runtime::TriggerEffectKind::notification:
        // Trigger banners pass no identifier, so those of one pane share an id. The occasion still
        // holds back a banner for the focused pane of an active, mapped window.
        postPaneBanner(idOfPane(pane), effect.title, effect.body, {}, NotificationOccasion::always);
        return;
    case Runtime::TriggerEffectKind::clipboardCopy:
        // Without a window the text is still what the process last put on the clipboard.
        if (application.loopHooks.copyToClipboard)
            application.loopHooks.copyToClipboard(effect.clipboardText);
        else
            PAL::clipboardSetText(effect.clipboardText);
        return;
    case Runtime::TriggerEffectKind::setTitle:
        // An empty title is ignored, so a trigger cannot blank the window title.
        if (!effect.title.empty() && application.loopHooks.setWindowTitle)
            application.loopHooks.setWindowTitle(effect.title);
        return;
    case Runtime::TriggerEffectKind::runCommand:
        spawnWithoutShell(effect.commandArguments, "run_command trigger");
        return;
    case Runtime::TriggerEffectKind::webhook: {
        // One flag for the whole process, so the message is logged once however many panes or
        // triggers ask for a webhook.
        static std::once_flag told;
        std::call_once(told, [] {
            PAL::logLine(stderr, "halcyrune-linux: webhook triggers are enabled in config but this frontend sends "
                                 "none — the GTK build links no HTTP client");
        });
        return;
    }
    }
}

// Starts the program directly, so no shell interprets the arguments: {"notify", "a b"} passes "a
// b" as one argument, and quotes, pipes or variables have no special meaning. True means the
// program was started; its exit status is not reported.
bool spawnWithoutShell(std::vector<std::string> const& arguments, std::string_view label)
{
    if (arguments.empty())
        return false;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The array borrows the strings' own buffers, so arguments must stay unchanged until the spawn
    // call returns. The cast is there because GLib takes char** without const.
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // GLib finds the end of the arguments by this null entry; two arguments therefore make an
    // array of three.
    argv.push_back(nullptr);
    // Has to start as null, as GLib requires of an error location it may fill.
    GError* error = nullptr;
    GSpawnFlags const flags
        = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    // The null arguments keep the current working directory and environment. Without a flag asking
    // otherwise, GLib reaps the child itself, so no process id is kept here.
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error))
        return true;
    PAL::logLine(stderr, "halcyrune-linux: {} failed to launch {}: {}", label, arguments.front(),
        error && error->message ? error->message : "unknown error");
    // A filled error belongs to the caller and is freed only after its message has been logged.
    if (error)
        g_error_free(error);
    return false;
}

} // namespace Halcyrune::Linux
