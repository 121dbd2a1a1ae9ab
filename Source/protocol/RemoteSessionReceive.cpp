// The receiving half of a remote session: what the channel delivers goes through the host reader into
// the current connection (made when a new channel first delivers); the host accepting the client makes
// the session live and Connected, and a Closing or a broken rule ends the transport with that reason.

#include "protocol/RemoteSession.h"

#include "protocol/Builds.h"

#include <algorithm>
#include <utility>

namespace Halcyrune::Session {

namespace RemoteSessionReceiveDetail {

Protocol::Sync::ConnectionSettings defaultSettings()
{
    Protocol::Sync::ConnectionSettings settings;
    settings.ackDelayBounds = {{{2'000, 25'000}, {10'000, 100'000}}};
    settings.replicaHistoryLines = 10'000;
    settings.silenceFloor = 5'000'000;
    settings.imageByteCap = 64u << 20;
    settings.imageCompression = 0x80; // takes zlib-compressed image pixels
    return settings;
}

} // namespace RemoteSessionReceiveDetail

void RemoteSessionCore::readHost(std::span<const std::uint8_t> bytes)
{
    LifetimeRef alive(lifetime);
    const std::shared_ptr<void> owner = ownerLink.lock();
    Protocol::Sync::SyncClientCore& sync = *syncCore;
    if (stopped || !channel || !sync.attachment || bytes.empty())
        return;
    if (!sync.attachmentLive || !sync.attachment->current) {
        Protocol::Sync::ClientIdentity identity;
        const Protocol::Sync::PeerBuild build = Protocol::Sync::localPeerBuild();
        identity.build = {build.generation, build.appVersion, {}};
        identity.facts.screenFocus = sync.screenFocus == Modes::FocusState::focused ? 1 : 0;
        auto connection = std::make_unique<Protocol::Sync::ClientConnection>(
            connectionSettings ? *connectionSettings : RemoteSessionReceiveDetail::defaultSettings(), std::move(identity));
        connection->state = Protocol::Sync::ConnectionState::accepting;
        connection->effectSink = effectSink;
        if (sync.faces)
            connection->keptFaces = std::make_unique<OSC::TextSizing::ProportionalFaceFacts>(*sync.faces);
        sync.attachment->connect(std::move(connection));
        sync.attachmentLive = true;
    }
    if (!hostReader || hostReaderChannel != channelCounter) {
        hostReader = std::make_unique<Protocol::Sync::HostReader>();
        hostReaderChannel = channelCounter;
    }
    Protocol::Sync::ClientAttachment& attachment = *sync.attachment;
    Protocol::Sync::ClientConnection& connection = *attachment.current;
    const Protocol::Sync::HostReader::Outcome outcome = hostReader->read(connection, bytes, sync.now());

    if (outcome.welcome && !resuming) {
        attachment.attachmentIdentity = outcome.welcome->attachment;
        attachment.clientIdentity = outcome.welcome->client;
    }
    // The first pane the host binds is this session's; a reconnect keeps the mapping and makes it ready.
    if (!connection.panes.empty()) {
        if (!allPanes && !sync.paneTable.contains(paneKey))
            sync.paneTable[paneKey] = connection.panes.front().hostPane;
        // Effects of the pane this session shows are its own (the disposition tells them from others').
        if (!allPanes && connection.identity.viewerPane == Protocol::Sync::ID128 {})
            connection.identity.viewerPane = sync.paneTable[paneKey];
        sync.paneTableReady = true;
    }
    if (outcome.fault || outcome.closing) {
        if (outcome.closing && outcome.closing->build)
            hostBuild = *outcome.closing->build;
        sendOutgoing(); // the Bye of a fault
        hostClosing = outcome.fault ? static_cast<std::uint8_t>(*outcome.fault) : outcome.closing->reason;
        transportLost();
        return;
    }
    if (connection.state == Protocol::Sync::ConnectionState::open)
        attachment.settle(sync.now());
    // Effects the read queued are taken now rather than at the next timer.
    if (!connection.deferredEffects.empty()) {
        sync.tickScreen();
        if (sync.isScreenLost()) {
            transportLost();
            return;
        }
    }
    if (outcome.accepted) {
        const std::uint64_t mark = generation;
        live = true;
        resuming = false;
        resumeAbandoned = false;
        silentHostFailures = 0;
        transientFailures = 0;
        attemptsBeforeAnswer = std::exchange(reconnectAttempts, 0);
        transition(State::connected, {});
        if (!alive.core() || stopped || generation != mark)
            return;
    }
    flushScreen();
}

void RemoteSessionCore::hostEnded()
{
    LifetimeRef alive(lifetime);
    if (stopped || !channel)
        return;
    // A host that ends the link inside a frame broke down rather than closed. It is tried again on the
    // backoff, counted on from before it answered: a host that breaks down each time it is reached is
    // not tried again at once, over and over.
    const bool cutShort = hostReader && hostReaderChannel == channelCounter && !hostReader->pending.empty();
    if (cutShort && !holdReconnect) {
        teardownChannel();
        ++reconnectEpoch;
        reconnectScheduled = false;
        reconnectAttempts = std::max(reconnectAttempts, attemptsBeforeAnswer);
        scheduleReconnect(Protocol::Sync::byeNotice(Protocol::Sync::ByeReason {0}));
        return;
    }
    transportLost();
}

} // namespace Halcyrune::Session
