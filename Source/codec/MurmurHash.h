#pragma once

// MurmurHash64A: a fast non-cryptographic 64-bit hash, for telling a changed text from an unchanged
// one without keeping the text.

#include <cstdint>
#include <string_view>

namespace Halcyrune::Codec {

std::uint64_t murmurHash64A(std::string_view bytes, std::uint64_t seed);

} // namespace Halcyrune::Codec
