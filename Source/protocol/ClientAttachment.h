#pragma once

// The client's attachment to one host session across connections. A connection lives as long as its
// transport; the attachment keeps what resuming needs: the identities, the replica terminals, and per
// host pane the input the host has not confirmed yet. After each change worth keeping it hands a resume
// record (the replicas' screen checkpoints, their history and the unconfirmed input) to a record store
// outside the client; when the next connection is welcomed it reconciles the held panes with the
// host's report and sends again, once and in order, the input the host has not seen.

#include "protocol/Attachments.h"
#include "protocol/ClientConnection.h"
#include "protocol/ID128.h"
#include "protocol/Input.h"
#include "protocol/ReplicaSet.h"
#include "protocol/Welcome.h"
#include "vt/Modes.h"
#include "workspace/PaneLink.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Halcyrune::Protocol::Sync {

// One input item kept for a later connection: the host pane it goes to (zero for the attachment's own
// drafts) and its number.
struct ResumeDraft {
    ID128 pane;
    std::uint64_t number = 0;
    NumberedInput input;
};

struct ResumeRecordPane {
    ID128 pane;
    std::uint64_t written = 0;
    std::optional<ViewState> view;
    std::optional<Modes::FocusState> focus;
    std::vector<std::uint8_t> checkpoint; // empty when none was taken
    ID128 digest;
    std::uint64_t serial = 0;
    ReplicaSyncState screen; // the replica's synchronisation values at the checkpoint
    EffectReceiptState receipt;
    std::vector<std::uint8_t> history; // a history snapshot; empty when none
};

struct ResumeRecord {
    ID128 sessionIdentity;
    ID128 recordIdentity;
    ID128 attachmentIdentity;
    ID128 clientIdentity;
    std::array<std::array<std::uint8_t, 16>, 2> values {};
    std::vector<ResumeRecordPane> panes; // the held panes not ended, in held order
    std::vector<ResumeDraft> drafts;
};

// The checkpoint bytes the record's panes carry.
std::uint64_t pictureBytes(const ResumeRecord& record);

// How much of the draft budget an input item takes.
std::uint64_t draftBytes(const NumberedInput& input);
inline constexpr std::uint64_t draftBudget = 0x10000;

// Keeps resume records somewhere outside the client; each call may block on nothing.
class ResumeRecordStore {
public:
    virtual ~ResumeRecordStore() = default;
    virtual std::uint8_t wantsHistory() = 0; // 1: the record should carry history snapshots
    virtual bool storeRecord(const ResumeRecord& record) = 0;
    virtual bool isBusy() = 0;
};

class ClientAttachment {
public:
    enum class State : std::uint8_t { connecting = 1, attached = 2, lost = 3 };
    enum class SendState : std::uint8_t { fresh = 0, resend = 1, sent = 2 };

    struct Queued {
        std::uint64_t number = 0;
        NumberedInput input;
        bool paste = false; // withdrawn with a paste abort rather than sent again
        SendState sendState = SendState::fresh;
    };

    struct HeldPane {
        ID128 pane;
        std::uint64_t written = 0; // the highest input number the host reported written
        std::optional<ViewState> view;
        std::optional<Modes::FocusState> focus;
        bool ended = false;
        std::uint64_t acknowledged = 0;
        std::uint64_t dropped = 0; // input given up unconfirmed
        // The last checkpoint taken of the replica, reused while its serial holds.
        std::uint64_t checkpointSerial = 0;
        bool checkpointHeld = false;
        std::vector<std::uint8_t> checkpoint;
        ID128 checkpointDigest;
        std::vector<Queued> sent;  // input given and not yet confirmed, in number order
        std::vector<Queued> aside; // sent before the last welcome; goes out again first
    };

    struct HeldState {
        ID128 sessionIdentity;
        ID128 attachmentIdentity;
        ID128 clientIdentity;
        std::vector<std::pair<ID128, std::uint64_t>> panes; // the kept pairs, then {pane, written}
    };

    // What the attachments list's entry for this attachment and a pane has lost unconfirmed.
    struct DroppedInput {
        ID128 attachment;
        ID128 pane;
        std::uint64_t dropped = 0;
    };

    using Receipt = std::pair<ID128, EffectReceiptState>;

    ClientAttachment(std::uint64_t pictureBudget, ResumeRecordStore* store);
    ~ClientAttachment();
    ClientAttachment(const ClientAttachment&) = delete;
    ClientAttachment& operator=(const ClientAttachment&) = delete;

    std::uint64_t pictureBudget = 0;
    ID128 recordIdentity;
    ReplicaSet replicas;
    std::unique_ptr<ClientConnection> current;
    std::unique_ptr<ClientConnection> spare;
    std::vector<std::unique_ptr<ClientConnection>> doomed; // released while a tick ran on them
    State state = State::connecting;
    ID128 sessionIdentity;
    ID128 attachmentIdentity;
    ID128 clientIdentity;
    std::vector<std::pair<ID128, std::uint64_t>> kept;
    std::uint8_t mode = 0; // 2 or 3: a welcome is taken without reconciling
    bool attached = false;
    bool welcomed = false;
    bool lost = false;
    std::vector<HeldPane> heldPanes; // in the order the panes were first bound
    std::optional<AttachmentsList> attachments;
    std::vector<DroppedInput> droppedInput;
    ResumeRecordStore* store = nullptr;
    std::vector<ResumeDraft> queued;
    std::array<std::array<std::uint8_t, 16>, 2> recordValues {};
    bool recordRequested = false;
    bool recordFailed = false;
    bool storeBusy = false;
    bool recordSuspended = false;

    // Makes the connection current, taking the replica set to it; the old one is released.
    void connect(std::unique_ptr<ClientConnection> connection);
    void tick(std::uint64_t now);
    void settle(std::uint64_t now);
    void transportLost(std::uint64_t now);
    void applyWelcome(const Welcome& welcome);
    std::optional<HeldState> held() const;
    LinkJudgement linkState(std::uint64_t now) const;
    std::vector<std::uint8_t> takeStreamOutput();
    void noteAttachments(AttachmentsList list);
    void noteWritten(HeldPane& pane, std::uint64_t written);
    void discardWithPane(HeldPane& pane, ID128 identity);
    void writeRecord(std::optional<Receipt> receipt = std::nullopt);

    // Gives input to a host pane under the next number: sent at once when nothing older waits, else
    // held for settle. None for focus (which travels unnumbered) or an ended pane.
    std::optional<std::uint64_t> sendInput(ID128 pane, NumberedInput input, std::uint64_t now);

    HeldPane* heldPane(ID128 pane);

private:
    HeldPane& holdPane(ID128 pane);
    void release(std::unique_ptr<ClientConnection> connection);
    // Sends the held entries that wait on the pane's channel, in order, until one is refused.
    void resendHeld(ClientConnection& connection, std::uint32_t channel, HeldPane& pane, std::uint64_t now);
    void takeAckRanges(ClientConnection::PaneReplica& replica, HeldPane& pane);
    void settleView(ClientConnection& connection, ClientConnection::PaneReplica& replica, const HeldPane& pane);
    void recordPicture(HeldPane& held, ResumeRecordPane& pane);
    void recordHistory(ResumeRecord& record);

    int ticking_ = 0;
};

} // namespace Halcyrune::Protocol::Sync
