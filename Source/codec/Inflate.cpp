/*
 * Decompresses zlib streams in steps, with zlib's own state kept inside the Inflater. reset builds
 * the z_stream at the front of the storage and zlib's allocations follow it; decode then feeds one
 * piece of input and output and reports what is needed next. After a failure or claimCodecStorage,
 * only another reset makes decoding possible again.
 */
#include "codec/Zlib.h"

#include <climits>
#include <cstring>
#include <new>

#define ZLIB_CONST
#include <zlib.h>

namespace Halcyrune::Codec::Zlib {
namespace {

constexpr std::size_t storageAlignment = 16;
// Rounded up so that the blocks handed out after the stream start at multiples of 16.
constexpr std::size_t streamSpace = (sizeof(z_stream) + storageAlignment - 1) / storageAlignment * storageAlignment;

z_stream* streamOf(Inflater& inflater)
{
    return std::launder(reinterpret_cast<z_stream*>(inflater.codecStorage.data()));
}

// zlib's state and window come out of the Inflater's own storage; nothing is freed one by one, the whole
// storage is taken back by the next reset.
voidpf allocateFromStorage(voidpf opaque, uInt items, uInt size)
{
    auto& inflater = *static_cast<Inflater*>(opaque);
    const std::size_t bytes = (std::size_t(items) * size + storageAlignment - 1) / storageAlignment * storageAlignment;
    // Comparing with the space left, not with a sum, keeps a huge request from wrapping around.
    if (bytes > inflater.codecStorage.size() - inflater.storageUsed)
        return Z_NULL;
    void* block = inflater.codecStorage.data() + inflater.storageUsed;
    inflater.storageUsed += bytes;
    return block;
}

// Must be supplied even though it does nothing: for a null zfree zlib would install its own, which
// frees heap memory.
void releaseToStorage(voidpf, voidpf) {}

} // namespace

void Inflater::reset()
{
    auto* stream = new (codecStorage.data()) z_stream {};
    storageUsed = streamSpace;
    stream->zalloc = allocateFromStorage;
    stream->zfree = releaseToStorage;
    // Ties the stream to this object's address, so the Inflater must not move between reset and
    // decode.
    stream->opaque = this;
    consumed = 0;
    produced = 0;
    finished = false;
    ready = inflateInit(stream) == Z_OK;
}

InflateStep Inflater::decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (finished)
        return {InflateState::finished, 0, 0};
    if (!ready)
        return {InflateState::failed, 0, 0};

    z_stream* stream = streamOf(*this);
    // zlib refuses a null output pointer even when there is no room to write, and an empty span
    // may have one.
    std::uint8_t noRoom = 0;
    const uInt inputRoom = input.size() > UINT_MAX ? UINT_MAX : static_cast<uInt>(input.size());
    const uInt outputRoom = output.size() > UINT_MAX ? UINT_MAX : static_cast<uInt>(output.size());
    stream->next_in = input.data();
    stream->avail_in = inputRoom;
    stream->next_out = output.empty() ? &noRoom : output.data();
    stream->avail_out = outputRoom;
    const int result = inflate(stream, Z_NO_FLUSH);

    InflateStep step;
    step.consumed = inputRoom - stream->avail_in;
    step.produced = outputRoom - stream->avail_out;
    consumed += step.consumed;
    produced += step.produced;
    if (result == Z_STREAM_END) {
        finished = true;
        step.state = InflateState::finished;
    } else if (result == Z_OK || result == Z_BUF_ERROR) {
        // Z_BUF_ERROR only means that no progress was possible, so the stream can go on with more
        // room or input.
        step.state = stream->avail_out == 0 ? InflateState::needsOutput : InflateState::needsInput;
    } else {
        ready = false;
        step.state = InflateState::failed;
    }
    return step;
}

std::pair<std::byte*, std::size_t> Inflater::claimCodecStorage()
{
    finished = false;
    ready = false;
    return {codecStorage.data(), codecStorage.size()};
}

bool inflateExact(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    Inflater inflater;
    std::size_t in = 0;
    std::size_t out = 0;
    for (;;) {
        const InflateStep step = inflater.decode(input.subspan(in), output.subspan(out));
        if (step.state == InflateState::failed)
            return false;
        out += step.produced;
        // Too short a result fails here; input after the stream's end is not looked at.
        if (step.state == InflateState::finished)
            return out == output.size();
        in += step.consumed;
        // No progress means truncated input or more data than output holds, and repeating the call
        // would loop forever.
        if (step.consumed == 0 && step.produced == 0)
            return false;
    }
}

} // namespace Halcyrune::Codec::Zlib
