#pragma once

// The kitty graphics protocol (APC G): the control part parsed in place, transmissions joined from
// chunks, the actions (transmit, put, delete, frames, animation, query) on the image store, and the
// replies. Transmitted data is resolved from its medium (direct, file, temporary file, shared memory),
// inflated and PNG-decoded in jobs on two per-terminal queues; a job stores its image when its queue is
// drained, unless a hard reset or the terminal's end changed the decode generation since it was made.
// Everything runs on the thread that holds the terminal model, except a job's decode, which the parse's
// caller may run without the model lock (vt/WaitingDecodes.h).

#include "vt/ImageRecords.h"
#include "vt/KittyGraphicsRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Halcyrune {

struct Terminal;

namespace VT {
struct Services;
}

namespace Kitty {

// Whether a transmission also puts the image (a=T).
enum class TransmitDisplay : std::uint8_t { transmitOnly = 0, display = 1 };
// Whether a temporary file or shared-memory object is removed after it was read (a query keeps it).
enum class TempFileUnlink : std::uint8_t { remove = 0, keep = 1 };

// The most base64 text a transmission carries, and the most bytes a PNG may have.
inline constexpr std::int64_t largestPayload = 67'108'864;
inline constexpr std::int64_t largestPNGInput = 134'221'824;

// Bytes from a medium, or the reply's message when they could not be had.
struct TransportResult {
    const char* message = nullptr;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
};

struct PNGResult {
    std::unique_ptr<std::uint8_t[]> pixels;
    std::uint32_t byteCount = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t format = 0; // 24 or 32
    bool ok = false;
};

// The control part of one command (the text between "G" and ";").
GraphicsControl parseControl(std::string_view control);

// Handles the APC in the terminal's APC buffer when it is a graphics command.
void dispatch(Terminal& terminal);
// Closes a transmission in chunks (its APC was refused, or a command abandoned it).
void resetChunks(Terminal& terminal);

void kittyProcessComplete(Terminal& terminal, GraphicsControl* control, std::span<const char> payload);
Image::TerminalImage* kittyFindImage(Terminal& terminal, const GraphicsControl* control);
// One reply, naming the image only by the id the client gave (a number alone is not echoed).
void kittyRespond(Terminal& terminal, const GraphicsControl* control, std::string_view message);
void kittyAdvanceCursorAfterImage(Terminal& terminal, const GraphicsControl* control,
                                  const Image::TerminalImage* image);
void kittyDisposeTouchedIfUnreferenced(Terminal& terminal, std::span<const std::uint32_t> imageIds);

void kittyStoreDirectImage(Terminal& terminal, const GraphicsControl* control, std::span<const char> payload,
                           TransmitDisplay display);
TransportResult kittyResolveTransport(Terminal& terminal, const GraphicsControl* control, std::string_view payload,
                                      std::int64_t expected, TempFileUnlink unlink);
TransportResult kittyMaybeInflate(char compression, std::span<const std::uint8_t> bytes, std::int64_t expected);
PNGResult kittyDecodePNGBytes(std::span<const std::uint8_t> bytes);
void kittyPNGDecodeCompletion(void* job);
void kittyDirectInflateCompletion(void* job);
// Stores the finished jobs: PNG first, then inflated data.
void drainAsyncDecodes(Terminal* terminal);
// Frees every queued job without storing it.
void discardPendingDecodes(Terminal* terminal);

// Fills dispatchAPC, resetKittyChunks and the decode-queue hooks.
void installServices(VT::Services& services);

} // namespace Kitty
} // namespace Halcyrune
