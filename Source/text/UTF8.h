#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Halcyrune::Unicode {

// Byte-at-a-time decoder of well-formed UTF-8, kept by its owner across reads.
struct UTF8Decoder {
    std::uint32_t partial = 0;   // code point bits gathered so far
    std::uint32_t minimum = 0;   // smallest code point the current sequence may encode
    std::uint8_t remaining = 0;  // continuation bytes still expected (0 = between sequences)
    std::uint8_t nextLow = 0x80; // allowed range of the next byte
    std::uint8_t nextHigh = 0xBF;
};

// What the print path shows for bytes that are not valid UTF-8.
enum class InvalidUTF8Policy : std::uint8_t { Replacement = 0, Drop = 1, Latin1 = 2 };

void utf8Reset(UTF8Decoder& decoder);

// 0 more bytes needed, 1 a code point was written to out, 2 invalid. After an invalid byte in the middle of a
// sequence the byte was not taken: feed it again to decode it on its own.
std::uint8_t utf8Feed(UTF8Decoder& decoder, std::uint8_t byte, std::uint32_t& out);

// Decodes a prefix of well-formed multi-byte sequences, stopping at the first ASCII byte, the first ill-formed
// or incomplete sequence, or when the output is full. Returns the code points written; consumed is set to the
// bytes they came from.
int utf8DecodeRun(std::span<const char> input, std::span<std::uint32_t> output, int& consumed);

namespace UTF8RepairDetail {
// Length (at least 1) and well-formedness of the sequence, or maximal ill-formed subpart, at the start of a
// non-empty text.
std::pair<std::size_t, bool> sequenceAt(std::string_view text);
} // namespace UTF8RepairDetail

// Replaces every maximal ill-formed subpart by U+FFFD; true if anything was replaced.
bool repairUTF8(std::string& text);

// Appends the UTF-8 form of a scalar value; appends nothing for a surrogate or a value above U+10FFFF.
void appendUTF8(std::string& text, std::uint32_t codePoint);

// Setting names compare ignoring spaces, '-', '.' and '_' and the case of A-Z; word is lower case.
bool tokenEq(std::string_view value, std::string_view word);

namespace detail {
// tokenEq with the choice of whether '.' is skipped too.
bool tokenMatches(std::string_view value, std::string_view word, bool skipDot);
} // namespace detail

std::optional<InvalidUTF8Policy> invalidUTF8PolicyFromName(std::string_view name);

} // namespace Halcyrune::Unicode
