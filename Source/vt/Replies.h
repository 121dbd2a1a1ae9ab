#pragma once

#include "vt/Capabilities.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

// Queues a reply to the child when the capability decision allows it: ordinary replies in the inline
// queue, large ones (and everything after one) in the overflow buffer, so the bytes stay in order. In
// 8-bit mode every ESC Fe pair goes out as its C1 byte.
void respond(Terminal& terminal, Capability capability, std::span<const char> reply);
void respond(Terminal& terminal, Capability capability, const char* reply);
// A reply of any size through the overflow buffer; false only when it could not be stored (the
// 4 MiB limit or memory refused), in which case nothing of it was kept.
bool respondBulk(Terminal& terminal, Capability capability, std::span<const char> reply);
bool respondBulk(Terminal& terminal, Capability capability, const char* reply);

// Where the overflow buffer ends now, and a cut back to such a mark: a reply streamed in several
// pieces that fails part-way is taken back whole, so the child never reads half an answer.
std::int32_t replyOverflowMark(const Terminal& terminal);
void rollBackReplies(Terminal& terminal, std::int32_t mark);

enum ReplyDispositionValue : std::uint8_t {
    replySent = 0,
    replyRefused = 1,
    replyAnsweredElsewhere = 2,
};
// What respond would do with a reply of this capability, without sending one.
std::uint8_t replyDisposition(Terminal& terminal, Capability capability);

// BEL when the OSC being answered ended with BEL, else ESC backslash.
std::string_view oscReplyTerminator(const Terminal& terminal);

// Moves pending reply bytes, oldest first, into the destination; returns how many.
std::int32_t drainOutput(Terminal* terminal, std::span<char> destination);

// Takes the bytes when it returns true, all of them; false keeps them for a later call.
using ReplySink = bool (*)(void* context, std::span<const char> bytes);
// Offers the pending reply bytes to the sink in at most two whole pieces, oldest first.
void flushOutput(Terminal& terminal, ReplySink sink, void* context);

// A short reply assembled on the stack. It never writes past its buffer; what did not fit sets
// overflow, and the text is sent as far as it got.
struct ReplyBuilder {
    static constexpr std::size_t capacity = 96;

    char buffer[capacity];
    std::uint64_t length = 0;
    bool overflow = false;

    // Appends the whole text or, when it does not fit, nothing.
    void put(std::string_view text);
    void putDecimal(std::int32_t value);
    // Four lowercase hexadecimal digits.
    void putHex16(std::uint16_t value);
    // ;rgb:rrrr/gggg/bbbb
    void putColor(std::uint16_t red, std::uint16_t green, std::uint16_t blue);

    std::span<const char> text() const { return {buffer, static_cast<std::size_t>(length)}; }
};

} // namespace Halcyrune
