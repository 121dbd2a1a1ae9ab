#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace Halcyrune::Codec::Zlib {

enum class InflateState : std::uint8_t { needsInput = 1, needsOutput = 2, finished = 3, failed = 4 };

struct InflateStep {
    InflateState state = InflateState::failed;
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
};

// A resumable zlib decoder that keeps all of its state in its own storage, so decoding never allocates.
// The storage can be lent to another codec (the PNG decoder); the Inflater then refuses to decode until it
// is reset. It holds pointers into itself and so can be neither copied nor moved.
struct Inflater {
    static constexpr std::size_t codecStorageSize = 0xC000;

    alignas(16) std::array<std::byte, codecStorageSize> codecStorage;
    std::size_t storageUsed = 0;
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    bool finished = false;
    bool ready = false;

    Inflater() { reset(); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void reset();
    InflateStep decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
    std::pair<std::byte*, std::size_t> claimCodecStorage();
};

// True only for a complete zlib stream with a correct Adler-32 whose inflated size is exactly the output's
// size; bytes after the end of the stream are ignored.
bool inflateExact(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// A complete zlib stream of the input: one fixed-Huffman block from a greedy hash-chain match finder. The
// bytes depend only on the input.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input);

// The stream of compress written a span at a time, for outputs too large to gather whole first (a
// picture of a thousand rows, compressed a row at a time). Each span is matched within itself; a run
// of zero bytes given as such costs a few codes whatever its length.
class StreamCompressor {
public:
    StreamCompressor();
    ~StreamCompressor();
    StreamCompressor(const StreamCompressor&) = delete;
    StreamCompressor& operator=(const StreamCompressor&) = delete;

    void add(std::span<const std::uint8_t> bytes);
    void addZeros(std::size_t count);
    // The whole zlib stream; the compressor takes nothing more afterwards.
    std::vector<std::uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

extern const std::array<std::uint16_t, 29> lengthBase;
extern const std::array<std::uint8_t, 29> lengthExtra;
extern const std::array<std::uint16_t, 30> distanceBase;
extern const std::array<std::uint8_t, 30> distanceExtra;

} // namespace Halcyrune::Codec::Zlib
