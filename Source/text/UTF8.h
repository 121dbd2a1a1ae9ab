#pragma once

#include <cstdint>
#include <string>

namespace Halcyrune::Unicode {

// Appends the UTF-8 form of a scalar value; appends nothing for a surrogate or a value above U+10FFFF.
void appendUTF8(std::string& text, std::uint32_t codePoint);

} // namespace Halcyrune::Unicode
