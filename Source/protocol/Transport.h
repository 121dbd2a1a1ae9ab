#pragma once

// The four outside objects a remote session core is given: the transport channel to the host, the
// services that make channels, the listener that hears what the session reports, and the scheduler
// that runs delayed steps on the pumping thread. Their workings are the embedder's; what is fixed here
// is what the core passes and what it relies on. Operations the core never calls have neutral bodies.

#include "protocol/Attachments.h"
#include "protocol/Consent.h"
#include "protocol/ID128.h"
#include "protocol/Messages.h"
#include "protocol/SessionTree.h"
#include "workspace/PostedWork.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Transport {

// Where a started channel delivers what the host sends; the receiving half reads it.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual void received(std::span<const std::uint8_t> bytes) = 0;
    virtual void ended() = 0;
};

// The tag a close code carries above its low 8 bits; the low byte is then a Bye reason.
inline constexpr std::uint64_t closeCodeTag = 0x5359'4E43;
constexpr std::uint64_t closeCodeFor(std::uint8_t reason) { return (closeCodeTag << 8) | reason; }

// One connected transport to the host. A channel is closed once before it is destroyed.
class Channel {
public:
    virtual ~Channel() = default;
    // True: the channel is up and delivers to receiver. False: it failed.
    virtual bool start(Receiver& receiver) = 0;
    virtual void cancelStart() {}
    virtual bool hostKeyRejected() const = 0;
    // The transport reached the host machine but the host program did not open the session.
    virtual bool reachedHost() const = 0;
    virtual std::optional<std::uint64_t> closeCode() const = 0;
    virtual void write(const std::uint8_t* bytes, std::size_t length) = 0;
    // False: not sent; the caller sends the bytes on the stream instead.
    virtual bool sendDatagram(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual void close() = 0;
    virtual std::string describe() const { return {}; }
    virtual std::optional<std::uint64_t> roundTripMicroseconds() const { return std::nullopt; }
    // Bytes accepted and not yet sent, and the most that may be queued; negative means no limit.
    virtual std::int64_t queuedBytes() const = 0;
    virtual std::int64_t sendLimit() const = 0;
};

} // namespace Halcyrune::Transport

namespace Halcyrune::Session {

enum class State : std::uint8_t {
    connecting = 1,
    connected = 2,
    reconnecting = 3,
    failed = 4,
};

std::string_view stateName(State state);

// Called once, later, with the new channel (null on failure) and whether it runs over QUIC.
using ConnectOutcome = std::function<void(std::unique_ptr<Transport::Channel> channel, bool quic)>;

struct ResumeRequest {
    std::string exporterLabel;
    // Given the 32 bytes exported from the new channel under the label: the preamble to send.
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t, 32>)> keyFunction;
};

namespace ConnectFailureKind {
inline constexpr std::uint8_t transient = 0;
inline constexpr std::uint8_t quicFailed = 2;
inline constexpr std::uint8_t hostRestarted = 3;
} // namespace ConnectFailureKind

struct ConnectFailure {
    std::uint8_t kind = 0; // any kind but those above is permanent
    std::string text;
};

class RemoteSessionServices {
public:
    virtual ~RemoteSessionServices() = default;
    virtual void connect(bool allowQuic, ConnectOutcome outcome) = 0;
    virtual std::optional<ConnectFailure> lastFailure() const = 0;
    virtual bool canResume() const = 0;
    virtual void connectResuming(ResumeRequest request, ConnectOutcome outcome) = 0;
    // The paste source: a local file whose bytes a paste takes.
    virtual bool openPasteSource(std::uint32_t, std::string_view) { return false; }
    virtual std::optional<std::uint64_t> pasteSourceSize(std::uint32_t) const { return std::nullopt; }
    virtual std::int64_t readPasteSource(std::uint32_t, std::span<std::uint8_t>) { return -1; }
    virtual void closePasteSource(std::uint32_t) {}
    virtual void forgetWorkspace() = 0;
};

// One session event of the host as the pump hands it on.
struct Event {
    std::uint64_t sequence = 0;
    std::uint8_t kind = 0;
    std::uint32_t pane = 0;
    std::uint32_t secondNumber = 0;
    std::int32_t value = 0;
    std::uint8_t level = 0;
    bool flag = false;
    std::uint64_t stamp = 0;
    std::string firstText;
    std::string secondText;

    friend bool operator==(const Event&, const Event&) = default;
};

inline constexpr std::uint8_t sessionEventKind = 13;

// Decodes a session-event notice; nothing when any rule breaks or bytes are left over.
std::optional<std::vector<Event>> decodeSessionEvents(std::span<const std::uint8_t> body);

namespace FileReadStatus {
inline constexpr std::uint8_t ok = 0;
inline constexpr std::uint8_t notFound = 1;
inline constexpr std::uint8_t tooLarge = 2;
inline constexpr std::uint8_t outsideConfinement = 3;
inline constexpr std::uint8_t notRegular = 4;
inline constexpr std::uint8_t denied = 5; // also an error answer or one that cannot be read
} // namespace FileReadStatus

struct FileReadReport {
    std::uint32_t request = 0;
    std::uint8_t status = FileReadStatus::denied;
    std::string path;
    std::vector<std::uint8_t> data;
};

struct PasteReport {
    std::uint32_t paste = 0;
    std::uint8_t status = 0;
    std::string text;
};

// How the host answered a workspace structure call, with the ids it reports for what it made.
struct StructureAnswer {
    std::uint32_t requestNumber = 0;
    bool accepted = false;
    std::uint32_t window = 0;
    std::uint32_t tab = 0;
    std::uint32_t pane = 0;
    std::uint32_t session = 0;

    friend bool operator==(const StructureAnswer&, const StructureAnswer&) = default;
};

// A pane whose attached clients changed: the pane, its host identity and the entries holding it.
struct AttachmentChange {
    std::uint32_t pane = 0;
    Protocol::Sync::ID128 hostPane;
    std::vector<Protocol::Sync::AttachmentEntry> clients;
};

struct WorkspaceLoss {
    std::uint8_t reason = 0; // the host's Bye reason
    std::string text;
};

class RemoteSessionListener {
public:
    virtual ~RemoteSessionListener() = default;
    virtual void stateChanged(State, const std::string&) {}
    virtual void attachmentsChanged(const AttachmentChange&) {}
    virtual void sessionEvent(const Event&) {}
    virtual void consentQuestion(const Protocol::Sync::ConsentQuestion&) {}
    virtual void structureConsent(const Protocol::Sync::StructureConsent&) {}
    virtual void consentResolved(const Protocol::Sync::ConsentResolved&) {}
    virtual void fileReadAnswered(const FileReadReport&) {}
    virtual void pasteSourceEnded(const PasteReport&) {}
    virtual void structureAnswered(const StructureAnswer&) {}
    virtual void enableConfirmed() {}
    virtual void sessionListReady(std::uint32_t, const std::vector<SessionRow>&) {}
    virtual void sessionListFailed(std::uint32_t) {}
    virtual void workspaceLost(std::uint32_t, const WorkspaceLoss&) {}
    virtual void linkStateChanged(const Protocol::Sync::LinkJudgement&) {}
};

class WorkScheduler {
public:
    virtual ~WorkScheduler() = default;
    virtual void cancelAll() {}
    // Runs the work once, on the pumping thread, no earlier than the delay.
    virtual void post(PostedWork&& work, double delaySeconds) = 0;
};

} // namespace Halcyrune::Session
