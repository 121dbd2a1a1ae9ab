#pragma once

// One live Sync connection of the client to a host session: the outgoing stream and datagrams, a record
// per bound host pane, numbered input, queued pastes and clipboard replies, acknowledgement and link
// timing, and the inbound queues that the receiving half fills. It never touches the transport: every
// operation appends frames that the owner takes, and the caller passes the time where one is needed.

#include "media/RichTextTypography.h"
#include "osc/TextSizing.h"
#include "protocol/BulkReassembler.h"
#include "protocol/Effects.h"
#include "protocol/Frame.h"
#include "protocol/HistoryCache.h"
#include "protocol/ID128.h"
#include "protocol/ImageReplica.h"
#include "protocol/Input.h"
#include "protocol/Messages.h"
#include "protocol/ReplicaSet.h"
#include "protocol/Welcome.h"
#include "vt/Modes.h"
#include "workspace/PaneFacts.h"
#include "workspace/PaneLink.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// The connection's meaning for Facts fields 1-7: the client screen's size and what the client can take.
enum class FactsValue : std::uint8_t {
    columns = 0,
    rows = 1,
    cellWidth = 2,
    cellHeight = 3,
    drawableWidth = 4,
    drawableHeight = 5,
};

namespace ClientCapability {
inline constexpr std::uint32_t images = 1u << 0;
inline constexpr std::uint32_t soundSamples = 1u << 1;
inline constexpr std::uint32_t clipboardReplies = 1u << 2;
} // namespace ClientCapability

struct ClientGeometry {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t cellWidth = 0;
    std::uint64_t cellHeight = 0;
    std::uint64_t drawableWidth = 0;
    std::uint64_t drawableHeight = 0;
};

// The client's own build as a Bye trailer carries it.
struct ClientBuild {
    std::uint16_t generation = 0;
    std::string appVersion;
    std::string secondText;
};

struct ClientIdentity {
    ID128 viewerPane;
    ClientKind kind {};
    Facts facts;
    ClientBuild build;
};

struct HostParameters {
    Role role {};
    std::array<std::uint32_t, 8> stallThresholds {};
    std::uint8_t stallThresholdCount = 0;
    std::uint32_t pastePieceLimit = 0;
    std::uint32_t pasteByteLimit = 0;
    std::uint32_t pasteWindow = 0; // 0: no window
    bool acceptsPastes = false;
    std::uint8_t faceMode = 0; // below 2: the host takes the client's proportional-face facts
};

struct AckDelayBounds {
    std::uint64_t lower = 0;
    std::uint64_t upper = 0;
};

// Fixed when the connection is made.
struct ConnectionSettings {
    std::array<AckDelayBounds, 2> ackDelayBounds {}; // the second while the facts ask for wide pacing
    std::uint32_t replicaHistoryLines = 0;
    std::uint64_t silenceFloor = 0;
    std::uint8_t imageCompression = 0;
    std::uint8_t hostTakesFaces = 0; // bit 0: the host accepts proportional-face facts
    std::uint64_t datagramLimit = 0; // the largest probe frame sent as a datagram; 0 none
    std::uint64_t imageByteCap = 0;
};

enum class ConnectionState : std::uint8_t {
    fresh = 0,
    accepting = 1,
    resuming = 2,
    open = 3,
    transportLost = 4,
    closed = 5,
};

struct HostNotice {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> body;
};

struct ListedPane {
    ID128 pane;
    std::optional<PaneFacts> facts;
    std::optional<StatusRecords> status;
};

// Where new host effects go, once each and in order; what it does with each disposition is its own.
class EffectSink {
public:
    virtual ~EffectSink() = default;
    virtual void deliver(std::uint32_t channel, const EffectPacket& packet, const EffectBody& body,
                         std::uint8_t disposition) = 0;
};

// Keeps each host pane's effect receipt beyond the connection; false refuses it.
class EffectReceiptStore {
public:
    virtual ~EffectReceiptStore() = default;
    virtual bool keep(ID128 hostPane, std::uint64_t batchEnd, std::uint64_t highestEffect) = 0;
};

// One of a pane's sound samples: received in pieces, then ready for the effect that plays it.
struct SampleSlot {
    std::optional<SampleIdentity> identity;
    std::uint32_t transfer = 0;
    std::vector<std::uint8_t> assembly;
    bool assembling = false;
    std::vector<std::uint8_t> ready; // the sample's data
    bool isReady = false;
};

inline constexpr std::size_t sampleSlotCount = 25;
inline constexpr std::size_t clipboardReplySlots = 8;
inline constexpr std::size_t maxResyncValues = 1024;
inline constexpr std::size_t maxInputEntries = 64;
inline constexpr std::uint64_t maxPasteBytes = 0x1000000;

class ClientConnection {
public:
    struct PaneReplica : ReplicaSyncState {
        std::uint32_t channel = 0;
        ID128 hostPane;
        ViewState view = ViewState::live;
        std::optional<std::string> endedText; // set when the host pane has ended
        std::optional<PaneFacts> facts;
        std::optional<StatusRecords> status;
        std::unique_ptr<RichText::TypographyFacts> typography; // the copy last sent
        HistoryCache history;
        std::optional<EffectReceiveCursor> effectCursor;
        std::shared_ptr<Terminal> terminalOwner; // a fresh terminal no replica set holds
        Terminal* terminal = nullptr;
        std::unique_ptr<ImageReplica> images; // what is installed into terminal
        std::array<std::optional<ImageAssetIdentity>, imageBindingLimit> wantedImages; // what the screen shows
        bool resyncBlocked = false; // no resync on a rebind while set
        EffectReceiptState effectReceipt;
        std::array<SampleSlot, sampleSlotCount> samples;
        bool ackNeeded = false;
        bool resyncPending = false;
        std::optional<std::uint64_t> resyncRetryAt;
        std::uint64_t nextInputNumber = 0; // one more than the highest number framed or abandoned
        std::vector<std::uint64_t> inputDiscards; // numbers the host discarded
        std::array<std::uint64_t, 2> inputReceipt {}; // the first: the highest number the host wrote
        std::vector<InputAckRange> inputAcks;         // taken by the attachment that holds the input
    };

    struct OutgoingPaste {
        std::uint32_t pane = 0;
        std::uint64_t number = 0;
        std::string text;
        std::uint64_t sent = 0;
        std::uint64_t acknowledged = 0;
    };

    struct ClipboardReply {
        std::uint32_t pane = 0;
        std::vector<std::uint8_t> descriptor;
        std::vector<std::uint8_t> data;
        std::uint32_t transfer = 0; // 0: not yet assigned
        std::uint32_t chunkIndex = 0;
        std::uint64_t sent = 0;
        std::array<std::uint8_t, 32> tag {};
        bool ready = false;
    };

    // A host's request for the clipboard, waiting for the user's read policy to answer it.
    struct ClipboardRequest {
        std::uint32_t pane = 0;
        std::uint32_t transfer = 0;
        std::array<std::uint8_t, 32> tag {};
        std::uint8_t selector = 0;
        std::vector<std::string> types; // most wanted first; none: plain text
    };

    struct BoundPane {
        std::uint32_t channel = 0;
        ID128 hostPane;

        friend bool operator==(const BoundPane&, const BoundPane&) = default;
    };

    // A received effect packet waiting its turn, with the bulk payload it carries, if any.
    struct DeferredEffect {
        std::uint32_t pane = 0;
        ID128 hostPane;
        std::vector<std::uint8_t> packet;
        std::vector<std::uint8_t> payload;
        std::uint32_t transfer = 0; // 0: carries no payload
        bool payloadComplete = false;
    };

    ClientConnection(const ConnectionSettings& settings, ClientIdentity identity);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    ConnectionSettings settings;
    ClientIdentity identity;
    ConnectionState state = ConnectionState::fresh;
    std::optional<ByeReason> byeReason;
    std::optional<Welcome> welcome; // the host's, once it arrived
    std::optional<HostParameters> hostParameters;
    std::unique_ptr<OSC::TextSizing::ProportionalFaceFacts> keptFaces;
    bool keptFacesSent = false;
    std::vector<PaneReplica> panes; // in binding order
    ReplicaSet* replicas = nullptr; // the client attachment's, when it keeps one
    EffectSink* effectSink = nullptr;
    EffectReceiptStore* receiptStore = nullptr;
    std::deque<DeferredEffect> deferredEffects; // in arrival order
    bool effectsBusy = false;                   // set while the queue drains; a nested tick skips it
    std::uint64_t deferredBytes = 0;
    std::uint64_t deliveringBytes = 0;
    std::uint64_t deliveringSampleBytes = 0;
    std::uint64_t deliveringPayloadBytes = 0;
    std::vector<std::uint8_t> streamOutput;
    std::vector<std::vector<std::uint8_t>> datagrams;

    // Images in transfer and asked for, and the budgets installed and held bytes keep to.
    BulkReassembler reassembler;
    std::array<std::optional<ImageTransferSlot>, imageTransferSlotCount> imageTransfers;
    std::array<std::optional<ImageWantSlot>, imageWantSlotCount> imageWants;
    std::shared_ptr<SharedImageBudget> imageBudget; // shared by all connections; none: no such limit
    std::shared_ptr<SharedByteAccount> installedAccount;
    std::shared_ptr<SharedByteAccount> heldAccount;
    std::uint64_t installedReported = 0; // what this connection added to installedAccount
    std::uint64_t heldReported = 0;
    std::uint64_t receivedHeldBytes = 0; // bulk data the receiving half holds

    std::uint64_t receivedCount = 0;
    std::uint64_t ackedCount = 0;
    std::uint64_t lastSequence = 0;
    std::uint64_t lastSequenceAt = 0;
    std::uint64_t ackDueSince = 0;
    bool ackDue = false;
    bool ackUrgent = false;

    std::deque<OutgoingPaste> outgoingPastes;
    std::array<std::optional<ClipboardReply>, clipboardReplySlots> clipboardReplies;
    std::deque<ClipboardRequest> clipboardRequests; // the receiving half's, taken by the owner

    std::optional<std::uint64_t> awaitingSince;
    std::optional<std::uint64_t> silentSince;
    std::optional<std::uint64_t> stallSince;
    std::uint64_t stallStep = 0;
    std::optional<std::uint64_t> probeSentAt;
    std::optional<std::uint64_t> lastProbeAt;
    std::optional<std::uint64_t> roundTrip;

    // The latest structure record the host sent of a workspace, by workspace number.
    struct HeldStructure {
        std::uint64_t revision = 0;
        std::vector<std::uint8_t> bytes;
    };

    bool callsEnabled = false;
    std::vector<ListedPane> listedPanes;
    std::map<std::uint32_t, HeldStructure> heldStructures;
    std::vector<std::string> callResults;
    std::vector<HostNotice> hostNotices;

    std::uint64_t resyncsRequested = 0;
    std::uint64_t acksSent = 0;
    std::uint64_t probesSent = 0;

    // Output: one paste piece and one clipboard reply chunk are appended first.
    std::vector<std::uint8_t> takeStreamOutput();
    std::vector<std::vector<std::uint8_t>> takeDatagrams();

    bool call(std::string_view text);
    void close(ByeReason reason, std::string_view text);
    void abandon();
    void setFocus(Modes::FocusState focus);
    // Stores the client screen's size in the facts and sends them when they changed, as setFocus does.
    void setGeometry(const ClientGeometry& geometry);
    // The size of one more bound pane shown beside the screen's own: facts whose 32-bit value names the
    // pane's channel, sent when they changed.
    void setPaneGeometry(std::uint32_t channel, const ClientGeometry& geometry);
    bool sendFocus(std::uint32_t pane, Modes::FocusState focus);
    void setView(std::uint32_t pane, ViewState view);
    void publishTypography(std::uint32_t pane, const RichText::TypographyFacts& facts);
    void publishProportionalFaces(const OSC::TextSizing::ProportionalFaceFacts& facts);
    void sendAck(std::uint64_t now);
    void noteInputSent(std::uint64_t now);
    void requestResync(PaneReplica& pane, ResyncReason reason, std::uint64_t value, std::span<const std::uint64_t> values);
    bool sendControlUploadChunk(const BulkChunk& chunk);

    // The periodic step: queued effects, link timing, resync retries, then a due acknowledgement.
    void tick(std::uint64_t now);
    // Drops the pane's sample slots and every queued effect of its channel.
    void abandonEffects(std::uint32_t channel);
    void queueEffect(DeferredEffect effect);

    // The steps of the tick: the link probe (or the loss of the transport), then a due acknowledgement.
    void probeLink(std::uint64_t now);
    void sendDueAck(std::uint64_t now);

    std::uint64_t silenceInterval() const;
    std::uint64_t ackDelay() const;
    LinkFacts linkFacts() const;
    LinkJudgement linkState(std::uint64_t now) const;
    std::optional<std::uint64_t> nextLinkStallMicroseconds(std::uint64_t now) const;
    std::optional<std::uint64_t> nextTickMicroseconds() const;

    std::array<std::uint64_t, 2> receipt(std::uint32_t pane) const;
    std::optional<ViewState> paneView(std::uint32_t pane) const;
    const PaneFacts* paneFacts(std::uint32_t pane) const;
    std::optional<StatusRecords> paneStatus(std::uint32_t pane) const;
    const PaneFacts* listedPaneFacts(ID128 pane) const;
    const StatusRecords* listedPaneStatus(ID128 pane) const;

    // Numbered input.
    bool sendNumbered(std::uint32_t pane, std::uint64_t number, const NumberedInput& input);
    template<typename Encoder>
    bool sendInputNumbered(FrameKind kind, std::uint32_t pane, std::uint64_t number, Encoder&& encode);
    bool sendPasteAbort(std::uint32_t pane, std::uint64_t number);
    std::vector<std::uint64_t> takeInputDiscards(std::uint32_t pane);

    // Pastes and clipboard replies, one frame per call.
    void appendPastePiece();
    void appendClipboardReplyChunk();
    // Queues the answer to a request (a clipboard payload; no flavours when the read was refused) in a
    // free reply slot; false when its pane is gone, the connection is not open or every slot is taken.
    bool answerClipboardRequest(const ClipboardRequest& request, std::vector<std::uint8_t> payload);

    // Binding panes to the terminals that show them; null asks for a fresh terminal of the pane's own.
    void setPaneTerminal(std::uint32_t channel, Terminal* terminal);
    void releaseTerminal(const Terminal& terminal);
    void storeReplicas();
    std::vector<BoundPane> boundPanes() const;
    std::uint32_t handleForPane(ID128 hostPane) const;

    // Images: the bytes installed in the bound terminals and reserved for transfers; dropping a pane's
    // transfers and wants; asking for the images the panes' screens show and the terminals lack.
    std::uint64_t installedImageBytes() const;
    void abandonImages(PaneReplica& pane);
    void askForMissingImages();
    // Whether the pane's terminal and the connection's cap have room for this many more image bytes.
    bool imageHasRoom(const PaneReplica& pane, std::uint64_t bytes) const;
    // Whether receiving work may hold this many more bytes.
    bool heldHasRoom(std::uint64_t bytes) const;

    PaneReplica* paneFor(std::uint32_t channel);
    const PaneReplica* paneFor(std::uint32_t channel) const;

private:
    bool isOpen() const { return state == ConnectionState::open; }
    void sendFacts();
    static std::array<std::uint16_t, 6> screenValuesOf(const ClientGeometry& geometry);
    std::map<std::uint32_t, std::array<std::uint16_t, 6>> paneScreens; // by channel, as last sent
    void releaseClipboardReplies();
    // A pane's assembling transfers after it moved terminal: each keeps going only while it still fits.
    void recheckTransfers(PaneReplica& pane);
    bool terminalHasRoom(const Terminal& terminal, std::uint64_t bytes) const;
    bool capHasRoom(std::uint64_t bytes) const;
    std::uint64_t heldBytes() const;
    void reportImageBytes(std::uint64_t held);
    void drainEffects(std::uint64_t now);
    // The baseline row values of the screen the pane's terminal shows; empty without a baseline.
    static std::span<const std::uint64_t> shownScreenRows(const PaneReplica& pane);
    // One pass over the queue; true when it removed an entry.
    bool drainPass(std::uint64_t now);
    // What taking one queued effect came to: delivered (the queue goes on), held back, or closed.
    enum class EffectStep : std::uint8_t { goesOn, waits, closed };
    // What a fresh effect takes with it to the sink: a carried clipboard payload or a sound sample.
    struct TakenPayload {
        std::vector<std::uint8_t> payload;
        std::optional<std::size_t> sampleSlot;
        SampleSlot sample;
    };
    EffectStep deliverEffect(std::size_t index, std::uint64_t now);
    EffectStep failEffects(ByeReason reason, std::string_view text);
    EffectReceiptState effectReceiptFloor(ID128 hostPane) const;
    EffectStep takePayload(PaneReplica& pane, const EffectView& effect, EffectBody& body, bool playedHere,
                           TakenPayload& taken);
    EffectStep takeClipboard(const PaneReplica& pane, const EffectView& effect, ClipboardBody& clipboard,
                             TakenPayload& taken);
    EffectStep takeSample(PaneReplica& pane, const SoundBody& sound, TakenPayload& taken);
    bool keepEffectReceipt(const PaneReplica& pane, const EffectReceiptState& floor);
    void returnSample(std::uint32_t channel, ID128 hostPane, TakenPayload& taken);
    void abandonPaneTransfers();
    bool acceptsNumbered(const PaneReplica* pane, std::uint64_t number) const;
    bool queuePaste(std::uint32_t pane, std::uint64_t number, const PasteInput& paste);

    std::vector<std::uint8_t> body_; // scratch for the body being framed
    mutable std::vector<const Terminal*> boundTerminals_; // scratch for installedImageBytes
};

template<typename Encoder>
bool ClientConnection::sendInputNumbered(FrameKind kind, std::uint32_t pane, std::uint64_t number, Encoder&& encode)
{
    PaneReplica* replica = paneFor(pane);
    if (!acceptsNumbered(replica, number))
        return false;
    body_.clear();
    encode(body_, number);
    if (body_.size() > maxPayloadBytes || !appendFrame(streamOutput, kind, pane, body_))
        return false;
    replica->nextInputNumber = std::max(replica->nextInputNumber, number + 1);
    return true;
}

} // namespace Halcyrune::Protocol::Sync
