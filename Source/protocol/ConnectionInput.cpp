// Numbered input, pastes and clipboard replies of a client connection: each input item is checked and
// framed (or, for a paste, queued) under its number; queued pastes and replies go out one frame per
// take of the stream.

#include "protocol/ClientConnection.h"

#include "codec/Wire.h"

#include <algorithm>

namespace Halcyrune::Protocol::Sync {

namespace {

// Four bytes is the longest sequence hasUTF8Structure admits, so even the smallest piece has room
// for one whole character.
constexpr std::uint64_t minPastePiece = 4;
constexpr std::uint64_t maxPastePiece = 8192;

bool isContinuationByte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Lead bytes and sequence lengths only: overlong forms, surrogates and values beyond U+10FFFF pass.
bool hasUTF8Structure(std::string_view text)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t lead = p[i];
        // A length of 0 marks a byte that cannot lead: a stray continuation byte (0x80 to 0xBF) or
        // anything from 0xF8 up.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
        // i is below size here, so the subtraction cannot wrap. Text ending in E2 82 is refused:
        // the lead asks for 3 bytes and 2 are left.
        if (length == 0 || length > size - i)
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if (!isContinuationByte(p[i + k]))
                return false;
        i += length;
    }
    return true;
}

// Keeps a host limit of 0 from stalling the paste: 0 gives 4, 1000 stays 1000 and 100000 gives
// 8192.
std::uint64_t pastePieceSize(std::uint32_t limit)
{
    return std::clamp<std::uint64_t>(limit, minPastePiece, maxPastePiece);
}

} // namespace

bool ClientConnection::acceptsNumbered(const PaneReplica* pane, std::uint64_t number) const
{
    return pane && number != 0 && isOpen();
}

bool ClientConnection::sendNumbered(std::uint32_t pane, std::uint64_t number, const NumberedInput& input)
{
    // Empty input is refused before sendInputNumbered runs, so a refusal neither writes a frame
    // nor advances nextInputNumber.
    if (const auto* raw = std::get_if<RawInput>(&input)) {
        return !raw->bytes.empty()
            && sendInputNumbered(FrameKind::Raw, pane, number, [&](std::vector<std::uint8_t>& out, std::uint64_t n) {
                   WireWriter writer {&out};
                   writer.u64(n);
                   writer.varint(raw->bytes.size());
                   writer.bytes(raw->bytes);
               });
    }
    if (const auto* keys = std::get_if<KeyInput>(&input)) {
        return !keys->entries.empty() && keys->entries.size() <= maxInputEntries
            && sendInputNumbered(FrameKind::Keys, pane, number, [&](std::vector<std::uint8_t>& out, std::uint64_t n) {
                   encode(out, Keys {n, keys->entries});
               });
    }
    if (const auto* pointer = std::get_if<PointerInput>(&input)) {
        return !pointer->entries.empty() && pointer->entries.size() <= maxInputEntries
            && sendInputNumbered(FrameKind::Pointer, pane, number, [&](std::vector<std::uint8_t>& out, std::uint64_t n) {
                   encode(out, Pointer {n, pointer->entries});
               });
    }
    if (const auto* paste = std::get_if<PasteInput>(&input))
        return queuePaste(pane, number, *paste);
    return false; // focus travels through sendFocus, unnumbered
}

bool ClientConnection::queuePaste(std::uint32_t channel, std::uint64_t number, const PasteInput& paste)
{
    // Only a whole paste is taken; cutting it into pieces and giving them offsets is left to
    // appendPastePiece.
    if (paste.offset != 0 || !paste.complete)
        return false;
    PaneReplica* pane = paneFor(channel);
    if (!acceptsNumbered(pane, number) || !hostParameters || !hostParameters->acceptsPastes)
        return false;
    // The smaller limit wins, so a host limit of 0 admits only empty text.
    if (paste.text.size() > std::min<std::uint64_t>(hostParameters->pasteByteLimit, maxPasteBytes)
        || !hasUTF8Structure(paste.text))
        return false;
    outgoingPastes.push_back({channel, number, paste.text, 0, 0});
    // The number counts as used from queueing on, before any piece is framed. The maximum keeps a
    // lower number from moving the counter back.
    pane->nextInputNumber = std::max(pane->nextInputNumber, number + 1);
    return true;
}

bool ClientConnection::sendPasteAbort(std::uint32_t channel, std::uint64_t number)
{
    PaneReplica* pane = paneFor(channel);
    if (!acceptsNumbered(pane, number))
        return false;
    body_.clear();
    encode(body_, PasteAbort {number});
    if (!appendFrame(streamOutput, FrameKind::PasteAbort, channel, body_))
        return false;
    pane->nextInputNumber = std::max(pane->nextInputNumber, number + 1);
    return true;
}

std::vector<std::uint64_t> ClientConnection::takeInputDiscards(std::uint32_t channel)
{
    PaneReplica* pane = paneFor(channel);
    // The exchange empties the pane's list, so each discard is handed out once.
    return pane ? std::exchange(pane->inputDiscards, {}) : std::vector<std::uint64_t> {};
}

void ClientConnection::appendPastePiece()
{
    if (outgoingPastes.empty() || !isOpen() || !hostParameters || !hostParameters->acceptsPastes)
        return;
    // This must come before the search below, since erasing from the deque invalidates its
    // iterators.
    std::erase_if(outgoingPastes, [&](const OutgoingPaste& paste) { return paneFor(paste.pane) == nullptr; });
    const std::uint64_t window = hostParameters->pasteWindow;
    // The window applies to each paste separately, so a later paste can pass one that waits for
    // acknowledgements. It is tested before the piece is cut and may be overrun by one: with a
    // window of 1000, 999 bytes in flight still let a full piece out, while 1000 hold it back.
    const auto next = std::find_if(outgoingPastes.begin(), outgoingPastes.end(), [&](const OutgoingPaste& paste) {
        // A host that acknowledges more than was sent leaves nothing in flight.
        const std::uint64_t inFlight = paste.sent - std::min(paste.acknowledged, paste.sent);
        return window == 0 || inFlight < window;
    });
    if (next == outgoingPastes.end())
        return;
    OutgoingPaste& paste = *next;
    const std::string_view rest = std::string_view(paste.text).substr(paste.sent);
    const std::uint64_t n = cutPoint(rest, pastePieceSize(hostParameters->pastePieceLimit));
    const bool last = n == rest.size();
    body_.clear();
    encode(body_, Paste {paste.number, paste.sent, last, std::string(rest.substr(0, n))});
    appendFrame(streamOutput, FrameKind::Paste, paste.pane, body_);
    // Advanced only after encoding, because the frame carries the offset at which its piece
    // starts.
    paste.sent += n;
    // Erasing ends the life of the paste reference, so nothing may use it afterwards.
    if (last)
        outgoingPastes.erase(next);
}

void ClientConnection::appendClipboardReplyChunk()
{
    if (!isOpen())
        return;
    for (auto& slot : clipboardReplies) {
        // A slot that is not ready is passed over and kept, without holding up those after it.
        if (!slot || !slot->ready || slot->transfer == 0)
            continue;
        if (!paneFor(slot->pane)) {
            slot.reset();
            continue;
        }
        ClipboardReply& reply = *slot;
        const std::uint64_t remaining = reply.data.size() - std::min<std::uint64_t>(reply.sent, reply.data.size());
        const std::uint64_t n = std::min<std::uint64_t>(remaining, maxBulkChunkData);
        BulkChunk chunk;
        chunk.transferId = reply.transfer;
        chunk.index = reply.chunkIndex;
        // Data that exactly fills a chunk ends with that chunk, with no empty one after it; empty
        // data still sends one empty last chunk, which completes the reply.
        chunk.last = remaining <= maxBulkChunkData;
        chunk.data.assign(reply.data.begin() + static_cast<std::ptrdiff_t>(reply.sent),
                          reply.data.begin() + static_cast<std::ptrdiff_t>(reply.sent + n));
        chunk.tag = reply.tag;
        body_.clear();
        encode(body_, chunk);
        // The frame goes out on channel 0, not the pane's; the transfer number ties the chunk to
        // its request.
        appendFrame(streamOutput, FrameKind::BulkChunk, 0, body_);
        reply.sent += n;
        ++reply.chunkIndex;
        if (chunk.last)
            slot.reset();
        // One frame per call. The next call scans from the first slot again, so a ready reply in a
        // lower slot finishes before a higher one continues.
        return;
    }
}

bool ClientConnection::answerClipboardRequest(const ClipboardRequest& request, std::vector<std::uint8_t> payload)
{
    // A transfer of 0 means unassigned and appendClipboardReplyChunk skips it, so such a reply
    // would occupy its slot without being sent.
    if (!isOpen() || !paneFor(request.pane) || request.transfer == 0)
        return false;
    const auto free = std::ranges::find_if(clipboardReplies, [](const auto& slot) { return !slot.has_value(); });
    if (free == clipboardReplies.end())
        return false;
    *free = ClipboardReply {
        .pane = request.pane, .data = std::move(payload), .transfer = request.transfer, .tag = request.tag, .ready = true};
    return true;
}

} // namespace Halcyrune::Protocol::Sync
