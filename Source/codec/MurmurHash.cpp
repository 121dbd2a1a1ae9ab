/*
 * Hashes a byte string to 64 bits by mixing in eight-byte blocks, then the leftover bytes, then a
 * final scramble.
 */
#include "codec/MurmurHash.h"

namespace Halcyrune::Codec {

std::uint64_t murmurHash64A(std::string_view bytes, std::uint64_t seed)
{
    constexpr std::uint64_t multiplier = 0xC6A4A7935BD1E995ull;
    constexpr int shift = 47;
    const std::size_t length = bytes.size();
    // The length enters at the start, so it affects the result even where the extra bytes are
    // zero.
    std::uint64_t hash = seed ^ (length * multiplier);

    const std::size_t blocks = length / 8;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Blocks are read little-endian whatever the machine, so that hashes agree between hosts.
        std::uint64_t block = 0;
        for (int b = 7; b >= 0; --b)
            block = (block << 8) | static_cast<std::uint8_t>(bytes[i * 8 + static_cast<std::size_t>(b)]);
        block *= multiplier;
        block ^= block >> shift;
        block *= multiplier;
        hash ^= block;
        hash *= multiplier;
    }

    const std::size_t tail = length & 7;
    if (tail != 0) {
        // With 11 bytes there is one block, and bytes 10, 9 and 8 are mixed in at shifts 16, 8 and
        // 0.
        for (std::size_t b = tail; b-- > 0;)
            hash ^= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[blocks * 8 + b])) << (8 * b);
        hash *= multiplier;
    }

    hash ^= hash >> shift;
    hash *= multiplier;
    hash ^= hash >> shift;
    return hash;
}

} // namespace Halcyrune::Codec
