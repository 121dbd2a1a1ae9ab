/*
 * Runs a session core in one thread with no network and no real time. A test queues an attempt
 * with script, has the core connect, and then moves the clock; only then do the services build the
 * channel and call the core back. What the channel, services and listener see is kept in plain
 * vectors and counters for the test to read. The fixture's cores share one scheduler, one listener
 * and one channel log, so records add up across cores until a test clears them.
 */
#pragma once

// In-process stand-ins for a remote session core's four outside objects: a channel scripted per case,
// services that deliver each connection outcome later through the scheduler, a scheduler running on
// virtual time, and a listener that records every report. The fixture makes a core whose Sync client
// core reads the virtual clock, and plays the receiving half where a case needs a live connection.

#include "ConnectionFixtures.h"
#include "protocol/RemoteSession.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

namespace RemoteSessionTesting {

// Shared by the services and the channels they make, so the counts and bytes can still be read
// after a channel is destroyed. The receiver is not owned by the log.
struct ChannelLog {
    int created = 0;
    int destroyed = 0;
    int closed = 0;
    int starts = 0;
    std::vector<Bytes> writes;
    std::vector<Bytes> datagrams;
    Transport::Receiver* receiver = nullptr; // where the last started channel delivers
};

// Fixed answers for one channel, copied into it when it is made. The defaults describe a channel
// that starts, takes datagrams and has nothing queued.
struct ChannelScript {
    bool startResult = true;
    bool hostKeyRejected = false;
    bool reachedHost = false;
    std::optional<std::uint64_t> closeCode;
    bool refuseDatagrams = false;
    std::int64_t queued = 0;
    std::int64_t limit = -1;
};

class ScriptedChannel : public Transport::Channel {
public:
    ScriptedChannel(ChannelScript channelScript, std::shared_ptr<ChannelLog> channelLog)
        : script(channelScript), log(std::move(channelLog))
    {
        // Counts through the member, because channelLog has been moved from by now.
        ++log->created;
    }
    ~ScriptedChannel() override { ++log->destroyed; }

    bool start(Transport::Receiver& receiver) override
    {
        ++log->starts;
        // Recorded before the result is known, so a start scripted to fail leaves its receiver
        // here too.
        log->receiver = &receiver;
        return script.startResult;
    }
    bool hostKeyRejected() const override { return script.hostKeyRejected; }
    bool reachedHost() const override { return script.reachedHost; }
    std::optional<std::uint64_t> closeCode() const override { return script.closeCode; }
    // One entry for each call, with the bytes copied, so a test sees how the core divided its
    // output.
    void write(const std::uint8_t* bytes, std::size_t length) override { log->writes.emplace_back(bytes, bytes + length); }
    bool sendDatagram(const std::uint8_t* bytes, std::size_t length) override
    {
        // A refused datagram leaves no entry, so the log lists just those that were taken.
        if (script.refuseDatagrams)
            return false;
        log->datagrams.emplace_back(bytes, bytes + length);
        return true;
    }
    // Only counts. The receiver is not told, so a test that wants the link to end calls ended()
    // itself.
    void close() override { ++log->closed; }
    std::int64_t queuedBytes() const override { return script.queued; }
    std::int64_t sendLimit() const override { return script.limit; }

    ChannelScript script;
    std::shared_ptr<ChannelLog> log;
};

// Runs posted work in due order on a clock that moves only when told.
class VirtualScheduler : public Session::WorkScheduler, public Protocol::Sync::SyncClock {
public:
    // order rises with each post and settles ties, so items due at the same time run in the order
    // they were posted.
    struct Item {
        double due = 0;
        std::uint64_t order = 0;
        Session::PostedWork work;
    };

    void post(Session::PostedWork&& work, double delaySeconds) override
    {
        // Kept after the item has run, so a test can read a retry's wait from delays.back().
        delays.push_back(delaySeconds);
        items.push_back({now + delaySeconds, order++, std::move(work)});
    }

    // Runs everything due by now + seconds, moving the clock to each item's time.
    void advance(double seconds)
    {
        // Fixed once, while the loop searches again after each item. Work posted by running work
        // is therefore run in the same call if it falls due by then.
        const double until = now + seconds;
        for (;;) {
            auto next = items.end();
            // Picks the earliest due item, then the lowest order. The slack of 1e-9 seconds lets
            // an item count as due when adding up the delays has left it a rounding error late.
            for (auto it = items.begin(); it != items.end(); ++it)
                if (it->due <= until + 1e-9 && (next == items.end() || it->due < next->due
                                                || (it->due == next->due && it->order < next->order)))
                    next = it;
            if (next == items.end())
                break;
            // An item can be overdue; the maximum keeps its earlier time from turning the clock
            // back.
            now = std::max(now, next->due);
            // Taken out and erased before it runs, because the work may post more, which changes
            // the deque and makes next invalid.
            Session::PostedWork work = std::move(next->work);
            items.erase(next);
            work.run();
        }
        now = until;
    }

    // Adding 0.5 rounds to the nearest microsecond, so a product just below a whole number does
    // not lose one.
    std::uint64_t microseconds() const override { return static_cast<std::uint64_t>(now * 1'000'000.0 + 0.5); }

    // The clock starts at one second, 1,000,000 microseconds, so a time of 0 already lies in the
    // past. loseTransport relies on that.
    double now = 1.0;
    std::uint64_t order = 0;
    std::deque<Item> items;
    std::vector<double> delays;
};

class ScriptedServices : public Session::RemoteSessionServices {
public:
    struct Attempt {
        bool quic = false;
        std::optional<ChannelScript> channel; // none: no channel
        std::optional<Session::ConnectFailure> failure;
    };

    explicit ScriptedServices(VirtualScheduler& workScheduler) : scheduler(workScheduler) {}

    void connect(bool allowQuic, Session::ConnectOutcome outcome) override
    {
        // Records what the core allowed; whether the channel counts as QUIC is decided by the
        // script alone.
        allowQuicSeen.push_back(allowQuic);
        deliverLater(std::move(outcome));
    }
    std::optional<Session::ConnectFailure> lastFailure() const override { return failure; }
    bool canResume() const override { return resumable; }
    void connectResuming(Session::ResumeRequest request, Session::ConnectOutcome outcome) override
    {
        labels.push_back(request.exporterLabel);
        // Runs the key function at once on the fixed keying bytes and keeps the result as the
        // preamble.
        preambles.push_back(request.keyFunction(keying));
        deliverLater(std::move(outcome));
    }
    void forgetWorkspace() override { ++forgotten; }

    // The next attempt's result; attempts beyond the script fail with no record.
    void deliverLater(Session::ConnectOutcome outcome)
    {
        outcomes.push_back(std::move(outcome));
        // The attempt is taken when the core asks, not when the outcome is delivered, so a test
        // must queue it before the connect or retry runs.
        Attempt attempt = script.empty() ? Attempt {} : script.front();
        if (!script.empty())
            script.pop_front();
        const std::size_t index = outcomes.size() - 1;
        // Captures an index and not a reference, since outcomes may grow and move before this
        // runs. Entries are never removed, so the index stays right. Even with no delay, it waits
        // for the next advance.
        scheduler.post(Session::PostedWork([this, index, attempt = std::make_shared<Attempt>(std::move(attempt))] {
                           // Set before the outcome is called, so lastFailure() speaks of this
                           // attempt while the core handles it. An attempt with no failure clears
                           // the one before.
                           failure = attempt->failure;
                           std::unique_ptr<Transport::Channel> made;
                           if (attempt->channel)
                               made = std::make_unique<ScriptedChannel>(*attempt->channel, log);
                           // Moved to a local first, because the call may start another attempt
                           // and so make the vector move its elements.
                           Session::ConnectOutcome call = std::move(outcomes[index]);
                           call(std::move(made), attempt->quic);
                       }),
                       0.0);
    }

    // Counts attempts asked for, plain and resuming, including those whose outcome has not been
    // delivered.
    int connects() const { return static_cast<int>(outcomes.size()); }

    VirtualScheduler& scheduler;
    std::deque<Attempt> script;
    std::vector<Session::ConnectOutcome> outcomes;
    std::vector<bool> allowQuicSeen;
    std::optional<Session::ConnectFailure> failure;
    bool resumable = true;
    // The bytes run from 0xA0 to 0xBF and are the same in each run.
    std::array<std::uint8_t, 32> keying = [] {
        std::array<std::uint8_t, 32> bytes {};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
        return bytes;
    }();
    std::vector<std::string> labels;
    std::vector<Bytes> preambles;
    int forgotten = 0;
    std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
};

// Reports are stored in the order they come. Where there is a hook, the entry is added before the
// hook runs, so the hook can read it; an empty hook is skipped.
struct RecordingListener : Session::RemoteSessionListener {
    void stateChanged(Session::State state, const std::string& text) override
    {
        states.emplace_back(state, text);
        if (onState)
            onState();
    }
    void attachmentsChanged(const Session::AttachmentChange& change) override { changes.push_back(change); }
    void sessionEvent(const Session::Event& event) override
    {
        events.push_back(event);
        if (onEvent)
            onEvent();
    }
    void consentResolved(const Protocol::Sync::ConsentResolved& resolved) override { resolvedNotices.push_back(resolved); }
    void fileReadAnswered(const Session::FileReadReport& report) override
    {
        fileReads.push_back(report);
        if (onFileRead)
            onFileRead();
    }
    void enableConfirmed() override { ++confirmations; }
    void sessionListReady(std::uint32_t request, const std::vector<Session::SessionRow>& rows) override
    {
        // Keeps the number of rows and not the rows.
        listsReady.emplace_back(request, rows.size());
    }
    void sessionListFailed(std::uint32_t request) override { listsFailed.push_back(request); }
    void workspaceLost(std::uint32_t number, const Session::WorkspaceLoss&) override { lostWorkspaces.push_back(number); }
    void linkStateChanged(const Protocol::Sync::LinkJudgement& report) override { links.push_back(report); }
    void structureAnswered(const Session::StructureAnswer& answer) override { structureAnswers.push_back(answer); }
    void pasteSourceEnded(const Session::PasteReport& report) override { pastes.push_back(report); }

    std::vector<std::pair<Session::State, std::string>> states;
    std::vector<Session::AttachmentChange> changes;
    std::vector<Session::Event> events;
    std::vector<Protocol::Sync::ConsentResolved> resolvedNotices;
    std::vector<Session::FileReadReport> fileReads;
    int confirmations = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> listsReady;
    std::vector<std::uint32_t> listsFailed;
    std::vector<std::uint32_t> lostWorkspaces;
    std::vector<Protocol::Sync::LinkJudgement> links;
    std::vector<Session::StructureAnswer> structureAnswers;
    std::vector<Session::PasteReport> pastes;
    std::function<void()> onState;
    std::function<void()> onEvent;
    std::function<void()> onFileRead;
};

// The client's key for the pane, the channel and the host's identity for it; goLive ties the three
// together.
inline constexpr std::uint32_t testPane = 7;
inline constexpr std::uint32_t testChannel = 5;
inline const Protocol::Sync::ID128 testHostPane {0x51, 0x52};

class RemoteSessionTest : public ::testing::Test {
protected:
    using State = Session::State;

    RemoteSessionTest() : services(scheduler) { core = makeCore(); }

    // The identities are set before the attachment is handed over, as the pointer is empty
    // afterwards. The result has an attachment but no connection yet.
    std::unique_ptr<Protocol::Sync::SyncClientCore> makeSync()
    {
        auto sync = std::make_unique<Protocol::Sync::SyncClientCore>(scheduler);
        auto attachment = std::make_unique<Protocol::Sync::ClientAttachment>(8u << 20, nullptr);
        attachment->sessionIdentity = {0x11, 0x12};
        attachment->attachmentIdentity = {0x21, 0x22};
        attachment->clientIdentity = {0x31, 0x32};
        sync->replaceAttachment(std::move(attachment));
        return sync;
    }

    // Can be called again within a test. In core = makeCore() the new core is built before the old
    // one is destroyed, and both use the same services, listener and scheduler.
    std::unique_ptr<Session::RemoteSessionCore> makeCore(std::uint32_t pane = testPane)
    {
        return std::make_unique<Session::RemoteSessionCore>(services, listener, scheduler, makeSync(), pane);
    }

    // A shared link whose link core has the session number given.
    Session::WorkspaceConnection makeLink(std::uint32_t pane, Session::RemoteSessionListener* linkListener = nullptr)
    {
        return Session::WorkspaceConnection::create(services, linkListener ? *linkListener : listener, scheduler,
                                                    makeSync(), pane);
    }

    // What the receiving half does when the host accepts the client: an open connection with the
    // test pane bound, the core live and Connected.
    Protocol::Sync::ClientConnection& goLive(Session::RemoteSessionCore& session)
    {
        auto connection = std::make_unique<Protocol::Sync::ClientConnection>(testSettings(), testIdentity());
        openForInput(*connection);
        connection->panes.emplace_back();
        connection->panes.back().channel = testChannel;
        connection->panes.back().hostPane = testHostPane;
        Protocol::Sync::SyncClientCore& sync = *session.syncCore;
        // The connection is filled first because ownership passes here; the reference returned at
        // the end is therefore taken from the attachment.
        sync.attachment->connect(std::move(connection));
        sync.attachment->attached = true;
        sync.attachmentLive = true;
        sync.paneTable[session.paneKey] = testHostPane;
        sync.paneTableReady = true;
        // Set before the transition, so whatever the transition runs finds a live core.
        session.live = true;
        session.transition(State::connected, {});
        return *sync.attachment->current;
    }

    void script(std::optional<ChannelScript> channel, bool quic = false,
                std::optional<Session::ConnectFailure> failure = std::nullopt)
    {
        // Attempts are used oldest first, one for each connect. Without a channel the attempt
        // fails, with the failure given if there is one.
        services.script.push_back({quic, channel, std::move(failure)});
    }

    // Connects over a channel that starts, then plays the host accepting the client.
    Protocol::Sync::ClientConnection& connectLive(ChannelScript channel = {})
    {
        script(channel);
        core->connect();
        scheduler.advance(0);
        return goLive(*core);
    }

    // Arms the pump timer at once (an urgent acknowledgement due in the past), then loses the transport.
    void loseTransport(Protocol::Sync::ClientConnection& connection)
    {
        connection.ackDue = true;
        connection.ackUrgent = true;
        connection.ackDueSince = 0;
        core->flushScreen();
        // Changed only after flushScreen has armed the timer, so it is the pump run by advance(0)
        // that finds the transport lost.
        connection.state = Protocol::Sync::ConnectionState::transportLost;
        scheduler.advance(0);
    }

    // Needs at least one report: back() on an empty vector is undefined.
    const std::pair<State, std::string>& lastState() const { return listener.states.back(); }

    // The order of these members matters. The services hold a reference to the scheduler, and the
    // core, declared last, is destroyed first, while the objects it was given still exist.
    VirtualScheduler scheduler;
    ScriptedServices services;
    RecordingListener listener;
    std::unique_ptr<Session::RemoteSessionCore> core;
};

} // namespace RemoteSessionTesting

} // namespace Halcyrune::ProtocolTest
