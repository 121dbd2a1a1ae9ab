#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Halcyrune::Crypto {

namespace SHA256Detail {

// The running state of one hash. The caller counts the message length and passes it to finalize.
struct State {
    std::array<std::uint32_t, 8> h = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    std::array<std::uint8_t, 64> block {};
    std::uint64_t buffered = 0;

    void update(std::span<const std::uint8_t> input);
    // Pads, compresses the last block(s) and writes the digest; the state is spent afterwards.
    void finalize(std::uint64_t messageBits, std::span<std::uint8_t, 32> output);
    void compress(const std::uint8_t* chunk);
};

} // namespace SHA256Detail

// The SHA-256 digest of the message (FIPS 180-4), and the same as 64 lowercase hexadecimal digits.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> message);
std::string sha256Hex(std::span<const std::uint8_t> message);

// HMAC-SHA256 (RFC 2104); a key longer than 64 bytes is hashed first.
std::array<std::uint8_t, 32> hmacSHA256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

} // namespace Halcyrune::Crypto
