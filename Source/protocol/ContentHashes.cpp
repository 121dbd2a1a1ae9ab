/*
 * Computes 64-bit and 128-bit XXH3 hashes of byte ranges through the xxHash library, without
 * keeping any state.
 */
#include "protocol/ContentHashes.h"

#include <xxhash.h>

namespace Halcyrune::Protocol::Sync {

std::uint64_t xxh3Hash64(const void* bytes, std::size_t size) { return XXH3_64bits(bytes, size); }

ID128 digestOf(std::span<const std::uint8_t> bytes)
{
    const XXH128_hash_t digest = XXH3_128bits(bytes.data(), bytes.size());
    return {digest.low64, digest.high64};
}

} // namespace Halcyrune::Protocol::Sync
