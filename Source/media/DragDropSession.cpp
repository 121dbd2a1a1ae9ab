/*
 * Runs the program's side of a terminal's drag and drop as two state machines, one for the drop it
 * receives and one for the offer it drags out. A packet is parsed, matched to a pending chunk,
 * then either decoded at once as data or joined whole and dispatched by its command letter.
 * Handlers check state and limits before sending commands through the channel of the call.
 * Refusals meet in two places: failOffer ends the offer and any pending chunk, failRead ends a
 * drop that has been dropped. The window moves some states forward itself, so handlers must test
 * them afresh on each packet.
 */
#include "media/DragDropSession.h"

#include "codec/Base64.h"
#include "vt/Capabilities.h"
#include "vt/Services.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyrune::DragDrop {

namespace {

constexpr std::uint64_t chunkLimit = 32768;
constexpr std::size_t decodeArea = 4096;

std::string_view view(const FallibleVector<char>& bytes)
{
    // The view borrows the vector's storage, so it must not outlive a change to that vector.
    return {bytes.data(), static_cast<std::size_t>(bytes.size())};
}

bool store(FallibleVector<char>& to, std::string_view bytes)
{
    return static_cast<bool>(to.tryAssign(bytes.begin(), bytes.end()));
}

std::span<const char> span(std::string_view bytes)
{
    return {bytes.data(), bytes.size()};
}

Metadata withCommand(std::uint8_t command)
{
    // Starts from blank metadata, so a reply or registration carries only the fields set after
    // this call.
    Metadata metadata;
    metadata.command = command;
    return metadata;
}

bool isData(std::uint8_t command)
{
    // These three carry base64 and are decoded packet by packet; the other commands are joined
    // whole before they are dispatched.
    return command == 'e' || command == 'k' || command == 'p';
}

// Every listed type is one the drag offers.
bool allOffered(std::string_view list, std::string_view offered)
{
    // An empty list passes, since there is no type to miss.
    for (std::size_t n = 0; const std::optional<std::string_view> type = mimeAt(list, n); ++n) {
        bool found = false;
        for (std::size_t m = 0; const std::optional<std::string_view> entry = mimeAt(offered, m); ++m)
            found = found || *entry == *type;
        if (!found)
            return false;
    }
    return true;
}

// An action the drag source allows: 0 always, 1 and 2 by their bits.
bool actionAllowed(std::int64_t action, std::uint32_t allowed)
{
    // The range test comes first, so a negative number never reaches the cast and 3 is refused
    // even with both bits set. With allowed = 1, action 1 gives 1 & ~1 = 0 and passes, while
    // action 2 leaves 2 and is refused.
    return action >= 0 && action <= 2 && (static_cast<std::uint32_t>(action) & ~allowed) == 0;
}

void freeSession(Session* session)
{
    delete session;
}

// An image's size and bytes, checked when its last packet arrives.
Expected<bool, Error> checkImage(const Metadata& first, std::uint64_t bytes)
{
    // Absent fields count as 0, so a missing width or height is refused below.
    const std::int64_t width = first.X.value_or(0);
    const std::int64_t height = first.Y.value_or(0);
    const std::int64_t format = first.y.value_or(0);
    if (width <= 0 || height <= 0)
        return Unexpected(Error::invalid);
    // For this format and for 0 the byte count is not compared with the dimensions; only a
    // positive size is required here.
    if (format == 100)
        return true;
    if (format == 0)
        return first.o && *first.o > 1024 ? Expected<bool, Error>(Unexpected(Error::invalid)) : true;
    if (format != 24 && format != 32)
        return Unexpected(Error::invalid);
    // The remaining formats have a fixed number of bytes per pixel, so the size follows from the
    // dimensions. Three bytes allow 16777216 / 3 = 5592405 pixels.
    const std::int64_t pixelBytes = format == 24 ? 3 : 4;
    const std::int64_t pixels = 16777216 / pixelBytes;
    // Dividing instead of multiplying avoids overflow: a width of 4000 at three bytes allows a
    // height of 5592405 / 4000 = 1398. It also bounds the product computed next.
    if (width > pixels || height > pixels / width)
        return Unexpected(Error::tooBig);
    // A 10 by 10 image at three bytes per pixel must have decoded to exactly 300 bytes.
    if (bytes != static_cast<std::uint64_t>(width * height * pixelBytes))
        return Unexpected(Error::invalid);
    return true;
}

} // namespace

// Entry -------------------------------------------------------------------------------------------------

void receive(Terminal& terminal, std::string_view text)
{
    // A denied packet gets no reply and creates no session.
    if (decideCapability(terminal, Capability::pointerInteraction) != CapabilityDecision::allow)
        return;
    if (!terminal.dragDropSession) {
        // The allocation does not throw; when it fails the packet is dropped and the next one
        // tries again.
        Session* made = new (std::nothrow) Session;
        if (!made)
            return;
        terminal.dragDropSession = VT::OwnedBy<Session>(made, VT::ReleasedBy<Session> {&freeSession});
    }
    // The channel lives for this call only, and the session takes it as an argument instead of
    // keeping it.
    TerminalChannel channel(terminal);
    terminal.dragDropSession->receive(text, channel);
}

void reset(Terminal& terminal)
{
    // A terminal that never got a session has nothing to reset, and none is made for it.
    if (!terminal.dragDropSession)
        return;
    TerminalChannel channel(terminal);
    terminal.dragDropSession->reset(channel);
}

void installServices(VT::Services& services)
{
    services.dragDropPacket = receive;
    services.resetDragDrop = reset;
}

void Session::receive(std::string_view text, Channel& channel)
{
    // A packet that does not parse counts as an offer error, so it also ends an offer in progress
    // and discards a pending chunk.
    const Expected<Packet, Error> packet = parsePacket(text);
    if (!packet) {
        failOffer(packet.error(), channel);
        return;
    }
    Metadata metadata = packet->metadata;
    const std::string_view payload = packet->payload;
    // Queries are answered before the chunk logic, so one arriving between two chunks leaves the
    // pending chunk untouched.
    if (metadata.command == 'q' || metadata.command == 'Q') {
        // A query with data or in chunks is not a query this side answers.
        if ((metadata.moreGiven && metadata.more) || !payload.empty())
            return;
        Metadata reply = withCommand('q');
        reply.i = metadata.i;
        writeReply(reply, {}, channel);
        return;
    }
    // While a chunk is pending, each packet must state whether more follows; one that does not is
    // refused. From a continuation only that flag and the payload are used, the other fields
    // coming from the first packet.
    if (chunkPending) {
        if (!metadata.moreGiven) {
            failOffer(Error::invalid, channel);
            return;
        }
        const bool more = metadata.more;
        metadata = pendingMetadata;
        metadata.moreGiven = true;
        metadata.more = more;
    } else if (metadata.moreGiven && metadata.more) {
        // The first chunk's metadata stands for the whole series, including the command letter
        // that decides where later chunks go.
        pendingMetadata = metadata;
        chunkPending = true;
    }
    if (isData(metadata.command)) {
        data(metadata, payload, channel);
        // The pending state is cleared after the last packet only, because the base64 remainder
        // must survive from one data packet to the next.
        if (!metadata.more)
            dropChunk();
        return;
    }
    // The last packet of a series still finds chunkPending set, so it goes on to receiveChunk to
    // be joined; only an unchunked packet is dispatched directly.
    if (!chunkPending) {
        dispatch(metadata, payload, channel);
        return;
    }
    receiveChunk(metadata, payload, channel);
}

void Session::receiveChunk(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    const std::uint64_t joined = chunkBuffer.size();
    // The joined size never exceeds the limit, so the subtraction cannot wrap. With 30000 bytes
    // held, 2768 more fit and 2769 are refused.
    if (payload.size() > chunkLimit - joined) {
        failOffer(Error::tooBig, channel);
        return;
    }
    const std::uint64_t wanted = joined + payload.size();
    // Capacity at least doubles, up to the limit, so many small chunks do not each cause a
    // reallocation. A capacity of 4096 with 5000 wanted asks for 8192.
    if (wanted > chunkBuffer.capacity()
        && !chunkBuffer.tryReserve(std::min(std::max(wanted, chunkBuffer.capacity() * 2), chunkLimit))) {
        failOffer(Error::tooBig, channel);
        return;
    }
    if (!chunkBuffer.tryResize(wanted)) {
        failOffer(Error::outOfMemory, channel);
        return;
    }
    // The test keeps memcpy from being called with the null pointer an empty view may hold.
    if (!payload.empty())
        std::memcpy(chunkBuffer.data() + joined, payload.data(), payload.size());
    if (metadata.more)
        return;
    // The bytes move to a local before dispatch because a handler may call failOffer, whose
    // dropChunk would otherwise replace the buffer the payload still points into.
    const FallibleVector<char> whole = std::move(chunkBuffer);
    dropChunk();
    dispatch(metadata, view(whole), channel);
}

void Session::dropChunk()
{
    // The flag, the joined bytes and the base64 remainder are cleared together, so nothing of an
    // abandoned series reaches the next one.
    chunkPending = false;
    chunkBuffer = FallibleVector<char>();
    base64CarryCount = 0;
}

// Packets -----------------------------------------------------------------------------------------------

void Session::dispatch(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    switch (metadata.command) {
    case 'a':
        if (metadata.x == 1)
            registerMachine(metadata, payload, channel);
        else
            registerTarget(metadata, payload, channel);
        return;
    case 'A':
        // The drop ends first, while its identifier is still known, and the window then learns the
        // emptied registration.
        endDrop(channel, 0);
        registered = false;
        registrationId.reset();
        dropMachineID.clear();
        acceptedTypes.clear();
        sendRegistration(channel);
        return;
    case 'm':
        answerDrag(metadata, payload, channel);
        return;
    case 'r':
        if (!payload.empty())
            failRead(metadata, Error::invalid, channel);
        else
            requestDropData(metadata, channel);
        return;
    case 'o':
        controlOffer(metadata, payload, channel);
        return;
    case 'P':
        offerComplete(metadata, payload, channel);
        return;
    case 'E':
        applicationError(metadata, payload, channel);
        return;
    default: // M, R: the terminal's own letters
        failOffer(Error::invalid, channel);
        return;
    }
}

void Session::registerMachine(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    endDrop(channel, 0);
    if (!isMachineID(payload) || !store(dropMachineID, payload)) {
        failOffer(Error::invalid, channel);
        return;
    }
    // A packet without an identifier keeps the one registered earlier; registerTarget does the
    // same.
    if (metadata.i)
        registrationId = metadata.i;
    sendRegistration(channel);
}

void Session::registerTarget(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    // Only a list that cannot be counted is refused; unlike in announceOffer, a count of zero
    // passes.
    if (const Expected<std::uint8_t, Error> count = countMIMETypes(payload); !count) {
        failOffer(count.error(), channel);
        return;
    }
    if (!store(acceptedTypes, payload)) {
        failOffer(Error::outOfMemory, channel);
        return;
    }
    // Checking and storing come first, so a refused list leaves a drop in progress alone. A
    // successful registration ends it, since its answers were given under the old list.
    endDrop(channel, 0);
    registered = true;
    if (metadata.i)
        registrationId = metadata.i;
    sendRegistration(channel);
}

void Session::answerDrag(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    // An answer outside the hovering state is ignored without an error, so it ends neither the
    // drop nor an offer.
    if (dropState != DropState::over)
        return;
    const std::int64_t action = metadata.o.value_or(0);
    const bool accepted = actionAllowed(action, dropAllowedActions) && countMIMETypes(payload).has_value()
                          && allOffered(payload, view(dropOfferedTypes));
    Command command;
    command.kind = CommandKind::dropAnswer;
    command.id = dropId;
    command.metadata = metadata;
    // A bad answer is not reported to the program: the window gets the answer with action 0 and no
    // types, which reads as a refusal, and the drag goes on.
    if (!accepted) {
        dropChosenAction = 0;
        command.metadata.o = 0;
        channel.sendCommand(command);
        return;
    }
    dropChosenAction = static_cast<std::uint32_t>(action);
    command.payload = span(payload);
    if (!channel.sendCommand(command))
        endDrop(channel, 0);
}

void Session::controlOffer(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    if (metadata.i)
        offerId = metadata.i;
    const std::int64_t x = metadata.x.value_or(0);
    // Values 1 and 2 switch dragging out on and off; any other value, or none, announces an offer.
    if (x != 1 && x != 2) {
        announceOffer(metadata, payload, channel);
        return;
    }
    if (!payload.empty() && !isMachineID(payload)) {
        failOffer(Error::invalid, channel);
        return;
    }
    // Either switch ends the current offer first, and offerEnabled then decides whether a later
    // announcement is accepted.
    endOffer(channel);
    offerEnabled = x == 1;
    if (x == 2)
        offerId.reset();
    if (!store(offerMachineID, payload)) {
        offerEnabled = false;
        failOffer(Error::outOfMemory, channel);
    }
    sendRegistration(channel);
}

void Session::announceOffer(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    // The window must have asked for an offer first. A second announcement finds the state already
    // at announced, and its refusal ends the offer.
    if (!offerEnabled || offerState != OfferState::requested) {
        failOffer(Error::notPermitted, channel);
        return;
    }
    const Expected<std::uint8_t, Error> count = countMIMETypes(payload);
    if (!count || *count == 0) {
        failOffer(count ? Error::invalid : count.error(), channel);
        return;
    }
    const std::uint32_t operations = metadata.o.value_or(0);
    if (operations < 1 || operations > 3) {
        failOffer(Error::invalid, channel);
        return;
    }
    if (!store(offerTypes, payload)) {
        failOffer(Error::outOfMemory, channel);
        return;
    }
    offerOperations = operations;
    // The state advances before the command is sent; if the channel refuses it, failOffer returns
    // everything to idle.
    offerState = OfferState::announced;
    Command command;
    command.kind = CommandKind::offerAnnounced;
    command.id = dragId;
    command.metadata = metadata;
    command.payload = span(payload);
    if (!channel.sendCommand(command))
        failOffer(Error::outOfMemory, channel);
}

void Session::offerComplete(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    if (!payload.empty()) {
        failOffer(Error::invalid, channel);
        return;
    }
    Command command;
    command.id = dragId;
    command.metadata = metadata;
    // An x of -1 closes the upload phase and moves announced to ready; any other value is passed
    // on as offerPresent and needs the reading state.
    if (metadata.x == -1) {
        if (offerState != OfferState::announced) {
            failOffer(Error::notPermitted, channel);
            return;
        }
        // Only a half-sent item or image blocks this step. A type with no data sent yet passes, as
        // its data can still come later in answer to a request.
        const auto unfinished = [](const OfferSlot& slot) { return slot.started && !slot.finished; };
        if (std::any_of(offerItems.begin(), offerItems.end(), unfinished)
            || std::any_of(offerImages.begin(), offerImages.end(), unfinished)) {
            failOffer(Error::invalid, channel);
            return;
        }
        offerState = OfferState::ready;
        command.kind = CommandKind::offerReady;
        if (!channel.sendCommand(command))
            failOffer(Error::notPermitted, channel);
        return;
    }
    if (offerState != OfferState::reading) {
        failOffer(Error::notPermitted, channel);
        return;
    }
    command.kind = CommandKind::offerPresent;
    if (!channel.sendCommand(command))
        failOffer(Error::ioFailure, channel);
}

void Session::applicationError(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    if (offerState != OfferState::reading) {
        failOffer(Error::invalid, channel);
        return;
    }
    // Without an index, or with -1, the error concerns the whole offer, which ends without a reply
    // to the program.
    if (!metadata.y || *metadata.y == -1) {
        endOffer(channel);
        return;
    }
    const std::int64_t index = *metadata.y;
    // The range test guards the index into the 128 flags, so it must stay first. Clearing the flag
    // below means one request can fail only once.
    if (index < 0 || index > 127 || !offerRequestPending[static_cast<std::size_t>(index)]) {
        failOffer(Error::invalid, channel);
        return;
    }
    offerRequestPending[static_cast<std::size_t>(index)] = false;
    Command command;
    command.kind = CommandKind::requestData;
    command.id = dragId;
    command.metadata = metadata;
    // The error text goes out as it came, without base64 decoding; the letter E in the metadata
    // tells it from requested data.
    command.payload = span(payload);
    if (!channel.sendCommand(command))
        failOffer(Error::outOfMemory, channel);
}

// Offered data ------------------------------------------------------------------------------------------

Expected<Session::OfferTarget, Error> Session::offerTarget(std::int64_t index)
{
    OfferTarget target;
    if (index >= 0) {
        if (!mimeAt(view(offerTypes), static_cast<std::size_t>(index)))
            return Unexpected(Error::invalid);
        target = {&offerItems[static_cast<std::size_t>(index)], &offerItemBytes, offerItemBudget, false};
    } else if (index >= -16) {
        // Images count down from -1, so -3 gives k = 3 and slot 2. It is accepted only when two
        // images were opened before it and the one in slot 1 is finished.
        const auto k = static_cast<std::uint64_t>(-index);
        // Images open one at a time, each after the one before it is finished.
        if (offerImageCount < k - 1 || (k >= 2 && !offerImages[k - 2].finished))
            return Unexpected(Error::invalid);
        if (offerImageCount == k - 1)
            offerImageCount = k;
        target = {&offerImages[k - 1], &offerImageBytes, offerImageBudget, true};
    } else {
        return Unexpected(Error::tooBig);
    }
    // A finished slot takes no more data until endOffer clears it.
    if (target.slot->finished)
        return Unexpected(Error::invalid);
    return target;
}

void Session::data(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    Command command;
    command.id = dragId;
    command.metadata = metadata;
    // Only an empty packet with no more to follow ends an item. A last chunk that still holds text
    // leaves it open, and a separate empty packet must close it.
    command.final = payload.empty() && !metadata.more;
    // The slot stays null for e and k packets, which therefore skip the budget and image checks
    // below.
    OfferTarget target;
    if (metadata.command == 'e') {
        const std::int64_t index = metadata.y.value_or(0);
        if (index < 0 || index > 127 || offerState != OfferState::reading
            || !offerRequestPending[static_cast<std::size_t>(index)]) {
            failOffer(Error::invalid, channel);
            return;
        }
        command.kind = CommandKind::requestData;
        // Once the flag is cleared, further data for this index is refused until the window asks
        // again.
        if (command.final)
            offerRequestPending[static_cast<std::size_t>(index)] = false;
    } else if (metadata.command == 'k') {
        const bool known = metadata.x && std::any_of(offerKeys.begin(), offerKeys.end(), [&](const Key& key) {
            return key.used && static_cast<std::int64_t>(key.key) == *metadata.x;
        });
        if ((offerState != OfferState::ready && offerState != OfferState::reading) || !known) {
            failOffer(Error::invalid, channel);
            return;
        }
        command.kind = CommandKind::keyData;
    } else {
        if (offerState != OfferState::announced) {
            failOffer(Error::notPermitted, channel);
            return;
        }
        const Expected<OfferTarget, Error> found = offerTarget(metadata.x.value_or(0));
        if (!found) {
            failOffer(found.error(), channel);
            return;
        }
        target = *found;
        // The first packet's metadata is kept for the item and sent with each of its commands, so
        // later packets cannot change an image's size or format.
        if (!target.slot->started) {
            target.slot->metadata = metadata;
            target.slot->started = true;
        }
        command.kind = CommandKind::offerData;
        command.metadata = target.slot->metadata;
    }
    // The decoded bytes live on the stack, which is enough because a command's payload is borrowed
    // only for the duration of the call.
    std::array<std::uint8_t, decodeArea> decoded;
    const Expected<std::size_t, Error> length = decode(payload, decoded, metadata);
    if (!length) {
        failOffer(length.error(), channel);
        return;
    }
    if (target.slot) {
        // All items share one total and all images another. The total never exceeds its budget, so
        // the subtraction cannot wrap: with 16777000 of 16777216 image bytes used, 216 more fit
        // and 217 do not.
        if (*length > target.budget - *target.total) {
            failOffer(Error::tooBig, channel);
            return;
        }
        target.slot->decodedBytes += *length;
        *target.total += *length;
        // The check follows the addition because even an empty last packet can release bytes from
        // the base64 remainder.
        if (command.final && target.image) {
            if (const Expected<bool, Error> fits = checkImage(target.slot->metadata, target.slot->decodedBytes);
                !fits) {
                failOffer(fits.error(), channel);
                return;
            }
        }
        target.slot->finished = command.final;
    }
    command.payload = std::span<const char>(reinterpret_cast<const char*>(decoded.data()), *length);
    if (!channel.sendCommand(command))
        failOffer(Error::outOfMemory, channel);
}

Expected<std::size_t, Error> Session::decode(std::string_view payload, std::span<std::uint8_t> output,
                                             const Metadata& metadata)
{
    // Room for the at most three characters carried over plus one full payload; the copy below is
    // capped to match.
    std::array<char, 3 + payloadLimit> text;
    std::memcpy(text.data(), base64Carry.data(), base64CarryCount);
    const std::size_t length = std::min(payload.size(), payloadLimit);
    if (length)
        std::memcpy(text.data() + base64CarryCount, payload.data(), length);
    std::string_view whole(text.data(), base64CarryCount + length);
    // Cleared before any return, so a failed decode leaves no remainder behind.
    base64CarryCount = 0;
    if (metadata.more) {
        // Only whole groups of four now; the rest waits for the next chunk.
        const std::size_t cut = whole.size() / 4 * 4;
        const std::string_view rest = whole.substr(cut);
        whole = whole.substr(0, cut);
        // Padding may only end the encoded text, so it is refused in a group that more chunks
        // follow.
        if (whole.find('=') != std::string_view::npos)
            return Unexpected(Error::invalid);
        // With 2 characters carried and 8 new ones, 8 of the 10 are decoded now and 2 wait, so the
        // remainder never exceeds the three places it has.
        std::memcpy(base64Carry.data(), rest.data(), rest.size());
        base64CarryCount = static_cast<std::uint8_t>(rest.size());
    }
    const std::optional<std::span<std::uint8_t>> decoded = Codec::base64Decode(whole, output);
    if (!decoded)
        return Unexpected(Error::invalid);
    return decoded->size();
}

// Reading the drop --------------------------------------------------------------------------------------

void Session::requestDropData(const Metadata& metadata, Channel& channel)
{
    if (dropState != DropState::dropped) {
        failRead(metadata, Error::notPermitted, channel);
        return;
    }
    Metadata request = metadata;
    // The registered identifier replaces the packet's own, so the window sees the one the program
    // registered with.
    request.i = registrationId;
    const std::int64_t x = request.x.value_or(0);
    // With a handle given, x = 0 releases that handle; without one, x = 0 finishes the drop.
    if (request.Y) {
        Handle* handle = std::find_if(dropHandles.begin(), dropHandles.end(), [&](const Handle& entry) {
            return entry.used && *request.Y >= 0 && entry.handle == static_cast<std::uint64_t>(*request.Y);
        });
        if (handle == dropHandles.end()) {
            failRead(request, Error::invalid, channel);
            return;
        }
        if (x == 0) {
            Command command;
            command.kind = CommandKind::releaseHandle;
            command.id = dropId;
            command.metadata = request;
            // The handle is given up only once the command was taken; a failure goes through
            // failRead, which ends the whole drop and clears all handles.
            if (channel.sendCommand(command))
                handle->used = false;
            else
                failRead(request, Error::ioFailure, channel);
            return;
        }
        readItem(request, false, channel);
        return;
    }
    if (x == 0) {
        finishDrop(request, channel);
        return;
    }
    if (x < 0 || (request.y && *request.y < 0)) {
        failRead(request, Error::noEntry, channel);
        return;
    }
    // Types are numbered from 1 here, so x = 1 reads entry 0; the test above keeps x - 1 from
    // going negative.
    const std::optional<std::string_view> type = mimeAt(view(dropOfferedTypes), static_cast<std::size_t>(x - 1));
    if (!type) {
        failRead(request, Error::noEntry, channel);
        return;
    }
    readItem(request, *type == "text/uri-list", channel);
}

void Session::finishDrop(const Metadata& request, Channel& channel)
{
    const std::int64_t action = request.o.value_or(0);
    if (!actionAllowed(action, dropAllowedActions)) {
        failRead(request, Error::invalid, channel);
        return;
    }
    // The program's final action reaches the window through endDrop, which also clears the read
    // slots and handles.
    endDrop(channel, static_cast<std::uint32_t>(action));
}

void Session::readItem(const Metadata& request, bool uriList, Channel& channel)
{
    // Repeated here because a read through a handle arrives without the checks made for reads by
    // type.
    if (request.x.value_or(0) < 0 || (request.y && *request.y < 0)) {
        failRead(request, Error::noEntry, channel);
        return;
    }
    // A non-zero y asks for one entry of a URI list, which needs both that type and the window's
    // consent. A read through a handle passes uriList as false, so it can never expand.
    const bool expands = request.y.value_or(0) != 0;
    if (expands && !(uriList && dropExpandsUriList)) {
        failRead(request, Error::invalid, channel);
        return;
    }
    // A restricted drop still allows reading the offered types themselves, but neither handles nor
    // list entries.
    if (dropRestricted && (request.Y || expands)) {
        failRead(request, Error::notPermitted, channel);
        return;
    }
    ReadSlot* slot = std::find_if(readSlots.begin(), readSlots.end(), [](const ReadSlot& entry) { return entry.request == 0; });
    // The counter stops at its maximum because one more step would wrap to 0, the value that marks
    // a slot as free.
    if (slot == readSlots.end() || readRequestCounter == UINT64_MAX) {
        failRead(request, Error::noSlot, channel);
        return;
    }
    *slot = {++readRequestCounter, request, uriList};
    Command command;
    command.kind = CommandKind::readRequest;
    command.id = dropId;
    command.requestId = slot->request;
    command.metadata = request;
    // On failure the slot just filled is freed as well, since failRead ends the drop and clears
    // all slots.
    if (!channel.sendCommand(command))
        failRead(request, Error::ioFailure, channel);
}

// Replies and endings ----------------------------------------------------------------------------------

void Session::writeReply(const Metadata& metadata, std::string_view payload, Channel& channel)
{
    frameLongPacket(metadata, payload, [&](std::span<const char> packet) { return channel.writeReply(packet); });
}

// Also used for bad registrations and unparsable packets, so those end an offer too. Dragging out
// stays enabled, and the window can request a new offer.
void Session::failOffer(Error error, Channel& channel)
{
    Metadata reply = withCommand('E');
    reply.i = offerId;
    writeReply(reply, errorName(error), channel);
    endOffer(channel);
    dropChunk();
}

void Session::failRead(const Metadata& metadata, Error error, Channel& channel)
{
    Metadata reply = withCommand('R');
    reply.x = metadata.x;
    reply.y = metadata.y;
    reply.Y = metadata.Y;
    reply.i = registrationId ? registrationId : metadata.i;
    writeReply(reply, errorName(error), channel);
    // Before the drop has happened only the error is sent and the hovering drag goes on; after it,
    // any failed read ends the drop with action 0.
    if (dropState == DropState::dropped)
        endDrop(channel, 0);
}

void Session::sendRegistration(Channel& channel)
{
    Command command;
    // Sends the whole registration each time rather than what changed, so callers must update the
    // fields first. The kind and identifier keep their defaults, which mean a registration.
    command.metadata = withCommand(registered ? 'a' : 'A');
    command.metadata.i = registrationId;
    command.payload = span(view(acceptedTypes));
    channel.sendCommand(command);
    // The machine identifier follows as its own command, marked by x = 1, and is left out when
    // there is none.
    if (!dropMachineID.empty()) {
        command.metadata = withCommand('a');
        command.metadata.x = 1;
        command.metadata.i = registrationId;
        command.payload = span(view(dropMachineID));
        channel.sendCommand(command);
    }
    command.metadata = withCommand('o');
    command.metadata.x = offerEnabled ? 1 : 2;
    command.metadata.i = offerId;
    command.payload = span(view(offerMachineID));
    channel.sendCommand(command);
}

void Session::endDrop(Channel& channel, std::uint32_t action)
{
    // An identifier of 0 means the window has no drop in progress here, so a repeated call sends
    // nothing and only clears the fields again.
    if (dropId != 0) {
        Command command;
        command.kind = CommandKind::dropEnded;
        command.id = dropId;
        command.metadata.i = action;
        channel.sendCommand(command);
    }
    dropState = DropState::idle;
    dropId = 0;
    dropOfferedTypes.clear();
    dropAllowedActions = 0;
    dropChosenAction = 0;
    dropRestricted = false;
    dropExpandsUriList = false;
    // Frees the slots but leaves readRequestCounter alone, so a late answer to an old request
    // cannot match a new one by number.
    readSlots = {};
    dropHandles = {};
}

void Session::endOffer(Channel& channel)
{
    if (dragId != 0) {
        Command command;
        command.kind = CommandKind::offerEnded;
        command.id = dragId;
        channel.sendCommand(command);
    }
    // Clears the offer but not offerEnabled, offerMachineID or offerId, which belong to the
    // registration and outlast a single drag.
    offerState = OfferState::idle;
    dragId = 0;
    offerTypes.clear();
    offerOperations = 0;
    offerItems = {};
    offerImages = {};
    offerImageCount = 0;
    offerItemBytes = 0;
    offerImageBytes = 0;
    offerRequestPending = {};
    offerKeys = {};
}

void Session::reset(Channel& channel)
{
    // Both endings run first, while the identifiers are still set, so the window hears of each
    // that was in progress.
    endDrop(channel, 0);
    endOffer(channel);
    dropChunk();
    registered = false;
    offerEnabled = false;
    acceptedTypes.clear();
    dropMachineID.clear();
    offerMachineID.clear();
    registrationId.reset();
    offerId.reset();
    // Comes last so that the window receives the cleared state: A with no types, no machine
    // identifier, and o with x = 2.
    sendRegistration(channel);
}

} // namespace Halcyrune::DragDrop
