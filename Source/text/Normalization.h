#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Unicode {

enum class NormalizationForm : std::uint8_t { None = 0, NFC = 1, NFD = 2, NFKC = 3, NFKD = 4 };

// "none", "off", "nfc", "nfd", "nfkc", "nfkd", ignoring spaces, '-', '_' and the case of A-Z.
std::optional<NormalizationForm> normalizationFormFromName(std::string_view name);

// Normalises in place.
void normalizeCodePoints(std::vector<std::uint32_t>& codePoints, NormalizationForm form);

// Normalises UTF-8 text; bytes that are not well-formed UTF-8 come out unchanged and in place.
std::string normalizeUTF8(std::string_view text, NormalizationForm form);

namespace detail {
std::uint8_t combiningClass(std::uint32_t codePoint);
} // namespace detail

} // namespace Halcyrune::Unicode
