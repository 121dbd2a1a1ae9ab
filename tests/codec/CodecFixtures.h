/*
 * Byte-buffer helpers the codec tests share: they make inputs from text or a seed, damage valid
 * ones, and run a check over a list of them, printing a failing input as hex. Randomness comes
 * from seeds or generators the caller passes, so a failing run can be repeated.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::CodecTest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string hexOf(std::span<const std::uint8_t> bytes, const char* separator = "")
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            hex += separator;
        // The high nibble goes first and zeros are kept, so 0x0A prints as 0A.
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

inline Bytes randomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Flips, overwrites, inserts or deletes a few bytes: hostile variations of a valid input.
inline Bytes mutated(Bytes bytes, std::mt19937& random)
{
    const int edits = 1 + random() % 4;
    // Deletions can empty the buffer partway, and the modulo below would then divide by zero; an
    // empty input comes back unchanged.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 4) {
        case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 1: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 2: bytes.insert(bytes.begin() + at, static_cast<std::uint8_t>(random())); break;
        default: bytes.erase(bytes.begin() + at); break;
        }
    }
    return bytes;
}

// Runs every input through a fuzz target's entry point, which answers an empty text when its properties held.
template<typename Check>
void expectClean(const char* what, Check check, const std::vector<Bytes>& inputs)
{
    for (const Bytes& input : inputs) {
        const std::span<const std::uint8_t> bytes(input);
        const std::string violation = check(bytes);
        // A failed assertion returns from this function, so the first violation ends the run. The
        // minimum keeps first() within inputs shorter than 48 bytes.
        ASSERT_EQ(violation, "") << what << " input " << hexOf(bytes.first(std::min<std::size_t>(input.size(), 48)));
    }
}

} // namespace Halcyrune::CodecTest
