#pragma once

// Byte helpers for the wire tests: vectors from byte lists and texts, a hex form for messages, and the
// body an encoder writes.

#include "osc/TextSizing.h"
#include "protocol/Input.h"
#include "protocol/Messages.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::ProtocolTest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::string hexOf(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

template<typename Message>
Bytes encoded(const Message& message)
{
    using Protocol::Sync::encode;
    Bytes out;
    encode(out, message);
    return out;
}

} // namespace Halcyrune::ProtocolTest
