#pragma once

// Byte helpers for the wire tests: those of the codec tests, a spaced hex form for messages, and the
// body an encoder writes.

#include "codec/CodecFixtures.h"
#include "osc/TextSizing.h"
#include "protocol/Input.h"
#include "protocol/Messages.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::ProtocolTest {

using CodecTest::Bytes;
using CodecTest::bytesOf;
using CodecTest::expectClean;
using CodecTest::mutated;
using CodecTest::randomBytes;

inline std::string hexOf(std::span<const std::uint8_t> bytes) { return CodecTest::hexOf(bytes, " "); }

inline Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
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
