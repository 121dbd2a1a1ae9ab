/*
 * Computes SHA-256 digests, their lowercase hex form and HMAC-SHA256. State takes input through
 * update, which compresses full 64-byte blocks and keeps the remainder for the next call; finalize
 * then adds the padding and writes the digest. The caller supplies the message length in bits to
 * finalize, which must come once, after the last update. sha256 runs this sequence on one message,
 * and the hex and HMAC functions build on it.
 */
#include "codec/SHA256.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace Halcyrune::Crypto {
namespace SHA256Detail {

// Mixes exactly 64 bytes into the eight words of h. The additions rely on unsigned arithmetic
// wrapping at 32 bits.
void State::compress(const std::uint8_t* chunk)
{
    static constexpr std::uint32_t k[64] = {
        0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
        0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
        0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
        0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
        0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
        0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
        0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
        0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};
    // The first 16 words are the chunk read big-endian; the other 48 are derived from earlier
    // words.
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = std::uint32_t(chunk[4 * t]) << 24 | std::uint32_t(chunk[4 * t + 1]) << 16 |
               std::uint32_t(chunk[4 * t + 2]) << 8 | chunk[4 * t + 3];
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Work on copies, since the old h is needed again at the end. The eighth is called hh because
    // h is the member.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = hh + sum1 + choose + k[t] + w[t];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        // Each variable takes its neighbour's old value, so the moves must run from hh down to a.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state instead of replacing it chains each block to those before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Between calls buffered stays below 64. With 30 bytes held and 100 arriving, 34 complete the
// block, 64 are compressed straight from the input and 2 are kept.
void State::update(std::span<const std::uint8_t> input)
{
    const std::uint8_t* p = input.data();
    std::size_t remaining = input.size();
    if (buffered > 0) {
        const std::size_t take = std::min<std::size_t>(remaining, 64 - buffered);
        std::memcpy(block.data() + buffered, p, take);
        buffered += take;
        p += take;
        remaining -= take;
        // Return here while the block is still short: the last line of the method would otherwise
        // set buffered to zero and lose the held bytes.
        if (buffered < 64)
            return;
        compress(block.data());
        buffered = 0;
    }
    for (; remaining >= 64; p += 64, remaining -= 64)
        compress(p);
    if (remaining > 0)
        std::memcpy(block.data(), p, remaining);
    buffered = remaining;
}

// Overwrites the block and changes h, so the state cannot take more input afterwards.
void State::finalize(std::uint64_t messageBits, std::span<std::uint8_t, 32> output)
{
    block[buffered++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes held, the marker makes 56 and
    // all fits; with 56 it makes 57, so this block is zero-filled and the length goes into
    // another.
    if (buffered > 56) {
        std::memset(block.data() + buffered, 0, 64 - buffered);
        compress(block.data());
        buffered = 0;
    }
    std::memset(block.data() + buffered, 0, 56 - buffered);
    // The length is stored big-endian, as are the digest words below.
    for (int i = 0; i < 8; ++i)
        block[56 + i] = static_cast<std::uint8_t>(messageBits >> (56 - 8 * i));
    compress(block.data());
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            output[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
}

} // namespace SHA256Detail

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> message)
{
    SHA256Detail::State state;
    state.update(message);
    std::array<std::uint8_t, 32> digest;
    state.finalize(std::uint64_t(message.size()) * 8, digest);
    return digest;
}

std::string sha256Hex(std::span<const std::uint8_t> message)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    // Each byte gives two digits, high half first, so 0x0A becomes 0a and the text is 64
    // characters long.
    for (std::uint8_t byte : sha256(message)) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::array<std::uint8_t, 32> hmacSHA256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message)
{
    constexpr std::size_t blockSize = 64;
    // Starts as zeros, which pads a key shorter than the block.
    std::array<std::uint8_t, blockSize> paddedKey {};
    // A 65-byte key is replaced by its 32-byte digest; a 64-byte key is used as it is.
    if (key.size() > blockSize) {
        const auto hashed = sha256(key);
        std::memcpy(paddedKey.data(), hashed.data(), hashed.size());
    } else if (!key.empty()) {
        std::memcpy(paddedKey.data(), key.data(), key.size());
    }

    // sha256 takes one contiguous span, so the masked key and the message are joined in a copy
    // first.
    std::vector<std::uint8_t> inner(blockSize + message.size());
    for (std::size_t i = 0; i < blockSize; ++i)
        inner[i] = paddedKey[i] ^ 0x36;
    // The guard keeps memcpy from being given the null pointer that an empty span may carry.
    if (!message.empty())
        std::memcpy(inner.data() + blockSize, message.data(), message.size());
    const auto innerDigest = sha256(inner);

    // The outer input has a fixed size, the masked key block and the inner digest, so it needs no
    // heap memory.
    std::array<std::uint8_t, blockSize + 32> outer;
    for (std::size_t i = 0; i < blockSize; ++i)
        outer[i] = paddedKey[i] ^ 0x5C;
    std::memcpy(outer.data() + blockSize, innerDigest.data(), innerDigest.size());
    return sha256(outer);
}

} // namespace Halcyrune::Crypto
