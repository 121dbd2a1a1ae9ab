#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding the running AppImage and its update tool, and running the tool's check.

namespace Halcyrune::Linux::Updater {

enum class Status : std::int32_t {
    NotAppImage = 0,
    ToolNotFound = 1,
    UpToDate = 2,
    UpdateAvailable = 3, // also: the planned command line is ready to run
    Installed = 4,
    InstallFailed = 5,
    CheckFailed = 6,
};

// The sentence shown for a status; "unknown" for a value outside the enumeration.
std::string_view statusString(Status status);
// The heading of the alert that reports a status; "Software Update" for a value outside the enumeration.
std::string_view statusHeading(Status status);

// The root of the mounted AppImage for an executable path ending in "/usr/bin/halcyrune-linux"
// under some directory; empty otherwise.
std::string appDirForExecutable(std::string_view executablePath);
// The root for the running executable.
std::string verifiedAppDir();

// The mount source of the mount table line whose mount point is `directory`; empty when none is
// an absolute path. `mountInfo` is the text of /proc/self/mountinfo.
std::string mountSourceFor(std::string_view mountInfo, std::string_view directory);
// The path of the running AppImage file, or empty.
std::string appImagePath();

// The update tool under `appDir`/usr/bin: a regular file (not a link) that the user may run.
std::optional<std::string> findTool(std::string const& appDir, bool preferAppImageUpdate);

// Fills the check's command line and answers UpdateAvailable, or answers NotAppImage or ToolNotFound.
Status planCheck(std::vector<std::string>& argv);
// Fills the installation's command line and answers UpdateAvailable, or NotAppImage, ToolNotFound or
// CheckFailed.
Status planUpdate(std::vector<std::string>& argv);
// Runs the check and waits for it: UpToDate, UpdateAvailable or CheckFailed; NotAppImage or
// ToolNotFound when it cannot run.
Status check();
// Installed when the installation's wait status is a clean exit, else InstallFailed.
Status statusForApplyExit(int waitStatus);

enum class SessionMode : std::uint8_t { Inherit = 0, NewSession = 1 };
// Starts `argv` (looked up in PATH) with APPIMAGE_EXTRACT_AND_RUN=1; the child's process id, or
// negative when fork failed. Does not wait.
int forkExec(std::vector<std::string> const& argv, SessionMode mode);

} // namespace Halcyrune::Linux::Updater
