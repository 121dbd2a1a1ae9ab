/*
 * Queues reply bytes for the child in two stores that act as one stream: a fixed inline queue and,
 * behind it, a growable overflow buffer. respond checks the capability, offers the reply to the
 * measurer and then picks a store, while respondBulk goes straight to the overflow. Order holds
 * because nothing joins the inline queue while the overflow has bytes, and drainOutput and
 * flushOutput empty the queue first. Conversion to 8-bit controls happens on storing, so the
 * readers pass bytes on unchanged. ReplyBuilder stands apart and only formats short text in its
 * own buffer.
 */
#include "vt/Replies.h"

#include "platform/Diagnostics.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <cstring>

namespace Halcyrune {

namespace {

constexpr std::int32_t overflowLimit = 4194304;

// Clamps instead of letting the cast wrap: a size of 4294967296 would otherwise be logged as 0.
std::uint32_t diagnosticLength(std::span<const char> reply)
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), UINT32_MAX));
}

// 8-bit form: ESC followed by 0x40..0x5F becomes that byte + 0x40; any other ESC stays as it is.
// Writes at most reply.size() bytes; returns how many, and how many input bytes it consumed.
struct Converted {
    std::size_t written;
    std::size_t consumed;
};

// ESC [ 0 n gives 0x9B 0 n: 3 written, 4 consumed. A pair is consumed whole or not at all, so a
// caller can resume at the consumed offset without splitting one.
Converted convertTo8Bit(std::span<const char> reply, char* output, std::size_t room)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < reply.size() && out < room) {
        const auto byte = static_cast<std::uint8_t>(reply[in]);
        // An ESC in the last position has no partner to inspect and is copied as it is.
        if (byte == 0x1B && in + 1 < reply.size()) {
            const auto next = static_cast<std::uint8_t>(reply[in + 1]);
            if (next >= 0x40 && next <= 0x5F) {
                output[out++] = static_cast<char>(next + 0x40);
                in += 2;
                continue;
            }
        }
        output[out++] = static_cast<char>(byte);
        ++in;
    }
    return {out, in};
}

// True means the client has kept the reply, and the callers then store nothing themselves.
bool heldByMeasurer(Terminal& terminal, Capability capability, std::span<const char> reply)
{
    TextMeasureClient* client = terminal.textMeasureClient.get();
    return client && client->holdReply(terminal, capability, reply);
}

// A reply is stored whole or not at all.
bool appendOverflow8Bit(ByteBuffer& buffer, std::span<const char> reply)
{
    // Remembered so that a refused later piece can also undo the pieces already appended.
    const std::int32_t before = buffer.length;
    char staging[4096];
    while (!reply.empty()) {
        // A non-empty reply consumes at least one byte per pass, so the loop ends. One pass can
        // take up to 8192 input bytes, when all of them are pairs.
        const Converted piece = convertTo8Bit(reply, staging, sizeof staging);
        if (!buffer.append(std::string_view(staging, piece.written), overflowLimit)) {
            // The data pointer can still be null if the very first append was refused.
            buffer.length = before;
            if (buffer.data)
                buffer.data[before] = '\0';
            return false;
        }
        reply = reply.subspan(piece.consumed);
    }
    return true;
}

// A null pointer becomes an empty reply, since strlen must not be given one.
std::span<const char> textOf(const char* reply)
{
    return reply ? std::span<const char>(reply, std::strlen(reply)) : std::span<const char> {};
}

void releaseOverflow(ByteBuffer& overflow)
{
    overflow = ByteBuffer {};
}

} // namespace

// The answered-elsewhere flag is tested first, so decideCapability is not consulted while it is
// set.
std::uint8_t replyDisposition(Terminal& terminal, Capability capability)
{
    if (terminal.replies.repliesAnsweredElsewhere)
        return replyAnsweredElsewhere;
    return decideCapability(terminal, capability) == CapabilityDecision::allow ? replySent : replyRefused;
}

// True also covers a reply that was refused, answered elsewhere or held; it means no storage
// failure, not that bytes were queued.
bool respondBulk(Terminal& terminal, Capability capability, std::span<const char> reply)
{
    if (replyDisposition(terminal, capability) != replySent || heldByMeasurer(terminal, capability, reply))
        return true;
    if (terminal.replies.eightBitControls)
        return appendOverflow8Bit(terminal.replies.replyOverflow, reply);
    return terminal.replies.replyOverflow.append(std::string_view(reply.data(), reply.size()), overflowLimit);
}

void respond(Terminal& terminal, Capability capability, std::span<const char> reply)
{
    if (terminal.replies.repliesAnsweredElsewhere) {
        Diagnostics::diagLog(terminal, "reply-answered-elsewhere", diagnosticLength(reply));
        return;
    }
    // The order matters: a refused reply never reaches the measurer.
    if (decideCapability(terminal, capability) != CapabilityDecision::allow
        || heldByMeasurer(terminal, capability, reply))
        return;
    // Once anything waits in the overflow, later replies queue behind it there.
    const auto room = static_cast<std::size_t>(Terminal::replyQueueCapacity - terminal.replies.replyQueueLength);
    // The size before conversion is compared, which is enough for 8-bit mode too because
    // conversion never lengthens a reply. With 10 bytes free, an 11-byte reply goes to the
    // overflow even if it would shrink to 10.
    if (terminal.replies.replyOverflow.length > 0 || reply.size() > room) {
        if (!respondBulk(terminal, capability, reply))
            Diagnostics::diagLog(terminal, "reply-dropped", diagnosticLength(reply));
        return;
    }
    // An empty span may hold a null pointer, which memcpy should not receive.
    if (reply.empty())
        return;
    char* end = terminal.replies.replyQueue + terminal.replies.replyQueueLength;
    if (!terminal.replies.eightBitControls) {
        std::memcpy(end, reply.data(), reply.size());
        terminal.replies.replyQueueLength += static_cast<std::int32_t>(reply.size());
        return;
    }
    // The room was checked above, so the whole reply is consumed and only the written count
    // matters.
    terminal.replies.replyQueueLength += static_cast<std::int32_t>(convertTo8Bit(reply, end, room).written);
}

void respond(Terminal& terminal, Capability capability, const char* reply)
{
    respond(terminal, capability, textOf(reply));
}

bool respondBulk(Terminal& terminal, Capability capability, const char* reply)
{
    return respondBulk(terminal, capability, textOf(reply));
}

// The mark is an offset from the front of the overflow alone. It does not cover the inline queue,
// and it goes stale once drainOutput or flushOutput removes bytes.
std::int32_t replyOverflowMark(const Terminal& terminal)
{
    return terminal.replies.replyOverflow.length;
}

void rollBackReplies(Terminal& terminal, std::int32_t mark)
{
    ByteBuffer& overflow = terminal.replies.replyOverflow;
    // Past this test the overflow is longer than the mark, so there are bytes to cut. With mark
    // 100 and length 250, the last 150 go.
    if (mark < 0 || mark >= overflow.length)
        return;
    if (mark == 0) {
        releaseOverflow(overflow);
        return;
    }
    overflow.length = mark;
    overflow.data[mark] = '\0';
}

std::string_view oscReplyTerminator(const Terminal& terminal)
{
    return terminal.replies.oscTerminatedByBell ? std::string_view("\x07", 1) : std::string_view("\x1b\\", 2);
}

std::int32_t drainOutput(Terminal* terminal, std::span<char> destination)
{
    if (!terminal || destination.empty())
        return 0;
    const auto size = static_cast<std::int32_t>(std::min<std::size_t>(destination.size(), INT32_MAX));
    const std::int32_t fromQueue = std::min(size, terminal->replies.replyQueueLength);
    std::memcpy(destination.data(), terminal->replies.replyQueue, static_cast<std::size_t>(fromQueue));
    // Source and target may overlap, hence memmove. With 100 bytes queued and room for 30, the
    // remaining 70 move to the front.
    std::memmove(terminal->replies.replyQueue, terminal->replies.replyQueue + fromQueue,
                 static_cast<std::size_t>(terminal->replies.replyQueueLength - fromQueue));
    terminal->replies.replyQueueLength -= fromQueue;

    ByteBuffer& overflow = terminal->replies.replyOverflow;
    // If the destination still has room, the queue is now empty and the overflow holds the next
    // bytes in order.
    if (fromQueue == size || overflow.length == 0)
        return fromQueue;
    const std::int32_t fromOverflow = std::min(size - fromQueue, overflow.length);
    std::memcpy(destination.data() + fromQueue, overflow.data, static_cast<std::size_t>(fromOverflow));
    std::memmove(overflow.data, overflow.data + fromOverflow, static_cast<std::size_t>(overflow.length - fromOverflow));
    overflow.length -= fromOverflow;
    if (overflow.length == 0)
        releaseOverflow(overflow);
    else
        overflow.data[overflow.length] = '\0';
    return fromQueue + fromOverflow;
}

void flushOutput(Terminal& terminal, ReplySink sink, void* context)
{
    if (!sink)
        return;
    if (terminal.replies.replyQueueLength > 0) {
        // A refusal ends the flush here, as offering the overflow now would let newer bytes
        // overtake the queue.
        if (!sink(context, {terminal.replies.replyQueue, static_cast<std::size_t>(terminal.replies.replyQueueLength)}))
            return;
        terminal.replies.replyQueueLength = 0;
    }
    ByteBuffer& overflow = terminal.replies.replyOverflow;
    if (overflow.length > 0 && sink(context, {overflow.data, static_cast<std::size_t>(overflow.length)}))
        releaseOverflow(overflow);
}

// The overflow flag stays set, yet a later, shorter text may still fit, so a builder that
// overflowed can hold text with a gap.
void ReplyBuilder::put(std::string_view text)
{
    if (text.size() > capacity - length) {
        overflow = true;
        return;
    }
    if (text.empty())
        return;
    std::memcpy(buffer + length, text.data(), text.size());
    length += text.size();
}

void ReplyBuilder::putDecimal(std::int32_t value)
{
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        put("-");
        // Negating as unsigned handles the lowest value: -2147483648 gives 2147483648, which an
        // int32 cannot hold. Its ten digits fill the array exactly.
        magnitude = 0u - magnitude;
    }
    if (length >= capacity) {
        overflow = true;
        return;
    }
    char digits[10];
    int count = 0;
    // Digits come out lowest first, 42 as 2 then 4, and are written back in reverse. The loop runs
    // once even for 0. Unlike put, running out of room can leave the leading digits behind.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        if (length >= capacity) {
            overflow = true;
            return;
        }
        buffer[length++] = digits[--count];
    }
}

void ReplyBuilder::putHex16(std::uint16_t value)
{
    constexpr char hex[] = "0123456789abcdef";
    // Starts at the top four bits and keeps leading zeros: 0x0A3F gives 0a3f.
    for (int shift = 12; shift >= 0; shift -= 4) {
        if (length >= capacity) {
            overflow = true;
            return;
        }
        buffer[length++] = hex[(value >> shift) & 0xF];
    }
}

void ReplyBuilder::putColor(std::uint16_t red, std::uint16_t green, std::uint16_t blue)
{
    put(";rgb:");
    putHex16(red);
    put("/");
    putHex16(green);
    put("/");
    putHex16(blue);
}

} // namespace Halcyrune
