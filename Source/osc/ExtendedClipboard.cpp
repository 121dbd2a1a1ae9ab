/*
 * Runs the OSC 5522 clipboard exchange between a program and the terminal's clipboard client. Each
 * string is parsed into a packet and handled by its type. A read is answered at once or parked in
 * the terminal's single wait record, which completeExtendedClipboardRead later finishes. A write
 * opens a session on the terminal, data and alias packets fill it, and an empty data packet
 * commits it. The aliases of a committed write stay with the terminal and are used by later reads.
 */
#include "osc/Clipboard.h"

#include "codec/Base64.h"
#include "osc/ClipboardDetail.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Halcyrune::OSC {

using namespace ClipboardDetail;

namespace {

// Counts characters without the terminator. The id is copied between arrays as a whole, so the id
// fields of the wait record and the write session must not be larger than the one in Packet.
constexpr std::size_t idLimit = 64;
constexpr std::size_t typeListArea = 511;
constexpr std::size_t requestedTypesLimit = 255;
// Enough for the longest status sent: a write refused with EINVAL under a 64-character id takes 12
// + 5 + 8 + 6 + 4 + 64 = 99 characters before the terminator.
constexpr std::size_t statusPacketLimit = 127;
// Must hold a full DATA packet. A piece of 4096 bytes becomes 5464 base64 characters, and the
// header with a 188-character type and a 64-character id takes 291, which makes 5755 before the
// terminator.
constexpr std::size_t dataPacketArea = 8192;
constexpr std::size_t dataPiece = 4096;
constexpr std::size_t sentTypeLimit = 141;     // longer types are not answered
constexpr std::size_t decodedTypeLimit = 127;
constexpr std::size_t decodedListLimit = 511;  // alias lists and requested types
// A multiple of four, so no step splits a base64 group, and the decoded bytes of one step fit
// decodeArea.
constexpr std::size_t decodeStep = 10920;      // base64 characters, 8190 bytes
constexpr std::size_t decodeArea = 8192;
constexpr std::size_t committedAliasesLimit = 532;

enum class PacketType : std::uint8_t { other, read, write, wdata, walias };

// The type and payload are views into the OSC text and last only as long as that does. The id is
// copied, because its characters are filtered on the way in.
struct Packet {
    PacketType type = PacketType::other;
    std::string_view mime;
    std::string_view payload;
    char id[idLimit + 1] = {};
    std::size_t idLength = 0;
    bool primary = false;
    bool invalid = false; // a pw or name that is not base64

    std::string_view idView() const { return {id, idLength}; }
    ClipboardBuffer buffer() const { return primary ? ClipboardBuffer::primary : ClipboardBuffer::clipboard; }
};

// The id is echoed in replies, so characters with a meaning in the packet, such as a colon, a
// semicolon or ESC, must not get into it.
bool isIdCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.' || c == '_';
}

// Whole groups of four, '=' only as the last one or two characters.
bool isValidBase64(std::string_view text)
{
    // An empty text passes. At most two trailing '=' are set aside, so a group of four '=' still
    // has two left and fails the character test.
    if (text.size() % 4 != 0)
        return false;
    std::size_t length = text.size();
    for (int i = 0; i < 2 && length > 0 && text[length - 1] == '='; ++i)
        --length;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
                       [](char c) { return c != '=' && isBase64Character(c); });
}

// The comparison is case-sensitive. An unknown word becomes other, which is ignored without a
// reply.
PacketType packetTypeOf(std::string_view word)
{
    if (word == "read")
        return PacketType::read;
    if (word == "write")
        return PacketType::write;
    if (word == "wdata")
        return PacketType::wdata;
    if (word == "walias")
        return PacketType::walias;
    return PacketType::other;
}

// The first semicolon ends the metadata; everything after it is payload, and without one the
// payload is empty. A text with no metadata is no packet at all. When a key is repeated the last
// value counts, except that one bad pw or name marks the packet for good.
std::optional<Packet> parsePacket(std::string_view text)
{
    const std::size_t semicolon = text.find(';');
    const std::string_view metadata = text.substr(0, semicolon);
    if (metadata.empty())
        return std::nullopt;
    Packet packet;
    if (semicolon != std::string_view::npos)
        packet.payload = text.substr(semicolon + 1);
    std::string_view rest = metadata;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view pair = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
        // Only the first '=' separates key and value, so a value may end in base64 padding. Pairs
        // without '=' are skipped.
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        if (key == "type") {
            packet.type = packetTypeOf(value);
        } else if (key == "mime") {
            packet.mime = value;
        } else if (key == "id") {
            // Starting again from zero makes a repeated id replace the earlier one instead of
            // extending it. Characters outside the permitted set are left out and those beyond the
            // limit are cut: a/b is kept as ab.
            packet.idLength = 0;
            for (char c : value)
                if (isIdCharacter(c) && packet.idLength < idLimit)
                    packet.id[packet.idLength++] = c;
            packet.id[packet.idLength] = '\0';
        } else if (key == "loc") {
            // Any location other than primary selects the ordinary clipboard.
            packet.primary = value == "primary";
        } else if (key == "pw" || key == "name") {
            // The value is only checked for its form and not kept. The read and write handlers
            // decide what an invalid packet leads to.
            packet.invalid = packet.invalid || !isValidBase64(value);
        }
    }
    return packet;
}

// Valid base64 decoding to at most limit bytes, decoded into output (which holds limit bytes).
std::optional<std::string_view> decodeBounded(std::string_view text, std::size_t limit, std::span<char> output)
{
    // The size is checked before decoding, so output is not touched by a text that is too long.
    // The returned view lies in output, which must outlive it.
    if (!isValidBase64(text) || decodedSizeOf(text) > limit)
        return std::nullopt;
    const auto bytes = decodeBase64(text, output.first(limit));
    if (!bytes)
        return std::nullopt;
    return std::string_view(bytes->data(), bytes->size());
}

// Calls visit for each non-empty word of a space-separated list; stops when visit returns false.
template <typename Visit>
void forEachWord(std::string_view list, Visit visit)
{
    // Doubled, leading and trailing spaces yield empty words, which are skipped. The words are
    // views into the list, so the visitor must not change the list's storage while it still uses a
    // word.
    while (!list.empty()) {
        const std::size_t space = list.find(' ');
        const std::string_view word = list.substr(0, space);
        list = space == std::string_view::npos ? std::string_view {} : list.substr(space + 1);
        if (!word.empty() && !visit(word))
            return;
    }
}

// Whole words are compared without regard to ASCII case, and the walk ends at the first match.
bool aliasListContains(std::string_view list, std::string_view type)
{
    bool found = false;
    forEachWord(list, [&](std::string_view word) {
        found = PAL::equalsIgnoringASCIICase(word, type);
        return !found;
    });
    return found;
}

enum class Direction : std::uint8_t { read, write };

// Replies are sent under the capability of the operation they belong to, so a write status does
// not depend on the right to read.
Capability capabilityOf(Direction direction)
{
    return direction == Direction::read ? Capability::readClipboard : Capability::writeClipboard;
}

// ESC ] 5522 ; type=T:status=S[:mime=M][:id=I][;base64 of payload] and the terminator; nothing when
// it does not fit the area.
std::optional<std::span<const char>> frameStatusPacket(std::span<char> area, Direction direction,
                                                       std::string_view status, std::string_view mime,
                                                       std::string_view id, const std::span<const char>* payload,
                                                       std::string_view terminator)
{
    std::size_t length = 0;
    // Once a piece does not fit, every later one is skipped too, so a short piece cannot slip in
    // after a gap. As length never exceeds the area, the subtraction below cannot wrap.
    bool fits = true;
    const auto put = [&](std::string_view text) {
        if (!fits || text.size() > area.size() - length) {
            fits = false;
            return;
        }
        std::memcpy(area.data() + length, text.data(), text.size());
        length += text.size();
    };
    put("\33]5522;type=");
    put(direction == Direction::read ? "read" : "write");
    put(":status=");
    put(status);
    if (!mime.empty()) {
        put(":mime=");
        put(mime);
    }
    if (!id.empty()) {
        put(":id=");
        put(id);
    }
    // A null payload leaves out the semicolon, while an empty one still writes it. The type in
    // mime must arrive already encoded; only the payload is encoded here, straight into the rest
    // of the area.
    if (payload) {
        put(";");
        if (!fits)
            return std::nullopt;
        const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload->data()),
                                                         payload->size());
        const auto encoded = Codec::base64Encode(bytes, area.subspan(length));
        if (!encoded)
            return std::nullopt;
        length += encoded->size();
    }
    put(terminator);
    if (!fits)
        return std::nullopt;
    return std::span<const char>(area.data(), length);
}

// Sends one short packet with neither type nor payload. A packet that cannot be framed is dropped
// silently.
void sendStatus(Terminal& terminal, Direction direction, std::string_view status, std::string_view id)
{
    char area[statusPacketLimit];
    const auto packet = frameStatusPacket(area, direction, status, {}, id, nullptr, oscReplyTerminator(terminal));
    if (packet)
        respond(terminal, capabilityOf(direction), *packet);
}

// One read answer, OK to DONE, through the reply overflow; when any piece cannot be stored the
// whole answer is taken back and EBUSY is sent instead.
class ReadStream {
public:
    // The overflow mark is taken before OK is sent, so a rollback removes the OK as well. The id
    // is kept as a view and must outlive the stream.
    ReadStream(Terminal& terminal, std::string_view id)
        : m_terminal(terminal), m_id(id), m_mark(replyOverflowMark(terminal))
    {
        send("OK", {}, nullptr);
    }

    // Sends one type's data in pieces, each under the same encoded type: 10000 bytes go out as
    // 4096, 4096 and 1808. A type that is too long is left out without failing the answer.
    void emitGroup(std::string_view type, std::span<const char> data)
    {
        if (m_failed || type.size() > sentTypeLimit)
            return;
        // Base64 turns each started group of three bytes into four characters: 143 / 3 * 4 gives
        // 188 for the longest type.
        char mime[(sentTypeLimit + 2) / 3 * 4];
        const auto typeBytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(type.data()), type.size());
        const auto encoded = Codec::base64Encode(typeBytes, mime);
        const std::string_view mimeText(mime, encoded ? encoded->size() : 0);
        // The body runs at least once, so empty data still produces one DATA packet with an empty
        // payload.
        do {
            const std::span<const char> piece = data.first(std::min(data.size(), dataPiece));
            send("DATA", mimeText, &piece);
            data = data.subspan(piece.size());
        } while (!data.empty() && !m_failed);
    }

    // Must be called last on every stream. It is the only place where a failure is noticed and the
    // packets already stored are taken back, so a program does not get an answer that stops
    // halfway.
    void end()
    {
        send("DONE", {}, nullptr);
        if (!m_failed)
            return;
        rollBackReplies(m_terminal, m_mark);
        // Sent after the rollback and outside the stream, whose own send refuses everything once
        // it has failed.
        sendStatus(m_terminal, Direction::read, "EBUSY", m_id);
    }

private:
    void send(std::string_view status, std::string_view mime, const std::span<const char>* payload)
    {
        // The first failure is final: later pieces are not framed at all, as the answer will be
        // withdrawn anyway.
        if (m_failed)
            return;
        const auto packet = frameStatusPacket(m_area, Direction::read, status, mime, m_id, payload,
                                              oscReplyTerminator(m_terminal));
        m_failed = !packet || !respondBulk(m_terminal, Capability::readClipboard, *packet);
    }

    Terminal& m_terminal;
    std::string_view m_id;
    std::int32_t m_mark;
    bool m_failed = false;
    // One area serves every packet of the stream, since each is handed over before the next is
    // framed.
    char m_area[dataPacketArea];
};

// Answers with the list of available types as a single group under the type ".". Without a client,
// or when the client reports a negative count, the list is text/plain followed by the committed
// aliases.
void sendTypeList(Terminal& terminal, ClipboardBuffer buffer, std::string_view id)
{
    char types[typeListArea];
    ClipboardClient* client = terminal.clipboardClient.get();
    const std::int32_t read = client ? client->readClipboardTypes(buffer, types) : -1;
    std::string_view list;
    // The sizeof counts the literal's terminator, and that byte pays for the separating space: 10
    // + 1 + 532 fill the array exactly.
    char fallback[sizeof "text/plain" + committedAliasesLimit];
    if (read >= 0) {
        // The reported count is capped at the array, so the view cannot reach past it.
        list = std::string_view(types, std::min<std::size_t>(static_cast<std::size_t>(read), sizeof types));
    } else {
        std::size_t length = std::strlen("text/plain");
        std::memcpy(fallback, "text/plain", length);
        const std::string_view aliases = terminal.clipboard.committedAliases.view();
        if (!aliases.empty() && aliases.size() <= committedAliasesLimit) {
            fallback[length++] = ' ';
            std::memcpy(fallback + length, aliases.data(), aliases.size());
            length += aliases.size();
        }
        list = std::string_view(fallback, length);
    }
    ReadStream stream(terminal, id);
    stream.emitGroup(".", list);
    stream.end();
}

// Sends the data of each requested type the clipboard has, between OK and DONE. The caller must
// have settled the read policy already. Types without data are simply left out, so an answer may
// consist of OK and DONE alone.
void readAndAnswer(Terminal& terminal, ClipboardBuffer buffer, std::string_view types, std::string_view id)
{
    ClipboardClient* client = terminal.clipboardClient.get();
    if (!client) {
        sendStatus(terminal, Direction::read, "ENOSYS", id);
        return;
    }
    const ClipboardReadBuffer area;
    // An empty span means there is no room to read into, which is reported as EBUSY before any
    // packet of the answer is sent.
    if (area.span().empty()) {
        sendStatus(terminal, Direction::read, "EBUSY", id);
        return;
    }
    char typeArea[typeListArea];
    // Only the sign matters: it tells whether the client can read by type. If not, just text types
    // and committed aliases can be served, all from one plain read.
    const bool typesKnown = client->readClipboardTypes(buffer, typeArea) >= 0;
    const std::string_view aliases = terminal.clipboard.committedAliases.view();
    // The text stays in area between words, because the reads by type that would overwrite it
    // happen only when types are known. Two aliases thus cost one clipboard read.
    std::optional<std::int32_t> textLength; // the plain read, made on first need
    ReadStream stream(terminal, id);
    forEachWord(types, [&](std::string_view type) {
        std::int32_t length = 0;
        if (typesKnown) {
            length = client->readClipboardItem(buffer, type, area.span());
        } else if (isTextMime(type) || aliasListContains(aliases, type)) {
            if (!textLength)
                textLength = client->readClipboard(buffer, area.span());
            length = *textLength;
        }
        // Zero and negative lengths both mean there is nothing to send for this type. The length
        // is capped to the area before it is used.
        if (length > 0)
            stream.emitGroup(type, area.span().first(std::min<std::size_t>(static_cast<std::size_t>(length), area.span().size())));
        return true;
    });
    stream.end();
}

// The requested types of a read: "." asks for the list of types; no types means text/plain.
struct ReadRequest {
    // Takes precedence in the read: when "." is requested beside ordinary types, only the list is
    // answered.
    bool typeList = false;
    // The extra byte stays zero, so the text is terminated even when the list is full.
    char types[requestedTypesLimit + 1] = {};
    std::size_t length = 0;

    std::string_view view() const { return {types, length}; }
    // Types are kept in the order requested, without duplicates in any letter case. One that does
    // not fit is dropped whole, and a shorter one after it may still be added.
    void add(std::string_view type)
    {
        if (aliasListContains(view(), type))
            return;
        // The separator counts only when something is already stored.
        const std::size_t needed = length + (length > 0 ? 1 : 0) + type.size();
        if (needed > requestedTypesLimit)
            return;
        if (length > 0)
            types[length++] = ' ';
        std::memcpy(types + length, type.data(), type.size());
        length += type.size();
    }
};

// An empty payload leads to the default type, while one that is not base64 or decodes to too much
// gives nothing, and the read then goes unanswered.
std::optional<ReadRequest> readRequestOf(const Packet& packet)
{
    ReadRequest request;
    if (!packet.payload.empty()) {
        char decoded[decodedListLimit];
        const auto list = decodeBounded(packet.payload, decodedListLimit, decoded);
        if (!list)
            return std::nullopt;
        forEachWord(*list, [&](std::string_view type) {
            if (type == ".")
                request.typeList = true;
            else
                request.add(type);
            return true;
        });
    }
    if (!request.typeList && request.length == 0)
        request.add("text/plain");
    return request;
}

// The order of the tests decides the answer. Malformed requests get none; a denying policy answers
// EPERM whether or not there is a client; then come the type list, a missing client, a read
// already waiting, and at last the read itself.
void handleRead(Terminal& terminal, const Packet& packet)
{
    if (packet.invalid)
        return;
    const std::optional<ReadRequest> request = readRequestOf(packet);
    if (!request)
        return;
    const std::string_view id = packet.idView();
    const VT::ClipboardReadPolicy policy = terminal.clipboardPolicy.osc52ReadPolicy;
    if (policy == VT::ClipboardReadPolicy::deny) {
        sendStatus(terminal, Direction::read, "EPERM", id);
        return;
    }
    ClipboardClient* client = terminal.clipboardClient.get();
    const bool synchronous = client && !client->requiresAsynchronousClipboardRead();
    // A type list that can be had at once is sent under the ask policy too and even while another
    // read is waiting, since it uses no wait record.
    if (request->typeList && (!client || synchronous)) {
        sendTypeList(terminal, packet.buffer(), id);
        return;
    }
    if (!client) {
        sendStatus(terminal, Direction::read, "ENOSYS", id);
        return;
    }
    VT::ClipboardReadWait& wait = terminal.clipboard.read;
    // There is one wait record per terminal, so a second read would overwrite the id and types of
    // the first. It is refused instead.
    if (wait.clipboardReadPending) {
        sendStatus(terminal, Direction::read, "EBUSY", id);
        return;
    }
    // Only an allowed read from a synchronous client is answered here. The ask policy and
    // asynchronous clients both take the waiting path below.
    if (policy == VT::ClipboardReadPolicy::allow && !request->typeList && synchronous) {
        readAndAnswer(terminal, packet.buffer(), request->view(), id);
        return;
    }
    // The record is filled before the client is asked, so that a completion arriving during that
    // call finds the request. The second flag marks the read as one of this protocol, which
    // completeExtendedClipboardRead tests.
    wait.clipboardReadPending = true;
    wait.extendedReadPending = true;
    // The answer may be sent after other OSC strings have arrived, so the way this one ended is
    // remembered with the request.
    wait.pendingReadTerminatedByBell = terminal.replies.oscTerminatedByBell;
    wait.extendedReadBuffer = packet.buffer();
    wait.extendedReadTypeList = request->typeList;
    std::memcpy(wait.extendedReadId, packet.id, sizeof wait.extendedReadId);
    // Clearing the whole field first ends the copied list with a zero, which the completion relies
    // on when it measures the text.
    std::memset(wait.extendedReadTypes, 0, sizeof wait.extendedReadTypes);
    std::memcpy(wait.extendedReadTypes, request->types, request->length);
    // A list of types does not ask the user, even under the ask policy.
    const auto confirmation = policy == VT::ClipboardReadPolicy::ask && !request->typeList
        ? ClipboardReadConfirmation::askUser
        : ClipboardReadConfirmation::readWithoutAsking;
    // If the client declines, both flags must be cleared again, or every later read that needs to
    // wait would get EBUSY.
    if (!client->requestClipboardRead(packet.buffer(), packet.primary ? "p" : "c", confirmation)) {
        wait.clipboardReadPending = false;
        wait.extendedReadPending = false;
        sendStatus(terminal, Direction::read, "EPERM", id);
    }
}

// Write sessions ---------------------------------------------------------------------------------

void resetWriteSession(Terminal& terminal)
{
    terminal.clipboard.writeSession.reset();
}

// Ends the session with EINVAL, and later data packets are ignored until a new write opens. A
// session must exist. Its id is copied first, because the reset destroys the storage it lives in.
void rejectWrite(Terminal& terminal)
{
    char id[idLimit + 1];
    std::memcpy(id, terminal.clipboard.writeSession->writeSessionId, sizeof id);
    resetWriteSession(terminal);
    sendStatus(terminal, Direction::write, "EINVAL", id);
}

// Gives the memory back but keeps the session, so the remaining data packets are swallowed and the
// commit can report EIO once.
void overflowSession(VT::ClipboardWriteSession& session)
{
    session.writeSessionOverflowed = true;
    for (VT::ClipboardWriteItem& item : session.writeItems)
        item.data = ByteBuffer {};
    session.writeAliases = ByteBuffer {};
}

// The item the type's data belongs to (an alias of text/plain is text/plain); null for a type
// beyond the last slot.
VT::ClipboardWriteItem* writeItemFor(VT::ClipboardWriteSession& session, std::string_view type)
{
    // An alias leads to the text/plain item only if it was declared before its data arrived;
    // otherwise the type gets an item of its own.
    const std::string_view wanted = aliasListContains(session.writeAliases.view(), type) ? "text/plain" : type;
    for (std::int32_t i = 0; i < session.writeItemCount; ++i)
        if (PAL::equalsIgnoringASCIICase(session.writeItems[i].type, wanted))
            return &session.writeItems[i];
    if (session.writeItemCount == VT::ClipboardWriteSession::itemLimit)
        return nullptr;
    VT::ClipboardWriteItem& item = session.writeItems[session.writeItemCount++];
    // The copy brings no terminator, so the rest of the slot must already be zero for the type to
    // be compared as a string.
    std::memcpy(item.type, wanted.data(), wanted.size());
    return &item;
}

// An earlier session is discarded first, without a status and even when the new one is then
// refused. A successful opening sends nothing: the program hears the outcome at the commit.
void openWriteSession(Terminal& terminal, const Packet& packet)
{
    resetWriteSession(terminal);
    if (terminal.clipboardPolicy.osc52WriteDenied) {
        sendStatus(terminal, Direction::write, "EPERM", packet.idView());
        return;
    }
    if (packet.invalid) {
        sendStatus(terminal, Direction::write, "EINVAL", packet.idView());
        return;
    }
    // The non-throwing form lets a lack of memory be answered with EIO instead of ending in an
    // exception.
    auto* session = new (std::nothrow) VT::ClipboardWriteSession;
    if (!session) {
        sendStatus(terminal, Direction::write, "EIO", packet.idView());
        return;
    }
    terminal.clipboard.writeSession.reset(session);
    session->writeSessionPrimary = packet.primary;
    std::memcpy(session->writeSessionId, packet.id, sizeof session->writeSessionId);
}

void commitWriteSession(Terminal& terminal)
{
    VT::ClipboardWriteSession& session = *terminal.clipboard.writeSession;
    // Carried characters mean the last base64 group was never completed, so the data is cut short
    // and nothing is written.
    if (session.writePendingCount > 0) {
        rejectWrite(terminal);
        return;
    }
    char id[idLimit + 1];
    std::memcpy(id, session.writeSessionId, sizeof id);
    ClipboardClient* client = terminal.clipboardClient.get();
    std::string_view status = "DONE";
    // The right to write is judged here, at the commit, and not only at the opening, so a setting
    // changed in between still counts.
    if (!osc52WriteAllowed(terminal) || clipboardWriteDecision(terminal) != CapabilityDecision::allow) {
        status = "EPERM";
    } else if (!client || session.writeSessionOverflowed) {
        status = "EIO";
    } else {
        // An alias takes at least one character and usually a separator, so half of aliasLimit
        // bounds their number closely; the count test in the loop below guards the end of the
        // array.
        ClipboardItem items[VT::ClipboardWriteSession::itemLimit + VT::ClipboardWriteSession::aliasLimit / 2];
        std::size_t count = 0;
        // The first text item supplies the bytes for all aliases. Without one the aliases add no
        // entries.
        const VT::ClipboardWriteItem* text = nullptr;
        for (std::int32_t i = 0; i < session.writeItemCount; ++i) {
            const VT::ClipboardWriteItem& item = session.writeItems[i];
            items[count++] = {item.type, item.data.data, item.data.length};
            if (!text && isTextMime(item.type))
                text = &item;
        }
        if (text) {
            forEachWord(session.writeAliases.view(), [&](std::string_view alias) {
                // A type sent with its own data keeps that data and is not listed again as an
                // alias. Only the session's items are searched, since the alias list holds no
                // duplicates itself.
                const bool named = std::any_of(items, items + session.writeItemCount, [&](const ClipboardItem& item) {
                    return PAL::equalsIgnoringASCIICase(item.type, alias);
                });
                if (!named && count < std::size(items))
                    items[count++] = {alias, text->data.data, text->data.length};
                return true;
            });
        }
        // The entries point into the session's buffers, so this call must come before the session
        // is reset.
        client->writeClipboardItems(session.writeSessionPrimary ? ClipboardBuffer::primary : ClipboardBuffer::clipboard,
                                    std::span<const ClipboardItem>(items, count));
        // Replaces the aliases of the previous write, also with an empty list. A refused or failed
        // commit leaves the earlier ones in place.
        terminal.clipboard.committedAliases = std::move(session.writeAliases);
    }
    resetWriteSession(terminal);
    sendStatus(terminal, Direction::write, status, id);
}

// Appends decoded bytes to the item; false when the session overflowed.
bool appendDecoded(VT::ClipboardWriteSession& session, VT::ClipboardWriteItem& item, std::span<const char> bytes)
{
    // The limit covers all items of the session together. The sum is formed in 64 bits so that it
    // cannot wrap, and exceeding the limit discards every item, not just this one.
    constexpr int limit = VT::ClipboardWriteSession::totalLimit;
    if (static_cast<std::int64_t>(session.writeTotal) + static_cast<std::int64_t>(bytes.size()) > limit
        || !item.data.append(std::string_view(bytes.data(), bytes.size()), limit)) {
        overflowSession(session);
        return false;
    }
    session.writeTotal += static_cast<std::int32_t>(bytes.size());
    return true;
}

enum class DecodeResult : std::uint8_t { done, invalid, overflowed };

// Decodes the payload into the item in fixed steps; a group left incomplete is carried to the next
// packet. Nothing may follow a group that ends in '='.
DecodeResult decodeInto(VT::ClipboardWriteSession& session, VT::ClipboardWriteItem& item, std::string_view payload)
{
    char area[decodeArea];
    // Completes the carried group first. With three characters waiting and six arriving, one fills
    // the group, four are decoded below and one is carried on.
    if (session.writePendingCount > 0) {
        const std::size_t take = std::min<std::size_t>(4 - session.writePendingCount, payload.size());
        std::memcpy(session.writePendingQuad + session.writePendingCount, payload.data(), take);
        session.writePendingCount = static_cast<std::uint8_t>(session.writePendingCount + take);
        payload.remove_prefix(take);
        // The packet was too short to fill the group; its characters are now all in the carry.
        if (session.writePendingCount < 4)
            return DecodeResult::done;
        const std::string_view group(session.writePendingQuad, 4);
        session.writePendingCount = 0;
        const auto bytes = decodeBase64(group, area);
        if (!bytes)
            return DecodeResult::invalid;
        // Padding closes the item, so anything left in this packet after the group is an error.
        if (group.back() == '=') {
            item.writeSawPadding = true;
            if (!payload.empty())
                return DecodeResult::invalid;
        }
        if (!appendDecoded(session, item, *bytes))
            return DecodeResult::overflowed;
    }
    const std::size_t whole = payload.size() / 4 * 4;
    // '=' may end the last whole group, or wait among the carried characters.
    const std::size_t padding = payload.find('=');
    // When there is no '=', find returns the largest size, so this is false.
    const bool padded = padding < whole;
    // The group with the first '=' must be the very end of the payload. In eight characters, '='
    // at 6 gives (1 + 1) * 4 = 8 and passes, while '=' at 2 gives 4 and is refused.
    if (padded && (padding / 4 + 1) * 4 != payload.size())
        return DecodeResult::invalid;
    // A payload of 24000 characters is decoded in steps of 10920, 10920 and 2160. Bytes appended
    // before a bad step do not survive, because the caller then rejects the whole session.
    for (std::size_t at = 0; at < whole; at += decodeStep) {
        const std::string_view step = payload.substr(at, std::min(decodeStep, whole - at));
        const auto bytes = decodeBase64(step, area);
        if (!bytes)
            return DecodeResult::invalid;
        if (!appendDecoded(session, item, *bytes))
            return DecodeResult::overflowed;
    }
    if (padded)
        item.writeSawPadding = true;
    // Zero to three characters remain. They count as pending until the next packet of the same
    // type, and a commit before then is refused.
    const std::string_view carried = payload.substr(whole);
    std::memcpy(session.writePendingQuad, carried.data(), carried.size());
    session.writePendingCount = static_cast<std::uint8_t>(carried.size());
    return DecodeResult::done;
}

void handleWriteData(Terminal& terminal, const Packet& packet)
{
    // Data without an open session, for instance after a refused opening, gets no reply.
    if (!terminal.clipboard.writeSession)
        return;
    VT::ClipboardWriteSession& session = *terminal.clipboard.writeSession;
    // This test comes before the overflow test, since an overflowed session must still reach its
    // commit to be answered and closed.
    if (packet.mime.empty() && packet.payload.empty()) {
        commitWriteSession(terminal);
        return;
    }
    if (session.writeSessionOverflowed)
        return;
    char typeArea[decodedTypeLimit];
    // A packet with a payload but no type is rejected like one whose type cannot be decoded.
    const auto type = packet.mime.empty() ? std::nullopt : decodeBounded(packet.mime, decodedTypeLimit, typeArea);
    if (!type) {
        rejectWrite(terminal);
        return;
    }
    // The carried characters belong to the current type, so another type may not begin until their
    // group is complete.
    if (session.writePendingCount > 0 && !PAL::equalsIgnoringASCIICase(*type, session.writeCurrentType)) {
        rejectWrite(terminal);
        return;
    }
    // Clearing the field first keeps the tail of a longer earlier type from showing behind a
    // shorter one.
    std::memset(session.writeCurrentType, 0, sizeof session.writeCurrentType);
    std::memcpy(session.writeCurrentType, type->data(), type->size());
    VT::ClipboardWriteItem* item = writeItemFor(session, *type);
    // Types beyond the last slot are dropped while the session goes on with the others.
    if (!item)
        return;
    // The mark is the item's own, so data sent after its end under another type between is refused too.
    if ((item->writeSawPadding && !packet.payload.empty())
        || !std::all_of(packet.payload.begin(), packet.payload.end(), isBase64Character)) {
        rejectWrite(terminal);
        return;
    }
    // An overflow is not rejected here: the session is already marked, and the commit answers EIO.
    if (decodeInto(session, *item, packet.payload) == DecodeResult::invalid)
        rejectWrite(terminal);
}

void handleWriteAlias(Terminal& terminal, const Packet& packet)
{
    // Like data, aliases are ignored without a reply when no session is open.
    if (!terminal.clipboard.writeSession)
        return;
    VT::ClipboardWriteSession& session = *terminal.clipboard.writeSession;
    char typeArea[decodedTypeLimit];
    char listArea[decodedListLimit];
    const auto type = decodeBounded(packet.mime, decodedTypeLimit, typeArea);
    const auto list = decodeBounded(packet.payload, decodedListLimit, listArea);
    if (!type || !list) {
        rejectWrite(terminal);
        return;
    }
    // Aliases are kept only for plain text. A list for any other type is valid but has no effect.
    if (!isTextMime(*type))
        return;
    forEachWord(*list, [&](std::string_view alias) {
        // The name "." is reserved for the list of types, and text/plain would be an alias of
        // itself. Repeated aliases are skipped, which the commit relies on.
        if (alias == "." || PAL::equalsIgnoringASCIICase(alias, "text/plain") || aliasListContains(session.writeAliases.view(), alias))
            return true;
        const bool first = session.writeAliases.length == 0;
        // The first alias that would exceed the limit ends the walk, so the ones after it are
        // dropped as well, even short ones.
        if (session.writeAliases.length + (first ? 0 : 1) + alias.size() > VT::ClipboardWriteSession::aliasLimit)
            return false;
        if (!first)
            session.writeAliases.append(" ", VT::ClipboardWriteSession::aliasLimit);
        session.writeAliases.append(alias, VT::ClipboardWriteSession::aliasLimit);
        return true;
    });
}

} // namespace

// Gives the handler the signature the dispatch table needs.
void oscH_extendedClipboard(Terminal& terminal, std::string_view text)
{
    handleExtendedClipboard(terminal, text);
}

void handleExtendedClipboard(Terminal& terminal, std::string_view text)
{
    // With the feature switched off even a well-formed request gets no answer, so a program cannot
    // tell it from a terminal without this protocol.
    if (!terminal.clipboardPolicy.osc52Enabled || text.empty())
        return;
    const std::optional<Packet> packet = parsePacket(text);
    if (!packet)
        return;
    switch (packet->type) {
    case PacketType::read:
        handleRead(terminal, *packet);
        return;
    case PacketType::write:
        openWriteSession(terminal, *packet);
        return;
    case PacketType::wdata:
        handleWriteData(terminal, *packet);
        return;
    case PacketType::walias:
        handleWriteAlias(terminal, *packet);
        return;
    case PacketType::other:
        return;
    }
}

void completeExtendedClipboardRead(Terminal& terminal, ClipboardReadDecision decision)
{
    VT::ClipboardReadWait& wait = terminal.clipboard.read;
    // A completion with no extended read waiting does nothing, so a second completion of the same
    // request is harmless.
    if (!wait.extendedReadPending)
        return;
    // The record is released before the answer is built, and the copy below keeps the request
    // whole if the record is used again.
    wait.clipboardReadPending = false;
    wait.extendedReadPending = false;
    const VT::ClipboardReadWait request = wait;
    // A named local, so that it lasts until the function returns and spans every reply sent below.
    const PendingTerminator terminator(terminal);
    // Settings may have changed while the read was waiting, so they are read afresh. A feature
    // switched off meanwhile ends the request silently.
    if (!terminal.clipboardPolicy.osc52Enabled)
        return;
    const std::string_view id(request.extendedReadId, std::strlen(request.extendedReadId));
    const std::string_view types(request.extendedReadTypes, std::strlen(request.extendedReadTypes));
    // A policy that now denies overrides the user's consent. The decision matters only for data: a
    // type list is sent whatever it was.
    if (terminal.clipboardPolicy.osc52ReadPolicy == VT::ClipboardReadPolicy::deny)
        sendStatus(terminal, Direction::read, "EPERM", id);
    else if (request.extendedReadTypeList)
        sendTypeList(terminal, request.extendedReadBuffer, id);
    else if (decision == ClipboardReadDecision::allowed)
        readAndAnswer(terminal, request.extendedReadBuffer, types, id);
    else
        sendStatus(terminal, Direction::read, "EPERM", id);
}

// The pasted text is deliberately an unnamed parameter: it is not part of the packets. They always
// end in ESC and a backslash, as there is no request whose terminator could be matched.
std::string clipboardPasteNotification(std::string_view, ClipboardBuffer buffer)
{
    // The packets of a type-list answer: the program reads the text itself with a read, which the
    // read policy then decides.
    std::string packets = "\33]5522;type=read:status=OK";
    // Only the OK packet names the location, and only for the primary selection; without it the
    // ordinary clipboard is meant.
    if (buffer == ClipboardBuffer::primary)
        packets += ":loc=primary";
    packets += "\33\\\33]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbg==\33\\"
               "\33]5522;type=read:status=DONE\33\\";
    return packets;
}

} // namespace Halcyrune::OSC
