#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

// Validating UTF-8 primitives with vector fast paths, shared by the wire reader and the text code.
// Well-formed means the Unicode Standard's definition: no overlong forms, no surrogates, nothing above U+10FFFF.
namespace Halcyrune::Codec::FastUTF8 {

// True if the bytes are well-formed UTF-8 (an empty input is).
bool validate(const char* input, std::size_t length);

// Converts well-formed UTF-8 to code points and returns how many were written; 0 when the input is empty or not
// well-formed (the output may then hold partial results). The output needs room for the input's code points
// (at most length of them); nothing is written past the last one.
std::size_t convertToUTF32(const char* input, std::size_t length, std::uint32_t* output);

// Length (at least 1) and well-formedness of the sequence at the start of a non-empty text; an ill-formed one is
// measured as its maximal subpart, so that each subpart can become one U+FFFD.
std::pair<std::size_t, bool> sequenceAt(std::string_view text);

} // namespace Halcyrune::Codec::FastUTF8
