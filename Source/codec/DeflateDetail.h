#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Halcyrune::Codec::Zlib::DeflateDetail {

struct GrowingOutput {
    std::vector<std::uint8_t> bytes;
};

// Packs bits least significant first, as deflate requires; every complete byte goes out at once.
struct BitWriter {
    GrowingOutput* output = nullptr;
    std::uint32_t buffer = 0;
    std::int32_t count = 0;

    void bits(std::uint32_t value, int bitCount);
    void flush();
};

inline constexpr int windowSize = 32'768;

// Match-finder tables kept per thread. A head entry counts only when its tag is the current generation,
// so the tables never need clearing between calls.
struct MatchState {
    std::vector<std::int32_t> head;
    std::vector<std::int32_t> prev;
    std::vector<std::uint32_t> tags;
    std::uint32_t generation = 0;
};

extern const std::array<std::uint8_t, 256> reversedByte;

// Literals and matches for the input, matched within itself; no block header or end.
void deflateSpan(std::span<const std::uint8_t> input, BitWriter& writer);
void emitLiteral(BitWriter& writer, std::uint8_t byte);
void emitMatch(BitWriter& writer, int length, int distance);

} // namespace Halcyrune::Codec::Zlib::DeflateDetail
