/*
 * Carries drags between the desktop and a program in the terminal, in both directions. For a drop,
 * dragMoved and dropped tell the program, takeCommands collects its answers and read requests, and
 * readData with readEnded or readFailed sends the contents back. For a drag out, requestOffer asks
 * the program, takeCommands gathers what it offers, and dragEnded reports the result. Both draw
 * their ids from one counter and mirror them in the terminal's session, so commands of an earlier
 * drag are recognised and passed over. Packets are written only after any ModelReadScope has
 * closed.
 */
#include "runtime/DropBridge.h"

#include "codec/Base64.h"
#include "media/DragDropSession.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <array>

namespace Halcyrune::Runtime {

namespace {

// Raw bytes per data packet: their base64 fills a packet's 4096-byte payload.
constexpr std::size_t dataBytesPerPacket = DragDrop::payloadLimit / 4 * 3;

// Null without a terminal, without a session or while no program has registered. Callers use the
// pointer only inside their ModelReadScope.
DragDrop::Session* registeredSession(Terminal* terminal)
{
    DragDrop::Session* session = terminal ? terminal->dragDropSession.get() : nullptr;
    return session && session->registered ? session : nullptr;
}

// The types of the list the session can hold: valid entries, at most 128.
std::string validTypes(std::string_view offered)
{
    std::string list;
    std::size_t count = 0;
    for (std::size_t n = 0; const std::optional<std::string_view> type = DragDrop::mimeAt(offered, n); ++n) {
        // An unfit entry is skipped rather than ending the loop, so a shorter type after one that
        // is too long can still get in. The extra 1 makes room for the separating space.
        const auto single = DragDrop::countMIMETypes(*type);
        if (!single || *single != 1 || count == DragDrop::mimeEntryLimit
            || list.size() + type->size() + 1 > DragDrop::mimeListLimit)
            continue;
        if (!list.empty())
            list.push_back(' ');
        list.append(*type);
        ++count;
    }
    return list;
}

// Adds to what is already there, so one write can carry several packets.
void append(std::string& bytes, const DragDrop::Metadata& metadata, std::string_view payload)
{
    DragDrop::frameLongPacket(metadata, payload, [&](std::span<const char> packet) {
        bytes.append(packet.data(), packet.size());
        return true;
    });
}

DragDrop::Metadata placed(std::uint8_t command, DropBridge::Position position, std::uint32_t actions)
{
    DragDrop::Metadata metadata;
    metadata.command = command;
    metadata.x = position.column;
    metadata.y = position.row;
    metadata.X = position.x;
    metadata.Y = position.y;
    metadata.o = actions;
    return metadata;
}

DragDrop::Metadata readReply(std::uint8_t command, std::int64_t item)
{
    DragDrop::Metadata metadata;
    metadata.command = command;
    metadata.x = item;
    return metadata;
}

} // namespace

bool DropBridge::programTakesDrops()
{
    TerminalSession::ModelReadScope scope(m_session);
    return registeredSession(m_session.terminal()) != nullptr;
}

// Announces the drag to the program and keeps it up to date; true means the program has the drag.
// Both failures return before anything is written.
bool DropBridge::dragMoved(std::string_view mimeTypes, std::uint32_t actions, Position position)
{
    std::string bytes;
    {
        TerminalSession::ModelReadScope scope(m_session);
        DragDrop::Session* session = registeredSession(m_session.terminal());
        if (!session)
            return false;
        // Once dropped, further moves are taken as handled and nothing is sent, while the program
        // reads the contents.
        if (session->dropState == DragDrop::DropState::dropped)
            return true;
        // An idle session, or an id that is not the one given out here, means a new drag. It gets
        // a fresh id, and the forgotten types make the list go out again.
        if (session->dropState == DragDrop::DropState::idle || m_dropId == 0 || session->dropId != m_dropId) {
            m_dropId = ++m_lastId;
            session->dropId = m_dropId;
            session->dropState = DragDrop::DropState::over;
            m_announcedTypes.clear();
            m_acceptedAction = 0;
            m_ending.reset();
        }
        const std::string offered = validTypes(mimeTypes);
        // The type list is sent only when it differs from the last one: a first move with
        // text/plain carries the list, a second with the same type an empty payload.
        const bool changed = offered != m_announcedTypes;
        // If the list cannot be stored, m_announcedTypes stays as it was, so the next move tries
        // again.
        if (changed && !session->dropOfferedTypes.tryAssign(offered.begin(), offered.end()))
            return false;
        // Any action other than copy and move is masked out before the program sees it.
        session->dropAllowedActions = actions & (copyAction | moveAction);
        append(bytes, placed('m', position, session->dropAllowedActions), changed ? offered : std::string());
        m_announcedTypes = offered;
    }
    writeToProgram(bytes);
    return true;
}

void DropBridge::dragLeft()
{
    std::string bytes;
    {
        TerminalSession::ModelReadScope scope(m_session);
        Terminal* terminal = m_session.terminal();
        DragDrop::Session* session = terminal ? terminal->dragDropSession.get() : nullptr;
        // Only a drag still hovering is ended. After a drop, leaving is ignored, so that the
        // program can go on reading.
        if (!session || session->dropState != DragDrop::DropState::over || session->dropId != m_dropId)
            return;
        DragDrop::Metadata away;
        away.command = 'm';
        away.x = -1;
        away.y = -1;
        append(bytes, away, {});
        DragDrop::TerminalChannel channel(*terminal);
        session->endDrop(channel, 0);
        m_acceptedAction = 0;
    }
    writeToProgram(bytes);
}

// Works only after dragMoved has put the session into the over state under the same id; otherwise
// nothing is sent and the result is false.
bool DropBridge::dropped(Position position)
{
    std::string bytes;
    {
        TerminalSession::ModelReadScope scope(m_session);
        DragDrop::Session* session = registeredSession(m_session.terminal());
        if (!session || session->dropState != DragDrop::DropState::over || session->dropId != m_dropId)
            return false;
        // A local program reads file:// paths itself: no handles, nothing restricted or expanded.
        session->dropState = DragDrop::DropState::dropped;
        session->dropHandles = {};
        session->dropRestricted = false;
        session->dropExpandsUriList = false;
        const std::string_view types(session->dropOfferedTypes.data(), session->dropOfferedTypes.size());
        // The full type list goes along here, even when the moves before it had no reason to
        // repeat it.
        append(bytes, placed('M', position, session->dropAllowedActions), types);
    }
    writeToProgram(bytes);
    return true;
}

bool DropBridge::requestOffer(Position position)
{
    std::string bytes;
    {
        TerminalSession::ModelReadScope scope(m_session);
        Terminal* terminal = m_session.terminal();
        DragDrop::Session* session = terminal ? terminal->dragDropSession.get() : nullptr;
        if (!session || !session->offerEnabled)
            return false;
        DragDrop::TerminalChannel channel(*terminal);
        // An offer still open from an earlier drag is ended before the session takes the new id.
        session->endOffer(channel);
        m_dragId = ++m_lastId;
        session->dragId = m_dragId;
        session->offerState = DragDrop::OfferState::requested;
        m_offer = {};
        m_offerProgress = OfferProgress::waiting;
        DragDrop::Metadata request = placed('o', position, 0);
        // placed fills this field with 0; the request must leave it out altogether.
        request.o.reset();
        append(bytes, request, {});
    }
    writeToProgram(bytes);
    return true;
}

void DropBridge::dragEnded(std::uint32_t action)
{
    // Already 0 when the program ended the offer itself, and then it is told nothing more.
    if (m_dragId == 0)
        return;
    {
        TerminalSession::ModelReadScope scope(m_session);
        Terminal* terminal = m_session.terminal();
        DragDrop::Session* session = terminal ? terminal->dragDropSession.get() : nullptr;
        // The session may have moved on to another offer, which must not be ended here. The
        // closing packet is sent either way.
        if (session && session->dragId == m_dragId) {
            DragDrop::TerminalChannel channel(*terminal);
            session->endOffer(channel);
        }
    }
    m_dragId = 0;
    m_offer = {};
    m_offerProgress = OfferProgress::none;
    // As a drag leaving the pane is told with m at -1, -1.
    DragDrop::Metadata ended;
    ended.command = 'o';
    ended.x = -1;
    ended.y = -1;
    ended.o = action;
    std::string bytes;
    append(bytes, ended, {});
    writeToProgram(bytes);
}

// Empties the queue in order and sorts commands by id. Those that belong to neither the current
// drop nor the current drag are discarded.
void DropBridge::takeCommands()
{
    TerminalSession::ModelReadScope scope(m_session);
    DragDrop::Queue& queue = m_session.dragDropQueue();
    Terminal* terminal = m_session.terminal();
    const DragDrop::Session* session = terminal ? terminal->dragDropSession.get() : nullptr;
    while (std::unique_ptr<DragDrop::Queue::Node> node = queue.takeFront()) {
        const DragDrop::Command command = node->command();
        // 0 is also what m_dropId and m_dragId hold while nothing is under way, so without this
        // test such a command would match.
        if (command.id == 0)
            continue;
        if (command.id == m_dropId)
            takeDropCommand(command, session);
        else if (command.id == m_dragId)
            takeOfferCommand(command);
    }
}

void DropBridge::takeDropCommand(const DragDrop::Command& command, const DragDrop::Session* session)
{
    if (command.kind == DragDrop::CommandKind::dropAnswer) {
        // An empty payload means the program accepts no type, so the action is 0 whatever the
        // metadata says.
        m_acceptedAction = command.payload.empty() ? 0 : command.metadata.o.value_or(0);
    } else if (command.kind == DragDrop::CommandKind::readRequest && session) {
        const std::int64_t item = command.metadata.x.value_or(0);
        const std::string_view types(session->dropOfferedTypes.data(), session->dropOfferedTypes.size());
        // Items count from 1: in "text/plain text/html", item 2 is looked up at index 1 and gives
        // text/html. An item outside the list is still passed on, with an empty type, so that its
        // request can be answered.
        const std::optional<std::string_view> type
            = item > 0 ? DragDrop::mimeAt(types, static_cast<std::size_t>(item - 1)) : std::nullopt;
        m_reads.push_back({command.requestId, item, std::string(type.value_or(std::string_view()))});
        // The copy in m_reads is handed out by takeReads, while this one stays until the read is
        // finished, so that data can be matched by request id.
        m_pending.push_back({command.requestId, item, {}});
    } else if (command.kind == DragDrop::CommandKind::dropEnded) {
        // Clearing the pending reads makes data that arrives late for this drop find no entry, and
        // nothing is sent for it.
        m_ending = command.metadata.i.value_or(0);
        m_dropId = 0;
        m_acceptedAction = 0;
        m_pending.clear();
    }
}

void DropBridge::takeOfferCommand(const DragDrop::Command& command)
{
    const std::string_view payload(command.payload.data(), command.payload.size());
    switch (command.kind) {
    case DragDrop::CommandKind::offerAnnounced:
        // A new announcement replaces the earlier list together with any bytes gathered for it.
        m_offer.items.clear();
        for (std::size_t n = 0; const std::optional<std::string_view> type = DragDrop::mimeAt(payload, n); ++n)
            m_offer.items.push_back({std::string(*type), {}});
        m_offer.actions = command.metadata.o.value_or(0) & (copyAction | moveAction);
        break;
    case DragDrop::CommandKind::offerData: {
        // Drag images (negative indexes) are not shown: the desktop draws its own.
        const std::int64_t index = command.metadata.x.value_or(0);
        // Data for an item that was not announced is ignored. The rest is appended, as one item
        // can arrive in several commands.
        if (index >= 0 && static_cast<std::size_t>(index) < m_offer.items.size())
            m_offer.items[static_cast<std::size_t>(index)].bytes.append(payload);
        break;
    }
    case DragDrop::CommandKind::offerReady:
        m_offerProgress = OfferProgress::ready;
        break;
    case DragDrop::CommandKind::offerEnded:
        // The program refused or abandoned the offer; a drag already under way keeps its copies.
        m_dragId = 0;
        // An offer that was already ready stays ready, so its collected items can still be used.
        if (m_offerProgress == OfferProgress::waiting)
            m_offerProgress = OfferProgress::refused;
        break;
    default:
        break;
    }
}

std::vector<DropBridge::Read> DropBridge::takeReads()
{
    // Handing over empties the list, so each read is given out once.
    return std::exchange(m_reads, {});
}

std::optional<std::uint32_t> DropBridge::takeEnding()
{
    return std::exchange(m_ending, std::nullopt);
}

// The pointer leads into m_pending and is void once that vector changes, so callers must be done
// with it before finishRead erases the entry.
DropBridge::PendingRead* DropBridge::pendingRead(std::uint64_t requestId)
{
    const auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                    [&](const PendingRead& read) { return read.requestId == requestId; });
    return found == m_pending.end() ? nullptr : &*found;
}

// Sends only full packets and carries the rest over, since base64 of a length not divisible by 3
// would put padding in the middle of the data. Of 7000 bytes, two packets of 3072 go out and 856
// wait; 3000 more make 3856, which gives one packet and leaves 784.
void DropBridge::readData(std::uint64_t requestId, std::span<const std::uint8_t> bytes)
{
    PendingRead* read = pendingRead(requestId);
    if (!read)
        return;
    read->carry.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string packets;
    DragDrop::Metadata metadata = readReply('r', read->item);
    metadata.moreGiven = true;
    metadata.more = true;
    std::size_t used = 0;
    std::array<char, DragDrop::payloadLimit> encoded;
    for (; read->carry.size() - used >= dataBytesPerPacket; used += dataBytesPerPacket) {
        const auto piece = std::span(reinterpret_cast<const std::uint8_t*>(read->carry.data()) + used, dataBytesPerPacket);
        const auto text = Codec::base64Encode(piece, encoded);
        append(packets, metadata, std::string_view(text->data(), text->size()));
    }
    // Removed once after the loop, so the remaining bytes are moved a single time.
    read->carry.erase(0, used);
    writeToProgram(packets);
}

void DropBridge::readEnded(std::uint64_t requestId)
{
    PendingRead* read = pendingRead(requestId);
    if (!read)
        return;
    std::string packets;
    DragDrop::Metadata metadata = readReply('r', read->item);
    metadata.moreGiven = true;
    // readData leaves less than one packet's worth, so a single packet always holds the rest.
    if (!read->carry.empty()) {
        std::array<char, DragDrop::payloadLimit> encoded;
        const auto text = Codec::base64Encode(
            std::span(reinterpret_cast<const std::uint8_t*>(read->carry.data()), read->carry.size()), encoded);
        metadata.more = true;
        append(packets, metadata, std::string_view(text->data(), text->size()));
    }
    // The read is closed by an empty packet with more set to false, which is sent even when there
    // was no data at all.
    metadata.more = false;
    append(packets, metadata, {});
    finishRead(requestId, std::move(packets));
}

void DropBridge::readFailed(std::uint64_t requestId)
{
    PendingRead* read = pendingRead(requestId);
    if (!read)
        return;
    std::string packets;
    // Bytes still carried over are dropped: the error takes the place of the closing packet.
    append(packets, readReply('R', read->item), DragDrop::errorName(DragDrop::Error::ioFailure));
    finishRead(requestId, std::move(packets));
}

// Forgets the request on both sides, here and in the session's slots, before the last bytes go
// out, so a program that asks again on reading them finds its slot free.
void DropBridge::finishRead(std::uint64_t requestId, std::string bytes)
{
    std::erase_if(m_pending, [&](const PendingRead& read) { return read.requestId == requestId; });
    {
        TerminalSession::ModelReadScope scope(m_session);
        Terminal* terminal = m_session.terminal();
        if (DragDrop::Session* session = terminal ? terminal->dragDropSession.get() : nullptr)
            for (DragDrop::Session::ReadSlot& slot : session->readSlots)
                if (slot.request == requestId)
                    slot = {};
    }
    writeToProgram(bytes);
}

void DropBridge::writeToProgram(const std::string& bytes)
{
    // readData often ends up here, when the bytes so far do not fill a packet.
    if (bytes.empty())
        return;
    Session::PaneInput input;
    // input only points into bytes, so the string must live until send returns.
    input.bytes = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    m_session.paneLink().send(input);
}

} // namespace Halcyrune::Runtime
