#pragma once

// The face of the Sync client that a remote session and the front end see. It owns the attachment
// (which owns the connection) and keeps what outlives a connection: local pane numbers mapped to host
// panes, the focus last reported, the typography and proportional-face facts published, the clock and
// a reconnect count. An operation that lacks what it needs (no live attachment, no connection, a
// connection not open) does nothing and gives a neutral result. Nothing here touches the transport.

#include "media/RichTextTypography.h"
#include "osc/TextSizing.h"
#include "protocol/Attachments.h"
#include "protocol/ClientAttachment.h"
#include "protocol/ClientConnection.h"
#include "protocol/ID128.h"
#include "protocol/Messages.h"
#include "vt/Modes.h"
#include "workspace/PaneFacts.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::Protocol::Sync {

// The steady clock a core reads its deadlines from, in microseconds: the process's own in the program,
// one a test moves by hand in tests.
class SyncClock {
public:
    virtual ~SyncClock() = default;
    virtual std::uint64_t microseconds() const = 0;
};

// The process's steady clock.
const SyncClock& steadyClock();

// The remote session that owns a core hears of its requests that a reconnect abandoned.
class SyncClientOwner {
public:
    virtual ~SyncClientOwner() = default;
    virtual void requestAbandoned(std::uint64_t request, std::uint8_t reason) = 0;
};

// A request the remote session waits on; only it reads the payload.
struct PendingRequest {
    std::uint64_t number = 0;
    std::variant<std::monostate, std::string, std::vector<std::uint8_t>, ID128> payload;
};

inline constexpr std::size_t pendingRequestSlots = 4;
inline constexpr std::uint8_t abandonedByReconnect = 1;

// What the remote session keeps about a pane for one connection.
struct ConnectionPaneRecord {
    std::optional<PaneFacts> facts;
    bool reported = false;
    bool pending = false;
    std::uint64_t count = 0;
    std::string text;
};

class SyncClientCore {
public:
    // The clock outlives the core.
    explicit SyncClientCore(const SyncClock& clock, SyncClientOwner* owner = nullptr);
    ~SyncClientCore();
    SyncClientCore(const SyncClientCore&) = delete;
    SyncClientCore& operator=(const SyncClientCore&) = delete;

    SyncClientOwner* owner = nullptr;
    std::array<std::optional<PendingRequest>, pendingRequestSlots> pending;
    std::uint64_t reconnects = 0;
    std::unique_ptr<ClientAttachment> attachment;
    bool attachmentLive = false;
    std::unique_ptr<OSC::TextSizing::ProportionalFaceFacts> faces;
    Modes::FocusState screenFocus = Modes::FocusState::unfocused;
    std::unordered_map<std::uint32_t, ID128> paneTable;
    std::uint64_t fallbackHigh = 0;
    bool paneTableReady = false;
    std::unordered_map<std::uint32_t, Modes::FocusState> paneFocus;
    std::unordered_map<std::uint32_t, RichText::TypographyFacts> typography;

    // Per connection: emptied by resetForReconnect; filled and read by the remote session.
    std::vector<std::uint8_t> connectionBytes;
    std::vector<std::string> connectionTexts;
    std::unordered_map<std::uint32_t, ConnectionPaneRecord> connectionPanes;
    std::string connectionText;
    std::uint64_t connectionCount = 0;
    bool structureSent = false;
    bool listingAsked = false;

    // Puts a new attachment in place (live); one released while its tick runs goes after the tick.
    void replaceAttachment(std::unique_ptr<ClientAttachment> replacement);

    std::uint64_t now() const;
    bool isScreenLost() const;
    bool isScreenAttached() const;
    void setScreenFocus(Modes::FocusState focus);
    bool call(std::string_view text);
    bool sendControlUploadChunk(const BulkChunk& chunk);
    std::vector<HostNotice> takeHostNotifies();
    std::vector<std::string> takeCallResults();
    void noteAttachments(AttachmentsList list);
    void tickScreen();
    void noteTransportLost();
    void resetForReconnect();
    LinkJudgement screenLinkState() const;
    std::optional<std::uint64_t> screenTickDueMicroseconds() const;
    std::optional<std::uint64_t> screenTickDelayMicroseconds() const;
    void takeScreenOutput(std::vector<std::uint8_t>& out);
    std::vector<std::vector<std::uint8_t>> takeScreenDatagrams();
    std::uint32_t paneHandle(std::uint32_t pane) const;
    bool isGeometryOwnedElsewhere(std::uint32_t pane) const;
    void setPaneFocus(std::uint32_t pane, Modes::FocusState focus);
    std::optional<ID128> boundPaneIdentity(std::uint32_t pane) const;
    void releaseSessionTerminal(std::uint32_t pane);
    void withdrawTerminal(const Terminal& terminal);
    void publishTypography(std::uint32_t pane, const RichText::TypographyFacts& facts);
    void publishProportionalFaces(const OSC::TextSizing::ProportionalFaceFacts& facts);
    static void buildExit(std::vector<std::uint8_t>& out);

    // The host pane a local pane stands for: from the table, else {pane, fallbackHigh}.
    ID128 paneIdentity(std::uint32_t pane) const;

private:
    ClientConnection* connection() const;  // connected: the live attachment's current connection
    ClientConnection* openConnection() const;
    std::uint32_t channelOf(const ClientConnection& connection, std::uint32_t pane) const;

    const SyncClock* clock_;
    std::vector<std::unique_ptr<ClientAttachment>> doomed_; // released while its tick ran
    int ticking_ = 0;
};

} // namespace Halcyrune::Protocol::Sync
