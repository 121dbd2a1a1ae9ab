#pragma once

#include <cstdint>

namespace Halcyrune::PAL {

// utmpx record types written for pseudo-terminals.
inline constexpr short loginRecordUserProcess = 7;
inline constexpr short loginRecordDeadProcess = 8;

// Writes one utmpx record for a terminal path ("/dev/pts/3"): the line without "/dev/", the id
// from its last three bytes, this program's pid and the time; the user name only for a
// USER_PROCESS record. False when nothing was written.
bool writeSessionRecord(const char* terminalPath, short type);

// 2: login sessions are recorded with utmpx on this platform.
std::uint8_t loginSessionKind();
bool registerLoginSession(const char* terminalPath);
bool unregisterLoginSession(const char* terminalPath);
// -1: no separate login program here.
std::int32_t loginSessionProgram(char* buffer, std::int32_t size);

} // namespace Halcyrune::PAL
