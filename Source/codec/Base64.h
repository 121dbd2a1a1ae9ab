#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Halcyrune::Codec {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks). Gives the encoded text at the start
// of output, or nothing when output is shorter than 4 * ceil(n / 3).
std::optional<std::span<char>> base64Encode(std::span<const std::uint8_t> input, std::span<char> output);

// Decodes standard base64 into output. Padding is optional and the last chunk may be short (2 or 3
// characters); any character outside the alphabet, a byte below '+' (so blanks and line breaks anywhere),
// a misplaced '=' or too small an output gives nothing. An empty text decodes to an empty span.
std::optional<std::span<std::uint8_t>> base64Decode(std::string_view text, std::span<std::uint8_t> output);

// The bytes a base64 text decodes to, up to two trailing "=" left out: 3 for every 4 characters and
// one less than the characters of a partial last group. Room enough for base64Decode.
std::size_t base64DecodedLength(std::string_view text);

} // namespace Halcyrune::Codec
