/*
 * Carries a client's unconfirmed input and pane state from one host connection to the next. tick
 * runs the current connection and then settle, which takes its welcome once, updates held panes
 * from their replicas and resends what waits. Input enters through sendInput, waits in sent, moves
 * to aside at a welcome and leaves on confirmation or with its pane's end. transportLost marks
 * sent entries for resending and parks the connection in spare, while writeRecord packs the held
 * state for the store. The welcome must be taken before old input is resent, because it can report
 * what the host already has.
 */
#include "protocol/ClientAttachment.h"

#include "protocol/ContentHashes.h"
#include "protocol/ScreenPublisher.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <iterator>

namespace Halcyrune::Protocol::Sync {

namespace {

bool isPaste(const NumberedInput& input) { return std::holds_alternative<PasteInput>(input); }

// Fresh entries are skipped because their numbers are provisional and noteWritten may still change
// them. With written at 5, a sent entry 6 and a fresh entry 7, the result is 6.
std::uint64_t highestHeldNumber(const ClientAttachment::HeldPane& pane)
{
    std::uint64_t highest = pane.written;
    for (const auto* list : {&pane.aside, &pane.sent})
        for (const ClientAttachment::Queued& entry : *list)
            if (entry.sendState != ClientAttachment::SendState::fresh)
                highest = std::max(highest, entry.number);
    return highest;
}

} // namespace

// Charges an item against draftBudget by its variable content plus a fixed cost. Two keys with
// texts of 1 and 3 bytes cost 33 + 35 = 68, and a paste of 100 bytes costs 112.
std::uint64_t draftBytes(const NumberedInput& input)
{
    struct Measure {
        std::uint64_t operator()(const RawInput& raw) const { return raw.bytes.size(); }
        std::uint64_t operator()(const KeyInput& keys) const
        {
            std::uint64_t total = 0;
            for (const KeyEntry& key : keys.entries)
                total += key.text.size() + 32;
            return total;
        }
        std::uint64_t operator()(const PointerInput& pointer) const { return 32 * pointer.entries.size(); }
        std::uint64_t operator()(const FocusInput&) const { return 3; }
        std::uint64_t operator()(const PasteInput& paste) const { return paste.text.size() + 12; }
    };
    return std::visit(Measure {}, input);
}

// Counts checkpoints only. History is left out, so recordHistory can treat the rest of the picture
// budget as its own.
std::uint64_t pictureBytes(const ResumeRecord& record)
{
    std::uint64_t total = 0;
    for (const ResumeRecordPane& pane : record.panes)
        total += pane.checkpoint.size();
    return total;
}

ClientAttachment::ClientAttachment(std::uint64_t budget, ResumeRecordStore* recordStore)
    : pictureBudget(budget), store(recordStore)
{
}

ClientAttachment::~ClientAttachment()
{
    // The connections store into the replica set as they go, so they go first.
    current.reset();
    spare.reset();
    doomed.clear();
}

// Outside a tick the connection is destroyed along with the parameter. During a tick it may be the
// very object whose tick is still on the stack, so it is kept in doomed until the outermost tick
// has returned.
void ClientAttachment::release(std::unique_ptr<ClientConnection> connection)
{
    if (connection && ticking_ > 0)
        doomed.push_back(std::move(connection));
}

void ClientAttachment::connect(std::unique_ptr<ClientConnection> connection)
{
    // The old connection goes first: when it is destroyed here, its destructor calls storeReplicas
    // before the new connection is given the same replica set.
    release(std::move(current));
    current = std::move(connection);
    if (!current)
        return;
    current->replicas = &replicas;
    // Lets settle apply the welcome of this connection too; with the flag left set, the held input
    // would not be reconciled with the new report.
    welcomed = false;
    lost = false;
    state = State::connecting;
}

void ClientAttachment::tick(std::uint64_t now)
{
    if (!current)
        return;
    // Kept for comparison, since current may have been replaced by the time the tick returns. The
    // result is then judged only if the connection that ticked is still the current one.
    ClientConnection* const ticked = current.get();
    // A depth rather than a flag, so that a nested tick does not clear doomed while an outer one
    // is still running.
    ++ticking_;
    ticked->tick(now);
    --ticking_;
    if (current.get() == ticked) {
        if (ticked->state == ConnectionState::transportLost) {
            transportLost(now);
            lost = true;
        } else {
            settle(now);
        }
    }
    if (ticking_ == 0)
        doomed.clear();
}

// The pointer goes into heldPanes, so a later holdPane that appends a pane can invalidate it.
ClientAttachment::HeldPane* ClientAttachment::heldPane(ID128 pane)
{
    for (HeldPane& held : heldPanes)
        if (held.pane == pane)
            return &held;
    return nullptr;
}

ClientAttachment::HeldPane& ClientAttachment::holdPane(ID128 pane)
{
    if (HeldPane* held = heldPane(pane))
        return *held;
    heldPanes.emplace_back();
    heldPanes.back().pane = pane;
    return heldPanes.back();
}

// Follows the state of the current connection, then brings the panes up to date. Apart from the
// welcome, which is taken once per connection, the steps repeat on later calls and find nothing to
// do when nothing has changed.
void ClientAttachment::settle(std::uint64_t now)
{
    if (!current)
        return;
    ClientConnection& connection = *current;
    switch (connection.state) {
    case ConnectionState::accepting:
        state = State::connecting;
        return;
    case ConnectionState::transportLost:
        state = State::lost;
        return;
    case ConnectionState::closed:
        if (connection.byeReason == ByeReason::hostUpdating) {
            // The host keeps the workspaces while it updates: resume on a later connection.
            transportLost(now);
            lost = true;
        } else {
            state = State::lost;
        }
        return;
    default:
        break;
    }

    // In modes 2 and 3 the state still becomes attached and input flows, but the held entries stay
    // in their lists as they are and no record is written here.
    const bool reconciles = mode != 2 && mode != 3;
    if (connection.state == ConnectionState::open && connection.welcome && !welcomed) {
        welcomed = true;
        // Reconciling comes before the record, so that the record holds only what is still
        // unconfirmed. The record in turn comes before the pane loop, because its outcome sets
        // recordFailed, which resendHeld reads.
        if (reconciles)
            applyWelcome(*connection.welcome);
        state = State::attached;
        if (reconciles)
            writeRecord();
    }
    if (state != State::attached)
        return;
    for (std::size_t index = 0; index < connection.panes.size() && state == State::attached; ++index) {
        ClientConnection::PaneReplica& replica = connection.panes[index];
        HeldPane& held = holdPane(replica.hostPane);
        if (held.ended)
            continue;
        settleView(connection, replica, held);
        // Confirmations are taken in before resending. In the other order resendHeld could send
        // again input that this replica already reports as written.
        takeAckRanges(replica, held);
        noteWritten(held, replica.inputReceipt[0]);
        // A replica with channel 0 has nowhere to send to; its input stays held until a later pass
        // finds a channel.
        if (replica.channel != 0)
            resendHeld(connection, replica.channel, held, now);
    }
}

// Puts the view kept for the pane back on a replica that differs from it, and tells the host. A
// pane with no kept view leaves the replica's own view alone.
void ClientAttachment::settleView(ClientConnection& connection, ClientConnection::PaneReplica& replica,
                                  const HeldPane& held)
{
    if (!held.view || *held.view == replica.view || connection.state != ConnectionState::open)
        return;
    // While a resync is blocked, only a change to view value 2 goes through. Other changes are
    // tried again on the next settle, since the replica still differs from the held view.
    if (static_cast<std::uint8_t>(*held.view) != 2 && replica.resyncBlocked)
        return;
    replica.view = *held.view;
    if (replica.view == ViewState::live)
        replica.status.reset();
    std::vector<std::uint8_t> body;
    encode(body, View {replica.view});
    appendFrame(connection.streamOutput, FrameKind::View, replica.channel, body);
}

void ClientAttachment::takeAckRanges(ClientConnection::PaneReplica& replica, HeldPane& held)
{
    // The list is taken out of the replica, so a range is counted once even though settle runs
    // repeatedly.
    for (const InputAckRange& range : std::exchange(replica.inputAcks, {})) {
        if (range.end <= range.start || range.end <= held.acknowledged)
            continue;
        // A range covers the numbers after start up to and including end, and only those above
        // acknowledged are counted. With acknowledged at 4, the range 2 to 7 adds 7 - 4 = 3 for
        // the numbers 5, 6 and 7, then moves acknowledged to 7.
        held.dropped += range.end - std::max(range.start, held.acknowledged);
        held.acknowledged = range.end;
        held.written = std::max(held.written, range.end);
        const auto inside = [&](const Queued& entry) { return entry.number > range.start && entry.number <= range.end; };
        std::erase_if(held.sent, inside);
        std::erase_if(held.aside, inside);
    }
}

namespace {

// Sends one entry in the form its history calls for: a paste that went out before is withdrawn by
// number instead of repeated, and focus carries no number. False means the connection refused it,
// and the callers then leave its send state unchanged.
bool sendEntry(ClientConnection& connection, std::uint32_t channel, const ClientAttachment::Queued& entry)
{
    if (entry.paste && entry.sendState != ClientAttachment::SendState::fresh)
        return connection.sendPasteAbort(channel, entry.number);
    if (const auto* focus = std::get_if<FocusInput>(&entry.input))
        return connection.sendFocus(channel, focus->focused ? Modes::FocusState::focused : Modes::FocusState::unfocused);
    return connection.sendNumbered(channel, entry.number, entry.input);
}

} // namespace

void ClientAttachment::resendHeld(ClientConnection& connection, std::uint32_t channel, HeldPane& held, std::uint64_t now)
{
    bool anySent = false;
    // The entries set aside at the welcome go out once, before anything newer, whatever the store.
    std::size_t resent = 0;
    // Stops at the first refusal, so a later entry cannot overtake the refused one, which stays in
    // aside for the next pass.
    while (resent < held.aside.size() && sendEntry(connection, channel, held.aside[resent])) {
        held.aside[resent].sendState = SendState::sent;
        ++resent;
    }
    if (resent != 0) {
        anySent = true;
        // Having gone out does not confirm an entry. It moves to sent and stays there until
        // noteWritten, takeAckRanges or the end of the pane removes it.
        held.sent.insert(held.sent.begin(), std::make_move_iterator(held.aside.begin()),
                         std::make_move_iterator(held.aside.begin() + static_cast<std::ptrdiff_t>(resent)));
        held.aside.erase(held.aside.begin(), held.aside.begin() + static_cast<std::ptrdiff_t>(resent));
    }
    // Newer input waits until aside is empty, which keeps it behind the older entries a refusal
    // may have left there.
    if (held.aside.empty()) {
        // Input sent on an earlier connection rides on the resume record while the store keeps it;
        // input never sent goes out in any case.
        const bool resendsOld = !store || recordFailed;
        for (Queued& entry : held.sent) {
            if (entry.sendState == SendState::sent)
                continue;
            if (entry.sendState == SendState::resend && !resendsOld)
                break;
            if (!sendEntry(connection, channel, entry))
                break;
            entry.sendState = SendState::sent;
            anySent = true;
        }
    }
    // One call covers the whole batch. It also lets an acknowledgement that is due leave along
    // with the input.
    if (anySent && connection.state == ConnectionState::open)
        connection.noteInputSent(now);
}

std::optional<std::uint64_t> ClientAttachment::sendInput(ID128 pane, NumberedInput input, std::uint64_t now)
{
    if (std::holds_alternative<FocusInput>(input))
        return std::nullopt;
    HeldPane& held = holdPane(pane);
    if (held.ended)
        return std::nullopt;
    // The number starts above whatever may have reached the host, and the loop then lifts it above
    // waiting fresh entries. With written at 5, 6 sent and 7 fresh, the first step gives 7 and the
    // loop makes it 8.
    Queued entry {highestHeldNumber(held) + 1, std::move(input), false, SendState::fresh};
    entry.paste = isPaste(entry.input);
    for (const Queued& waiting : held.sent)
        entry.number = std::max(entry.number, waiting.number + 1);
    const bool nothingWaits = held.aside.empty()
        && std::ranges::all_of(held.sent, [](const Queued& q) { return q.sendState == SendState::sent; });
    const std::uint32_t channel = current ? current->handleForPane(pane) : 0;
    // Input may go out directly only when nothing older waits. Otherwise, or when the connection
    // refuses it, it stays fresh and a later settle sends it; the caller gets a number in both
    // cases.
    if (state == State::attached && channel != 0 && nothingWaits && sendEntry(*current, channel, entry)) {
        entry.sendState = SendState::sent;
        current->noteInputSent(now);
    }
    const std::uint64_t number = entry.number;
    held.sent.push_back(std::move(entry));
    recordRequested = true;
    return number;
}

void ClientAttachment::transportLost(std::uint64_t now)
{
    (void)now;
    bool moved = false;
    if (current) {
        // spare still holds the connection lost before this one, so it is released before the slot
        // is filled again.
        release(std::move(spare));
        // A welcome may have arrived that settle has not taken yet. Its report of written input is
        // used now, so that confirmed entries are not marked for resending below.
        if (!welcomed && current->welcome) {
            welcomed = true;
            applyWelcome(*current->welcome);
        }
        // Stores the replicas and detaches the connection from the set, so the parked connection
        // no longer shares it with its successor.
        current->abandon();
        spare = std::move(current);
        moved = true;
    }
    state = State::lost;
    // Nothing shows whether these entries reached the host, so they count as unsent again but not
    // as fresh. They keep their numbers, and sendEntry aborts a paste among them instead of
    // repeating it.
    for (HeldPane& held : heldPanes)
        for (auto* list : {&held.sent, &held.aside})
            for (Queued& entry : *list)
                if (entry.sendState == SendState::sent)
                    entry.sendState = SendState::resend;
    // A repeated call finds no current connection and writes no second record.
    if (moved)
        writeRecord();
}

void ClientAttachment::applyWelcome(const Welcome& welcome)
{
    recordFailed = false;
    if (!attached) {
        // The first welcome makes the attachment the session's.
        attached = true;
        sessionIdentity = welcome.session;
    } else if (welcome.session != sessionIdentity) {
        // A changed session is accepted only if it names the held one as its predecessor: holding
        // A, a welcome for B with previous A is taken, while one for C with previous B leaves the
        // held panes untouched. The zero check keeps two unset identities from matching.
        if (sessionIdentity.isZero() || welcome.previousSession != sessionIdentity)
            return;
        sessionIdentity = welcome.session;
    }
    replicas.currentSession = sessionIdentity;
    for (HeldPane& held : heldPanes) {
        if (held.ended)
            continue;
        const auto reported = std::ranges::find_if(welcome.panes, [&](const WelcomePane& p) { return p.pane == held.pane; });
        // A pane that the welcome does not list is kept, along with its input; only a report of
        // its end discards it.
        if (reported != welcome.panes.end()) {
            if (reported->state == welcomePaneEnded) {
                held.ended = true;
                replicas.end(held.pane, ReplicaSet::EndReason {1});
                discardWithPane(held, attachmentIdentity);
                continue;
            }
            // Confirmed entries are removed first, so that only the unconfirmed rest is set aside
            // for resending.
            if (reported->written)
                noteWritten(held, *reported->written);
        }
        // The stable partition keeps the order in both groups. From 6 sent, 7 resend and 8 fresh,
        // the entries 6 and 7 go behind whatever aside still holds, and 8 remains in sent.
        const auto firstFresh = std::stable_partition(held.sent.begin(), held.sent.end(),
            [](const Queued& q) { return q.sendState != SendState::fresh; });
        held.aside.insert(held.aside.end(), std::make_move_iterator(held.sent.begin()), std::make_move_iterator(firstFresh));
        held.sent.erase(held.sent.begin(), firstFresh);
    }
}

void ClientAttachment::noteWritten(HeldPane& held, std::uint64_t written)
{
    // The maximum keeps written from moving back when a lower report comes in late.
    held.written = std::max(held.written, written);
    const auto confirmed = [&](const Queued& entry) {
        return entry.sendState != SendState::fresh && entry.number <= held.written;
    };
    std::erase_if(held.sent, confirmed);
    std::erase_if(held.aside, confirmed);
    // Input never sent continues the numbering above everything the host may still hold.
    std::uint64_t next = highestHeldNumber(held) + 1;
    for (Queued& entry : held.sent)
        if (entry.sendState == SendState::fresh)
            entry.number = next++;
}

// Gives up the input of an ended pane and counts it by entries: two in sent and one in aside add
// 3. If the attachments list has an entry for this identity that holds the pane, the same amount
// is added to that pair's row in droppedInput, which is created on first use.
void ClientAttachment::discardWithPane(HeldPane& held, ID128 identity)
{
    const std::uint64_t removed = held.sent.size() + held.aside.size();
    held.sent.clear();
    held.aside.clear();
    held.dropped += removed;
    if (!attachments)
        return;
    for (const AttachmentEntry& entry : attachments->entries) {
        if (entry.identity != identity || std::ranges::find(entry.heldPanes, held.pane) == entry.heldPanes.end())
            continue;
        auto kept = std::ranges::find_if(droppedInput, [&](const DroppedInput& d) { return d.attachment == identity && d.pane == held.pane; });
        if (kept == droppedInput.end())
            kept = droppedInput.insert(droppedInput.end(), DroppedInput {identity, held.pane, 0});
        kept->dropped += removed;
        return;
    }
}

// Empty until a first welcome has been applied, since there is no session to resume before that.
std::optional<ClientAttachment::HeldState> ClientAttachment::held() const
{
    if (!attached)
        return std::nullopt;
    HeldState result {sessionIdentity, attachmentIdentity, clientIdentity, kept};
    for (const HeldPane& held : heldPanes)
        if (!held.ended)
            result.panes.emplace_back(held.pane, held.written);
    return result;
}

LinkJudgement ClientAttachment::linkState(std::uint64_t now) const { return current ? current->linkState(now) : LinkJudgement {}; }

std::vector<std::uint8_t> ClientAttachment::takeStreamOutput()
{
    return current ? current->takeStreamOutput() : std::vector<std::uint8_t> {};
}

void ClientAttachment::noteAttachments(AttachmentsList list)
{
    // A list with the same revision still replaces the kept one; only a lower revision is ignored.
    if (attachments && static_cast<std::int64_t>(list.revision) < static_cast<std::int64_t>(attachments->revision))
        return;
    attachments = std::move(list);
}

void ClientAttachment::recordPicture(HeldPane& held, ResumeRecordPane& pane)
{
    const ReplicaSet::Held* replica = replicas.find(held.pane);
    if (!replica || !replica->screenReady())
        return;
    // The serial ties the cached checkpoint to one picture: taken at 12, it is reused while the
    // replica shows 12 and dropped once it shows 13.
    if (held.checkpointHeld && held.checkpointSerial != replica->shownPicture) {
        held.checkpointHeld = false;
        held.checkpoint.clear();
    }
    if (!held.checkpointHeld) {
        Terminal* terminal = replica->terminal();
        ScreenPublisher publisher;
        AttachmentBaseline baseline;
        std::vector<std::uint8_t> bytes;
        // On failure the pane goes into the record without a checkpoint, and recordHistory then
        // leaves out its history as well.
        if (!terminal || !publisher.capture(*terminal)
            || !publisher.checkpoint(*terminal, replica->shownPicture, bytes, baseline))
            return;
        held.checkpointDigest = digestOf(bytes);
        held.checkpoint = std::move(bytes);
        held.checkpointSerial = replica->shownPicture;
        held.checkpointHeld = true;
    }
    // Copied, not moved, so that the next record can reuse the checkpoint if the picture has not
    // changed.
    pane.checkpoint = held.checkpoint;
    pane.digest = held.checkpointDigest;
    pane.serial = held.checkpointSerial;
    pane.screen = *replica;
}

// Adds history within two limits that both start from pictureBudget: the serialised bytes and the
// memory that cells need. With a budget of 1000, checkpoints of 300 bytes and cells of 600,
// history may take 700 bytes and 400 of memory. Panes are served in record order, so earlier ones
// have first claim.
void ClientAttachment::recordHistory(ResumeRecord& record)
{
    const std::uint64_t pictures = pictureBytes(record);
    std::uint64_t allowance = pictureBudget;
    for (const ResumeRecordPane& pane : record.panes) {
        if (pane.checkpoint.empty())
            continue;
        const std::optional<std::uint64_t> cells = checkpointCellStorageBytes(pane.checkpoint);
        // One checkpoint that cannot be measured or does not fit leaves no memory allowance for
        // the history of any pane.
        if (!cells || *cells > allowance) {
            allowance = 0;
            break;
        }
        allowance -= *cells;
    }
    // Cannot wrap, because writeRecord returns before this call when the checkpoints exceed the
    // budget.
    std::uint64_t bytesLeft = pictureBudget - pictures;
    for (ResumeRecordPane& pane : record.panes) {
        if (pane.checkpoint.empty())
            continue;
        const std::shared_ptr<HistoryCache> cache = replicas.history(pane.pane);
        if (!cache)
            continue;
        HistorySnapshot snapshot = cache->snapshot(bytesLeft, allowance);
        if (!snapshot.ok)
            continue;
        bytesLeft -= std::min<std::uint64_t>(bytesLeft, snapshot.bytes.size());
        allowance -= std::min(allowance, snapshot.memoryUsed);
        pane.history = std::move(snapshot.bytes);
    }
}

void ClientAttachment::writeRecord(std::optional<Receipt> receipt)
{
    recordRequested = false;
    if (!store)
        return;
    if (storeBusy) {
        // The store is asked again only after it was last seen busy, and no record is built while
        // it still is.
        storeBusy = store->isBusy();
        if (storeBusy)
            return;
    }
    if (recordSuspended || !attached)
        return;
    // The replicas must be in the set before recordPicture looks them up there.
    if (current)
        current->storeReplicas();

    ResumeRecord record;
    record.sessionIdentity = sessionIdentity;
    record.recordIdentity = recordIdentity;
    record.attachmentIdentity = attachmentIdentity;
    record.clientIdentity = clientIdentity;
    record.values = recordValues;
    std::uint64_t draftTotal = 0;
    // Queued drafts are added without a limit but count first. If they take 60000 of the 65536,
    // held input has 5536 left.
    for (const ResumeDraft& draft : queued) {
        record.drafts.push_back(draft);
        draftTotal += draftBytes(draft.input);
    }
    for (HeldPane& held : heldPanes) {
        if (held.ended)
            continue;
        ResumeRecordPane& pane = record.panes.emplace_back();
        pane.pane = held.pane;
        pane.written = held.written;
        pane.view = held.view;
        pane.focus = held.focus;
        // A receipt passed in takes the place of the one in the replica set, for its own pane
        // only.
        pane.receipt = receipt && receipt->first == held.pane ? receipt->second : replicas.effectReceipt(held.pane);
        recordPicture(held, pane);
        // Oldest first; what does not fit stays held and goes out again while the attachment lives.
        bool fits = true;
        for (const auto* list : {&held.aside, &held.sent}) {
            for (const Queued& entry : *list) {
                if (entry.paste)
                    continue;
                const std::uint64_t size = draftBytes(entry.input);
                // Stopping at the first entry that does not fit keeps newer input from being
                // recorded without the older. At 65500 used, an entry of 68 would reach 65568 and
                // ends this pane's list, though a later pane may still add smaller entries.
                if (draftTotal + size > draftBudget) {
                    fits = false;
                    break;
                }
                record.drafts.push_back({held.pane, entry.number, entry.input});
                draftTotal += size;
            }
            if (!fits)
                break;
        }
    }

    if (pictureBytes(record) > pictureBudget) {
        // Stored nowhere: held input must not wait for a resume that cannot happen.
        recordFailed = true;
        return;
    }
    if (store->wantsHistory() == 1)
        recordHistory(record);
    // A refused record cannot carry the input over, so recordFailed lets resendHeld send old
    // entries itself.
    if (!store->storeRecord(record)) {
        recordFailed = true;
        return;
    }
    recordFailed = false;
    storeBusy = store->isBusy();
}

} // namespace Halcyrune::Protocol::Sync
