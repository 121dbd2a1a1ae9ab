// The pump of a remote session and its timer: host notices and call answers to the listener, queued
// frames and datagrams to the channel in one write, link changes, and the classification of a lost
// transport. Listener callbacks may stop or destroy the core, so each is followed by a check through a
// lifetime reference held for the whole pump.

#include "protocol/RemoteSession.h"

#include "codec/Base64.h"
#include "codec/JSON.h"
#include "codec/Wire.h"
#include "protocol/Attachments.h"
#include "protocol/CallAnswerChecks.h"
#include "protocol/CallTexts.h"
#include "protocol/Consent.h"

#include <algorithm>
#include <cmath>

namespace Halcyrune::Session {

namespace RemoteSessionPumpDetail {

using Codec::JSON::Type;
using Codec::JSON::Value;

// A body that announces 17 events is refused before any memory is reserved, so a number sent by
// the host cannot set the size of the allocation.
constexpr std::size_t maxSessionEvents = 16;
constexpr std::size_t maxEventText = 1024;
constexpr std::size_t consentResolvedBodyBytes = 9;

using CallAnswerChecks::hasExactly;
using CallAnswerChecks::isErrorObject;
using CallAnswerChecks::isIntegral;
using CallAnswerChecks::findMember;

// The position of a word in this table becomes the status number in the report, so the order has
// to agree with FileReadStatus: "too-large" is stored as 2.
constexpr std::string_view fileReadWords[] = {"ok", "not-found", "too-large", "outside-confinement", "not-regular",
                                              "denied"};

// Fills the report from a well-formed answer; leaves it as it was on any broken rule.
void readFileAnswer(const Value& root, const FileReadCall& call, FileReadReport& report)
{
    if (root.type != Type::Object || root.members.size() != 3)
        return;
    const Value* version = findMember(root, "jsonrpc");
    if (!version || version->type != Type::String || version->text != "2.0")
        return;
    if (hasExactly(root, {"jsonrpc", "id", "error"})) {
        (void)isErrorObject(findMember(root, "error")); // an error answer keeps the denied status either way
        return;
    }
    if (!hasExactly(root, {"jsonrpc", "id", "result"}))
        return;
    const Value& result = *findMember(root, "result");
    if (!hasExactly(result, {"pane", "path", "status", "bytes", "data"}))
        return;
    const Value* pane = findMember(result, "pane");
    const Value* path = findMember(result, "path");
    const Value* status = findMember(result, "status");
    const Value* bytes = findMember(result, "bytes");
    const Value* data = findMember(result, "data");
    // The answer has to echo the pane and path that were asked for. One that carries the right id
    // but speaks of another pane or file leaves the report denied.
    if (pane->type != Type::Number || pane->number != static_cast<double>(call.hostPane))
        return;
    if (path->type != Type::String || path->text != call.path || status->type != Type::String
        || data->type != Type::String)
        return;
    const auto word = std::ranges::find(fileReadWords, std::string_view(status->text));
    if (word == std::end(fileReadWords) || !isIntegral(bytes, 0, static_cast<double>(maxFileReadBytes)))
        return;
    const auto statusByte = static_cast<std::uint8_t>(word - std::begin(fileReadWords));
    const auto count = static_cast<std::size_t>(bytes->number);
    // Only an ok answer may announce bytes. A refusal with a count above zero breaks the rules and
    // is dropped whole.
    if (statusByte != FileReadStatus::ok && count != 0)
        return;
    const std::string& text = data->text;
    // Padded Base64 of count bytes has exactly this length: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters, and 0 bytes give none. No character of the standard alphabet lies below '+', so
    // the second test turns away spaces and line breaks before decoding.
    if (text.size() != (count + 2) / 3 * 4
        || std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < '+'; }))
        return;
    std::vector<std::uint8_t> decoded;
    try {
        // Running out of memory here ends as a denied report instead of an exception passing
        // through the pump.
        decoded.resize(Codec::base64DecodedLength(text));
    } catch (const std::bad_alloc&) {
        return;
    }
    const auto written = Codec::base64Decode(text, decoded);
    if (!written || written->size() != count)
        return;
    decoded.resize(count);
    // The report is written only from here on, after the last check, so a refused answer cannot
    // leave it half filled.
    report.status = statusByte;
    report.path = path->text;
    report.data = std::move(decoded);
}

} // namespace RemoteSessionPumpDetail

// Gives every event of the body or none: one bad event, or bytes left over after the last one,
// yields nullopt and drops the good events read before it.
std::optional<std::vector<Event>> decodeSessionEvents(std::span<const std::uint8_t> body)
{
    using namespace RemoteSessionPumpDetail;
    Protocol::Sync::WireReader reader(body);
    const std::uint64_t count = reader.varint();
    if (!reader.ok || count == 0 || count > maxSessionEvents)
        return std::nullopt;
    std::vector<Event> events;
    events.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t index = 0; index < count; ++index) {
        Event event;
        event.sequence = reader.u64();
        event.kind = reader.u8();
        event.pane = reader.u32();
        event.secondNumber = reader.u32();
        // Read at 64 bits and narrowed only after the range check below, so a number too big for
        // 32 bits is refused rather than cut down to a wrong one.
        const std::int64_t value = reader.svarint();
        event.level = reader.u8();
        const std::uint8_t flag = reader.u8();
        event.stamp = reader.u64();
        event.firstText = reader.utf8(maxEventText);
        event.secondText = reader.utf8(maxEventText);
        if (!reader.ok || event.kind > sessionEventKind || event.level > 5 || flag > 1
            || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        // Sequences must rise strictly within a body: 5, 7, 9 passes and 5, 5 does not. Zero is
        // allowed only with kind 0, and by the second test only as the first event.
        if ((event.sequence == 0 && event.kind != 0) || (!events.empty() && event.sequence <= events.back().sequence))
            return std::nullopt;
        event.value = static_cast<std::int32_t>(value);
        event.flag = flag == 1;
        events.push_back(std::move(event));
    }
    if (!reader.atEnd())
        return std::nullopt;
    return events;
}

// Asks through the lifetime reference alone, so it gives an answer even after a callback has
// destroyed the core. It does not notice a new generation; callers that care compare that
// themselves.
bool RemoteSessionCore::stillRunning(const LifetimeRef& alive)
{
    const RemoteSessionCore* core = alive.core();
    return core && !core->stopped;
}

// A core for all panes accepts any key that is bound to a host pane; otherwise the key must also
// be the core's own.
bool RemoteSessionCore::belongsHere(std::uint32_t pane) const
{
    return (allPanes || pane == paneKey) && syncCore->boundPaneIdentity(pane).has_value();
}

// Runs one pass of the pump. Incoming notices and answers go first because they can change what
// there is to send. The pass ends early when a callback has stopped the core or the generation has
// moved on, since the remaining steps would then act on a different connection state from the one
// the pass began with.
void RemoteSessionCore::flushScreen()
{
    LifetimeRef alive(lifetime);
    const std::uint64_t mark = generation;
    const auto carryOn = [&] { return stillRunning(alive) && generation == mark; };
    if (activeConnection()) {
        if (!handleNotices(alive) || !carryOn())
            return;
        if (!handleCallResults(alive) || !carryOn())
            return;
        // finishListing dereferences the active connection, so its presence is tested again here,
        // after callbacks that may have changed it.
        if (listing && activeConnection() && (!finishListing(alive) || !carryOn()))
            return;
        sendReclaimCalls();
        sendPasteChunk();
    }
    sendOutgoing();
    if (!alive.core())
        return;
    Protocol::Sync::ClientConnection* connection = activeConnection();
    reportLink(connection ? connection->linkState(syncCore->now()) : Protocol::Sync::LinkJudgement {});
    if (!alive.core() || stopped)
        return;
    armTimer();
}

// The notices sit in a local vector, so the loop stays valid whatever a callback does to the core.
// False means the core is stopped or gone and the rest of the batch is dropped; a body that fails
// to decode is skipped and does not end the loop.
bool RemoteSessionCore::handleNotices(const LifetimeRef& alive)
{
    const std::vector<Protocol::Sync::HostNotice> notices = syncCore->takeHostNotifies();
    for (const Protocol::Sync::HostNotice& notice : notices) {
        switch (notice.kind) {
        case 1:
            if (!handleAttachments(notice.body, alive))
                return false;
            break;
        case 2: {
            const std::optional<std::vector<Event>> events = decodeSessionEvents(notice.body);
            if (!events)
                break;
            for (const Event& event : *events) {
                // Decoding accepts lower kinds as well, but only session events that name a bound
                // pane of this core reach the listener. The others are passed over without a word.
                if (event.kind != sessionEventKind || event.pane == 0 || !belongsHere(event.pane))
                    continue;
                listener->sessionEvent(event);
                if (!stillRunning(alive))
                    return false;
            }
            break;
        }
        case 4:
            if (auto question = Protocol::Sync::decodeConsentQuestion(notice.body)) {
                listener->consentQuestion(*question);
                if (!stillRunning(alive))
                    return false;
            }
            break;
        case 5:
            if (auto question = Protocol::Sync::decodeStructureConsent(notice.body)) {
                listener->structureConsent(*question);
                if (!stillRunning(alive))
                    return false;
            }
            break;
        case 6:
            if (notice.body.size() != RemoteSessionPumpDetail::consentResolvedBodyBytes)
                break;
            if (auto resolved = Protocol::Sync::decodeConsentResolved(notice.body)) {
                listener->consentResolved(*resolved);
                if (!stillRunning(alive))
                    return false;
            }
            break;
        default: break; // 3 is not used; paste-source answers belong to the paste call
        }
    }
    return true;
}

// Turns a newer attachments list into one change for each pane concerned. Panes are gathered from
// both the stored list and the new one, so a pane whose last client has left is still reported,
// with an empty client list.
bool RemoteSessionCore::handleAttachments(std::span<const std::uint8_t> body, const LifetimeRef& alive)
{
    std::optional<Protocol::Sync::AttachmentsList> list = Protocol::Sync::decodeAttachments(body);
    Protocol::Sync::ClientConnection* connection = activeConnection();
    if (!list || !connection || connection->state != Protocol::Sync::ConnectionState::open)
        return true;
    Protocol::Sync::ClientAttachment& attachment = *syncCore->attachment;
    // Only a higher revision counts: with revision 7 stored, another 7 or a late 6 is ignored.
    if (attachment.attachments && list->revision <= attachment.attachments->revision)
        return true;

    // Several keys may be bound to the same host pane, so the pair is what must be unique. Each
    // key gets its own change, even when several clients hold the pane.
    std::vector<std::pair<std::uint32_t, Protocol::Sync::ID128>> panes;
    const auto collect = [&](const Protocol::Sync::AttachmentsList& from) {
        for (const Protocol::Sync::AttachmentEntry& entry : from.entries) {
            for (const Protocol::Sync::ID128& held : entry.heldPanes) {
                const auto note = [&](std::uint32_t key) {
                    if (syncCore->boundPaneIdentity(key) == held
                        && std::ranges::find(panes, std::pair {key, held}) == panes.end())
                        panes.emplace_back(key, held);
                };
                if (!allPanes) {
                    note(paneKey);
                    continue;
                }
                for (const auto& [key, identity] : syncCore->paneTable)
                    if (identity == held)
                        note(key);
            }
        }
    };
    // The stored list has to be gathered before noteAttachments receives the new one, or panes
    // that appear only in the old list would be missed.
    if (attachment.attachments)
        collect(*attachment.attachments);
    collect(*list);
    attachment.noteAttachments(*list);

    for (const auto& [key, identity] : panes) {
        AttachmentChange change {key, identity, {}};
        for (const Protocol::Sync::AttachmentEntry& entry : list->entries)
            if (std::ranges::find(entry.heldPanes, identity) != entry.heldPanes.end())
                change.clients.push_back(entry);
        listener->attachmentsChanged(change);
        if (!stillRunning(alive))
            return false;
    }
    return true;
}

// Offers each answer in turn to the kinds of call that may be waiting. The file and enable
// handlers return true for an answer that is not theirs, so false here means only that the core
// has stopped or gone.
bool RemoteSessionCore::handleCallResults(const LifetimeRef& alive)
{
    const std::vector<std::string> results = syncCore->takeCallResults();
    for (const std::string& text : results) {
        receivePasteAnswer(text);
        if (!stillRunning(alive))
            return false;
        if (!answerFileRead(text, alive) || !answerEnable(text, alive))
            return false;
        // The listing only takes note of the answer here; finishListing acts on it later in the
        // same pass, once all the answers have been read.
        if (listing)
            listing->noteAnswer(text, unixMilliseconds());
        if (!pendingStructureCalls.empty()) {
            receiveStructureAnswer(text);
            if (!stillRunning(alive))
                return false;
        }
    }
    return true;
}

// Matches an answer to a waiting read by its string id. The reads are stored in the core that runs
// the pump, while the asker may be another core that shares it, so the two lifetimes are checked
// separately: the asker before the report, this core after it.
bool RemoteSessionCore::answerFileRead(const std::string& text, const LifetimeRef& alive)
{
    using namespace RemoteSessionPumpDetail;
    if (std::ranges::none_of(fileReads, [](const auto& slot) { return slot.has_value(); }))
        return true;
    bool ok = false;
    const Value root = Codec::JSON::parse(text, ok);
    const Value* id = ok && root.type == Type::Object ? findMember(root, "id") : nullptr;
    if (!id || id->type != Type::String)
        return true;
    const auto slot = std::ranges::find_if(fileReads, [&](const auto& call) { return call && call->id == id->text; });
    if (slot == fileReads.end())
        return true;
    // The call is moved out and its slot freed before the listener runs. The listener can then
    // start another read at once, and a second answer with the same id finds nothing to match.
    const FileReadCall call = std::move(**slot);
    slot->reset();

    RemoteSessionCore* asker = call.asker.core();
    // The asker may have stopped, changed pane or moved to a new channel since it asked. The
    // answer then belongs to a state that is over and is dropped without a report.
    if (!asker || asker->stopped || !asker->live || asker->paneKey != call.paneKey
        || asker->channelCounter != call.channelCounter || syncCore->paneHandle(call.paneKey) != call.hostPane)
        return true;
    // The report starts out as denied and readFileAnswer changes it only for a well-formed answer,
    // so an error or malformed answer still reaches the asker, as a denial.
    FileReadReport report {call.request, FileReadStatus::denied, call.path, {}};
    readFileAnswer(root, call, report);
    asker->listener->fileReadAnswered(report);
    return stillRunning(alive);
}

bool RemoteSessionCore::answerEnable(const std::string& text, const LifetimeRef& alive)
{
    using namespace RemoteSessionPumpDetail;
    if (!enableCall.pending)
        return true;
    const RemoteSessionCore& holder = holdingCore();
    if (!holder.live || !holder.syncCore->isScreenAttached())
        return true;
    bool ok = false;
    const Value root = Codec::JSON::parse(text, ok);
    if (!ok || root.type != Type::Object)
        return true;
    const Value* id = findMember(root, "id");
    if (!id || id->type != Type::Number || id->number != static_cast<double>(enableCall.id))
        return true;
    // Cleared as soon as the id matches, so an error or unexpected answer also ends the request.
    // If true was requested and the host answers false, confirmed keeps its earlier value and the
    // listener is not called.
    enableCall.pending = false;
    const Value* result = findMember(root, "result");
    if (findMember(root, "error") || !result || result->type != Type::Object || result->members.size() != 1)
        return true;
    const Value* enabled = findMember(*result, "enabled");
    if (!enabled || enabled->type != Type::Boolean || enabled->boolean != enableCall.requested)
        return true;
    enableCall.confirmed = enabled->boolean;
    listener->enableConfirmed();
    return stillRunning(alive);
}

// Closes a listing that is complete or has failed, and leaves one that is still waiting in place.
// From refresh, 2 means failure, and 1 counts as an answer only when the listing is also complete.
bool RemoteSessionCore::finishListing(const LifetimeRef& alive)
{
    const std::uint64_t mark = generation;
    const bool failedBefore = listing->answerState == 2;
    const int refreshed = failedBefore ? 2 : listing->refresh(*activeConnection(), syncCore->connectionCount,
                                                               unixMilliseconds());
    const bool answered = refreshed == 1 && listing->complete;
    if (!answered && refreshed != 2)
        return true;
    // Taken out before the listener is called, because listSessions refuses a new request while a
    // listing is set. This lets the callback ask again straight away.
    const std::unique_ptr<HostListing> taken = std::move(listing);
    const std::uint32_t request = std::exchange(listingRequest, 0);
    std::optional<std::vector<SessionRow>> rows;
    if (answered)
        rows = sessionRows(taken->tree);

    namespace Texts = Protocol::CallTexts;
    // The subscription is ended after a failure as well as after a success. If this call cannot be
    // queued, even rows that arrived complete are reported as failed.
    const bool queued = syncCore->call(Codec::JSON::serialize(
        Texts::call("halcyrune.directory.end." + std::to_string(request), "host.sessions.unsubscribe", Texts::object())));

    if (rows && queued)
        listener->sessionListReady(request, *rows);
    else
        listener->sessionListFailed(request);
    if (!stillRunning(alive))
        return false;
    // The callback may itself have begun a new generation, and then there is nothing left to
    // restart. Otherwise a fresh start gets rid of the subscription that could not be ended.
    if (!queued && generation == mark) {
        restartFresh("the directory subscription could not be retired");
        return false;
    }
    return true;
}

// Sends each waiting call once and keeps it while its target stays live on the same pane and
// generation and the connection is open. When any of that fails, or the call cannot be queued, the
// entry is removed and a surviving target has its reclaimPending cleared.
void RemoteSessionCore::sendReclaimCalls()
{
    Protocol::Sync::ClientConnection* connection = activeConnection();
    const bool open = connection && connection->state == Protocol::Sync::ConnectionState::open;
    std::erase_if(reclaimCalls, [&](ReclaimCall& call) {
        RemoteSessionCore* target = call.target.core();
        const bool usable = target && !target->stopped && target->live && target->paneKey == call.pane
            && target->generation == call.generation && open;
        if (usable && !call.sent && syncCore->call(call.text)) {
            call.sent = true;
            call.text.clear();
        }
        if (usable && call.sent)
            return false;
        if (target)
            target->reclaimPending = false;
        return true;
    });
}

void RemoteSessionCore::sendOutgoing()
{
    std::vector<std::uint8_t> outgoing;
    // A datagram that the channel declines, or that finds no channel, is put at the front of the
    // ordinary write, ahead of the frames.
    for (const std::vector<std::uint8_t>& datagram : syncCore->takeScreenDatagrams())
        if (!channel || !channel->sendDatagram(datagram.data(), datagram.size()))
            outgoing.insert(outgoing.end(), datagram.begin(), datagram.end());
    syncCore->takeScreenOutput(outgoing);
    if (!outgoing.empty())
        writeFrame(outgoing);
}

void RemoteSessionCore::armTimer()
{
    const std::optional<std::uint64_t> due = syncCore->screenTickDueMicroseconds();
    // A pending timer that fires no later than needed is left alone. With one set for 500, a due
    // time of 700 changes nothing, while 300 posts an earlier one.
    if (!due || (timerPending && timerDue <= *due))
        return;
    const std::uint64_t now = syncCore->now();
    timerPending = true;
    timerDue = *due;
    // Posted work is not cancelled. Work that has been overtaken still runs, finds a different
    // ticket and returns.
    ++timerTicket;
    // A due time already past gives zero instead of wrapping the unsigned subtraction. Due at
    // 2,500,000 with the clock at 1,000,000 gives 1.5 seconds.
    const double delay = static_cast<double>(*due > now ? *due - now : 0) / 1'000'000.0;
    scheduler->post(PostedWork([alive = LifetimeRef(lifetime), mark = generation.load(), ticket = timerTicket] {
                        RemoteSessionCore* core = alive.core();
                        if (!core || core->timerTicket != ticket)
                            return;
                        // Comes after the ticket check, so overtaken work cannot clear the flag of
                        // its successor, and before the generation check, so a timer from an
                        // earlier generation does not keep armTimer from posting a new one.
                        core->timerPending = false;
                        if (core->generation != mark || core->stopped)
                            return;
                        core->pumpTimer();
                    }),
                    delay);
}

void RemoteSessionCore::pumpTimer()
{
    syncCore->tickScreen();
    if (!syncCore->isScreenLost()) {
        flushScreen();
        return;
    }
    transportLost();
}

// Sorts a lost transport into a fresh start, a lasting failure, a pause or an ordinary reconnect.
// All that is needed from the channel is read before teardownChannel, and the outcome is chosen
// after it.
void RemoteSessionCore::transportLost()
{
    LifetimeRef alive(lifetime);
    const std::uint64_t mark = generation;
    // The channel's own close code comes first. Without one, the reason that readHost saved in
    // hostClosing is put into the same form, so the code below handles both alike.
    std::optional<std::uint64_t> closed = channel ? channel->closeCode() : std::nullopt;
    if (!closed && channel && hostClosing)
        closed = Transport::closeCodeFor(*hostClosing);
    // The low byte carries the reason and the bits above it must equal the tag. A close code with
    // any other tag counts as no reason at all, whatever its low byte holds.
    const bool code = closed.has_value() && (closed.value_or(0) >> 8) == Transport::closeCodeTag;
    const auto reason = static_cast<std::uint8_t>(closed.value_or(0) & 0xFF);
    const bool rejected = channel && channel->hostKeyRejected();
    // A running session that the host simply stopped answering starts over at once.
    if (!holdReconnect && !hostKeyRejected && channel && !code && !rejected) {
        restartFresh(silentHostText);
        return;
    }

    std::string message(silentHostText);
    bool permanent = false;
    bool pause = false;
    const bool answered = live;
    bool reached = false;
    if (channel && generation == mark) {
        reached = channel->reachedHost();
        if (rejected) {
            hostKeyRejected = true;
            failureText = hostKeyRejectedText;
            message = failureText;
        } else if (code && reason <= Protocol::Sync::lastByeReason) {
            const auto bye = static_cast<Protocol::Sync::ByeReason>(reason);
            message = Protocol::Sync::byeNotice(bye);
            pause = bye == Protocol::Sync::ByeReason::fellBehind;
            // Reason 1 and reasons 11 to 20 make the loss permanent, so 10 does not and 11 does.
            // During a resume none of them does so here.
            if (!resuming && (reason == 1 || (reason >= 11 && reason <= 20))) {
                permanent = true;
                failureReason = bye;
                failureText = message;
                if (bye == Protocol::Sync::ByeReason::differentBuilds) {
                    UpdateFacts facts {Protocol::Sync::localPeerBuild(), hostBuild, hostName,
                                       static_cast<std::uint8_t>(DeviceKind::computer), {}, hostOnThisDevice};
                    failureText = versionRefusalSentence(facts);
                } else if (bye == Protocol::Sync::ByeReason::workspaceGone && restartHandled) {
                    failureText = restartedLostText;
                } else if (bye == Protocol::Sync::ByeReason::workspaceGone && workspaceNumber != 0) {
                    failureText = "The host refused to reattach session " + std::to_string(workspaceNumber);
                    // This callback may destroy the core, and only that ends the method here. A
                    // core that was merely stopped goes on to teardownChannel and the failed
                    // state.
                    listener->workspaceLost(workspaceNumber, {reason, failureText});
                    if (!alive.core())
                        return;
                }
                message = failureText;
            }
        } else if (resuming && !live) {
            // A resume that was lost before the host accepted it, with no usable reason given, is
            // abandoned instead of being counted as a failed connection.
            abandonResume();
            return;
        }
        if (channel && channelIsQuic && !live) {
            quicDisabled = true;
            fallbackNote = quicFallbackNote;
        }
        if (!answered) {
            const std::string& output = launchReport.output;
            if ((launchReport.count != 0 || launchReport.flag != 0) && launchReport.status == 0 && !reached)
                message = "The host’s login ended before Halcyrune’s host started there.";
            // These are refusals printed by the SSH client. Another attempt would meet the same
            // one, so they stop the retries.
            for (std::string_view refusal : {"Permission denied", "Host key verification failed",
                                             "REMOTE HOST IDENTIFICATION HAS CHANGED"})
                permanent = permanent || output.find(refusal) != std::string::npos;
        }
    }
    // Any other kind of loss breaks the run of pauses, so the next pause starts again from the
    // shortest delay.
    if (!pause)
        pauseCount = 0;

    teardownChannel();
    if (permanent || hostKeyRejected || stopped || holdReconnect) {
        transition(State::failed, hostKeyRejected ? failureText : message);
        return;
    }
    // The host was reached but never accepted the client. The first two such losses are retried
    // after 1 and 2 seconds; the third fails with retryable set. An accepted connection resets the
    // count in readHost.
    if (!answered && reached && !ignoreReachedHost) {
        const std::uint32_t failures = silentHostFailures++;
        if (failures < 2) {
            scheduleReconnect(message, failures == 0 ? 1.0 : 2.0);
            return;
        }
        retryable = true;
        transition(State::failed,
                   "The host didn’t finish connecting. Check that Halcyrune’s host is running there, then try again. "
                       + message);
        return;
    }
    std::optional<double> delay;
    if (pause) {
        // Successive pauses last 2, 4, 8 and 16 seconds, then 30 each time. For other losses delay
        // stays empty and scheduleReconnect is given no fixed time.
        const std::uint32_t count = pauseCount++;
        delay = count < 4 ? static_cast<double>(2u << count) : 30.0;
    }
    scheduleReconnect(message, delay);
}

} // namespace Halcyrune::Session
