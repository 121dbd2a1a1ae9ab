/*
 * Splits the command line at the first -e or --: options before it are scanned here, and
 * everything after it becomes the program and its arguments, copied unread. A failed parse is
 * reported through status and error in the returned value.
 */
#include "runtime/LaunchCommand.h"

#include <string_view>

namespace Halcyrune::Runtime {

LaunchArguments parseLaunchArguments(int count, const char* const* arguments)
{
    LaunchArguments parsed;
    parsed.applicationArgumentCount = count > 0 ? count : 0;
    if (count <= 1 || !arguments)
        return parsed;

    // A null entry reads as empty text, since a string_view cannot be built from a null pointer.
    auto entry = [&](int index) { return std::string_view(arguments[index] ? arguments[index] : ""); };
    for (int index = 1; index < count; ++index) {
        const std::string_view option = entry(index);
        if (option == "--hold") {
            parsed.hold = true;
            continue;
        }
        if (option == "--attach") {
            const std::string_view path = index + 1 < count ? entry(index + 1) : std::string_view();
            if (path.empty() || path == "-e" || path == "--") {
                parsed.status = LaunchStatus::error;
                parsed.error = "--attach needs the path of a host socket";
                return parsed;
            }
            parsed.attachSocket = std::string(path);
            // Steps over the path so that it is not scanned as an option itself.
            ++index;
            continue;
        }
        if (option != "-e" && option != "--")
            continue; // the toolkit's, or nobody's

        // Counts only the entries before the separator: for "app --hold -e vim x" this is 2, and
        // program becomes vim, x.
        parsed.applicationArgumentCount = index;
        for (int rest = index + 1; rest < count; ++rest)
            parsed.program.emplace_back(entry(rest));
        if (parsed.program.empty()) {
            parsed.status = LaunchStatus::error;
            parsed.error = std::string(option) + " needs a program to run";
        } else if (parsed.program.front().empty()) {
            // Only the program name must be non-empty; later empty arguments are kept.
            parsed.program.clear();
            parsed.status = LaunchStatus::error;
            parsed.error = std::string(option) + " was given an empty program name";
        } else {
            parsed.status = LaunchStatus::programNamed;
        }
        break;
    }
    return parsed;
}

} // namespace Halcyrune::Runtime
