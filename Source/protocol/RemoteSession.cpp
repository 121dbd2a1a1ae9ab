/*
 * Takes a remote session from dialling to teardown and decides after each failure whether to
 * redial at once, wait or give up. connect chooses a resuming or a plain dial; the outcome returns
 * through outcomeCallback to connectOutcome, which starts the channel or passes on to
 * abandonResume, noChannel or failedStart. Delayed work carries a LifetimeRef and the generation
 * or reconnectEpoch it was made under, so it does nothing once the core is gone or has moved on. A
 * core with a sharedConnection takes its workspace from the core behind that connection.
 */
#include "protocol/RemoteSession.h"

#include "protocol/Frame.h"
#include "protocol/Preamble.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace Halcyrune::Session {

std::string_view stateName(State state)
{
    switch (state) {
    case State::connecting: return "Connecting";
    case State::connected: return "Connected";
    case State::reconnecting: return "Reconnecting";
    case State::failed: return "Failed";
    }
    return {};
}

RemoteSessionCore::RemoteSessionCore(RemoteSessionServices& sessionServices, RemoteSessionListener& sessionListener,
                                     WorkScheduler& workScheduler,
                                     std::unique_ptr<Protocol::Sync::SyncClientCore> clientCore, std::uint32_t pane)
    : lifetime(new SessionLifetime {this}),
      services(&sessionServices),
      listener(&sessionListener),
      scheduler(&workScheduler),
      syncCore(std::move(clientCore)),
      trace(256, 64),
      paneKey(pane)
{
}

std::uint64_t RemoteSessionCore::unixMilliseconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

RemoteSessionCore::~RemoteSessionCore()
{
    // The member is emptied before detach runs, so a call back into this core finds no shared
    // connection.
    if (sharedConnection)
        std::exchange(sharedConnection, {}).detach(*this);
    // Cleared before the teardown so that delayed work and other cores holding a LifetimeRef find
    // no core from here on. This core's own reference is dropped last.
    lifetime->core = nullptr;
    teardownChannel();
    reclaimCalls.clear();
    listing.reset();
    syncCore.reset();
    LifetimeRef::drop(std::exchange(lifetime, nullptr));
}

// Follows shared connections to the core at the end of the chain, or returns this one if it shares
// none. The limit of 16 hops ends the walk even if the links form a loop.
RemoteSessionCore& RemoteSessionCore::holdingCore()
{
    RemoteSessionCore* core = this;
    for (int hops = 0; core->sharedConnection && hops < 16; ++hops)
        core = &core->sharedConnection.connection();
    return *core;
}

const RemoteSessionCore& RemoteSessionCore::holdingCore() const
{
    return const_cast<RemoteSessionCore*>(this)->holdingCore();
}

Layout::Workspace* RemoteSessionCore::workspace() { return holdingCore().workspaceModel.get(); }

std::uint32_t RemoteSessionCore::workspaceID() { return holdingCore().workspaceNumber; }

// Returns a borrowed pointer, null unless the attachment is live and has a current connection.
Protocol::Sync::ClientConnection* RemoteSessionCore::activeConnection() const
{
    const Protocol::Sync::SyncClientCore& core = *syncCore;
    return core.attachmentLive && core.attachment ? core.attachment->current.get() : nullptr;
}

void RemoteSessionCore::ChannelReceiver::received(std::span<const std::uint8_t> bytes)
{
    m_core.readHost(bytes);
}

void RemoteSessionCore::ChannelReceiver::ended() { m_core.hostEnded(); }

void RemoteSessionCore::reportLink(const Protocol::Sync::LinkJudgement& report)
{
    if (report.silent == linkFlags[0] && report.stalled == linkFlags[1])
        return;
    // Stored before the listener is told, so a nested call with the same flags returns early
    // instead of reporting twice.
    linkFlags = {report.silent, report.stalled};
    listener->linkStateChanged(report);
}

// The listener may destroy this core during either callback. The check after reportLink guards the
// second one, and nothing touches members after stateChanged. A caller that carries on after a
// transition needs its own LifetimeRef.
void RemoteSessionCore::transition(State next, std::string_view text)
{
    LifetimeRef alive(lifetime);
    state = next;
    std::string line(stateName(next));
    if (!text.empty()) {
        line += " — ";
        line += text;
    }
    trace.recordEvent(line);
    const Protocol::Sync::ClientConnection* connection = activeConnection();
    reportLink(connection ? syncCore->attachment->linkState(syncCore->now()) : Protocol::Sync::LinkJudgement {});
    if (!alive.core())
        return;
    listener->stateChanged(next, std::string(text));
}

void RemoteSessionCore::connect()
{
    LifetimeRef alive(lifetime);
    // Keeps the owner alive until this function returns, whatever the calls below release.
    const std::shared_ptr<void> owner = ownerLink.lock();
    syncCore->resetForReconnect();
    live = false;
    launchReport = {};
    listing.reset();
    listingRequest = 0;
    // fetch_add returns the old value, so adding 1 gives the new one: from 4, mark is 5. A later
    // connect or teardown raises the generation and so disowns callbacks that carry 5.
    const std::uint64_t mark = generation.fetch_add(1) + 1;
    transition(State::connecting, {});
    // The listener may have destroyed the core or started another attempt during the transition;
    // going on would dial twice.
    if (!alive.core() || generation != mark)
        return;

    std::optional<Protocol::Sync::ClientAttachment::HeldState> held;
    if (!resumeAbandoned && resumeAllowed && services->canResume() && syncCore->attachment)
        held = syncCore->attachment->held();
    if (held) {
        ResumeRequest request {
            std::string(Protocol::Sync::resumeExporterLabel),
            [first = held->sessionIdentity, second = held->attachmentIdentity,
             third = held->clientIdentity](std::span<const std::uint8_t, 32> keying) {
                // The proof needs keying material from the new connection, so it is made in a
                // callback from captured copies. clientIdentity goes in as the MAC key,
                // attachmentIdentity is sent along, and sessionIdentity enters only the MAC.
                return Protocol::Sync::resumePreamble(third, keying, second, first);
            },
        };
        resuming = true;
        // Gives the resume two seconds to go live. After that the channel is torn down, which also
        // disowns a late outcome, and a plain dial follows unless reconnecting is held.
        scheduler->post(PostedWork([alive = LifetimeRef(lifetime), mark] {
                            RemoteSessionCore* core = alive.core();
                            if (!core || core->generation != mark || core->stopped || !core->resuming || core->live)
                                return;
                            core->teardownChannel();
                            core->resumeAbandoned = true;
                            if (!core->stopped && !core->holdReconnect && !core->holdWorkspaceReconnect)
                                core->connect();
                        }),
                        2.0);
        services->connectResuming(std::move(request), outcomeCallback(mark));
        return;
    }
    resuming = false;
    services->connect(!quicDisabled, outcomeCallback(mark));
}

ConnectOutcome RemoteSessionCore::outcomeCallback(std::uint64_t mark)
{
    return [alive = LifetimeRef(lifetime), mark](std::unique_ptr<Transport::Channel> made, bool quic) {
        RemoteSessionCore* core = alive.core();
        if (!core || core->generation != mark || core->stopped)
            return; // the stale channel goes with `made`
        core->connectOutcome(std::move(made), quic);
    };
}

// resumeAbandoned is set before connect so that the next attempt skips the resume branch;
// otherwise a failing resume would be tried again and again.
void RemoteSessionCore::abandonResume()
{
    teardownChannel();
    resumeAbandoned = true;
    if (!stopped && !holdReconnect && !holdWorkspaceReconnect)
        connect();
}

void RemoteSessionCore::connectOutcome(std::unique_ptr<Transport::Channel> made, bool quic)
{
    const std::shared_ptr<void> owner = ownerLink.lock();
    channelIsQuic = quic;
    if (!made) {
        if (resuming)
            abandonResume();
        else
            noChannel();
        return;
    }
    // Getting a channel ends the run of transient failures, even if starting it fails; those cases
    // are counted apart in silentHostFailures.
    transientFailures = 0;
    if (channel)
        channel->close();
    channel = std::move(made);
    if (channel->start(m_receiver))
        return;
    failedStart(*channel);
}

void RemoteSessionCore::failedStart(Transport::Channel& failed)
{
    // Both answers are read before the reset, which destroys the channel that `failed` refers to.
    const bool rejected = failed.hostKeyRejected();
    const bool reached = failed.reachedHost();
    channel.reset();
    if (rejected) {
        // A rejected host key ends in the failed state with no redial, and is tested before every
        // path that would try again.
        hostKeyRejected = true;
        failureText = hostKeyRejectedText;
        transition(State::failed, failureText);
        return;
    }
    if (resuming) {
        abandonResume();
        return;
    }
    // QUIC that fails before the session was live is turned off, so the next connect dials without
    // it.
    if (channelIsQuic && !live) {
        quicDisabled = true;
        fallbackNote = quicFallbackNote;
    }
    if (stopped || holdReconnect || holdWorkspaceReconnect)
        return;
    if (reached && !ignoreReachedHost) {
        // The old count picks the step: 0 waits 1 second, 1 waits 2 seconds, and the third failure
        // in the run stops with retryable set.
        const std::uint32_t failures = silentHostFailures++;
        if (failures < 2) {
            scheduleReconnect(startFailedText, failures == 0 ? 1.0 : 2.0);
            return;
        }
        retryable = true;
        transition(State::failed, hostNeverOpenedText);
        return;
    }
    scheduleReconnect(startFailedText);
}

void RemoteSessionCore::noChannel()
{
    LifetimeRef alive(lifetime);
    if (stopped)
        return;
    const std::optional<ConnectFailure> failure = services->lastFailure();
    if (!failure) {
        scheduleReconnect("No connection to the host is available.");
        return;
    }
    if (failure->kind == ConnectFailureKind::hostRestarted) {
        // Raising the epoch turns a reconnect timer already posted into a no-op, and clearing the
        // flag lets a new one be scheduled.
        ++reconnectEpoch;
        reconnectScheduled = false;
        // One restart is followed automatically; another while the flag is still set ends in
        // failure, which prevents an endless loop of redials.
        if (restartHandled) {
            transition(State::failed, restartedLostText);
            return;
        }
        restartHandled = true;
        services->forgetWorkspace();
        workspaceHint.clear();
        quicDisabled = false;
        fallbackNote.clear();
        transientFailures = 0;
        silentHostFailures = 0;
        retryable = false;
        transition(State::reconnecting, "Halcyrune restarted on the host. Looking for this workspace there…");
        if (alive.core() && !stopped)
            connect();
        return;
    }
    const std::string message = failure->text.empty() ? "Halcyrune couldn’t prepare the connection." : failure->text;
    // The first QUIC failure redials at once without QUIC. With quicDisabled already set, the same
    // kind falls through to the failed state below.
    if (failure->kind == ConnectFailureKind::quicFailed && !quicDisabled) {
        quicDisabled = true;
        fallbackNote.clear();
        transientFailures = 0;
        transition(State::reconnecting, message);
        if (alive.core() && !stopped)
            connect();
        return;
    }
    // Transient failures wait 1 and then 2 seconds; the third fails but stays retryable. Other
    // kinds reaching this point fail on the first occurrence.
    const std::uint32_t failures = transientFailures++;
    if (failure->kind == ConnectFailureKind::transient && failures < 2) {
        scheduleReconnect(message, failures == 0 ? 1.0 : 2.0);
        return;
    }
    retryable = failure->kind == ConnectFailureKind::transient;
    ++reconnectEpoch;
    reconnectScheduled = false;
    transition(State::failed, message);
}

// Gives 1 second for attempts 1 to 3, then 2, 4, 8 and 16 for attempts 4 to 7, and 30 from the
// eighth on. The early return also keeps the shift small.
double RemoteSessionCore::backoffDelay(std::uint32_t attempt)
{
    if (attempt <= 3)
        return 1.0;
    if (attempt >= 8)
        return 30.0;
    return static_cast<double>(1u << (attempt - 3));
}

void RemoteSessionCore::scheduleReconnect(std::string_view message, std::optional<double> delaySeconds)
{
    LifetimeRef alive(lifetime);
    transition(State::reconnecting, message);
    // The state and its text are announced even when a timer is pending, but only one timer is
    // posted at a time.
    if (!alive.core() || reconnectScheduled || stopped || holdReconnect || holdWorkspaceReconnect)
        return;
    reconnectScheduled = true;
    // Counted even when the caller gives its own delay, so such attempts still lengthen later
    // backoff.
    const std::uint32_t attempt = ++reconnectAttempts;
    const double delay = delaySeconds.value_or(backoffDelay(attempt));
    scheduler->post(PostedWork([alive = LifetimeRef(lifetime), epoch = reconnectEpoch] {
                        RemoteSessionCore* core = alive.core();
                        if (!core || core->reconnectEpoch != epoch)
                            return;
                        core->reconnectScheduled = false;
                        // The conditions are tested again because a stop, a hold or a new channel
                        // may have come during the delay.
                        if (!core->stopped && !core->holdReconnect && !core->holdWorkspaceReconnect && !core->channel)
                            core->connect();
                    }),
                    delay);
}

// Starts over without a delay. Clearing the attempt count brings the backoff back to 1 second, and
// the new epoch cancels any waiting reconnect.
void RemoteSessionCore::restartFresh(std::string_view message)
{
    LifetimeRef alive(lifetime);
    teardownChannel();
    ++reconnectEpoch;
    reconnectScheduled = false;
    reconnectAttempts = 0;
    quicDisabled = false;
    fallbackNote.clear();
    transition(State::reconnecting, message);
    if (alive.core())
        connect();
}

void RemoteSessionCore::dropCallState()
{
    enableCall.pending = false;
    for (std::optional<FileReadCall>& call : fileReads)
        call.reset();
    pendingStructureCalls.clear();
    pasteCall.reset();
    structureRevision = 0;
    if (ownLink)
        ownLink->requests.clear();
    // Stops at the maximum instead of wrapping to 0, where it would repeat numbers used earlier.
    if (channelCounter != std::numeric_limits<std::uint64_t>::max())
        ++channelCounter;
    hostReader.reset();
    hostClosing.reset();
}

void RemoteSessionCore::teardownChannel()
{
    if (handoff.state == 1)
        handoff = {0, 0, "The connection ended before the workspace was confirmed. Retry sharing to check the same handoff."};
    // The list is moved out first, so the loop runs over a private copy. A target that has since
    // been destroyed gives a null core and is skipped.
    std::vector<ReclaimCall> reclaims = std::exchange(reclaimCalls, {});
    for (const ReclaimCall& call : reclaims)
        if (RemoteSessionCore* target = call.target.core())
            target->reclaimPending = false;
    reclaims.clear();
    dropCallState();
    // Raised before the channel closes, so outcomes and timers of the old attempt are already
    // stale by then.
    ++generation;
    if (channel) {
        channel->close();
        channel.reset();
    }
    live = false;
    if (syncCore)
        syncCore->noteTransportLost();
}

void RemoteSessionCore::stop() { stopWithReason("detached"); }

void RemoteSessionCore::stopWithReason(std::string_view reason)
{
    listing.reset();
    listingRequest = 0;
    dropCallState();
    // A sharing core only detaches: it sends no exit frame and makes no transition, as the
    // connection belongs to another core.
    if (sharedConnection) {
        stopped = true;
        live = false;
        std::exchange(sharedConnection, {}).detach(*this);
        return;
    }
    if (stopped)
        return;
    // Set before the teardown and transition, so that nothing they trigger schedules a reconnect.
    stopped = true;
    // The exit frame has to go out before teardownChannel closes the channel, and is sent only to
    // a host that is live.
    if (live && channel) {
        std::vector<std::uint8_t> bytes;
        Protocol::Sync::SyncClientCore::buildExit(bytes);
        writeFrame(bytes);
    }
    teardownChannel();
    transition(State::failed, reason);
}

void RemoteSessionCore::writeFrame(std::span<const std::uint8_t> bytes)
{
    const std::shared_ptr<void> owner = ownerLink.lock();
    if (sharedConnection) {
        transition(State::failed, "The workspace couldn’t accept this pane’s output.");
        return;
    }
    if (bytes.empty() || !channel)
        return;
    // This walk only feeds the trace. A 9-byte header with a 100-byte payload is recorded as 109
    // bytes and skipped; an incomplete or unreadable frame ends the walk, yet the whole buffer is
    // still written below.
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
        Protocol::Sync::SizedFrameHeader header;
        Protocol::Sync::EnvelopeError error {};
        const auto read = Protocol::Sync::readSizedFrameHeader(rest.first(std::min<std::size_t>(rest.size(), 9)),
                                                               header, error);
        if (read != Protocol::Sync::FrameRead::complete)
            break;
        const std::uint64_t size = header.headerSize + header.header.payloadLength;
        if (size > rest.size())
            break;
        trace.record(static_cast<std::uint8_t>(header.header.kind), Protocol::Sync::FrameDirection::outbound, size,
                     size);
        rest = rest.subspan(static_cast<std::size_t>(size));
    }
    channel->write(bytes.data(), bytes.size());
}

} // namespace Halcyrune::Session
