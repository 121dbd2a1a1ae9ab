/*
 * Builds a remote session core that is already connected, with no network behind it. The
 * constructor of LiveCore lets the core connect through its services, then puts an open sync
 * connection in place and moves the core to the connected state by hand. Time stands still and
 * posted work is dropped, so what a benchmark measures is the work done inside its own calls.
 */
#pragma once

// A remote session core that is live on an idle in-process channel: the channel takes every write,
// connects at once, and nothing posted ever runs. The benchmarks of the session's own work use it.

#include <cstdint>
#include <memory>

#include "protocol/RemoteSession.h"

namespace LiveRemoteSession {

namespace Sync = Halcyrune::Protocol::Sync;
namespace Session = Halcyrune::Session;

class IdleChannel : public Halcyrune::Transport::Channel {
public:
    bool start(Halcyrune::Transport::Receiver&) override { return true; }
    bool hostKeyRejected() const override { return false; }
    bool reachedHost() const override { return true; }
    std::optional<std::uint64_t> closeCode() const override { return std::nullopt; }
    // Counts calls, not bytes, and drops the data; a benchmark reads the count to see whether
    // anything was sent.
    void write(const std::uint8_t*, std::size_t) override { ++writes; }
    bool sendDatagram(const std::uint8_t*, std::size_t) override { return true; }
    void close() override {}
    std::int64_t queuedBytes() const override { return 0; }
    std::int64_t sendLimit() const override { return -1; }
    std::uint64_t writes = 0;
};

class DirectServices : public Session::RemoteSessionServices {
public:
    // Calls the outcome before returning: a result posted for later would never arrive, as the
    // scheduler here runs nothing.
    void connect(bool, Session::ConnectOutcome outcome) override { outcome(std::make_unique<IdleChannel>(), false); }
    std::optional<Session::ConnectFailure> lastFailure() const override { return std::nullopt; }
    bool canResume() const override { return false; }
    void connectResuming(Session::ResumeRequest, Session::ConnectOutcome outcome) override { connect(false, outcome); }
    void forgetWorkspace() override {}
};

class FixedClock : public Sync::SyncClock {
public:
    // Any interval measured on this clock is zero, so nothing falls due through time passing.
    std::uint64_t microseconds() const override { return 1'000'000; }
};

class DroppingScheduler : public Session::WorkScheduler {
public:
    void post(Session::PostedWork&&, double) override {}
};

// The core with its outside parts, connected, Connected and holding an open connection.
struct LiveCore {
    LiveCore()
    {
        auto sync = std::make_unique<Sync::SyncClientCore>(clock);
        sync->replaceAttachment(std::make_unique<Sync::ClientAttachment>(8u << 20, nullptr));
        core = std::make_unique<Session::RemoteSessionCore>(services, listener, scheduler, std::move(sync), 7);
        core->connect();

        Sync::ConnectionSettings settings;
        settings.silenceFloor = 1'000'000;
        auto connection = std::make_unique<Sync::ClientConnection>(settings, Sync::ClientIdentity {});
        // The state is set directly because no peer answers on this channel to open the
        // connection.
        connection->state = Sync::ConnectionState::open;
        connection->callsEnabled = true;
        core->syncCore->attachment->connect(std::move(connection));
        core->syncCore->attachmentLive = true;
        core->live = true;
        core->transition(Session::State::connected, {});
    }

    // The cast is unchecked. It holds because DirectServices creates no other kind of channel, and
    // it needs the core to have one.
    IdleChannel& channel() const { return static_cast<IdleChannel&>(*core->channel); }

    FixedClock clock;
    DirectServices services;
    Session::RemoteSessionListener listener;
    DroppingScheduler scheduler;
    // Declared last so that it is destroyed first, while the clock, services, listener and
    // scheduler it was built with still exist.
    std::unique_ptr<Session::RemoteSessionCore> core;
};

} // namespace LiveRemoteSession
