#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/PTYStream.h"

// The parts of a pseudo-terminal launch that are decided before the fork.
namespace Halcyrune::PAL {

inline constexpr std::size_t maximumLaunchArguments = 256;
inline constexpr std::size_t maximumExtraEnvironment = 128;
inline constexpr std::size_t maximumChildEnvironment = 1024;
inline constexpr const char* fallbackSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// Everything the child needs, laid out before the fork so that the child allocates nothing.
struct ChildLaunchPlan {
    std::array<char*, maximumLaunchArguments + 1> argumentVector{};
    std::array<char*, maximumChildEnvironment + 1> environment{};
    std::size_t environmentCount = 0;
    const char* program = nullptr;    // what is executed: the first argument as given
    const char* searchPath = nullptr; // for a program without "/"
    const char* home = nullptr;       // fallback working directory, may be null
    char workingDirectory[1024] = {};
    char argumentZero[256] = {};
    char terminalEntry[128] = {};
    char programNameEntry[80] = {};
    char programVersionEntry[56] = {};
    std::uint32_t fileCreationMask = 0;
    bool setFileCreationMask = false;
};

// False when the request must start nothing: no program, too many arguments or extras, or an extra
// entry that is malformed, names a variable we set ourselves, or repeats an earlier name.
bool validateLaunchRequest(std::span<const std::string> arguments, const PTYLaunchOptions& options);

// Fills the plan from a validated request. inherited is a null-terminated environment such as
// environ; the plan points into it, into the arguments and into the options' extras.
void prepareChildLaunch(ChildLaunchPlan& plan, std::span<const std::string> arguments,
                        const PTYLaunchOptions& options, char* const* inherited);

} // namespace Halcyrune::PAL

namespace Halcyrune::PAL {

// Sends SIGHUP and reaps the child, on a detached thread when it does not exit at once. Only for a
// pid nobody else waits for any more.
void hangUpAndReap(std::int32_t pid);
// Waits up to about 50 ms on a detached thread for a hung-up child, then kills it and its group.
void reapAfterHangup(std::int32_t pid);

} // namespace Halcyrune::PAL
