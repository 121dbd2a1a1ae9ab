/*
 * Turns one image command into a stored picture or an error answer. kittyStoreDirectImage picks
 * the route by format: PNG data and directly sent zlib pixels become heap-allocated jobs, while
 * other raw pixels are fetched, checked for length and stored before it returns. A job has one
 * owner at a time: the local pointer, then the worker or queue that dispatchDecode gives it to,
 * then the completion or free function that deletes it. Completions drop a result when the
 * terminal's decode generation has moved on. Jobs travel as void pointers, so a queue must hold a
 * single job type and be drained with the functions for that type.
 */
#include "media/KittyGraphics.h"

#include "codec/Base64.h"
#include "codec/PNG.h"
#include "codec/Zlib.h"
#include "media/ImageStore.h"
#include "media/KittyGraphicsDetail.h"
#include "platform/Context.h"
#include "platform/TaskQueue.h"
#include "vt/Capabilities.h"
#include "vt/Terminal.h"
#include "vt/WaitingDecodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Kitty transmissions: the payload's medium resolved to bytes, zlib data inflated and PNGs decoded in
// jobs whose completions store the image. A job reads and writes only itself, so the parse's caller may
// run it without the model lock (vt/WaitingDecodes.h).

namespace Halcyrune::Kitty {

namespace {

// At four bytes a pixel the largest picture allowed takes 67,108,864 bytes, which fits the 32-bit
// byte count of PNGResult.
constexpr std::int64_t largestPlatformPixels = 16'777'216;
// Includes the leading slash, because resolveSharedMemory uses it to cap the buffer that receives
// the whole decoded name.
constexpr std::size_t largestSharedMemoryName = 31;

// What every decode job carries to its completion: whose it is, when it was made, and the command.
struct DecodeJobOrigin {
    // Not owned by the job. The completions ask stale() before they use it.
    Terminal* terminal = nullptr;
    std::int32_t generation = 0;
    GraphicsControl control;
    TransmitDisplay display = TransmitDisplay::transmitOnly;

    void take(Terminal& owner, const GraphicsControl& command, TransmitDisplay how)
    {
        terminal = &owner;
        generation = owner.decodeGeneration;
        // Copied by value, since the completion answers and stores from it after the call that
        // brought the command may have returned.
        control = command;
        display = how;
    }
    // A hard reset or the terminal's end since the job was made: its result is stale.
    bool stale() const { return !terminal || terminal->decodeGeneration != generation; }
};

// Encoded bytes go in, runPNGJob fills in the result, and the completion moves the pixels to the
// store.
struct PNGDecodeJob : DecodeJobOrigin {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    PNGResult decoded;
};

// Compressed bytes go in and raw pixels come out. The geometry and format stay in the copied
// control, where the completion reads them.
struct InflateJob : DecodeJobOrigin {
    std::unique_ptr<std::uint8_t[]> compressed;
    std::size_t compressedLength = 0;
    // The exact unpacked size, used both to allocate the pixel buffer and as the length the
    // completion insists on.
    std::int64_t expected = 0;
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t pixelLength = 0;
    // Stays false when the pixel buffer cannot be allocated or the stream does not finish, so the
    // completion has one flag to test.
    bool ok = false;
};

// Makes room in the store for a picture of `bytes` before it is decoded, less what the picture it
// replaces holds.
void makeRoomBeforeDecode(Terminal& terminal, const GraphicsControl& control, std::uint64_t bytes)
{
    const Image::TerminalImage* replaced = kittyFindImage(terminal, &control);
    const std::uint64_t held = replaced ? Image::imageBytes(*replaced) : 0;
    // With a new picture of 4000 bytes replacing one of 1000, room for 3000 is asked. The
    // comparison also keeps the unsigned subtraction from wrapping when the old picture is the
    // larger one.
    if (bytes > held)
        Image::makeRoomFor(terminal, bytes - held);
}

// A set message is what marks a result as failed; callers test it before they touch the bytes.
TransportResult refusal(const char* message)
{
    TransportResult result;
    result.message = message;
    return result;
}

TransportResult bytesOf(std::unique_ptr<std::uint8_t[]> bytes, std::size_t length)
{
    TransportResult result;
    result.bytes = std::move(bytes);
    result.length = length;
    return result;
}

// Direct payloads answer ENOMEM and EINVAL separately, while the file and shared memory paths fold
// both failures into one refusal.
enum class Base64Outcome : std::uint8_t { decoded, noMemory, invalid };

// Decodes base64 text into a buffer of the size its length implies, at most limit bytes (0: any).
Base64Outcome decodeBase64(std::string_view text, std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& length,
                           std::size_t limit = 0)
{
    std::size_t size = Codec::base64DecodedLength(text);
    if (limit != 0)
        size = std::min(size, limit);
    if (size == 0)
        return Base64Outcome::invalid;
    buffer.reset(new (std::nothrow) std::uint8_t[size]);
    if (!buffer)
        return Base64Outcome::noMemory;
    const auto decoded = Codec::base64Decode(text, std::span(buffer.get(), size));
    // Text that decodes to nothing counts as invalid, so a decoded outcome means at least one
    // byte. resolveSharedMemory depends on this when it steps past the first character.
    if (!decoded || decoded->empty())
        return Base64Outcome::invalid;
    length = decoded->size();
    return Base64Outcome::decoded;
}

// Unpacks a whole zlib stream in one step and succeeds only if its end is reached inside the
// output. A finished stream may still be shorter than the output, so callers that need an exact
// size must compare produced themselves.
bool inflateInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, std::size_t& produced)
{
    std::unique_ptr<Codec::Zlib::Inflater> inflater(new (std::nothrow) Codec::Zlib::Inflater);
    if (!inflater)
        return false;
    const Codec::Zlib::InflateStep step = inflater->decode(input, output);
    produced = static_cast<std::size_t>(step.produced);
    return step.state == Codec::Zlib::InflateState::finished;
}

// A host path with "." and ".." taken out lexically; empty when it is relative, holds a zero byte or
// climbs above the root.
std::string normalisedPath(std::string_view path)
{
    // A zero byte would end the path early once it is passed on as a C string, so the file opened
    // would differ from the path put to the capability check.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos)
        return {};
    std::string result;
    // Takes one part per pass. "/a/./b/../c" grows to "/a", skips ".", grows to "/a/b", falls back
    // to "/a" and ends as "/a/c"; doubled slashes give empty parts and vanish.
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (result.empty())
                return {};
            // A non-empty result begins with a slash, so rfind finds one and the last part goes
            // together with its slash.
            result.erase(result.rfind('/'));
            continue;
        }
        result += '/';
        result += part;
    }
    // Nothing is left for "/" or "/a/..", which both mean the root; an empty string is kept for
    // refusals.
    return result.empty() ? std::string("/") : result;
}

// An installed policy decides alone. Without one, reading is allowed only while the terminal's
// capability origin is 0.
bool readingAllowed(const Terminal& terminal, std::string_view detail)
{
    if (terminal.capabilityPolicy.get())
        return decideCapability(terminal, Capability::readFiles, detail) == CapabilityDecision::allow;
    return terminal.capabilityOrigin == 0;
}

// Bytes read from a file or shared memory: kept as they are when uncompressed (the buffer is one byte
// larger than expected, so a longer source shows), else inflated.
TransportResult finishRead(char compression, std::unique_ptr<std::uint8_t[]> buffer, std::size_t count,
                           std::int64_t expected)
{
    if (compression == 0) {
        // Only excess is refused here. A shorter source passes, and kittyStoreDirectImage turns it
        // down later because it compares the exact length.
        if (static_cast<std::int64_t>(count) > expected)
            return refusal("EINVAL:payload too large");
        return bytesOf(std::move(buffer), count);
    }
    return kittyMaybeInflate(compression, std::span(buffer.get(), count), expected);
}

// The payload itself is the data. Raw pixels with zlib compression normally take the job route
// instead, so the inflating here serves compressed PNG data and other callers of
// kittyResolveTransport.
TransportResult resolveDirect(const GraphicsControl& control, std::string_view payload, std::int64_t expected)
{
    // The size limit applies to the base64 text, before a buffer is allocated for its decoded
    // form.
    if (payload.empty() || expected < 1 || static_cast<std::int64_t>(payload.size()) > largestPayload)
        return refusal("EINVAL:invalid payload");
    std::unique_ptr<std::uint8_t[]> decoded;
    std::size_t length = 0;
    switch (decodeBase64(payload, decoded, length)) {
    case Base64Outcome::noMemory: return refusal("ENOMEM:allocation failed");
    case Base64Outcome::invalid: return refusal("EINVAL:invalid payload");
    case Base64Outcome::decoded: break;
    }
    if (control.compression == 0) {
        if (static_cast<std::int64_t>(length) > expected)
            return refusal("EINVAL:payload too large");
        return bytesOf(std::move(decoded), length);
    }
    return kittyMaybeInflate(control.compression, std::span(decoded.get(), length), expected);
}

// The payload is a base64 path, not data. The order matters: the path is normalised first, and the
// name test, the capability check and the read then all use that same normalised string.
TransportResult resolveFile(Terminal& terminal, const GraphicsControl& control, std::string_view payload,
                            std::int64_t expected, TempFileUnlink unlink)
{
    FileReadClient* client = terminal.fileReadClient.get();
    if (!client)
        return refusal("ENOTSUP:file transport unavailable");
    const bool temporary = control.medium == 't';
    if (temporary && !client->supportsTemporaryFileTransport())
        return refusal("ENOTSUP:temporary file transport unavailable");
    if (expected < 1 || payload.empty())
        return refusal("EBADF:file transport failed");
    std::unique_ptr<std::uint8_t[]> name;
    std::size_t nameLength = 0;
    if (decodeBase64(payload, name, nameLength) != Base64Outcome::decoded)
        return refusal("EBADF:file transport failed");
    const std::string path = normalisedPath(std::string_view(reinterpret_cast<const char*>(name.get()), nameLength));
    // A temporary file may be deleted after reading, so the kitty protocol asks for this marker in
    // its path. Testing after normalisation stops a part later removed by ".." from supplying it.
    if (path.empty() || (temporary && path.find("tty-graphics-protocol") == std::string::npos))
        return refusal("EPERM:outside confinement");
    if (!readingAllowed(terminal, path))
        return refusal("EPERM:capability denied");
    // Uncompressed, one extra byte exposes a source that is too long: 100 expected bytes read up
    // to 101. Compressed, the size allows for zlib data in full stored blocks: 70000 bytes need
    // two, so 2 header, 10 block and 4 checksum bytes, which is the 5 * 1 + 11 added here.
    const std::int64_t size = control.compression == 0 ? expected + 1 : expected + 5 * (expected / 65535) + 11;
    // The client takes the size as a signed 32-bit number, so a larger one is refused before the
    // cast below.
    if (size > 2'147'483'647)
        return refusal("EBADF:file transport failed");
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer)
        return refusal("EBADF:file transport failed");
    // Deletion is requested only for medium 't' and only when the caller asked for it; a plain 'f'
    // file is left in place.
    const std::int32_t count = client->readFile(path.c_str(), temporary && unlink == TempFileUnlink::remove,
                                                buffer.get(), static_cast<std::int32_t>(size));
    if (count < 0)
        return refusal("EBADF:file transport failed");
    return finishRead(control.compression, std::move(buffer), static_cast<std::size_t>(count), expected);
}

// The payload is the base64 name of a shared memory object. It is checked for form before the
// capability check and before the client is asked to open it.
TransportResult resolveSharedMemory(Terminal& terminal, const GraphicsControl& control, std::string_view payload,
                                    std::int64_t expected, TempFileUnlink unlink)
{
    FileReadClient* client = terminal.fileReadClient.get();
    if (!client || !client->supportsSharedMemoryTransport())
        return refusal("ENOTSUP:shared memory unavailable");
    if (expected < 1 || payload.empty())
        return refusal("EBADF:shared memory transport failed");
    std::unique_ptr<std::uint8_t[]> decoded;
    std::size_t length = 0;
    const bool named = decodeBase64(payload, decoded, length, largestSharedMemoryName) == Base64Outcome::decoded;
    const std::string_view name = named ? std::string_view(reinterpret_cast<const char*>(decoded.get()), length)
                                        : std::string_view();
    // The first character is skipped because it must be the slash tested below. "/pic-1" passes,
    // while "/a/b" and names with spaces or control characters do not.
    const bool printable = named && std::all_of(name.begin() + 1, name.end(), [](char c) {
        return c >= 0x21 && c <= 0x7E && c != '/';
    });
    if (!named || name.size() < 2 || name[0] != '/' || !printable)
        return refusal("EINVAL:invalid shared memory name");
    const std::string nameText(name);
    if (!readingAllowed(terminal, nameText))
        return refusal("EPERM:capability denied");
    // A positive size in the command narrows the read: size 100 with 400 expected reads at most
    // 100 bytes, and size 0 reads up to 400.
    const std::int64_t size = control.size > 0 && control.size < expected ? control.size : expected;
    if (size > 2'147'483'647)
        return refusal("EBADF:shared memory transport failed");
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer)
        return refusal("EBADF:shared memory transport failed");
    // Unlike a file, the object is removed whenever the caller asks for removal, as there is no
    // second medium that keeps it.
    const std::int32_t count = client->readSharedMemory(nameText.c_str(), unlink == TempFileUnlink::remove,
                                                        buffer.get(), static_cast<std::int32_t>(size));
    if (count < 0)
        return refusal("EBADF:shared memory read failed");
    return finishRead(control.compression, std::move(buffer), static_cast<std::size_t>(count), expected);
}

// Hands a decode to the pane's decode worker where there is one, else to the terminal's own queue of
// such jobs (made when missing); answers ENOMEM when neither can take it.
template <class Job>
void dispatchDecode(Terminal& terminal, const GraphicsControl& control, std::unique_ptr<Job> job,
                    std::unique_ptr<TaskQueue>& queue, VT::WaitingDecode decode)
{
    // The worker gets a bare pointer first, and ownership is given up only once the offer is
    // accepted. After a refusal the unique_ptr still owns the job, so the queue can take it or the
    // early return can delete it.
    decode.job = job.get();
    if (VT::offerDecode(terminal, decode)) {
        job.release();
        return;
    }
    if (!queue)
        queue.reset(new (std::nothrow) TaskQueue);
    if (!queue) {
        kittyRespond(terminal, &control, "ENOMEM:dispatch");
        return;
    }
    // The queue gets only the run function. The completion is supplied later by drainAsyncDecodes,
    // which picks it by queue, so the queue passed in must match the job's type.
    queue->submit(decode.run, job.release());
}

void runPNGJob(void* context)
{
    auto* job = static_cast<PNGDecodeJob*>(context);
    job->decoded = kittyDecodePNGBytes(std::span(job->bytes.get(), job->length));
    // The encoded input is of no more use, and freeing it now keeps it from occupying memory while
    // the job waits for its completion.
    job->bytes.reset();
}

void runInflateJob(void* context)
{
    auto* job = static_cast<InflateJob*>(context);
    // Allocated when the job runs rather than when it is made, so waiting jobs hold only their
    // compressed data.
    job->pixels.reset(new (std::nothrow) std::uint8_t[job->expected]);
    if (!job->pixels)
        return;
    job->ok = inflateInto(std::span(job->compressed.get(), job->compressedLength),
                          std::span(job->pixels.get(), static_cast<std::size_t>(job->expected)), job->pixelLength);
    job->compressed.reset();
}

// Deletes through the concrete type, because a void pointer would run no destructor and leak the
// buffers.
void freePNGJob(void* context)
{
    delete static_cast<PNGDecodeJob*>(context);
}

void freeInflateJob(void* context)
{
    delete static_cast<InflateJob*>(context);
}

// Base64 is decoded here at once, so a bad payload is answered immediately; only the inflating is
// put off to the job.
void storeCompressedDirect(Terminal& terminal, const GraphicsControl& control, std::span<const char> payload,
                           std::int64_t expected, TransmitDisplay display)
{
    if (static_cast<std::int64_t>(payload.size()) > largestPayload) {
        kittyRespond(terminal, &control, "EINVAL:bad payload");
        return;
    }
    std::unique_ptr<InflateJob> job(new (std::nothrow) InflateJob);
    if (!job) {
        kittyRespond(terminal, &control, "ENOMEM:b64");
        return;
    }
    switch (decodeBase64(std::string_view(payload.data(), payload.size()), job->compressed, job->compressedLength)) {
    case Base64Outcome::noMemory: kittyRespond(terminal, &control, "ENOMEM:b64"); return;
    case Base64Outcome::invalid: kittyRespond(terminal, &control, "EINVAL:bad payload"); return;
    case Base64Outcome::decoded: break;
    }
    job->take(terminal, control, display);
    job->expected = expected;
    // The job pointer is null here and is filled in by dispatchDecode.
    dispatchDecode(terminal, control, std::move(job), terminal.inflateQueue,
                   {runInflateJob, kittyDirectInflateCompletion, freeInflateJob, nullptr});
}

void storePNG(Terminal& terminal, const GraphicsControl& control, std::span<const char> payload,
              TransmitDisplay display)
{
    // The limit bounds the encoded data and is not an exact size, so no length comparison follows
    // as it does for raw pixels.
    TransportResult bytes = kittyResolveTransport(terminal, &control, std::string_view(payload.data(), payload.size()),
                                                  largestPNGInput, TempFileUnlink::remove);
    if (bytes.message) {
        kittyRespond(terminal, &control, bytes.message);
        return;
    }
    std::unique_ptr<PNGDecodeJob> job(new (std::nothrow) PNGDecodeJob);
    if (!job) {
        kittyRespond(terminal, &control, "ENOMEM:dispatch");
        return;
    }
    // Uses the size of the decoded picture, not of the encoded bytes, and must come before those
    // bytes are moved into the job.
    makeRoomBeforeDecode(terminal, control, Codec::PNG::imageSizeOf(std::span(bytes.bytes.get(), bytes.length)).byteCount);
    job->take(terminal, control, display);
    job->bytes = std::move(bytes.bytes);
    job->length = bytes.length;
    dispatchDecode(terminal, control, std::move(job), terminal.pngDecodeQueue,
                   {runPNGJob, kittyPNGDecodeCompletion, freePNGJob, nullptr});
}


// Handles data without a PNG signature, if the platform offers a decoder. The result stays not ok
// unless pixels were copied into a buffer of the store's own kind.
PNGResult decodeWithPlatform(std::span<const std::uint8_t> bytes)
{
    PNGResult result;
    const auto decoder = PAL::imageDecoder();
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    if (!decoder || !decoder(bytes.data(), bytes.size(), &pixels, &width, &height))
        return result;
    const std::int64_t count = std::int64_t {width} * height;
    if (width > 0 && height > 0 && count <= largestPlatformPixels) {
        result.pixels.reset(new (std::nothrow) std::uint8_t[count * 4]);
        if (result.pixels) {
            std::memcpy(result.pixels.get(), pixels, static_cast<std::size_t>(count * 4));
            result.byteCount = static_cast<std::uint32_t>(count * 4);
            result.width = static_cast<std::uint32_t>(width);
            result.height = static_cast<std::uint32_t>(height);
            result.format = 32;
            result.ok = true;
        }
    }
    // The decoder's buffer is released with free, not delete, so it cannot be handed to the
    // unique_ptr and is copied instead.
    std::free(pixels);
    return result;
}

} // namespace

// The entry point for a complete transmission. Failures found here are answered to the program
// directly; those found in a job are answered by its completion.
void kittyStoreDirectImage(Terminal& terminal, const GraphicsControl* control, std::span<const char> payload,
                           TransmitDisplay display)
{
    if (control->format == 100) {
        storePNG(terminal, *control, payload, display);
        return;
    }
    if (control->format != 24 && control->format != 32) {
        kittyRespond(terminal, control, "EINVAL:missing image geometry");
        return;
    }
    if (control->width < 1 || control->height < 1) {
        kittyRespond(terminal, control, "EINVAL:missing image geometry");
        return;
    }
    const std::int64_t perPixel = control->format == 32 ? 4 : 3;
    // Dividing the limit by the bytes in a row tests the total size without multiplying all three
    // numbers first. The 65535 bound matches the one the PNG completion applies.
    if (control->width > 65535 || control->height > 65535
        || control->height > largestPayload / (std::int64_t {control->width} * perPixel)) {
        kittyRespond(terminal, control, "EINVAL:image too large");
        return;
    }
    // A picture of 100 by 50 in format 24 gives 100 * 50 * 3 = 15000 bytes.
    const std::int64_t expected = std::int64_t {control->width} * control->height * perPixel;
    makeRoomBeforeDecode(terminal, *control, static_cast<std::uint64_t>(expected));
    // Medium 0 means none was given and is treated as direct. Compressed data from files or shared
    // memory is inflated without a job, in the call below.
    if (control->compression == 'z' && (control->medium == 'd' || control->medium == 0)) {
        storeCompressedDirect(terminal, *control, payload, expected, display);
        return;
    }
    TransportResult bytes = kittyResolveTransport(terminal, control, std::string_view(payload.data(), payload.size()),
                                                  expected, TempFileUnlink::remove);
    if (bytes.message) {
        kittyRespond(terminal, control, bytes.message);
        return;
    }
    // The store is told the size computed from the geometry, so a shorter buffer would be read
    // past its end.
    if (static_cast<std::int64_t>(bytes.length) != expected) {
        kittyRespond(terminal, control, "EINVAL:payload size mismatch");
        return;
    }
    Detail::storeImage(terminal, *control, std::move(bytes.bytes), static_cast<std::uint32_t>(expected),
                       static_cast<std::uint32_t>(control->width), static_cast<std::uint32_t>(control->height),
                       static_cast<std::uint16_t>(control->format), display);
}

// Gives the payload's bytes, already inflated, or a message to send back. For raw pixels expected
// is the exact size, for PNG data an upper bound, so callers decide whether a shorter result is
// acceptable.
TransportResult kittyResolveTransport(Terminal& terminal, const GraphicsControl* control, std::string_view payload,
                                      std::int64_t expected, TempFileUnlink unlink)
{
    switch (control->medium) {
    case 0:
    case 'd': return resolveDirect(*control, payload, expected);
    case 'f':
    case 't': return resolveFile(terminal, *control, payload, expected, unlink);
    case 's': return resolveSharedMemory(terminal, *control, payload, expected, unlink);
    default: return refusal("ENOTSUP:unsupported transport");
    }
}

TransportResult kittyMaybeInflate(char compression, std::span<const std::uint8_t> bytes, std::int64_t expected)
{
    if (compression == 0) {
        if (static_cast<std::int64_t>(bytes.size()) > expected)
            return refusal("EINVAL:payload too large");
        // At least one byte is allocated, so an empty input still yields a real buffer.
        std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
        if (!copy)
            return refusal("ENOMEM:allocation failed");
        if (!bytes.empty())
            std::memcpy(copy.get(), bytes.data(), bytes.size());
        return bytesOf(std::move(copy), bytes.size());
    }
    if (compression != 'z')
        return refusal("ENOTSUP:unsupported compression");
    if (expected < 1)
        return refusal("EINVAL:zlib inflate failed");
    std::unique_ptr<std::uint8_t[]> output(new (std::nothrow) std::uint8_t[expected]);
    if (!output)
        return refusal("ENOMEM:allocation failed");
    std::size_t produced = 0;
    if (!inflateInto(bytes, std::span(output.get(), static_cast<std::size_t>(expected)), produced))
        return refusal("EINVAL:zlib inflate failed");
    // The output keeps its full allocation, but the length given is what the stream really
    // produced.
    return bytesOf(std::move(output), produced);
}

// Answers a result with ok false on every failure, without saying which, so the completion has a
// single error to send.
PNGResult kittyDecodePNGBytes(std::span<const std::uint8_t> bytes)
{
    PNGResult result;
    if (bytes.empty())
        return result;
    // The length test comes first because the comparison reads as many bytes as the signature has.
    if (bytes.size() < 8 || !std::equal(Codec::PNG::signature.begin(), Codec::PNG::signature.end(), bytes.begin()))
        return decodeWithPlatform(bytes);
    // The header gives the exact size, so the pixels are decoded straight into the buffer the store keeps.
    const std::uint64_t size = Codec::PNG::imageSizeOf(bytes).byteCount;
    if (size == 0)
        return result;
    std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[size]);
    if (!pixels)
        return result;
    const Codec::PNG::DecodeResult decoded = Codec::PNG::decodeImage(bytes, std::span(pixels.get(), size));
    // A decode that fills less than the size taken from the header would leave uninitialised
    // pixels, so it is refused too.
    if (decoded.status != Codec::PNG::DecodeStatus::ok || decoded.byteCount != size)
        return result;
    result.pixels = std::move(pixels);
    result.byteCount = static_cast<std::uint32_t>(size);
    result.width = decoded.width;
    result.height = decoded.height;
    // Three channels are stored as format 24; anything else is recorded as 32.
    result.format = decoded.channels == 3 ? 24 : 32;
    result.ok = true;
    return result;
}

// Takes ownership before any test, so the job is deleted on each return. Call it once per job,
// after the job has run and where the terminal may be changed.
void kittyPNGDecodeCompletion(void* context)
{
    std::unique_ptr<PNGDecodeJob> job(static_cast<PNGDecodeJob*>(context));
    job->bytes.reset();
    if (job->stale())
        return;
    Terminal& terminal = *job->terminal;
    if (!job->decoded.ok) {
        kittyRespond(terminal, &job->control, "EINVAL:png decode failed");
        return;
    }
    // A PNG brings its own dimensions, which the command's geometry checks never saw, so the limit
    // is applied here.
    if (job->decoded.width >= 65536 || job->decoded.height >= 65536) {
        kittyRespond(terminal, &job->control, "EINVAL:image too large");
        return;
    }
    Detail::storeImage(terminal, job->control, std::move(job->decoded.pixels), job->decoded.byteCount,
                       job->decoded.width, job->decoded.height, job->decoded.format, job->display);
}

// Ends an inflate job the way kittyPNGDecodeCompletion ends a PNG one, including the ownership of
// the pointer.
void kittyDirectInflateCompletion(void* context)
{
    std::unique_ptr<InflateJob> job(static_cast<InflateJob*>(context));
    job->compressed.reset();
    if (job->stale())
        return;
    Terminal& terminal = *job->terminal;
    // A stream can finish cleanly and still be short, so the length is tested as well as the flag.
    if (!job->ok || static_cast<std::int64_t>(job->pixelLength) != job->expected) {
        kittyRespond(terminal, &job->control, "EINVAL:payload size mismatch");
        return;
    }
    Detail::storeImage(terminal, job->control, std::move(job->pixels), static_cast<std::uint32_t>(job->expected),
                       static_cast<std::uint32_t>(job->control.width), static_cast<std::uint32_t>(job->control.height),
                       static_cast<std::uint16_t>(job->control.format), job->display);
}

// Brings in the results of the terminal's own queues, PNG jobs before inflate jobs. Jobs accepted
// by the decode worker are not in these queues.
void drainAsyncDecodes(Terminal* terminal)
{
    if (!terminal)
        return;
    if (terminal->pngDecodeQueue && terminal->pngDecodeQueue->pendingCount() > 0)
        terminal->pngDecodeQueue->drain(kittyPNGDecodeCompletion);
    if (terminal->inflateQueue && terminal->inflateQueue->pendingCount() > 0)
        terminal->inflateQueue->drain(kittyDirectInflateCompletion);
}

// Throws the queued jobs away: nothing is stored and no answer is sent, since the queues are
// drained with the free functions in place of the completions.
void discardPendingDecodes(Terminal* terminal)
{
    if (!terminal)
        return;
    if (terminal->pngDecodeQueue)
        terminal->pngDecodeQueue->drain(freePNGJob);
    if (terminal->inflateQueue)
        terminal->inflateQueue->drain(freeInflateJob);
}

} // namespace Halcyrune::Kitty
