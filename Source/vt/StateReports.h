#pragma once

#include <cstdint>
#include <string_view>

namespace Halcyrune {

struct Terminal;
struct ReplyBuilder;

namespace VT {

// DECRQPSR (cursor information and tab stops), DECRQTSR, DECRQCRA and XTCHECKSUM.
void csiH_decrqpsr(Terminal& terminal, std::uint8_t final);
void csiH_decrqtsr(Terminal& terminal, std::uint8_t final);
void csiH_decrqcra(Terminal& terminal, std::uint8_t final);
void csiH_xtchecksum(Terminal& terminal, std::uint8_t final);

// DECRSTS with the payload in the string buffer.
void decrstsApply(Terminal& terminal);
// Appends the body of a DECRQSS reply for the settings beyond the common ones; the bytes appended,
// 0 when the request is not recognised.
std::uint64_t decrqssSettingReport(Terminal& terminal, std::string_view request, ReplyBuilder& reply);

} // namespace VT
} // namespace Halcyrune
