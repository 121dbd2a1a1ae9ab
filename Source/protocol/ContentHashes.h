#pragma once

// The hashes of the screen encoding: XXH3 without seed and with the default secret, 64 bits for row
// records, blocks of history, pens and clusters, 128 bits for checkpoint digests and content
// identities.

#include "protocol/ID128.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Halcyrune::Protocol::Sync {

std::uint64_t xxh3Hash64(const void* bytes, std::size_t size);

// The hash kept with each cached row record.
inline std::uint64_t rowHash(std::span<const std::uint8_t> bytes) { return xxh3Hash64(bytes.data(), bytes.size()); }
// The hash of a block of history; the same function under the name of its use.
inline std::uint64_t blockHash(std::span<const std::uint8_t> bytes) { return xxh3Hash64(bytes.data(), bytes.size()); }

// The 128-bit digest as its low and high halves.
ID128 digestOf(std::span<const std::uint8_t> bytes);

} // namespace Halcyrune::Protocol::Sync
