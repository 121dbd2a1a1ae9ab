/*
 * Handles OSC 52, by which a program writes to or asks for the clipboard. handleClipboard splits
 * the text into selectors and data, then answers a query, writes at once or gathers a write sent
 * in chunks. Writes end in osc52WriteToSet, which picks the buffers and applies the permissions.
 * Reads are answered directly or left pending in the terminal until completeClipboardReadQuery is
 * called with a decision. The chunk state and the single pending read both live in
 * terminal.clipboard, so a query ends an unfinished chunked write.
 */
#include "osc/Clipboard.h"

#include "codec/Base64.h"
#include "osc/ClipboardDetail.h"
#include "vt/Clients.h"
#include "vt/Replies.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Halcyrune::OSC {

using namespace ClipboardDetail;

namespace {

constexpr std::size_t selectorLimit = 15;
// Base64 texts this long decode on the stack.
constexpr std::size_t shortWriteLimit = 341;
// 341 characters of base64 give at most 255 whole bytes, which fit here.
constexpr std::size_t shortWriteArea = 256;
constexpr std::size_t writeTextLimit = 1048576;

// The selectors as a request gave them: at most 15 kept, "s0" for none.
struct Selectors {
    // One byte more than the limit, zeroed, so the text is also terminated for use as a C string.
    char text[selectorLimit + 1] = {};
    std::size_t length = 0;

    explicit Selectors(std::string_view given)
    {
        // An empty list is treated as "s0" everywhere after this, so text[0] is a real selector
        // and the reply shows "s0" too.
        if (given.empty())
            given = "s0";
        length = std::min(given.size(), selectorLimit);
        std::memcpy(text, given.data(), length);
    }
    std::string_view view() const { return {text, length}; }
};

bool namesBuffer(char selector)
{
    return (selector >= '0' && selector <= '7') || selector == 'c' || selector == 'p' || selector == 'q' || selector == 's';
}

// Returns the chunk state to idle: the data is dropped and both flags and the selectors are
// cleared. Views into that state are no good afterwards.
void endChunkedWrite(Terminal& terminal)
{
    VT::ClipboardChunks& chunks = terminal.clipboard.chunks;
    chunks.osc52ChunkData = ByteBuffer {};
    chunks.osc52ChunkActive = false;
    chunks.osc52ChunkOverflowed = false;
    std::memset(chunks.osc52ChunkSelectors, 0, sizeof chunks.osc52ChunkSelectors);
}

void startChunkedWrite(Terminal& terminal, const Selectors& selectors)
{
    // Clearing first also zeroes the selectors, which supplies the terminator that the copy below
    // does not write.
    endChunkedWrite(terminal);
    VT::ClipboardChunks& chunks = terminal.clipboard.chunks;
    chunks.osc52ChunkActive = true;
    std::memcpy(chunks.osc52ChunkSelectors, selectors.text, selectors.length);
}

void sendEmptyClipboardReadReply(Terminal& terminal, std::string_view selectors)
{
    char reply[32];
    const std::string_view terminator = oscReplyTerminator(terminal);
    const int length = std::snprintf(reply, sizeof reply, "\33]52;%.*s;%.*s", static_cast<int>(selectors.size()),
                                     selectors.data(), static_cast<int>(terminator.size()), terminator.data());
    // snprintf returns the length it needed, so 32 or more means the text was cut, and no reply is
    // sent. The longest expected is 5 + 15 + 1 + 2 = 23 characters.
    if (length >= 1 && length <= 31)
        respond(terminal, Capability::readClipboard, std::span<const char>(reply, static_cast<std::size_t>(length)));
}

void sendClipboardReadReply(Terminal& terminal, ClipboardBuffer buffer, std::string_view selectors)
{
    ClipboardClient* client = terminal.clipboardClient.get();
    // With no clipboard client there is no reply, not even an empty one.
    if (!client)
        return;
    const ClipboardReadBuffer area;
    if (area.span().empty()) {
        sendEmptyClipboardReadReply(terminal, selectors);
        return;
    }
    const std::int32_t read = client->readClipboard(buffer, area.span());
    // A negative count ends the request silently, while 0 goes on and sends a reply with empty
    // data.
    if (read < 0)
        return;
    // The client's count is held to the size of the area, so a larger number cannot lead to
    // reading past it.
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(read), area.span().size());
    // Four characters for every three bytes begun: 5 bytes give 8.
    const std::size_t encodedLength = (length + 2) / 3 * 4;
    // The extra 23 bytes are the 5-byte head, up to 15 selectors, the second semicolon and a
    // terminator of two bytes.
    const std::unique_ptr<char[]> reply = tryAllocate(encodedLength + 23);
    if (!reply) {
        sendEmptyClipboardReadReply(terminal, selectors);
        return;
    }
    const std::string_view terminator = oscReplyTerminator(terminal);
    char* out = reply.get();
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    put("\33]52;");
    put(selectors);
    put(";");
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(area.span().data()), length);
    // The encoder gets exactly the room computed above and its result is used without a test, so
    // the two have to agree.
    out += Codec::base64Encode(bytes, std::span<char>(out, encodedLength))->size();
    put(terminator);
    // If the full reply is not accepted, an empty one is tried, so that the asking program need
    // not wait for nothing.
    if (!respondBulk(terminal, Capability::readClipboard, std::span<const char>(reply.get(), out)))
        sendEmptyClipboardReadReply(terminal, selectors);
}

// Only one read can be pending. A second request meanwhile gets an empty reply at once and leaves
// the first undisturbed.
void beginDeferredClipboardRead(Terminal& terminal, ClipboardClient& client, ClipboardBuffer buffer,
                                std::string_view selectors, ClipboardReadConfirmation confirmation)
{
    VT::ClipboardReadWait& wait = terminal.clipboard.read;
    if (!wait.clipboardReadPending) {
        // The state is set before the client is called, because completeClipboardReadQuery ignores
        // an answer that finds no read pending.
        wait.clipboardReadPending = true;
        wait.extendedReadPending = false;
        // The answer may come after other sequences have changed this flag, so the form of
        // terminator this request used is remembered.
        wait.pendingReadTerminatedByBell = terminal.replies.oscTerminatedByBell;
        if (client.requestClipboardRead(buffer, selectors, confirmation))
            return;
        // The client did not take the request, so the wait is undone and the empty reply follows.
        wait.clipboardReadPending = false;
    }
    sendEmptyClipboardReadReply(terminal, selectors);
}

void answerQuery(Terminal& terminal, const Selectors& selectors)
{
    endChunkedWrite(terminal);
    ClipboardClient* client = terminal.clipboardClient.get();
    if (!client)
        return;
    // Only the first selector decides which buffer is read, though the reply repeats them all.
    const ClipboardBuffer buffer = osc52BufferForSelector(selectors.text[0]);
    switch (terminal.clipboardPolicy.osc52ReadPolicy) {
    case VT::ClipboardReadPolicy::deny:
        sendEmptyClipboardReadReply(terminal, selectors.view());
        return;
    case VT::ClipboardReadPolicy::allow:
        // Even an allowed read has to wait when the client cannot deliver the text at once.
        if (!client->requiresAsynchronousClipboardRead())
            sendClipboardReadReply(terminal, buffer, selectors.view());
        else
            beginDeferredClipboardRead(terminal, *client, buffer, selectors.view(),
                                       ClipboardReadConfirmation::readWithoutAsking);
        return;
    case VT::ClipboardReadPolicy::ask:
        beginDeferredClipboardRead(terminal, *client, buffer, selectors.view(), ClipboardReadConfirmation::askUser);
        return;
    }
}

// Decodes a whole write and hands it on; invalid base64 is a write of nothing.
void writeDecoded(Terminal& terminal, std::string_view selectors, std::string_view data)
{
    if (data.size() <= shortWriteLimit) {
        char area[shortWriteArea];
        const auto bytes = decodeBase64(data, area);
        osc52WriteToSet(terminal, selectors, bytes.value_or(std::span<const char> {}));
        return;
    }
    // A text over the limit is ignored and the buffers keep their content, whereas invalid base64
    // reaches them as an empty write.
    if (data.size() > writeTextLimit)
        return;
    const std::size_t size = decodedSizeOf(data);
    const std::unique_ptr<char[]> area = tryAllocate(size);
    if (!area)
        return;
    const auto bytes = decodeBase64(data, std::span<char>(area.get(), size));
    osc52WriteToSet(terminal, selectors, bytes.value_or(std::span<const char> {}));
}

void osc52ChunkApply(Terminal& terminal)
{
    VT::ClipboardChunks& chunks = terminal.clipboard.chunks;
    const std::string_view text = chunks.osc52ChunkData.view();
    const std::string_view selectors(chunks.osc52ChunkSelectors, std::strlen(chunks.osc52ChunkSelectors));
    const std::size_t size = decodedSizeOf(text);
    const std::unique_ptr<char[]> area = tryAllocate(size);
    if (area) {
        const auto bytes = decodeBase64(text, std::span<char>(area.get(), size));
        osc52WriteToSet(terminal, selectors, bytes.value_or(std::span<const char> {}));
    }
    // This comes last because `text` and `selectors` view the storage it clears. It also runs when
    // memory was short, so the transfer ends either way.
    endChunkedWrite(terminal);
}

// Adds one piece to the gathered text. "SGVs!" followed by "bG8=" for the same selectors joins to
// "SGVsbG8=" and is written as "Hello". The pieces are decoded together at the end, so a piece
// need not be a whole number of base64 groups.
void collectChunk(Terminal& terminal, const Selectors& selectors, std::string_view data, bool last)
{
    VT::ClipboardChunks& chunks = terminal.clipboard.chunks;
    // Other selectors than before mean a new transfer; what was gathered for the old one is
    // discarded.
    if (!chunks.osc52ChunkActive || selectors.view() != chunks.osc52ChunkSelectors)
        startChunkedWrite(terminal, selectors);
    // After an overflow the remaining pieces are swallowed up to the last one. Otherwise the tail
    // would be taken for a write of its own.
    if (chunks.osc52ChunkOverflowed) {
        if (last)
            endChunkedWrite(terminal);
        return;
    }
    if (chunks.osc52ChunkData.append(data, VT::ClipboardChunks::dataLimit)) {
        if (last)
            osc52ChunkApply(terminal);
        return;
    }
    chunks.osc52ChunkOverflowed = true;
    // The memory is given back at once, but the transfer stays active until its last piece.
    chunks.osc52ChunkData = ByteBuffer {};
    if (last)
        endChunkedWrite(terminal);
}

ClipboardBuffer bufferOfFirstSelector(std::string_view selectors)
{
    return selectors.empty() ? ClipboardBuffer::clipboard : osc52BufferForSelector(selectors[0]);
}

} // namespace

namespace ClipboardDetail {

// The result views `output`, so that area has to outlive it.
std::optional<std::span<const char>> decodeBase64(std::string_view text, std::span<char> output)
{
    const auto bytes = Codec::base64Decode(text, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(output.data()), output.size()));
    if (!bytes)
        return std::nullopt;
    return std::span<const char>(output.data(), bytes->size());
}

// With a policy object the decision is left to it. Without one, only the trusted origin may write,
// and the answer is never "ask".
CapabilityDecision clipboardWriteDecision(Terminal& terminal)
{
    if (terminal.capabilityPolicy)
        return decideCapability(terminal, Capability::writeClipboard);
    return terminal.capabilityOrigin == static_cast<std::uint8_t>(CapabilityOrigin::trusted) ? CapabilityDecision::allow
                                                                                             : CapabilityDecision::deny;
}

// While it lives, replies end the way the pending request did; the destructor puts the terminal's
// current flag back on every way out.
PendingTerminator::PendingTerminator(Terminal& terminal)
    : m_terminal(terminal), m_saved(terminal.replies.oscTerminatedByBell)
{
    terminal.replies.oscTerminatedByBell = terminal.clipboard.read.pendingReadTerminatedByBell;
}

PendingTerminator::~PendingTerminator()
{
    m_terminal.replies.oscTerminatedByBell = m_saved;
}

} // namespace ClipboardDetail

ClipboardReadBuffer::ClipboardReadBuffer() : m_bytes(tryAllocate(size)) {}

// An empty span tells the caller that the allocation failed.
std::span<char> ClipboardReadBuffer::span() const
{
    return m_bytes ? std::span<char>(m_bytes.get(), size) : std::span<char> {};
}

VT::ClipboardReadPolicy clipboardReadPolicyFromString(std::string_view text)
{
    if (PAL::equalsIgnoringASCIICase(text, "allow"))
        return VT::ClipboardReadPolicy::allow;
    if (PAL::equalsIgnoringASCIICase(text, "deny"))
        return VT::ClipboardReadPolicy::deny;
    // Unknown text falls back to asking the user, while an unknown write policy means allow.
    return VT::ClipboardReadPolicy::ask;
}

ClipboardWritePolicy clipboardWritePolicyFromString(std::string_view text)
{
    return PAL::equalsIgnoringASCIICase(text, "deny") ? ClipboardWritePolicy::deny : ClipboardWritePolicy::allow;
}

void applyOSC52Policy(Terminal& terminal, const OSC52Policy& policy)
{
    terminal.clipboardPolicy.osc52ReadPolicy = policy.read;
    terminal.clipboardPolicy.osc52WriteDenied = policy.write == ClipboardWritePolicy::deny;
}

bool osc52WriteAllowed(const Terminal& terminal)
{
    return terminal.clipboardPolicy.osc52Enabled && !terminal.clipboardPolicy.osc52WriteDenied;
}

ClipboardBuffer osc52BufferForSelector(char selector)
{
    switch (selector) {
    case 'p':
        return ClipboardBuffer::primary;
    case 'q':
        return ClipboardBuffer::secondary;
    case 's':
        return ClipboardBuffer::select;
    default:
        // The cast relies on the eight cut buffers having consecutive values: '3' becomes
        // cutBuffer0 + 3.
        if (selector >= '0' && selector <= '7')
            return static_cast<ClipboardBuffer>(static_cast<int>(ClipboardBuffer::cutBuffer0) + (selector - '0'));
        return ClipboardBuffer::clipboard;
    }
}

void osc52WriteToSet(Terminal& terminal, std::string_view selectors, std::span<const char> bytes)
{
    // There are eight cut buffers and four named ones. Repeats are left out below, so twelve
    // places suffice however long the selector text is: "cpc" gives clipboard and primary.
    ClipboardBuffer targets[12];
    std::size_t count = 0;
    for (char selector : selectors) {
        if (!namesBuffer(selector))
            continue;
        const ClipboardBuffer buffer = osc52BufferForSelector(selector);
        if (std::find(targets, targets + count, buffer) == targets + count)
            targets[count++] = buffer;
    }
    // With no usable selector the write goes to the clipboard.
    if (count == 0)
        targets[count++] = ClipboardBuffer::clipboard;

    ClipboardClient* client = terminal.clipboardClient.get();
    if (!osc52WriteAllowed(terminal) || !client)
        return;
    switch (clipboardWriteDecision(terminal)) {
    case CapabilityDecision::allow:
        break;
    case CapabilityDecision::ask:
        // The pointer is used without a test because "ask" can come only from a policy object.
        // `targets` is a local array and `bytes` views the caller's decoding area, so neither
        // outlasts this write.
        terminal.capabilityPolicy.get()->holdClipboardWrite(static_cast<CapabilityOrigin>(terminal.capabilityOrigin),
                                                            std::span<const ClipboardBuffer>(targets, count), bytes);
        return;
    case CapabilityDecision::deny:
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        client->writeClipboard(targets[i], bytes);
}

void oscH_clipboard(Terminal& terminal, std::string_view text)
{
    handleClipboard(terminal, text);
}

void handleClipboard(Terminal& terminal, std::string_view text)
{
    if (!terminal.clipboardPolicy.osc52Enabled)
        return;
    // When the text is all blanks the search gives npos, which min turns into the end of the text.
    text = text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos)
        return;
    const std::string_view given = text.substr(0, semicolon);
    // One unknown selector voids the whole request and any transfer in progress. An empty list
    // passes and becomes "s0".
    if (!std::all_of(given.begin(), given.end(), namesBuffer)) {
        endChunkedWrite(terminal);
        return;
    }
    const Selectors selectors(given);
    const std::string_view data = text.substr(semicolon + 1);

    if (data == "?") {
        answerQuery(terminal, selectors);
        return;
    }
    if (terminal.clipboardPolicy.osc52WriteDenied || !terminal.clipboardClient) {
        endChunkedWrite(terminal);
        return;
    }
    // A trailing '!' means more pieces follow, but only behind a base64 character; a lone "!" is
    // ordinary data.
    const bool marked = data.size() > 1 && data.back() == '!' && isBase64Character(data[data.size() - 2]);
    // An unmarked text is a complete write unless a transfer is active, in which case it is that
    // transfer's last piece.
    if (!marked && !terminal.clipboard.chunks.osc52ChunkActive) {
        writeDecoded(terminal, selectors.view(), data);
        return;
    }
    collectChunk(terminal, selectors, marked ? data.substr(0, data.size() - 1) : data, !marked);
}

void completeClipboardReadQuery(Terminal& terminal, std::string_view selectors, ClipboardReadDecision decision)
{
    VT::ClipboardReadWait& wait = terminal.clipboard.read;
    // Only the first answer counts; a repeated or late one finds nothing pending.
    if (!wait.clipboardReadPending)
        return;
    wait.clipboardReadPending = false;
    // Has to stay in scope until the reply is sent, in the extended case too.
    const PendingTerminator terminator(terminal);
    if (wait.extendedReadPending) {
        completeExtendedClipboardRead(terminal, decision);
        return;
    }
    // The settings may have changed during the wait, so they are tested again: with OSC 52
    // switched off nothing is sent, while a refusal or a deny policy gives the empty reply.
    if (!terminal.clipboardPolicy.osc52Enabled)
        return;
    const Selectors answered(selectors);
    if (decision == ClipboardReadDecision::refused
        || terminal.clipboardPolicy.osc52ReadPolicy == VT::ClipboardReadPolicy::deny) {
        sendEmptyClipboardReadReply(terminal, answered.view());
        return;
    }
    sendClipboardReadReply(terminal, bufferOfFirstSelector(selectors), answered.view());
}

} // namespace Halcyrune::OSC
