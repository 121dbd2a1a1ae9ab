/*
 * Turns the byte stream from a host into changes of the client's connection. Bytes wait in
 * `pending` until a whole frame is there; frames on channel 0 act on the connection, all others on
 * the pane bound to their channel. A handler decodes the body, applies it and returns nothing, or
 * returns a ByeReason that closes the connection and stops the reader for good. Bulk pieces are
 * joined into `finished`, where a later frame takes the bytes once by transfer number. A structure
 * or picture therefore needs its transfer completed first, while an effect may come before its
 * payload.
 */
#include "protocol/HostReader.h"

#include "protocol/HistoryLines.h"
#include "protocol/ScreenPublisher.h"
#include "vt/Terminal.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

namespace HostReaderDetail {

// Kinds only a client sends; a host that sends one breaks the contract.
constexpr bool isHostKind(std::uint8_t kind)
{
    // Image kinds pass whatever the channel. On a pane they go to imageFrame; on channel 0 they
    // fall to the default case of connectionFrame and are refused there.
    if (isImageKind(kind))
        return true;
    switch (kind) {
    case HostKind::accept:
    case HostKind::welcome:
    case HostKind::probeAnswer:
    case HostKind::notice:
    case HostKind::closing:
    case HostKind::resultPiece:
    case HostKind::bulk:
    case HostKind::structure:
    case HostKind::listed:
    case HostKind::sequence:
    case HostKind::bind:
    case HostKind::picture:
    case HostKind::update:
    case HostKind::receipt:
    case HostKind::pasteAck:
    case HostKind::facts:
    case HostKind::ended:
    case HostKind::history:
    case HostKind::effect:
    case HostKind::clipboardRequest: return true;
    default: return false;
    }
}

// Translates a header that can't be parsed into the reason the connection is closed with. A bad
// channel shares the final return with any value the switch doesn't name, so the function has a
// result on every path.
ByeReason envelopeFault(EnvelopeError error)
{
    switch (error) {
    case EnvelopeError::badLength: return ByeReason::oversizeMessage;
    case EnvelopeError::unknownKind: return ByeReason::unsharedMessage;
    case EnvelopeError::badChannel: break;
    }
    return ByeReason::unreadableData;
}

// Makes the shared state on first use, so picture() and history() can write to it at once.
// update() reads the pointer directly instead, because a missing state there means there is
// nothing to build on.
ReplicaSharedState& sharedStateOf(ClientConnection::PaneReplica& pane)
{
    if (!pane.sharedState)
        pane.sharedState = std::make_shared<ReplicaSharedState>();
    return *pane.sharedState;
}

// The two reasons update() gives when it asks for a new picture: its base isn't the one on screen,
// or its changes could not be applied.
constexpr ResyncReason baseNotShown {1};
constexpr ResyncReason updateNotApplied {2};

} // namespace HostReaderDetail

// Accepts the stream cut at any point and handles as many whole frames as it holds. With 10 bytes
// of a 25-byte frame nothing is consumed; when 20 more arrive, the first 25 are handled and 5 stay
// in `pending` for the next call.
HostReader::Outcome HostReader::read(ClientConnection& connection, std::span<const std::uint8_t> bytes,
                                     std::uint64_t now)
{
    Outcome outcome;
    // Also notices a connection that was closed outside the reader. `stopped` is never cleared
    // here, so later bytes are dropped even if the state changes again.
    if (stopped || connection.state == ConnectionState::closed) {
        stopped = true;
        pending.clear();
        return outcome;
    }
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    std::optional<ByeReason> fault;
    while (!fault && !outcome.closing) {
        const std::span<const std::uint8_t> rest = std::span<const std::uint8_t>(pending).subspan(at);
        SizedFrameHeader header;
        EnvelopeError error {};
        // The parser sees no more than the longest possible header, so it can answer before the
        // payload has arrived.
        const FrameRead read = readSizedFrameHeader(rest.first(std::min(rest.size(), maxFrameHeaderBytes)), header, error);
        if (read == FrameRead::needMore)
            break;
        if (read == FrameRead::invalid) {
            fault = HostReaderDetail::envelopeFault(error);
            break;
        }
        // The length check has to come before the casts and subspans below: once `size` fits in
        // `rest`, both parts do too.
        const std::uint64_t size = header.headerSize + header.header.payloadLength;
        if (size > rest.size())
            break;
        // `body` is a view into `pending`, valid only until the erase after the loop. A handler
        // has to copy whatever it keeps.
        const auto body = rest.subspan(static_cast<std::size_t>(header.headerSize),
                                       static_cast<std::size_t>(header.header.payloadLength));
        // Counted before the frame is judged, so one that turns out to be faulty is included.
        ++connection.receivedCount;
        // Hearing the host restarts the wait for its answer to input; only a receipt for all of it ends
        // the wait, so that a host going silent with input unanswered is still found out.
        if (connection.awaitingSince)
            connection.awaitingSince = now;
        // Any complete frame proves the host alive, whatever its kind, so the silence, probe and
        // stall timers start over. A partial frame does not get this far.
        connection.silentSince.reset();
        connection.probeSentAt.reset();
        connection.stallSince.reset();
        connection.stallStep = 0;
        fault = frame(connection, static_cast<std::uint8_t>(header.header.kind), header.header.channel, body, now,
                      outcome);
        at += static_cast<std::size_t>(size);
    }
    // Consumed frames are removed in one go after the loop, since `at` and the body views rely on
    // `pending` staying put while frames are handled. An unfinished frame moves to the front.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (fault) {
        connection.close(*fault, byeNotice(*fault));
        outcome.fault = fault;
    }
    // Frames behind a fault or a closing message are never read, and half-joined results and
    // untaken transfers are dropped with them.
    if (fault || outcome.closing) {
        stopped = true;
        pending.clear();
        results.clear();
        finished.clear();
    }
    return outcome;
}

// Checks run from general to specific: the kind, then channel 0, then an open connection, then the
// pane. Each failure has its own reason, so changing the order changes what the host is told.
std::optional<ByeReason> HostReader::frame(ClientConnection& connection, std::uint8_t kind, std::uint32_t channel,
                                           std::span<const std::uint8_t> body, std::uint64_t now, Outcome& outcome)
{
    if (!HostReaderDetail::isHostKind(kind))
        return ByeReason::unsharedMessage;
    if (channel == 0)
        return connectionFrame(connection, kind, body, now, outcome);
    // Pane frames are valid only after the accept message has opened the connection.
    if (connection.state != ConnectionState::open)
        return ByeReason::unreadableData;
    // Must come before the lookup, because a bind normally names a channel that has no pane yet.
    if (kind == HostKind::bind)
        return bind(connection, channel, body);
    ClientConnection::PaneReplica* pane = connection.paneFor(channel);
    if (!pane)
        return ByeReason::unshownPane;
    return paneFrame(connection, *pane, kind, body);
}

std::optional<ByeReason> HostReader::connectionFrame(ClientConnection& connection, std::uint8_t kind,
                                                     std::span<const std::uint8_t> body, std::uint64_t now,
                                                     Outcome& outcome)
{
    const bool open = connection.state == ConnectionState::open;
    switch (kind) {
    case HostKind::accept: {
        const std::optional<AcceptMessage> accept = decodeAccept(body);
        // Accept is good for one use: it sets the state to open, so a second one is a fault.
        if (!accept || open)
            return ByeReason::unreadableData;
        HostParameters parameters;
        parameters.role = Role {accept->role};
        // The copy has no bounds check of its own; it rests on the message's limit of 8
        // thresholds. Raising that limit means checking the size of the destination too.
        std::ranges::copy(accept->stallThresholds, parameters.stallThresholds.begin());
        parameters.stallThresholdCount = static_cast<std::uint8_t>(accept->stallThresholds.size());
        parameters.pastePieceLimit = accept->pastePieceLimit;
        parameters.pasteByteLimit = accept->pasteByteLimit;
        parameters.pasteWindow = accept->pasteWindow;
        parameters.acceptsPastes = (accept->flags & AcceptFlag::pastes) != 0;
        parameters.faceMode = accept->faceMode;
        connection.hostParameters = parameters;
        // A face mode below 2 takes the client's proportional-face facts.
        if (accept->faceMode < 2)
            connection.settings.hostTakesFaces |= 1;
        else
            connection.settings.hostTakesFaces &= static_cast<std::uint8_t>(~1u);
        connection.callsEnabled = (accept->flags & AcceptFlag::calls) != 0;
        connection.state = ConnectionState::open;
        outcome.accepted = true;
        // Faces kept from before the accept can go out only now that the host's face mode is
        // known. The flag takes appendFrame's result, so a frame that was not appended is not
        // marked as sent.
        if (connection.keptFaces && !connection.keptFacesSent && (connection.settings.hostTakesFaces & 1) != 0) {
            std::vector<std::uint8_t> faces;
            encode(faces, *connection.keptFaces);
            connection.keptFacesSent = appendFrame(connection.streamOutput, FrameKind::ProportionalFaceFacts, 0, faces);
        }
        return std::nullopt;
    }
    case HostKind::welcome: {
        std::optional<WelcomeMessage> welcome = decodeWelcome(body);
        if (!welcome)
            return ByeReason::unreadableData;
        // The connection gets a copy first, because the next line moves the whole message, ids
        // included, to the caller.
        connection.welcome = welcome->welcome;
        outcome.welcome = std::move(welcome);
        return std::nullopt;
    }
    case HostKind::probeAnswer: {
        const std::optional<std::uint64_t> probe = decodeProbeAnswer(body);
        if (!probe)
            return ByeReason::unreadableData;
        // Guards the unsigned subtraction. With `now` at 1500 a probe of 1460 gives 40, but one of
        // 1600 would wrap to a huge round trip, so it is ignored and the old value stays.
        if (*probe <= now)
            connection.roundTrip = now - *probe;
        return std::nullopt;
    }
    case HostKind::notice:
        if (body.empty())
            return ByeReason::unreadableData;
        // At the limit the oldest notice makes room for the new one.
        if (connection.hostNotices.size() >= maxHeldNotices)
            connection.hostNotices.erase(connection.hostNotices.begin());
        connection.hostNotices.push_back({body[0], {body.begin() + 1, body.end()}});
        return std::nullopt;
    case HostKind::closing: {
        std::optional<ClosingMessage> closing = decodeClosing(body);
        if (!closing)
            return ByeReason::unreadableData;
        // A host's closing is not a fault: the state is set directly instead of through close(),
        // and read() stops because `outcome.closing` is filled.
        connection.byeReason = static_cast<ByeReason>(closing->reason);
        connection.state = ConnectionState::closed;
        outcome.closing = std::move(closing);
        return std::nullopt;
    }
    case HostKind::resultPiece: return resultPiece(connection, body);
    case HostKind::bulk: return bulk(connection, body);
    case HostKind::structure: {
        const std::optional<StructureMessage> structure = decodeStructure(body);
        if (!structure)
            return ByeReason::unreadableData;
        // Taken before the revisions are compared, so that an outdated structure still releases
        // its bytes from `finished`.
        std::optional<std::vector<std::uint8_t>> bytes = takeFinished(structure->transfer);
        if (!bytes)
            return ByeReason::damagedTransfer;
        auto held = connection.heldStructures.find(structure->workspace);
        // Only a newer revision replaces the held one: with 5 held, 4 and 5 are ignored and 6 is
        // stored.
        if (held == connection.heldStructures.end() || held->second.revision < structure->revision)
            connection.heldStructures[structure->workspace] = {structure->revision, std::move(*bytes)};
        return std::nullopt;
    }
    case HostKind::sequence: {
        const std::optional<SequenceMessage> sequence = decodeSequence(body);
        // Sequence numbers must strictly rise; gaps are allowed, repeats are not.
        if (!sequence || sequence->sequence <= connection.lastSequence)
            return ByeReason::unreadableData;
        connection.lastSequence = sequence->sequence;
        connection.lastSequenceAt = now;
        // Keeps the time of the oldest unacknowledged sequence. Frames at 100 and 130 leave 100,
        // so a steady stream can't push the acknowledgement back. Urgency likewise sticks once any
        // of them asked for it.
        if (!connection.ackDue)
            connection.ackDueSince = now;
        connection.ackDue = true;
        connection.ackUrgent = connection.ackUrgent || sequence->urgent;
        return std::nullopt;
    }
    case HostKind::listed: {
        std::optional<ListedMessage> listed = decodeListed(body);
        if (!listed)
            return ByeReason::unreadableData;
        auto known = std::ranges::find_if(connection.listedPanes,
                                          [&](const ListedPane& pane) { return pane.pane == listed->pane; });
        if (known == connection.listedPanes.end()) {
            // The limit applies to new panes only; a pane already listed can still be updated when
            // the list is full.
            if (connection.listedPanes.size() >= maxListedPanes)
                return ByeReason::oversizeMessage;
            // Inserting may move the elements, so `known` has to take the returned iterator before
            // the assignments below use it.
            known = connection.listedPanes.insert(known, ListedPane {listed->pane, {}, {}});
        }
        known->facts = std::move(listed->facts);
        known->status = std::move(listed->status);
        return std::nullopt;
    }
    default: return ByeReason::unsharedMessage;
    }
}

// Ties a channel to a host pane and creates its replica, picking up the state of an earlier
// connection where the replica set has a terminal for that pane.
std::optional<ByeReason> HostReader::bind(ClientConnection& connection, std::uint32_t channel,
                                          std::span<const std::uint8_t> body)
{
    const std::optional<BindMessage> bind = decodeBind(body);
    if (!bind)
        return ByeReason::unreadableData;
    // Repeating the same bind is harmless; pointing a used channel at another pane is a fault.
    if (const ClientConnection::PaneReplica* bound = connection.paneFor(channel))
        return bound->hostPane == bind->hostPane ? std::nullopt : std::optional(ByeReason::unreadableData);
    // The reverse rule: a host pane may have only one channel. A handle of 0 means it has none
    // yet.
    if (connection.handleForPane(bind->hostPane) != 0)
        return ByeReason::unreadableData;
    ClientConnection::PaneReplica& pane = connection.panes.emplace_back();
    pane.channel = channel;
    pane.hostPane = bind->hostPane;
    // Equal base and head mean that no line is held and the next one expected is `historyBase`.
    pane.history.base = bind->historyBase;
    pane.history.head = bind->historyBase;
    pane.effectCursor = EffectReceiveCursor {bind->hostPane};
    // The replica set keeps the pane's terminal across connections; a new one is made the first time.
    const ReplicaSet::Held* held = connection.replicas ? connection.replicas->find(bind->hostPane) : nullptr;
    if (held && held->terminal()) {
        // The cast limits the assignment to the ReplicaSyncState part, leaving the rest of the
        // pane as set above. The terminal must follow before the image replica, which is built on
        // it.
        static_cast<ReplicaSyncState&>(pane) = *held;
        pane.terminal = held->terminal();
        pane.images = std::make_unique<ImageReplica>(pane.terminal);
    } else {
        connection.setPaneTerminal(channel, nullptr);
    }
    return std::nullopt;
}

std::optional<ByeReason> HostReader::paneFrame(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                               std::uint8_t kind, std::span<const std::uint8_t> body)
{
    if (isImageKind(kind))
        return imageFrame(connection, pane, kind, body);
    switch (kind) {
    case HostKind::picture: return picture(pane, body);
    case HostKind::update: return update(connection, pane, body);
    case HostKind::receipt: {
        const std::optional<ReceiptMessage> receipt = decodeReceipt(body);
        // The receipt may repeat its last value but never go back.
        if (!receipt || receipt->written < pane.inputReceipt[0])
            return ByeReason::unreadableData;
        pane.inputReceipt = {receipt->written, receipt->second};
        pane.inputDiscards.insert(pane.inputDiscards.end(), receipt->discarded.begin(), receipt->discarded.end());
        // The wait belongs to the whole connection, so every pane must be caught up. With the next
        // input number at 8, a receipt of 7 settles a pane and 6 keeps the wait going.
        if (std::ranges::all_of(connection.panes, [](const ClientConnection::PaneReplica& each) {
                return each.inputReceipt[0] + 1 >= each.nextInputNumber;
            }))
            connection.awaitingSince.reset();
        return std::nullopt;
    }
    case HostKind::pasteAck: {
        const std::optional<PasteAckMessage> ack = decodePasteAck(body);
        if (!ack)
            return ByeReason::unreadableData;
        for (ClientConnection::OutgoingPaste& paste : connection.outgoingPastes) {
            if (paste.pane != pane.channel || paste.number != ack->paste)
                continue;
            // A host can't acknowledge more than was sent. A lower value than before is tolerated,
            // as the maximum below keeps progress from going back, and an unknown paste number is
            // ignored.
            if (ack->acknowledged > paste.sent)
                return ByeReason::unreadableData;
            paste.acknowledged = std::max(paste.acknowledged, ack->acknowledged);
        }
        return std::nullopt;
    }
    case HostKind::ended: {
        std::optional<std::string> text = decodeEnded(body);
        if (!text)
            return ByeReason::unreadableData;
        pane.endedText = std::move(*text);
        return std::nullopt;
    }
    case HostKind::history: return history(pane, body);
    case HostKind::effect: return effect(connection, pane, body);
    case HostKind::clipboardRequest: return clipboardRequest(connection, pane, body);
    case HostKind::facts: {
        std::optional<PaneFacts> facts = decodePaneFacts(body);
        if (!facts)
            return ByeReason::unreadableData;
        pane.facts = std::move(facts);
        return std::nullopt;
    }
    default: return ByeReason::unsharedMessage;
    }
}

// Replaces the pane's whole screen from a finished transfer. A failure here closes the connection,
// whereas a failed update only asks for a new picture.
std::optional<ByeReason> HostReader::picture(ClientConnection::PaneReplica& pane, std::span<const std::uint8_t> body)
{
    const std::optional<PictureMessage> picture = decodePicture(body);
    if (!picture)
        return ByeReason::unreadableData;
    std::optional<std::vector<std::uint8_t>> bytes = takeFinished(picture->transfer);
    if (!bytes || !pane.terminal || !applyCheckpoint(*pane.terminal, *bytes))
        return ByeReason::damagedTransfer;
    // Stored only after it has been applied, since this moves the bytes away. update() passes this
    // checkpoint to applyUpdate along with the changes.
    HostReaderDetail::sharedStateOf(pane).shownCheckpoint = std::move(*bytes);
    pane.shownPicture = picture->picture;
    // The screen is whole again, so updates are accepted and any pending resync or retry is over.
    pane.setScreenReady(true);
    pane.resyncPending = false;
    pane.resyncRetryAt.reset();
    pane.ackNeeded = true;
    return std::nullopt;
}

std::optional<ByeReason> HostReader::update(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                            std::span<const std::uint8_t> body)
{
    const std::optional<UpdateHead> update = decodeUpdateHead(body);
    if (!update)
        return ByeReason::unreadableData;
    // An update fits only the picture it was made from. If 11 is shown and the update is based on
    // 12, it is dropped and a resync requested, without closing the connection.
    if (update->basePicture != pane.shownPicture || !pane.screenReady()) {
        connection.requestResync(pane, HostReaderDetail::baseNotShown, pane.shownPicture, {});
        return std::nullopt;
    }
    ReplicaSharedState* shared = pane.sharedState.get();
    // On failure `shownPicture` keeps its old number, so later updates based on the failed one
    // miss their base and are refused too, until a new picture arrives.
    if (!pane.terminal || !shared || !applyUpdate(*pane.terminal, shared->shownCheckpoint, update->changes)) {
        connection.requestResync(pane, HostReaderDetail::updateNotApplied, pane.shownPicture, {});
        return std::nullopt;
    }
    pane.shownPicture = update->picture;
    pane.ackNeeded = true;
    return std::nullopt;
}

std::optional<ByeReason> HostReader::history(ClientConnection::PaneReplica& pane, std::span<const std::uint8_t> body)
{
    const std::optional<HistoryPiece> piece = decodeHistoryPiece(body);
    if (!piece)
        return ByeReason::unreadableData;
    std::optional<DecodedLine> line = decodeHistoryLine(piece->record);
    if (!line)
        return ByeReason::unreadableData;
    // A line the replica already holds (sent again on a later connection) is skipped; a gap is lines
    // the host's scrollback let go before they were sent.
    ReplicaSharedState& shared = HostReaderDetail::sharedStateOf(pane);
    if (piece->index < shared.historyNext.value_or(pane.history.head))
        return std::nullopt;
    // The terminal needs the line before it is moved into the history below.
    if (pane.terminal)
        appendHistoryLine(*pane.terminal, *line, (piece->flag & HistoryFlag::wrapped) != 0);
    shared.historyNext = piece->index + 1;
    pane.history.lines[piece->index] = std::move(*line);
    pane.history.head = piece->index + 1;
    // Trims from the front only; `head` stays, so dropped lines are not expected again.
    while (pane.history.lines.size() > maxHeldHistoryLines)
        pane.history.lines.erase(pane.history.lines.begin());
    pane.ackNeeded = true;
    return std::nullopt;
}

// Joins call results by id. Pieces carry no index, so arrival order is their order, though pieces
// of different ids may be mixed.
std::optional<ByeReason> HostReader::resultPiece(ClientConnection& connection, std::span<const std::uint8_t> body)
{
    const std::optional<ResultPiece> piece = decodeResultPiece(body);
    if (!piece)
        return ByeReason::unreadableData;
    // The limit covers all unfinished results together plus the new piece, and is checked before
    // anything is stored.
    std::uint64_t joined = piece->bytes.size();
    for (const auto& [id, bytes] : results)
        joined += bytes.size();
    if (joined > maxJoinedResultBytes)
        return ByeReason::oversizeMessage;
    std::vector<std::uint8_t>& result = results[piece->id];
    result.insert(result.end(), piece->bytes.begin(), piece->bytes.end());
    if (piece->last) {
        connection.callResults.emplace_back(result.begin(), result.end());
        results.erase(piece->id);
    }
    return std::nullopt;
}

std::optional<ByeReason> HostReader::bulk(ClientConnection& connection, std::span<const std::uint8_t> body)
{
    const std::optional<BulkPiece> piece = decodeBulkPiece(body);
    if (!piece)
        return ByeReason::unreadableData;
    BulkReassembler& reassembler = connection.reassembler;
    // Pieces of an abandoned transfer are dropped without a fault.
    if (reassembler.wasAbandoned(piece->transfer))
        return std::nullopt;
    // A number can't be used again while its finished bytes still wait to be taken.
    if (finished.contains(piece->transfer))
        return ByeReason::damagedTransfer;
    // The first piece creates the entry. Pieces must then follow in index order with no gap or
    // repeat.
    BulkReassembler::Transfer& transfer = reassembler.transfers[piece->transfer];
    if (piece->index != transfer.expected)
        return ByeReason::damagedTransfer;
    if (heldBytes(connection) + piece->bytes.size() > maxHeldTransferBytes)
        return ByeReason::oversizeMessage;
    transfer.data.insert(transfer.data.end(), piece->bytes.begin(), piece->bytes.end());
    ++transfer.expected;
    if (piece->last) {
        // The erase ends the life of the `transfer` reference, so the data is moved out first and
        // the code below uses the piece's number.
        finished[piece->transfer] = std::move(transfer.data);
        reassembler.transfers.erase(piece->transfer);
        // An effect that came before its payload takes it now.
        for (ClientConnection::DeferredEffect& waiting : connection.deferredEffects)
            if (waiting.transfer == piece->transfer && !waiting.payloadComplete) {
                // The bytes were stored just above, so the result can be used unchecked. They can
                // be taken only once, which is why the search ends at the first waiting effect.
                waiting.payload = *takeFinished(piece->transfer);
                waiting.payloadComplete = true;
                connection.deferredBytes += waiting.payload.size();
                break;
            }
        return transferDone(connection, piece->transfer);
    }
    return std::nullopt;
}

std::optional<ByeReason> HostReader::effect(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                            std::span<const std::uint8_t> body)
{
    const std::optional<EffectMessage> message = decodeEffectMessage(body);
    if (!message)
        return ByeReason::unreadableData;
    ClientConnection::DeferredEffect entry;
    entry.pane = pane.channel;
    entry.hostPane = pane.hostPane;
    entry.packet.assign(message->packet.begin(), message->packet.end());
    entry.transfer = message->transfer;
    // Transfer 0 means there is no payload, so the effect is complete at once. Otherwise it takes
    // a finished transfer now or is queued incomplete for bulk() to fill.
    entry.payloadComplete = message->transfer == 0;
    if (message->transfer != 0)
        if (std::optional<std::vector<std::uint8_t>> payload = takeFinished(message->transfer)) {
            entry.payload = std::move(*payload);
            entry.payloadComplete = true;
        }
    // A payload still on its way counts as nothing here; bulk() adds its size when it arrives.
    if (connection.deferredBytes + entry.packet.size() + entry.payload.size() > maxDeferredEffectBytes)
        return ByeReason::oversizeMessage;
    connection.queueEffect(std::move(entry));
    return std::nullopt;
}

std::optional<ByeReason> HostReader::clipboardRequest(ClientConnection& connection, ClientConnection::PaneReplica& pane,
                                                      std::span<const std::uint8_t> body)
{
    std::optional<ClipboardRequestMessage> message = decodeClipboardRequest(body);
    if (!message)
        return ByeReason::unreadableData;
    // A request beyond the limit is dropped without a fault, but it is decoded first, so a
    // malformed one still closes the connection.
    if (connection.clipboardRequests.size() >= maxHeldClipboardRequests)
        return std::nullopt;
    connection.clipboardRequests.push_back(
        {pane.channel, message->transfer, message->tag, message->selector, std::move(message->types)});
    return std::nullopt;
}

// Hands a finished transfer over and forgets it, so a second call with the same number gives
// nothing, just as for a transfer that never completed.
std::optional<std::vector<std::uint8_t>> HostReader::takeFinished(std::uint32_t transfer)
{
    const auto found = finished.find(transfer);
    if (found == finished.end())
        return std::nullopt;
    std::vector<std::uint8_t> bytes = std::move(found->second);
    finished.erase(found);
    return bytes;
}

// Adds up finished transfers nobody has taken and those still being joined. bulk() tests this sum
// before storing a piece, so taking a transfer makes room for more.
std::uint64_t HostReader::heldBytes(const ClientConnection& connection) const
{
    std::uint64_t held = 0;
    for (const auto& [number, bytes] : finished)
        held += bytes.size();
    for (const auto& [number, transfer] : connection.reassembler.transfers)
        held += transfer.data.size();
    return held;
}

} // namespace Halcyrune::Protocol::Sync
