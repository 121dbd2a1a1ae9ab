#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ProcessRecord.h"
#include "platform/RemoteTarget.h"

// Names for what runs in a pane, computed from a snapshot of its process tree. Everything here is
// pure; returned views point into the arguments or the records.
namespace Halcyrune::PAL::Process {

enum class ChainArguments : std::int32_t {
    Names = 0,         // programs, and a remote session as program and target
    WithArguments = 1, // the program followed by its arguments
};

enum class DimensionFormat : std::int32_t {
    None = 0,
    ColumnsByRows = 1,
};

enum class TitleSeparator : std::int32_t {
    Tight = 0,  // "—"
    Spaced = 1, // " — "
};

enum class SessionLeaderStatus : std::int32_t {
    Other = 0,
    Leader = 1,
};

enum class UserPrivilege : std::int32_t {
    Normal = 0,
    Superuser = 1,
};

using Records = std::span<const Record>;

// Whether closing a pane that runs this program loses nothing: a shell, a login or a multiplexer.
bool safeToClose(std::string_view name);
// What precedes a tab label: "#" or "$" for a shell, "•" for a program that closing would
// interrupt, nothing otherwise.
std::string_view marker(std::string_view name, SessionLeaderStatus status, UserPrivilege privilege);
bool isForegroundControlModeTmux(Records records);
// This program's own short invocation name, so that it is not reported as a pane's program.
std::string_view hostProcessName();
bool shouldRewalkForegroundChain(std::uint32_t foregroundGroup, std::uint32_t previousForegroundGroup,
                                 bool previousChainKnown, bool changed, int previousForegroundCount, bool forced);
const Record* sessionLeader(Records records);
// The session leader, or the login shell behind a leader named "login".
const Record* effectiveShellLeader(Records records);
// The deepest foreground process that is not the shell; null while the shell holds the foreground.
const Record* foregroundLeaf(Records records);
std::string_view shellCommandDisplayName(const Record& record);
// What a process is called in a chain: an interpreter by the script or module it runs.
std::string_view scriptDisplayName(std::string_view name, std::string_view arguments);
std::string formatChain(Records records, ChainArguments mode);
// What formatChain puts between the members of a chain: before the program the shown one runs, and
// before the program that started the shown one.
inline constexpr std::string_view chainChildSeparator = " \u25B8 ";
inline constexpr std::string_view chainParentSeparator = " \u25C2 ";
// The chain's first member: the text before the first separator (all of it when there is none).
std::string_view firstChainMember(std::string_view chain);
// The outermost process between from and stop whose command line opens a remote session.
const Record* connectionOwner(Records records, const Record* from, const Record* stop);
RemoteTarget remoteTargetForChain(Records records);
std::string formatTitle(std::string_view first, std::string_view second, std::string_view third, int columns,
                        int rows, DimensionFormat format, TitleSeparator separator);

} // namespace Halcyrune::PAL::Process
