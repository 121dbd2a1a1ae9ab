/*
 * Locates the AppImage this program runs from and the update tool inside it, builds the tool's
 * command lines and starts them. The root comes from /proc/self/exe, the image file from the mount
 * table entry for that root; planCheck() and planUpdate() combine both with findTool() and fill
 * argv only when they answer UpdateAvailable. forkExec() starts such a command without waiting;
 * check() waits for it itself, while statusForApplyExit() reads the wait status of an installation
 * that was watched elsewhere.
 */
#include "linux/Updater.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Halcyrune::Linux::Updater {

namespace {

constexpr std::string_view executableTail = "/usr/bin/halcyrune-linux";

// Undoes the mount table's escapes: a backslash and three octal digits, the first 0 to 3.
std::string decodeOctalEscapes(std::string_view field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        // The first digit stops at 3 so that the value fits a byte: \377 is 3 * 64 + 7 * 8 + 7 =
        // 255, and \040 is 32, a space. A backslash without three such digits after it is kept as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            decoded.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Runs of spaces give no empty fields. The last field sets start to size + 1, which ends the
    // loop. The views point into the text behind `line`.
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool hasAppImageEnvironment()
{
    // Only whether it is set and not empty counts; the image's path is taken from the mount table,
    // not from this value.
    char const* value = std::getenv("APPIMAGE");
    return value && *value;
}

} // namespace

std::string_view statusString(Status status)
{
    switch (status) {
    case Status::NotAppImage:
        return "Halcyrune isn\u2019t running from an AppImage, so it can\u2019t update itself. Update it the way you "
               "installed it.";
    case Status::ToolNotFound:
        return "No AppImage updater was found. Install AppImageUpdate or run appimaged, then try again.";
    case Status::UpToDate:
        return "Halcyrune is up to date.";
    case Status::UpdateAvailable:
        return "A new version of Halcyrune is available.";
    case Status::Installed:
        return "The update is installed. Restart Halcyrune to use the new version.";
    case Status::InstallFailed:
        return "The update couldn\u2019t be installed. The current version is unchanged.";
    case Status::CheckFailed:
        return "Halcyrune couldn\u2019t check for updates. Check your internet connection, then try again.";
    }
    return "unknown";
}

std::string_view statusHeading(Status status)
{
    switch (status) {
    case Status::NotAppImage:
        return "Updates Unavailable";
    case Status::ToolNotFound:
        return "Updater Not Found";
    case Status::UpToDate:
        return "No Updates Available";
    case Status::UpdateAvailable:
        return "Update Available";
    case Status::Installed:
        return "Update Installed";
    case Status::InstallFailed:
        return "Update Failed";
    case Status::CheckFailed:
        return "Unable to Check for Updates";
    }
    return "Software Update";
}

std::string appDirForExecutable(std::string_view executablePath)
{
    // A path that is nothing but the tail has no root in front of it and is refused:
    // /usr/bin/halcyrune-linux gives an empty string, /tmp/app/usr/bin/halcyrune-linux gives
    // /tmp/app.
    if (executablePath.size() <= executableTail.size() || !executablePath.ends_with(executableTail))
        return {};
    return std::string(executablePath.substr(0, executablePath.size() - executableTail.size()));
}

std::string verifiedAppDir()
{
    char buffer[4096];
    ssize_t const length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return appDirForExecutable(std::string_view(buffer, static_cast<size_t>(length)));
}

std::string mountSourceFor(std::string_view mountInfo, std::string_view directory)
{
    while (!mountInfo.empty()) {
        size_t const end = mountInfo.find('\n');
        std::string_view const line = mountInfo.substr(0, end);
        mountInfo = end == std::string_view::npos ? std::string_view {} : mountInfo.substr(end + 1);

        std::vector<std::string_view> const fields = splitFields(line);
        // The mount point is the fifth field. Fields are split first and decoded after, since a
        // decoded space would otherwise cut a path in two.
        if (fields.size() < 7 || decodeOctalEscapes(fields[4]) != directory)
            continue;
        // Optional fields vary in number, so the source is found from the lone "-": the type
        // follows it, then the source. In "90 28 0:50 / /tmp/app ro - fuse /home/me/app.AppImage
        // ro" the dash is fields[6] and the source fields[8]. A source that is not an absolute
        // path sends the search on to the next line.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] != "-")
                continue;
            if (i + 2 < fields.size()) {
                std::string source = decodeOctalEscapes(fields[i + 2]);
                if (source.starts_with('/'))
                    return source;
            }
            break;
        }
    }
    return {};
}

std::string appImagePath()
{
    std::string const dir = verifiedAppDir();
    if (dir.empty())
        return {};
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in)
        return {};
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return mountSourceFor(text, dir);
}

std::optional<std::string> findTool(std::string const& appDir, bool preferAppImageUpdate)
{
    if (appDir.empty())
        return std::nullopt;
    // planCheck() asks for appimageupdatetool first and planUpdate() for AppImageUpdate; each
    // falls back to the other name.
    char const* const names[2] = {preferAppImageUpdate ? "AppImageUpdate" : "appimageupdatetool",
        preferAppImageUpdate ? "appimageupdatetool" : "AppImageUpdate"};
    for (char const* name : names) {
        std::string candidate = appDir + "/usr/bin/" + name;
        struct stat info;
        // A link could point anywhere; only a file inside the image itself is trusted.
        if (lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Status planCheck(std::vector<std::string>& argv)
{
    if (!hasAppImageEnvironment())
        return Status::NotAppImage;
    std::string const dir = verifiedAppDir();
    if (dir.empty())
        return Status::NotAppImage;
    std::optional<std::string> tool = findTool(dir, false);
    if (!tool)
        return Status::ToolNotFound;
    argv = {std::move(*tool), "--check-for-update", appImagePath()};
    return Status::UpdateAvailable;
}

Status planUpdate(std::vector<std::string>& argv)
{
    if (!hasAppImageEnvironment())
        return Status::NotAppImage;
    std::string const dir = verifiedAppDir();
    if (dir.empty())
        return Status::NotAppImage;
    std::optional<std::string> tool = findTool(dir, true);
    if (!tool)
        return Status::ToolNotFound;
    std::string image = appImagePath();
    if (image.empty())
        return Status::CheckFailed;
    argv = {std::move(*tool), std::move(image)};
    return Status::UpdateAvailable;
}

int forkExec(std::vector<std::string> const& argv, SessionMode mode)
{
    if (argv.empty())
        return -1;
    // Everything the child needs is built before fork: the child only calls async-signal-safe functions.
    std::vector<char*> arguments;
    // The pointers borrow the strings of `argv`, which the child still has in its copy of the
    // memory until the exec replaces it.
    for (std::string const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    static char extractAndRun[] = "APPIMAGE_EXTRACT_AND_RUN=1";
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        // 25 is the length of the name with its "="; an inherited setting is left out so that the
        // one added below is the only one.
        if (std::strncmp(*entry, "APPIMAGE_EXTRACT_AND_RUN=", 25) != 0)
            environment.push_back(*entry);
    }
    environment.push_back(extractAndRun);
    environment.push_back(nullptr);

    pid_t const child = fork();
    if (child != 0)
        return child;
    if (mode == SessionMode::NewSession)
        setsid();
    execvpe(arguments[0], arguments.data(), environment.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stdio flushing
    // inherited from the parent; 127 reaches the waiting side as a failure.
    _exit(127);
}

Status check()
{
    std::vector<std::string> argv;
    Status const planned = planCheck(argv);
    if (planned != Status::UpdateAvailable)
        return planned;
    int const child = forkExec(argv, SessionMode::Inherit);
    if (child < 0)
        return Status::CheckFailed;
    int waitStatus = 0;
    pid_t waited;
    // A signal may interrupt the wait before the child has ended, so EINTR starts it again.
    do
        waited = waitpid(child, &waitStatus, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(waitStatus))
        return Status::CheckFailed;
    switch (WEXITSTATUS(waitStatus)) {
    case 0:
        return Status::UpToDate;
    case 1:
        return Status::UpdateAvailable;
    default:
        return Status::CheckFailed;
    }
}

Status statusForApplyExit(int waitStatus)
{
    // The low 7 bits hold the signal, bits 8 to 15 the exit code; the mask leaves out bit 7, the
    // core dump flag. Exit 0 gives 0 and so Installed; exit 1 gives 0x100 and a kill by signal 9
    // gives 9, both InstallFailed.
    return (waitStatus & 0xff7f) == 0 ? Status::Installed : Status::InstallFailed;
}

} // namespace Halcyrune::Linux::Updater
