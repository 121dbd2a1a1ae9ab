#pragma once

// The client of one remote pane session. It owns the Sync client core and the current transport
// channel and decides when to connect, resume, retry and give up; its pump hands what the host sent to
// the listener and everything queued to the channel, and its focus and typography operations pass the
// pane's facts to the host. It runs on the pumping thread and creates no thread: every delayed step is
// posted to the scheduler holding a counted reference to the core's lifetime block, which the
// destructor clears first, and the generation it was made under.

#include "protocol/Builds.h"
#include "protocol/HostListing.h"
#include "protocol/HostReader.h"
#include "protocol/SyncClientCore.h"
#include "protocol/SyncTrace.h"
#include "protocol/Transport.h"
#include "workspace/WorkspaceIntent.h"
#include "workspace/WorkspaceLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Session {

class RemoteSessionCore;

// The block delayed steps find the core through; the count is the only thing shared across threads.
struct SessionLifetime {
    RemoteSessionCore* core = nullptr;
    std::atomic<std::uint32_t> count {1};
};

// A counted reference to a lifetime block, one pointer wide so that posted steps stay small.
class LifetimeRef {
public:
    LifetimeRef() = default;
    explicit LifetimeRef(SessionLifetime* block) : m_block(block)
    {
        if (m_block)
            m_block->count.fetch_add(1, std::memory_order_relaxed);
    }
    LifetimeRef(const LifetimeRef& other) : LifetimeRef(other.m_block) {}
    LifetimeRef(LifetimeRef&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    LifetimeRef& operator=(LifetimeRef other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~LifetimeRef() { release(); }

    // The core, or null once it is gone.
    RemoteSessionCore* core() const { return m_block ? m_block->core : nullptr; }
    SessionLifetime* block() const { return m_block; }
    static void drop(SessionLifetime* block)
    {
        if (block && block->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete block;
    }

private:
    void release() { drop(std::exchange(m_block, nullptr)); }
    SessionLifetime* m_block = nullptr;
};

// A weak reference to an object through its lifetime block: it designates the object while the block
// still points at it.
template <typename Designated> class WeakPtr;
template <> class WeakPtr<RemoteSessionCore> : public LifetimeRef {
public:
    using LifetimeRef::LifetimeRef;
};

struct WorkspaceLink;

// A subscriber to a shared link, called through this by whatever owner builds shared workspaces.
class LinkSubscriber {
public:
    virtual ~LinkSubscriber() = default;
    virtual void notify() = 0;
};

// A shared, counted reference to the link through which several cores of one host workspace send
// over one connection: the link holds a core of its own (the link core) with the channel, the Sync
// client core and the workspace model; attached cores send structure calls and focus through it.
// Copying shares the link; a default-made one refers to nothing.
class WorkspaceConnection {
public:
    // A subscriber's registration; it removes itself when destroyed, if the link still lives.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<WorkspaceLink> link, std::uint64_t key) : m_link(std::move(link)), m_key(key) {}
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        void release();
        std::weak_ptr<WorkspaceLink> m_link;
        std::uint64_t m_key = 0;
    };

    WorkspaceConnection() = default;
    // A new link whose link core is made from these parts.
    static WorkspaceConnection create(RemoteSessionServices& services, RemoteSessionListener& listener,
                                      WorkScheduler& scheduler, std::unique_ptr<Protocol::Sync::SyncClientCore> syncCore,
                                      std::uint32_t paneKey);

    explicit operator bool() const { return static_cast<bool>(m_link); }
    bool operator==(const WorkspaceConnection& other) const { return m_link == other.m_link; }
    WorkspaceLink* record() const { return m_link.get(); }

    RemoteSessionCore& connection();
    // The request number under which the attached core's intent went out, or 0.
    std::uint32_t sendWorkspaceVerb(RemoteSessionCore& core, WorkspaceIntent intent);
    void noteFocus(RemoteSessionCore& core, Modes::FocusState focus);
    void detach(RemoteSessionCore& core);

    // The owner's steps: an attachment entry under the core's session number, and a subscriber, which
    // outlives its subscription.
    void attach(RemoteSessionCore& core);
    Subscription subscribe(LinkSubscriber& subscriber);

private:
    explicit WorkspaceConnection(std::shared_ptr<WorkspaceLink> link) : m_link(std::move(link)) {}
    void republishFocus();
    std::shared_ptr<WorkspaceLink> m_link;
};

struct LaunchReport {
    std::uint32_t status = 0;
    std::uint8_t exitByte = 10;
    std::uint8_t flag = 0;
    std::uint64_t count = 0;
    std::string output;
    std::string command;
    std::string note;
};

struct Handoff {
    std::uint8_t state = 0; // 1: waiting for the host to confirm a shared workspace
    std::uint32_t number = 0;
    std::string message;
};

struct EnableCall {
    std::uint64_t id = 0;
    bool pending = false;
    bool requested = false;
    bool confirmed = false;
};

struct FileReadCall {
    LifetimeRef asker;
    std::uint32_t paneKey = 0;
    std::uint32_t hostPane = 0;
    std::uint64_t channelCounter = 0;
    std::uint32_t request = 0;
    std::string id; // the call's JSON-RPC id
    std::string path;
};

inline constexpr std::size_t fileReadSlots = 16;
inline constexpr std::uint64_t maxFileReadBytes = 4194304;

inline constexpr std::string_view silentHostText = "The host stopped answering.";
inline constexpr std::string_view startFailedText = "The connection to the host couldn’t start.";
inline constexpr std::string_view hostKeyRejectedText =
    "The host’s identity doesn’t match the one this app trusts for it, so it didn’t connect.";
inline constexpr std::string_view hostNeverOpenedText =
    "The host didn’t open the connection. Check that Halcyrune’s host is running there, then try again.";
inline constexpr std::string_view restartedLostText =
    "Halcyrune restarted on the host, and the saved workspace is no longer available.";
inline constexpr std::string_view quicFallbackNote =
    "the QUIC connection closed before the host answered, so the session uses SSH";

class RemoteSessionCore {
public:
    // One structure call awaiting its answer, with what the answer must repeat.
    struct StructureCall {
        std::uint32_t requestNumber = 0;
        WorkspaceIntentType kind = WorkspaceIntentType::unused;
        std::uint32_t subject = 0;
        std::string echo;
        std::uint32_t window = 0;
        std::uint32_t second = 0;
        std::uint32_t index = 0;
        std::uint32_t sourceTab = 0;
        std::uint32_t targetPane = 0;
        std::uint32_t targetTab = 0;
        double ratio = 0;
    };

    // A tab switch the owner waits to see in the model once its call is answered.
    struct AwaitedActivation {
        std::uint32_t requestNumber = 0;
        std::uint32_t window = 0;
        std::uint32_t tab = 0;
        std::uint8_t answered = 0;
    };

    // The one paste-source call placed with the host, with what its upload still has to send.
    struct PasteCall {
        LifetimeRef asker;
        std::uint32_t session = 0;
        std::uint64_t channelCount = 0;
        std::uint32_t pane = 0;
        std::uint32_t pasteNumber = 0;
        std::string callId;
        std::uint32_t transferId = 0;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        std::uint32_t chunkIndex = 0;
    };

    struct ReclaimCall {
        LifetimeRef target;
        std::uint64_t generation = 0;
        std::uint32_t pane = 0;
        std::string text;
        bool sent = false;
    };

    RemoteSessionCore(RemoteSessionServices& services, RemoteSessionListener& listener, WorkScheduler& scheduler,
                      std::unique_ptr<Protocol::Sync::SyncClientCore> syncCore, std::uint32_t paneKey);
    ~RemoteSessionCore();
    RemoteSessionCore(const RemoteSessionCore&) = delete;
    RemoteSessionCore& operator=(const RemoteSessionCore&) = delete;

    void connect();
    void transition(State state, std::string_view text);
    void teardownChannel();
    void stop();
    void stopWithReason(std::string_view reason);
    void writeFrame(std::span<const std::uint8_t> bytes);
    void scheduleReconnect(std::string_view message, std::optional<double> delaySeconds = std::nullopt);
    static double backoffDelay(std::uint32_t attempt);

    // The pump: notices and answers to the listener, queued bytes to the channel, link and timer.
    void flushScreen();

    // Workspace structure calls: the request number an intent went out under, or 0.
    std::uint32_t sendWorkspaceVerb(WorkspaceIntent intent);
    bool sendStructureCall(const WorkspaceIntent& intent, std::uint64_t revision);
    std::uint32_t paneForSession(std::uint32_t session);
    void receiveStructureAnswer(std::string_view text);

    // Asks the host for a file by its path on the host, on behalf of this core's pane; the answer comes
    // to the listener's fileReadAnswered with `request`. False when no call slot is free or the call
    // cannot go.
    bool readFile(std::uint32_t request, const std::string& path);
    // Lists the host's sessions with a "host.sessions.subscribe" call; the rows come to the listener's
    // sessionListReady with `request`, or sessionListFailed. False while a listing runs or when the
    // call cannot go.
    bool listSessions(std::uint32_t request);
    // Answers a consent question with a "consent.respond" call; dropped silently when it cannot go.
    void respondToConsent(std::uint32_t request, Protocol::Sync::ConsentKind kind, std::uint8_t decision);

    // Pastes a file into this core's host pane: a "paste.push" call naming the file, whose bytes follow
    // as an upload the pump paces; where the file landed comes to the listener's pasteSourceEnded with
    // `pasteNumber`. False while another paste is under way or when the call cannot go.
    bool pasteFile(std::uint32_t pasteNumber, const std::string& name, std::vector<std::uint8_t> bytes);
    void receivePasteAnswer(std::string_view text);
    // Wakes the pump a little later to serve the paste source, once per posting.
    void postPasteSource();

    void setSurfaceFocus(Modes::FocusState focus);
    void applyScreenFocus(Modes::FocusState focus);
    void publishTypography(const RichText::TypographyFacts& facts);
    void publishProportionalFaces(const OSC::TextSizing::ProportionalFaceFacts& facts);
    bool mayPublishProportionalFaces() const;
    bool isGeometryOwnedElsewhere() const;

    // The core that holds the connection: this one, or the holder its shared connection leads to.
    RemoteSessionCore& holdingCore();
    const RemoteSessionCore& holdingCore() const;
    Layout::Workspace* workspace();
    std::uint32_t workspaceID();

    SessionLifetime* lifetime = nullptr;
    std::weak_ptr<void> ownerLink;
    WorkspaceConnection sharedConnection;
    WorkspaceLink* ownLink = nullptr; // the link whose link core this is
    RemoteSessionServices* services = nullptr;
    RemoteSessionListener* listener = nullptr;
    WorkScheduler* scheduler = nullptr;
    std::unique_ptr<Protocol::Sync::SyncClientCore> syncCore;
    std::unique_ptr<Transport::Channel> channel;
    Protocol::Sync::SyncTrace trace;
    State state = State::connecting;
    std::uint32_t paneKey = 0;
    bool live = false;
    bool stopped = false;
    bool holdReconnect = false;
    bool holdWorkspaceReconnect = false;
    bool ignoreReachedHost = false;
    std::atomic<std::uint64_t> generation {0};

    bool reconnectScheduled = false;
    std::uint32_t reconnectEpoch = 0;
    std::uint32_t reconnectAttempts = 0;
    std::uint32_t attemptsBeforeAnswer = 0; // the attempts the host's last answer ended
    std::uint32_t transientFailures = 0;
    std::uint32_t silentHostFailures = 0;

    bool retryable = false;
    bool hostKeyRejected = false;
    std::string failureText;
    std::optional<Protocol::Sync::ByeReason> failureReason;

    bool quicDisabled = false;
    std::string fallbackNote;
    bool channelIsQuic = false;

    bool resumeAllowed = false;
    bool resuming = false;
    bool resumeAbandoned = false;
    bool restartHandled = false;
    std::string workspaceHint;

    std::array<bool, 2> linkFlags {}; // silent, stalled
    Handoff handoff;
    LaunchReport launchReport;
    std::uint64_t channelCounter = 0;
    bool reclaimPending = false;

    // The host's build as its last refusal named it; the receiving half fills it.
    Protocol::Sync::PeerBuild hostBuild;
    std::string hostName;
    bool hostOnThisDevice = false;

    std::shared_ptr<Layout::Workspace> workspaceModel;
    std::uint32_t workspaceNumber = 0;

    // The pump's fields.
    bool allPanes = false;
    std::uint32_t pauseCount = 0;
    bool timerPending = false;
    std::uint64_t timerDue = 0;
    std::uint64_t timerTicket = 0;
    EnableCall enableCall;
    std::uint32_t listingRequest = 0;
    std::unique_ptr<HostListing> listing;
    std::vector<ReclaimCall> reclaimCalls;
    std::array<std::optional<FileReadCall>, fileReadSlots> fileReads;

    // Structure calls; the receiving half and the owner keep the revision, pairs and activations.
    std::uint64_t structureRevision = 0;
    std::uint32_t structureCallCounter = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> paneSessions; // {pane, session}
    std::vector<AwaitedActivation> awaitedActivations;
    std::vector<StructureCall> pendingStructureCalls;
    std::optional<PasteCall> pasteCall;
    bool pasteSourcePosted = false;

    // The receiving half: the reader of the current channel, and the reason the host closed with.
    std::unique_ptr<Protocol::Sync::HostReader> hostReader;
    std::uint64_t hostReaderChannel = 0; // the channelCounter the reader belongs to
    std::optional<std::uint8_t> hostClosing;
    // Reads what the channel delivered into the connection, making one for a new channel.
    void readHost(std::span<const std::uint8_t> bytes);
    void hostEnded();
    // The settings of each connection the receiving half makes; none: the defaults.
    std::optional<Protocol::Sync::ConnectionSettings> connectionSettings;
    // Where each connection the receiving half makes hands the host's effects; none drops them.
    Protocol::Sync::EffectSink* effectSink = nullptr;

    // Focus and typography.
    std::optional<Modes::FocusState> surfaceFocus;
    const Terminal* terminal = nullptr;

private:
    class ChannelReceiver : public Transport::Receiver {
    public:
        explicit ChannelReceiver(RemoteSessionCore& core) : m_core(core) {}
        void received(std::span<const std::uint8_t> bytes) override;
        void ended() override;

    private:
        RemoteSessionCore& m_core;
    };

    Protocol::Sync::ClientConnection* activeConnection() const;
    // Local Unix milliseconds, for the host listing.
    static std::uint64_t unixMilliseconds();
    bool mayPlaceStructureCall() const;
    bool placeStructureCall(StructureCall call, const std::string& request);
    ConnectOutcome outcomeCallback(std::uint64_t generationMark);
    void connectOutcome(std::unique_ptr<Transport::Channel> channel, bool quic);
    void abandonResume();
    void failedStart(Transport::Channel& failed);
    void noChannel();
    void restartFresh(std::string_view message);
    void dropCallState();
    void pumpTimer();
    void transportLost();
    void reportLink(const Protocol::Sync::LinkJudgement& report);

    // Pump steps; false ends the pump (the core is gone, stopped or has moved on).
    bool handleNotices(const LifetimeRef& alive);
    bool handleAttachments(std::span<const std::uint8_t> body, const LifetimeRef& alive);
    bool handleCallResults(const LifetimeRef& alive);
    void sendPasteChunk();
    bool answerFileRead(const std::string& text, const LifetimeRef& alive);
    bool answerEnable(const std::string& text, const LifetimeRef& alive);
    bool finishListing(const LifetimeRef& alive);
    void sendReclaimCalls();
    void sendOutgoing();
    void armTimer();
    bool belongsHere(std::uint32_t pane) const;
    static bool stillRunning(const LifetimeRef& alive);

    ChannelReceiver m_receiver {*this};
};

// The record a WorkspaceConnection shares.
struct WorkspaceLink {
    struct Attachment {
        WeakPtr<RemoteSessionCore> token; // empty once the core detached
        std::array<std::uint8_t, 2> forwardHolds {};
        Modes::FocusState focus = Modes::FocusState::unfocused;
        bool focusKnown = false;
    };

    static constexpr std::size_t requestLimit = 256;

    WorkspaceLink(RemoteSessionServices& services, RemoteSessionListener& listener, WorkScheduler& scheduler,
                  std::unique_ptr<Protocol::Sync::SyncClientCore> syncCore, std::uint32_t paneKey)
        : core(services, listener, scheduler, std::move(syncCore), paneKey)
    {
        core.ownLink = this;
    }
    ~WorkspaceLink() { core.ownLink = nullptr; } // the maps go before the core
    WorkspaceLink(const WorkspaceLink&) = delete;
    WorkspaceLink& operator=(const WorkspaceLink&) = delete;

    RemoteSessionCore core;
    std::map<std::uint32_t, Attachment> attachments;
    std::map<std::uint64_t, LinkSubscriber*> listeners;
    std::map<std::uint32_t, WeakPtr<RemoteSessionCore>> requests; // which core asked each call in flight
    std::uint64_t nextListenerKey = 1;
};

} // namespace Halcyrune::Session
